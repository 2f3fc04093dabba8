// The leaf against real exFAT media: builder volumes checked by fsck.exfat and
// The Sleuth Kit, mkfs.exfat volumes of several sizes, cluster and sector
// sizes, and files written through the FUSE driver on a loop device.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "ExfatSupport.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

/// Every set under `cluster`, by path ("Docs/a.txt"), folders walked to `depth`.
void Walk(const TExfatVolume& volume, TExfatDirectory& dir, const std::string& prefix,
          std::map<std::string, TExfatEntrySet>& out, int depth = 8) {
  for (const TExfatEntrySet& set : FileSets(dir)) {
    const std::string path = prefix + set.Name;
    out[path] = set;
    if (set.IsDirectory() && depth > 0) {
      TExfatDirectory child(volume, set.FirstCluster, set.NoFatChain, set.DataLength);
      Walk(volume, child, path + "/", out, depth - 1);
      EXPECT_EQ(child.Problem, "") << path;
    }
  }
}

/// The paths of an `fls -r -p` listing, deleted ones with " (deleted)".
std::set<std::string> FlsPaths(const std::string& listing) {
  // "r/r * 397:\tDocs/name": the star marks a deleted entry.
  std::set<std::string> listed;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const bool deleted = line.substr(0, tab).find(" * ") != std::string::npos;
    listed.insert(line.substr(tab + 1) + (deleted ? " (deleted)" : ""));
  }
  return listed;
}

TEST(ExfatMedia, BuilderVolumeIsCleanForFsckAndTheSleuthKit) {
  if (!TExfatMedia::MkfsAvailable()) GTEST_SKIP() << "exfatprogs (fsck.exfat) is not installed";
  std::vector<TSampleFile> files;
  for (uint8_t shift : {9, 12}) {
    TExfatImageBuilder b = SampleVolume(files, TExfatImageBuilder::WithSectorShift(shift));
    TExfatMedia media;
    WriteFileBytes(media.ImagePath, b.Image);
    std::string out;
    EXPECT_EQ(RunProgram({"fsck.exfat", "-n", media.ImagePath}, &out), 0) << out;
    EXPECT_NE(out.find("clean"), std::string::npos) << out;
    // The Sleuth Kit lists the same names, deleted ones marked.
    if (RunProgram({"fls", "-V"}, &out) != 0) continue;
    ASSERT_EQ(RunProgram({"fls", "-r", "-p", "-f", "exfat", media.ImagePath}, &out), 0) << out;
    const std::set<std::string> listed = FlsPaths(out);
    for (const TSampleFile& f : files)
      EXPECT_EQ(listed.count(f.Name + (f.Deleted ? " (deleted)" : "")), 1u) << f.Name << "\n"
                                                                            << out;
    EXPECT_EQ(listed.count("Docs/inside.txt"), 1u) << out;
  }
}

struct TMkfsCase {
  const char* Name;
  uint64_t Size;
  std::vector<std::string> Args;
  uint32_t SectorSize;
};

class ExfatMkfsVolumes : public testing::TestWithParam<TMkfsCase> {};

TEST_P(ExfatMkfsVolumes, FreshVolumeOpensWithItsTables) {
  const TMkfsCase& c = GetParam();
  if (!TExfatMedia::MkfsAvailable()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is not installed";
  if (c.SectorSize != 512 && !TExfatMedia::MountUnavailableReason().empty())
    GTEST_SKIP() << "4096-byte sectors need a loop device: "
                 << TExfatMedia::MountUnavailableReason();
  TExfatMedia media;
  std::vector<std::string> args = c.Args;
  args.insert(args.end(), {"-L", "Fresh"});
  ASSERT_TRUE(media.Create(c.Size, args, c.SectorSize)) << media.LastError;
  ASSERT_TRUE(media.Unmount()) << media.LastError;
  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOfFile(media.ImagePath))) << volume.Reason;
  EXPECT_TRUE(volume.Notes.empty()) << volume.Notes.front();
  EXPECT_EQ(volume.Boot.BytesPerSector(), c.SectorSize);
  EXPECT_EQ(volume.Boot.VolumeLength * c.SectorSize, c.Size);
  EXPECT_EQ(volume.Label, "Fresh");
  EXPECT_TRUE(volume.Upcase.FromVolume());
  // The volume's own table folds beyond ASCII, the default would not.
  EXPECT_TRUE(volume.Upcase.EqualUtf8("Größe Ärger жук éa", "GRößE äRGER ЖУК Éa"));
  EXPECT_FALSE(TExfatUpcase().EqualUtf8("ärger", "Ärger"));
  ASSERT_TRUE(volume.Bitmap.Loaded());
  // Bitmap, up-case table and root take a few clusters at the heap's start.
  const uint32_t used = volume.Boot.ClusterCount - volume.Bitmap.FreeCount();
  EXPECT_GE(used, 3u);
  const uint64_t tableBytes = volume.Boot.ClusterCount / 8 + 5836;  // bitmap, up-case table
  EXPECT_LE(used, tableBytes / volume.Boot.BytesPerCluster() + 4);
  EXPECT_FALSE(volume.Bitmap.IsFree(volume.Boot.FirstClusterOfRootDirectory));
  EXPECT_EQ(volume.Bitmap.NextFree(2), used + 2);
  TExfatDirectory root(volume);
  EXPECT_TRUE(FileSets(root).empty());
  EXPECT_EQ(root.Problem, "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExfatMkfsVolumes,
                         testing::Values(TMkfsCase{"Default64MiB", 64ull << 20, {}, 512},
                                         TMkfsCase{"Clusters512", 64ull << 20, {"-c", "512"}, 512},
                                         TMkfsCase{"Clusters32MiB", 1ull << 30, {"-c", "32M"}, 512},
                                         TMkfsCase{"Sparse64GiB", 64ull << 30, {}, 512},
                                         TMkfsCase{"Sectors4096", 256ull << 20, {}, 4096}),
                         [](const auto& row) { return std::string(row.param.Name); });

struct TFuseCase {
  const char* Name;
  uint32_t SectorSize;
  std::vector<std::string> Args;
};

class ExfatFuseVolumes : public testing::TestWithParam<TFuseCase> {};

TEST_P(ExfatFuseVolumes, FilesWrittenByTheDriverAreListedAndRead) {
  const TFuseCase& c = GetParam();
  const std::string why = TExfatMedia::MountUnavailableReason();
  if (!why.empty()) GTEST_SKIP() << "no FUSE mount here: " << why;
  TExfatMedia media;
  ASSERT_TRUE(media.Create(128ull << 20, c.Args, c.SectorSize)) << media.LastError;
  ASSERT_TRUE(media.Mount()) << media.LastError;
  std::map<std::string, std::vector<uint8_t>> written;
  auto put = [&](const std::string& path, std::vector<uint8_t> bytes) {
    WriteFileBytes(media.MountPoint + "/" + path, bytes);
    written[path] = std::move(bytes);
  };
  fs::create_directories(media.MountPoint + "/Docs/Deeper");
  fs::create_directories(media.MountPoint + "/Many");
  put("Docs/big.bin", PatternBytes(300000, 1));
  put("Docs/Deeper/Ünïcödé фото 写真.txt", PatternBytes(10, 2));
  put("first.bin", PatternBytes(20000, 3));
  put("doomed.bin", PatternBytes(70000, 4));
  put("second.bin", PatternBytes(5000, 5));
  // Enough long names that the folder's sets cross cluster boundaries.
  for (int i = 0; i < 120; ++i)
    put("Many/a rather long file name number " + std::to_string(i) + ".txt",
        PatternBytes(100 + i, 10 + i));
  fs::remove(media.MountPoint + "/doomed.bin");
  written.erase("doomed.bin");
  // Written into the space doomed.bin left and beyond: a chain in pieces. Its
  // long name does not fit the three entries doomed.bin's set left.
  put("grown file with a name longer than fifteen.bin", PatternBytes(400000, 6));
  ASSERT_TRUE(media.Unmount()) << media.LastError;

  TExfatVolume volume;
  ASSERT_TRUE(volume.Open(ReaderOfFile(media.ImagePath))) << volume.Reason;
  EXPECT_TRUE(volume.Notes.empty()) << volume.Notes.front();
  TExfatDirectory root(volume);
  std::map<std::string, TExfatEntrySet> found;
  Walk(volume, root, "", found);
  for (const auto& [path, bytes] : written) {
    SCOPED_TRACE(path);
    auto it = found.find(path);
    ASSERT_NE(it, found.end());
    EXPECT_TRUE(it->second.InUse);
    EXPECT_TRUE(it->second.ChecksumOk) << it->second.Problem;
    EXPECT_TRUE(it->second.NameHashOk);
    EXPECT_EQ(FileBytes(volume, it->second), bytes);
  }
  auto doomed = found.find("doomed.bin");
  ASSERT_NE(doomed, found.end());
  EXPECT_FALSE(doomed->second.InUse);
  EXPECT_EQ(doomed->second.DataLength, 70000u);
  EXPECT_TRUE(volume.Bitmap.IsFree(doomed->second.FirstCluster) ||
              found["grown file with a name longer than fifteen.bin"].FirstCluster ==
                  doomed->second.FirstCluster);
  // The driver writes contiguous files without a FAT chain, and the file that
  // grew past the hole doomed.bin left is chained in pieces.
  size_t contiguous = 0;
  for (const auto& [path, set] : found) contiguous += set.NoFatChain;
  EXPECT_GT(contiguous, 0u);
  const TExfatEntrySet& grown = found["grown file with a name longer than fifteen.bin"];
  EXPECT_FALSE(grown.NoFatChain);
  EXPECT_GT(volume.FileLayout(grown).Runs.size(), 1u);
  // Names compare through the volume's table.
  EXPECT_TRUE(volume.Upcase.EqualUtf8(found["Docs/Deeper/Ünïcödé фото 写真.txt"].Name,
                                      "ÜNÏCÖDÉ ФОТО 写真.TXT"));
  std::string out;
  EXPECT_EQ(RunProgram({"fsck.exfat", "-n", media.ImagePath}, &out), 0) << out;
  // The Sleuth Kit sees the same live and deleted files.
  if (RunProgram({"fls", "-V"}, &out) != 0) return;
  ASSERT_EQ(RunProgram({"fls", "-r", "-p", "-f", "exfat", media.ImagePath}, &out), 0) << out;
  const std::set<std::string> listed = FlsPaths(out);
  for (const auto& [path, set] : found)
    EXPECT_EQ(listed.count(path + (set.InUse ? "" : " (deleted)")), 1u) << path;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExfatFuseVolumes,
                         testing::Values(TFuseCase{"Sectors512", 512, {}},
                                         TFuseCase{"Sectors4096", 4096, {}},
                                         TFuseCase{"Clusters512", 512, {"-c", "512"}}),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
