// Volumes whose boot sector claims more than the medium holds (an image cut
// short): every command stops at the medium's end and says once how much of the
// volume is missing, with no error line per sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

struct TCutCase {
  const char* Name;
  int FatBits;
  uint32_t SizeKiB;  ///< the volume
  int SectorsPerCluster;
  uint32_t CutKiB;  ///< where the image ends
  const char* Message;
};

/// mkfs.fat volumes with a file and a folder before the cut, a file across it
/// and files after it (one in the folder, one deleted), then `truncate -s`.
class CutShortVolume : public testing::TestWithParam<TCutCase> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    const TCutCase& c = GetParam();
    ASSERT_TRUE(Image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster)) << Image.LastError;
    Front = PatternBytes(5000, 1);
    Tail = PatternBytes(7000, 2);
    ASSERT_TRUE(Image.CopyIn("/FRONT.BIN", Front)) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DIR")) << Image.LastError;
    // Across the cut: half as long again as what stays.
    ASSERT_TRUE(Image.CopyIn("/ACROSS.BIN", PatternBytes(size_t{c.CutKiB} * 1536, 3)))
        << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/DIR/TAIL.BIN", Tail)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/GONE.BIN", PatternBytes(9000, 4))) << Image.LastError;
    ASSERT_TRUE(Image.Delete("/GONE.BIN")) << Image.LastError;
    std::string output;
    ASSERT_EQ(
        RunProgram({"truncate", "-s", std::to_string(c.CutKiB) + "K", Image.ImagePath}, &output), 0)
        << output;
  }
  TCliRun Cli(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(Image.Folder, all);
  }
  /// The run said how much is missing exactly once, and nothing per sector.
  void ExpectOneMessage(const TCliRun& run, const std::string& what, size_t moreLines = 0) {
    EXPECT_EQ(CountOf(run.Err, std::string("tolvane-cli: ") + GetParam().Message + "\n"), 1u)
        << what << "\n"
        << run.Err.substr(0, 2000);
    EXPECT_LE(CountLines(run.Err), 1 + moreLines) << what << "\n" << run.Err.substr(0, 2000);
    EXPECT_EQ(run.Err.find("NT_read error"), std::string::npos) << what;
  }

  TMtoolsImage Image;
  std::vector<uint8_t> Front, Tail;
};

TEST_P(CutShortVolume, ListingsAndSearchesStopAtTheMediumsEnd) {
  const TCliRun listed = Cli({"ls", Image.ImagePath, "Root", "-r"});
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  ExpectOneMessage(listed, "ls -r");
  EXPECT_NE(listed.Out.find("DIR/TAIL.BIN"), std::string::npos) << listed.Out;

  const TCliRun deleted = Cli({"ls", Image.ImagePath, "Deleted", "-r"});
  EXPECT_EQ(deleted.Code, 0) << deleted.Err;
  ExpectOneMessage(deleted, "ls Deleted");
  // Past the medium's end nothing of it can be read back.
  EXPECT_NE(deleted.Out.find("poor"), std::string::npos) << deleted.Out;

  // The search ends at the last cluster on the medium: not all of the range was searched.
  const TCliRun lost = Cli({"find-lost", Image.ImagePath});
  EXPECT_EQ(lost.Code, 1) << lost.Err;
  ExpectOneMessage(lost, "find-lost");
  const TCliRun found = Cli({"search", Image.ImagePath, "*", "--lost"});
  EXPECT_EQ(found.Code, 0) << found.Err;
  ExpectOneMessage(found, "search --lost");
  EXPECT_NE(found.Out.find("Root/DIR/TAIL.BIN"), std::string::npos) << found.Out;
}

TEST_P(CutShortVolume, SavesKeepWhatTheMediumHoldsAndMarkTheRest) {
  const std::string to = Image.Folder + "/out";
  const TCliRun saved = Cli({"--json", "recover", Image.ImagePath, "Root", "--to", to});
  EXPECT_EQ(saved.Code, 1) << saved.Err;
  // One line more for each of the two files that the medium cuts.
  ExpectOneMessage(saved, "recover", 2);
  EXPECT_EQ(ReadWholeFile(to + "/FRONT.BIN"), std::string(Front.begin(), Front.end()));
  const nlohmann::json summary = CliJson(saved);
  std::vector<std::string> failed;
  for (const auto& failure : summary["failed"]) {
    failed.push_back(failure["path"].get<std::string>());
    EXPECT_NE(failure["error"].get<std::string>().find("the medium ends before cluster"),
              std::string::npos)
        << failure.dump();
  }
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"Root/ACROSS.BIN", "Root/DIR/TAIL.BIN"}))
      << summary.dump(1);
  // The part on the medium is kept: whole clusters up to its end.
  const auto across = fs::file_size(to + "/ACROSS.BIN");
  EXPECT_GT(across, 0u);
  EXPECT_LT(across, size_t{GetParam().CutKiB} * 1024);

  const TCliRun cat = Cli({"cat", Image.ImagePath, "DIR/TAIL.BIN"});
  EXPECT_EQ(cat.Code, 1);
  ExpectOneMessage(cat, "cat", 1);
}

const TCutCase CutCases[] = {
    {"Fat12", 12, 4096, 4, 1024,
     "the volume is 4096 KiB but the medium ends after 1024 KiB: 3072 KiB are missing"},
    {"Fat16", 16, 32768, 4, 8192,
     "the volume is 32 MiB but the medium ends after 8 MiB: 24 MiB are missing"},
    {"Fat32", 32, 40960, 1, 10240,
     "the volume is 40 MiB but the medium ends after 10 MiB: 30 MiB are missing"},
};
INSTANTIATE_TEST_SUITE_P(Types, CutShortVolume, testing::ValuesIn(CutCases),
                         [](const testing::TestParamInfo<TCutCase>& row) {
                           return row.param.Name;
                         });

}  // namespace
