// The lost data search on images built in memory: what becomes a lost directory
// or file, what a reachable tree hides, loops, deep trees, Cancel and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "recovery/LostData.h"
#include "settings/Options.h"
#include "support/FakeSources.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"
#include "support/OptionsScope.h"

namespace {

/// A memory device over the built image and the whole-medium drive on it.
struct TOpened {
  explicit TOpened(const TImageBuilder& image) : Device(image.MakeDevice()) {
    Drive = OpenWholeDrive(*Device);
  }
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

std::vector<std::string> LostNames(const TFATdrive& drive) {
  std::vector<std::string> names;
  if (drive.LostFolder && drive.LostFolder->Children)
    for (const auto& child : *drive.LostFolder->Children) names.push_back(DisplayNameOf(*child));
  return names;
}

TObject* LostItem(const TFATdrive& drive, const std::string& name) {
  for (const auto& child : *drive.LostFolder->Children)
    if (DisplayNameOf(*child) == name) return child.get();
  return nullptr;
}

/// Zeroes the 32-byte record named `name11` inside the byte area (the last record
/// of a directory, so that the directory simply ends before it).
void WipeRecord(TImageBuilder& image, uint64_t offset, uint64_t bytes, const std::string& name11) {
  for (uint64_t at = offset; at + 32 <= offset + bytes; at += 32)
    if (std::memcmp(&image.Image[at], name11.data(), 11) == 0) {
      std::memset(&image.Image[at], 0, 32);
      return;
    }
  FAIL() << "no record " << name11;
}

void WipeRootRecord(TImageBuilder& image, const std::string& name11) {
  WipeRecord(image, uint64_t{image.RootDirSector()} * 512, uint64_t{image.RootDirSectors()} * 512,
             name11);
}

std::vector<uint8_t> JpegCluster() {
  std::vector<uint8_t> data(512, 'x');
  const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::memcpy(data.data(), header, sizeof header);
  return data;
}

/// MPEG-1 Layer III frames, 128 kbit/s, 44100 Hz, no CRC: 417 bytes each.
std::vector<uint8_t> Mp3Stream(size_t bytes) {
  std::vector<uint8_t> data(bytes, 0);
  for (size_t at = 0; at + 4 <= bytes; at += 417) {
    data[at] = 0xFF;
    data[at + 1] = 0xFB;
    data[at + 2] = 0x90;
    data[at + 3] = 0x00;
  }
  return data;
}

/// Answers `UpdateDue` at every call, so every refresh point runs.
struct TFastClock {
  TFastClock() {
    SetTickSource([this] { return Tick += 1000; });
  }
  ~TFastClock() { SetTickSource({}); }
  uint32_t Tick = 0;
};

/// Presses Cancel at the `cancelAt`-th message pump.
class TCancellingPump : public IMessagePump {
 public:
  TCancellingPump(TStatusDialog& dialog, int cancelAt) : Dialog(dialog), CancelAt(cancelAt) {
    SetMessagePump(this);
  }
  ~TCancellingPump() override { SetMessagePump(nullptr); }
  void ProcessMessages() override {
    if (++Calls >= CancelAt) Dialog.Cancelled = true;
  }
  TStatusDialog& Dialog;
  int CancelAt;
  int Calls = 0;
};

TImageBuilder Fat16() {
  return TImageBuilder::Make(FatType16, 5000, 1);
}

// ---------------------------------------------------------------------------
// What is found

TEST(LostData, OrphanedDirectoryIsListedAndItsTreeIsNot) {
  TImageBuilder image = Fat16();
  image.AddFile(image.Root(), "KEEP    TXT", std::vector<uint8_t>(700, 'k'));
  const TDirRef parent = image.AddDirectory(image.Root(), "PARENT     ");
  const TDirRef child = image.AddDirectory(parent, "CHILD      ");
  image.AddFile(child, "PHOTO   JPG", JpegCluster());
  image.AddFile(parent, "NOTES   TXT", std::vector<uint8_t>(1500, 'n'));
  WipeRootRecord(image, "PARENT     ");
  TOpened opened(image);

  TStatusDialog dialog;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);

  // The child folder and the JPEG inside it are reached from the lost folder.
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(parent.Cluster)});
  auto* lost = dynamic_cast<TFATDirectory*>(
      LostItem(*opened.Drive, "cluster " + std::to_string(parent.Cluster)));
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->State, StateLost);
  EXPECT_EQ(lost->FirstCluster, parent.Cluster);
  EXPECT_EQ(lost->Parent, opened.Drive->LostFolder.get());
  EXPECT_EQ(lost->Children, nullptr);
  lost->LoadChildren(false, false);
  ASSERT_NE(lost->Children, nullptr);
  std::set<std::string> names;
  for (const auto& item : *lost->Children) names.insert(DisplayNameOf(*item));
  EXPECT_EQ(names, (std::set<std::string>{"CHILD", "NOTES.TXT"}));
  // Every cluster of the range was counted exactly once.
  EXPECT_EQ(dialog.Position, dialog.MaxValue);
  EXPECT_FALSE(opened.Device->Cacheable);
  EXPECT_FALSE(dialog.Visible);
}

TEST(LostData, IntactDriveLeavesLostEmpty) {
  TImageBuilder image = Fat16();
  const TDirRef docs = image.AddDirectory(image.Root(), "DOCS       ");
  image.AddFile(docs, "PHOTO   JPG", JpegCluster());
  image.AddFile(image.Root(), "SONG    MP3", Mp3Stream(3 * 512));
  TOpened opened(image);
  TStatusDialog dialog;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);
  EXPECT_TRUE(LostNames(*opened.Drive).empty());
  EXPECT_EQ(dialog.Position, dialog.MaxValue);
}

TEST(LostData, EmptySubdirectoryStartIsNotListed) {
  TImageBuilder image = Fat16();
  const TDirRef empty = image.AddDirectory(image.Root(), "EMPTY      ");
  const TDirRef full = image.AddDirectory(image.Root(), "FULL       ");
  image.AddFile(full, "A       TXT", std::vector<uint8_t>(10, 'a'));
  // A deleted slot that is no file (the remains of a long-name slot) holds nothing.
  const TDirRef junk = image.AddDirectory(image.Root(), "JUNK       ");
  TDirEntry remains = TImageBuilder::MakeEntry("Ff?i?l?e?5?", 0, 0, 0xFFFFFFFF, 0xFFFF, 0xFFFF);
  remains[0] = 0xE5;
  image.AddRecord(junk, remains);
  WipeRootRecord(image, "FULL       ");
  WipeRootRecord(image, "EMPTY      ");
  WipeRootRecord(image, "JUNK       ");
  TOpened opened(image);
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(full.Cluster)});
  (void)empty;
}

// After `rm -rf` and a write that took the top folder's entry, each folder of
// the tree holds only deleted entries: it is no empty folder. It lists them,
// and its deleted subfolder and files are reached through it.
TEST(LostData, SubdirectoryStartHoldingOnlyDeletedEntriesIsListedWithThem) {
  TImageBuilder image = Fat16();
  const TDirRef top = image.AddDirectory(image.Root(), "TOP        ", 1, "", true);
  const TDirRef sub = image.AddDirectory(top, "SUB        ", 1, "", true);
  image.AddFile(sub, "HOLIDA~1JPG", JpegCluster(), "Holiday photo.jpg", true);
  image.AddFile(top, "NOTES   TXT", std::vector<uint8_t>(700, 'n'), "", true);
  WipeRootRecord(image, "\xE5OP        ");
  TOpened opened(image);
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  ASSERT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(top.Cluster)});
  auto& lost = dynamic_cast<TFATDirectory&>(*LostItem(*opened.Drive, LostNames(*opened.Drive)[0]));
  lost.LoadChildren(false, false);
  ASSERT_EQ(lost.Children->size(), 2u);
  auto& folder = dynamic_cast<TFATDirectory&>(*(*lost.Children)[0]);
  EXPECT_EQ(DisplayNameOf(folder), "_UB");
  EXPECT_TRUE(folder.IsDeleted());
  EXPECT_EQ(DisplayNameOf(*(*lost.Children)[1]), "_OTES.TXT");
  folder.LoadChildren(false, false);
  ASSERT_EQ(folder.Children->size(), 1u);
  const auto& photo = dynamic_cast<const TFATFile&>(*(*folder.Children)[0]);
  EXPECT_EQ(DisplayNameOf(photo), "Holiday photo.jpg");
  EXPECT_EQ(photo.Condition, ConditionGood);
}

TEST(LostData, FilesAreNamedByClusterAndTypeWithTheDefaultSize) {
  TOptionsScope options;
  AppOptions().LostDefaultSize = 12345;
  TImageBuilder image = Fat16();
  // Three JPEG starts in a row are three files; three MP3 clusters in a row are one.
  const std::vector<uint32_t> jpegs = image.AllocateClusters(3);
  for (uint32_t c : jpegs) image.WriteData({c}, JpegCluster());
  const std::vector<uint32_t> mp3 = image.AllocateClusters(3);
  image.WriteData(mp3, Mp3Stream(3 * 512));
  TOpened opened(image);

  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  std::vector<std::string> expected;
  for (uint32_t c : jpegs) expected.push_back("cluster " + std::to_string(c) + ".JPG");
  expected.push_back("cluster " + std::to_string(mp3[0]) + ".MP3");
  EXPECT_EQ(LostNames(*opened.Drive), expected);
  for (const auto& item : *opened.Drive->LostFolder->Children) {
    auto* file = dynamic_cast<TFATFile*>(item.get());
    ASSERT_NE(file, nullptr);
    // A header alone gives no end: the setting's size, marked as a guess. The
    // run of frames ends with the fourth, in the cluster after the three.
    const bool isMp3 = file->FirstCluster == mp3.front();
    EXPECT_EQ(file->Size, isMp3 ? 4 * 417u : 12345u);
    EXPECT_EQ(file->SizeEstimated, !isMp3);
    EXPECT_EQ(file->State, StateLost);
    EXPECT_EQ(file->Attributes, AttrArchive);
  }

  AppOptions().FindLostFiles = false;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_TRUE(LostNames(*opened.Drive).empty());
}

TEST(LostData, LostFileReachedFromALaterLostDirectoryIsRemoved) {
  TImageBuilder image = Fat16();
  const uint32_t photo = image.AllocateClusters(1)[0];
  image.WriteData({photo}, JpegCluster());
  const TDirRef orphan = image.AddDirectory(image.Root(), "ORPHAN     ");
  ASSERT_GT(orphan.Cluster, photo);
  image.AddRecord(orphan, TImageBuilder::MakeEntry("PHOTO   JPG", AttrArchive, photo, 512));
  WipeRootRecord(image, "ORPHAN     ");
  TOpened opened(image);
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(orphan.Cluster)});
}

TEST(LostData, LaterBlocksOfADeletedFolderWhoseStartWasOverwrittenAreAFragment) {
  TImageBuilder image = Fat16();
  const TDirRef folder = image.AddDirectory(image.Root(), "OLDDIR     ", 2, "", true);
  // Fourteen entries fill the first cluster after "." and "..".
  for (int i = 0; i < 14; ++i) {
    const std::string name = "FILL" + std::to_string(10 + i) + "  TXT";
    image.AddFile(folder, name, std::vector<uint8_t>(100, 'f'));
  }
  const std::vector<uint8_t> letter = std::vector<uint8_t>(1300, 'l');
  const std::vector<uint8_t> gone = std::vector<uint8_t>(700, 'g');
  image.AddFile(folder, "LETTER  TXT", letter, "A letter with a long name.txt");
  image.AddFile(folder, "GONE    TXT", gone, "", true);
  // A new file took the folder's first cluster.
  image.WriteData({folder.Cluster}, std::vector<uint8_t>(512, 'x'));
  TOpened opened(image);

  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  const std::string name = "fragment at cluster " + std::to_string(folder.Cluster + 1);
  auto* fragment = dynamic_cast<TFATDirectory*>(LostItem(*opened.Drive, name));
  ASSERT_NE(fragment, nullptr) << ::testing::PrintToString(LostNames(*opened.Drive));
  EXPECT_EQ(fragment->RunClusters, 1u);
  // Listed in normal mode with its deleted entry, the long name rebuilt.
  fragment->LoadChildren(false, false);
  ASSERT_NE(fragment->Children, nullptr);
  std::map<std::string, const TFATFile*> files;
  for (const auto& item : *fragment->Children)
    if (auto* file = dynamic_cast<const TFATFile*>(item.get())) files[DisplayNameOf(*file)] = file;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(files.count("A letter with a long name.txt"));
  EXPECT_EQ(files["A letter with a long name.txt"]->State, StateLive);
  EXPECT_EQ(files["A letter with a long name.txt"]->Size, letter.size());
  const auto deleted = std::find_if(files.begin(), files.end(),
                                    [](const auto& f) { return f.first.ends_with("ONE.TXT"); });
  ASSERT_NE(deleted, files.end());
  EXPECT_EQ(deleted->second->State, StateDeleted);
}

TEST(LostData, BadClustersAreSkippedOnlyWhenAsked) {
  TImageBuilder image = Fat16();
  const uint32_t bad = image.AllocateClusters(1)[0];
  image.WriteData({bad}, JpegCluster());
  image.SetFAT(bad, 0xFFF7);
  TOpened opened(image);
  opened.Drive->SkipBadClusters = true;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_TRUE(LostNames(*opened.Drive).empty());
  opened.Drive->SkipBadClusters = false;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(bad) + ".JPG"});
}

TEST(LostData, RangeBoundsTheScan) {
  TImageBuilder image = Fat16();
  const std::vector<uint32_t> jpegs = image.AllocateClusters(3);
  for (uint32_t c : jpegs) image.WriteData({c}, JpegCluster());
  TOpened opened(image);

  TStatusDialog dialog;
  FindLostData(*opened.Drive, 100, 99, &dialog);
  EXPECT_TRUE(LostNames(*opened.Drive).empty());
  EXPECT_EQ(dialog.MaxValue, 0u);
  EXPECT_EQ(dialog.Position, 0u);

  FindLostData(*opened.Drive, jpegs[1], jpegs[1], &dialog);
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(jpegs[1]) + ".JPG"});

  // A range beyond the drive is cut to its data clusters.
  FindLostData(*opened.Drive, 0, 0xFFFFFFFFu, &dialog);
  EXPECT_EQ(LostNames(*opened.Drive).size(), 3u);
  EXPECT_EQ(dialog.MaxValue, opened.Drive->ClusterCount);
}

/// Each item of "Lost" with its size, in order.
std::vector<std::string> LostWithSizes(const TFATdrive& drive) {
  std::vector<std::string> items;
  for (const auto& child : *drive.LostFolder->Children) {
    const auto* file = dynamic_cast<const TFATFile*>(child.get());
    items.push_back(DisplayNameOf(*child) + (file ? ' ' + std::to_string(file->Size) : ""));
  }
  return items;
}

// A formatted volume of many 1 MiB blocks of clusters, with folders, pictures,
// MP3 streams (one longer than the blocks read ahead) and plain data: read
// ahead on a second thread, by the search alone, and cluster by cluster where
// blocks cannot be read, "Lost" is the same.
TEST(LostData, BlocksOnTwoThreadsAndClusterReadsFindTheSame) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(32768, 16, 1, "OLDVOL")) << image.LastError;
  ASSERT_TRUE(image.CopyIn("/LONG.MP3", Mp3Stream(size_t{12} << 20))) << image.LastError;
  uint32_t seed = 1;
  for (int folder = 0; folder < 24; ++folder) {
    const std::string name = "/Folder " + std::to_string(folder);
    ASSERT_TRUE(image.MakeDir(name)) << image.LastError;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (int i = 0; i < 5; ++i, ++seed)
      files.emplace_back("data " + std::to_string(seed) + ".bin",
                         PatternBytes(size_t{20000} + seed * 977 % 90000, seed));
    std::vector<uint8_t> picture = PatternBytes(size_t{30000} + folder * 1000, seed);
    std::memcpy(picture.data(), JpegCluster().data(), 4);
    files.emplace_back("picture.jpg", picture);
    if (folder % 4 == 0) files.emplace_back("song.mp3", Mp3Stream(60000));
    ASSERT_TRUE(image.CopyInMany(name, files)) << image.LastError;
  }
  // Deleted before the format: listed in their folders under their names, not
  // found again by their type.
  ASSERT_TRUE(image.Delete("/LONG.MP3")) << image.LastError;
  for (int folder = 0; folder < 24; ++folder) {
    const std::string name = "/Folder " + std::to_string(folder);
    if (folder % 4 == 0) {
      ASSERT_TRUE(image.Delete(name + "/song.mp3")) << image.LastError;
    }
    if (folder % 2 == 1) {
      ASSERT_TRUE(image.Delete(name + "/picture.jpg")) << image.LastError;
    }
  }
  ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "16", "-s", "1", "-n", "NEWVOL", image.ImagePath}), 0);
  const std::vector<uint8_t> bytes = image.ReadImage();

  auto ahead = MakeMemoryDevice(bytes);
  ASSERT_TRUE(ahead->Source->ReadsConcurrently());
  auto aheadDrive = OpenWholeDrive(*ahead);
  FindLostData(*aheadDrive, 2, aheadDrive->ClusterCount + 1, nullptr);
  const std::vector<std::string> found = LostWithSizes(*aheadDrive);
  const auto isFolder = [](const std::string& item) { return item.find('.') == std::string::npos; };
  EXPECT_EQ(std::count_if(found.begin(), found.end(), isFolder), 24);  // "cluster N"
  EXPECT_EQ(std::count_if(
                found.begin(), found.end(),
                [](const std::string& item) { return item.find(".JPG ") != std::string::npos; }),
            0);
  size_t deletedSongs = 0;
  size_t deletedPictures = 0;
  for (const auto& child : *aheadDrive->LostFolder->Children) {
    auto* folder = dynamic_cast<TFATDirectory*>(child.get());
    if (folder == nullptr) continue;
    folder->LoadChildren(false, false);
    for (const auto& inner : *folder->Children) {
      const auto* file = dynamic_cast<const TFATFile*>(inner.get());
      if (file == nullptr || !file->IsDeleted()) continue;
      deletedSongs += DisplayNameOf(*file) == "_ong.mp3";
      deletedPictures += DisplayNameOf(*file) == "_icture.jpg";
    }
  }
  EXPECT_EQ(deletedSongs, 6u);
  EXPECT_EQ(deletedPictures, 12u);
  EXPECT_NE(std::find(found.begin(), found.end(), "cluster 2.MP3 " + std::to_string(30174 * 417)),
            found.end());

  for (const bool failing : {false, true}) {
    auto plain = MakeMemoryDevice(bytes);
    auto source = std::make_unique<TFakeSource>(bytes);
    TFakeSource& fake = *source;
    plain->Source = std::move(source);
    ASSERT_FALSE(plain->Source->ReadsConcurrently());
    auto plainDrive = OpenWholeDrive(*plain);
    // A sector inside the first file of each folder cannot be read: its block
    // is read cluster by cluster, and the file's own clusters, reached from the
    // folder, are not read at all.
    if (failing) {
      for (const std::string& item : found) {
        if (!isFolder(item)) continue;
        const uint32_t inFile = static_cast<uint32_t>(std::stoul(item.substr(8))) + 10;
        fake.FailSector(
            static_cast<uint32_t>(plainDrive->StartSector + plainDrive->ClusterToSector(inFile)));
      }
    }
    FindLostData(*plainDrive, 2, plainDrive->ClusterCount + 1, nullptr);
    EXPECT_EQ(LostWithSizes(*plainDrive), found) << failing;
  }
}

// ---------------------------------------------------------------------------
// Root directories

/// FAT32 volume reformatted over an old one whose root directory sat at another
/// cluster: its first sector still holds a label and 15 more entries.
struct TReformattedFat32 {
  TReformattedFat32() : Image(TImageBuilder::Make(FatType32, 65600, 1)) {
    // The root's first sector: the label, 14 files and SUB, all plausible entries.
    // A free, zeroed cluster after the root ends it when read consecutively.
    OldRoot = Image.AllocateClusters(2)[0];
    const TDirRef root{OldRoot};
    Image.SetDirectoryClusters(root, {OldRoot});
    Image.AddRecord(root,
                    TImageBuilder::MakeEntry("OLDVOL     ", AttrVolumeLabel | AttrArchive, 0, 0));
    for (int i = 0; i < 14; ++i) {
      std::vector<uint8_t> data(1000 + 300 * i);
      for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<uint8_t>('a' + (b + i) % 26);
      const std::string name = "FILE" + std::to_string(10 + i) + "  BIN";
      First.push_back(Image.AddFile(root, name, data));
      Data.push_back(data);
    }
    Sub = Image.AddDirectory(root, "SUB        ");
    Image.AddFile(Sub, "INNER   TXT", std::vector<uint8_t>(600, 'i'));
    // The reformat left a fresh FAT: only the new root cluster is in use.
    for (uint32_t c = 3; c < 65602; ++c) Image.SetFAT(c, 0);
  }
  TImageBuilder Image;
  uint32_t OldRoot = 0;
  TDirRef Sub;
  std::vector<uint32_t> First;
  std::vector<std::vector<uint8_t>> Data;
};

TEST(LostData, ReformattedFat32OldRootIsFoundAndItsFilesReadBack) {
  TReformattedFat32 volume;
  TOpened opened(volume.Image);
  ASSERT_EQ(opened.Drive->FatChoice, 0);  // a fresh FAT holds no links
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  ASSERT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(volume.OldRoot) + " (root)"});

  auto* root = dynamic_cast<TFATDirectory*>(opened.Drive->LostFolder->Children->front().get());
  root->LoadChildren(false, false);
  ASSERT_NE(root->Children, nullptr);
  int files = 0;
  for (const auto& item : *root->Children) {
    auto* file = dynamic_cast<TFATFile*>(item.get());
    if (!file) continue;
    const size_t index = static_cast<size_t>(
        std::find(volume.First.begin(), volume.First.end(), file->FirstCluster) -
        volume.First.begin());
    ASSERT_LT(index, volume.First.size()) << file->Name;
    // Consecutive clusters give the old contents back.
    TFileReadState state;
    TFATdrive::InitFileRead(file->FirstCluster, file->Size, state);
    std::vector<uint8_t> bytes(file->Size);
    uint32_t read = 0;
    ASSERT_TRUE(opened.Drive->ReadFileData(state, file->Size, read, 0, bytes.data()));
    EXPECT_EQ(bytes, volume.Data[index]) << file->Name;
    ++files;
  }
  EXPECT_EQ(files, 14);
}

TEST(LostData, RangeWithoutTheFat32RootLeavesItsTreeUnwalked) {
  TImageBuilder image = TImageBuilder::Make(FatType32, 65600, 1);
  const TDirRef dir = image.AddDirectory(image.Root(), "DIR1       ");
  image.AddFile(dir, "A       TXT", std::vector<uint8_t>(10, 'a'));
  TOpened opened(image);
  FindLostData(*opened.Drive, 3, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(dir.Cluster)});
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_TRUE(LostNames(*opened.Drive).empty());
}

/// FAT16 root area with 48 files: three full sectors of entries, then the end.
TImageBuilder Fat16With48RootFiles() {
  TImageBuilder image = Fat16();
  for (int i = 0; i < 48; ++i)
    image.AddFile(image.Root(), 'F' + std::to_string(100 + i) + "    TXT",
                  std::vector<uint8_t>(20, 'f'));
  return image;
}

TEST(LostData, FullSectorsOfTheLiveRootAreNotLost) {
  TImageBuilder image = Fat16With48RootFiles();
  TOpened opened(image);
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  EXPECT_TRUE(LostNames(*opened.Drive).empty());
}

TEST(LostData, DamagedRootAreaStartGivesOneRootAreaDirectory) {
  TImageBuilder image = Fat16With48RootFiles();
  const uint32_t rootSector = image.RootDirSector();
  std::memset(image.SectorData(rootSector), 0, 512);
  TOpened opened(image);
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
  // Found once, at its first full sector; the walk covers the sector after it.
  ASSERT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"sector " + std::to_string(rootSector + 1) + " (root)"});
  auto* lost = dynamic_cast<TFATDirectory*>(opened.Drive->LostFolder->Children->front().get());
  EXPECT_EQ(lost->FirstCluster, 0u);
  EXPECT_EQ(lost->RootAreaSector, rootSector + 1);
  lost->LoadChildren(false, false);
  ASSERT_NE(lost->Children, nullptr);
  EXPECT_EQ(lost->Children->size(), 32u);
}

// ---------------------------------------------------------------------------
// Damaged chains and deep trees

TEST(LostData, LoopingChainsEnd) {
  {
    TImageBuilder image = DamagedImages::LoopingFatChain();
    TOpened opened(image);
    TStatusDialog dialog;
    FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);
    EXPECT_TRUE(LostNames(*opened.Drive).empty());
    EXPECT_EQ(dialog.Position, dialog.MaxValue);
  }
  {
    TImageBuilder image = DamagedImages::DirectoryContainingItself();
    TOpened opened(image);
    FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, nullptr);
    EXPECT_TRUE(LostNames(*opened.Drive).empty());
  }
  {
    // A lost directory whose own chain and whose file's chain loop.
    TImageBuilder image = Fat16();
    const TDirRef orphan = image.AddDirectory(image.Root(), "ORPHAN     ", 2);
    const std::vector<uint32_t> data = image.AllocateClusters(2);
    image.SetChain(data);
    image.SetFAT(data[1], data[0]);
    image.AddRecord(orphan, TImageBuilder::MakeEntry("LOOP    BIN", AttrArchive, data[0], 100000));
    for (int i = 0; i < 29; ++i)
      image.AddRecord(orphan, TImageBuilder::MakeEntry('G' + std::to_string(100 + i) + "    TXT",
                                                       AttrArchive, data[1], 5));
    image.SetFAT(orphan.Cluster + 1, orphan.Cluster);
    WipeRootRecord(image, "ORPHAN     ");
    TOpened opened(image);
    TStatusDialog dialog;
    FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);
    EXPECT_EQ(LostNames(*opened.Drive),
              std::vector<std::string>{"cluster " + std::to_string(orphan.Cluster)});
    EXPECT_EQ(dialog.Position, dialog.MaxValue);
  }
}

TEST(LostData, DeepTreeIsWalkedWithoutRecursion) {
  TImageBuilder image = Fat16();
  const TDirRef top = image.AddDirectory(image.Root(), "TOP        ");
  TDirRef dir = top;
  for (int depth = 0; depth < 3000; ++depth) dir = image.AddDirectory(dir, "D          ");
  const uint32_t deepest = image.AddFile(dir, "DEEP    JPG", JpegCluster());
  WipeRootRecord(image, "TOP        ");
  TOpened opened(image);
  TStatusDialog dialog;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);
  // The JPEG at the bottom is reached, so it is no lost file of its own.
  EXPECT_EQ(LostNames(*opened.Drive),
            std::vector<std::string>{"cluster " + std::to_string(top.Cluster)});
  EXPECT_EQ(dialog.Position, dialog.MaxValue);
  (void)deepest;
}

// ---------------------------------------------------------------------------
// Progress, Cancel and the range dialog

TEST(LostData, CancelStopsTheSearchAndKeepsWhatWasFound) {
  TImageBuilder image = Fat16();
  std::vector<uint32_t> jpegs;
  for (int i = 0; i < 50; ++i) {
    jpegs.push_back(image.AllocateClusters(1)[0]);
    image.WriteData({jpegs.back()}, JpegCluster());
  }
  TOpened opened(image);
  TStatusDialog dialog;
  TFastClock clock;
  // The walk of the root and the root-area pass pump too; cancel well inside the cluster pass.
  TCancellingPump pump(dialog, 40);
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);
  EXPECT_TRUE(dialog.Cancelled);
  const size_t found = LostNames(*opened.Drive).size();
  EXPECT_GT(found, 0u);
  EXPECT_LT(found, jpegs.size());
  EXPECT_LT(dialog.Position, dialog.MaxValue);
  EXPECT_FALSE(opened.Device->Cacheable);
  EXPECT_FALSE(dialog.Visible);
}

TEST(LostData, StatusTextsNameTheClusterAndTheCounts) {
  TImageBuilder image = Fat16();
  const uint32_t photo = image.AllocateClusters(1)[0];
  image.WriteData({photo}, JpegCluster());
  TOpened opened(image);
  TStatusDialog dialog;
  TFastClock clock;
  FindLostData(*opened.Drive, 2, opened.Drive->ClusterCount + 1, &dialog);
  EXPECT_EQ(dialog.Caption, "Find lost data - Please wait...");
  EXPECT_EQ(dialog.Lines[0], "Scanning cluster " + std::to_string(opened.Drive->ClusterCount + 1));
  EXPECT_EQ(dialog.Lines[1], "Lost directories found: 0");
  EXPECT_EQ(dialog.Lines[2], "Lost files found: 1");
}

class TScriptedRange : public IClusterRangeDialog {
 public:
  explicit TScriptedRange(bool ok, uint32_t first = 0, uint32_t last = 0)
      : Ok(ok), First(first), Last(last) {}
  bool Execute() override {
    Seen = {ClusterCount, StartCluster, EndCluster, BytesPerCluster};
    if (Ok) {
      StartCluster = First;
      EndCluster = Last;
    }
    return Ok;
  }
  bool Ok;
  uint32_t First, Last;
  std::vector<uint32_t> Seen;
};

TEST(LostData, RangeDialogIsPresetAndItsCancelChangesNothing) {
  TImageBuilder image = Fat16();
  const uint32_t photo = image.AllocateClusters(1)[0];
  image.WriteData({photo}, JpegCluster());
  TOpened opened(image);
  TFATdrive& drive = *opened.Drive;

  TScriptedRange take(true, photo, photo);
  FindLostData(drive, nullptr, take);
  EXPECT_EQ(take.Seen, (std::vector<uint32_t>{drive.ClusterCount, 2, drive.ClusterCount + 1,
                                              drive.BytesPerCluster}));
  EXPECT_EQ(LostNames(drive).size(), 1u);

  TScriptedRange cancel(false);
  FindLostData(drive, nullptr, cancel);
  EXPECT_EQ(LostNames(drive).size(), 1u);
}

}  // namespace
