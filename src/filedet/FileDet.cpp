// File type detection from fixed signatures, two text signatures and MPEG audio frames.
#include "filedet/FileDet.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/VectorClones.h"

namespace {

/// True when `length` bytes hold `text` (without its terminator) at `offset`.
template <size_t N>
bool HasAt(const uint8_t* data, uint32_t length, uint32_t offset, const char (&text)[N]) {
  constexpr uint32_t size = N - 1;
  if (length < offset || length - offset < size) return false;
  return std::memcmp(data + offset, text, size) == 0;
}

bool IsRiff(const uint8_t* data, uint32_t length) {
  return HasAt(data, length, 0, "RIFF");
}

/// Whether one of the 64 positions from `at` holds the pair that `NextPair` seeks.
TOLVANE_LANE_HELPER bool HasPairIn64(const uint8_t* at, uint8_t byte, uint8_t nextMask,
                                     uint8_t nextValue) {
  U8x32 here, next, here2, next2;
  std::memcpy(&here, at, sizeof here);
  std::memcpy(&next, at + 1, sizeof next);
  std::memcpy(&here2, at + 32, sizeof here2);
  std::memcpy(&next2, at + 33, sizeof next2);
  // One test for two vectors: bringing the lanes together costs more than a compare.
  const U8x32 hits = ((here == byte) & ((next & nextMask) == nextValue)) |
                     ((here2 == byte) & ((next2 & nextMask) == nextValue));
  uint64_t quarters[4];
  std::memcpy(quarters, &hits, sizeof quarters);
  return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
}

/// The first position i from `from` on, below `end`, where data[i] is `byte`
/// and data[i + 1] masked with `nextMask` is `nextValue`; `end` when there is
/// none. Reads up to data[end]. Sixty-four positions are tested at a time: a
/// byte alone comes every 256 bytes of random data, where a library search
/// would stop, a pair far less often. The lost data search asks this of every
/// cluster, twice.
TOLVANE_VECTOR_BODY uint64_t NextPairBody(const uint8_t* data, uint64_t from, uint64_t end,
                                          uint8_t byte, uint8_t nextMask, uint8_t nextValue) {
  uint64_t i = from;
  for (; i + 64 <= end; i += 64)
    if (HasPairIn64(data + i, byte, nextMask, nextValue)) break;
  for (; i < end; ++i)
    if (data[i] == byte && (data[i + 1] & nextMask) == nextValue) return i;
  return end;
}
constexpr TVectorBuilds<NextPairBody> NextPair{};

/// "<HTML>" at some offset i with i + 6 < length.
bool HasHtmlTag(const uint8_t* data, uint32_t length) {
  static constexpr char tag[] = "<HTML>";
  if (length < 7) return false;
  const uint64_t end = length - 6;  // the tag may start below this
  for (uint64_t i = 0;; ++i) {
    i = NextPair(data, i, end, '<', 0xFF, 'H');
    if (i == end) return false;
    if (std::memcmp(data + i, tag, 6) == 0) return true;
  }
}

enum class TextType { None, Dxf, Rtf };

/// Reads the first 32 bytes as CR LF lines: a DXF header section (group code 0,
/// SECTION, group code 2, HEADER) or an RTF group on a line without a "0".
TextType DetectTextType(const uint8_t* data, uint32_t length) {
  constexpr uint32_t textBytes = 32;
  const uint32_t size = length < textBytes ? length : textBytes;
  // Neither signature can hold without a "0" or a "{": most binary data stops here.
  if (std::memchr(data, '0', size) == nullptr && std::memchr(data, '{', size) == nullptr) {
    return TextType::None;
  }
  // The line reader looks at the byte after its limit; a short block is padded
  // with zeros so that nothing beyond it is read.
  char padded[textBytes + 2] = {};
  const char* text = reinterpret_cast<const char*>(data);
  if (length < textBytes + 2) {
    std::memcpy(padded, data, size);
    text = padded;
  }
  const char* cursor = text;
  const char* end = text + size;
  std::string line;
  do {
    ReadTextLine(cursor, end, line);
    if (line.find('0') != std::string::npos) {
      ReadTextLine(cursor, end, line);
      if (line != "SECTION") continue;
      ReadTextLine(cursor, end, line);
      if (line.find('2') == std::string::npos) continue;
      ReadTextLine(cursor, end, line);
      if (line == "HEADER") return TextType::Dxf;
    } else if (line.find("{\\rtf") != std::string::npos) {
      return TextType::Rtf;
    }
  } while (!line.empty());
  return TextType::None;
}

// Bitrates in kbit/s by [MPEG-1 = 0, MPEG-2/2.5 = 1][layer I, II, III][index].
constexpr uint16_t Bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// Sampling rates in Hz by version field (0 MPEG 2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and index.
constexpr uint32_t SamplingRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> CrcTable = MakeCrcTable();

}  // namespace

uint32_t MpegFrameLength(const uint8_t* h) {
  const uint32_t version = (h[1] >> 3) & 3;
  const uint32_t layer = (h[1] >> 1) & 3;  // 1 Layer III, 2 Layer II, 3 Layer I
  const uint32_t bitrateIndex = h[2] >> 4;
  const uint32_t samplingIndex = (h[2] >> 2) & 3;
  const uint32_t padding = (h[2] >> 1) & 1;
  const uint32_t emphasis = h[3] & 3;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || samplingIndex == 3 ||
      emphasis == 2) {
    return 0;
  }
  const uint32_t bitrate = Bitrates[version == 3 ? 0 : 1][3 - layer][bitrateIndex];
  const uint32_t rate = SamplingRates[version][samplingIndex];
  uint32_t frameLength =
      layer == 3 ? ((bitrate * 12000) / rate + padding) * 4 : (bitrate * 144000) / rate + padding;
  frameLength &= 0xFFFF;
  return frameLength < 32 ? 0 : frameLength;
}

uint16_t MpegCrc16(const uint8_t* data, uint32_t length, uint16_t start) {
  uint16_t crc = start;
  for (uint32_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ CrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

uint32_t MpegProtectedBytes(const uint8_t* h) {
  const uint32_t version = (h[1] >> 3) & 3;
  const uint32_t layer = (h[1] >> 1) & 3;
  const uint32_t mode = h[3] >> 6;  // 3 single channel, 1 joint stereo
  if (layer == 1) {
    // Layer III: the side information.
    if (version == 3) return mode == 3 ? 17 : 32;
    return mode == 3 ? 9 : 17;
  }
  if (layer == 3) {
    // Layer I: 4 bits of bit allocation per subband and channel; joint stereo
    // shares the subbands from its bound up.
    if (mode == 3) return 16;
    if (mode != 1) return 32;
    const uint32_t bound = (((h[3] >> 4) & 3) + 1) * 4;
    return (4 * (32 + bound)) / 8;
  }
  // Layer II: the protected length depends on the allocation tables.
  return 0;
}

namespace {

/// Whether a valid frame starts at `pos`: a sync pattern, a valid header and,
/// when the protection bit is clear, a matching CRC-16. Gives the frame length.
bool FrameAt(const uint8_t* data, uint32_t length, uint64_t pos, uint32_t& frameLength) {
  if (pos + 4 > length) return false;
  const uint8_t* h = data + pos;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  frameLength = MpegFrameLength(h);
  if (frameLength == 0) return false;
  // Protection bit clear: a CRC-16 (big-endian) follows the header, over the
  // header's last two bytes and the protected bytes after the word. A frame cut
  // by the end of the block cannot be checked and counts as it stands.
  const uint32_t protectedBytes = (h[1] & 1) == 0 ? MpegProtectedBytes(h) : 0;
  if (protectedBytes != 0 && pos + 6 + protectedBytes <= length) {
    const uint16_t stored = LoadBE16(h + 4);
    if (MpegCrc16(h + 6, protectedBytes, MpegCrc16(h + 2, 2)) != stored) return false;
  }
  return true;
}

/// After the last frame of a stream: nothing but zeros, or an ID3v1 tag and zeros.
bool StreamEndsAt(const uint8_t* data, uint32_t length, uint64_t pos) {
  if (pos + 3 <= length && std::memcmp(data + pos, "TAG", 3) == 0) pos += 128;
  for (; pos < length; ++pos) {
    if (data[pos] != 0) return false;
  }
  return true;
}

}  // namespace

uint32_t CountMpegFrames(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < 4) return 0;
  bool firstCandidate = true;
  for (uint64_t start = 0; start + 4 <= length; ++start) {
    // The lost data search asks this of every cluster, and most hold no frames.
    start = NextPair(data, start, length - 3, 0xFF, 0xE0, 0xE0);
    if (start + 4 > length) break;
    // A block from the middle of a stream starts inside a frame whose audio data
    // may hold sync-like bytes: each candidate is tried as the start of a chain.
    uint32_t frames = 0;
    uint32_t frameLength = 0;
    uint64_t pos = start;
    while (FrameAt(data, length, pos, frameLength)) {
      ++frames;
      pos += frameLength;
    }
    const bool toTheEnd = pos + 4 > length;
    // Two frames, each where the one before says, to the block's end or the end
    // of the stream; a lone frame only where it is the block's first candidate
    // with a valid header, in a block too short for two, and fills the rest of it.
    if (frames >= 2 && (toTheEnd || StreamEndsAt(data, length, pos))) return frames;
    // The lone frame must look like what encoders write (Layer III, no emphasis):
    // random data passes the header test often enough to matter here.
    if (frames == 1 && firstCandidate && pos >= length && start < frameLength && length <= 1024 &&
        length < 2 * frameLength && ((data[start + 1] >> 1) & 3) == 1 &&
        (data[start + 3] & 3) == 0) {
      return 1;
    }
    if (frames > 0 || MpegFrameLength(data + start) != 0) firstCandidate = false;
  }
  return 0;
}

namespace {

/// An ID3v2 tag header: "ID3", major version 2 to 4, a revision below 0xFF and
/// a size of four 7-bit bytes.
bool IsId3v2Tag(const uint8_t* d, uint32_t length) {
  if (length < 10 || std::memcmp(d, "ID3", 3) != 0) return false;
  if (d[3] < 2 || d[3] > 4 || d[4] == 0xFF) return false;
  return ((d[6] | d[7] | d[8] | d[9]) & 0x80) == 0;
}

}  // namespace

namespace {

bool IsPrintable(const uint8_t* text, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (text[i] < 0x20 || text[i] > 0x7E) return false;
  return true;
}

// The checks below run only where a signature matched. A signature of two
// bytes comes by chance every 64 KiB of random data (compressed files, the
// media of other files): each format's header must also be one that a writer
// makes before a block is taken for the start of a file.

/// Start of image followed by a segment marker whose length leads to the next marker.
bool IsJpegStart(const uint8_t* d, uint32_t length) {
  if (length < 6 || d[2] != 0xFF) return false;
  const uint8_t marker = d[3];
  if (marker < 0xC0 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD9)) return false;
  const uint32_t segment = LoadBE16(d + 4);
  if (segment < 2) return false;
  return 4 + segment >= length || d[4 + segment] == 0xFF;
}

/// A Word file information block: a version number and a language of the Word
/// releases that wrote these identifiers.
bool IsWordHeader(const uint8_t* d, uint32_t length) {
  if (length < 8) return false;
  const uint16_t version = LoadLE16(d + 2);
  const uint16_t language = LoadLE16(d + 6);
  const uint32_t primary = language & 0x3FF;
  return version >= 0x21 && version <= 0x1FF && primary >= 1 && primary <= 0x9F;
}

/// An Excel BIFF2 to BIFF8 beginning-of-file record: its length and the kind of
/// substream it begins (workbook, module, sheet, chart, macro sheet, workspace).
bool IsExcelHeader(const uint8_t* d, uint32_t length) {
  if (length < 8) return false;
  const uint16_t record = LoadLE16(d + 2);
  const uint16_t substream = LoadLE16(d + 6);
  const bool recordOk = record == 4 || record == 6 || record == 8 || record == 16;
  const bool substreamOk = substream == 0x5 || substream == 0x6 || substream == 0x10 ||
                           substream == 0x20 || substream == 0x40 || substream == 0x100;
  return recordOk && substreamOk;
}

}  // namespace

/// "II" or "MM", the TIFF (or BigTIFF) number and an offset of the first IFD
/// past the header; the raw formats built on TIFF that put other numbers there
/// are taken too.
bool IsTiffHeader(const uint8_t* d, uint32_t length) {
  if (length < 8) return false;
  const bool intel = d[0] == 'I';
  const uint32_t offset = intel ? LoadLE32(d + 4) : LoadBE32(d + 4);
  if (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
      std::memcmp(d, "IIU\0", 4) == 0 || std::memcmp(d, "IIRO", 4) == 0 ||
      std::memcmp(d, "IIRS", 4) == 0 || std::memcmp(d, "MMOR", 4) == 0)
    return offset >= 8;
  // BigTIFF: 8-byte offsets, then a 64-bit offset of the first IFD.
  if (length >= 16 &&
      (std::memcmp(d, "II+\0\x08\0\0\0", 8) == 0 || std::memcmp(d, "MM\0+\0\x08\0\0", 8) == 0)) {
    const uint32_t low = intel ? LoadLE32(d + 8) : LoadBE32(d + 12);
    const uint32_t high = intel ? LoadLE32(d + 12) : LoadBE32(d + 8);
    return high != 0 || low >= 16;
  }
  return false;
}

/// A DOS executable header whose pages hold the header and its relocations, or
/// one that points at a PE header within the block.
bool IsExeHeader(const uint8_t* d, uint32_t length) {
  if (length < 64) return false;
  const uint32_t newHeader = LoadLE32(d + 0x3C);
  // 64-bit sum: the offset is any 32-bit value.
  if (newHeader >= 64 && uint64_t{newHeader} + 4 <= length &&
      std::memcmp(d + newHeader, "PE\0\0", 4) == 0)
    return true;
  const uint16_t lastPage = LoadLE16(d + 2);
  const uint16_t pages = LoadLE16(d + 4);
  const uint16_t relocations = LoadLE16(d + 6);
  const uint16_t headerParagraphs = LoadLE16(d + 8);
  const uint16_t relocationTable = LoadLE16(d + 0x18);
  const uint32_t headerBytes = uint32_t{headerParagraphs} * 16;
  if (pages == 0 || lastPage >= 512 || headerParagraphs < 2 || headerBytes > uint32_t{pages} * 512)
    return false;
  return relocations == 0 ||
         (relocationTable >= 0x1C && relocationTable + uint32_t{relocations} * 4 <= headerBytes);
}

/// A dBASE table: the date of its last update, a header of 32-byte field
/// descriptors and its terminator, records of at least a flag and one byte.
bool IsDbaseHeader(const uint8_t* d, uint32_t length) {
  if (length < 32) return false;
  const uint16_t headerLength = LoadLE16(d + 8);
  return d[2] >= 1 && d[2] <= 12 && d[3] >= 1 && d[3] <= 31 && headerLength >= 65 &&
         headerLength % 32 == 1 && LoadLE16(d + 10) >= 2;
}

namespace {

/// An LHA header: the method "-lh?-" or "-lz?-" and a header level of 0 to 3.
bool IsLhaHeader(const uint8_t* d, uint32_t length) {
  return length >= 22 && d[6] == '-' && d[20] <= 3;
}

/// An ARJ main header: its basic header size, a first header of at least the
/// fixed fields, a known host system and the main header's file type.
bool IsArjHeader(const uint8_t* d, uint32_t length) {
  if (length < 12) return false;
  const uint16_t basic = LoadLE16(d + 2);
  const uint8_t first = d[4];
  return basic >= 30 && basic <= 2600 && first >= 30 && first <= basic && d[7] <= 11 && d[10] == 2;
}

struct TBrandType {
  const char* Brand;
  const char* Type;
};

// Major brands whose files carry an extension of their own; the others
// (isom, iso2, mp41, mp42, avc1, dash, XAVC, ...) are MP4.
constexpr TBrandType BrandTypes[] = {
    {"qt  ", "MOV"},  {"crx ", "CR3"},  {"M4A ", "M4A"},  {"M4B ", "M4B"},  {"M4P ", "M4P"},
    {"M4V ", "M4V"},  {"M4VH", "M4V"},  {"M4VP", "M4V"},  {"heic", "HEIC"}, {"heix", "HEIC"},
    {"heim", "HEIC"}, {"heis", "HEIC"}, {"hevc", "HEIC"}, {"hevx", "HEIC"}, {"hevm", "HEIC"},
    {"hevs", "HEIC"}, {"mif1", "HEIC"}, {"msf1", "HEIC"}, {"avif", "AVIF"}, {"avis", "AVIF"},
    {"f4v ", "F4V"},  {"f4p ", "F4V"},
};

}  // namespace

bool IsBmpHeader(const uint8_t* d, uint32_t length) {
  if (length < 26 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t fileSize = LoadLE32(d + 2);
  const uint32_t dataOffset = LoadLE32(d + 10);
  const uint32_t header = LoadLE32(d + 14);
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t planes = 0;
  uint32_t depth = 0;
  uint32_t compression = 0;
  if (header == 12) {
    width = LoadLE16(d + 18);
    height = LoadLE16(d + 20);
    planes = LoadLE16(d + 22);
    depth = LoadLE16(d + 24);
  } else {
    static constexpr uint32_t headerSizes[] = {16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(headerSizes), std::end(headerSizes), header) == std::end(headerSizes))
      return false;
    if (length < (header == 16 ? 30u : 34u)) return false;
    width = LoadLE32(d + 18);
    const auto signedHeight = static_cast<int32_t>(LoadLE32(d + 22));
    // Negative: the rows run from the top.
    height = signedHeight < 0 ? 0u - static_cast<uint32_t>(signedHeight)
                              : static_cast<uint32_t>(signedHeight);
    planes = LoadLE16(d + 26);
    depth = LoadLE16(d + 28);
    if (header != 16) compression = LoadLE32(d + 30);
  }
  if (width == 0 || width > 0xFFFF || height == 0 || height > 0xFFFF || planes != 1) return false;
  // Bit depth 0: the pixels are a JPEG or PNG stream of their own.
  const bool embedded = compression == 4 || compression == 5;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 ||
                       depth == 32 || (depth == 0 && embedded);
  if (!depthOk || compression > 6) return false;
  if (dataOffset < 14 + header || dataOffset >= fileSize) return false;
  // Uncompressed rows are padded to 4 bytes; they must all lie in the file.
  if (compression == 0 || compression == 3 || compression == 6) {
    const uint64_t row = (uint64_t{width} * depth + 31) / 32 * 4;
    if (row * height > uint64_t{fileSize} - dataOffset) return false;
  }
  return true;
}

bool IsTopLevelBoxType(const uint8_t* type) {
  static constexpr char types[][5] = {"moov", "mdat", "free", "skip", "wide", "uuid",
                                      "meta", "pdin", "moof", "mfra", "sidx", "ssix",
                                      "styp", "emsg", "prft", "pnot", "PICT", "udta"};
  for (const char* known : types)
    if (std::memcmp(type, known, 4) == 0) return true;
  return false;
}

const char* IsoMediaType(const uint8_t* d, uint32_t length) {
  if (length < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return nullptr;
  const uint32_t size = LoadBE32(d);
  if (size < 16 || size > 4096 || size % 4 != 0 || !IsPrintable(d + 8, 4)) return nullptr;
  // The compatible brands, as far as the block holds them; a writer may leave
  // one blank with zeros.
  bool avif = false;
  for (uint32_t at = 16; at + 4 <= size && at + 4 <= length; at += 4) {
    if (!IsPrintable(d + at, 4) && LoadBE32(d + at) != 0) return nullptr;
    if (std::memcmp(d + at, "avif", 4) == 0 || std::memcmp(d + at, "avis", 4) == 0) avif = true;
  }
  // What follows the box, where the block holds it, is another box.
  if (size + 8 <= length && !IsPrintable(d + size + 4, 4)) return nullptr;
  const uint8_t* brand = d + 8;
  if (std::memcmp(brand, "3g2", 3) == 0) return "3G2";
  if (std::memcmp(brand, "3g", 2) == 0) return "3GP";
  // The image container's brand leaves the coding to the compatible brands.
  if (avif && (std::memcmp(brand, "mif1", 4) == 0 || std::memcmp(brand, "msf1", 4) == 0))
    return "AVIF";
  for (const TBrandType& row : BrandTypes)
    if (std::memcmp(brand, row.Brand, 4) == 0) return row.Type;
  return "MP4";
}

bool DetectFileType(const void* buffer, uint32_t length, std::string& typeText, uint8_t& kind) {
  kind = FileKindHeader;
  if (buffer == nullptr || length == 0) return false;
  const auto* d = static_cast<const uint8_t*>(buffer);
  const auto found = [&typeText](const char* text) {
    typeText = text;
    return true;
  };
  try {
    const uint16_t w0 = length >= 2 ? LoadLE16(d) : 0;
    const uint32_t l0 = length >= 4 ? LoadLE32(d) : 0;

    if (length >= 2 && d[0] == 0xFF && d[1] == 0xD8 && IsJpegStart(d, length)) return found("JPG");
    if ((length >= 2 && (w0 == 0xA5DC || w0 == 0xA5DB || w0 == 0xA5EC) &&
         IsWordHeader(d, length)) ||
        HasAt(d, length, 0, "\xD0\xCF\x11\xE0")) {
      return found("DOC");
    }
    if (length >= 2 && d[0] == 0x09 &&
        (d[1] == 0x04 || d[1] == 0x02 || d[1] == 0x00 || d[1] == 0x08) &&
        IsExcelHeader(d, length)) {
      return found("XLS");
    }
    if (HasAt(d, length, 0, "BM") && IsBmpHeader(d, length)) return found("BMP");
    if ((HasAt(d, length, 0, "II") || HasAt(d, length, 0, "MM")) && IsTiffHeader(d, length))
      return found("TIF");
    if (HasAt(d, length, 0, "\x89PNG\r\n\x1A\n")) return found("PNG");
    if (HasAt(d, length, 0, "GIF87a") || HasAt(d, length, 0, "GIF89a")) return found("GIF");
    if (IsRiff(d, length)) {
      if (HasAt(d, length, 8, "CDR")) return found("CDR");
      if (HasAt(d, length, 8, "WAVE")) return found("WAV");
      if (HasAt(d, length, 8, "AVI ")) return found("AVI");
      return found("RIFF");
    }
    if (HasAt(d, length, 0, "MZ") && IsExeHeader(d, length)) return found("EXE");
    if (length >= 32 &&
        (d[0] == 0x03 || d[0] == 0x83 || d[0] == 0xF5 || d[0] == 0x8B || d[0] == 0x8E) &&
        d[12] == 0 && d[13] == 0 && d[30] == 0 && d[31] == 0 && IsDbaseHeader(d, length)) {
      return found("DBF");
    }
    if (length >= 4 && l0 == 0x00035F3F) return found("HLP");
    if (length >= 263 && std::memcmp(d + 257, "ustar", 6) == 0) return found("TAR");
    if ((HasAt(d, length, 2, "-lh") || HasAt(d, length, 2, "-lz")) && IsLhaHeader(d, length))
      return found("LZH");
    if (length >= 4 && l0 == 0x04034B50) return found("ZIP");
    if (length >= 2 && w0 == 0xEA60 && IsArjHeader(d, length)) return found("ARJ");
    if (length >= 7 && std::memcmp(d, "Rar!\x1A\x07\x00", 7) == 0) return found("RAR");
    // Versions 1.0 to 1.7 and 2.0: every writer since 1.2 is still in use.
    if (length >= 8 && ((HasAt(d, length, 0, "%PDF-1.") && d[7] >= '0' && d[7] <= '7') ||
                        HasAt(d, length, 0, "%PDF-2.0")))
      return found("PDF");
    if (HasAt(d, length, 0, "MThd")) return found("MID");
    if (HasAt(d, length, 4, "moov")) return found("MOV");
    if (const char* media = IsoMediaType(d, length)) return found(media);
    // None of the tests below can hold on zeros, and most of a volume's free
    // clusters are zeros: one pass that stops at the first other byte spares
    // them the whole-block scans.
    if (d[0] == 0 && (length == 1 || std::memcmp(d, d + 1, length - 1) == 0)) return false;
    if (HasHtmlTag(d, length)) return found("HTML");
    switch (DetectTextType(d, length)) {
      case TextType::Dxf:
        return found("DXF");
      case TextType::Rtf:
        return found("RTF");
      case TextType::None:
        break;
    }
    // A tag at the start of a file begins it; the frames that follow continue it.
    if (IsId3v2Tag(d, length)) return found("MP3");
    if (CountMpegFrames(d, length) > 0) {
      typeText = "MP3";
      kind = FileKindStream;
      return true;
    }
  } catch (...) {
    return false;
  }
  return false;
}

uint64_t FindBytePair(const uint8_t* data, uint64_t from, uint64_t end, uint8_t byte,
                      uint8_t nextMask, uint8_t nextValue) {
  return NextPair(data, from, end, byte, nextMask, nextValue);
}
