// Names in other alphabets and lower-case 8.3 names on mtools-made volumes:
// listed, matched, searched and saved by tolvane-cli under the names a Linux
// file manager shows for the volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// Drives tolvane-cli against small FAT volumes holding names in several scripts, and compares what
// it lists, prints, finds and saves with the bytes that were copied in. The CliNames fixture fills
// one image per FAT width and keeps the live tree in a map, which the tests reuse as the expected
// result; the deleted files are rebuilt from their pattern size and seed instead. Listings are
// reduced to a set of one JSON field, so entry order and repeated names don't affect the
// comparisons. The code page test stands apart from the fixture, because its image has to be
// written under a different mtools configuration.
std::set<std::string> Names(const nlohmann::json& document, const char* field) {
  std::set<std::string> names;
  for (const auto& entry : document["entries"]) names.insert(entry[field].get<std::string>());
  return names;
}

struct TVolumeCase {
  const char* Name;
  int FatBits;
  uint32_t SizeKiB;
};

// Live: Привет.txt, 日本語.txt, Påske.txt, note1.txt and abc.TXT (lower-case flags
// written by mtools), docs/ΑΒΓ.txt; deleted: gone.txt (8.3 only) and Löschen.txt.
class CliNames : public testing::TestWithParam<TVolumeCase> {
 protected:
  // A missing tolvane-cli path fails the test, while missing mkfs.fat or mtools only skips it.
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(GetParam().SizeKiB, GetParam().FatBits, 1)) << Image.LastError;
    // Size and seed grow together (700 bytes with seed 1, 1400 with seed 2, up to 3500 with seed
    // 5), so content saved under the wrong name shows up as a difference.
    uint32_t seed = 1;
    for (const char* name : {"Привет.txt", "日本語.txt", "Påske.txt", "note1.txt", "abc.TXT"})
      Live[name] = AsText(PatternBytes(700 * seed, seed)), ++seed;
    Live["docs"] = "<dir>";
    Live["docs/ΑΒΓ.txt"] = AsText(PatternBytes(900, 9));
    // The folder has to exist before the loop copies docs/ΑΒΓ.txt into it; the loop itself passes
    // over the "<dir>" entry.
    ASSERT_TRUE(Image.MakeDir("/docs")) << Image.LastError;
    for (const auto& [name, bytes] : Live) {
      if (bytes != "<dir>") {
        ASSERT_TRUE(Image.CopyIn("/" + name, {bytes.begin(), bytes.end()})) << Image.LastError;
      }
    }
    // Both files are copied before either is deleted, and nothing is written afterwards, so their
    // freed clusters still hold the patterns that the tests expect back.
    ASSERT_TRUE(Image.CopyIn("/gone.txt", PatternBytes(600, 20))) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/Löschen.txt", PatternBytes(800, 21))) << Image.LastError;
    ASSERT_TRUE(Image.Delete("/gone.txt")) << Image.LastError;
    ASSERT_TRUE(Image.Delete("/Löschen.txt")) << Image.LastError;
  }

  TCliRun Cli(const std::vector<std::string>& args) { return RunCli(Image.Folder, args); }

  TMtoolsImage Image;
  // Maps a path relative to the root to the file's content, or to "<dir>" for a folder, the form
  // TreeSnapshot is compared with.
  std::map<std::string, std::string> Live;
};

TEST_P(CliNames, ListsTheNamesAFileManagerShows) {
  const TCliRun run = Cli({"--json", "ls", Image.ImagePath, "-r"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(
      Names(CliJson(run), "path"),
      (std::set<std::string>{"Root/Привет.txt", "Root/日本語.txt", "Root/Påske.txt",
                             "Root/note1.txt", "Root/abc.TXT", "Root/docs", "Root/docs/ΑΒΓ.txt"}));
  // Only byte 0 of a deleted 8.3 name lost its character; long names stay whole.
  const TCliRun deleted = Cli({"--json", "ls", Image.ImagePath, "Deleted"});
  ASSERT_EQ(deleted.Code, 0) << deleted.Err;
  // The live folder docs is listed here too, although nothing in it was deleted.
  EXPECT_EQ(Names(CliJson(deleted), "name"),
            (std::set<std::string>{"docs", "_one.txt", "Löschen.txt"}));
}

TEST_P(CliNames, PathsMatchIgnoringCaseBeyondAscii) {
  // The rows mix paths with and without the "Root/" prefix, and change case in Cyrillic, Greek and
  // accented Latin, in folder names as well as file names.
  for (const char* path :
       {"Root/Привет.txt", "ПРИВЕТ.TXT", "привет.txt", "PÅSKE.TXT", "DOCS/αβγ.TXT", "NOTE1.TXT"}) {
    const TCliRun run = Cli({"cat", Image.ImagePath, path});
    EXPECT_EQ(run.Code, 0) << path << "\n" << run.Err;
    EXPECT_FALSE(run.Out.empty()) << path;
  }
  EXPECT_EQ(Cli({"cat", Image.ImagePath, "日本語.txt"}).Out, Live["日本語.txt"]);
  EXPECT_EQ(Cli({"cat", Image.ImagePath, "Deleted/LÖSCHEN.TXT"}).Out,
            AsText(PatternBytes(800, 21)));
}

TEST_P(CliNames, SearchFoldsCaseInEveryAlphabet) {
  const struct {
    const char* Mask;
    std::set<std::string> Found;
  } rows[] = {
      {"пр*", {"Привет.txt"}},      {"p?ske.*", {"Påske.txt"}},
      {"αβγ.TXT", {"ΑΒΓ.txt"}},     {"???.txt", {"日本語.txt", "abc.TXT", "ΑΒΓ.txt"}},
      {"NOTE1.TXT", {"note1.txt"}}, {"l*", {"Löschen.txt"}},
  };
  for (const auto& row : rows) {
    const TCliRun run = Cli({"--json", "search", Image.ImagePath, row.Mask});
    ASSERT_EQ(run.Code, 0) << row.Mask << "\n" << run.Err;
    EXPECT_EQ(Names(CliJson(run), "name"), row.Found) << row.Mask;
  }
}

TEST_P(CliNames, RecoverWritesTheNamesAsShown) {
  const std::string dest = Image.Folder + "/out";
  const TCliRun run =
      Cli({"recover", Image.ImagePath, "Root", "Deleted", "--to", dest, "--overwrite", "all"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // Starts from the live tree and adds the two deleted files, since both "Root" and "Deleted" are
  // saved into the same destination.
  std::map<std::string, std::string> expected = Live;
  expected["_one.txt"] = AsText(PatternBytes(600, 20));
  expected["Löschen.txt"] = AsText(PatternBytes(800, 21));
  // "docs" comes from "Root" and again, empty, from "Deleted": one folder.
  EXPECT_EQ(TreeSnapshot(dest), expected);
}

// With one 512-byte sector per cluster, the sizes keep each volume in its FAT type's cluster
// range: 1440 KiB is 2880 sectors, below 4085; 8000 KiB is 16000; 34000 KiB is 68000, which stays
// above 65525 after the FATs are taken off.
INSTANTIATE_TEST_SUITE_P(Types, CliNames,
                         testing::Values(TVolumeCase{"Fat12", 12, 1440},
                                         TVolumeCase{"Fat16", 16, 8000},
                                         TVolumeCase{"Fat32", 32, 34000}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Short names in code page 866, as mtools writes them when told to.
TEST(CliCodePage, ShortNamesDecodeFromTheChosenCodePage) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(1440, 12, 1)) << image.LastError;
  const std::string config = image.Folder + "/mtoolsrc";
  // The temporary stream closes at the end of the statement, so the file is complete before mtools
  // reads it.
  std::ofstream(config) << "default_codepage=866\n";
  setenv("MTOOLSRC", config.c_str(), 1);
  // The result is held in a variable so that MTOOLSRC is unset before the assertion can leave the
  // test; otherwise a failed copy would pass the setting on to later tests in this process.
  const bool copied = image.CopyIn("/ПРИВЕТ.TXT", PatternBytes(100, 1)) &&
                      image.CopyIn("/хлеб.txt", PatternBytes(100, 2));
  unsetenv("MTOOLSRC");
  ASSERT_TRUE(copied) << image.LastError;

  const TCliRun run = RunCli(image.Folder, {"--json", "--codepage", "866", "ls", image.ImagePath});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(Names(CliJson(run), "name"), (std::set<std::string>{"ПРИВЕТ.TXT", "хлеб.txt"}));
  // The default, 850, reads the same bytes as other letters.
  const TCliRun latin = RunCli(image.Folder, {"--json", "ls", image.ImagePath});
  EXPECT_EQ(Names(CliJson(latin), "name").count("ПРИВЕТ.TXT"), 0u);
  // A code page number that isn't accepted ends with status 2, as other usage errors do.
  EXPECT_EQ(RunCli(image.Folder, {"--codepage", "1", "ls", image.ImagePath}).Code, 2);
}

}  // namespace
