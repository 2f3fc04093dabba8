// exFAT volumes on partitioned disks and whole media, as the built tolvane-cli
// lists them with its defaults: mkfs.exfat volumes put into sfdisk and sgdisk
// tables beside FAT and NTFS partitions, 512- and 4096-byte sectors, main boot
// regions zeroed, and tables wiped for the lost drive search. Sectors of 4096
// bytes and files written through exfat-fuse need root, loop devices and FUSE;
// those parts skip elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

/// A loop device of `sectorSize`-byte sectors over a file, detached with the object.
class TLoop {
 public:
  TLoop(const std::string& file, uint32_t sectorSize) {
    std::string out;
    if (RunProgram({"losetup", "-f", "--show", "--sector-size", std::to_string(sectorSize), file},
                   &out) == 0 &&
        out.rfind("/dev/loop", 0) == 0)
      Path = out.substr(0, out.find('\n'));
  }
  ~TLoop() {
    if (!Path.empty()) RunProgram({"losetup", "-d", Path});
  }
  TLoop(const TLoop&) = delete;
  TLoop& operator=(const TLoop&) = delete;
  std::string Path;
};

/// Writes `bytes` at byte `offset` of a file or block device, keeping the rest,
/// and flushes them: a loop device's own cache would hide them from its file.
bool WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == bytes.size() && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool ZeroAt(const std::string& path, uint64_t offset, uint64_t size) {
  return WriteAt(path, offset, std::vector<uint8_t>(size, 0));
}

/// Why 4096-byte sectors or FUSE writes cannot be had here, or empty.
std::string LoopUnavailableReason() {
  return TExfatMedia::MountUnavailableReason();
}

/// A fresh mkfs.exfat volume of `size` bytes labelled `label`; empty on failure
/// (with `error` set).
std::vector<uint8_t> FreshExfat(uint64_t size, uint32_t sectorSize, const std::string& label,
                                std::string& error) {
  TExfatMedia media;
  if (!media.Create(size, {"-L", label}, sectorSize) || !media.Unmount()) {
    error = media.LastError;
    return {};
  }
  return media.ReadImage();
}

// ------------------------------------------------------------ partition tables

struct TTableCase {
  const char* Name;
  bool Gpt;
  uint32_t SectorSize;
  int FatBits;  ///< of the FAT partition beside the exFAT one
};

const TTableCase TableCases[] = {
    {"Mbr512", false, 512, 16},
    {"Gpt512", true, 512, 16},
    {"Mbr4096", false, 4096, 12},
    {"Gpt4096", true, 4096, 12},
};

// Byte places of the three partitions: FAT, NTFS (type 0x07 or basic data) and
// exFAT (a logical partition of an extended one on MBR disks).
constexpr uint64_t FatAt = 1 * MiB, FatSize = 8 * MiB;
constexpr uint64_t NtfsAt = 9 * MiB, NtfsSize = 8 * MiB;
constexpr uint64_t ExtendedAt = 17 * MiB;
constexpr uint64_t ExfatAt = 18 * MiB, ExfatSize = 32 * MiB;
constexpr uint64_t DiskSize = 64 * MiB;

/// sfdisk's or sgdisk's table on `target` (a file of 512-byte sectors or a loop
/// device of the case's sectors), counted in those sectors.
bool WriteTable(const TTableCase& c, const std::string& target, const std::string& folder,
                std::string& log) {
  const auto s = [&](uint64_t bytes) { return std::to_string(bytes / c.SectorSize); };
  const auto last = [&](uint64_t at, uint64_t size) {
    return std::to_string((at + size) / c.SectorSize - 1);
  };
  if (c.Gpt)
    return RunProgram({"sgdisk", "-n1:" + s(FatAt) + ":" + last(FatAt, FatSize), "-t1:0700",
                       "-n2:" + s(NtfsAt) + ":" + last(NtfsAt, NtfsSize), "-t2:0700",
                       "-n3:" + s(ExfatAt) + ":" + last(ExfatAt, ExfatSize), "-t3:0700", target},
                      &log) == 0;
  const std::string script = "label: dos\nstart=" + s(FatAt) + ", size=" + s(FatSize) +
                             ", type=6\nstart=" + s(NtfsAt) + ", size=" + s(NtfsSize) +
                             ", type=7\nstart=" + s(ExtendedAt) + ", type=5\nstart=" + s(ExfatAt) +
                             ", size=" + s(ExfatSize) + ", type=7\n";
  const std::string scriptPath = folder + "/table.sfdisk";
  std::ofstream(scriptPath) << script;
  return RunProgram({"sh", "-c", "sfdisk -q --no-reread --no-tell-kernel \"$0\" < \"$1\"", target,
                     scriptPath},
                    &log) == 0;
}

class ExfatPartitions : public testing::TestWithParam<TTableCase> {};

// The exFAT partition is a drive beside the FAT one, the NTFS one is not; with
// its main boot region zeroed it still is, opened from its backup. The image
// file and the loop device of the disk's own sectors agree.
TEST_P(ExfatPartitions, ExfatPartitionIsADriveAndNtfsIsNot) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  const TTableCase& c = GetParam();
  if (!TExfatMedia::MkfsAvailable() || !TMtoolsImage::Available())
    GTEST_SKIP() << "mkfs.exfat (exfatprogs), mkfs.fat or mtools missing";
  if (RunProgram({c.Gpt ? "sgdisk" : "sfdisk", "--version"}) != 0)
    GTEST_SKIP() << (c.Gpt ? "sgdisk" : "sfdisk") << " missing";
  if (c.SectorSize != 512 && !LoopUnavailableReason().empty())
    GTEST_SKIP() << "4096-byte sectors need a loop device: " << LoopUnavailableReason();
  TMtoolsImage fat;
  const std::string disk = fat.Folder + "/parted.img";
  std::string log;
  ASSERT_EQ(RunProgram({"truncate", "-s", std::to_string(DiskSize), disk}, &log), 0) << log;

  // The table in the disk's own sectors: 4096-byte ones through a loop device.
  std::unique_ptr<TLoop> loop;
  if (c.SectorSize != 512) {
    loop = std::make_unique<TLoop>(disk, c.SectorSize);
    ASSERT_FALSE(loop->Path.empty()) << "losetup failed";
  }
  const std::string target = loop ? loop->Path : disk;
  ASSERT_TRUE(WriteTable(c, target, fat.Folder, log)) << log;

  ASSERT_TRUE(fat.Create(FatSize / 1024, c.FatBits, c.SectorSize == 512 ? 2 : 1, "FATPART",
                         {"-S", std::to_string(c.SectorSize)}))
      << fat.LastError;
  ASSERT_TRUE(WriteAt(target, FatAt, fat.ReadImage()));
  const std::string ntfs = fat.Folder + "/ntfs.img";
  if (RunProgram({"truncate", "-s", std::to_string(NtfsSize), ntfs}) == 0 &&
      RunProgram({"mkntfs", "-q", "-F", "-f", "-s", std::to_string(c.SectorSize), ntfs}, &log) == 0)
    ASSERT_TRUE(WriteAt(target, NtfsAt, ReadFileBytes(ntfs)));
  else  // no mkntfs: the NTFS name alone is what tells it from exFAT
    ASSERT_TRUE(WriteAt(target, NtfsAt + 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}));
  const std::vector<uint8_t> exfat = FreshExfat(ExfatSize, c.SectorSize, "EXPART", log);
  ASSERT_FALSE(exfat.empty()) << log;
  ASSERT_TRUE(WriteAt(target, ExfatAt, exfat));

  for (const bool zeroMain : {false, true}) {
    SCOPED_TRACE(zeroMain ? "main boot region zeroed" : "main boot region whole");
    if (zeroMain) {
      ASSERT_TRUE(ZeroAt(target, ExfatAt, 12 * uint64_t{c.SectorSize}));
    }
    std::vector<std::string> sources = {disk};
    if (loop) sources.push_back(loop->Path);
    for (const std::string& source : sources) {
      SCOPED_TRACE(source);
      const TCliRun run = RunCli(fat.Folder, {"--json", "drives", source});
      ASSERT_EQ(run.Code, 0) << run.Err;
      const nlohmann::json device = CliJson(run)["devices"][0];
      EXPECT_EQ(device["bytes_per_sector"], c.SectorSize);
      const nlohmann::json drives = device["drives"];
      ASSERT_EQ(drives.size(), 2u) << drives.dump(1);
      EXPECT_EQ(drives[0]["start"], FatAt / c.SectorSize);
      EXPECT_EQ(drives[0]["caption"], "FATPART");
      const nlohmann::json& ex = drives[1];
      EXPECT_EQ(ex["caption"], "EXPART");
      EXPECT_EQ(ex["start"], ExfatAt / c.SectorSize);
      EXPECT_EQ(ex["boot_sector"], ExfatAt / c.SectorSize);
      EXPECT_EQ(ex["size"], ExfatSize / c.SectorSize);
      EXPECT_GT(ex["clusters"].get<uint32_t>(), 0u);
      EXPECT_TRUE(ex["flags"].empty()) << ex.dump();
      const TCliRun ls = RunCli(fat.Folder, {"--debug", "ls", source + "@2"});
      EXPECT_EQ(ls.Code, 0) << ls.Err;
      EXPECT_EQ(ls.Err.find("backup boot region (sectors 12-23) is used") != std::string::npos,
                zeroMain)
          << ls.Err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, ExfatPartitions, testing::ValuesIn(TableCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
