// The lost drive search over a disk of three partitions (two FAT16, one FAT32)
// whose partition table was wiped: every boot sector, the FAT32 backup boot
// sector and the rebuilt drives stay listed, and each says which volume it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/MtoolsImage.h"

namespace {

// Drives the command-line program as a child process against a disk image made with real
// formatting tools. MakeDisk fills a scratch folder's image, RunCli starts the program and
// captures its exit code and both output streams, and ReadFile loads those captures as well as the
// image itself. The single test lists the drives with the table intact, zeroes it in place, then
// searches twice, once for JSON and once for text. Later steps depend on earlier ones, so the
// ASSERT checks stop the test before a bad result is indexed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Code stays -1 when the program was never started, so a check for exit code 0 fails then too.
struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

TRun RunCli(const std::string& folder, const std::vector<std::string>& args) {
  TRun run;
  const char* cli = std::getenv("TOLVANE_CLI");
  if (!cli) return run;
  const std::string out = folder + "/cli.out", err = folder + "/cli.err";
  // The shell takes the program as $0 and its arguments as "$@", so spaces in them survive. The
  // redirect targets travel in the environment, and exec makes the exit code the program's own.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>\"$ERR\"", cli};
  argv.insert(argv.end(), args.begin(), args.end());
  setenv("OUT", out.c_str(), 1);
  setenv("ERR", err.c_str(), 1);
  run.Code = RunProgram(argv);
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

struct TPartition {
  uint32_t Start;
  uint32_t Sectors;
  int FatBits;
  const char* Label;
};

// Units are 512-byte sectors and the partitions touch: 2048 + 40960 = 43008, and 43008 + 40960 =
// 83968. The last ends at 225280, within the 245760 sectors of a 120M image.
const TPartition Partitions[] = {
    {2048, 40960, 16, "ONE"}, {43008, 40960, 16, "TWO"}, {83968, 141312, 32, "THREE"}};

/// sfdisk's table, mkfs.fat in each partition, and folders, a large file (FAT
/// links) and enough small files for a full first root sector in each.
bool MakeDisk(TMtoolsImage& scratch, const std::string& disk) {
  if (RunProgram({"truncate", "-s", "120M", disk}) != 0) return false;
  std::string script;
  for (const TPartition& p : Partitions)
    script += "start=" + std::to_string(p.Start) + ", size=" + std::to_string(p.Sectors) +
              ", type=" + (p.FatBits == 32 ? "c" : "6") + "\n";
  const std::string scriptPath = scratch.Folder + "/table.sfdisk";
  std::ofstream(scriptPath) << script;
  if (RunProgram({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", disk, scriptPath}) != 0) return false;
  const std::vector<uint8_t> big = PatternBytes(200000, 5);
  const std::string bigPath = scratch.Folder + "/big.bin";
  std::ofstream(bigPath, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
  for (const TPartition& p : Partitions) {
    // mkfs.fat takes the offset in sectors but the size in 1024-byte blocks, hence the halving.
    // All three volumes share one serial number, so that alone cannot tell them apart.
    if (RunProgram({"mkfs.fat", "-F", std::to_string(p.FatBits), "-n", p.Label, "-i", "12345678", "--offset",
                    std::to_string(p.Start), disk, std::to_string(p.Sectors / 2)}) != 0)
      return false;
    // mtools wants a byte offset after @@: sector 2048 becomes 1048576.
    const std::string at = disk + "@@" + std::to_string(uint64_t{p.Start} * 512);
    if (RunProgram({"mmd", "-i", at, "::/DOCS", "::/PICS"}) != 0) return false;
    std::vector<std::string> copy = {"mcopy", "-i", at, bigPath};
    // A 512-byte sector holds 16 directory entries, so 20 files overflow the first one.
    for (int i = 0; i < 20; ++i) {
      const std::string name = scratch.Folder + "/F" + std::to_string(i) + ".TXT";
      std::ofstream(name) << "file " << i << "\n";
      copy.push_back(name);
    }
    copy.push_back("::/");
    if (RunProgram(copy) != 0) return false;
    if (RunProgram({"mcopy", "-i", at, bigPath, "::/DOCS/A.BIN"}) != 0) return false;
  }
  return true;
}

TEST(SameVolume, WipedTableSearchSaysWhichFoundDrivesAreOneVolume) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!TMtoolsImage::Available() || RunProgram({"sh", "-c", "command -v sfdisk"}) != 0)
    GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
  TMtoolsImage scratch;
  const std::string disk = scratch.Folder + "/three.img";
  ASSERT_TRUE(MakeDisk(scratch, disk));

  // With the table: three drives, each its own volume.
  TRun listed = RunCli(scratch.Folder, {"--json", "drives", disk});
  ASSERT_EQ(listed.Code, 0) << listed.Err;
  const nlohmann::json before = nlohmann::json::parse(listed.Out)["devices"][0]["drives"];
  ASSERT_EQ(before.size(), 3u) << listed.Out;
  for (const auto& drive : before) EXPECT_TRUE(drive["same_volume_as"].is_null()) << drive;

  // The table wiped: the search lists every boot sector, the FAT32 backup and
  // the rebuilt drives; the copies name the drive they are.
  std::string bytes = ReadFile(disk);
  // Only sector 0 is cleared; the volumes start at sector 2048 and stay intact.
  std::fill_n(bytes.begin(), 512, '\0');
  // The temporary stream closes at the end of this statement, so the image is complete before the
  // program reads it.
  std::ofstream(disk, std::ios::binary | std::ios::trunc) << bytes;
  TRun searched = RunCli(scratch.Folder, {"--json", "--scan-drives", "all", "drives", disk});
  ASSERT_EQ(searched.Code, 0) << searched.Err;
  const nlohmann::json after = nlohmann::json::parse(searched.Out)["devices"][0]["drives"];
  ASSERT_EQ(after.size(), 7u) << searched.Out;
  struct TExpected {
    uint32_t Start;
    bool Rebuilt;
    int SameAs;  // 0: null
  };
  // SameAs counts list rows from 1: the drive at 2051 names row 1, which starts at 2048. The row
  // at 83974 is the FAT32 backup boot sector, 6 sectors after 83968, so it is not rebuilt.
  const TExpected expected[] = {{2048, false, 0}, {2051, true, 1},      {43008, false, 0}, {43011, true, 3},
                                {83968, false, 0}, {83974, false, 5}, {83999, true, 5}};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(after[i].dump());
    EXPECT_EQ(after[i]["start"], expected[i].Start);
    EXPECT_EQ(after[i]["rebuilt"], expected[i].Rebuilt);
    if (expected[i].SameAs == 0)
      EXPECT_TRUE(after[i]["same_volume_as"].is_null());
    else
      EXPECT_EQ(after[i]["same_volume_as"], expected[i].SameAs);
  }

  TRun text = RunCli(scratch.Folder, {"--scan-drives", "all", "drives", disk});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_NE(text.Out.find("lost,rebuilt,same-volume-as-1"), std::string::npos) << text.Out;
  // Without "rebuilt" in between, this text can match only the backup boot sector's row, not the
  // rebuilt drive that also names 5.
  EXPECT_NE(text.Out.find("lost,same-volume-as-5"), std::string::npos) << text.Out;
}

}  // namespace
