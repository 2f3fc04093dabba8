// An exFAT file above 4 GiB, as a camera's video is: ls gives its whole size,
// recover saves it byte for byte and cat streams the same bytes. The volume is a
// sparse mkfs.exfat image whose contiguous file set is written here, with data
// at its start, across the 4 GiB mark and before its valid length ends, and
// stale bytes past the valid length, which must read as zeros. The writes of the
// FUSE driver fill every cluster, so they would cost the whole size on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "exfat/Format.h"
#include "support/CliRun.h"
#include "support/ExfatMedia.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t FourGiB = uint64_t{1} << 32;
constexpr uint64_t FileBytes = FourGiB + (1u << 20) + 123;
// Short of the end and off any sector boundary: the last bytes are zeros.
constexpr uint64_t ValidBytes = FileBytes - 3000;
const std::string FileName = "MVI_0001.MP4";

bool WriteAt(int fd, uint64_t offset, const std::vector<uint8_t>& bytes) {
  return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
}

void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t size) {
  return pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

/// Adds a live NoFatChain set of `FileBytes` bytes (valid up to `ValidBytes`)
/// from `first` to the root of the image, marks its clusters in the bitmap and
/// writes its data pieces; the image offset of its first byte goes to `dataAt`.
void AddLargeFile(const std::string& image, uint32_t first, uint64_t& dataAt) {
  const int fd = open(image.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t boot[512];
  ASSERT_TRUE(ReadAt(fd, 0, boot, sizeof boot));
  const uint32_t sectorBytes = 1u << boot[108];
  const uint64_t clusterBytes = uint64_t{sectorBytes} << boot[109];
  const uint64_t heap = uint64_t{LoadLE32(boot + 88)} * sectorBytes;
  const uint32_t clusterCount = LoadLE32(boot + 92);
  auto at = [&](uint32_t cluster) { return heap + (cluster - 2) * clusterBytes; };
  const uint64_t clusters = (FileBytes + clusterBytes - 1) / clusterBytes;
  ASSERT_LE(first + clusters, uint64_t{clusterCount} + 2) << "the volume is too small";

  // The root's first cluster: the bitmap's entry, and the first free slot.
  std::vector<uint8_t> root(clusterBytes);
  ASSERT_TRUE(ReadAt(fd, at(LoadLE32(boot + 96)), root.data(), root.size()));
  uint32_t bitmap = 0;
  size_t slot = 0;
  while (slot + 96 <= root.size() && root[slot] != 0) {
    if (root[slot] == 0x81) bitmap = LoadLE32(&root[slot + 20]);
    slot += 32;
  }
  ASSERT_NE(bitmap, 0u);
  ASSERT_LE(slot + 96, root.size());

  // File, stream extension and name entries; the name hash of an upper-case
  // ASCII name needs no table.
  uint8_t set[96] = {};
  set[0] = 0x85;
  set[1] = 2;
  StoreLE16(set + 4, 0x20);
  for (int t = 8; t <= 16; t += 4) StoreLE32(set + t, 0x5A8C6B4E);
  uint8_t* stream = set + 32;
  stream[0] = 0xC0;
  stream[1] = 0x03;  // allocation possible, no FAT chain
  stream[3] = static_cast<uint8_t>(FileName.size());
  uint16_t hash = 0;
  for (char c : FileName) {
    hash = ExfatRotate16(hash, static_cast<uint8_t>(c));
    hash = ExfatRotate16(hash, 0);
  }
  StoreLE16(stream + 4, hash);
  StoreLE64(stream + 8, ValidBytes);
  StoreLE32(stream + 20, first);
  StoreLE64(stream + 24, FileBytes);
  uint8_t* name = set + 64;
  name[0] = 0xC1;
  for (size_t i = 0; i < FileName.size(); ++i)
    StoreLE16(name + 2 + 2 * i, static_cast<uint8_t>(FileName[i]));
  StoreLE16(set + 2, ExfatSetChecksum(set, 3));
  ASSERT_TRUE(WriteAt(fd, at(LoadLE32(boot + 96)) + slot, std::vector<uint8_t>(set, set + 96)));

  // The run's bits, all clear before.
  const uint64_t from = first - 2;
  const uint64_t to = from + clusters;  // past the last
  std::vector<uint8_t> bits((to + 7) / 8 - from / 8);
  ASSERT_TRUE(ReadAt(fd, at(bitmap) + from / 8, bits.data(), bits.size()));
  for (uint64_t c = from; c < to; ++c) {
    uint8_t& byte = bits[c / 8 - from / 8];
    ASSERT_EQ(byte & (1u << (c % 8)), 0u) << "cluster " << c + 2 << " is in use";
    byte = static_cast<uint8_t>(byte | (1u << (c % 8)));
  }
  ASSERT_TRUE(WriteAt(fd, at(bitmap) + from / 8, bits));

  dataAt = at(first);
  ASSERT_TRUE(WriteAt(fd, dataAt, PatternBytes(64 * 1024, 1)));
  ASSERT_TRUE(WriteAt(fd, dataAt + FourGiB - 64 * 1024, PatternBytes(128 * 1024, 2)));
  ASSERT_TRUE(WriteAt(fd, dataAt + ValidBytes - 70000, PatternBytes(70000, 3)));
  // Stale bytes from the valid length to the cluster's end.
  ASSERT_TRUE(
      WriteAt(fd, dataAt + ValidBytes, PatternBytes(clusters * clusterBytes - ValidBytes, 4)));
  close(fd);
}

TEST(ExfatLargeFile, ListsSavesAndStreamsPast4GiB) {
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!TExfatMedia::MkfsAvailable()) GTEST_SKIP() << "mkfs.exfat is not installed";
  TExfatMedia media;
  struct statvfs room {};
  if (statvfs(media.Folder.c_str(), &room) != 0 ||
      uint64_t{room.f_bavail} * room.f_frsize < FileBytes + (1ull << 30))
    GTEST_SKIP() << "the saved copy needs " << (FileBytes >> 20) << " MiB free in " << media.Folder;
  ASSERT_TRUE(media.Create(6ull << 30, {"-L", "CAM"})) << media.LastError;
  uint64_t dataAt = 0;
  ASSERT_NO_FATAL_FAILURE(AddLargeFile(media.ImagePath, 64, dataAt));
  std::string fsck;
  if (RunProgram({"sh", "-c", "command -v fsck.exfat"}) == 0) {
    EXPECT_EQ(RunProgram({"fsck.exfat", "-n", media.ImagePath}, &fsck), 0) << fsck;
  }

  const TCliRun ls = RunCli(media.Folder, {"--json", "ls", media.ImagePath});
  ASSERT_EQ(ls.Code, 0) << ls.Err;
  bool listed = false;
  const nlohmann::json listing = CliJson(ls);
  for (const nlohmann::json& entry : listing["entries"])
    if (entry["name"] == FileName) {
      listed = true;
      EXPECT_EQ(entry["size"].get<uint64_t>(), FileBytes);
    }
  EXPECT_TRUE(listed) << ls.Out;
  const TCliRun text = RunCli(media.Folder, {"ls", media.ImagePath});
  EXPECT_NE(text.Out.find(std::to_string(FileBytes)), std::string::npos) << text.Out;

  const std::string dest = media.Folder + "/saved";
  const TCliRun saved =
      RunCli(media.Folder, {"--no-progress", "recover", media.ImagePath, "Root", "--to", dest});
  ASSERT_EQ(saved.Code, 0) << saved.Out << saved.Err;
  const std::string copy = dest + "/" + FileName;
  ASSERT_TRUE(fs::is_regular_file(copy)) << saved.Out;
  EXPECT_EQ(fs::file_size(copy), FileBytes);
  // The data as the image holds it up to the valid length, zeros after it.
  std::string out;
  EXPECT_EQ(RunProgram({"cmp", "-n", std::to_string(ValidBytes), "-i",
                        "0:" + std::to_string(dataAt), copy, media.ImagePath},
                       &out),
            0)
      << out;
  EXPECT_EQ(RunProgram({"cmp", "-n", std::to_string(FileBytes - ValidBytes), "-i",
                        std::to_string(ValidBytes) + ":0", copy, "/dev/zero"},
                       &out),
            0)
      << out;

  // The stream gives the same bytes, no more and no fewer.
  EXPECT_EQ(RunProgram({"sh", "-c",
                        ShellQuote(cli) + " cat " + ShellQuote(media.ImagePath) + " " +
                            ShellQuote("Root/" + FileName) + " | cmp - " + ShellQuote(copy)},
                       &out),
            0)
      << out;
}

}  // namespace
