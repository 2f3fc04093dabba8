// File type detection: recognises what kind of file starts in a block of data
// (a lost cluster) from signatures at fixed offsets and MPEG audio frames.
#pragma once

#include <cstdint>
#include <string>

/// How a detected type was recognised.
inline constexpr uint8_t FileKindHeader = 1;  ///< a header at the very start: a file begins here
inline constexpr uint8_t FileKindStream = 2;  ///< a stream format that looks alike in every cluster

/// Looks at the first `length` bytes of `buffer` (never beyond) and answers
/// whether a known file type starts there. On success `typeText` becomes the
/// type ("JPG", "ZIP", "MP3", ...), which serves as a file name extension;
/// otherwise it is left as it was. `kind` is set to `FileKindHeader` at every
/// call and to `FileKindStream` for MP3. Allocates nothing for binary data.
bool DetectFileType(const void* buffer, uint32_t length, std::string& typeText, uint8_t& kind);

/// Length in bytes of the MPEG audio frame whose 4-byte header is at `header`,
/// or 0 when the header is invalid (reserved version or layer, bitrate index 0
/// or 15, sampling index 3, emphasis 2, or a length below 32).
uint32_t MpegFrameLength(const uint8_t* header);

/// Number of MPEG audio frames counted from the start of the block by the MP3
/// test; 0 when the first header-like pattern is not a valid, counted frame.
/// Exposed for tests and tools.
uint32_t CountMpegFrames(const uint8_t* data, uint32_t length);

/// CRC-16 with polynomial 0x8005, most significant bit first, start 0, no
/// final inversion, as the MP3 test checks a protected frame.
uint16_t MpegCrc16(const uint8_t* data, uint32_t length);
