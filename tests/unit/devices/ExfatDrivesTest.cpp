// exFAT volumes on partitioned disks and whole media: the sector size an image
// shows, and what the built tolvane-cli lists with its defaults: mkfs.exfat volumes put into sfdisk
// and sgdisk tables beside FAT and NTFS partitions, 512- and 4096-byte sectors, main boot regions
// zeroed, and tables wiped for the lost drive search. Sectors of 4096 bytes and files written
// through exfat-fuse need root, loop devices and FUSE; those parts skip elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "devices/PartitionTable.h"
#include "fat/Format.h"
#include "support/CliRun.h"
#include "support/ExfatImageBuilder.h"
#include "support/ExfatMedia.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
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

/// The drives of the first device of a `drives --json` run.
nlohmann::json DrivesOf(const TCliRun& run) {
  return CliJson(run)["devices"][0]["drives"];
}

// ------------------------------------------------------------ sector size

/// `volumes` at their byte offsets behind a master boot record whose entries
/// (type, start in `unit`-byte sectors) are `entries`; no record when empty.
std::vector<uint8_t> DiskOf(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& volumes,
                            const std::vector<std::pair<uint8_t, uint32_t>>& entries,
                            uint32_t unit) {
  uint64_t end = 0;
  for (const auto& [at, bytes] : volumes) end = std::max<uint64_t>(end, at + bytes.size());
  std::vector<uint8_t> disk(end + MiB, 0);
  for (const auto& [at, bytes] : volumes) std::copy(bytes.begin(), bytes.end(), disk.begin() + at);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = disk.data() + 0x1BE + 16 * i;
    e[4] = entries[i].first;
    StoreLE32(e + 8, entries[i].second);
    StoreLE32(e + 12, static_cast<uint32_t>(2 * MiB / unit));
  }
  if (!entries.empty()) {
    disk[510] = 0x55;
    disk[511] = 0xAA;
  }
  return disk;
}

// An image file's sector size from the exFAT volume it holds: whole, its main
// boot region zeroed, behind an NTFS first partition; and a 512-byte disk whose
// second partition lies where the first one's start would be in 4096-byte
// sectors stays a 512-byte disk.
TEST(ImageSectorSize, ComesFromTheExfatVolumeOrTheFirstFatPartitionThatShowsIt) {
  TExfatImageBuilder::TParams params;
  params.BytesPerSectorShift = 12;
  params.SectorsPerClusterShift = 0;
  TExfatImageBuilder builder(params);
  builder.Format();
  const std::vector<uint8_t> exfat = builder.Image;
  std::vector<uint8_t> zeroed = exfat;
  std::fill_n(zeroed.begin(), 12 * 4096, uint8_t{0});
  std::vector<uint8_t> ntfs(4096, 0);
  std::memcpy(ntfs.data() + 3, "NTFS    ", 8);
  ntfs[510] = 0x55;
  ntfs[511] = 0xAA;
  const std::vector<uint8_t> fat = TImageBuilder::Make(FatType16, 5000, 1).Image;
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Disk;
    uint16_t Size;
  } cases[] = {
      {"whole", DiskOf({{0, exfat}}, {}, 512), 4096},
      {"whole, main zeroed", DiskOf({{0, zeroed}}, {}, 512), 4096},
      {"NTFS, then exFAT", DiskOf({{MiB, ntfs}, {4 * MiB, exfat}}, {{7, 256}, {7, 1024}}, 4096),
       4096},
      {"NTFS, then exFAT, main zeroed",
       DiskOf({{MiB, ntfs}, {4 * MiB, zeroed}}, {{7, 256}, {7, 1024}}, 4096), 4096},
      {"NTFS, then FAT at 8 times its start",
       DiskOf({{MiB, ntfs}, {8 * MiB, fat}}, {{7, 2048}, {6, 16384}}, 512), 512},
  };
  for (TCase& c : cases) {
    auto device = MakeMemoryDevice(c.Disk);
    EXPECT_EQ(DetectImageSectorSize(*device), c.Size) << c.Name;
  }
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
      EXPECT_EQ(drives[0]["fat_type"], "FAT" + std::to_string(c.FatBits));
      const nlohmann::json& ex = drives[1];
      EXPECT_EQ(ex["caption"], "EXPART");
      EXPECT_EQ(ex["fat_type"], "exFAT");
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

// ------------------------------------------------------------ lost drives

/// Files written through the FUSE driver; GONE.TXT is deleted again.
struct TExfatFiles {
  std::vector<uint8_t> Big = PatternBytes(size_t{300000}, 21);
  std::vector<uint8_t> Nested = PatternBytes(size_t{70000}, 22);
  std::vector<uint8_t> Gone = PatternBytes(size_t{5000}, 23);
  /// What `recover SOURCE Root Deleted --to DIR` leaves in DIR.
  std::map<std::string, std::string> Saved() const {
    return {{"Big file.bin", AsText(Big)},
            {"Sub", "<dir>"},
            {"Sub/nested.dat", AsText(Nested)},
            {"GONE.TXT", AsText(Gone)}};
  }
};

/// A mkfs.exfat volume of `sectorSize`-byte sectors with the files written and
/// GONE.TXT deleted through exfat-fuse; empty on failure (with `error` set).
std::vector<uint8_t> FilledExfat(uint32_t sectorSize, const TExfatFiles& files,
                                 std::string& error) {
  TExfatMedia media;
  const auto fail = [&]() {
    error = media.LastError;
    return std::vector<uint8_t>{};
  };
  if (!media.Create(32 * MiB, {"-L", "LOSTVOL"}, sectorSize) || !media.Mount()) return fail();
  const std::string& m = media.MountPoint;
  WriteFileBytes(m + "/Big file.bin", files.Big);
  std::filesystem::create_directory(m + "/Sub");
  WriteFileBytes(m + "/Sub/nested.dat", files.Nested);
  WriteFileBytes(m + "/GONE.TXT", files.Gone);
  std::filesystem::remove(m + "/GONE.TXT");
  if (!media.Unmount()) return fail();
  return media.ReadImage();
}

struct TLostCase {
  const char* Name;
  uint32_t SectorSize;
};

class ExfatLostDrives : public testing::TestWithParam<TLostCase> {};

// The search over the whole disk: the backup boot sector of a listed partition
// is the same volume as the partition, its main boot region whole or zeroed;
// with the table wiped, the main and the backup boot sector are one volume; with
// the main boot region zeroed too, the backup alone gives a drive that starts at
// the volume and recovers every file. A whole medium whose main boot region is
// zeroed is one drive without a search.
TEST_P(ExfatLostDrives, SearchFindsTheVolumeBehindAWipedTableAndAZeroedMainRegion) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  const TLostCase& c = GetParam();
  if (!LoopUnavailableReason().empty())
    GTEST_SKIP() << "files are written through exfat-fuse: " << LoopUnavailableReason();
  TTempDir dir("exfat-lost");
  const TExfatFiles files;
  std::string log;
  const std::vector<uint8_t> volume = FilledExfat(c.SectorSize, files, log);
  ASSERT_FALSE(volume.empty()) << log;

  const std::string disk = dir.Path + "/disk.img";
  ASSERT_EQ(RunProgram({"truncate", "-s", std::to_string(DiskSize), disk}, &log), 0) << log;
  TLoop loop(disk, c.SectorSize);
  ASSERT_FALSE(loop.Path.empty()) << "losetup failed";
  const std::string script = dir.Path + "/table.sfdisk";
  const uint64_t start = MiB / c.SectorSize;
  const uint64_t backup = start + 12;
  std::ofstream(script) << "label: dos\nstart=" << start
                        << ", size=" << volume.size() / c.SectorSize << ", type=7\n";
  const auto writeTable = [&] {
    return RunProgram({"sh", "-c", "sfdisk -q --no-reread --no-tell-kernel \"$0\" < \"$1\"",
                       loop.Path, script},
                      &log) == 0;
  };
  ASSERT_TRUE(writeTable()) << log;
  ASSERT_TRUE(WriteAt(loop.Path, MiB, volume));

  const auto search = [&](const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--no-progress", "--scan-drives", "all"};
    args.insert(args.end(), command.begin(), command.end());
    return RunCli(dir.Path, args);
  };
  const auto expectDrive = [&](const nlohmann::json& drive, uint64_t boot, bool lost,
                               const nlohmann::json& sameAs) {
    SCOPED_TRACE(drive.dump());
    EXPECT_EQ(drive["start"], start);
    EXPECT_EQ(drive["boot_sector"], boot);
    EXPECT_EQ(drive["caption"], lost ? "LOSTVOL (lost)" : "LOSTVOL");
    EXPECT_EQ(drive["fat_type"], "exFAT");
    EXPECT_EQ(drive["lost"], lost);
    EXPECT_EQ(drive["same_volume_as"], sameAs);
    EXPECT_GT(drive["clusters"].get<uint32_t>(), 0u);
  };
  // Without a search: the image file counts in the sectors that its partition's
  // volume shows, its main boot region whole or not.
  const auto expectListed = [&] {
    for (const std::string& source : {disk, loop.Path}) {
      const nlohmann::json device =
          CliJson(RunCli(dir.Path, {"--json", "drives", source}))["devices"][0];
      EXPECT_EQ(device["bytes_per_sector"], c.SectorSize) << source;
      ASSERT_EQ(device["drives"].size(), 1u) << device.dump(1);
      expectDrive(device["drives"][0], start, false, nullptr);
    }
  };
  const auto expectSearched = [&](bool listed, bool mainWhole) {
    const nlohmann::json drives = DrivesOf(search({"--json", "drives", loop.Path}));
    ASSERT_EQ(drives.size(), listed || mainWhole ? 2u : 1u) << drives.dump(1);
    if (listed || mainWhole) expectDrive(drives[0], start, !listed, nullptr);
    expectDrive(drives.back(), backup, true, listed || mainWhole ? nlohmann::json(1) : nullptr);
  };
  {
    SCOPED_TRACE("table intact");
    expectListed();
    expectSearched(true, true);
  }
  ASSERT_TRUE(ZeroAt(loop.Path, 0, c.SectorSize));
  {
    SCOPED_TRACE("table wiped");
    EXPECT_EQ(RunCli(dir.Path, {"drives", loop.Path}).Code, 3);
    expectSearched(false, true);
  }
  ASSERT_TRUE(writeTable()) << log;
  ASSERT_TRUE(ZeroAt(loop.Path, MiB, 12 * uint64_t{c.SectorSize}));
  {
    SCOPED_TRACE("table intact, main boot region zeroed");
    expectListed();
    expectSearched(true, false);
  }
  ASSERT_TRUE(ZeroAt(loop.Path, 0, c.SectorSize));
  {
    SCOPED_TRACE("table wiped, main boot region zeroed");
    EXPECT_EQ(RunCli(dir.Path, {"drives", loop.Path}).Code, 3);
    expectSearched(false, false);
    const std::string to = dir.Path + "/saved";
    const TCliRun run =
        search({"--debug", "recover", loop.Path + "@1", "Root", "Deleted", "--to", to});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Err.find("backup boot region (sectors 12-23) is used"), std::string::npos);
    EXPECT_TRUE(TreeSnapshot(to) == files.Saved()) << "the lost drive saved other files";
  }
  {
    SCOPED_TRACE("whole medium, main boot region zeroed");
    std::vector<uint8_t> medium = volume;
    std::fill_n(medium.begin(), 12 * size_t{c.SectorSize}, uint8_t{0});
    const std::string image = dir.Path + "/medium.img";
    WriteFileBytes(image, medium);
    const nlohmann::json device =
        CliJson(RunCli(dir.Path, {"--json", "drives", image}))["devices"][0];
    EXPECT_EQ(device["bytes_per_sector"], c.SectorSize);
    ASSERT_EQ(device["drives"].size(), 1u) << device.dump(1);
    EXPECT_EQ(device["drives"][0]["start"], 0);
    const std::string to = dir.Path + "/medium";
    const TCliRun run = RunCli(dir.Path, {"recover", image, "Root", "Deleted", "--to", to});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_TRUE(TreeSnapshot(to) == files.Saved()) << "the whole medium saved other files";
  }
}

const TLostCase LostCases[] = {{"Sectors512", 512}, {"Sectors4096", 4096}};

INSTANTIATE_TEST_SUITE_P(Disks, ExfatLostDrives, testing::ValuesIn(LostCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
