// Tests of file type detection: signature table, text signatures, MPEG frames, short blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filedet/FileDet.h"
#include "support/Mp3Fixture.h"

namespace {

struct Piece {
  uint32_t Offset;
  std::string Bytes;
};

struct SignatureCase {
  const char* Name;
  std::vector<Piece> Pieces;
  const char* Expected;  // nullptr: nothing recognised
  uint32_t Length = 512;
};

std::vector<uint8_t> MakeBlock(const SignatureCase& c) {
  std::vector<uint8_t> block(c.Length, 0);
  for (const Piece& p : c.Pieces)
    std::memcpy(block.data() + p.Offset, p.Bytes.data(), p.Bytes.size());
  return block;
}

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const char DxfHead[] = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";

std::string LE32(uint32_t v) {
  return B({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

std::string BE32(uint32_t v) {
  return B({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

/// A bitmap's file header and BITMAPINFOHEADER (or another DIB header size):
/// by default 2 by 2 pixels of 24 bits, 70 bytes in all.
struct TBmp {
  uint32_t FileSize = 70, DataOffset = 54, Header = 40;
  int32_t Width = 2, Height = 2;
  uint16_t Planes = 1, Depth = 24;
  uint32_t Compression = 0;
  std::string Bytes() const {
    return "BM" + LE32(FileSize) + LE32(0) + LE32(DataOffset) + LE32(Header) + LE32(Width) +
           LE32(static_cast<uint32_t>(Height)) + B({Planes & 0xFF, Planes >> 8}) +
           B({Depth & 0xFF, Depth >> 8}) + LE32(Compression);
  }
};

TBmp BmpWith(void (*change)(TBmp&)) {
  TBmp bmp;
  change(bmp);
  return bmp;
}

/// An `ftyp` box of `brand` and its compatible brands, followed by the header
/// of a `free` box.
std::string Ftyp(const std::string& brand, const std::vector<std::string>& compatible = {},
                 uint32_t size = 0) {
  std::string box = "ftyp" + brand + BE32(0x200);
  for (const std::string& other : compatible) box += other;
  return BE32(size ? size : static_cast<uint32_t>(box.size() + 4)) + box + BE32(8) + "free";
}

const SignatureCase SignatureCases[] = {
    {"JpegJfif",
     {{0, B({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + "JFIF" + B({0, 1, 1, 0, 0, 1, 0, 1, 0, 0})},
      {20, B({0xFF, 0xDB})}},
     "JPG"},
    // A JPEG's segment needs a length that leads to its next marker.
    {"JpegSegmentOfLengthZero", {{0, B({0xFF, 0xD8, 0xFF, 0xE0})}}, nullptr},
    {"JpegSegmentLeadingNowhere", {{0, B({0xFF, 0xD8, 0xFF, 0xE0, 0, 16})}}, nullptr},
    {"JpegWithoutMarker", {{0, B({0xFF, 0xD8, 0x12, 0xE0, 0, 16})}, {20, B({0xFF})}}, nullptr},
    {"WordWordA5DC", {{0, B({0xDC, 0xA5, 0x65, 0x00, 0x00, 0x00, 0x09, 0x04})}}, "DOC"},
    {"WordWordA5EC", {{0, B({0xEC, 0xA5, 0xC1, 0x00, 0x00, 0x00, 0x07, 0x04})}}, "DOC"},
    {"WordWordAlone", {{0, B({0xDC, 0xA5})}}, nullptr},
    {"OleCompound", {{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}}, "DOC"},
    {"ExcelBiff4", {{0, B({0x09, 0x04, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00})}}, "XLS"},
    {"ExcelBofWithoutRecord", {{0, B({0x09, 0x04})}}, nullptr},
    {"ExcelOtherSecondByte", {{0, B({0x09, 0x01})}}, nullptr},
    {"Bitmap", {{0, TBmp().Bytes()}}, "BMP"},
    {"BitmapTopDown", {{0, BmpWith([](TBmp& b) { b.Height = -2; }).Bytes()}}, "BMP"},
    {"BitmapCoreHeader",
     {{0, "BM" + LE32(42) + LE32(0) + LE32(26) + LE32(12) + B({2, 0, 2, 0, 1, 0, 24, 0})}},
     "BMP"},
    // Headers that no writer makes.
    {"BitmapLettersAlone", {{0, "BM"}}, nullptr},
    {"BitmapFileSmallerThanHeader",
     {{0, BmpWith([](TBmp& b) { b.FileSize = 20; }).Bytes()}},
     nullptr},
    {"BitmapDibHeaderSize41", {{0, BmpWith([](TBmp& b) { b.Header = 41; }).Bytes()}}, nullptr},
    {"BitmapWidthZero", {{0, BmpWith([](TBmp& b) { b.Width = 0; }).Bytes()}}, nullptr},
    {"BitmapHeightZero", {{0, BmpWith([](TBmp& b) { b.Height = 0; }).Bytes()}}, nullptr},
    {"BitmapWidthAbsurd", {{0, BmpWith([](TBmp& b) { b.Width = 0x10000; }).Bytes()}}, nullptr},
    {"BitmapTwoPlanes", {{0, BmpWith([](TBmp& b) { b.Planes = 2; }).Bytes()}}, nullptr},
    {"BitmapDepth7", {{0, BmpWith([](TBmp& b) { b.Depth = 7; }).Bytes()}}, nullptr},
    {"BitmapUnknownCompression",
     {{0, BmpWith([](TBmp& b) { b.Compression = 9; }).Bytes()}},
     nullptr},
    {"BitmapDataBeyondTheFile",
     {{0, BmpWith([](TBmp& b) { b.DataOffset = 200; }).Bytes()}},
     nullptr},
    {"BitmapRowsBeyondTheFile", {{0, BmpWith([](TBmp& b) { b.Width = 100; }).Bytes()}}, nullptr},
    {"TiffIntel", {{0, B({'I', 'I', 0x2A, 0, 8, 0, 0, 0})}}, "TIF"},
    {"TiffMotorola", {{0, B({'M', 'M', 0, 0x2A, 0, 0, 0, 8})}}, "TIF"},
    {"TiffLettersAlone", {{0, "II"}}, nullptr},
    {"TiffDirectoryInsideTheHeader", {{0, B({'I', 'I', 0x2A, 0, 4, 0, 0, 0})}}, nullptr},
    {"Png", {{0, B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}}, "PNG"},
    {"PngWithoutLastByte", {{0, B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B})}}, nullptr},
    {"RiffCorel", {{0, "RIFF"}, {8, "CDR9"}}, "CDR"},
    {"RiffWave", {{0, "RIFF"}, {8, "WAVEfmt "}}, "WAV"},
    {"RiffAvi", {{0, "RIFF"}, {8, "AVI LIST"}}, "AVI"},
    {"RiffAviWithoutBlank", {{0, "RIFF"}, {8, "AVIX"}}, "RIFF"},
    {"RiffMidi", {{0, "RIFF"}, {8, "RMID"}}, "RIFF"},
    // 3 pages of which the last holds 144 bytes, a header of 4 paragraphs.
    {"DosExecutable", {{0, B({'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0})}, {300, "<HTML>"}}, "EXE"},
    {"PeExecutable", {{0, "MZ"}, {0x3C, B({0x80})}, {0x80, B({'P', 'E', 0, 0})}}, "EXE"},
    // Letters whose header holds nothing: the later tests decide.
    {"ExecutableLettersAlone", {{0, "MZ"}, {300, "<HTML>"}}, "HTML"},
    {"ExecutableRelocationsBeyondHeader",
     {{0, B({'M', 'Z', 0x90, 0, 3, 0, 9, 0, 4, 0})}, {0x18, B({0x40, 0})}},
     nullptr},
    {"DbaseThree", {{0, B({0x03, 0x60, 0x01, 0x01, 0, 0, 0, 0, 0x61, 0, 0x20, 0})}}, "DBF"},
    {"DbaseDateAlone", {{0, B({0x03, 0x60, 0x01, 0x01})}}, nullptr},
    {"DbaseByteThirtyNotZero", {{0, B({0x03})}, {30, B({0x01})}}, nullptr},
    {"WinHelp", {{0, B({0x3F, 0x5F, 0x03, 0x00})}}, "HLP"},
    {"TarPosix", {{0, "file.txt"}, {257, B({'u', 's', 't', 'a', 'r', 0})}}, "TAR"},
    {"TarGnuBlank", {{0, "file.txt"}, {257, "ustar  "}}, nullptr},
    {"Lha", {{0, B({0x24, 0x1A})}, {2, "-lh5-"}}, "LZH"},
    {"Lzs", {{2, "-lzs-"}}, "LZH"},
    {"LhaMethodUnended", {{2, "-lh5x"}}, nullptr},
    {"ZipLocalHeader", {{0, B({'P', 'K', 0x03, 0x04})}}, "ZIP"},
    {"ZipEmptyArchive", {{0, B({'P', 'K', 0x05, 0x06})}}, nullptr},
    {"Arj", {{0, B({0x60, 0xEA, 40, 0, 30, 11, 1, 0, 0, 0, 2})}}, "ARJ"},
    {"ArjWordAlone", {{0, B({0x60, 0xEA})}}, nullptr},
    {"Rar", {{0, B({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00})}}, "RAR"},
    {"Rar5", {{0, B({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01})}}, nullptr},
    {"Pdf10", {{0, "%PDF-1.0"}}, "PDF"},
    {"Pdf12", {{0, "%PDF-1.2"}}, "PDF"},
    {"Pdf13", {{0, "%PDF-1.3"}}, "PDF"},
    {"Pdf17", {{0, "%PDF-1.7"}}, "PDF"},
    {"Pdf20", {{0, "%PDF-2.0"}}, "PDF"},
    {"Pdf18", {{0, "%PDF-1.8"}}, nullptr},
    {"Gif89", {{0, "GIF89a"}}, "GIF"},
    {"Gif87", {{0, "GIF87a"}}, "GIF"},
    {"Midi", {{0, "MThd"}}, "MID"},
    {"QuickTime", {{0, B({0, 0, 0x10, 0})}, {4, "moov"}}, "MOV"},
    // ISO base media files by the major brand of their `ftyp` box.
    {"Mp4Isom", {{0, Ftyp("isom", {"isom", "iso2", "avc1", "mp41"})}}, "MP4"},
    {"Mp4Mp42", {{0, Ftyp("mp42", {"mp42", "isom"})}}, "MP4"},
    {"QuickTimeFtyp", {{0, Ftyp("qt  ", {"qt  "})}}, "MOV"},
    {"ThreeGpp4", {{0, Ftyp("3gp4", {"isom", "3gp4"})}}, "3GP"},
    {"ThreeGpp5", {{0, Ftyp("3gp5", {"3gp5", "isom"})}}, "3GP"},
    {"ThreeGpp2", {{0, Ftyp("3g2a", {"3g2a"})}}, "3G2"},
    {"AppleAudio", {{0, Ftyp("M4A ", {"M4A ", "mp42", "isom", std::string(4, '\0')})}}, "M4A"},
    {"Heic", {{0, Ftyp("heic", {"mif1", "heic"})}}, "HEIC"},
    {"HeifOfHevc", {{0, Ftyp("mif1", {"mif1", "heic"})}}, "HEIC"},
    {"HeifOfAv1", {{0, Ftyp("mif1", {"mif1", "avif", "miaf"})}}, "AVIF"},
    {"Avif", {{0, Ftyp("avif", {"avif", "mif1", "miaf"})}}, "AVIF"},
    {"CanonRaw3", {{0, Ftyp("crx ", {"crx ", "isom"})}}, "CR3"},
    {"FtypBoxOfOddSize", {{0, Ftyp("isom", {"isom"}, 0x15)}}, nullptr},
    {"FtypBoxWithoutBrand", {{0, Ftyp("isom", {}, 8)}}, nullptr},
    {"FtypBoxTooLarge", {{0, Ftyp("isom", {"isom"}, 0x2000)}}, nullptr},
    {"FtypBrandNotText", {{0, Ftyp(B({0, 1, 2, 3}), {"isom"})}}, nullptr},
    {"FtypCompatibleBrandNotText", {{0, Ftyp("isom", {B({0xFF, 1, 2, 3})})}}, nullptr},
    {"FtypFollowedByNoBox",
     {{0, Ftyp("isom", {"isom"})}, {24, B({0xFF, 0xFE, 0xFD, 0xFC})}},
     nullptr},
    {"HtmlAt300", {{300, "<HTML>"}}, "HTML"},
    {"HtmlLowerCase", {{300, "<html>"}}, nullptr},
    {"HtmlLastAllowedOffset", {{505, "<HTML>"}}, "HTML"},
    {"HtmlEndingAtBlockEnd", {{506, "<HTML>"}}, nullptr},
    {"Dxf", {{0, DxfHead}}, "DXF"},
    {"DxfWithoutHeaderLine", {{0, "  0\r\nSECTION\r\n  2\r\nTABLES\r\n"}}, nullptr},
    {"Rtf", {{0, "{\\rtf1\\ansi\\mac\r\n"}}, "RTF"},
    {"RtfAfterFirstLine", {{0, "hello\r\n{\\rtf1\\ansi\r\n"}}, "RTF"},
    {"RtfFirstLineWithZero", {{0, "{\\rtf1\\ansi\\deff0{\\fonttbl}}\r\n"}}, nullptr},
    {"RtfBeyondThirtyTwoBytes", {{0, "abcdefghijklmnopqrstuvwxyzabcdefgh{\\rtf1"}}, nullptr},
    {"Zeros", {}, nullptr},
    {"ZerosShort", {}, nullptr, 100},
};

class SignatureTable : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTable, RecognisesTypeAndKind) {
  const SignatureCase& c = GetParam();
  const std::vector<uint8_t> block = MakeBlock(c);
  std::string type = "unchanged";
  uint8_t kind = 0;
  const bool found = DetectFileType(block.data(), static_cast<uint32_t>(block.size()), type, kind);
  EXPECT_EQ(kind, FileKindHeader);
  if (c.Expected == nullptr) {
    EXPECT_FALSE(found);
    EXPECT_EQ(type, "unchanged");
  } else {
    EXPECT_TRUE(found);
    EXPECT_EQ(type, c.Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(FileDet, SignatureTable, ::testing::ValuesIn(SignatureCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// Every prefix of every signature block, in a heap block of exactly that size,
// so that a sanitizer build catches any read beyond the given length.
TEST(FileDetShortBlocks, NeverReadsBeyondTheLength) {
  for (const SignatureCase& c : SignatureCases) {
    const std::vector<uint8_t> full = MakeBlock(c);
    for (uint32_t length = 0; length <= 300 && length <= full.size(); ++length) {
      std::vector<uint8_t> exact(full.begin(), full.begin() + length);
      std::string type;
      uint8_t kind = 0;
      DetectFileType(length ? exact.data() : nullptr, length, type, kind);
      EXPECT_EQ(kind, FileKindHeader) << c.Name << " length " << length;
    }
  }
}

// The tag is searched for many bytes at a time: at every offset, behind a false
// start of the pair, it is found, and a tag that ends at the block's end is not.
TEST(FileDetShortBlocks, HtmlTagAtEveryOffset) {
  constexpr uint32_t length = 300;
  for (uint32_t at = 1; at + 6 <= length; ++at) {
    std::vector<uint8_t> block(length, 'x');
    std::memcpy(&block[at / 2], "<Hx", 3);
    std::memcpy(&block[at], "<HTML>", 6);
    std::string type;
    uint8_t kind = 0;
    const bool found = DetectFileType(block.data(), length, type, kind);
    EXPECT_EQ(found && type == "HTML", at + 6 < length) << at;
  }
}

TEST(FileDetShortBlocks, SignatureCutShortIsNotTaken) {
  const struct {
    const char* Text;
    uint32_t Length;
  } cuts[] = {{"%PDF-1.2", 7}, {"Rar!\x1A\x07", 6}, {"RIFFxxxxWAV", 11}};
  for (const auto& cut : cuts) {
    std::vector<uint8_t> exact(cut.Text, cut.Text + cut.Length);
    std::string type;
    uint8_t kind = 0;
    const bool found = DetectFileType(exact.data(), cut.Length, type, kind);
    if (std::string(cut.Text).starts_with("RIFF")) {
      EXPECT_TRUE(found);
      EXPECT_EQ(type, "RIFF") << "form type cut short";
    } else {
      EXPECT_FALSE(found) << cut.Text;
    }
  }
  // The DXF lines complete within a block shorter than the 32 bytes read as text.
  std::vector<uint8_t> dxf(DxfHead, DxfHead + std::strlen(DxfHead));
  std::string type;
  uint8_t kind = 0;
  EXPECT_TRUE(DetectFileType(dxf.data(), static_cast<uint32_t>(dxf.size()), type, kind));
  EXPECT_EQ(type, "DXF");
}

// ---- MPEG audio frames ----

struct FrameHeaderCase {
  const char* Name;
  uint8_t B1, B2, B3;
  uint32_t Length;  // 0: invalid
};

// Expected lengths worked out from the standards' tables: 144000 * kbit/s / Hz
// (+ padding), Layer I 4 * (12000 * kbit/s / Hz + padding).
const FrameHeaderCase FrameHeaderCases[] = {
    {"Mpeg1Layer3_128k_44100", 0xFB, 0x90, 0x00, 417},
    {"Mpeg1Layer3_128k_44100_Padded", 0xFB, 0x92, 0x00, 418},
    {"Mpeg1Layer3_320k_32000", 0xFB, 0xE8, 0x00, 1440},
    {"Mpeg1Layer2_384k_32000", 0xFD, 0xE8, 0x00, 1728},
    {"Mpeg1Layer2_56k_48000", 0xFD, 0x34, 0x00, 168},
    {"Mpeg1Layer1_448k_48000", 0xFF, 0xE4, 0x00, 448},
    {"Mpeg1Layer1_32k_44100_Padded", 0xFF, 0x12, 0x00, 4 * (384000 / 44100 + 1)},
    {"Mpeg2Layer3_64k_22050", 0xF3, 0x80, 0x00, 417},
    {"Mpeg2Layer3_160k_16000", 0xF3, 0xE8, 0x00, 1440},
    {"Mpeg2Layer2_8k_24000", 0xF5, 0x14, 0x00, 48},
    {"Mpeg2Layer1_256k_16000", 0xF7, 0xE8, 0x00, 768},
    {"Mpeg2Layer1_144k_22050", 0xF7, 0x90, 0x00, 4 * (144 * 12000 / 22050)},
    {"Mpeg25Layer3_8k_8000", 0xE3, 0x18, 0x00, 144},
    {"Mpeg25Layer3_64k_11025", 0xE3, 0x80, 0x00, 835},
    {"Mpeg25Layer3_32k_12000", 0xE3, 0x44, 0x00, 384},
    {"ReservedVersion", 0xEB, 0x90, 0x00, 0},
    {"ReservedLayer", 0xF9, 0x90, 0x00, 0},
    {"FreeBitrate", 0xFB, 0x00, 0x00, 0},
    {"BitrateIndex15", 0xFB, 0xF0, 0x00, 0},
    {"SamplingIndex3", 0xFB, 0x9C, 0x00, 0},
    {"Emphasis2", 0xFB, 0x90, 0x02, 0},
    {"Emphasis1Allowed", 0xFB, 0x90, 0x01, 417},
    {"Mpeg1Layer1Shortest_32k_48000", 0xFF, 0x14, 0x00, 32},
};

class FrameHeaderTable : public ::testing::TestWithParam<FrameHeaderCase> {};

TEST_P(FrameHeaderTable, Length) {
  const FrameHeaderCase& c = GetParam();
  const uint8_t header[4] = {0xFF, c.B1, c.B2, c.B3};
  EXPECT_EQ(MpegFrameLength(header), c.Length);
}

INSTANTIATE_TEST_SUITE_P(FileDet, FrameHeaderTable, ::testing::ValuesIn(FrameHeaderCases),
                         [](const auto& row) { return std::string(row.param.Name); });

/// A block of MPEG-1 Layer III joint stereo frames at 128 kbit/s and 44100 Hz,
/// with padding on every third frame and payload bytes that never hold 0xFF.
/// With `crc` the protection bit is clear and each frame carries the CRC-16 of
/// its header's last two bytes and its 32 bytes of side information.
std::vector<uint8_t> MakeMp3Block(uint32_t size, bool crc, uint32_t skip = 0) {
  std::vector<uint8_t> block(size, 0);
  for (uint32_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  uint32_t pos = skip;
  for (int n = 0; pos + 4 < size; ++n) {
    const bool padded = n % 3 == 2;
    block[pos] = 0xFF;
    block[pos + 1] = crc ? 0xFA : 0xFB;
    block[pos + 2] = padded ? 0x92 : 0x90;
    block[pos + 3] = 0x44;
    if (crc && pos + 6 + 32 <= size) {
      const uint16_t value = MpegCrc16(&block[pos + 6], 32, MpegCrc16(&block[pos + 2], 2));
      block[pos + 4] = static_cast<uint8_t>(value >> 8);
      block[pos + 5] = static_cast<uint8_t>(value);
    }
    pos += padded ? 418 : 417;
  }
  return block;
}

bool IsMp3(const std::vector<uint8_t>& block, uint8_t* kindOut = nullptr) {
  std::string type;
  uint8_t kind = 0;
  const bool found = DetectFileType(block.data(), static_cast<uint32_t>(block.size()), type, kind);
  if (kindOut) *kindOut = kind;
  return found && type == "MP3";
}

TEST(FileDetMpeg, FramesWithoutCrcCountUnchecked) {
  // The protection bit set (FF FB, what encoders write by default): no CRC word.
  const std::vector<uint8_t> block = MakeMp3Block(4096, false);
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 10u);
  uint8_t kind = 0;
  EXPECT_TRUE(IsMp3(block, &kind));
  EXPECT_EQ(kind, FileKindStream);
}

TEST(FileDetMpeg, FramesWithCrcCountOnlyWhenItMatches) {
  std::vector<uint8_t> block = MakeMp3Block(4096, true);
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 10u);
  EXPECT_TRUE(IsMp3(block));
  // Frame 9 starts at 8 * 417 + 2 = 3338; one changed bit of its side
  // information breaks the chain, and the one frame after it is not enough.
  block[3338 + 20] ^= 0x10;
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 0u);
  EXPECT_FALSE(IsMp3(block));
  // A frame whose protected bytes run past the block end counts unchecked.
  std::vector<uint8_t> cut = MakeMp3Block(4096, true);
  cut.resize(834 + 20);
  EXPECT_EQ(CountMpegFrames(cut.data(), static_cast<uint32_t>(cut.size())), 3u);
}

TEST(FileDetMpeg, ProtectedBytesByLayerAndMode) {
  const struct {
    uint8_t B1, B3;
    uint32_t Bytes;
  } cases[] = {
      {0xFA, 0x00, 32}, {0xFA, 0xC0, 17},  // MPEG-1 Layer III stereo, mono
      {0xF2, 0x00, 17}, {0xF2, 0xC0, 9},   // MPEG-2 Layer III
      {0xE2, 0xC0, 9},                     // MPEG 2.5 Layer III mono
      {0xFE, 0xC0, 16}, {0xFE, 0x00, 32},  // Layer I mono, stereo
      {0xFE, 0x40, 18}, {0xFE, 0x70, 24},  // Layer I joint stereo, bound 4 and 16
      {0xFC, 0x00, 0},                     // Layer II: unchecked
  };
  for (const auto& c : cases) {
    const uint8_t header[4] = {0xFF, c.B1, 0x90, c.B3};
    EXPECT_EQ(MpegProtectedBytes(header), c.Bytes) << std::hex << int{c.B1} << " " << int{c.B3};
  }
}

TEST(FileDetMpeg, Crc16KnownValues) {
  const auto* text = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(MpegCrc16(text, 9), 0xAEE7);     // start 0xFFFF, the frames' CRC
  EXPECT_EQ(MpegCrc16(text, 9, 0), 0xFEE8);  // start 0
  EXPECT_EQ(MpegCrc16(text + 4, 5, MpegCrc16(text, 4)), 0xAEE7);
}

TEST(FileDetMpeg, BlockFromTheMiddleOfAStream) {
  // The block starts inside a frame whose data holds a sync-like pattern with an
  // invalid header (bitrate index 15) and one with a valid header that no frame
  // follows; the chain of real frames after them still counts.
  std::vector<uint8_t> block = MakeMp3Block(4096 + 300, false, 300);
  const uint8_t invalid[] = {0xFF, 0xFB, 0xF0, 0x00};
  const uint8_t stray[] = {0xFF, 0xFB, 0x90, 0x00};
  std::memcpy(&block[10], invalid, 4);
  std::memcpy(&block[100], stray, 4);
  block.resize(4096);
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 10u);
  uint8_t kind = 0;
  EXPECT_TRUE(IsMp3(block, &kind));
  EXPECT_EQ(kind, FileKindStream);
}

TEST(FileDetMpeg, FramesMustChainToTheEndOfTheBlockOrStream) {
  // Two frames, then data that is no frame: not taken.
  std::vector<uint8_t> block = MakeMp3Block(834, false);
  std::vector<uint8_t> junk(4096, 0x41);
  std::copy(block.begin(), block.end(), junk.begin());
  EXPECT_EQ(CountMpegFrames(junk.data(), 4096), 0u);
  EXPECT_FALSE(IsMp3(junk));
  // Two frames, an ID3v1 tag and zeros: the end of a stream.
  std::vector<uint8_t> end(4096, 0);
  std::copy(block.begin(), block.end(), end.begin());
  std::memcpy(&end[834], "TAGtitle", 8);
  EXPECT_EQ(CountMpegFrames(end.data(), 4096), 2u);
  EXPECT_TRUE(IsMp3(end));
  // One valid header alone in a large block is not audio.
  std::vector<uint8_t> lone(4096, 0);
  std::memcpy(&lone[0], block.data(), 417);
  EXPECT_FALSE(IsMp3(lone));
}

TEST(FileDetMpeg, ShortBlockNeedsAFrame) {
  std::vector<uint8_t> zeros(100, 0);
  EXPECT_FALSE(IsMp3(zeros));
  // One frame filling a small block, as in one-sector clusters.
  EXPECT_TRUE(IsMp3(MakeMp3Block(400, false)));
  EXPECT_TRUE(IsMp3(MakeMp3Block(512, true, 200)));
}

TEST(FileDetMpeg, Id3v2TagStartsAnMp3File) {
  std::vector<uint8_t> block(4096, 0);
  std::memcpy(block.data(), "ID3\x03\x00\x00\x00\x00\x08\x7F", 10);
  uint8_t kind = 0;
  EXPECT_TRUE(IsMp3(block, &kind));
  EXPECT_EQ(kind, FileKindHeader) << "a file begins at the tag";
  block[8] = 0x80;  // sizes are 7-bit bytes
  EXPECT_FALSE(IsMp3(block));
  block[8] = 0x08;
  block[3] = 0x05;  // no such major version
  EXPECT_FALSE(IsMp3(block));
}

// ---- Real encoder output ----

struct EncoderCase {
  const char* Name;
  std::vector<std::string> Options;
  bool Crc;
  bool Id3v2;
};

class RealMp3 : public ::testing::TestWithParam<EncoderCase> {};

// Every whole cluster of the file, at the cluster sizes of FAT volumes, is
// recognised, so a lost data search lists it as one file from its first cluster.
TEST_P(RealMp3, EveryClusterIsMpegAudio) {
  const EncoderCase& c = GetParam();
  if (!LameAvailable()) GTEST_SKIP() << "lame missing";
  std::string error;
  const std::vector<uint8_t> mp3 = EncodeMp3(c.Options, &error);
  ASSERT_GT(mp3.size(), 60000u) << error;
  ASSERT_EQ(mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3', c.Id3v2);
  if (!c.Id3v2) {
    // The first frame says how it is protected.
    EXPECT_EQ((mp3[1] & 1) == 0, c.Crc);
  }

  for (uint32_t cluster : {2048u, 4096u, 16384u}) {
    for (size_t at = 0; at + cluster <= mp3.size(); at += cluster) {
      std::string type;
      uint8_t kind = 0;
      ASSERT_TRUE(DetectFileType(&mp3[at], cluster, type, kind))
          << "cluster size " << cluster << " at " << at;
      EXPECT_EQ(type, "MP3");
      EXPECT_EQ(kind, at == 0 && c.Id3v2 ? FileKindHeader : FileKindStream) << at;
    }
  }
  // One-sector clusters hold a frame or two: most of them are still recognised.
  size_t found = 0, total = 0;
  for (size_t at = 0; at + 512 <= mp3.size(); at += 512, ++total) {
    std::string type;
    uint8_t kind = 0;
    if (DetectFileType(&mp3[at], 512, type, kind) && type == "MP3") ++found;
  }
  EXPECT_GT(found * 10, total * 7) << found << " of " << total;
}

const EncoderCase EncoderCases[] = {
    {"ConstantBitRate", {"-b", "128"}, false, false},
    {"VariableBitRate", {"-V", "2"}, false, false},
    {"ConstantWithCrc", {"-p", "-b", "192"}, true, false},
    {"VariableMonoWithCrc", {"-p", "-V", "4", "-m", "m"}, true, false},
    {"LowSampleRateWithCrc", {"-p", "--resample", "22.05", "-b", "64"}, true, false},
    {"Id3v2Tag", {"--id3v2-only", "--tt", "Title", "--ta", "Artist"}, false, true},
};

INSTANTIATE_TEST_SUITE_P(FileDet, RealMp3, ::testing::ValuesIn(EncoderCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
