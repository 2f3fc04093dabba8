// End to end: a folder deleted as Windows leaves it (only the folder's own entry
// marked, the entries inside as they were, every chain freed). Everything
// reached through it is deleted in effect: listed, searched, shown and saved
// under "Deleted" and read as deleted files are, by their free clusters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

struct TVolumeKind {
  const char* Name;
  uint8_t FatType;
  uint32_t Clusters;
};

class WindowsDeletedFolder : public testing::TestWithParam<TVolumeKind> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    TImageBuilder b = TImageBuilder::Make(GetParam().FatType, GetParam().Clusters, 1);
    const TDirRef root = b.Root();
    const uint32_t keep = b.AddFile(root, "KEEP    TXT", Keep);
    const TDirRef older = b.AddDirectory(root, "OLDERS~1   ", 1, "Older stuff", true);
    // Windows frees the chains of everything inside and marks only the folder's
    // own entry; the entries inside keep their first byte.
    const auto freed = [&b](uint32_t first, size_t bytes) {
      for (uint32_t n = 0; n * b.BytesPerCluster() < bytes; ++n) b.SetFAT(first + n, 0);
    };
    freed(b.AddFile(older, "NOTES   TXT", Notes, "Notes.txt"), Notes.size());
    b.AddFile(older, "GONE    TXT", Gone, "", true);
    // A live file took this one's cluster: its condition is poor.
    b.AddRecord(older, TImageBuilder::MakeEntry("REUSED  TXT", AttrArchive, keep,
                                                static_cast<uint32_t>(Keep.size())));
    const TDirRef inner = b.AddDirectory(older, "INNER      ");
    b.SetFAT(inner.Cluster, 0);
    // Split around a live cluster: the free-cluster read steps over it, as the
    // clusters of deleted files are read.
    const std::vector<uint32_t> first = b.AllocateClusters(2);
    b.AddFile(root, "LIVE    BIN", PatternBytes(b.BytesPerCluster(), 9));
    const std::vector<uint32_t> second = b.AllocateClusters(2);
    std::vector<uint32_t> deep = first;
    deep.insert(deep.end(), second.begin(), second.end());
    ASSERT_EQ(deep[2], deep[1] + 2);
    Deep = PatternBytes(3 * b.BytesPerCluster() + 100, 4);
    b.WriteData(deep, Deep);
    b.AddLongNameEntry(inner, "Deep file.bin",
                       TImageBuilder::MakeEntry("DEEPFI~1BIN", AttrArchive, deep[0],
                                                static_cast<uint32_t>(Deep.size())));
    WriteFileBytes(Folder.Folder + "/win.img", b.Image);
    ImagePath = Folder.Folder + "/win.img";
  }

  TMtoolsImage Folder;  // only for its temporary folder
  std::string ImagePath;
  const std::vector<uint8_t> Keep = PatternBytes(700, 1);
  const std::vector<uint8_t> Notes = PatternBytes(1300, 2);
  const std::vector<uint8_t> Gone = PatternBytes(200, 3);
  std::vector<uint8_t> Deep;
};

TEST_P(WindowsDeletedFolder, EverythingInsideIsListedAndSavedAsDeleted) {
  const nlohmann::json listing =
      CliJson(RunCli(Folder.Folder, {"--json", "ls", ImagePath, "Deleted", "-r"}));
  std::map<std::string, std::pair<std::string, std::string>> rows;  // path -> state, condition
  for (const auto& entry : listing["entries"])
    rows[entry["path"]] = {entry["state"], entry["condition"]};
  const std::map<std::string, std::pair<std::string, std::string>> expected{
      {"Deleted/Older stuff", {"deleted", "good"}},
      {"Deleted/Older stuff/Notes.txt", {"deleted", "good"}},
      {"Deleted/Older stuff/_ONE.TXT", {"deleted", "good"}},
      {"Deleted/Older stuff/REUSED.TXT", {"deleted", "poor"}},
      {"Deleted/Older stuff/INNER", {"deleted", "good"}},
      {"Deleted/Older stuff/INNER/Deep file.bin", {"deleted", "good"}}};
  EXPECT_EQ(rows, expected) << listing.dump(1);

  const std::string to = Folder.Folder + "/out";
  const TCliRun saved = RunCli(Folder.Folder, {"recover", ImagePath, "Deleted", "--to", to});
  EXPECT_EQ(saved.Code, 0) << saved.Err;
  std::map<std::string, std::string> tree = TreeDigest(to);
  // Its cluster belongs to KEEP.TXT now: saved, but not the file it was.
  EXPECT_EQ(tree.erase("Older stuff/REUSED.TXT"), 1u);
  EXPECT_EQ(tree, (std::map<std::string, std::string>{
                      {"Older stuff", "<dir>"},
                      {"Older stuff/Notes.txt", Digest(AsText(Notes))},
                      {"Older stuff/_ONE.TXT", Digest(AsText(Gone))},
                      {"Older stuff/INNER", "<dir>"},
                      {"Older stuff/INNER/Deep file.bin", Digest(AsText(Deep))}}));

  const TCliRun cat =
      RunCli(Folder.Folder, {"cat", ImagePath, "Deleted/Older stuff/INNER/Deep file.bin"});
  EXPECT_EQ(cat.Code, 0) << cat.Err;
  EXPECT_EQ(Digest(cat.Out), Digest(AsText(Deep)));

  const nlohmann::json found =
      CliJson(RunCli(Folder.Folder, {"--json", "search", ImagePath, "*.bin"}));
  std::set<std::string> names;
  for (const auto& entry : found["entries"]) names.insert(entry["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"Deep file.bin", "LIVE.BIN"})) << found.dump(1);
}

// The live tree does not show what lies in the deleted folder.
TEST_P(WindowsDeletedFolder, RootListsOnlyTheLiveFiles) {
  const nlohmann::json listing = CliJson(RunCli(Folder.Folder, {"--json", "ls", ImagePath, "-r"}));
  std::set<std::string> paths;
  for (const auto& entry : listing["entries"]) paths.insert(entry["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{"Root/KEEP.TXT", "Root/LIVE.BIN"}));
}

INSTANTIATE_TEST_SUITE_P(Volumes, WindowsDeletedFolder,
                         testing::Values(TVolumeKind{"Fat12", FatType12, 3000},
                                         TVolumeKind{"Fat16", FatType16, 20000},
                                         TVolumeKind{"Fat32", FatType32, 70000}),
                         [](const testing::TestParamInfo<TVolumeKind>& row) {
                           return std::string(row.param.Name);
                         });

}  // namespace
