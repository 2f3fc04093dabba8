// The decode check on pictures from the encoder: whole ones in each of its
// modes, and the ways a recovered file goes wrong (cut short, a foreign block
// spliced in, trailing bytes), with the byte where decoding breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "jpeg/Decode.h"
#include "support/JpegFixture.h"

namespace {

#define NEED_CJPEG()                                                \
  if (!CjpegAvailable()) {                                          \
    GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed"; \
  }                                                                 \
  static_assert(true)

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(JpegDecode, WholePicturesOfEachModeDecodeToTheirEnd) {
  NEED_CJPEG();
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-progressive"}, {"-restart", "2"}, {"-grayscale"}, {"-quality", "98"}, {"-optimize"}};
  for (const auto& mode : modes) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(200, 120, 3, mode);
    ASSERT_FALSE(jpeg.empty());
    const TJpegCheck check = CheckJpeg(jpeg.data(), jpeg.size());
    EXPECT_TRUE(check.Whole) << (mode.empty() ? "" : mode[0]) << ": " << check.Reason;
    EXPECT_EQ(check.At, jpeg.size());
    EXPECT_EQ(check.Width, 200u);
    EXPECT_EQ(check.Height, 120u);
    // What follows the end marker (the rest of a cluster) is no part of it.
    std::vector<uint8_t> slack = jpeg;
    const std::vector<uint8_t> tail = RandomBytes(5000, 9);
    slack.insert(slack.end(), tail.begin(), tail.end());
    const TJpegCheck withSlack = CheckJpeg(slack.data(), slack.size());
    EXPECT_TRUE(withSlack.Whole);
    EXPECT_EQ(withSlack.At, jpeg.size());
  }
}

TEST(JpegDecode, DamageBreaksNearWhereItIs) {
  NEED_CJPEG();
  for (const bool progressive : {false, true}) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(
        640, 480, 5,
        progressive ? std::vector<std::string>{"-progressive"} : std::vector<std::string>{});
    ASSERT_GT(jpeg.size(), 60000u);
    const size_t joint = 32768;
    // Cut short: the break is the end of the bytes.
    for (const size_t cut : {size_t{300}, joint, jpeg.size() - 1}) {
      const TJpegCheck check = CheckJpeg(jpeg.data(), cut);
      EXPECT_FALSE(check.Whole) << cut;
      EXPECT_EQ(check.At, cut);
    }
    // A cluster of random bytes in place of the picture's own: the break lies
    // within a little of the joint, not before it.
    std::vector<uint8_t> spliced = jpeg;
    const std::vector<uint8_t> foreign = RandomBytes(joint, 4);
    std::copy(foreign.begin(), foreign.end(), spliced.begin() + joint);
    const TJpegCheck check = CheckJpeg(spliced.data(), spliced.size());
    EXPECT_FALSE(check.Whole);
    EXPECT_GE(check.At, joint);
    if (!progressive) {
      EXPECT_LT(check.At, joint + 4096);
    }
    EXPECT_FALSE(check.Reason.empty());
  }
}

TEST(JpegDecode, AnotherPicturesScanInTheMiddleIsNoWholePicture) {
  NEED_CJPEG();
  const std::vector<uint8_t> a = EncodeJpeg(640, 480, 7);
  const std::vector<uint8_t> b = EncodeJpeg(640, 480, 8);
  ASSERT_GT(std::min(a.size(), b.size()), 100000u);
  // Entropy-coded data of the same encoder and tables: no marker betrays it.
  std::vector<uint8_t> spliced(a.begin(), a.begin() + 32768);
  spliced.insert(spliced.end(), b.begin() + 32768, b.end());
  EXPECT_FALSE(CheckJpeg(spliced.data(), spliced.size()).Whole);
  // A missing cluster, the file's own bytes going on after it.
  std::vector<uint8_t> gap(a.begin(), a.begin() + 32768);
  gap.insert(gap.end(), a.begin() + 65536, a.end());
  EXPECT_FALSE(CheckJpeg(gap.data(), gap.size()).Whole);
}

TEST(JpegDecode, ScanContinuationTest) {
  NEED_CJPEG();
  const std::vector<uint8_t> jpeg = EncodeJpeg(640, 480, 2, {"-restart", "4"});
  ASSERT_GT(jpeg.size(), 70000u);
  size_t end = 1;
  EXPECT_TRUE(MayContinueScan(jpeg.data() + 32768, 32768, &end));
  EXPECT_EQ(end, 0u);
  // The file's last cluster: its end marker, then whatever the cluster held.
  const size_t last = jpeg.size() - 1000;
  std::vector<uint8_t> tail(jpeg.begin() + static_cast<long>(last), jpeg.end());
  tail.resize(32768, 0);
  EXPECT_TRUE(MayContinueScan(tail.data(), tail.size(), &end));
  EXPECT_EQ(end, 1000u);
  // A progressive picture's later scans begin with their tables and headers.
  const std::vector<uint8_t> progressive = EncodeJpeg(640, 480, 2, {"-progressive"});
  for (size_t at = 1024; at + 4096 < progressive.size(); at += 1024)
    EXPECT_TRUE(MayContinueScan(progressive.data() + at, 4096)) << at;
  // A picture's start, random bytes, text and empty space are no continuation.
  const std::string text(32768, 'a');
  EXPECT_FALSE(MayContinueScan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(MayContinueScan(jpeg.data(), 32768));
  const std::vector<uint8_t> random = RandomBytes(32768, 1);
  EXPECT_FALSE(MayContinueScan(random.data(), random.size()));
  const std::vector<uint8_t> zeros(32768, 0);
  EXPECT_FALSE(MayContinueScan(zeros.data(), zeros.size()));
}

TEST(JpegDecode, AHeaderThatDoesNotGoOnBreaksWhereItStops) {
  NEED_CJPEG();
  std::vector<uint8_t> jpeg = EncodeJpeg(200, 120, 3);
  ASSERT_EQ(jpeg[2], 0xFF);
  // The first segment's length leads into bytes that hold no marker.
  const size_t length = size_t{jpeg[4]} << 8 | jpeg[5];
  std::vector<uint8_t> bad = jpeg;
  bad[4 + length] = 'x';
  const TJpegCheck check = CheckJpeg(bad.data(), bad.size());
  EXPECT_FALSE(check.Whole);
  EXPECT_EQ(check.At, 4 + length);
}

TEST(JpegDecode, NoPictureBytes) {
  const std::vector<uint8_t> random = RandomBytes(4096, 3);
  for (const size_t size : {size_t{0}, size_t{2}, random.size()}) {
    const TJpegCheck check = CheckJpeg(random.data(), size);
    EXPECT_FALSE(check.Whole);
    EXPECT_LE(check.At, size);
  }
}

}  // namespace
