// find-lost on exFAT volumes formatted again over what they held: the
// directory clusters that survive come back as trees with their names, each
// folder once, and the files of the lost root by type; clusters of random data
// that merely look like entry sets are not taken for folders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diskio/Device.h"
#include "recovery/Rebuild.h"
#include "support/CliRun.h"
#include "support/ExfatImageBuilder.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

/// Path below "Lost/" of each listed entry, with its JSON row.
std::map<std::string, nlohmann::json> LostEntries(const nlohmann::json& found) {
  std::map<std::string, nlohmann::json> entries;
  for (const auto& entry : found["entries"])
    entries[entry["path"].get<std::string>().substr(5)] = entry;
  return entries;
}

/// The folders at the top of "Lost".
std::vector<std::string> TopFolders(const std::map<std::string, nlohmann::json>& entries) {
  std::vector<std::string> tops;
  for (const auto& [path, entry] : entries)
    if (path.find('/') == std::string::npos && entry["kind"] == "folder") tops.push_back(path);
  return tops;
}

class LostExfat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
  }
  TTempDir Dir{"lostexfat"};
};

// A quick format in memory: a fresh volume of the same layout, with the old
// heap's clusters after the new root. Among them lie clusters of random data
// that open like a file set (types 0x85, 0xC0, 0xC1): only their checksums
// tell them from directory clusters.
TEST_F(LostExfat, SurvivingFolderAmongRandomClustersComesBackWithItsTree) {
  TExfatImageBuilder::TParams params;
  params.ClusterCount = 400;
  TExfatImageBuilder used(params);
  used.Format();
  const uint32_t clusterBytes = used.BytesPerCluster();
  std::vector<uint8_t> noise = RandomBytes(size_t{clusterBytes} * 150, 7);
  for (size_t at = 0; at < noise.size(); at += clusterBytes) {
    noise[at] = 0x85;
    noise[at + 1] = 2;
    noise[at + 32] = 0xC0;
    noise[at + 64] = 0xC1;
  }
  used.AddFile(used.Root(), {.Name = "noise.bin", .Data = noise});
  const uint32_t old = used.AddDirectory(used.Root(), "Old").FirstCluster;
  const std::vector<uint8_t> letter = RandomBytes(3 * clusterBytes + 100, 1);
  const std::vector<uint8_t> gone = RandomBytes(clusterBytes / 2, 2);
  const std::vector<uint8_t> deep = RandomBytes(2 * clusterBytes + 7, 3);
  used.AddFile(old, {.Name = "letter.txt", .Data = letter});
  used.AddFile(old, {.Name = "gone.txt", .Data = gone, .Deleted = true});
  used.AddFile(old, {.Name = "more noise.bin", .Data = RandomBytes(20 * clusterBytes, 4)});
  const uint32_t inner = used.AddDirectory(old, "Inner").FirstCluster;
  used.AddFile(inner, {.Name = "deep.bin", .Data = deep, .NoFatChain = true});
  used.AddFile(used.Root(), {.Name = "tail.bin", .Data = RandomBytes(30 * clusterBytes, 5)});

  TExfatImageBuilder formatted(params);
  formatted.Format();
  for (uint32_t c = formatted.Root() + 1; c < params.ClusterCount + 2; ++c)
    std::copy_n(used.Image.begin() + static_cast<std::ptrdiff_t>(used.ClusterOffset(c)),
                clusterBytes,
                formatted.Image.begin() + static_cast<std::ptrdiff_t>(formatted.ClusterOffset(c)));
  const std::string image = Dir.Path + "/formatted.img";
  WriteFileBytes(image, formatted.Image);

  const std::string to = Dir.Path + "/out";
  const auto entries = LostEntries(RunCliJson({"find-lost", image, "-r", "--to", to}));
  const std::string top = "cluster " + std::to_string(old);
  // The inner folder is named by its parent's set: it is not listed at the top again.
  EXPECT_EQ(TopFolders(entries), std::vector<std::string>{top});
  ASSERT_EQ(entries.count(top + "/Inner/deep.bin"), 1u);
  EXPECT_EQ(entries.at(top + "/Inner")["cluster"], inner);
  EXPECT_EQ(entries.at(top + "/gone.txt")["state"], "deleted");
  EXPECT_EQ(ReadFileBytes(to + "/" + top + "/letter.txt"), letter);
  EXPECT_EQ(ReadFileBytes(to + "/" + top + "/gone.txt"), gone);
  EXPECT_EQ(ReadFileBytes(to + "/" + top + "/Inner/deep.bin"), deep);
}

// With both boot regions gone, exFAT's one FAT still looks like the start of a
// FAT: the rebuild of a FAT volume says what it is instead of wanting a copy.
TEST(LostExfatRebuild, FatOfAnExfatVolumeIsNamedNotRebuilt) {
  TExfatImageBuilder built;
  built.Format();
  std::fill_n(built.Image.begin(), 24 * built.BytesPerSector(), uint8_t{0});
  const std::unique_ptr<TDevice> device = MakeMemoryDevice(built.Image);
  std::string reason;
  EXPECT_EQ(RebuildDamagedVolume(*device, 0, device->TotalSectors, reason), nullptr);
  EXPECT_NE(reason.find("exFAT"), std::string::npos) << reason;
}

/// Runs mkfs.exfat over the image as it is, through a loop device of
/// `sectorSize` bytes where it is not 512.
bool FormatAgain(const std::string& image, uint32_t sectorSize, std::string& output) {
  if (sectorSize == 512) return RunProgram({"mkfs.exfat", image}, &output) == 0;
  if (RunProgram({"losetup", "-f", "--show", "--sector-size", std::to_string(sectorSize), image},
                 &output) != 0)
    return false;
  const std::string loop = output.substr(0, output.find_first_of("\r\n"));
  const bool made = RunProgram({"mkfs.exfat", loop}, &output) == 0;
  RunProgram({"losetup", "-d", loop});
  return made;
}

// A card written through the FUSE driver, three folders deep, then formatted
// again: the files of the surviving folders come back byte-exact under their
// names, those of the lost root by their types and true sizes.
TEST_F(LostExfat, FuseWrittenVolumeFormattedAgain) {
  if (!TExfatMedia::MkfsAvailable()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is not installed";
  const std::string why = TExfatMedia::MountUnavailableReason();
  if (!why.empty()) GTEST_SKIP() << "no FUSE mount here: " << why;
  const char* source = std::getenv("TOLVANE_SOURCE_DIR");
  const std::string fixtures = Dir.Path + "/files";
  if (!source || RunProgram({"python3", std::string(source) + "/tests/support/found_files.py",
                             fixtures, "5"}) != 0)
    GTEST_SKIP() << "python3 or cjpeg missing";
  const auto fixture = [&](const std::string& name) {
    return ReadFileBytes(fixtures + "/" + name);
  };
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
  std::map<std::string, std::vector<uint8_t>> named = {
      {"Photos/2024/Summer/photo.jpg", fixture("photo.jpg")},
      {"Photos/2024/Summer/image.png", fixture("image.png")},
      {"Photos/2024/picture.bmp", fixture("picture.bmp")},
      {"Docs/Work/Old/notes.txt", std::vector<uint8_t>(text.begin(), text.end())},
      {"Docs/Work/letter.rtf", fixture("letter.rtf")},
      {"Docs/archive.zip", fixture("archive.zip")},
  };
  // A camera folder whose entries outgrow a cluster: the driver gives it its
  // next cluster among the photos' own, and sets cross from one into the other.
  for (int i = 1; i <= 60; ++i) {
    std::vector<uint8_t> photo = fixture("photo.jpg");
    photo.push_back(static_cast<uint8_t>(i));
    named["DCIM/100CAMERA/DSC_" + std::to_string(1000 + i) + ".JPG"] = photo;
  }
  // The root goes with the format: its files only by type.
  const std::map<std::string, std::vector<uint8_t>> rootFiles = {
      {"progress.jpg", fixture("progress.jpg")}, {"sound.wav", fixture("sound.wav")}};

  for (const uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE("sectors of " + std::to_string(sectorSize) + " bytes");
    TExfatMedia media;
    ASSERT_TRUE(media.Create(64ull << 20, {}, sectorSize)) << media.LastError;
    ASSERT_TRUE(media.Mount()) << media.LastError;
    for (const auto* files :
         std::initializer_list<const std::map<std::string, std::vector<uint8_t>>*>{&named,
                                                                                   &rootFiles})
      for (const auto& [path, bytes] : *files) {
        fs::create_directories(fs::path(media.MountPoint + "/" + path).parent_path());
        WriteFileBytes(media.MountPoint + "/" + path, bytes);
      }
    ASSERT_TRUE(media.Unmount()) << media.LastError;
    std::string output;
    ASSERT_TRUE(FormatAgain(media.ImagePath, sectorSize, output)) << output;

    const std::string to = media.Folder + "/out";
    const auto entries = LostEntries(RunCliJson({"find-lost", media.ImagePath, "-r", "--to", to}));
    // "Photos", "Docs" and "DCIM" lost their names with the root; what they
    // hold has its own.
    const std::vector<std::string> tops = TopFolders(entries);
    EXPECT_EQ(tops.size(), 3u) << entries.size() << " entries";
    for (const auto& [path, bytes] : named) {
      const std::string below = path.substr(path.find('/'));
      bool back = false;
      for (const std::string& top : tops)
        back = back || (fs::exists(to + "/" + top + below) &&
                        ReadFileBytes(to + "/" + top + below) == bytes);
      EXPECT_TRUE(back) << path;
    }
    std::multiset<std::vector<uint8_t>> saved;
    for (const auto& item : fs::recursive_directory_iterator(to))
      if (item.is_regular_file()) saved.insert(ReadFileBytes(item.path().string()));
    for (const auto& [name, bytes] : rootFiles) EXPECT_EQ(saved.count(bytes), 1u) << name;
    // No file listed by its name is found again by its type.
    EXPECT_EQ(saved.size(), named.size() + rootFiles.size());
  }
}

}  // namespace
