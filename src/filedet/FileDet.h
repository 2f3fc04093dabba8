// File type detection: recognises what kind of file starts in a block of data
// (a lost cluster) from signatures at fixed offsets and MPEG audio frames.
#pragma once

#include <cstdint>
#include <string>

/// How a detected type was recognised.
inline constexpr uint8_t FileKindHeader = 1;  ///< a header at the very start: a file begins here
inline constexpr uint8_t FileKindStream = 2;  ///< a stream format that looks alike in every cluster

/// Looks at the first `length` bytes of `buffer` (never beyond) and answers
/// whether a known file type starts there: a signature counts only where the
/// header fields after it are ones its format allows. On success `typeText` becomes the
/// type ("JPG", "ZIP", "MP3", ...), which serves as a file name extension;
/// otherwise it is left as it was. `kind` is set to `FileKindHeader` at every
/// call and to `FileKindStream` for MP3. Allocates nothing for binary data.
bool DetectFileType(const void* buffer, uint32_t length, std::string& typeText, uint8_t& kind);

/// A BMP file header and the DIB header after it, as a writer makes them: a
/// known DIB header size, one plane, a usual bit depth, a size of at least 1 by
/// 1 and at most 65535 by 65535 pixels, and a file size that holds the headers
/// and, where they are uncompressed, the rows of pixels from the data offset on.
/// False where `length` does not hold the headers.
bool IsBmpHeader(const uint8_t* data, uint32_t length);

/// A TIFF header (or BigTIFF, or a raw format built on TIFF) whose first
/// directory lies past the header.
bool IsTiffHeader(const uint8_t* data, uint32_t length);

/// A DOS program header whose pages hold the header and its relocations, or one
/// that points at a PE header within `length`.
bool IsExeHeader(const uint8_t* data, uint32_t length);

/// A dBASE table header: a date, 32-byte field descriptors and their terminator.
bool IsDbaseHeader(const uint8_t* data, uint32_t length);

/// The type text of an ISO base media file (MP4, QuickTime, 3GPP, HEIF, CR3 and
/// their kin) that starts at `data` with its `ftyp` box: a box of 16 to 4096
/// bytes, a multiple of 4, whose brands are printable; the major brand chooses
/// the type ("MP4", "MOV", "3GP", "M4A", "HEIC", "AVIF", "CR3", ...). Null when
/// the bytes start no such box.
const char* IsoMediaType(const uint8_t* data, uint32_t length);

/// Whether the four bytes at `type` name a box that stands at the top level of
/// an ISO base media or QuickTime file (`moov`, `mdat`, `free`, ...); `ftyp`,
/// which only begins a file, is not among them.
bool IsTopLevelBoxType(const uint8_t* type);

/// Length in bytes of the MPEG audio frame whose 4-byte header is at `header`,
/// or 0 when the header is invalid (reserved version or layer, bitrate index 0
/// or 15, sampling index 3, emphasis 2, or a length below 32).
uint32_t MpegFrameLength(const uint8_t* header);

/// The first position i from `from` on, below `end`, where data[i] is `byte`
/// and data[i + 1] masked with `nextMask` is `nextValue`; `end` when there is
/// none. Reads up to data[end]. The search of the HTML and MP3 tests, exposed
/// for tests.
uint64_t FindBytePair(const uint8_t* data, uint64_t from, uint64_t end, uint8_t byte,
                      uint8_t nextMask, uint8_t nextValue);

/// Number of MPEG audio frames counted from the start of the block by the MP3
/// test; 0 when the first header-like pattern is not a valid, counted frame.
/// A frame whose protection bit is clear counts only when the CRC-16 after its
/// header matches. Exposed for tests and tools.
uint32_t CountMpegFrames(const uint8_t* data, uint32_t length);

/// Bytes after a protected frame's CRC word that its CRC covers (the side
/// information of Layer III, the bit allocation of Layer I); 0 for Layer II,
/// whose frames count unchecked.
uint32_t MpegProtectedBytes(const uint8_t* header);

/// The MPEG audio CRC-16: polynomial 0x8005, most significant bit first, no
/// final inversion, starting at `start` (0xFFFF for a frame; pass an earlier
/// result to go on over more bytes).
uint16_t MpegCrc16(const uint8_t* data, uint32_t length, uint16_t start = 0xFFFF);
