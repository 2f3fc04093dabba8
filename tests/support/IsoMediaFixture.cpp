// ISO base media files built box by box.
#include "support/IsoMediaFixture.h"

#include "support/MtoolsImage.h"

namespace {

// Files grow here from the inside out: each body is a finished byte vector, `IsoBox` or
// `IsoLargeBox` puts size and type in front of it, and `Joined` strings sibling boxes together
// into the next body or the whole file. Sizes are thus computed from bytes that exist already, and
// nothing is patched afterwards. `IsoMediaSamples` combines these pieces with repeatable media
// data from `PatternBytes`. Integers go out most significant byte first, as the format demands.
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Adds neither length nor terminator, so box types and brands must be exactly four characters,
// blanks included ("qt  "); a shorter one would shift all that follows.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

/// A full box: version 0 and flags 0 before `bodySize` bytes of zeros.
std::vector<uint8_t> FullBox(const std::string& type, size_t bodySize) {
  return IsoBox(type, std::vector<uint8_t>(4 + bodySize, 0));
}

}  // namespace

std::vector<uint8_t> IsoBox(const std::string& type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> box;
  // The size counts its own 8 header bytes: an empty body gives 8.
  PutBE32(box, static_cast<uint32_t>(8 + body.size()));
  PutText(box, type);
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

std::vector<uint8_t> IsoLargeBox(const std::string& type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> box;
  PutBE32(box, 1);
  PutText(box, type);
  // 16 is the 32-bit marker, the type and the 64-bit size, so a body of 150003 bytes gives 150019.
  const uint64_t size = 16 + body.size();
  PutBE32(box, static_cast<uint32_t>(size >> 32));
  PutBE32(box, static_cast<uint32_t>(size));
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

std::vector<uint8_t> IsoFtyp(const std::string& brand, const std::vector<std::string>& compatible) {
  std::vector<uint8_t> body;
  PutText(body, brand);
  PutBE32(body, 0x200);
  // No count is stored; a reader derives it from the box size, e.g. 32 bytes = 8 header + 8 + 4
  // brands of 4.
  for (const std::string& other : compatible) PutText(body, other);
  return IsoBox("ftyp", body);
}

std::vector<uint8_t> IsoMovie(uint32_t tracks) {
  std::vector<std::vector<uint8_t>> pieces = {FullBox("mvhd", 96)};
  // One `trak` takes 8 + 92 (`tkhd`) + 40 (`mdia` around a 32-byte `mdhd`) = 140 bytes.
  for (uint32_t i = 0; i < tracks; ++i)
    pieces.push_back(
        IsoBox("trak", Joined({FullBox("tkhd", 80), IsoBox("mdia", FullBox("mdhd", 20))})));
  return IsoBox("moov", Joined(pieces));
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

std::vector<TIsoSample> IsoMediaSamples() {
  // A different seed for each call keeps the samples' media data distinct.
  const auto media = [](size_t size, uint32_t seed) { return PatternBytes(size, seed); };
  return {
      {"MVI_0001.MP4", "MP4",
       Joined({IsoFtyp("isom", {"isom", "iso2", "avc1", "mp41"}), IsoBox("free", {}),
               IsoBox("mdat", media(200001, 1)), IsoMovie(2)})},
      {"GOPR0002.MP4", "MP4",
       Joined({IsoFtyp("mp42", {"mp42", "isom", "avc1"}), IsoLargeBox("mdat", media(150003, 2)),
               IsoMovie(2), IsoBox("udta", media(77, 3))})},
      {"IMG_0003.MOV", "MOV",
       Joined({IsoFtyp("qt  ", {"qt  "}), IsoBox("wide", {}), IsoBox("mdat", media(120005, 4)),
               IsoMovie(3)})},
      {"OLDQT004.MOV", "MOV", Joined({IsoMovie(1), IsoBox("mdat", media(40007, 5))})},
      {"IMG_0005.HEIC", "HEIC",
       Joined({IsoFtyp("heic", {"mif1", "heic"}), FullBox("meta", 500),
               IsoBox("mdat", media(60009, 6))})},
      {"IMG_0006.AVIF", "AVIF",
       Joined({IsoFtyp("avif", {"avif", "mif1", "miaf"}), FullBox("meta", 300),
               IsoBox("mdat", media(30011, 7))})},
      {"IMG_0007.CR3", "CR3",
       Joined({IsoFtyp("crx ", {"crx ", "isom"}), IsoMovie(4), IsoBox("uuid", media(20013, 8)),
               IsoBox("mdat", media(100015, 9))})},
      {"CLIP0008.3GP", "3GP",
       Joined({IsoFtyp("3gp4", {"isom", "3gp4"}), IsoMovie(2), IsoBox("mdat", media(40017, 10))})},
      {"VOICE009.M4A", "M4A",
       Joined({IsoFtyp("M4A ", {"M4A ", "mp42", "isom", std::string(4, '\0')}), IsoMovie(1),
               IsoBox("mdat", media(30019, 11)), IsoBox("free", std::vector<uint8_t>(1000, 0))})},
  };
}
