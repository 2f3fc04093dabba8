// Which found drives are one volume: disks partitioned by sfdisk and sgdisk,
// formatted by mkfs.fat (FAT32 with its backup boot sector six sectors on) and
// filled by mtools, searched for lost drives with the table intact and wiped.
// Every boot sector, backup and rebuilt drive stays listed; the backups and the
// rebuilt drives name the drive they are the same volume as.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

struct TPartition {
  uint32_t Start;
  uint32_t Sectors;
  int FatBits;
  const char* Label;
};

/// A drive found by its boot sector, and the one it is the same volume as.
struct TBootDrive {
  uint32_t Start;
  uint32_t SameAsStart;  ///< 0: a volume of its own
};

struct TDiskCase {
  const char* Name;
  bool Gpt;  ///< sgdisk's table, else sfdisk's
  std::vector<TPartition> Partitions;
  uint32_t TableSectors;  ///< sectors the wipe zeroes from sector 0
  /// Drives by boot sector after the search over the whole disk, table intact and wiped.
  std::vector<TBootDrive> Kept, Wiped;
};

const TDiskCase DiskCases[] = {
    // Two FAT16 volumes alike in every parameter but their place, and a FAT32 one.
    {"Mbr",
     false,
     {{2048, 40960, 16, "ONE"}, {43008, 40960, 16, "TWO"}, {83968, 141312, 32, "THREE"}},
     1,
     {{2048, 0}, {43008, 0}, {83968, 0}, {83974, 83968}},
     {{2048, 0}, {43008, 0}, {83968, 0}, {83974, 83968}}},
    {"Gpt",
     true,
     {{2048, 40960, 16, "GONE"}, {43008, 143360, 32, "GTWO"}},
     34,
     {{2048, 0}, {43008, 0}, {43014, 43008}},
     {{2048, 0}, {43008, 0}, {43014, 43008}}},
};

/// Folders, a large file (FAT links) and enough small files for a full first
/// root sector: what the analyser rebuilds a volume from.
bool Fill(TMtoolsImage& scratch, const std::string& disk, const TPartition& p) {
  const std::string at = disk + "@@" + std::to_string(uint64_t{p.Start} * 512);
  if (RunProgram({"mmd", "-i", at, "::/DOCS", "::/PICS"}) != 0) return false;
  const std::vector<uint8_t> big = PatternBytes(200000, p.Start);
  const std::string bigPath = scratch.Folder + "/big.bin";
  WriteFileBytes(bigPath, big);
  std::vector<std::string> copy = {"mcopy", "-i", at, bigPath};
  for (int i = 0; i < 20; ++i) {
    const std::string name = scratch.Folder + "/F" + std::to_string(i) + ".TXT";
    std::ofstream(name) << "file " << i << " of " << p.Label << "\n";
    copy.push_back(name);
  }
  copy.push_back("::/");
  return RunProgram(copy) == 0 && RunProgram({"mcopy", "-i", at, bigPath, "::/DOCS/A.BIN"}) == 0;
}

bool MakeDisk(TMtoolsImage& scratch, const TDiskCase& c, const std::string& disk,
              std::string& log) {
  if (RunProgram({"truncate", "-s", "120M", disk}, &log) != 0) return false;
  if (c.Gpt) {
    std::vector<std::string> argv = {"sgdisk"};
    for (size_t i = 0; i < c.Partitions.size(); ++i) {
      const TPartition& p = c.Partitions[i];
      const std::string n = std::to_string(i + 1);
      argv.push_back("-n" + n + ":" + std::to_string(p.Start) + ":" +
                     std::to_string(p.Start + p.Sectors - 1));
      argv.push_back("-t" + n + ":" + (p.FatBits == 32 ? "ef00" : "0700"));
    }
    argv.push_back(disk);
    if (RunProgram(argv, &log) != 0) return false;
  } else {
    std::string script = "label: dos\n";
    for (const TPartition& p : c.Partitions)
      script += "start=" + std::to_string(p.Start) + ", size=" + std::to_string(p.Sectors) +
                ", type=" + (p.FatBits == 32 ? "c" : "6") + "\n";
    const std::string scriptPath = scratch.Folder + "/table.sfdisk";
    std::ofstream(scriptPath) << script;
    if (RunProgram({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", disk, scriptPath}, &log) != 0)
      return false;
  }
  for (const TPartition& p : c.Partitions) {
    if (RunProgram({"mkfs.fat", "-F", std::to_string(p.FatBits), "-n", p.Label, "-i", "12345678",
                    "--offset", std::to_string(p.Start), disk, std::to_string(p.Sectors / 2)},
                   &log) != 0)
      return false;
    if (!Fill(scratch, disk, p)) return false;
  }
  return true;
}

/// Checks the drives of one search: the boot sector drives are `expected`, in
/// order, each naming the drive it is one volume with; one rebuilt drive for each
/// partition, naming the boot sector drive of that partition.
void CheckDrives(const nlohmann::json& drives, const TDiskCase& c,
                 const std::vector<TBootDrive>& expected) {
  std::map<uint32_t, int> numberAt;  // boot sector drives by start
  for (const auto& drive : drives)
    if (!drive["rebuilt"].get<bool>())
      numberAt[drive["start"].get<uint32_t>()] = drive["index"].get<int>();
  std::vector<uint32_t> starts;
  for (const auto& drive : drives)
    if (!drive["rebuilt"].get<bool>()) starts.push_back(drive["start"].get<uint32_t>());
  std::vector<uint32_t> expectedStarts;
  for (const TBootDrive& d : expected) expectedStarts.push_back(d.Start);
  EXPECT_EQ(starts, expectedStarts);

  size_t rebuilt = 0;
  for (const auto& drive : drives) {
    SCOPED_TRACE(drive.dump());
    const uint32_t start = drive["start"].get<uint32_t>();
    const std::string flags = drive["flags"].dump();
    if (drive["rebuilt"].get<bool>()) {
      ++rebuilt;
      auto partition = std::find_if(
          c.Partitions.begin(), c.Partitions.end(),
          [&](const TPartition& p) { return start > p.Start && start < p.Start + p.Sectors; });
      ASSERT_NE(partition, c.Partitions.end());
      ASSERT_EQ(drive["same_volume_as"], numberAt[partition->Start]);
      EXPECT_NE(flags.find("same-volume-as-" + std::to_string(numberAt[partition->Start])),
                std::string::npos);
      continue;
    }
    auto row = std::find_if(expected.begin(), expected.end(),
                            [&](const TBootDrive& d) { return d.Start == start; });
    ASSERT_NE(row, expected.end());
    if (row->SameAsStart == 0) {
      EXPECT_TRUE(drive["same_volume_as"].is_null());
      EXPECT_EQ(flags.find("same-volume"), std::string::npos);
    } else {
      EXPECT_EQ(drive["same_volume_as"], numberAt[row->SameAsStart]);
    }
  }
  EXPECT_EQ(rebuilt, c.Partitions.size());
}

class SameVolume : public testing::TestWithParam<TDiskCase> {};

TEST_P(SameVolume, SearchSaysWhichFoundDrivesAreOneVolume) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  const TDiskCase& c = GetParam();
  if (!TMtoolsImage::Available() || RunProgram({c.Gpt ? "sgdisk" : "sfdisk", "--version"}) != 0)
    GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or sgdisk missing";
  TMtoolsImage scratch;
  const std::string disk = scratch.Folder + "/parted.img";
  std::string log;
  ASSERT_TRUE(MakeDisk(scratch, c, disk, log)) << log;

  // The table alone: each partition one drive of its own.
  const nlohmann::json listed = CliJson(RunCli(scratch.Folder, {"--json", "drives", disk}));
  const nlohmann::json tableDrives = listed["devices"][0]["drives"];
  ASSERT_EQ(tableDrives.size(), c.Partitions.size()) << listed.dump(1);
  for (const auto& drive : tableDrives) EXPECT_TRUE(drive["same_volume_as"].is_null()) << drive;

  {
    SCOPED_TRACE("table intact");
    const TCliRun run =
        RunCli(scratch.Folder, {"--json", "--no-progress", "--scan-drives", "all", "drives", disk});
    ASSERT_EQ(run.Code, 0) << run.Err;
    CheckDrives(CliJson(run)["devices"][0]["drives"], c, c.Kept);
  }

  std::string bytes = ReadWholeFile(disk);
  std::fill_n(bytes.begin(), size_t{c.TableSectors} * 512, '\0');
  std::ofstream(disk, std::ios::binary | std::ios::trunc) << bytes;
  nlohmann::json wiped;
  {
    SCOPED_TRACE("table wiped");
    const TCliRun run =
        RunCli(scratch.Folder, {"--json", "--no-progress", "--scan-drives", "all", "drives", disk});
    ASSERT_EQ(run.Code, 0) << run.Err;
    wiped = CliJson(run)["devices"][0]["drives"];
    EXPECT_EQ(wiped.size(), c.Wiped.size() + c.Partitions.size()) << wiped.dump(1);
    CheckDrives(wiped, c, c.Wiped);
  }

  // The text listing flags them; `info` on the backup boot sector's drive names its volume.
  const TCliRun text =
      RunCli(scratch.Folder, {"--no-progress", "--scan-drives", "all", "drives", disk});
  EXPECT_NE(text.Out.find("lost,rebuilt,same-volume-as-"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("lost,same-volume-as-"), std::string::npos) << text.Out;
  for (const auto& drive : wiped) {
    if (drive["start"] != c.Wiped.back().Start) continue;
    const std::string source = disk + "@" + std::to_string(drive["index"].get<int>());
    const nlohmann::json info = CliJson(RunCli(
        scratch.Folder, {"--json", "--no-progress", "--scan-drives", "all", "info", source}));
    EXPECT_EQ(info["drive"]["same_volume_as"], drive["same_volume_as"]) << info.dump(1);
    EXPECT_FALSE(info["drive"]["same_volume_as"].is_null());
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, SameVolume, testing::ValuesIn(DiskCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
