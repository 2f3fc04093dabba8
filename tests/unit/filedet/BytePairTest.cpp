// Every build of the byte-pair search that the HTML and MP3 tests run over each
// block, against a byte-by-byte search.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filedet/FileDet.h"
#include "support/VectorLevels.h"

namespace {

uint64_t ReferencePair(const uint8_t* data, uint64_t from, uint64_t end, uint8_t byte,
                       uint8_t nextMask, uint8_t nextValue) {
  for (uint64_t i = from; i < end; ++i)
    if (data[i] == byte && (data[i + 1] & nextMask) == nextValue) return i;
  return end;
}

struct TPair {
  uint8_t Byte, NextMask, NextValue;
  uint8_t Other;  // neither the first byte nor, masked, the second
};
// The MP3 frame sync (a masked second byte) and the HTML tag's first two bytes.
constexpr TPair Pairs[] = {{0xFF, 0xE0, 0xE0, 0x1F}, {'<', 0xFF, 'H', 'h'}};

class BytePair : public TVectorLevelTest {};

TEST_P(BytePair, EveryBuildFindsWhatTheByteByByteSearchFinds) {
  // Few distinct bytes, so that halves of pairs and pairs occur at all
  // positions; every start and end of blocks up to three vector steps.
  std::mt19937 random(77);
  const uint8_t alphabet[] = {0xFF, 0xE0, 0xF3, 0x1F, '<', 'H', 'h', 0};
  int found = 0;
  for (int round = 0; round < 60; ++round) {
    const uint32_t size = 1 + random() % 200;
    // Exactly the bytes the search may read (up to data[end]): more is noticed.
    std::vector<uint8_t> data(size);
    const uint32_t density = 1 + round % 30;
    for (auto& b : data)
      b = random() % density == 0 ? alphabet[random() % 8] : static_cast<uint8_t>(random());
    for (const TPair& p : Pairs) {
      for (uint64_t end = 0; end < size; ++end) {
        for (uint64_t from = 0; from <= end; from += 1 + from / 8) {
          const uint64_t expected =
              ReferencePair(data.data(), from, end, p.Byte, p.NextMask, p.NextValue);
          ASSERT_EQ(FindBytePair(data.data(), from, end, p.Byte, p.NextMask, p.NextValue), expected)
              << "round " << round << " from " << from << " end " << end;
          found += expected < end;
        }
      }
    }
  }
  EXPECT_GT(found, 1000);
}

TEST_P(BytePair, OnePairIsFoundInEveryLane) {
  // One pair among first bytes that are no pair, at every position of 4 KiB.
  const uint32_t size = 4096;
  for (const TPair& p : Pairs) {
    for (uint32_t at = 0; at + 1 < size; ++at) {
      std::vector<uint8_t> data(size + 1);
      for (uint32_t i = 0; i < data.size(); ++i) data[i] = i % 2 ? p.Other : p.Byte;
      if (at > 0) data[at - 1] = p.Other;
      data[at] = p.Byte;
      data[at + 1] = p.NextValue;
      ASSERT_EQ(FindBytePair(data.data(), 0, size, p.Byte, p.NextMask, p.NextValue), at);
      ASSERT_EQ(FindBytePair(data.data(), at + 1, size, p.Byte, p.NextMask, p.NextValue), size);
    }
  }
}

TOLVANE_INSTANTIATE_VECTOR_LEVELS(BytePair);

}  // namespace
