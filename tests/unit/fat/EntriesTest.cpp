// The record judgements alone: why a deleted record is no file, and which
// blocks hold directory entries (the rule the drive's consecutive reader and
// the analyser share).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "fat/Entries.h"

namespace {

// A deleted record that passes every check, used as the base for the cases below. The name literal
// is split after \xE5 because the following E is a hex digit and would otherwise be read as part
// of the escape.
TDirEntry DeletedFile() {
  TDirEntry e{};
  std::memcpy(e.data(),
              "\xE5"
              "EPORT  TXT",
              11);
  e[DIR_Attr] = AttrArchive;
  StoreLE16(&e[DIR_FstClusLO], 5);
  StoreLE32(&e[DIR_FileSize], 1000);
  StoreLE16(&e[DIR_WrtDate], (44 << 9) | (3 << 5) | 14);  // 14.03.2024
  // 12:30:20, as the low five bits count steps of two seconds.
  StoreLE16(&e[DIR_WrtTime], (12 << 11) | (30 << 5) | 10);
  return e;
}

// One change to the sound deleted record and the exact reason expected for it; an empty Reason
// means the record may be a file.
struct TNoFileCase {
  const char* Name;
  void (*Damage)(TDirEntry&);
  const char* Reason;
};

class NoFileReasons : public testing::TestWithParam<TNoFileCase> {};

// The limits are 100 data clusters, numbered 2 to 101, and a data area of 800 sectors, or 409600
// bytes.
TEST_P(NoFileReasons, NameTheFirstFieldNoWriterLeaves) {
  TDirEntry e = DeletedFile();
  GetParam().Damage(e);
  EXPECT_EQ(NoFileReason(e.data(), 100, 800), GetParam().Reason);
}

// Several rows sit right at a limit: cluster 101 passes and 102 fails, and the size is one byte
// over 409600. 0x60 is the archive bit plus a reserved one, date 0x01A1 is month 13, day 1, and
// time 0x001E is 30 two-second steps, hence second 60.
INSTANTIATE_TEST_SUITE_P(
    Fields, NoFileReasons,
    testing::Values(
        TNoFileCase{"Sound", [](TDirEntry&) {}, ""},
        TNoFileCase{"EmptyFile",
                    [](TDirEntry& e) {
                      // Cluster 0 lies outside the data clusters but is accepted together with
                      // size 0, as an empty file owns no cluster.
                      StoreLE16(&e[DIR_FstClusLO], 0);
                      StoreLE32(&e[DIR_FileSize], 0);
                    },
                    ""},
        TNoFileCase{"NameByte", [](TDirEntry& e) { e[3] = 0; }, "name byte 3 is 0x00"},
        TNoFileCase{"Wildcard", [](TDirEntry& e) { e[9] = '?'; }, "name byte 9 is 0x3F"},
        TNoFileCase{"ReservedBits", [](TDirEntry& e) { e[DIR_Attr] = 0x60; }, "attribute 0x60"},
        TNoFileCase{"FolderAndLabel",
                    [](TDirEntry& e) { e[DIR_Attr] = AttrDirectory | AttrVolumeLabel; },
                    "attribute 0x18"},
        TNoFileCase{"ClusterOutside", [](TDirEntry& e) { StoreLE16(&e[DIR_FstClusLO], 102); },
                    "first cluster 102 outside the data clusters"},
        TNoFileCase{"LastCluster", [](TDirEntry& e) { StoreLE16(&e[DIR_FstClusLO], 101); }, ""},
        TNoFileCase{"SizeBeyondData",
                    [](TDirEntry& e) { StoreLE32(&e[DIR_FileSize], 800 * 512 + 1); },
                    "size 409601 larger than the data area"},
        TNoFileCase{"Month13", [](TDirEntry& e) { StoreLE16(&e[DIR_WrtDate], (13 << 5) | 1); },
                    "date 0x01A1"},
        TNoFileCase{"Second60", [](TDirEntry& e) { StoreLE16(&e[DIR_WrtTime], 30); },
                    "time 0x001E"}),
    [](const auto& row) { return std::string(row.param.Name); });

// Here the third number is the highest valid cluster, 101, not the count of 100 given to
// NoFileReason. The last two flags of HoldsDirectoryEntries say whether an entry is required and
// whether a volume label is allowed.
TEST(DirectoryBlocks, LiveRecordsLongNamesAndTheEnd) {
  std::array<uint8_t, 512> block{};
  TDirEntry file = DeletedFile();
  // Replacing the deleted marker makes the record live, as REPORT.TXT.
  file[0] = 'R';
  std::memcpy(&block[0], file.data(), DirEntrySize);
  // A long-name slot, then the end of the directory.
  block[DirEntrySize + LDIR_Ord] = 0x41;
  block[DirEntrySize + DIR_Attr] = AttrLongName;
  EXPECT_TRUE(HoldsDirectoryEntries(block.data(), 512, 101, 800, true, false));
  // Not sixteen plausible records: no directory start for the analyser.
  EXPECT_FALSE(LooksLikeDirectoryBlock(block.data(), 512, 101, 800));
  // Sixteen records of 32 bytes fill the 512-byte block, overwriting the long-name slot.
  for (int i = 0; i < 16; ++i) std::memcpy(&block[i * DirEntrySize], file.data(), DirEntrySize);
  EXPECT_TRUE(LooksLikeDirectoryBlock(block.data(), 512, 101, 800));
  EXPECT_FALSE(LooksLikeDirectoryBlock(block.data(), 512, 4, 800));  // cluster 5 beyond 4

  // The end at once passes only when no entry is needed; a label only when allowed.
  block.fill(0);
  EXPECT_TRUE(HoldsDirectoryEntries(block.data(), 512, 101, 800, false, false));
  EXPECT_FALSE(HoldsDirectoryEntries(block.data(), 512, 101, 800, true, false));
  // The label is the only record, with zeros after it. The two HoldsDirectoryEntries calls below
  // differ only in the label flag, so that flag alone decides.
  std::memcpy(&block[0], "MY DISK    ", 11);
  block[DIR_Attr] = AttrVolumeLabel;
  EXPECT_TRUE(IsLabelRecord(block.data()));
  EXPECT_TRUE(HoldsOneVolumeLabel(block.data(), 512));
  EXPECT_TRUE(HoldsDirectoryEntries(block.data(), 512, 101, 800, true, true));
  EXPECT_FALSE(HoldsDirectoryEntries(block.data(), 512, 101, 800, true, false));
}

// The directory's own cluster, 7, comes back through the last argument and is taken from the "."
// record; the ".." record holds 0. Both records are needed, so 63 bytes, one short of two records,
// are not enough.
TEST(DirectoryBlocks, DotEntriesStartADirectory) {
  std::array<uint8_t, 64> block{};
  std::memcpy(&block[0], ".          ", 11);
  std::memcpy(&block[32], "..         ", 11);
  block[DIR_Attr] = AttrDirectory;
  block[32 + DIR_Attr] = AttrDirectory;
  StoreLE16(&block[DIR_FstClusLO], 7);
  uint32_t own = 0;
  EXPECT_TRUE(StartsDirectory(block.data(), 64, own));
  EXPECT_EQ(own, 7u);
  EXPECT_FALSE(StartsDirectory(block.data(), 63, own));
}

}  // namespace
