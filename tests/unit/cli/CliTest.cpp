// End to end: the built tolvane-cli on mkfs.fat/mtools images — drives, info,
// ls and cat outputs, their JSON, and the exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

// The variable is looked for before any image is made, so a run outside ctest fails with a plain
// reason. The macro returns from the function, which therefore has to be void.
void RequireCli() {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
}

// --- One volume of each FAT type with live, deleted and long-named entries.

struct TVolumeCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
  // digits or underscores.
  const char* Name;
  int FatBits;
  // In sectors of 512 bytes this is twice the number, which the `drives` test relies on.
  uint32_t SizeKiB;
  int SectorsPerCluster;
};

// GoogleTest makes a new fixture for each test, so every test fills its own image and none sees
// changes made by another.
class CliVolume : public testing::TestWithParam<TVolumeCase> {
 protected:
  void SetUp() override {
    RequireCli();
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    const TVolumeCase& c = GetParam();
    ASSERT_TRUE(Image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster, "CLIVOL"))
        << Image.LastError;
    // Different seeds make the contents differ, so a file read from another's clusters shows up as
    // a mismatch. None of the sizes is a multiple of 512: reading must stop at the file's size,
    // not at the end of its last cluster. For 5,000 bytes that is inside the tenth cluster of 512
    // bytes, or the third of 2,048.
    Report = PatternBytes(5000, 1);
    Deleted = PatternBytes(3000, 2);
    Inner = PatternBytes(4000, 3);
    Hello = {'h', 'e', 'l', 'l', 'o', '\n'};
    ASSERT_TRUE(Image.MakeDir("/DOCS")) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/GONE")) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/HELLO.TXT", Hello)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/DOCS/Long name report.bin", Report)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/DOCS/to be deleted report.txt", Deleted)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/GONE/inner deleted file.bin", Inner)) << Image.LastError;
    // A long name outside ASCII: its characters' low bytes are Latin-1.
    std::string host = Image.Folder + "/accent.txt";
    // The temporary stream closes at the end of the statement, so mcopy finds the text on disk.
    std::ofstream(host) << "accent\n";
    std::string output;
    // A shell is used to set the locale for this one mcopy, which needs it to read the name's
    // bytes as UTF-8. The image and host paths are passed as `$0` and `$1`, outside the command
    // text, and "::" points at the image's root.
    ASSERT_EQ(RunProgram(
                  {"sh", "-c",
                   "LC_ALL=C.UTF-8 mcopy -i \"$0\" \"$1\" \"::r\xC3\xA9sum\xC3\xA9 long name.txt\"",
                   Image.ImagePath, host},
                  &output),
              0)
        << output;
    // Deleted last: a later copy would take over the freed directory slots.
    ASSERT_TRUE(Image.Delete("/DOCS/to be deleted report.txt")) << Image.LastError;
    // Deleting on FAT overwrites the first byte of the short name and leaves the rest, so GONE is
    // later looked up as _ONE. The file inside is found by its long name.
    ASSERT_TRUE(Image.DeleteTree("/GONE")) << Image.LastError;
  }

  TCliRun Cli(const std::vector<std::string>& args) { return RunCli(Image.Folder, args); }

  TMtoolsImage Image;
  std::vector<uint8_t> Report, Deleted, Inner, Hello;
};

TEST_P(CliVolume, LsShowsTheListColumnsWithLongNames) {
  TCliRun text = Cli({"ls", Image.ImagePath});
  ASSERT_EQ(text.Code, 0) << text.Err;
  // Position 0 in the first line: the output must open with the header row, and Name must be its
  // first column.
  EXPECT_EQ(text.Out.substr(0, text.Out.find('\n')).find("Name"), 0u);
  for (const char* column : {"Size", "Date modified", "Cluster", "Condition", "Type"})
    EXPECT_NE(text.Out.find(column), std::string::npos) << column;
  EXPECT_NE(text.Out.find("r\xC3\xA9sum\xC3\xA9 long name.txt"), std::string::npos) << text.Out;

  TCliRun json = Cli({"--json", "ls", Image.ImagePath, "DOCS"});
  ASSERT_EQ(json.Code, 0) << json.Err;
  nlohmann::json entries = CliJson(json)["entries"];
  // One entry and not two: the deleted report in the same folder must stay out of a live listing.
  // The ASSERT also keeps the code below from indexing an empty array.
  ASSERT_EQ(entries.size(), 1u) << json.Out;
  const nlohmann::json& report = entries[0];
  EXPECT_EQ(report["path"], "Root/DOCS/Long name report.bin");
  EXPECT_EQ(report["name"], "Long name report.bin");
  EXPECT_EQ(report["kind"], "file");
  EXPECT_EQ(report["state"], "live");
  EXPECT_EQ(report["condition"], "");
  EXPECT_EQ(report["size"], 5000);
  // Clusters 0 and 1 hold no data on a FAT volume, so a file with contents starts at 2 or later.
  EXPECT_TRUE(report["cluster"].get<uint32_t>() >= 2);
  // The date is the moment the test copied the file in, so just its length can be fixed.
  EXPECT_EQ(report["date"].get<std::string>().size(), 16u);
  EXPECT_TRUE(report.contains("type"));
}

TEST_P(CliVolume, RecursiveLsOfDeletedFindsDeletedFilesAndFolders) {
  TCliRun run = Cli({"--json", "ls", Image.ImagePath, "Deleted", "-r"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  std::map<std::string, nlohmann::json> byPath;
  // Kept in a variable because the loop walks a reference into it; a temporary document could be
  // gone before the first pass.
  nlohmann::json document = CliJson(run);
  for (const auto& entry : document["entries"]) byPath[entry["path"].get<std::string>()] = entry;

  // Looking up a missing key with `[]` would add a null entry to the map, so the path is asserted
  // first, with the whole output in the message.
  ASSERT_TRUE(byPath.count("Deleted/DOCS/to be deleted report.txt")) << run.Out;
  const nlohmann::json& file = byPath["Deleted/DOCS/to be deleted report.txt"];
  EXPECT_EQ(file["state"], "deleted");
  EXPECT_EQ(file["condition"], "good");
  EXPECT_EQ(file["size"], 3000);

  // The deleted folder keeps "." and "..", so it is listed under its display name
  // (the deletion marker replaced) and its deleted file beneath it.
  ASSERT_TRUE(byPath.count("Deleted/_ONE")) << run.Out;
  EXPECT_EQ(byPath["Deleted/_ONE"]["kind"], "folder");
  EXPECT_EQ(byPath["Deleted/_ONE"]["state"], "deleted");
  ASSERT_TRUE(byPath.count("Deleted/_ONE/inner deleted file.bin")) << run.Out;

  // Live folders are there to reach deleted files; live files are not.
  EXPECT_EQ(byPath["Deleted/DOCS"]["state"], "live");
  for (const auto& [path, entry] : byPath)
    if (entry["kind"] == "file") {
      // Folders are passed over, as DOCS is rightly live here. HELLO.TXT or the live report
      // turning up in this listing would fail the check.
      EXPECT_EQ(entry["state"], "deleted") << path;
    }
}

TEST_P(CliVolume, CatWritesTheOriginalBytes) {
  struct TCatCase {
    std::vector<std::string> Args;
    std::vector<uint8_t> Expected;
  };
  // The live report is read in four ways that must give the same bytes: with the "Root/" prefix,
  // in lower case, through the first FAT copy and with no FAT. The deleted files are reached
  // through the "Deleted/" paths that the recursive listing shows.
  const TCatCase cases[] = {
      {{"HELLO.TXT"}, Hello},
      {{"Root/DOCS/Long name report.bin"}, Report},
      {{"docs/long name report.bin"}, Report},
      {{"DOCS/Long name report.bin", "--fat", "1"}, Report},
      {{"DOCS/Long name report.bin", "--no-fat"}, Report},
      {{"Deleted/DOCS/to be deleted report.txt"}, Deleted},
      {{"Deleted/_ONE/inner deleted file.bin"}, Inner},
      {{"r\xC3\xA9sum\xC3\xA9 long name.txt"}, {'a', 'c', 'c', 'e', 'n', 't', '\n'}},
  };
  for (const TCatCase& c : cases) {
    std::vector<std::string> args = {"cat", Image.ImagePath};
    // The path and its options follow the command and the image, so a case can carry both.
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TCliRun run = Cli(args);
    EXPECT_EQ(run.Code, 0) << c.Args[0] << ": " << run.Err;
    // Compared whole, reported by size: the bytes are binary.
    EXPECT_TRUE(run.Out == AsText(c.Expected))
        << c.Args[0] << ": " << run.Out.size() << " bytes written, " << c.Expected.size()
        << " expected";
  }
}

TEST_P(CliVolume, CatHexRows) {
  TCliRun run = Cli({"cat", Image.ImagePath, "HELLO.TXT", "--hex"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // A row has room for 16 bytes at three characters each. Six are present, so the ten missing ones
  // leave 30 spaces, which keeps the text column in line. The newline, 0A, is shown as a dot.
  EXPECT_EQ(run.Out, "00000000  68 65 6C 6C 6F 0A" + std::string(30, ' ') + "  |hello.|\n");
}

TEST_P(CliVolume, InfoAndDrivesDescribeTheVolume) {
  TCliRun info = Cli({"--json", "info", Image.ImagePath});
  ASSERT_EQ(info.Code, 0) << info.Err;
  nlohmann::json drive = CliJson(info)["drive"];
  EXPECT_EQ(drive["fat_type"], "FAT" + std::to_string(GetParam().FatBits));
  // The label comes as stored, padded with spaces to 11 characters; the caption checked further
  // down is the same label without the padding.
  EXPECT_EQ(drive["volume_label"], "CLIVOL     ");
  EXPECT_EQ(drive["sectors_per_cluster"], GetParam().SectorsPerCluster);
  EXPECT_EQ(drive["bytes_per_sector"], 512);
  // The image has no partition table, so its file system starts at the very first sector.
  EXPECT_EQ(drive["start"], 0);

  TCliRun text = Cli({"info", Image.ImagePath});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_NE(text.Out.find("FAT type detected:"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Bytes in a sector:"), std::string::npos) << text.Out;

  TCliRun drives = Cli({"--json", "drives", Image.ImagePath});
  ASSERT_EQ(drives.Code, 0) << drives.Err;
  nlohmann::json devices = CliJson(drives)["devices"];
  ASSERT_EQ(devices.size(), 1u);
  for (const char* key : {"number", "caption", "kind", "sectors", "bytes_per_sector", "drives"})
    EXPECT_TRUE(devices[0].contains(key)) << key;
  // KiB times two gives sectors of 512 bytes: 1440 becomes 2880 for the FAT12 image.
  EXPECT_EQ(devices[0]["sectors"], GetParam().SizeKiB * 2);
  ASSERT_EQ(devices[0]["drives"].size(), 1u);
  nlohmann::json only = devices[0]["drives"][0];
  for (const char* key : {"index", "caption", "boot_sector", "start", "size", "fat_type",
                          "clusters", "lost", "rebuilt"})
    EXPECT_TRUE(only.contains(key)) << key;
  EXPECT_EQ(only["index"], 1);
  EXPECT_EQ(only["caption"], "CLIVOL");
  // Both commands must report the same cluster count for the same drive, so the number is compared
  // and not written out for each FAT type.
  EXPECT_EQ(only["clusters"], drive["clusters"]);
  EXPECT_EQ(only["lost"], false);
}

// The FAT type follows from the number of clusters: FAT12 has fewer than 4,085 and FAT32 at least
// 65,525. 16,384 KiB in clusters of four sectors give just under 8,192, well inside FAT16. 40,000
// KiB are 80,000 sectors, enough for FAT32 at one sector per cluster even after its tables. Check
// these limits before changing a size.
const TVolumeCase VolumeCases[] = {
    {"Fat12", 12, 1440, 1},
    {"Fat16", 16, 16384, 4},
    {"Fat32", 32, 40000, 1},
};

// The last argument turns each row's name into the test's suffix, so a failure names the FAT type
// and not a row number.
INSTANTIATE_TEST_SUITE_P(Types, CliVolume, testing::ValuesIn(VolumeCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// --- Exit codes.

class CliExitCodes : public testing::Test {
 protected:
  void SetUp() override {
    RequireCli();
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(1440, 12, 1, "CODES")) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DIR")) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/DIR/FILE.TXT", {'x'})) << Image.LastError;
    // At 512 bytes per cluster this takes 40 clusters, enough to reach beyond the cut made below.
    ASSERT_TRUE(Image.CopyIn("/BIG.BIN", PatternBytes(20000, 7))) << Image.LastError;
    Blank = Image.Folder + "/blank.img";
    // A mebibyte of zeros: the file opens, yet holds no boot sector from which a drive could be
    // found.
    std::ofstream(Blank, std::ios::binary) << std::string(1 << 20, '\0');
    // The image cut short inside BIG.BIN's clusters: its tail cannot be read.
    std::vector<uint8_t> bytes = Image.ReadImage();
    // On this floppy 33 sectors come before the first cluster, so the 50 sectors kept hold 17
    // clusters, fewer than the 40 of BIG.BIN. The FATs and the root folder survive, so the path is
    // still found and the failure comes while reading.
    Truncated = Image.Folder + "/truncated.img";
    std::ofstream(Truncated, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), 50 * 512);
  }
  TMtoolsImage Image;
  std::string Blank, Truncated;
};

TEST_F(CliExitCodes, UsageErrorsAndUnusableSources) {
  const std::string img = Image.ImagePath;
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Expected;
  };
  // Code 2 is for arguments that are wrong in themselves or name nothing on the drive, 3 for a
  // source or drive that cannot be opened, and 1 for work that ran into read errors. Drive numbers
  // show the border: "@0" can name no drive and gives 2, while "@2" is well formed but beyond this
  // image's single drive and gives 3. Ignoring read errors still ends in 1, so a script learns
  // that the bytes are incomplete.
  const TCase cases[] = {
      {"no command", {}, 2},
      {"unknown command", {"frobnicate"}, 2},
      {"cat without PATH", {"cat", img}, 2},
      {"unknown read error policy", {"--on-read-error", "maybe", "ls", img}, 2},
      {"path not found", {"ls", img, "NOPE"}, 2},
      {"file in the middle of a path", {"ls", img, "DIR/FILE.TXT/MORE"}, 2},
      {"cat of a folder", {"cat", img, "DIR"}, 2},
      {"drive number 0", {"ls", img + "@0"}, 2},
      {"FAT copy that does not exist", {"cat", img, "DIR/FILE.TXT", "--fat", "3"}, 2},
      {"--fat with --no-fat", {"cat", img, "DIR/FILE.TXT", "--fat", "1", "--no-fat"}, 2},
      {"missing image", {"ls", Image.Folder + "/missing.img"}, 3},
      {"image without a FAT drive", {"ls", Blank}, 3},
      {"drive number beyond the list", {"info", img + "@2"}, 3},
      {"drives of a missing image", {"drives", Image.Folder + "/missing.img"}, 3},
      {"read errors answered Abort", {"--on-read-error", "abort", "cat", Truncated, "BIG.BIN"}, 1},
      {"read errors answered Ignore",
       {"--on-read-error", "ignore", "cat", Truncated, "BIG.BIN"},
       1},
      {"read errors without a terminal to ask", {"cat", Truncated, "BIG.BIN"}, 1},
      {"ls of a file", {"ls", img, "DIR/FILE.TXT"}, 0},
      {"explicit first drive", {"ls", img + "@1", "Root/DIR"}, 0},
  };
  for (const TCase& c : cases) {
    TCliRun run = RunCli(Image.Folder, c.Args);
    EXPECT_EQ(run.Code, c.Expected) << c.Name << "\nstdout: " << run.Out << "\nstderr: " << run.Err;
    // Any failure must also say something on stderr; a code alone would not tell the user what
    // went wrong.
    if (c.Expected != 0) {
      EXPECT_FALSE(run.Err.empty()) << c.Name;
    }
  }
}

// --- A partitioned image: drives are picked with SOURCE@N.

TEST(CliPartitioned, DrivesListsEveryPartitionAndAtNPicksOne) {
  RequireCli();
  TMtoolsImage work;
  if (!TMtoolsImage::Available() || RunProgram({"sfdisk", "--version"}) != 0)
    GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
  std::string path = work.Folder + "/parted.img", script = work.Folder + "/layout.sfdisk", output;
  ASSERT_EQ(RunProgram({"truncate", "-s", "40M", path}, &output), 0) << output;
  // The third range, 24576 to 45055, lies inside the second, 22528 to 63487: the second entry is
  // an extended partition and the third a logical drive in it. The list must look inside the
  // container without showing it as a drive.
  std::ofstream(script) << "label: dos\nunit: sectors\n\n"
                           "start=2048, size=20480, type=e\n"
                           "start=22528, size=40960, type=f\n"
                           "start=24576, size=20480, type=6\n";
  ASSERT_EQ(RunProgram({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", path, script}, &output), 0)
      << output;
  // Just the first and third ranges get a file system. 10240 KiB are 20480 sectors, the full size
  // of each, and at four sectors per cluster that gives close to 5,120 clusters, enough for FAT16.
  for (auto [start, label] : {std::pair{"2048", "FIRST"}, std::pair{"24576", "SECOND"}})
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "16", "-s", "4", "-n", label, "--offset", start, path,
                          "10240"},
                         &output),
              0)
        << output;
  std::string host = work.Folder + "/note.txt";
  std::ofstream(host) << "second drive\n";
  // mtools takes the offset after "@@" in bytes, where mkfs.fat took sectors: 24576 x 512 =
  // 12582912.
  ASSERT_EQ(RunProgram({"mcopy", "-i", path + "@@" + std::to_string(24576 * 512), host,
                        "::/Note on second.txt"},
                       &output),
            0)
      << output;

  TCliRun drives = RunCli(work.Folder, {"--json", "drives", path});
  ASSERT_EQ(drives.Code, 0) << drives.Err;
  nlohmann::json list = CliJson(drives)["devices"][0]["drives"];
  ASSERT_EQ(list.size(), 2u) << drives.Out;
  EXPECT_EQ(list[0]["start"], 2048);
  EXPECT_EQ(list[0]["caption"], "FIRST");
  EXPECT_EQ(list[1]["start"], 24576);
  EXPECT_EQ(list[1]["caption"], "SECOND");
  // The index is 2 although the drive is the third line of the layout: numbers count the drives
  // found, and "@2" below relies on that.
  EXPECT_EQ(list[1]["index"], 2);

  TCliRun second = RunCli(work.Folder, {"cat", path + "@2", "Note on second.txt"});
  EXPECT_EQ(second.Code, 0) << second.Err;
  EXPECT_EQ(second.Out, "second drive\n");
  // Without "@N" the first drive is used. The note is not there, so this ends as a path not found,
  // which shows that the two drives are kept apart.
  TCliRun first = RunCli(work.Folder, {"cat", path, "Note on second.txt"});
  EXPECT_EQ(first.Code, 2) << first.Err;
}

}  // namespace
