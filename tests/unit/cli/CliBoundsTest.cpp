// End to end: arguments that name nothing on the source, a dump that runs past
// the medium's end, a disk of several drives opened without "@N", and a search
// over a folder chain deeper than listing goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

// GTEST_FAIL holds a bare `return`, so this helper has to be a void function.
void RequireCli() {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
}

// --- A 1.44 MB floppy image: 2,880 sectors, 2,847 clusters.

class CliFloppy : public testing::Test {
 protected:
  void SetUp() override {
    RequireCli();
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    // 1,440 KiB are 2,880 sectors of 512 bytes, numbered 0 to 2879. Cluster numbers begin at 2, so
    // 2,847 clusters end at 2848. The messages expected below rest on these two limits.
    ASSERT_TRUE(Image.Create(1440, 12, 1, "FLOPPY")) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/NOTE.TXT", PatternBytes(3000, 1))) << Image.LastError;
  }
  TCliRun Cli(const std::vector<std::string>& args) { return RunCli(Image.Folder, args); }
  TMtoolsImage Image;
};

TEST_F(CliFloppy, RangesOutsideTheSourceAreUsageErrorsThatGiveTheValidRange) {
  const std::string img = Image.ImagePath;
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Message;
  };
  // Each range is backwards or starts where the source has nothing, so no part of it can be used.
  // Sector 2880 is the first one past the end. 4294967295 is the largest 32-bit number: adding the
  // count of 2 in 32 bits would wrap to 1 and look valid.
  const TCase cases[] = {
      {"clusters backwards", {"find-lost", img, "--clusters", "5-2"}, "valid clusters are 2-2848"},
      {"cluster 0", {"find-lost", img, "--clusters", "0-0"}, "valid clusters are 2-2848"},
      {"clusters past the drive",
       {"find-lost", img, "--clusters", "99999-99999"},
       "valid clusters are 2-2848"},
      {"sectors past the device",
       {"--scan-drives", "5000-6000", "ls", img},
       "valid sectors are 0-2879"},
      {"sectors backwards", {"--scan-drives", "20-10", "ls", img}, "valid sectors are 0-2879"},
      {"dump past the device", {"dump", img, "2880"}, "valid sectors are 0-2879"},
      {"dump far past the device", {"dump", img, "4294967295", "2"}, "valid sectors are 0-2879"},
  };
  for (const TCase& c : cases) {
    const TCliRun run = Cli(c.Args);
    EXPECT_EQ(run.Code, 2) << c.Name << "\n" << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Name << "\n" << run.Err;
    // The error is a single line on stderr and nothing reaches stdout, so a script reading the
    // output gets no partial result.
    EXPECT_EQ(CountLines(run.Err), 1u) << c.Name << "\n" << run.Err;
    EXPECT_TRUE(run.Out.empty()) << c.Name;
  }
  // The whole range searches; a range that runs past the drive is cut at its end.
  const TCliRun whole = Cli({"find-lost", img, "--clusters", "2-2848"});
  EXPECT_EQ(whole.Code, 0) << whole.Err;
  EXPECT_TRUE(whole.Err.empty()) << whole.Err;
  // The start, 100, is a valid cluster, so this is no usage error: the end moves from 99999 to
  // 2848, the exit code stays 0 and one note tells of the cut.
  const TCliRun beyond = Cli({"find-lost", img, "--clusters", "100-99999"});
  EXPECT_EQ(beyond.Code, 0) << beyond.Err;
  EXPECT_EQ(
      beyond.Err,
      "tolvane-cli: --clusters: the drive ends at cluster 2848: searching clusters 100-2848\n");
  const TCliRun scan = Cli({"--scan-drives", "2000-9999", "ls", img});
  EXPECT_EQ(scan.Code, 0) << scan.Err;
  EXPECT_EQ(scan.Err, "tolvane-cli: --scan-drives: " + img +
                          " ends after sector 2879: searching sectors 2000-2879\n");
}

TEST_F(CliFloppy, DumpCutsACountThatRunsPastTheEnd) {
  // The count is 2 to the 32nd, which would become 0 if held in 32 bits. From sector 2878 there
  // are two sectors left, 2878 and 2879, and the last begins at 2879 x 512 = 1474048.
  const TCliRun tail = Cli({"dump", Image.ImagePath, "2878", "4294967296"});
  EXPECT_EQ(tail.Code, 0) << tail.Err;
  EXPECT_EQ(CountOf(tail.Out, "Sector "), 2u);
  EXPECT_NE(tail.Out.find("Sector 2879 (byte offset 1474048)"), std::string::npos);
  EXPECT_EQ(tail.Err, "tolvane-cli dump: " + Image.ImagePath +
                          " ends after sector 2879: dumping 2 sectors from 2878\n");

  // From sector 0 the same count is cut to the whole disk. The note goes to stderr, so stdout
  // still parses as JSON.
  const TCliRun json = Cli({"--json", "dump", Image.ImagePath, "0", "4294967296"});
  EXPECT_EQ(json.Code, 0) << json.Err;
  EXPECT_EQ(CliJson(json)["sectors"].size(), 2880u);
  EXPECT_EQ(CountLines(json.Err), 1u) << json.Err;
}

TEST(CliDump, CountsTheImagesOwnSectors) {
  RequireCli();
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  // 1,440 KiB in sectors of 4,096 bytes: 360 of them.
  TMtoolsImage image;
  // The limits must come from the image's own sector size. Counted in 512-byte sectors this image
  // would have 2,880, and sector 360 would wrongly pass as valid.
  ASSERT_TRUE(image.Create(1440, 12, 1, "BIGSECT", {"-S", "4096"})) << image.LastError;
  const TCliRun tail = RunCli(image.Folder, {"dump", image.ImagePath, "358", "99"});
  EXPECT_EQ(tail.Code, 0) << tail.Err;
  EXPECT_EQ(CountOf(tail.Out, "Sector "), 2u);
  // 359 x 4096 = 1470464, so the byte offset uses the larger sector size as well.
  EXPECT_NE(tail.Out.find("Sector 359 (byte offset 1470464)"), std::string::npos);
  EXPECT_EQ(tail.Err, "tolvane-cli dump: " + image.ImagePath +
                          " ends after sector 359: dumping 2 sectors from 358\n");
  const TCliRun past = RunCli(image.Folder, {"dump", image.ImagePath, "360"});
  EXPECT_EQ(past.Code, 2);
  EXPECT_NE(past.Err.find("valid sectors are 0-359"), std::string::npos) << past.Err;
}

// --- A disk of two FAT drives.

TEST(CliSeveralDrives, WithoutAtNTheDriveUsedIsSaidOnce) {
  RequireCli();
  // Serves here for its temporary folder; the disk image is built by hand below.
  TMtoolsImage work;
  // RunProgram gives -1 for a program that could not run, so a missing sfdisk also leads to the
  // skip.
  if (!TMtoolsImage::Available() || RunProgram({"sfdisk", "--version"}) != 0)
    GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
  const std::string path = work.Folder + "/two.img", script = work.Folder + "/layout.sfdisk";
  std::string output;
  ASSERT_EQ(RunProgram({"truncate", "-s", "24M", path}, &output), 0) << output;
  // The stream is a temporary that closes at the end of this statement, so the script is
  // completely written before sfdisk reads it. The second partition ends at 22528 + 26624 = 49152
  // sectors, exactly the 24 MiB of the image.
  std::ofstream(script) << "label: dos\nunit: sectors\n\n"
                           "start=2048, size=20480, type=6\n"
                           "start=22528, size=26624, type=6\n";
  ASSERT_EQ(RunProgram({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", path, script}, &output), 0)
      << output;
  // The offset is in sectors, while the last argument is in KiB: 10240 of them are 20480 sectors.
  // That fills the first partition and leaves the end of the second unused.
  for (auto [start, label] : {std::pair{"2048", "FIRST"}, std::pair{"22528", "SECOND"}})
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "16", "-n", label, "--offset", start, path, "10240"},
                         &output),
              0)
        << output;
  const std::string note = "tolvane-cli: using drive 1 of 2 (FIRST, FAT16 at sector 2048); " +
                           path + "@2 picks another\n";

  // Each command opens the source by its own route, so each is checked for exactly one note; a
  // drive opened twice could repeat it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", path},
        {"info", path},
        {"recover", path, "Root", "--to", work.Folder + "/out"}}) {
    const TCliRun run = RunCli(work.Folder, args);
    EXPECT_EQ(run.Code, 0) << args[0] << "\n" << run.Err;
    EXPECT_EQ(CountOf(run.Err, note), 1u) << args[0] << "\n" << run.Err;
  }
  // In JSON mode the note must stay out of stdout, where it would break the document.
  const TCliRun json = RunCli(work.Folder, {"--json", "ls", path});
  EXPECT_EQ(json.Code, 0) << json.Err;
  EXPECT_TRUE(CliJson(json).contains("entries"));
  EXPECT_EQ(json.Out.find("using drive"), std::string::npos);
  EXPECT_EQ(CountOf(json.Err, note), 1u) << json.Err;

  // Named, the drive needs no word.
  for (const char* suffix : {"@1", "@2"}) {
    const TCliRun named = RunCli(work.Folder, {"ls", path + suffix});
    EXPECT_EQ(named.Code, 0) << named.Err;
    EXPECT_EQ(named.Err.find("using drive"), std::string::npos) << named.Err;
  }
}

// --- A chain of folders, each inside the one before, deeper than listing goes.

TEST(CliDeepChain, SearchStopsAtTheListingDepthAndPadsNoRowToTheLongest) {
  RequireCli();
  TMtoolsImage work;
  constexpr int Depth = 3000;
  TImageBuilder b = TImageBuilder::Make(FatType16, Depth + 100);
  b.Format();
  TDirRef dir = b.Root();
  // `dir` moves down to the folder just made, so each pass nests one level deeper. Names are in
  // the directory's own form, eight characters and three for the extension, padded with spaces and
  // without a dot.
  for (int i = 0; i < Depth; ++i) dir = b.AddDirectory(dir, "D          ");
  b.AddFile(dir, "BOTTOM  TXT", PatternBytes(10, 12));
  const std::string img = work.Folder + "/deep.img";
  WriteFileBytes(img, b.Image);

  // Exit code 1 is expected, as the chain goes deeper than a listing does. The check is an ASSERT
  // because the row count of this output is the yardstick for the search below.
  const TCliRun listed = RunCli(work.Folder, {"ls", img, "Root", "-r"});
  ASSERT_EQ(listed.Code, 1) << listed.Err;
  const TCliRun found = RunCli(work.Folder, {"search", img, "*"});
  EXPECT_EQ(found.Code, 1) << found.Err;
  EXPECT_NE(found.Err.find("deeper than 1024 levels"), std::string::npos) << found.Err;
  // The same folders as ls -r shows, each hit once (the header aside).
  EXPECT_EQ(CountOf(found.Out, "\nRoot/"), CountLines(listed.Out) - 1);
  // Unpadded, the rows hold their paths and cells: about 1 MB. Padded to the
  // longest path, as before, 6 MB; all 3,000 levels 18 MB.
  EXPECT_LT(found.Out.size(), size_t{2} << 20);
}

}  // namespace
