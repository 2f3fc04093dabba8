// ISO base media files (MP4, QuickTime, 3GPP, HEIF, CR3) built box by box, as
// phones and cameras lay them out, with media data of chance bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// A box: 32-bit size, type, body.
std::vector<uint8_t> IsoBox(const std::string& type, const std::vector<uint8_t>& body);
/// A box whose size is 1 and whose 64-bit size follows the type.
std::vector<uint8_t> IsoLargeBox(const std::string& type, const std::vector<uint8_t>& body);
/// An `ftyp` box: major brand, minor version 0x200, compatible brands.
std::vector<uint8_t> IsoFtyp(const std::string& brand, const std::vector<std::string>& compatible);
/// A `moov` box with a movie header and one track header, `tracks` times.
std::vector<uint8_t> IsoMovie(uint32_t tracks = 1);
/// The pieces one after another.
std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& pieces);

struct TIsoSample {
  std::string Name;  ///< as a camera or phone names it
  std::string Type;  ///< the type text that the detection gives
  std::vector<uint8_t> Bytes;
};

/// One file of each kind: MP4 from a camera and one with a 64-bit `mdat`
/// size, an iPhone MOV and an old QuickTime movie without `ftyp`, HEIC, AVIF,
/// Canon CR3, 3GP, M4A. None is a whole number of 512-byte sectors.
std::vector<TIsoSample> IsoMediaSamples();
