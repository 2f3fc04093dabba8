// Live and deleted files of exFAT volumes made by mkfs.exfat and written through
// the FUSE driver, as a user recovers them: `recover IMG Root Deleted --to DIR`
// with the defaults saves every live file, and every deleted one whose clusters
// survive, byte for byte under its full name: contiguous and fragmented files,
// a file written through the holes of deleted ones, folders removed whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exfat/Directory.h"
#include "exfat/Volume.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

struct TRecoverCase {
  const char* Name;
  uint64_t Size;
  uint32_t SectorSize;
};

class ExfatRecover : public testing::TestWithParam<TRecoverCase> {};

/// Writes `bytes` at `path`, making its folders.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path.string(), bytes);
}

/// How many runs of clusters the live root file `name` of the image has (0: none such).
size_t RunsOf(const std::string& image, const std::string& name) {
  const int fd = open(image.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  TExfatVolume volume;
  size_t runs = 0;
  if (volume.Open([fd](uint64_t offset, uint8_t* out, size_t size) {
        return pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
      })) {
    TExfatDirectory root(volume);
    TExfatEntrySet set;
    while (root.Next(set))
      if (set.InUse && set.Kind == TExfatSetKind::File && set.Name == name)
        runs = volume.FileLayout(set).Runs.size();
  }
  close(fd);
  return runs;
}

TEST_P(ExfatRecover, EveryLiveAndSurvivingDeletedFileComesBackWhole) {
  const TRecoverCase& c = GetParam();
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) GTEST_SKIP() << "TOLVANE_CLI is not set";
  if (const std::string why = TExfatMedia::MountUnavailableReason(); !why.empty())
    GTEST_SKIP() << "files are written through exfat-fuse on a loop device: " << why;
  TExfatMedia media;
  ASSERT_TRUE(media.Create(c.Size, {"-L", "CARD"}, c.SectorSize)) << media.LastError;
  ASSERT_TRUE(media.Mount()) << media.LastError;
  const fs::path mnt = fs::u8path(media.MountPoint);
  const uint32_t cluster = [&] {
    std::string out;
    RunProgram({"stat", "-f", "-c", "%S", media.MountPoint}, &out);
    return static_cast<uint32_t>(std::stoul(out));
  }();

  std::map<std::string, std::vector<uint8_t>> live;
  std::map<std::string, std::vector<uint8_t>> deleted;
  uint32_t seed = 1;
  auto add = [&](const std::string& path, size_t size) {
    live[path] = PatternBytes(size, seed++);
    WriteFile(mnt / fs::u8path(path), live[path]);
  };
  for (const auto& [path, size] : std::vector<std::pair<std::string, size_t>>{
           {"empty.txt", 0},
           {"one.bin", 1},
           {"Ünïcödé name, long enough for three name entries.dat", 777},
           {"cluster.bin", cluster},
           {"cluster+1.bin", cluster + 1},
           {"DCIM/100CARD/IMG_0001.JPG", 3 * cluster + 123}})
    add(path, size);
  // Two files written a cluster at a time in turn: both fragmented.
  {
    const std::vector<uint8_t> a = PatternBytes(20 * cluster + 5, seed++);
    const std::vector<uint8_t> b = PatternBytes(17 * cluster + 7, seed++);
    FILE* fa = fopen((mnt / "inter-a.bin").c_str(), "wb");
    FILE* fb = fopen((mnt / "inter-b.bin").c_str(), "wb");
    ASSERT_TRUE(fa && fb);
    for (size_t at = 0; at < a.size() || at < b.size(); at += cluster) {
      if (at < a.size()) fwrite(a.data() + at, 1, std::min<size_t>(cluster, a.size() - at), fa);
      fflush(fa);
      fsync(fileno(fa));
      if (at < b.size()) fwrite(b.data() + at, 1, std::min<size_t>(cluster, b.size() - at), fb);
      fflush(fb);
      fsync(fileno(fb));
    }
    fclose(fa);
    fclose(fb);
    live["inter-a.bin"] = a;
    live["inter-b.bin"] = b;
  }
  // A folder filled, every other file deleted, a large file written through the holes.
  for (int i = 0; i < 16; ++i) add("fill/f" + std::to_string(10 + i) + ".bin", 2 * cluster);
  for (int i = 0; i < 16; i += 2) {
    const std::string path = "fill/f" + std::to_string(10 + i) + ".bin";
    fs::remove(mnt / path);
    live.erase(path);  // overwritten next
  }
  add("fill/large.bin", 30 * cluster + 11);
  for (int i = 0; i < 4; ++i)
    add("Album/photo " + std::to_string(i) + ".jpg", (i + 1) * cluster + i);
  add("Album/Sub/notes.txt", 1500);
  // A folder of more entries than a small cluster holds: its clusters lie among
  // its files' ones, and the driver shrinks it to its first as they go.
  for (int i = 0; i < 80; ++i)
    add("Big folder/file number " + std::to_string(100 + i) + " with a longer name.bin",
        cluster / 2 + 37 * i);
  sync();

  // Deleted last, so that their clusters survive.
  for (const char* path : {"one.bin", "Ünïcödé name, long enough for three name entries.dat",
                           "cluster+1.bin", "inter-a.bin", "fill/large.bin", "Album/photo 0.jpg"}) {
    fs::remove(mnt / fs::u8path(path));
    deleted[path] = live[path];
    live.erase(path);
  }
  fs::remove_all(mnt / "Album");
  fs::remove_all(mnt / "Big folder");
  for (auto it = live.begin(); it != live.end();)
    if (it->first.rfind("Album/", 0) == 0 || it->first.rfind("Big folder/", 0) == 0) {
      deleted.insert(*it);
      it = live.erase(it);
    } else {
      ++it;
    }
  ASSERT_TRUE(media.Unmount()) << media.LastError;
  // The fixture holds what it is named after: the live one of the pair is in pieces.
  EXPECT_GT(RunsOf(media.ImagePath, "inter-b.bin"), 5u);

  const fs::path dest = fs::u8path(media.Folder) / "saved";
  std::string output;
  const int status = RunProgram({"timeout", "-s", "KILL", "300", cli, "--no-progress", "recover",
                                 media.ImagePath, "Root", "Deleted", "--to", dest.string()},
                                &output);
  EXPECT_EQ(status, 0) << output;
  for (const auto* files : {&live, &deleted})
    for (const auto& [path, bytes] : *files) {
      const fs::path saved = dest / fs::u8path(path);
      EXPECT_TRUE(fs::is_regular_file(saved) && ReadFileBytes(saved.string()) == bytes)
          << path << (files == &deleted ? " (deleted)" : "") << " is not saved whole\n"
          << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExfatRecover,
                         testing::Values(TRecoverCase{"Card64MiB", 64ull << 20, 512},
                                         TRecoverCase{"Card64MiBSectors4096", 64ull << 20, 4096},
                                         TRecoverCase{"Sparse64GiB", 64ull << 30, 512}),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
