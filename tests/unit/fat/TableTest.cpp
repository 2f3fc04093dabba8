// The FAT table alone: the whole-table scan from an in-memory FAT (with an
// unreadable sector), the free-cluster map, and the chain guard on loops.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "fat/Table.h"

namespace {

// Follows `links` (cluster -> next) from `first` under a guard, as the walks do;
// the steps taken until the guard sees the loop.
uint32_t StepsToLoop(const std::map<uint32_t, uint32_t>& links, uint32_t first,
                     uint32_t& loopLength) {
  TChainGuard guard(1000);
  uint32_t cluster = first;
  uint32_t steps = 0;
  while (guard.Step()) {
    const uint32_t next = links.at(cluster);
    ++steps;
    if (guard.Revisits(cluster, next)) {
      loopLength = guard.LoopLength();
      return steps;
    }
    cluster = next;
  }
  return 0;
}

TEST(ChainGuard, FindsLoopsOfEveryShapeWithinThreeTimesTheirSpan) {
  struct TCase {
    uint32_t LeadIn;
    uint32_t Length;
  };
  for (const TCase c : {TCase{0, 1}, TCase{0, 2}, TCase{0, 7}, TCase{3, 1}, TCase{5, 4},
                        TCase{10, 33}, TCase{64, 64}}) {
    std::map<uint32_t, uint32_t> links;
    const uint32_t first = 2;
    const uint32_t total = c.LeadIn + c.Length;
    for (uint32_t i = 0; i + 1 < total; ++i) links[first + i] = first + i + 1;
    links[first + total - 1] = first + c.LeadIn;  // back to the loop's first cluster
    uint32_t length = 0;
    const uint32_t steps = StepsToLoop(links, first, length);
    ASSERT_NE(steps, 0u) << c.LeadIn << "+" << c.Length;
    EXPECT_EQ(length, c.Length) << c.LeadIn << "+" << c.Length;
    EXPECT_LE(steps, 3 * total + 1) << c.LeadIn << "+" << c.Length;
  }
}

TEST(ChainGuard, StepBoundEndsAChainWithoutLoop) {
  TChainGuard guard(3);
  int steps = 0;
  while (guard.Step()) ++steps;
  EXPECT_EQ(steps, 3);
  TChainGuard none(0);
  EXPECT_FALSE(none.Step());
  // A straight chain is never taken for a loop.
  TChainGuard straight;
  for (uint32_t c = 2; c < 5000; ++c) ASSERT_FALSE(straight.Revisits(c, c + 1));
}

TEST(FatScan, VisitsEveryEntryAndPassesOverUnreadableSectors) {
  // FAT16, 300 data clusters, one FAT of 2 sectors at unit 1; its second sector cannot be read.
  TFatLayout layout;
  layout.FATType = FatType16;
  layout.ClusterCount = 300;
  layout.SectorsPerFAT = 2;
  std::vector<uint8_t> fat(2 * FatSectorSize, 0);
  for (uint32_t n = 2; n < 256 + 46; ++n) StoreLE16(&fat[n * 2], static_cast<uint16_t>(n + 1));
  StoreLE16(&fat[10 * 2], 0);  // cluster 10 free
  const TUnitReader read = [&](uint32_t first, uint16_t count, void* buffer) {
    for (uint32_t u = first; u < first + count; ++u)
      if (u == 2) return false;  // the FAT's second sector
    std::memcpy(buffer, &fat[(first - 1) * FatSectorSize], count * FatSectorSize);
    return true;
  };
  std::vector<uint32_t> seen;
  TFreeClusterMap free;
  free.Reset(layout.ClusterCount);
  uint32_t unreadable = 0;
  EXPECT_TRUE(ForEachFatEntry(
      layout, 1, UINT64_MAX, read,
      [&](uint32_t n, uint32_t value) {
        seen.push_back(n);
        if (value == 0) free.MarkFree(n);
        return true;
      },
      unreadable));
  EXPECT_EQ(unreadable, 1u);
  ASSERT_EQ(seen.size(), 254u);  // entries 2 .. 255: the first sector only
  EXPECT_EQ(seen.front(), 2u);
  EXPECT_EQ(seen.back(), 255u);
  EXPECT_TRUE(free.IsFree(10));
  EXPECT_FALSE(free.IsFree(11));
  EXPECT_EQ(free.NextFree(2, 301), 10u);
  EXPECT_EQ(free.NextFree(11, 301), 0u);
  EXPECT_EQ(free.CountFree(2, 301), 1u);

  // A visitor that stops ends the scan.
  unreadable = 0;
  int visits = 0;
  EXPECT_FALSE(ForEachFatEntry(
      layout, 1, UINT64_MAX, read, [&](uint32_t, uint32_t) { return ++visits < 5; }, unreadable));
  EXPECT_EQ(visits, 5);
}

TEST(FreeClusterMap, WordBoundariesAndRanges) {
  TFreeClusterMap map;
  map.Reset(200);
  for (uint32_t c : {2u, 65u, 66u, 129u, 201u, 202u}) map.MarkFree(c);  // 202 is outside
  EXPECT_EQ(map.CountFree(2, 201), 5u);
  EXPECT_EQ(map.CountFree(66, 129), 2u);
  EXPECT_EQ(map.NextFree(3, 201), 65u);
  EXPECT_EQ(map.NextFree(130, 200), 0u);
  EXPECT_EQ(map.NextFree(130, 201), 201u);
  EXPECT_FALSE(map.IsFree(202));
  EXPECT_FALSE(map.IsFree(1));
}

}  // namespace
