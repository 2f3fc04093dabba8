// Tests of file type detection: signature table, text signatures, MPEG frames, short blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filedet/FileDet.h"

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
  for (const Piece& p : c.Pieces) std::memcpy(block.data() + p.Offset, p.Bytes.data(), p.Bytes.size());
  return block;
}

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const char DxfHead[] = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";

const SignatureCase SignatureCases[] = {
    {"JpegJfif", {{0, B({0xFF, 0xD8, 0xFF, 0xE0})}}, "JPG"},
    {"WordWordA5DC", {{0, B({0xDC, 0xA5})}}, "DOC"},
    {"WordWordA5EC", {{0, B({0xEC, 0xA5})}}, "DOC"},
    {"OleCompound", {{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}}, "DOC"},
    {"ExcelBiff4", {{0, B({0x09, 0x04})}}, "XLS"},
    {"ExcelOtherSecondByte", {{0, B({0x09, 0x01})}}, nullptr},
    {"Bitmap", {{0, "BM"}}, "BMP"},
    {"TiffIntel", {{0, B({'I', 'I', 0x2A, 0})}}, "TIF"},
    {"TiffMotorola", {{0, B({'M', 'M', 0, 0x2A})}}, "TIF"},
    {"Png", {{0, B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}}, "PNG"},
    {"PngWithoutLastByte", {{0, B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B})}}, nullptr},
    {"RiffCorel", {{0, "RIFF"}, {8, "CDR9"}}, "CDR"},
    {"RiffWave", {{0, "RIFF"}, {8, "WAVEfmt "}}, "WAV"},
    {"RiffAvi", {{0, "RIFF"}, {8, "AVI LIST"}}, "AVI"},
    {"RiffAviWithoutBlank", {{0, "RIFF"}, {8, "AVIX"}}, "RIFF"},
    {"RiffMidi", {{0, "RIFF"}, {8, "RMID"}}, "RIFF"},
    {"DosExecutable", {{0, "MZ"}, {300, "<HTML>"}}, "EXE"},
    {"DbaseThree", {{0, B({0x03, 0x60, 0x01, 0x01})}}, "DBF"},
    {"DbaseByteThirtyNotZero", {{0, B({0x03})}, {30, B({0x01})}}, nullptr},
    {"WinHelp", {{0, B({0x3F, 0x5F, 0x03, 0x00})}}, "HLP"},
    {"TarPosix", {{0, "file.txt"}, {257, B({'u', 's', 't', 'a', 'r', 0})}}, "TAR"},
    {"TarGnuBlank", {{0, "file.txt"}, {257, "ustar  "}}, nullptr},
    {"Lha", {{0, B({0x24, 0x1A})}, {2, "-lh5-"}}, "LZH"},
    {"Lzs", {{2, "-lzs-"}}, "LZH"},
    {"ZipLocalHeader", {{0, B({'P', 'K', 0x03, 0x04})}}, "ZIP"},
    {"ZipEmptyArchive", {{0, B({'P', 'K', 0x05, 0x06})}}, nullptr},
    {"Arj", {{0, B({0x60, 0xEA})}}, "ARJ"},
    {"Rar", {{0, B({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00})}}, "RAR"},
    {"Rar5", {{0, B({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01})}}, nullptr},
    {"Pdf10", {{0, "%PDF-1.0"}}, "PDF"},
    {"Pdf12", {{0, "%PDF-1.2"}}, "PDF"},
    {"Pdf13", {{0, "%PDF-1.3"}}, nullptr},
    {"Midi", {{0, "MThd"}}, "MID"},
    {"QuickTime", {{0, B({0, 0, 0x10, 0})}, {4, "moov"}}, "MOV"},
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

/// A block of MPEG-1 Layer III frames at 128 kbit/s and 44100 Hz, with padding
/// on every third frame, payload bytes that never hold 0xFF.
std::vector<uint8_t> MakeMp3Block(uint32_t size, bool protection, uint32_t skip = 0) {
  std::vector<uint8_t> block(size, 0);
  for (uint32_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  uint32_t pos = skip;
  for (int n = 0; pos + 4 < size; ++n) {
    const bool padded = n % 3 == 2;
    block[pos] = 0xFF;
    block[pos + 1] = protection ? 0xFB : 0xFA;
    block[pos + 2] = padded ? 0x92 : 0x90;
    block[pos + 3] = 0x44;
    if (protection && pos + 5 < size) block[pos + 4] = block[pos + 5] = 0;
    pos += padded ? 418 : 417;
  }
  return block;
}

TEST(FileDetMpeg, ClusterOfUnprotectedFramesIsMp3) {
  const std::vector<uint8_t> block = MakeMp3Block(4096, false);
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 10u);
  std::string type;
  uint8_t kind = 0;
  EXPECT_TRUE(DetectFileType(block.data(), 4096, type, kind));
  EXPECT_EQ(type, "MP3");
  EXPECT_EQ(kind, FileKindStream);
}

TEST(FileDetMpeg, ProtectedFramesWithZeroWordCount) {
  const std::vector<uint8_t> block = MakeMp3Block(4096, true);
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 10u);
}

TEST(FileDetMpeg, ProtectedFrameCountsOnlyNearItsCrc) {
  std::vector<uint8_t> block = MakeMp3Block(4096, true);
  // Frame 4 starts at 417 * 3 + 418 = 1669 and runs 417 bytes; its check covers
  // the bytes from the word after the header to the end of the frame.
  const uint32_t pos = 1669;
  const auto crcWith = [&](uint16_t word) {
    block[pos + 4] = static_cast<uint8_t>(word);
    block[pos + 5] = static_cast<uint8_t>(word >> 8);
    return MpegCrc16(block.data() + pos + 4, 417 - 4);
  };
  int matching = -1, mismatching = -1;
  for (int w = 9; w < 0xFFF0 && (matching < 0 || mismatching < 0); ++w) {
    const int crc = crcWith(static_cast<uint16_t>(w));
    if (crc >= w - 8 && crc <= w + 8) {
      if (matching < 0) matching = w;
    } else if (mismatching < 0) {
      mismatching = w;
    }
  }
  ASSERT_GE(matching, 0);
  ASSERT_GE(mismatching, 0);
  crcWith(static_cast<uint16_t>(matching));
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 10u);
  crcWith(static_cast<uint16_t>(mismatching));
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 0u);
  std::string type;
  uint8_t kind = 0;
  EXPECT_FALSE(DetectFileType(block.data(), 4096, type, kind));
  EXPECT_EQ(kind, FileKindHeader);
}

TEST(FileDetMpeg, Crc16KnownValue) {
  // CRC-16/BUYPASS (poly 0x8005, MSB first, start 0, no final inversion) of "123456789".
  const char* text = "123456789";
  EXPECT_EQ(MpegCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0xFEE8);
}

TEST(FileDetMpeg, InvalidFirstHeaderEndsTheTest) {
  // Real frames follow a first header-like pattern whose bitrate index is 15.
  std::vector<uint8_t> block = MakeMp3Block(4096 + 40, false, 40);
  block[10] = 0xFF;
  block[11] = 0xFB;
  block[12] = 0xF0;
  block[13] = 0x00;
  std::string type;
  uint8_t kind = 0;
  EXPECT_FALSE(DetectFileType(block.data(), 4096, type, kind));
  // Without the stray pattern the leading junk is skipped and the frames count.
  block[10] = 0x00;
  EXPECT_TRUE(DetectFileType(block.data(), 4096, type, kind));
  EXPECT_EQ(kind, FileKindStream);
}

TEST(FileDetMpeg, TooFewFramesForTheBlock) {
  // Two frames at the start of a 4096-byte block, nothing after them.
  std::vector<uint8_t> block = MakeMp3Block(834, false);
  block.resize(4096, 0);
  EXPECT_EQ(CountMpegFrames(block.data(), 4096), 2u);
  std::string type;
  uint8_t kind = 0;
  EXPECT_FALSE(DetectFileType(block.data(), 4096, type, kind));
}

TEST(FileDetMpeg, ProtectedWordCutByTheBlockEnd) {
  // Frames at 0, 417 and 834; the block ends one byte into the third frame's
  // word, whose missing high byte counts as 0.
  const std::vector<uint8_t> block = MakeMp3Block(1000, false);
  std::vector<uint8_t> exact(block.begin(), block.begin() + 839);
  exact[835] = 0xFB;
  exact[838] = 0;
  EXPECT_EQ(CountMpegFrames(exact.data(), 839), 3u);
  exact[838] = 1;  // word 1, CRC of the one byte in the block 0x8005
  EXPECT_EQ(CountMpegFrames(exact.data(), 839), 0u);
}

TEST(FileDetMpeg, ShortBlockNeedsAFrame) {
  std::vector<uint8_t> zeros(100, 0);
  std::string type;
  uint8_t kind = 0;
  EXPECT_FALSE(DetectFileType(zeros.data(), 100, type, kind));
  const std::vector<uint8_t> block = MakeMp3Block(400, false);
  EXPECT_TRUE(DetectFileType(block.data(), 400, type, kind));
  EXPECT_EQ(type, "MP3");
}

}  // namespace
