// Entries of one save whose names meet at the destination are all saved: two
// deleted files that show under one name, and two live entries of one name on a
// damaged volume; the later ones as "name~2.ext", listed in the summary. A file
// that was at the destination before the save still follows --overwrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// FAT12 floppy: live A.TXT twice (the second entry's name made equal to the
// first, as damage would), deleted REPORT.TXT and XEPORT.TXT that both show as
// "_EPORT.TXT", and a live folder and a live file that are both called DOCS.
class SameNames : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(1440, 12, 1)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/A.TXT", First)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/B.TXT", Second)) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DOCS")) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/DOCS/IN.TXT", Inner)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/DOCX", FileDocs)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/REPORT.TXT", Report)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/XEPORT.TXT", Xeport)) << Image.LastError;
    ASSERT_TRUE(Image.Delete("/REPORT.TXT")) << Image.LastError;
    ASSERT_TRUE(Image.Delete("/XEPORT.TXT")) << Image.LastError;
    std::string bytes = AsText(Image.ReadImage());
    Rename(bytes, "B       TXT", "A       TXT");
    Rename(bytes, "DOCX       ", "DOCS       ");
    std::ofstream(Image.ImagePath, std::ios::binary | std::ios::trunc) << bytes;
    Dest = Image.Folder + "/out";
  }

  static void Rename(std::string& image, const std::string& from, const std::string& to) {
    const size_t at = image.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(image.find(from, at + 1), std::string::npos) << from;
    image.replace(at, to.size(), to);
  }

  TMtoolsImage Image;
  std::string Dest;
  const std::vector<uint8_t> First = PatternBytes(1500, 1);
  const std::vector<uint8_t> Second = PatternBytes(2500, 2);
  const std::vector<uint8_t> Inner = PatternBytes(700, 3);
  const std::vector<uint8_t> FileDocs = PatternBytes(900, 4);
  const std::vector<uint8_t> Report = PatternBytes(3000, 5);
  const std::vector<uint8_t> Xeport = PatternBytes(4000, 6);
};

TEST_F(SameNames, EveryEntryIsSavedAndTheRenamedAreListed) {
  const std::string before = Digest(ReadWholeFile(Image.ImagePath));
  TCliRun run =
      RunCli(Image.Folder, {"--json", "recover", Image.ImagePath, "Root", "Deleted", "--to", Dest});
  ASSERT_EQ(run.Code, 0) << run.Err << run.Out;
  const std::map<std::string, std::string> expected = {{"A.TXT", Digest(AsText(First))},
                                                       {"A~2.TXT", Digest(AsText(Second))},
                                                       {"DOCS", "<dir>"},
                                                       {"DOCS/IN.TXT", Digest(AsText(Inner))},
                                                       {"DOCS~2", Digest(AsText(FileDocs))},
                                                       {"_EPORT.TXT", Digest(AsText(Report))},
                                                       {"_EPORT~2.TXT", Digest(AsText(Xeport))}};
  EXPECT_EQ(TreeDigest(Dest), expected);
  const nlohmann::json summary = CliJson(run);
  EXPECT_EQ(summary["files"], 6);
  EXPECT_TRUE(summary["failed"].empty()) << summary.dump();
  std::string renamed = summary["renamed"].dump();
  for (const char* name : {"A~2.TXT", "DOCS~2", "_EPORT~2.TXT"})
    EXPECT_NE(renamed.find(name), std::string::npos) << renamed;
  EXPECT_EQ(summary["renamed"].size(), 3u) << renamed;
  EXPECT_EQ(Digest(ReadWholeFile(Image.ImagePath)), before);

  // The text summary says it too. A report named like a saved file goes beside it.
  const std::string again = Image.Folder + "/again";
  TCliRun text = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", again,
                                       "--report", again + "/A.TXT"});
  ASSERT_EQ(text.Code, 0) << text.Err;
  EXPECT_NE(text.Err.find("'Root/A.TXT' -> 'A~2.TXT'"), std::string::npos) << text.Err;
  EXPECT_EQ(Digest(ReadWholeFile(again + "/A.TXT")), Digest(AsText(First)));
  EXPECT_EQ(Digest(ReadWholeFile(again + "/A~2.TXT")), Digest(AsText(Second)));
  EXPECT_EQ(ReadWholeFile(again + "/A~3.TXT").rfind("{", 0), 0u);
  EXPECT_NE(text.Err.find("the report is " + again + "/A~3.TXT"), std::string::npos) << text.Err;
}

// Files at the destination from before the save: --overwrite decides for each
// name, also for a "~2" name; a name this save wrote is never replaced.
TEST_F(SameNames, FilesFromBeforeTheSaveFollowOverwrite) {
  struct TRow {
    const char* Policy;
    int Code;
    std::string A;
    std::string A2;
  };
  for (const TRow& row :
       {TRow{"never", 1, "old A", "old A~2"}, TRow{"all", 0, AsText(First), AsText(Second)}}) {
    SCOPED_TRACE(row.Policy);
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    std::ofstream(Dest + "/A.TXT") << "old A";
    std::ofstream(Dest + "/A~2.TXT") << "old A~2";
    TCliRun run = RunCli(Image.Folder, {"recover", Image.ImagePath, "Root", "--to", Dest,
                                        "--overwrite", row.Policy});
    EXPECT_EQ(run.Code, row.Code) << run.Err;
    EXPECT_EQ(Digest(ReadWholeFile(Dest + "/A.TXT")), Digest(row.A));
    EXPECT_EQ(Digest(ReadWholeFile(Dest + "/A~2.TXT")), Digest(row.A2));
    EXPECT_FALSE(fs::exists(Dest + "/A~3.TXT"));
  }
}

}  // namespace
