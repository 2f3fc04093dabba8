// Volumes made by mkfs.fat and filled and changed by mtools: the live listing
// matches mdir, deleted entries appear under "Deleted" with their long names,
// sizes, clusters and condition, and file data reads back byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "Sinks.h"
#include "diskfs/Names.h"
#include "diskfs/Stream.h"
#include "settings/Options.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"
#include "support/OptionsScope.h"

namespace {

// Builds FAT volumes with mkfs.fat and mtools and checks what the drive reader makes of them.
// Build fills an image, copies its bytes, deletes three files and a folder, then copies the bytes
// again. SetUp keeps that result by case name, so the tests of one case share it within a process.
// A test opens a drive over the stored bytes through Open, walks the folders and compares: the
// live tree with mdir's listing, deleted entries with the same files before the deletion, and
// contents with the bytes that were copied in.
struct TVolumeCase {
  const char* Name;
  uint32_t SizeKiB;
  int FatBits;
  int SectorsPerCluster;
  uint8_t ExpectedType;
};

// Path starts with a slash and uses "/" between folders, the form FilesBelow gives its keys, so a
// Path can be looked up there directly.
struct THostFile {
  std::string Path;  // "/DOCS/Report 2024 final.doc"
  std::vector<uint8_t> Data;
};

// What one volume case built: the image before and after the deletions.
struct TBuiltVolume {
  // Empty after a complete build. Otherwise it holds the tool's message, and the images not yet
  // read stay empty, so SetUp checks it before a test uses them.
  std::string Error;
  std::vector<THostFile> Live;
  std::vector<THostFile> Deleted;
  uint32_t TrashFiles = 0;
  uint32_t EntriesPerCluster = 0;
  std::vector<uint8_t> Before;
  std::vector<uint8_t> After;
  std::string Listing;  // mdir -/ -a after the deletions
};

// Does not return null: a failed step ends the build early with Error set, and the caller still
// gets the object.
std::shared_ptr<TBuiltVolume> Build(const TVolumeCase& c) {
  auto built = std::make_shared<TBuiltVolume>();
  TMtoolsImage image;
  if (!image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster, "TOLVANE")) {
    built->Error = image.LastError;
    return built;
  }
  // A directory record takes 32 bytes, so a 512-byte sector holds 16; a cluster of 8 sectors holds
  // 128.
  built->EntriesPerCluster = c.SectorsPerCluster * 16;
  // The sizes cover the edges: no data at all, exactly one 512-byte sector, and 70001 bytes, which
  // end inside a sector. "Fourteen chars" is one character longer than the 13 that fit in one
  // long-name record, so it needs two.
  built->Live = {
      {"/EMPTY.DAT", {}},
      {"/A very long file name.txt", PatternBytes(3000, 1)},
      {"/Fourteen chars", PatternBytes(1500, 2)},
      {"/DOCS/Report 2024 final.doc", PatternBytes(20000, 3)},
      {"/DOCS/SUB/DEEP.BIN", PatternBytes(70001, 4)},
      {"/DOCS/KEEP.TXT", PatternBytes(512, 5)},
  };
  // TODELETE.TXT fits a plain 8.3 name, so deletion loses its first letter. The other two have
  // long names, from which the whole name can still be read.
  built->Deleted = {
      {"/TODELETE.TXT", PatternBytes(5000, 6)},
      {"/Deleted long name.txt", PatternBytes(2600, 7)},
      {"/DOCS/Old report file.doc", PatternBytes(1200, 8)},
  };
  // Each step runs only while ok holds, so the first failure stops the rest and LastError still
  // describes it. Folders come first because the copies go into them.
  bool ok = image.MakeDir("/DOCS") && image.MakeDir("/DOCS/SUB") && image.MakeDir("/TRASH");
  for (const auto& file : built->Live) ok = ok && image.CopyIn(file.Path, file.Data);
  for (const auto& file : built->Deleted) ok = ok && image.CopyIn(file.Path, file.Data);
  // More records than one cluster of the folder holds.
  built->TrashFiles = built->EntriesPerCluster + 4;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> trash;
  // Names run from T100.TXT upwards and stay within 8.3, so each file takes one record. With 16
  // records per cluster there are 20 files, T100 to T119.
  for (uint32_t i = 0; i < built->TrashFiles; ++i) {
    trash.push_back({"T" + std::to_string(100 + i) + ".TXT", PatternBytes(10, 100 + i)});
  }
  ok = ok && image.CopyInMany("/TRASH", trash);
  if (!ok) {
    built->Error = image.LastError;
    return built;
  }
  // Must be read before the first deletion: the tests take the original first clusters from this
  // copy.
  built->Before = image.ReadImage();
  for (const auto& file : built->Deleted) ok = ok && image.Delete(file.Path);
  ok = ok && image.DeleteTree("/TRASH");
  if (!ok) {
    built->Error = image.LastError;
    return built;
  }
  built->After = image.ReadImage();
  built->Listing = image.DirListing();
  return built;
}

class MtoolsVolume : public testing::TestWithParam<TVolumeCase> {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
    static std::map<std::string, std::shared_ptr<TBuiltVolume>> cache;
    // A reference into the map, so the assignment below stores the built volume for the next test.
    // A failed build is stored as well and is reported again without another run of the tools.
    auto& slot = cache[GetParam().Name];
    if (!slot) slot = Build(GetParam());
    Volume = slot;
    ASSERT_EQ(Volume->Error, "");
    AppOptions().DeletedUseMultiByte = false;
    AppOptions().DeletedCharAnsi = "_";
  }

  // A drive over one of the two images, opened with the defaults: a used volume
  // follows FAT 1.
  std::unique_ptr<TFATdrive> Open(const std::vector<uint8_t>& bytes) {
    // The drive is opened on a reference to the device, so the fixture holds the device for as
    // long as the test runs. A second Open may grow the vector, but the devices themselves do not
    // move.
    Devices.push_back(MakeMemoryDevice(bytes));
    auto drive = OpenWholeDrive(*Devices.back());
    EXPECT_TRUE(drive->LayoutValid);
    EXPECT_EQ(drive->FATType, GetParam().ExpectedType);
    EXPECT_EQ(drive->Caption, "TOLVANE");  // the root's label, as fatlabel prints it
    EXPECT_EQ(drive->FatChoice, 1);
    return drive;
  }

  // A copy of every file below `folder` by its "/"-path (the visit frees what it loaded).
  static std::map<std::string, TFATFile> FilesBelow(TFATDirectory& folder, bool deletedMode) {
    std::map<std::string, TFATFile> files;
    // In deleted mode the names still carry the raw marker byte, so the keys go through
    // DisplayName and depend on the options set in SetUp.
    folder.ForEachChild(
        [&](TObject& child, void*) {
          if (auto* file = dynamic_cast<TFATFile*>(&child)) {
            files[SlashPath(*file) + DisplayName(file->Name)] = *file;
          }
          return true;
        },
        deletedMode, nullptr, true, deletedMode);
    return files;
  }

  // Gives the folder that holds the file, with a slash at both ends. Everything before the first
  // backslash is dropped, so a path ending in \DOCS\SUB becomes "/DOCS/SUB/"; a path without a
  // backslash is the root and gives "/".
  static std::string SlashPath(const TCustomFile& file) {
    std::string path;
    file.GetPath(nullptr, path);
    const size_t top = path.find('\\');
    path = top == std::string::npos ? "" : path.substr(top);
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path + "/";
  }

  std::shared_ptr<TBuiltVolume> Volume;
  TOptionsScope Options;
  std::vector<std::unique_ptr<TDevice>> Devices;
};

TEST_P(MtoolsVolume, LiveListingMatchesMdir) {
  auto drive = Open(Volume->After);
  using TRow = std::tuple<std::string, std::string, bool, uint32_t>;
  std::set<TRow> expected;
  for (const TMdirEntry& e : ParseMdirListing(Volume->Listing)) {
    expected.insert({e.Folder, e.Name, e.IsDir, e.Size});
  }
  // Six live files and the folders DOCS and SUB make eight rows. Without this check, a listing
  // that failed to parse could match an empty walk.
  ASSERT_GE(expected.size(), 8u);
  std::set<TRow> listed;
  const TChildVisitor collect = [&](TObject& child, void*) {
    std::string path;
    if (auto* file = dynamic_cast<TFATFile*>(&child)) {
      std::string folder = SlashPath(*file);
      // Brings "/DOCS/" to "/DOCS" for the comparison with mdir's rows, while the root stays "/".
      if (folder.size() > 1) folder.pop_back();
      listed.insert({folder, file->Name, false, file->Size});
    } else if (auto* dir = dynamic_cast<TFATDirectory*>(&child)) {
      dir->GetPath(nullptr, path);
      const size_t first = path.find('\\');
      const size_t last = path.rfind('\\');
      // A folder's own path includes its name, so the parent is what lies between the first and
      // last backslash: \DOCS\SUB gives \DOCS. A single backslash means the folder lies in the
      // root.
      std::string folder = first == last ? "/" : path.substr(first, last - first);
      for (char& ch : folder) ch = ch == '\\' ? '/' : ch;
      listed.insert({folder, dir->Name, true, 0});
    }
    return true;
  };
  EXPECT_TRUE(drive->RootFolder->ForEachChild(collect, false, nullptr, true, false));
  EXPECT_EQ(listed, expected) << Volume->Listing;
}

TEST_P(MtoolsVolume, DeletedEntriesAppearUnderDeleted) {
  auto before = Open(Volume->Before);
  const auto liveBefore = FilesBelow(*before->RootFolder, false);
  auto drive = Open(Volume->After);
  TFATDirectory& deleted = *drive->DeletedFolder;
  deleted.LoadChildren(true, true);

  // Name under "Deleted" as a deleted short name shows with the replacement.
  const std::map<std::string, std::string> shownAs = {
      {"/TODELETE.TXT", "/_ODELETE.TXT"},
      {"/Deleted long name.txt", "/Deleted long name.txt"},
      {"/DOCS/Old report file.doc", "/DOCS/Old report file.doc"},
  };
  const auto found = FilesBelow(deleted, true);
  for (const auto& file : Volume->Deleted) {
    const auto it = found.find(shownAs.at(file.Path));
    ASSERT_NE(it, found.end()) << file.Path;
    const TFATFile& entry = it->second;
    EXPECT_EQ(entry.State, StateDeleted) << file.Path;
    EXPECT_EQ(entry.Condition, ConditionGood) << file.Path;
    EXPECT_EQ(entry.Size, file.Data.size()) << file.Path;
    ASSERT_TRUE(liveBefore.count(file.Path)) << file.Path;
    // Deleting must leave the start cluster in the record; without it there would be nowhere to
    // begin reading the data.
    EXPECT_EQ(entry.FirstCluster, liveBefore.at(file.Path).FirstCluster) << file.Path;
    // Fresh volumes store files contiguously: consecutive clusters bring them back.
    EXPECT_EQ(ReadWholeFile(*drive, entry.FirstCluster, entry.Size, 0), file.Data) << file.Path;
  }
  // The deleted folder with its deleted files; no live file shows there.
  auto* trash = ChildNamed<TFATDirectory>(deleted, "\xE5RASH");
  ASSERT_NE(trash, nullptr);
  EXPECT_EQ(trash->State, StateDeleted);
  EXPECT_EQ(trash->Condition, ConditionGood);
  EXPECT_EQ(ChildNamed<TFATFile>(deleted, "A very long file name.txt"), nullptr);
  auto* docs = ChildNamed<TFATDirectory>(deleted, "DOCS");
  ASSERT_NE(docs, nullptr);
  // DOCS was not deleted. It is shown here because a deleted file lies inside it, and it keeps its
  // live state.
  EXPECT_EQ(docs->State, StateLive);

  // Its chain is cleared, so only its first cluster is read: "." and ".." and the
  // records after them, all deleted, and nothing from anywhere else.
  trash->LoadChildren(true, true);
  ASSERT_NE(trash->Children, nullptr);
  // "." and ".." take two records of the first cluster. With 16 per cluster, 14 of the 20 files
  // are found; the other six lie in the next cluster, which the cleared chain no longer reaches.
  EXPECT_EQ(trash->Children->size(), Volume->EntriesPerCluster - 2);
  for (uint32_t i = 0; i < trash->Children->size(); ++i) {
    auto* file = dynamic_cast<TFATFile*>((*trash->Children)[i].get());
    ASSERT_NE(file, nullptr);
    // Name holds the raw marker in place of the "T"; the replacement character comes in only
    // through DisplayName. The index also checks that records keep their order on disk.
    EXPECT_EQ(file->Name, "\xE5" + std::to_string(100 + i) + ".TXT");
    EXPECT_EQ(file->State, StateDeleted);
    EXPECT_EQ(file->Size, 10u);
  }
}

TEST_P(MtoolsVolume, LiveFilesReadBackThroughTheFat) {
  auto drive = Open(Volume->After);
  const auto files = FilesBelow(*drive->RootFolder, false);
  for (const auto& file : Volume->Live) {
    ASSERT_TRUE(files.count(file.Path)) << file.Path;
    const TFATFile& entry = files.at(file.Path);
    EXPECT_EQ(entry.Size, file.Data.size());
    // Read once through FAT 1 and once through FAT 2, so both copies must lead to the same data.
    EXPECT_EQ(ReadWholeFile(*drive, entry.FirstCluster, entry.Size, 1), file.Data) << file.Path;
    EXPECT_EQ(ReadWholeFile(*drive, entry.FirstCluster, entry.Size, 2, 777), file.Data)
        << file.Path;

    // The stream: odd chunk sizes, a seek into the middle, the size query.
    TFATStream stream(*drive, 1, entry.Size, entry.FirstCluster);
    EXPECT_EQ(stream.GetSize(), static_cast<int64_t>(file.Data.size()));
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(1000);
    // 333 does not divide 512, so reads cross sector and cluster borders. The loop ends when Read
    // returns zero or less.
    for (int32_t n; (n = stream.Read(buffer.data(), 333)) > 0;) {
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(bytes, file.Data) << file.Path;
    if (file.Data.size() > 5000) {
      // For the 20000-byte file this is 15679, which is 319 bytes into a sector, so the seek has
      // to land inside one. The 1000 bytes read from there end well before the end of the file.
      const int64_t middle = static_cast<int64_t>(file.Data.size()) - 4321;
      EXPECT_EQ(stream.Seek(middle, TFATStream::FromBeginning), middle);
      ASSERT_EQ(stream.Read(buffer.data(), 1000), 1000);
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.Data.begin() + middle))
          << file.Path;
    }
  }
}

// The type follows from the cluster count: below 4085 is FAT12, below 65525 FAT16, and above that
// FAT32. 4096 KiB in 2 KiB clusters gives at most 2048, 8192 KiB in 512-byte clusters at most
// 16384, and 40960 KiB at most 81920. Changing a size or cluster size can move a case to another
// type.
INSTANTIATE_TEST_SUITE_P(Volumes, MtoolsVolume,
                         testing::Values(TVolumeCase{"Fat12Floppy", 1440, 12, 1, FatType12},
                                         TVolumeCase{"Fat12Clusters2K", 4096, 12, 4, FatType12},
                                         TVolumeCase{"Fat16Clusters512", 8192, 16, 1, FatType16},
                                         TVolumeCase{"Fat16Clusters4K", 65536, 16, 8, FatType16},
                                         TVolumeCase{"Fat32Clusters512", 40960, 32, 1, FatType32}),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
