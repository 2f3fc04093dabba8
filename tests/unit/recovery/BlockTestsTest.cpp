// Tests of the analyser's judgements on blocks in memory: boot sectors,
// directory blocks, directory starts, volume labels, FAT blocks, built boot sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "diskio/Device.h"
#include "recovery/Analyser.h"
#include "support/ImageBuilder.h"

namespace {

using Block = std::vector<uint8_t>;

// ---- IsBootSector

struct BootCase {
  const char* Name;
  uint8_t Jump;
  uint16_t BytesPerSector;
  uint8_t Sig0, Sig1;
  // Length of the block handed to IsBootSector, independent of BytesPerSector: ShortJump8192
  // claims sectors of 8192 bytes but passes only 512.
  uint32_t Size;
  bool Expected;
};

// Each rejected row departs from an accepted one in a single respect. The signature sits at
// offsets 510 and 511 whatever the sector size, so a block of 511 bytes cuts off its last byte.
const BootCase BootCases[] = {
    {"ShortJump512", 0xEB, 512, 0x55, 0xAA, 512, true},
    {"ShortJump4096", 0xEB, 4096, 0x55, 0xAA, 4096, true},
    {"ShortJump8192", 0xEB, 8192, 0x55, 0xAA, 512, true},
    {"NearJump", 0xE9, 512, 0x55, 0xAA, 512, false},
    {"Sector256", 0xEB, 256, 0x55, 0xAA, 512, false},
    {"Sector1000", 0xEB, 1000, 0x55, 0xAA, 512, false},
    {"Sector16384", 0xEB, 16384, 0x55, 0xAA, 512, false},
    {"NoAA", 0xEB, 512, 0x55, 0x00, 512, false},
    {"No55", 0xEB, 512, 0x00, 0xAA, 512, false},
    {"BlockTooShort", 0xEB, 512, 0x55, 0xAA, 511, false},
};

class BootSectorTable : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootSectorTable, Verdict) {
  const BootCase& c = GetParam();
  // At least 512 bytes are allocated so that the signature can be written even for the 511-byte
  // case. The resize below then cuts the block to the size under test.
  Block sector(std::max<uint32_t>(c.Size, 512), 0);
  sector[0] = c.Jump;
  StoreLE16(&sector[11], c.BytesPerSector);
  sector[510] = c.Sig0;
  sector[511] = c.Sig1;
  sector.resize(c.Size);
  EXPECT_EQ(TFATAnalyser::IsBootSector(sector.data(), c.Size), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Analyser, BootSectorTable, ::testing::ValuesIn(BootCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- IsDirectoryBlock

constexpr uint32_t MaxCluster = 1000;
// Counted in blocks of 512 bytes, with a remainder allowed: 2000 * 512 + 511 = 1024511 bytes still
// passes, and one byte more, 2001 * 512, fails.
constexpr uint32_t SizeLimit = 2000;

// Writes one 32-byte record. name11 must supply 11 characters, padded with spaces, because exactly
// 11 bytes are copied without a terminator. The cluster is split into its high word at offset 20
// and its low word at 26. Bytes 12 and 13 keep what they held.
void PutEntry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::memcpy(e, name11, 11);
  e[11] = attr;
  StoreLE16(e + 14, 0x5C2A);  // creation 11:33:20
  StoreLE16(e + 16, 0x5A21);  // 1 Jan 2025
  StoreLE16(e + 18, 0x5A21);
  StoreLE16(e + 20, static_cast<uint16_t>(cluster >> 16));
  StoreLE16(e + 22, 0x6000);  // 12:00:00
  StoreLE16(e + 24, 0x5A21);
  StoreLE16(e + 26, static_cast<uint16_t>(cluster));
  StoreLE32(e + 28, size);
}

/// 16 plausible file entries.
Block GoodDirBlock() {
  // Each record passes every check, with clusters 3 to 18 and sizes 1000 to 1015, so a test that
  // changes one field knows that this field decides the verdict.
  Block b(512, 0);
  for (int i = 0; i < 16; ++i) {
    // Eleven characters of name plus the terminator that snprintf writes.
    char name[12];
    std::snprintf(name, sizeof name, "FILE%04dTXT", i);
    PutEntry(&b[i * 32], name, 0x20, 3 + i, 1000 + i);
  }
  return b;
}

// Points into the block's own storage, so the pointer must not be kept across a resize of the
// block.
uint8_t* Entry(Block& b, int i) {
  return &b[i * 32];
}

// Writes one long name part. In the order byte, 0x40 marks the part that is stored first and the
// low bits number it, or 0xE5 marks it deleted. The text deliberately holds '*' and '.', which a
// short name may not contain. The word at offset 26 must be 0 in a valid part, and lowCluster lets
// a case break that.
void PutLongName(uint8_t* e, uint8_t order, uint16_t lowCluster = 0) {
  std::memset(e, 0, 32);
  e[0] = order;
  const uint8_t chars[] = {'a', 0, '*', 0, '.', 0, 0, 0, 0xFF, 0xFF};  // any bytes
  std::memcpy(e + 1, chars, sizeof chars);
  e[11] = 0x0F;
  e[13] = 0x5A;  // checksum
  e[14] = 'b';
  StoreLE16(e + 26, lowCluster);
}

struct DirCase {
  const char* Name;
  // Edits a fresh GoodDirBlock in place, and may also shorten it.
  std::function<void(Block&)> Change;
  bool Expected;
};

// Time words are hour << 11 | minute << 5 | seconds / 2, so 29 is the last valid seconds value.
// Date words are (year - 1980) << 9 | month << 5 | day. The cases come in pairs around a limit
// where there is one, such as minute 59 and 60 or cluster 1000 and 1001.
const DirCase DirCases[] = {
    {"SixteenFiles", [](Block&) {}, true},
    {"AllZero", [](Block& b) { std::fill(b.begin(), b.end(), 0); }, false},
    {"FirstEntryEndsDirectory", [](Block& b) { b[0] = 0; }, false},
    {"EndMarkInEntry5", [](Block& b) { std::memset(Entry(b, 4), 0, 32 * 12); }, false},
    {"DotEntries",
     [](Block& b) {
       // The first block of a subdirectory is turned down here; BlockIsDirectoryStart is the
       // method that recognises it.
       PutEntry(Entry(b, 0), ".          ", 0x10, 5, 0);
       PutEntry(Entry(b, 1), "..         ", 0x10, 0, 0);
     },
     false},
    {"Minute60", [](Block& b) { StoreLE16(Entry(b, 7) + 22, 60 << 5); }, false},
    {"Minute59", [](Block& b) { StoreLE16(Entry(b, 7) + 22, 59 << 5); }, true},
    {"Hour24", [](Block& b) { StoreLE16(Entry(b, 7) + 22, 24 << 11); }, false},
    {"TwoSeconds30", [](Block& b) { StoreLE16(Entry(b, 7) + 22, 30); }, false},
    {"TwoSeconds29", [](Block& b) { StoreLE16(Entry(b, 7) + 22, 29); }, true},
    {"CreationMinute60", [](Block& b) { StoreLE16(Entry(b, 15) + 14, 60 << 5); }, false},
    {"Month13", [](Block& b) { StoreLE16(Entry(b, 9) + 24, (45 << 9) | (13 << 5) | 1); }, false},
    {"Month0", [](Block& b) { StoreLE16(Entry(b, 9) + 24, (45 << 9) | 1); }, false},
    {"Day0", [](Block& b) { StoreLE16(Entry(b, 9) + 24, (45 << 9) | (1 << 5)); }, false},
    {"CreationDateMonth13", [](Block& b) { StoreLE16(Entry(b, 2) + 16, (13 << 5) | 1); }, false},
    {"AccessDateMonth13", [](Block& b) { StoreLE16(Entry(b, 2) + 18, (13 << 5) | 1); }, false},
    {"ZeroTimesAndDates",
     [](Block& b) {
       // A word of 0 means that no time or date was recorded and is accepted, while month 0 or day
       // 0 beside a set year is not.
       for (int i = 0; i < 16; ++i) {
         for (int offset : {14, 16, 18, 22, 24}) StoreLE16(Entry(b, i) + offset, 0);
       }
     },
     true},
    {"YearNotChecked", [](Block& b) { StoreLE16(Entry(b, 3) + 24, (127 << 9) | (12 << 5) | 31); },
     true},
    {"EmptyFileClusterZero", [](Block& b) { PutEntry(Entry(b, 6), "EMPTY   TXT", 0x20, 0, 0); },
     false},
    {"ClusterOne", [](Block& b) { StoreLE16(Entry(b, 6) + 26, 1); }, false},
    {"ClusterAtMaximum", [](Block& b) { StoreLE16(Entry(b, 6) + 26, MaxCluster); }, true},
    {"ClusterAboveMaximum", [](Block& b) { StoreLE16(Entry(b, 6) + 26, MaxCluster + 1); }, false},
    {"HighClusterWordCounts", [](Block& b) { StoreLE16(Entry(b, 6) + 20, 1); }, false},
    {"VolumeLabel", [](Block& b) { PutEntry(Entry(b, 0), "MY DISK    ", 0x08, 0, 0); }, true},
    {"VolumeLabelWithCluster", [](Block& b) { PutEntry(Entry(b, 0), "MY DISK    ", 0x08, 7, 0); },
     false},
    {"ReservedAttributeBit", [](Block& b) { Entry(b, 11)[11] = 0x60; }, false},
    {"SizeAtLimit", [](Block& b) { StoreLE32(Entry(b, 12) + 28, SizeLimit * 512 + 511); }, true},
    {"SizeAboveLimit", [](Block& b) { StoreLE32(Entry(b, 12) + 28, (SizeLimit + 1) * 512); },
     false},
    {"Byte0Is05", [](Block& b) { Entry(b, 5)[0] = 0x05; }, true},
    {"Byte3Is05", [](Block& b) { Entry(b, 5)[3] = 0x05; }, false},
    {"HighBytesInName",
     [](Block& b) {
       // Bytes from 0x80 up are characters of a national code page and are allowed in names, even
       // 0xFF.
       std::memset(Entry(b, 5), 0x80, 11);
       Entry(b, 5)[10] = 0xFF;
     },
     true},
    {"AllDeleted",
     [](Block& b) {
       // Deletion overwrites only the first name byte, so a block of nothing but deleted records
       // still counts as a directory.
       for (int i = 0; i < 16; ++i) Entry(b, i)[0] = 0xE5;
     },
     true},
    {"LongNameRun",
     [](Block& b) {
       // 0x43 is 0x40 plus 3: the run starts with part 3 and must count down through 2 to 1,
       // directly before the short record.
       PutLongName(Entry(b, 0), 0x43);
       PutLongName(Entry(b, 1), 0x02);
       PutLongName(Entry(b, 2), 0x01);
     },
     true},
    {"DeletedLongNameRun",
     [](Block& b) {
       // Deletion replaces the order byte of each part with 0xE5, so no count is left to check and
       // the parts are accepted without one.
       PutLongName(Entry(b, 3), 0xE5);
       PutLongName(Entry(b, 4), 0xE5);
     },
     true},
    {"LongNamePartWithoutRun", [](Block& b) { PutLongName(Entry(b, 4), 0x02); }, false},
    {"LongNameRunBrokenByShortEntry",
     [](Block& b) {
       // Record 1 is still an ordinary file, so part 2 is not followed by part 1 and the late part
       // 1 has no run to belong to.
       PutLongName(Entry(b, 0), 0x42);
       PutLongName(Entry(b, 2), 0x01);
     },
     false},
    {"LongNameWithClusterWord", [](Block& b) { PutLongName(Entry(b, 4), 0x41, 9); }, false},
    {"OnlyFifteenWholeEntries", [](Block& b) { b.resize(511); }, false},
};

class DirectoryBlockTable : public ::testing::TestWithParam<DirCase> {};

// The size is taken after the change, because one case cuts the block to 511 bytes, which leaves
// 511 / 32 = 15 whole records.
TEST_P(DirectoryBlockTable, Verdict) {
  Block b = GoodDirBlock();
  GetParam().Change(b);
  EXPECT_EQ(TFATAnalyser::IsDirectoryBlock(b.data(), static_cast<uint32_t>(b.size()), MaxCluster,
                                           SizeLimit),
            GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Analyser, DirectoryBlockTable, ::testing::ValuesIn(DirCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// Puts each of the 256 byte values into the fifth name character of record 8. That position avoids
// byte 0, where 0x05, 0xE5 and 0 have meanings of their own.
TEST(AnalyserDirectoryBlock, NameCharacters) {
  const std::string forbidden = "\"*+,./:;<=>?[\\]|";
  for (int c = 0; c < 256; ++c) {
    Block b = GoodDirBlock();
    Entry(b, 8)[4] = static_cast<uint8_t>(c);
    // The search string holds no zero byte, so control characters, 0 included, are refused by the
    // first condition alone. Lower case letters count as acceptable.
    const bool acceptable = c >= 0x20 && forbidden.find(static_cast<char>(c)) == std::string::npos;
    EXPECT_EQ(TFATAnalyser::IsDirectoryBlock(b.data(), 512, MaxCluster, SizeLimit), acceptable)
        << "byte " << c;
  }
}

TEST(AnalyserDirectoryBlock, OnlyTheFirstSixteenEntriesCount) {
  Block b = GoodDirBlock();
  b.resize(1024, 0);  // entries 17 to 32 are free
  EXPECT_TRUE(TFATAnalyser::IsDirectoryBlock(b.data(), 1024, MaxCluster, SizeLimit));
}

// ---- BlockIsDirectoryStart, BlockHasOneVolumeLabel

TEST(AnalyserDirectoryStart, DotAndDotDotGiveTheOwnCluster) {
  Block b(512, 0);
  // A cluster above 0xFFFF fills both words, 0x0001 and 0x2345, so the result is right only if the
  // two are joined.
  PutEntry(Entry(b, 0), ".          ", 0x10, 0x12345, 0);
  PutEntry(Entry(b, 1), "..         ", 0x10, 0, 0);
  uint32_t own = 0;
  ASSERT_TRUE(TFATAnalyser::BlockIsDirectoryStart(b.data(), 512, own));
  EXPECT_EQ(own, 0x12345u);

  Block noAttr = b;
  // The second record keeps its name but is now a plain file, so both records need the directory
  // attribute.
  Entry(noAttr, 1)[11] = 0x20;
  EXPECT_FALSE(TFATAnalyser::BlockIsDirectoryStart(noAttr.data(), 512, own));
  Block swapped = b;
  // The two names differ only in their second character, so copying two bytes is enough to
  // exchange them.
  std::memcpy(Entry(swapped, 0), "..", 2);
  std::memcpy(Entry(swapped, 1), ". ", 2);
  EXPECT_FALSE(TFATAnalyser::BlockIsDirectoryStart(swapped.data(), 512, own));
  // Two records need 64 bytes, so 63 is the largest size that is too short.
  Block tooShort(b.begin(), b.begin() + 63);
  EXPECT_FALSE(TFATAnalyser::BlockIsDirectoryStart(tooShort.data(), 63, own));
  Block files = GoodDirBlock();
  EXPECT_FALSE(TFATAnalyser::BlockIsDirectoryStart(files.data(), 512, own));
}

TEST(AnalyserVolumeLabel, ExactlyOneCountableLabel) {
  // Applies the change to 16 plain files, none of them a label, so the labels that the change adds
  // are the only ones in the block.
  const auto verdict = [](const std::function<void(Block&)>& change, uint32_t size = 512) {
    Block b = GoodDirBlock();
    change(b);
    return TFATAnalyser::BlockHasOneVolumeLabel(b.data(), size);
  };
  EXPECT_FALSE(verdict([](Block&) {}));
  EXPECT_TRUE(verdict([](Block& b) { PutEntry(Entry(b, 0), "MY DISK    ", 0x08, 0, 0); }));
  // The archive bit 0x20 beside the label bit 0x08 does no harm, and the last record is looked at
  // too.
  EXPECT_TRUE(verdict([](Block& b) { PutEntry(Entry(b, 15), "MY DISK    ", 0x28, 0, 0); }));
  EXPECT_FALSE(verdict([](Block& b) {
    PutEntry(Entry(b, 0), "MY DISK    ", 0x08, 0, 0);
    PutEntry(Entry(b, 9), "OTHER      ", 0x08, 0, 0);
  }));
  // A label starting with a digit lacks bit 0x40 and does not count.
  EXPECT_FALSE(verdict([](Block& b) { PutEntry(Entry(b, 0), "2024 BACKUP", 0x08, 0, 0); }));
  // 0x10000 sets only the high cluster word and leaves the low one 0, so a test of the low word
  // alone would miss it.
  EXPECT_FALSE(verdict([](Block& b) { PutEntry(Entry(b, 0), "MY DISK    ", 0x08, 0x10000, 0); }));
  // The attribute 0x0F of a long name part contains the label bit 0x08, yet the part must not
  // count as a label.
  EXPECT_FALSE(verdict([](Block& b) { PutLongName(Entry(b, 0), 0x41); }));
  // Only size / 32 entries are looked at.
  EXPECT_FALSE(verdict([](Block& b) { PutEntry(Entry(b, 3), "MY DISK    ", 0x08, 0, 0); }, 96));
}

// ---- IsFATStart, FATEntryOfBlock

struct FatStartCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  uint8_t FatType;
  bool Expected;
};

// The low byte of entry 0 is the media byte and its remaining bits must be set. In FAT12 entry 0
// ends in the low nibble of the second byte, so F0 0F reads as 0xFF0 and the high nibble belongs
// to entry 1. In FAT32 only 28 bits are used, and the top four must be 0 here.
const FatStartCase FatStartCases[] = {
    {"Fat12F8", {0xF8, 0xFF, 0xFF}, FatType12, true},
    {"Fat12F0", {0xF0, 0xFF, 0xFF}, FatType12, true},
    {"Fat12F0HighNibbleIgnored", {0xF0, 0x0F, 0x00}, FatType12, true},
    {"Fat12F7", {0xF7, 0xFF, 0xFF}, FatType12, false},
    {"Fat16F8", {0xF8, 0xFF, 0xFF, 0xFF}, FatType16, true},
    {"Fat16FE", {0xFE, 0xFF}, FatType16, true},
    {"Fat16F1", {0xF1, 0xFF}, FatType16, false},
    {"Fat16HighByteNotFF", {0xF8, 0xFE}, FatType16, false},
    {"Fat32F8", {0xF8, 0xFF, 0xFF, 0x0F}, FatType32, true},
    {"Fat32TopBitsSet", {0xF8, 0xFF, 0xFF, 0xFF}, FatType32, false},
    {"Fat32ShortBlock", {0xF8, 0xFF, 0xFF}, FatType32, false},
    {"UnknownType", {0xF8, 0xFF, 0xFF, 0x0F}, 0, false},
};

class FatStartTable : public ::testing::TestWithParam<FatStartCase> {};

TEST_P(FatStartTable, Verdict) {
  const FatStartCase& c = GetParam();
  std::vector<uint8_t> bytes = c.Bytes;
  EXPECT_EQ(TFATAnalyser::IsFATStart(bytes.data(), static_cast<uint32_t>(bytes.size()), c.FatType),
            c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Analyser, FatStartTable, ::testing::ValuesIn(FatStartCases),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(AnalyserFatEntry, WidthsAndDefault) {
  // FAT12 packs two entries into three bytes. 21 43 65 gives 0x321, from the first byte and the
  // low nibble of the second, and 0x654, from the high nibble and the third byte.
  const uint8_t fat12[] = {0x03, 0x40, 0x00, 0x21, 0x43, 0x65};
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(fat12, 0, 0, FatType12), 0x003u);
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(fat12, 0, 1, FatType12), 0x004u);
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(fat12, 0, 2, FatType12), 0x321u);
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(fat12, 0, 3, FatType12), 0x654u);
  const uint8_t wide[] = {0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(wide, 0, 1, FatType16), 0x5678u);
  // The top four bits are no part of a FAT32 entry, so FF FF FF FF reads as 0x0FFFFFFF.
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(wide, 0, 1, FatType32), 0x0FFFFFFFu);
  // For an unknown type the second argument comes back unchanged as the default.
  EXPECT_EQ(TFATAnalyser::FATEntryOfBlock(wide, 77, 1, 0), 77u);
}

// ---- GuessFATType

/// The FAT judgement as a plain double loop over the entries, for comparison.
bool ReferenceQualifies(const uint8_t* block, uint32_t size, uint8_t type, bool& start) {
  start = TFATAnalyser::IsFATStart(block, size, type);
  // In a FAT start, entries 0 and 1 hold the media byte and an end mark, not links, and are left
  // out.
  const uint32_t first = start ? 2 : 0;
  // Whole entries only: 512 bytes hold 512 * 2 / 3 = 341 FAT12 entries and half a byte over.
  const uint32_t count = type == FatType32 ? size / 4 : type == FatType16 ? size / 2 : size * 2 / 3;
  uint32_t prev = 0, links = 0;
  for (uint32_t j = first; j < count; ++j) {
    const uint32_t v = TFATAnalyser::FATEntryOfBlock(block, 0, j, type);
    const uint8_t cls = ClassifyFATEntry(type, v);
    // Only an end mark resets prev. Entries that are neither an end mark nor in use leave it
    // alone, so a run can continue across them.
    if (cls == FatEntryEnd) {
      prev = 0;
    } else if (cls == FatEntryInUse) {
      // Counts the other entries with the same value. Two files cannot share a next cluster in a
      // sound FAT, but a value may still occur five times in all before the type is ruled out.
      uint32_t same = 0;
      for (uint32_t k = first; k < count; ++k) {
        if (k != j && TFATAnalyser::FATEntryOfBlock(block, 0, k, type) == v) ++same;
      }
      if (same > 4) return false;
      if (v == prev + 1) ++links;
      prev = v;
    }
  }
  // At least 17 links are needed; a run of n rising values gives n - 1 of them.
  return links > 16;
}

bool ReferenceGuess(const uint8_t* block, uint32_t size, uint8_t& type, bool& start) {
  // The order matters: the widest type that qualifies wins and the narrower ones are not tried.
  // When none qualifies, type is left unset while start keeps the verdict of the last attempt.
  for (uint8_t t : {FatType32, FatType16, FatType12}) {
    if (ReferenceQualifies(block, size, t, start)) {
      type = t;
      return true;
    }
  }
  return false;
}

Block Fat16StartWithRun() {
  Block b(512, 0);
  const uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF};
  std::memcpy(b.data(), head, 4);
  // Entries 2 to 19 hold 3 to 20. These are 18 values, and the first has no predecessor, so they
  // make 17 links, just enough to qualify.
  for (uint32_t i = 2; i <= 19; ++i) StoreFatEntry(b.data(), FatType16, i, i + 1);
  return b;
}

TEST(AnalyserGuessFat, SeventeenLinksMakeAFat16Start) {
  Block b = Fat16StartWithRun();
  uint8_t type = 0;
  bool start = false;
  ASSERT_TRUE(TFATAnalyser::GuessFATType(b.data(), 512, type, start));
  EXPECT_EQ(type, FatType16);
  EXPECT_TRUE(start);

  // Sixteen links are not enough.
  StoreFatEntry(b.data(), FatType16, 19, 0xFFFF);
  // Entry 19 is now an end mark, which leaves the values 3 to 19 and one link fewer.
  EXPECT_FALSE(TFATAnalyser::GuessFATType(b.data(), 512, type, start));
}

TEST(AnalyserGuessFat, RepeatedValueRulesTheTypeOut) {
  Block b = Fat16StartWithRun();
  // Four further entries holding 7 are tolerated ...
  for (uint32_t i = 100; i < 104; ++i) StoreFatEntry(b.data(), FatType16, i, 7);
  uint8_t type = 0;
  bool start = false;
  ASSERT_TRUE(TFATAnalyser::GuessFATType(b.data(), 512, type, start));
  EXPECT_EQ(type, FatType16);
  // ... six are not (7 then occurs five more times besides entry 6).
  for (uint32_t i = 104; i < 106; ++i) StoreFatEntry(b.data(), FatType16, i, 7);
  type = 0;
  const bool found = TFATAnalyser::GuessFATType(b.data(), 512, type, start);
  // Only FAT16 must be ruled out; the test leaves open whether another width matches.
  EXPECT_FALSE(found && type == FatType16);
}

TEST(AnalyserGuessFat, EachWidthRecognised) {
  for (uint8_t type : {FatType12, FatType16, FatType32}) {
    Block b(512, 0);
    StoreFatEntry(b.data(), type, 0,
                  type == FatType32   ? 0x0FFFFFF8
                  : type == FatType16 ? 0xFFF8
                                      : 0xFF8);
    StoreFatEntry(b.data(), type, 1,
                  type == FatType32   ? 0x0FFFFFFF
                  : type == FatType16 ? 0xFFFF
                                      : 0xFFF);
    const uint32_t count = type == FatType32 ? 128 : type == FatType16 ? 256 : 341;
    // Files of 30 clusters each, end marks between them.
    for (uint32_t i = 2; i < count; ++i) {
      StoreFatEntry(b.data(), type, i,
                    i % 30 == 0 ? (type == FatType32   ? 0x0FFFFFFF
                                   : type == FatType16 ? 0xFFFF
                                                       : 0xFFF)
                                : i + 1);
    }
    // A heap block of exactly 512 bytes: a FAT12 entry beyond it would be noticed.
    std::vector<uint8_t> exact(b);
    uint8_t found = 0;
    bool start = false;
    ASSERT_TRUE(TFATAnalyser::GuessFATType(exact.data(), 512, found, start)) << int(type);
    EXPECT_EQ(found, type);
    EXPECT_TRUE(start);
    // The same FAT further on (no media entry) is not a start.
    StoreFatEntry(exact.data(), type, 0, 0);
    // With entries 0 and 1 free the block looks like a later part of the FAT: the chains still
    // give its type, but it is no longer a start.
    StoreFatEntry(exact.data(), type, 1, 0);
    ASSERT_TRUE(TFATAnalyser::GuessFATType(exact.data(), 512, found, start));
    EXPECT_EQ(found, type);
    EXPECT_FALSE(start);
  }
}

TEST(AnalyserGuessFat, AgreesWithThePlainDoubleLoop) {
  // Sector sizes whose entry counts end inside and outside the vector steps,
  // FAT12 with an odd tail; every block also with one byte changed at its very
  // end, where the tail handling lies.
  struct Case {
    uint32_t size;
    // Falls as the size grows, because the reference compares each entry in use with all others:
    // 8192 bytes of FAT12 hold 5461 entries, which can take about 30 million comparisons.
    int rounds;
  };
  for (const Case c : {Case{512, 600}, Case{1024, 150}, Case{2048, 60}, Case{8192, 8}}) {
    std::mt19937 random(1234 + c.size);
    int qualified = 0;
    for (int round = 0; round < c.rounds; ++round) {
      // The type repeats every 3 rounds and the kind of content every 4, so within 12 rounds each
      // type meets each kind.
      const uint8_t type = static_cast<uint8_t>(1 + round % 3);
      Block b(c.size, 0);
      const uint32_t count = type == FatType32   ? c.size / 4
                             : type == FatType16 ? c.size / 2
                                                 : c.size * 2 / 3;
      const uint32_t mask = type == FatType32 ? 0x0FFFFFFF : type == FatType16 ? 0xFFFF : 0xFFF;
      switch (round % 4) {
        case 0:  // noise
          for (auto& byte : b) byte = static_cast<uint8_t>(random());
          break;
        default: {  // chains, with duplicates and end marks sprinkled in
          uint32_t next = 2 + random() % 50;
          for (uint32_t i = 0; i < count; ++i) {
            // A draw from 0 to 99 used as a percentage: 8 in 100 are end marks, up to 6 a possible
            // repeat, those from there to 19 are free and 20 is a bad mark. The rest keep the
            // rising value. Because next advances in any case, a replaced entry leaves a gap that
            // breaks the run.
            const uint32_t pick = random() % 100;
            uint32_t value = next++;
            // End of chain, a repeated value (as often per block in every size),
            // free, a bad cluster mark.
            if (pick < 8) {
              value = mask;
            } else if (pick < 8u + round % 7) {
              if (random() % (c.size / 512) == 0) value = 77;
            } else if (pick < 20) {
              value = 0;
            } else if (pick < 21) {
              // Eight below the highest value is the bad cluster mark: 0xFF7, 0xFFF7 or
              // 0x0FFFFFF7.
              value = mask - 8;
            }
            StoreFatEntry(b.data(), type, i, value & mask);
          }
          // Odd rounds get a media entry, for FAT12 0xF00 | 0xF8 = 0xFF8, so that both answers for
          // start are compared.
          if (round % 2) StoreFatEntry(b.data(), type, 0, (mask & ~0xFFu) | 0xF8);
        }
      }
      for (int variant = 0; variant < 2; ++variant) {
        // The mask is never 0, so the last byte does change.
        if (variant == 1) b.back() ^= static_cast<uint8_t>(1 + random() % 255);
        uint8_t gotType = 0, refType = 0;
        bool gotStart = false, refStart = false;
        const bool got = TFATAnalyser::GuessFATType(b.data(), c.size, gotType, gotStart);
        const bool ref = ReferenceGuess(b.data(), c.size, refType, refStart);
        ASSERT_EQ(got, ref) << "size " << c.size << " round " << round << " variant " << variant;
        if (got) {
          // Counts the unchanged variant only, so a round adds at most one and the limits below
          // can be set against the number of rounds.
          qualified += variant == 0;
          EXPECT_EQ(gotType, refType) << "size " << c.size << " round " << round;
          EXPECT_EQ(gotStart, refStart) << "size " << c.size << " round " << round;
        }
      }
    }
    // Both verdicts occur, so the comparison means something.
    EXPECT_GT(qualified, c.rounds / 12) << c.size;
    // With 600 rounds more than 50 and fewer than 550 must qualify; with 8 rounds the margin is 0,
    // so one of each verdict is enough.
    EXPECT_LT(qualified, c.rounds - c.rounds / 12) << c.size;
  }
}

TEST(AnalyserGuessFat, RunAtTheThresholdIsJudgedAtEveryPosition) {
  // Bad-cluster marks around one run of 16 or 17 links, moved through every
  // entry position: each vector lane, step boundary and tail counts the run.
  for (const uint32_t size : {512u, 1024u}) {
    for (const uint8_t type : {FatType12, FatType16, FatType32}) {
      const uint32_t count = type == FatType32   ? size / 4
                             : type == FatType16 ? size / 2
                                                 : size * 2 / 3;
      const uint32_t bad = type == FatType32 ? 0x0FFFFFF7 : type == FatType16 ? 0xFFF7 : 0xFF7;
      for (const uint32_t links : {16u, 17u}) {
        // A run of n links takes n + 1 entries. With 256 FAT16 entries and 17 links the start
        // moves from 0 to 238, where the run ends on the last entry.
        for (uint32_t at = 0; at + links + 1 <= count; ++at) {
          Block b(size, 0);
          // The values rise with the position and never repeat, so the repetition rule stays out
          // of play. The largest, 100 + 681 = 781, is far below the FAT12 bad mark 0xFF7.
          for (uint32_t i = 0; i < count; ++i)
            StoreFatEntry(b.data(), type, i, at <= i && i <= at + links ? 100 + i : bad);
          uint8_t gotType = 0, refType = 0;
          bool gotStart = false, refStart = false;
          const bool got = TFATAnalyser::GuessFATType(b.data(), size, gotType, gotStart);
          const bool ref = ReferenceGuess(b.data(), size, refType, refStart);
          ASSERT_EQ(got, ref) << "size " << size << " type " << int(type) << " links " << links
                              << " at " << at;
          // Agreement with the reference alone would also hold if both missed the run, so the
          // longer one must be found outright.
          if (links == 17) {
            ASSERT_TRUE(got) << "size " << size << " type " << int(type) << " at " << at;
            EXPECT_EQ(gotType, type);
          }
        }
      }
    }
  }
}

TEST(AnalyserGuessFat, OneByteValueThroughoutIsNoFat) {
  uint8_t type = 0;
  bool start = false;
  // Filled with 0x00 all entries are free and with 0xFF nothing links. 0x01 and 0xF6 give one or
  // two values repeated throughout, such as 0x0101 in FAT16.
  for (const uint8_t value : {0x00, 0xFF, 0x01, 0xF6}) {
    Block b(4096, value);
    EXPECT_FALSE(TFATAnalyser::GuessFATType(b.data(), 4096, type, start)) << int(value);
  }
}

TEST(AnalyserGuessFat, NoiseAndTextAreNoFat) {
  std::mt19937 random(99);
  uint8_t type = 0;
  bool start = false;
  for (int i = 0; i < 200; ++i) {
    Block b(512);
    for (auto& byte : b) byte = static_cast<uint8_t>(random());
    EXPECT_FALSE(TFATAnalyser::GuessFATType(b.data(), 512, type, start));
  }
  std::string text;
  while (text.size() < 512) text += "The quick brown fox jumps over the lazy dog. ";
  EXPECT_FALSE(
      TFATAnalyser::GuessFATType(reinterpret_cast<const uint8_t*>(text.data()), 512, type, start));
  Block zeros(512, 0);
  EXPECT_FALSE(TFATAnalyser::GuessFATType(zeros.data(), 512, type, start));
  // The cluster numbers rise from record to record, but the date word 0x5A21 occurs 48 times, far
  // beyond the repeats allowed in FAT16.
  Block dir = GoodDirBlock();
  EXPECT_FALSE(TFATAnalyser::GuessFATType(dir.data(), 512, type, start));
}

// ---- BuildBootSector

TEST(AnalyserBuildBootSector, Fat32LargeTotal) {
  TDevice device;
  device.Removable = 0;
  std::array<uint8_t, BootRecordSize> b;
  // The filler shows that the method clears the bytes it does not set; the loop at the end expects
  // zeros there.
  b.fill(0xCC);
  TFATAnalyser::BuildBootSector(device, b, 127998, 2, 1000, 2, 0, 8, FatType32);
  EXPECT_EQ(LoadLE16(&b[0x0B]), 512);
  EXPECT_EQ(b[0x0D], 8);
  EXPECT_EQ(LoadLE16(&b[0x0E]), 1);
  EXPECT_EQ(b[0x10], 2);
  EXPECT_EQ(LoadLE16(&b[0x11]), 0);
  EXPECT_EQ(LoadLE16(&b[0x13]), 0);
  EXPECT_EQ(b[0x15], 0xF8);
  EXPECT_EQ(LoadLE16(&b[0x16]), 0);
  // 1 reserved sector + 2 * 1000 for the FATs + 127998 * 8 = 1025985. This does not fit into 16
  // bits, so the small total at 0x13 stays 0.
  EXPECT_EQ(LoadLE32(&b[0x20]), 1025985u);
  EXPECT_EQ(LoadLE32(&b[0x24]), 1000u);
  EXPECT_EQ(LoadLE32(&b[0x2C]), 2u);
  // No jump, name, geometry or label: every other byte is 0.
  for (size_t i : {0, 1, 2, 3, 10, 0x18, 0x1A, 0x1C, 0x40, 0x47, 0x52, 89}) EXPECT_EQ(b[i], 0) << i;
}

TEST(AnalyserBuildBootSector, Fat16SmallTotalWithRootArea) {
  TDevice device;
  device.Removable = 1;
  std::array<uint8_t, BootRecordSize> b{};
  // The root cluster 99 is passed on purpose: FAT16 has no such field, and the bytes at 0x2C must
  // stay 0.
  TFATAnalyser::BuildBootSector(device, b, 5000, 2, 20, 99, 512, 4, FatType16);
  // 1 + 2 * 20 + 512 * 32 / 512 + 5000 * 4
  EXPECT_EQ(LoadLE16(&b[0x13]), 1 + 40 + 32 + 20000);
  EXPECT_EQ(LoadLE32(&b[0x20]), 0u);
  EXPECT_EQ(LoadLE16(&b[0x11]), 512);
  EXPECT_EQ(LoadLE16(&b[0x16]), 20);
  EXPECT_EQ(LoadLE32(&b[0x24]), 0u);
  EXPECT_EQ(LoadLE32(&b[0x2C]), 0u);
  // A removable device gets the media byte 0xF0, a fixed one 0xF8.
  EXPECT_EQ(b[0x15], 0xF0);
}

TEST(AnalyserBuildBootSector, HugeCountsClampTheTotal) {
  TDevice device;
  std::array<uint8_t, BootRecordSize> b{};
  // 0xFFFFFFF0 clusters of 200 sectors are far more than 32 bits can count. The total must stop at
  // the highest value, since a wrapped sum would describe a much smaller volume.
  TFATAnalyser::BuildBootSector(device, b, 0xFFFFFFF0u, 2, 0x7FFFFFFF, 2, 0, 200, FatType32);
  EXPECT_EQ(LoadLE32(&b[0x20]), 0xFFFFFFFFu);
}

}  // namespace
