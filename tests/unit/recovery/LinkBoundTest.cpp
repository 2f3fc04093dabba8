// Every build of the FAT link bound, the lost drive search's first test of each
// sector, against an entry-by-entry count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/Endian.h"
#include "recovery/Analyser.h"
#include "support/ImageBuilder.h"
#include "support/VectorLevels.h"

namespace {

uint32_t EntriesOf(uint32_t size, uint8_t type) {
  return type == FatType32 ? size / 4 : type == FatType16 ? size / 2 : size * 2 / 3;
}

/// In-use entries that follow their predecessor by one or whose predecessor is
/// not in use; the entry before `first` counts as not in use.
uint32_t ReferenceLinkBound(const uint8_t* block, uint32_t first, uint32_t count, uint8_t type) {
  uint32_t links = 0;
  for (uint32_t j = first; j < count; ++j) {
    const uint32_t v = TFATAnalyser::FATEntryOfBlock(block, 0, j, type);
    const uint32_t p = j == first ? 0 : TFATAnalyser::FATEntryOfBlock(block, 0, j - 1, type);
    if (ClassifyFATEntry(type, v) != FatEntryInUse) continue;
    if (ClassifyFATEntry(type, p) != FatEntryInUse || v == p + 1) ++links;
  }
  return links;
}

/// Chains with end marks, free and bad entries, the values around the limits
/// of "in use", and (FAT32) high bits that the entry's mask drops.
std::vector<uint8_t> ChainBlock(uint32_t size, uint8_t type, std::mt19937& random) {
  std::vector<uint8_t> b(size);
  for (auto& byte : b) byte = static_cast<uint8_t>(random());
  const uint32_t mask = type == FatType32 ? 0x0FFFFFFF : type == FatType16 ? 0xFFFF : 0xFFF;
  const uint32_t firstBad = mask - 14;
  const uint32_t odd[] = {0, 1, firstBad - 1, firstBad, firstBad - 2, mask - 8, mask};
  uint32_t next = 2 + random() % 100;
  for (uint32_t i = 0; i < EntriesOf(size, type); ++i) {
    const uint32_t pick = random() % 16;
    uint32_t value = pick < 9 ? next++ : pick < 14 ? odd[random() % 7] : random() & mask;
    if (type == FatType32 && random() % 4 == 0) value |= (random() % 16) << 28;
    StoreFatEntry(b.data(), type, i, value);
  }
  return b;
}

class FatLinkBound : public TVectorLevelTest {};

TEST_P(FatLinkBound, EveryBuildCountsAsTheEntryByEntryLoop) {
  // Sizes whose entry counts end inside and outside a vector step, down to a
  // block of a few bytes; every start and end the lost drive search uses, and
  // others inside the block.
  std::mt19937 random(4321);
  int compared = 0;
  for (const uint32_t size : {2u, 3u, 5u, 8u, 31u, 64u, 100u, 512u, 1000u, 1024u, 4096u}) {
    for (const uint8_t type : {FatType12, FatType16, FatType32}) {
      const uint32_t entries = EntriesOf(size, type);
      for (int round = 0; round < 6; ++round) {
        // A block of exactly its size on the heap: a read beyond it is noticed.
        std::vector<uint8_t> b = ChainBlock(size, type, random);
        if (round == 5) std::memset(b.data(), 0xFF, b.size());  // all bad marks
        std::vector<std::pair<uint32_t, uint32_t>> ranges = {
            {0, entries}, {2, entries}, {1, entries}, {0, entries / 2}};
        for (int extra = 0; extra < 6 && entries > 0; ++extra) {
          const uint32_t count = 1 + random() % entries;
          ranges.emplace_back(random() % (count + 1), count);
        }
        for (const auto& [first, count] : ranges) {
          ASSERT_EQ(TFATAnalyser::FATLinkBound(b.data(), first, count, type),
                    ReferenceLinkBound(b.data(), first, count, type))
              << "size " << size << " type " << int(type) << " round " << round << " entries "
              << first << ".." << count;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST_P(FatLinkBound, OneLinkIsCountedInEveryLane) {
  // One run of two entries (the second links) moved through every position of
  // a block of bad marks: each lane, step and tail.
  for (const uint8_t type : {FatType12, FatType16, FatType32}) {
    const uint32_t size = 512;
    const uint32_t count = EntriesOf(size, type);
    const uint32_t bad = type == FatType32 ? 0x0FFFFFF7 : type == FatType16 ? 0xFFF7 : 0xFF7;
    for (uint32_t at = 0; at + 1 < count; ++at) {
      std::vector<uint8_t> b(size);
      for (uint32_t i = 0; i < count; ++i) StoreFatEntry(b.data(), type, i, bad);
      StoreFatEntry(b.data(), type, at, 100);
      StoreFatEntry(b.data(), type, at + 1, 101);
      for (const uint32_t first : {0u, 2u}) {
        const uint32_t expected = (at >= first) + (at + 1 >= first);
        ASSERT_EQ(TFATAnalyser::FATLinkBound(b.data(), first, count, type), expected)
            << "type " << int(type) << " at " << at << " first " << first;
      }
    }
  }
}

TOLVANE_INSTANTIATE_VECTOR_LEVELS(FatLinkBound);

}  // namespace
