// The built tolvane-cli on used mtools volumes with fragmented files and folders:
// recover without options saves the live tree and the intact deleted files byte
// for byte; --fat, --no-fat and --free-clusters, global and per command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "FragmentedVolume.h"
#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// The tests run the command-line program once for each entry of FragCases, against the image file
// as it stands after the deletions. The volume comes from a cache shared by the whole program, and
// its Live and DeletedIntact maps supply the expected paths and bytes. Since the next test uses
// the same image, no command may write to it.
class CliReadModes : public testing::TestWithParam<TFragCase> {
 protected:
  // A missing TOLVANE_CLI fails the test, while missing tools only skip it; the test body runs in
  // neither case.
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
    Volume = FragmentedVolumeFor(GetParam());
    ASSERT_EQ(Volume->Error, "");
    Folder = Volume->Image->Folder;
    Image = Volume->Image->ImagePath;
    // The folder belongs to the shared volume and outlives one test, so files saved earlier could
    // otherwise satisfy the comparisons.
    fs::remove_all(Folder + "/out");
  }

  std::shared_ptr<TFragVolume> Volume;
  std::string Folder;
  std::string Image;
};

TEST_P(CliReadModes, RecoverRootAndDeletedWithoutOptionsIsByteExact) {
  const std::string before = ReadWholeFile(Image);
  const std::string dest = Folder + "/out";
  TCliRun run = RunCli(Folder, {"--json", "recover", Image, "Root", "Deleted", "--to", dest});
  // Exit codes 0 and 1 both pass; the byte comparisons below decide whether the wanted files were
  // saved.
  ASSERT_LE(run.Code, 1) << run.Err;
  for (const auto& [path, data] : Volume->Live)
    EXPECT_TRUE(ReadWholeFile(dest + path) == AsText(data)) << path;
  // Deleted files land beside the live ones; DIR1 is entered again for its deleted file.
  for (const auto& [path, data] : Volume->DeletedIntact)
    EXPECT_TRUE(ReadWholeFile(dest + path) == AsText(data)) << path;
  nlohmann::json summary = CliJson(run);
  EXPECT_EQ(summary["read_mode"], "FAT 1");
  // Root is read through FAT 1 and Deleted by free clusters, so one run reports both modes.
  EXPECT_EQ(summary["data_read_modes"], nlohmann::json::array({"FAT 1", "free clusters"}));
  EXPECT_TRUE(ReadWholeFile(Image) == before) << "the image changed";
}

TEST_P(CliReadModes, GlobalChoiceSetsTheDriveForEveryCommand) {
  TCliRun info = RunCli(Folder, {"--json", "info", Image});
  ASSERT_EQ(info.Code, 0) << info.Err;
  EXPECT_EQ(CliJson(info)["drive"]["read_mode"], "FAT 1");
  EXPECT_EQ(CliJson(info)["drive"]["fat_choice"], 1);

  // The tree with its fragmented folder lists whole through FAT 2 (a copy of FAT 1),
  // and not by consecutive clusters.
  const size_t entries = Volume->Live.size() + Volume->LiveFolders.size();
  // With 512-byte clusters DIR1 gets 512 / 32 + 4 = 20 files, which makes 42 live files and one
  // folder: 43 entries.
  TCliRun fat = RunCli(Folder, {"--json", "--fat", "2", "ls", Image, "-r"});
  ASSERT_EQ(fat.Code, 0) << fat.Err;
  EXPECT_EQ(CliJson(fat)["entries"].size(), entries);
  EXPECT_EQ(CliJson(fat)["read_mode"], "FAT 2");
  TCliRun noFat = RunCli(Folder, {"--json", "--no-fat", "ls", Image, "-r"});
  ASSERT_LE(noFat.Code, 1) << noFat.Err;
  EXPECT_EQ(CliJson(noFat)["read_mode"], "no FAT (consecutive)");
  // DIR1 goes on in a cluster that does not follow its first one, so a consecutive read misses the
  // rest of its entries.
  EXPECT_NE(CliJson(noFat)["entries"].size(), entries);
  // After the command, too.
  TCliRun after = RunCli(Folder, {"--json", "info", Image, "--free-clusters"});
  ASSERT_EQ(after.Code, 0) << after.Err;
  EXPECT_EQ(CliJson(after)["drive"]["read_mode"], "free clusters");
  // Free clusters is not a numbered FAT copy, so the number is null.
  EXPECT_TRUE(CliJson(after)["drive"]["fat_choice"].is_null());

  TCliRun text = RunCli(Folder, {"--no-fat", "info", Image});
  EXPECT_NE(text.Out.find("no FAT (consecutive)"), std::string::npos) << text.Out;
  // A FAT number beyond the volume's copies and two contradicting choices both end with code 2.
  TCliRun bad = RunCli(Folder, {"--fat", "3", "ls", Image});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_NE(bad.Err.find("2 FAT copies"), std::string::npos) << bad.Err;
  TCliRun both = RunCli(Folder, {"--fat", "1", "--no-fat", "ls", Image});
  EXPECT_EQ(both.Code, 2);
}

TEST_P(CliReadModes, CatAndTheDeletedListingUseTheFreeClusterPreset) {
  const std::string fragment = AsText(Volume->DeletedIntact.at("/Deleted fragment.bin"));
  TCliRun preset = RunCli(Folder, {"cat", Image, "Deleted/Deleted fragment.bin"});
  ASSERT_EQ(preset.Code, 0) << preset.Err;
  EXPECT_TRUE(preset.Out == fragment);
  // The size still matches because only the choice of clusters differs: the third cluster read is
  // K3's, not the fragment's.
  TCliRun consecutive = RunCli(Folder, {"cat", Image, "Deleted/Deleted fragment.bin", "--no-fat"});
  ASSERT_EQ(consecutive.Code, 0) << consecutive.Err;
  EXPECT_EQ(consecutive.Out.size(), fragment.size());
  EXPECT_FALSE(consecutive.Out == fragment);
  // The option after the command wins over the global one.
  TCliRun free = RunCli(
      Folder, {"--fat", "2", "cat", Image, "Deleted/Deleted fragment.bin", "--free-clusters"});
  EXPECT_TRUE(free.Out == fragment);

  TCliRun listing = RunCli(Folder, {"--json", "ls", Image, "Deleted", "-r"});
  ASSERT_EQ(listing.Code, 0) << listing.Err;
  // Without this flag the loop would also pass on a listing that lacks the fragment.
  bool seen = false;
  const nlohmann::json document = CliJson(listing);
  for (const auto& entry : document["entries"]) {
    if (entry["state"] != "deleted") {
      EXPECT_TRUE(entry["free_clusters"].is_null()) << entry.dump();
      continue;
    }
    // One cluster that is in use or cannot be found is enough to make a deleted file "poor".
    const uint64_t used =
        entry["used_clusters"].get<uint64_t>() + entry["missing_clusters"].get<uint64_t>();
    EXPECT_EQ(entry["condition"], used == 0 ? "good" : "poor") << entry.dump();
    if (entry["name"] == "Deleted fragment.bin") {
      seen = true;
      EXPECT_EQ(entry["free_clusters"], 4);
      EXPECT_EQ(entry["used_clusters"], 0);
    }
  }
  EXPECT_TRUE(seen) << listing.Out;
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores. It is also the key of the volume cache.
INSTANTIATE_TEST_SUITE_P(Volumes, CliReadModes, testing::ValuesIn(FragCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
