// What one unreadable sector costs a FAT32 volume, read through the failing-sector
// shim with the program's defaults: a FAT sector is read from the other copy, a
// sector no copy gives cuts only the chains through it, an unreadable directory
// sector costs only its entries (the folders it named are found as lost data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/CliRun.h"
#include "support/ExfatImageBuilder.h"
#include "support/FailShim.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

class BadSectors : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(40 * 1024, 32, 1)) << Image.LastError;
    // The folder first: its entry lies in the root's first sector.
    ASSERT_TRUE(Image.MakeDir("/KEEP")) << Image.LastError;
    for (uint32_t i = 0; i < 10; ++i) Add("/KEEP/inner " + std::to_string(i) + ".bin", 2500 + i);
    for (uint32_t i = 0; i < 40; ++i) Add("/file " + std::to_string(i) + ".bin", 3000 + 97 * i);
    const std::vector<uint8_t> boot = Image.ReadImage();
    Reserved = Le(boot, 14, 2);
    FatSectors = Le(boot, 36, 4);
    RootSector = Reserved + 2 * FatSectors + (Le(boot, 44, 4) - 2);
  }

  void Add(const std::string& path, uint32_t seed) {
    Files[path.substr(1)] = PatternBytes(seed, seed);
    ASSERT_TRUE(Image.CopyIn(path, Files[path.substr(1)])) << Image.LastError;
  }

  // `recover Root` with the defaults under the shim: the files byte-exact, by path.
  std::map<std::string, bool> Recover(const std::string& sectors, TCliRun& run) {
    const TShimEnvironment shim = ShimEnvironment(Image.ImagePath, sectors);
    const std::string to = Image.Folder + "/out-" + sectors;
    run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", to}, shim.Env);
    std::map<std::string, bool> exact;
    for (const auto& [path, bytes] : Files)
      exact[path] = fs::exists(to + "/" + path) && ReadFileBytes(to + "/" + path) == bytes;
    return exact;
  }

  TMtoolsImage Image;
  std::map<std::string, std::vector<uint8_t>> Files;
  uint32_t Reserved = 0, FatSectors = 0, RootSector = 0;
};

TEST_F(BadSectors, AnUnreadableFatSectorIsReadFromTheOtherCopy) {
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  // FAT 1's first sectors: every chain of the volume and the FAT's in-use test.
  TCliRun run;
  const auto exact = Recover(std::to_string(Reserved) + "-" + std::to_string(Reserved + 3), run);
  for (const auto& [path, ok] : exact) EXPECT_TRUE(ok) << path << "\n" << run.Err;
  EXPECT_EQ(run.Code, 0) << run.Err;
}

TEST_F(BadSectors, ASectorNoCopyGivesCutsOnlyTheChainsThroughIt) {
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  // Added last, so that the FAT sector of its last clusters holds no other chain.
  Add("/BIG.BIN", 200000);
  const std::vector<uint8_t> disk = Image.ReadImage();
  const std::vector<uint8_t>& big = Files["BIG.BIN"];
  auto at = std::search(disk.begin(), disk.end(), big.end() - 512, big.end());
  ASSERT_NE(at, disk.end());
  const uint32_t cluster =
      static_cast<uint32_t>(at - disk.begin()) / 512 - (RootSector - 2);  // one sector each
  const uint32_t bad = Reserved + cluster * 4 / 512;
  TCliRun run;
  const auto exact = Recover(std::to_string(bad) + "," + std::to_string(bad + FatSectors), run);
  for (const auto& [path, ok] : exact) EXPECT_EQ(ok, path != "BIG.BIN") << path << "\n" << run.Err;
  // Never silently short: the file is named with the reason.
  EXPECT_NE(run.Err.find("BIG.BIN: chain ends after"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("cannot be read"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Code, 1);
}

TEST_F(BadSectors, AnUnreadableDirectorySectorCostsOnlyItsEntries) {
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  TCliRun run;
  const auto exact = Recover(std::to_string(RootSector), run);
  // The root's first sector names KEEP and the first files; the later ones come back.
  size_t lostRoot = 0;
  for (const auto& [path, ok] : exact) {
    if (path.rfind("KEEP/", 0) == 0)
      EXPECT_FALSE(ok) << path;
    else if (!ok)
      ++lostRoot;
  }
  EXPECT_LE(lostRoot, 8u) << run.Err;  // 16 records: KEEP and at most 7 long-named files
  // KEEP itself is found by the lost data search, its files whole.
  const std::string to = Image.Folder + "/lost";
  TCliRun lost = RunCli(Image.Folder, {"find-lost", Image.ImagePath, "--to", to},
                        ShimEnvironment(Image.ImagePath, std::to_string(RootSector)).Env);
  EXPECT_EQ(lost.Code, 0) << lost.Err;
  std::map<std::string, std::vector<uint8_t>> found;
  for (const auto& entry : fs::recursive_directory_iterator(to))
    if (entry.is_regular_file())
      found[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  for (uint32_t i = 0; i < 10; ++i) {
    const std::string name = "inner " + std::to_string(i) + ".bin";
    EXPECT_EQ(found[name], Files["KEEP/" + name]) << name << "\n" << lost.Out;
  }
}

TEST(ExfatBadSectors, AnUnreadableDirectorySectorCostsOnlyTheSetsInIt) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  TExfatImageBuilder builder;
  builder.Format();
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, uint64_t> entryAt;
  for (uint32_t i = 0; i < 30; ++i) {
    TExfatImageBuilder::TFile file;
    file.Name = "file " + std::to_string(i) + ".bin";
    file.Data = PatternBytes(1000 + i, i);
    file.NoFatChain = i % 2 == 0;
    entryAt[file.Name] = builder.AddFile(builder.Root(), file).EntryOffset;
    files[file.Name] = file.Data;
  }
  TTempDir dir("exfat-bad");
  const std::string image = dir.File("exfat.img", builder.Image);
  const uint64_t bad = entryAt["file 12.bin"] / 512;
  const std::string to = dir.Path + "/out";
  TCliRun run = RunCli(dir.Path, {"recover", image, "Root", "--to", to},
                       ShimEnvironment(image, std::to_string(bad)).Env);
  size_t lost = 0;
  for (const auto& [name, bytes] : files) {
    // A set of three entries (96 bytes) lies in the bad sector when any of it does.
    const bool inBad = entryAt[name] / 512 <= bad && (entryAt[name] + 95) / 512 >= bad;
    if (inBad) {
      ++lost;
      continue;
    }
    EXPECT_EQ(ReadFileBytes(to + "/" + name), bytes) << name << "\n" << run.Err;
  }
  EXPECT_GE(lost, 5u);
  EXPECT_LE(lost, 6u);
}

TEST(ExfatBadSectors, AChainThroughAnUnreadableFatSectorIsCut) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!ShimEnvironment("", "").Available()) GTEST_SKIP() << "TOLVANE_FAILSHIM is not set";
  TExfatImageBuilder builder;
  builder.Format();
  // One FAT: a chained file through the failing sector is cut, a contiguous one
  // needs no FAT.
  TExfatImageBuilder::TFile chained{"chained.bin", PatternBytes(20000, 1)};
  chained.Fragmented = true;
  TExfatImageBuilder::TFile contiguous{"contiguous.bin", PatternBytes(20000, 2)};
  contiguous.NoFatChain = true;
  const uint32_t first = builder.AddFile(builder.Root(), chained).FirstCluster;
  builder.AddFile(builder.Root(), contiguous);
  TTempDir dir("exfat-fat");
  const std::string image = dir.File("exfat.img", builder.Image);
  const uint64_t bad = TExfatImageBuilder::TParams{}.FatOffset + uint64_t{first} * 4 / 512;
  const std::string to = dir.Path + "/out";
  TCliRun run = RunCli(dir.Path, {"recover", image, "Root", "--to", to},
                       ShimEnvironment(image, std::to_string(bad)).Env);
  EXPECT_EQ(ReadFileBytes(to + "/contiguous.bin"), contiguous.Data) << run.Err;
  EXPECT_NE(ReadFileBytes(to + "/chained.bin"), chained.Data);
  EXPECT_NE(run.Err.find("chained.bin: chain ends after"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("cannot be read"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Code, 1);
}

}  // namespace
