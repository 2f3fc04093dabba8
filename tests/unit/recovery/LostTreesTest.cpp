// find-lost over volumes that mtools filled and mkfs.fat formatted again: each
// lost folder is listed once, files read by consecutive clusters hide their own
// bodies, and the old root's later clusters come back as fragments. Deleted
// trees whose top entry was reused, and deleted files of folders that a format
// cut off, come back with their names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

/// First clusters by path, from `ls -r --json` of the image as it is now.
std::map<std::string, uint64_t> ClustersByPath(const std::string& image) {
  std::map<std::string, uint64_t> clusters;
  const nlohmann::json listing = RunCliJson({"ls", image, "-r"});
  for (const auto& entry : listing["entries"])
    clusters[entry["path"].get<std::string>()] = entry["cluster"].get<uint64_t>();
  return clusters;
}

/// Names of the items at the top of "Lost".
std::set<std::string> TopLevel(const nlohmann::json& found) {
  std::set<std::string> names;
  for (const auto& entry : found["entries"]) {
    const std::string path = entry["path"];
    if (path.find('/', 5) == std::string::npos) names.insert(entry["name"].get<std::string>());
  }
  return names;
}

class LostTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  /// Formats the image again over what it holds, as a user's quick format does.
  void Reformat(const std::string& fatBits, const std::string& sectorsPerCluster) {
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", fatBits, "-s", sectorsPerCluster, "-n", "NEWVOL", "-i",
                          "22222222", Image.ImagePath}),
              0);
  }
  TMtoolsImage Image;
};

// A folder moved into a folder made after it sits at a lower cluster than its
// new parent; a file whose every cluster starts like a JPEG shows the body of a
// large file. After a format both folders are lost.
TEST_F(LostTrees, EachLostFolderOnceAndNoFileBodiesAsFiles) {
  ASSERT_TRUE(Image.Create(20480, 16, 4, "OLDVOL")) << Image.LastError;
  ASSERT_TRUE(Image.MakeDir("/LOW"));
  const std::vector<uint8_t> inner = PatternBytes(3000, 1);
  ASSERT_TRUE(Image.CopyIn("/LOW/INNER.TXT", inner));
  ASSERT_TRUE(Image.MakeDir("/HIGH"));
  std::vector<uint8_t> body = PatternBytes(20 * 2048 + 100, 2);
  for (size_t at = 0; at < body.size(); at += 2048) {
    body[at] = 0xFF;
    body[at + 1] = 0xD8;
  }
  ASSERT_TRUE(Image.CopyIn("/HIGH/BODY.JPG", body));
  ASSERT_TRUE(Image.RunTool({"mmove", "::/LOW", "::/HIGH/LOW"})) << Image.LastError;
  const auto clusters = ClustersByPath(Image.ImagePath);
  ASSERT_LT(clusters.at("Root/HIGH/LOW"), clusters.at("Root/HIGH"));
  Reformat("16", "4");

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunCliJson({"find-lost", Image.ImagePath, "--to", to, "--overwrite", "never"});
  const std::string high = "cluster " + std::to_string(clusters.at("Root/HIGH"));
  EXPECT_EQ(TopLevel(found), std::set<std::string>{high}) << found.dump(1);
  EXPECT_EQ(found["saved"]["files"], 2) << found.dump(1);
  EXPECT_EQ(ReadFileBytes(fs::path(to) / high / "BODY.JPG"), body);
  EXPECT_EQ(ReadFileBytes(fs::path(to) / high / "LOW" / "INNER.TXT"), inner);
}

/// Orders file contents. The vectors' own operator<=> makes GCC 12 at -O3 warn
/// of a memcmp bound beyond any object (-Wstringop-overread).
struct TBytesOrder {
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

/// Every file below `folder`, by content.
std::multiset<std::vector<uint8_t>, TBytesOrder> ContentsBelow(const fs::path& folder) {
  std::multiset<std::vector<uint8_t>, TBytesOrder> contents;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) contents.insert(ReadFileBytes(item.path()));
  return contents;
}

// The old root spans many clusters among the files' data; the format zeroes only
// its first one. Its later clusters start no folder and hold no label, yet they
// hold the entries of most root files.
TEST_F(LostTrees, OldRootFragmentsBringBackTheRootFiles) {
  ASSERT_TRUE(Image.Create(40000, 32, 1, "OLDVOL")) << Image.LastError;
  std::map<std::string, std::vector<uint8_t>> rootFiles, docFiles;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> batch;
  uint32_t seed = 100;
  const auto copyBatch = [&](const std::string& folder,
                             std::map<std::string, std::vector<uint8_t>>& into, int count,
                             const std::string& stem) {
    batch.clear();
    for (int i = 0; i < count; ++i, ++seed) {
      const std::string name = stem + " " + std::to_string(seed) + " of the year.txt";
      batch.emplace_back(name, PatternBytes(300 + seed * 37 % 3000, seed));
      into[name] = batch.back().second;
    }
    ASSERT_TRUE(Image.CopyInMany(folder, batch)) << Image.LastError;
  };
  copyBatch("/", rootFiles, 40, "Report number");
  ASSERT_TRUE(Image.MakeDir("/Documents"));
  copyBatch("/Documents", docFiles, 20, "Letter");
  copyBatch("/", rootFiles, 40, "Invoice");
  // A deleted root file comes back too: a fragment lists deleted entries.
  ASSERT_TRUE(Image.Delete("/Report number 110 of the year.txt"));
  Reformat("32", "1");
  ASSERT_TRUE(RunCliJson({"ls", Image.ImagePath})["entries"].size() <= 1u);

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunCliJson({"find-lost", Image.ImagePath, "-r", "--to", to, "--overwrite", "all"});
  size_t fragments = 0;
  for (const std::string& name : TopLevel(found))
    if (name.starts_with("fragment at cluster ")) ++fragments;
  EXPECT_GE(fragments, 2u) << found.dump(1);

  const auto saved = ContentsBelow(to);
  size_t rootMissing = 0;
  for (const auto& [name, data] : rootFiles) rootMissing += saved.count(data) == 0;
  for (const auto& [name, data] : docFiles)
    EXPECT_EQ(saved.count(data), 1u) << "Documents/" << name;
  // Only the entries in the old root's first cluster (512 bytes: the label and
  // three files of four records each) are gone.
  EXPECT_LE(rootMissing, 4u) << found.dump(1);
  // Long names come back, except where a cluster begins inside one.
  std::set<std::string> names;
  for (const auto& entry : found["entries"]) names.insert(entry["name"].get<std::string>());
  size_t longNames = 0;
  for (const auto& [name, data] : rootFiles) longNames += names.count(name);
  EXPECT_GE(longNames, rootFiles.size() * 3 / 4);
}

// ---------------------------------------------------------------------------
// Deleted trees

struct TVolumeKind {
  const char* Name;
  int FatBits;
  uint32_t SizeKiB;
};

/// The files of a tree below its top folder, by their path there.
using TTreeFiles = std::map<std::string, std::vector<uint8_t>>;

/// "Top folder" with two levels of subfolders; every name a long one.
TTreeFiles DeletedTreeFiles() {
  TTreeFiles files;
  uint32_t seed = 40;
  for (const char* path :
       {"Alpha notes.txt", "Beta data.bin", "Sub one/Gamma notes.txt", "Sub one/Delta data.bin",
        "Sub one/Deep down/Epsilon notes.txt", "Sub one/Deep down/Zeta data.bin",
        "Sub two/Eta notes.txt", "Sub two/Theta data.bin", "Sub two/Iota notes.txt"}) {
    files[path] = PatternBytes(1000 + seed * 613 % 9000, seed);
    ++seed;
  }
  return files;
}
const std::vector<std::string> DeletedTreeFolders = {"Sub one", "Sub one/Deep down", "Sub two"};

/// Checks what `find-lost --to` saved against the deleted tree: every file of
/// the subfolders (the top folder's own block may hold the new file now) comes
/// back once, byte for byte, under its name and the names of the folders that
/// led to it. Returns how many of the tree's files came back.
size_t CheckSavedTree(const TTreeFiles& tree, const fs::path& to) {
  std::map<std::vector<uint8_t>, std::vector<std::string>, TBytesOrder> saved;
  for (const auto& item : fs::recursive_directory_iterator(to)) {
    if (!item.is_regular_file()) continue;
    // The path below the lost folder ("cluster N") that holds it.
    const fs::path relative = fs::relative(item.path(), to);
    fs::path below;
    for (auto part = std::next(relative.begin()); part != relative.end(); ++part) below /= *part;
    saved[ReadFileBytes(item.path())].push_back(
        (below.empty() ? relative : below).generic_string());
  }
  size_t found = 0;
  for (const auto& [path, data] : tree) {
    const auto hit = saved.find(data);
    const bool inSubfolder = path.find('/') != std::string::npos;
    if (hit == saved.end()) {
      EXPECT_FALSE(inSubfolder) << path << " was not saved";
      continue;
    }
    ++found;
    EXPECT_EQ(hit->second.size(), 1u) << path;
    // "Sub one/Deep down/Zeta data.bin" may lie below "cluster N" as it is, or
    // from "Deep down" on when only that folder was found.
    const std::string& at = hit->second.front();
    EXPECT_TRUE(path == at || path.ends_with("/" + at)) << path << " saved as " << at;
  }
  return found;
}

class DeletedTrees : public testing::TestWithParam<TVolumeKind> {
 protected:
  void SetUp() override {
    if (!std::getenv("TOLVANE_CLI")) GTEST_SKIP() << "TOLVANE_CLI not set";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(GetParam().SizeKiB, GetParam().FatBits, 1, "OLDVOL"))
        << Image.LastError;
  }
  TMtoolsImage Image;
};

// mdeltree, then a new file in the root takes the top folder's entry (and, as
// mtools allocates, its first cluster): the subfolders survive holding only
// deleted entries.
TEST_P(DeletedTrees, TreeDeletedByMtoolsWhoseTopEntryWasReusedComesBackWithItsNames) {
  const TTreeFiles tree = DeletedTreeFiles();
  ASSERT_TRUE(Image.MakeDir("/Top folder"));
  for (const std::string& folder : DeletedTreeFolders)
    ASSERT_TRUE(Image.MakeDir("/Top folder/" + folder));
  for (const auto& [path, data] : tree)
    ASSERT_TRUE(Image.CopyIn("/Top folder/" + path, data)) << Image.LastError;
  ASSERT_TRUE(Image.DeleteTree("/Top folder")) << Image.LastError;
  ASSERT_TRUE(Image.CopyIn("/New file.txt", PatternBytes(100, 7))) << Image.LastError;

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunCliJson({"find-lost", Image.ImagePath, "-r", "--to", to, "--overwrite", "never"});
  EXPECT_GE(CheckSavedTree(tree, to), 7u) << found.dump(1);
  for (const auto& entry : found["entries"]) {
    if (entry["kind"] != "file" || entry["state"] != "deleted") continue;
    EXPECT_EQ(entry["condition"], "good") << entry.dump();
  }
}

// The folders of a card that a quick format cut off: their deleted photos come
// back under their names, beside the live ones.
TEST_P(DeletedTrees, DeletedFilesOfFoldersCutOffByAFormatComeBackWithTheirNames) {
  ASSERT_TRUE(Image.MakeDir("/DCIM"));
  ASSERT_TRUE(Image.MakeDir("/DCIM/100PHOTO"));
  std::map<std::string, std::string> photos;  // name -> digest
  for (int i = 1; i <= 5; ++i) {
    // Names of two records each: the folder fits its first cluster (a later one,
    // read without its chain, would come back as a fragment).
    const std::string name = "Trip 0" + std::to_string(i) + ".jpg";
    const std::vector<uint8_t> data = PatternBytes(size_t{7000} * i + 5, 60 + i);
    photos[name] = Digest(std::string(data.begin(), data.end()));
    ASSERT_TRUE(Image.CopyIn("/DCIM/100PHOTO/" + name, data)) << Image.LastError;
  }
  ASSERT_TRUE(Image.Delete("/DCIM/100PHOTO/Trip 02.jpg"));
  ASSERT_TRUE(Image.Delete("/DCIM/100PHOTO/Trip 04.jpg"));
  ASSERT_EQ(RunProgram({"mkfs.fat", "-F", std::to_string(GetParam().FatBits), "-s", "1", "-i",
                        "22222222", Image.ImagePath}),
            0);

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunCliJson({"find-lost", Image.ImagePath, "-r", "--to", to, "--overwrite", "never"});
  EXPECT_EQ(found["saved"]["files"], 5) << found.dump(1);
  std::map<std::string, std::string> saved;
  for (const auto& item : fs::recursive_directory_iterator(to))
    if (item.is_regular_file() && item.path().parent_path().filename() == "100PHOTO")
      saved[item.path().filename().string()] = Digest(ReadWholeFile(item.path().string()));
  EXPECT_EQ(saved, photos);
}

INSTANTIATE_TEST_SUITE_P(Volumes, DeletedTrees,
                         testing::Values(TVolumeKind{"Fat12", 12, 1440},
                                         TVolumeKind{"Fat16", 16, 16384},
                                         TVolumeKind{"Fat32", 32, 40000}),
                         [](const testing::TestParamInfo<TVolumeKind>& row) {
                           return std::string(row.param.Name);
                         });

/// The image mounted by the kernel's FAT driver on a loop device, for as long as
/// the object lives.
class TKernelMount {
 public:
  explicit TKernelMount(const std::string& image) : Point(image + ".mnt") {
    fs::create_directory(Point);
    std::string output;
    Mounted = RunProgram({"mount", "-o", "loop", "-t", "vfat", image, Point}, &output) == 0;
    if (!Mounted) Error = output;
  }
  ~TKernelMount() { Unmount(); }
  bool Unmount() {
    if (!Mounted) return true;
    sync();
    Mounted = RunProgram({"umount", Point}) != 0;
    return !Mounted;
  }
  std::string Point;
  bool Mounted = false;
  std::string Error;
};

// The same tree written, removed with rm -rf and followed by a new file, by the
// Linux kernel's FAT driver.
TEST_P(DeletedTrees, TreeDeletedByTheKernelWhoseTopEntryWasReusedComesBackWithItsNames) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
  const TTreeFiles tree = DeletedTreeFiles();
  {
    TKernelMount mount(Image.ImagePath);
    if (!mount.Mounted) GTEST_SKIP() << "no vfat loop mount here: " << mount.Error;
    const fs::path top = fs::path(mount.Point) / "Top folder";
    for (const std::string& folder : DeletedTreeFolders) fs::create_directories(top / folder);
    for (const auto& [path, data] : tree) WriteFileBytes(top / path, data);
    ASSERT_TRUE(mount.Unmount());
  }
  {
    // A fresh mount, as after a restart: the removal frees what the writes took.
    TKernelMount mount(Image.ImagePath);
    ASSERT_TRUE(mount.Mounted) << mount.Error;
    fs::remove_all(fs::path(mount.Point) / "Top folder");
    ASSERT_TRUE(mount.Unmount());
  }
  {
    TKernelMount mount(Image.ImagePath);
    ASSERT_TRUE(mount.Mounted) << mount.Error;
    WriteFileBytes(fs::path(mount.Point) / "New file.txt", PatternBytes(100, 7));
    ASSERT_TRUE(mount.Unmount());
  }
  const nlohmann::json listing = RunCliJson({"ls", Image.ImagePath});
  ASSERT_EQ(listing["entries"].size(), 1u) << listing.dump(1);

  const std::string to = Image.Folder + "/out";
  const nlohmann::json found =
      RunCliJson({"find-lost", Image.ImagePath, "-r", "--to", to, "--overwrite", "never"});
  EXPECT_GE(CheckSavedTree(tree, to), 7u) << found.dump(1);
}

}  // namespace
