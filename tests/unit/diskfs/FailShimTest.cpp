// The failing-sector shim: reads of exactly the chosen sectors fail, through the
// program's own read path, whatever name the failing file is given by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "support/CliRun.h"
#include "support/FailShim.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

std::string HexOf(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = from; i < from + count; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

TEST(FailShim, FailsExactlyTheChosenSectorsOfTheFileUnderAnyName) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  TTempDir dir("failshim");
  const std::vector<uint8_t> bytes = PatternBytes(300 * 512, 7);
  const std::string image = dir.File("disk.img", bytes);
  // The failing file is named by a hard link: the match is by inode, not path.
  const std::string other = dir.Path + "/other-name.img";
  ASSERT_EQ(link(image.c_str(), other.c_str()), 0);
  const TShimEnvironment shim = ShimEnvironment(other, "5, 100-102,299,7-6");
  if (!shim.Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";

  TCliRun run = RunCli(dir.Path, {"--json", "dump", image, "0", "300"}, shim.Env);
  EXPECT_EQ(run.Code, 1) << run.Err;
  nlohmann::json document = CliJson(run);
  ASSERT_EQ(document["sectors"].size(), 300u) << run.Err;
  std::set<uint64_t> failed;
  for (const nlohmann::json& sector : document["sectors"]) {
    const uint64_t n = sector["sector"];
    if (sector.contains("error"))
      failed.insert(n);
    else
      EXPECT_EQ(sector["hex"], HexOf(bytes, n * 512, 512)) << "sector " << n;
  }
  EXPECT_EQ(failed, (std::set<uint64_t>{5, 100, 101, 102, 299}));

  // Another file is untouched; without the shim nothing fails.
  const std::string copy = dir.File("copy.img", bytes);
  EXPECT_EQ(RunCli(dir.Path, {"dump", copy, "0", "300"}, shim.Env).Code, 0);
  EXPECT_EQ(RunCli(dir.Path, {"dump", image, "0", "300"}).Code, 0);
}

TEST(FailShim, AReadThatTouchesAFailingSectorFailsWhole) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(2048, 12, 4)) << image.LastError;
  const std::vector<uint8_t> data = PatternBytes(6000, 3), near = PatternBytes(3000, 4);
  ASSERT_TRUE(image.CopyIn("/DATA.BIN", data)) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/NEAR.BIN", near)) << image.LastError;
  // The last sector of DATA.BIN's second cluster (sectors of 512 bytes, 4 to a cluster).
  const std::vector<uint8_t> disk = image.ReadImage();
  auto at = std::search(disk.begin(), disk.end(), data.begin(), data.begin() + 512);
  ASSERT_NE(at, disk.end());
  const uint64_t bad = static_cast<uint64_t>(at - disk.begin()) / 512 + 7;
  const TShimEnvironment shim = ShimEnvironment(image.ImagePath, std::to_string(bad));
  if (!shim.Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";

  TTempDir dir("failshim-cat");
  TCliRun good = RunCli(dir.Path, {"cat", image.ImagePath, "NEAR.BIN"}, shim.Env);
  EXPECT_EQ(good.Code, 0) << good.Err;
  EXPECT_EQ(good.Out, AsText(near));
  TCliRun damaged =
      RunCli(dir.Path, {"--on-read-error", "abort", "cat", image.ImagePath, "DATA.BIN"}, shim.Env);
  EXPECT_NE(damaged.Code, 0);
  EXPECT_NE(damaged.Out, AsText(data)) << damaged.Err;
}

}  // namespace
