// The FAT width table: entry classes at every boundary of each type, entry
// offsets and values packed as a FAT stores them, and the type a cluster count gives.
#include <gtest/gtest.h>

#include <vector>

#include "fat/Format.h"

namespace {

struct TBoundaryCase {
  uint8_t Type;
  uint32_t LastLink;  // the largest value that still links
};

class WidthBoundaries : public testing::TestWithParam<TBoundaryCase> {};

TEST_P(WidthBoundaries, ClassesChangeExactlyAtTheMarks) {
  const TBoundaryCase& c = GetParam();
  const TFatWidth& width = FatWidthOf(c.Type);
  EXPECT_EQ(width.FirstBad, c.LastLink + 1);
  EXPECT_EQ(ClassifyFATEntry(c.Type, 0), FatEntryFree);
  EXPECT_EQ(ClassifyFATEntry(c.Type, 1), FatEntryInUse);
  EXPECT_EQ(ClassifyFATEntry(c.Type, c.LastLink), FatEntryInUse);
  EXPECT_EQ(ClassifyFATEntry(c.Type, width.FirstBad), FatEntryBad);
  EXPECT_EQ(ClassifyFATEntry(c.Type, width.FirstEnd - 1), FatEntryBad);  // the bad-cluster mark
  EXPECT_EQ(ClassifyFATEntry(c.Type, width.FirstEnd), FatEntryEnd);
  EXPECT_EQ(ClassifyFATEntry(c.Type, width.Mask), FatEntryEnd);
  EXPECT_EQ(width.FirstEnd - width.FirstBad, 7u);
}

INSTANTIATE_TEST_SUITE_P(Types, WidthBoundaries,
                         testing::Values(TBoundaryCase{FatType12, 0xFF0},
                                         TBoundaryCase{FatType16, 0xFFF0},
                                         TBoundaryCase{FatType32, 0x0FFFFFF0}));

TEST(FatWidth, NoTypeKnowsNoMarks) {
  EXPECT_EQ(ClassifyFATEntry(FatTypeNone, 0), FatEntryFree);
  EXPECT_EQ(ClassifyFATEntry(FatTypeNone, 0xFFFFFFFF), FatEntryInUse);
  EXPECT_EQ(ClassifyFATEntry(7, 0x0FFFFFFF), FatEntryInUse);  // unknown codes as none
  EXPECT_EQ(FatEntriesIn(FatWidthOf(FatTypeNone), 512), 0u);
}

TEST(FatWidth, EntriesReadBackAsPacked) {
  // FAT12 packs two entries into three bytes; odd entries take the high nibbles.
  const std::vector<uint32_t> values = {0xFF8, 0xFFF, 0x003, 0xABC, 0x123, 0xFF7, 0x000, 0x456};
  std::vector<uint8_t> fat12(values.size() * 3 / 2 + 1, 0);
  for (size_t n = 0; n < values.size(); ++n) {
    const uint64_t at = FatEntryOffset(FatWidthOf(FatType12), n);
    if (n % 2 == 0) {
      fat12[at] = static_cast<uint8_t>(values[n]);
      fat12[at + 1] = static_cast<uint8_t>((fat12[at + 1] & 0xF0) | (values[n] >> 8));
    } else {
      fat12[at] = static_cast<uint8_t>((fat12[at] & 0x0F) | ((values[n] & 0x0F) << 4));
      fat12[at + 1] = static_cast<uint8_t>(values[n] >> 4);
    }
  }
  for (size_t n = 0; n < values.size(); ++n) {
    const TFatWidth& width = FatWidthOf(FatType12);
    EXPECT_EQ(FatEntryAt(width, &fat12[FatEntryOffset(width, n)], n), values[n]) << n;
  }
  EXPECT_EQ(FatEntriesIn(FatWidthOf(FatType12), 512), 341u);
  EXPECT_EQ(FatEntriesIn(FatWidthOf(FatType16), 512), 256u);
  EXPECT_EQ(FatEntriesIn(FatWidthOf(FatType32), 512), 128u);

  // FAT32 ignores the four reserved top bits.
  const uint8_t fat32[8] = {0, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(FatEntryOffset(FatWidthOf(FatType32), 1), 4u);
  EXPECT_EQ(FatEntryAt(FatWidthOf(FatType32), fat32 + 4, 1), 0x0FFFFFF8u);
  const uint8_t fat16[4] = {0x34, 0x12, 0xF7, 0xFF};
  EXPECT_EQ(FatEntryAt(FatWidthOf(FatType16), fat16 + FatEntryOffset(FatWidthOf(FatType16), 1), 1),
            0xFFF7u);
}

TEST(FatWidth, ClusterCountsDecideTheType) {
  EXPECT_EQ(FatTypeForClusters(1), FatType12);
  EXPECT_EQ(FatTypeForClusters(4084), FatType12);
  EXPECT_EQ(FatTypeForClusters(4085), FatType16);
  EXPECT_EQ(FatTypeForClusters(65524), FatType16);
  EXPECT_EQ(FatTypeForClusters(65525), FatType32);
}

}  // namespace

namespace {

TEST(DirectoryKey, ClusterOrRootAreaOrNone) {
  EXPECT_EQ(DirectoryKeyOf(5, 0), (TDirKey{5, 0}));
  EXPECT_EQ(DirectoryKeyOf(5, 19), (TDirKey{5, 0}));  // a cluster wins over a sector
  EXPECT_EQ(DirectoryKeyOf(0, 19), (TDirKey{0, 19}));
  EXPECT_EQ(DirectoryKeyOf(0, 0), (TDirKey{0, 0}));
  EXPECT_EQ(DirectoryKeyOf(1, 19), (TDirKey{0, 0}));  // cluster 1 reads nothing
}

}  // namespace
