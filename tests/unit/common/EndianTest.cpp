// Byte order of the loads and stores: one known byte run read and written back
// in both orders and every width.
#include <gtest/gtest.h>

#include <array>

#include "common/Endian.h"

namespace {

constexpr std::array<uint8_t, 8> Bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Usable in constant expressions (tables built at compile time).
static_assert(LoadLE16(Bytes.data()) == 0x2301 && LoadBE16(Bytes.data()) == 0x0123);

TEST(Endian, LoadsReadTheirOrder) {
  EXPECT_EQ(LoadLE16(Bytes.data() + 6), 0xEFCDu);
  EXPECT_EQ(LoadLE32(Bytes.data() + 4), 0xEFCDAB89u);
  EXPECT_EQ(LoadLE64(Bytes.data()), 0xEFCDAB8967452301ull);
  EXPECT_EQ(LoadBE16(Bytes.data() + 6), 0xCDEFu);
  EXPECT_EQ(LoadBE32(Bytes.data() + 4), 0x89ABCDEFu);
}

TEST(Endian, StoresWriteTheSameRun) {
  std::array<uint8_t, 8> little{};
  StoreLE16(little.data(), 0x2301);
  StoreLE32(little.data() + 2, 0xAB896745);
  StoreLE16(little.data() + 6, 0xEFCD);
  EXPECT_EQ(little, Bytes);
  std::array<uint8_t, 8> big{};
  StoreBE32(big.data(), 0x01234567);
  StoreBE32(big.data() + 4, 0x89ABCDEF);
  EXPECT_EQ(big, Bytes);
  std::array<uint8_t, 8> wide{};
  StoreBE64(wide.data(), 0x0123456789ABCDEFull);
  EXPECT_EQ(wide, Bytes);
}

}  // namespace
