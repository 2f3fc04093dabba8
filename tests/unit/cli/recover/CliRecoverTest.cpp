// End to end: the built tolvane-cli's recover and search on mkfs.fat/mtools
// images — what is written, the overwrite policies, the summary and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// Runs recover and search on a FAT16 image with known live and deleted files, then checks the
// destination tree, the JSON or text summary and the exit status. The fixture builds a new image
// for each test and keeps the source bytes as members, so expected trees are made from the same
// data that was copied in. Statuses fall into four groups: 0 when everything asked for was saved,
// 1 when some items were not, 2 for a bad request and 3 for an image that is missing.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  return PatternBytes(size, seed);
}

// FAT16: HELLO.TXT, DOCS {Long name report.bin, deleted Old draft.txt}, deleted GONE.TXT.
class CliRecover : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    // Two sectors per cluster make 1024-byte clusters, a little under 8000 of them, which is
    // within the FAT16 range. Report then takes 69 clusters, Draft 5 and Gone 1.
    ASSERT_TRUE(Image.Create(8000, 16, 2)) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DOCS"));
    ASSERT_TRUE(Image.CopyIn("/HELLO.TXT", Hello));
    ASSERT_TRUE(Image.CopyIn("/DOCS/Long name report.bin", Report));
    ASSERT_TRUE(Image.CopyIn("/DOCS/Old draft.txt", Draft));
    ASSERT_TRUE(Image.CopyIn("/GONE.TXT", Gone));
    // Deleting comes after the last copy, so no later file can take the freed clusters and
    // overwrite the data that the tests recover.
    ASSERT_TRUE(Image.Delete("/DOCS/Old draft.txt"));
    ASSERT_TRUE(Image.Delete("/GONE.TXT"));
    Dest = Image.Folder + "/out";
  }
  // The expected destination after "Root" is saved whole; the contents of the root go straight
  // into the destination, without a "Root" folder.
  std::map<std::string, std::string> LiveTree() const {
    return {{"HELLO.TXT", AsText(Hello)},
            {"DOCS", "<dir>"},
            {"DOCS/Long name report.bin", AsText(Report)}};
  }

  TMtoolsImage Image;
  std::string Dest;
  const std::vector<uint8_t> Hello = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::vector<uint8_t> Report = Bytes(70000, 1);
  const std::vector<uint8_t> Draft = Bytes(5000, 2);
  const std::vector<uint8_t> Gone = Bytes(300, 3);
};

TEST_F(CliRecover, RootSavesEveryLiveFileAndReportsTheTotals) {
  const std::string before = ReadWholeFile(Image.ImagePath);
  TCliRun run = RunCli(Image.Folder, {"--json", "recover", Image.ImagePath, "Root", "--to", Dest});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(TreeSnapshot(Dest), LiveTree());
  nlohmann::json summary = CliJson(run);
  // HELLO.TXT and the report count as files and DOCS as the one folder; the root itself is not
  // counted. The bytes come to 6 + 70000 = 70006.
  EXPECT_EQ(summary["files"], 2);
  EXPECT_EQ(summary["folders"], 1);
  EXPECT_EQ(summary["bytes"], Hello.size() + Report.size());
  EXPECT_TRUE(summary["failed"].empty());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two images of about 8 MB.
  EXPECT_TRUE(ReadWholeFile(Image.ImagePath) == before) << "the image changed";

  // A folder named by its path is created again inside the destination, hence docs/DOCS below.
  // Without --json the summary is text on the error stream.
  TCliRun text =
      RunCli(Image.Folder, {"recover", Image.ImagePath, "DOCS", "--to", Image.Folder + "/docs"});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_EQ(ReadWholeFile(Image.Folder + "/docs/DOCS/Long name report.bin"), AsText(Report));
  EXPECT_NE(text.Err.find("Saved 1 file (70000 bytes) and 1 folder"), std::string::npos)
      << text.Err;
}

TEST_F(CliRecover, DeletedPathsReadConsecutiveClustersInDeletedMode) {
  // Files named one by one land directly in the destination: Old draft.txt arrives without its
  // DOCS folder, whereas saving all of "Deleted" further down keeps it.
  TCliRun run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Deleted/DOCS/Old draft.txt",
                                      "Deleted/_ONE.TXT", "--to", Dest});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(TreeSnapshot(Dest), (std::map<std::string, std::string>{
                                    {"Old draft.txt", AsText(Draft)}, {"_ONE.TXT", AsText(Gone)}}));
  // The whole "Deleted" folder: its folders hold their deleted files only.
  TCliRun all =
      RunCli(Image.Folder, {"recover", Image.ImagePath, "Deleted", "--to", Image.Folder + "/all"});
  ASSERT_EQ(all.Code, 0) << all.Err;
  EXPECT_EQ(
      TreeSnapshot(Image.Folder + "/all"),
      (std::map<std::string, std::string>{
          {"DOCS", "<dir>"}, {"DOCS/Old draft.txt", AsText(Draft)}, {"_ONE.TXT", AsText(Gone)}}));
}

TEST_F(CliRecover, OverwritePoliciesDecideWhatExistingFilesBecome) {
  // This first run fills the destination, so that the later runs meet existing files and folders.
  ASSERT_EQ(RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", Dest}).Code, 0);
  // Leaves one file that conflicts and one that is missing from an existing folder, which together
  // tell the policies apart. It has to run again before each policy, because "never", for
  // instance, puts the report back.
  auto prepare = [this] {
    std::ofstream(Dest + "/HELLO.TXT") << "changed";
    fs::remove(Dest + "/DOCS/Long name report.bin");
  };

  // Without a terminal "ask" answers No: the file stays, the existing folder is skipped.
  prepare();
  TCliRun ask = RunCli(Image.Folder, {"--json", "recover", Image.ImagePath, "Root", "--to", Dest});
  EXPECT_EQ(ask.Code, 1);
  EXPECT_EQ(ReadWholeFile(Dest + "/HELLO.TXT"), "changed");
  EXPECT_FALSE(fs::exists(Dest + "/DOCS/Long name report.bin"));
  nlohmann::json failed = CliJson(ask)["failed"];
  // The skipped folder counts as one failure, with no separate entry for the report inside it.
  // DOCS comes first because it was created before HELLO.TXT.
  ASSERT_EQ(failed.size(), 2u) << ask.Out;
  EXPECT_EQ(failed[0]["path"], "Root/DOCS");
  EXPECT_EQ(failed[1]["path"], "Root/HELLO.TXT");

  // "never" keeps existing files but still fills existing folders.
  prepare();
  TCliRun never = RunCli(
      Image.Folder, {"recover", Image.ImagePath, "Root", "--to", Dest, "--overwrite", "never"});
  // Keeping HELLO.TXT still counts as an item not saved, so the status is 1 even though the report
  // was written.
  EXPECT_EQ(never.Code, 1);
  EXPECT_EQ(ReadWholeFile(Dest + "/HELLO.TXT"), "changed");
  EXPECT_EQ(ReadWholeFile(Dest + "/DOCS/Long name report.bin"), AsText(Report));

  prepare();
  TCliRun all = RunCli(Image.Folder,
                       {"recover", Image.ImagePath, "Root", "--to", Dest, "--overwrite", "all"});
  EXPECT_EQ(all.Code, 0) << all.Err;
  EXPECT_EQ(TreeSnapshot(Dest), LiveTree());
}

TEST_F(CliRecover, UsageErrorsExitWith2) {
  // Status 2 covers requests that can't be carried out as given: an unknown path, FAT number 3, no
  // --to, --fat together with --no-fat, and a destination that is a plain file.
  EXPECT_EQ(RunCli(Image.Folder, {"recover", Image.ImagePath, "NOPE.TXT", "--to", Dest}).Code, 2);
  EXPECT_EQ(
      RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", Dest, "--fat", "3"}).Code,
      2);
  EXPECT_EQ(RunCli(Image.Folder, {"recover", Image.ImagePath, "Root"}).Code, 2);
  EXPECT_EQ(RunCli(Image.Folder,
                   {"recover", Image.ImagePath, "Root", "--to", Dest, "--fat", "1", "--no-fat"})
                .Code,
            2);
  std::ofstream(Image.Folder + "/plain") << "not a folder";
  EXPECT_EQ(
      RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", Image.Folder + "/plain"})
          .Code,
      2);
  // A missing image has its own status, so a script can tell it from a mistake in the arguments.
  EXPECT_EQ(
      RunCli(Image.Folder, {"recover", Image.Folder + "/missing.img", "Root", "--to", Dest}).Code,
      3);
}

TEST_F(CliRecover, SearchListsDeletedBeforeLiveHitsAndSavesThem) {
  // With --to, a search also saves its hits, and the summary moves under "saved". The hits are
  // saved flat, so Old draft.txt loses its DOCS folder.
  TCliRun run = RunCli(Image.Folder, {"--json", "search", Image.ImagePath, "*.txt", "--to", Dest});
  ASSERT_EQ(run.Code, 0) << run.Err;
  nlohmann::json document = CliJson(run);
  std::vector<std::string> paths;
  for (const auto& entry : document["entries"]) paths.push_back(entry["path"]);
  // Directory order within each visit: DOCS was made before GONE.TXT.
  EXPECT_EQ(paths, (std::vector<std::string>{"Deleted/DOCS/Old draft.txt", "Deleted/_ONE.TXT",
                                             "Root/HELLO.TXT"}));
  EXPECT_EQ(document["entries"][0]["state"], "deleted");
  EXPECT_EQ(document["entries"][2]["size"], Hello.size());
  EXPECT_EQ(document["saved"]["files"], 3);
  EXPECT_EQ(TreeSnapshot(Dest),
            (std::map<std::string, std::string>{{"_ONE.TXT", AsText(Gone)},
                                                {"Old draft.txt", AsText(Draft)},
                                                {"HELLO.TXT", AsText(Hello)}}));

  // The upper-case mask has to find the lower-case "report" inside a long name; without --json the
  // hits are printed as text on standard output.
  TCliRun text = RunCli(Image.Folder, {"search", Image.ImagePath, "*REPORT*"});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_NE(text.Out.find("Root/DOCS/Long name report.bin"), std::string::npos) << text.Out;
}

}  // namespace
