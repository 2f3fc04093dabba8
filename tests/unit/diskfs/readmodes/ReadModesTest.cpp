// How clusters are read: the FAT usage test on volumes made by mkfs.fat and
// mtools, live trees with fragmented files and folders read through FAT 1, and
// deleted files read by the free clusters after their first one, opened with the
// program's defaults as a user opens them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "FragmentedVolume.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Names.h"
#include "diskfs/ReadModes.h"
#include "diskfs/Stream.h"
#include "save/Save.h"
#include "settings/Options.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

std::vector<uint8_t> ReadAll(TFATdrive& drive, uint32_t firstCluster, uint32_t size,
                             uint8_t choice) {
  TFATStream stream(drive, choice, size, firstCluster);
  std::vector<uint8_t> bytes(size);
  int32_t done = 0;
  while (done < static_cast<int32_t>(size)) {
    const int32_t got = stream.Read(bytes.data() + done, static_cast<int32_t>(size) - done);
    if (got <= 0) break;
    done += got;
  }
  bytes.resize(static_cast<size_t>(done));
  return bytes;
}

// Every file below `folder` by "/"-path (display names, UTF-8), loaded as the tree
// loads them.
void CollectFiles(TFATDirectory& folder, bool deletedMode, const std::string& path,
                  std::map<std::string, TFATFile*>& files,
                  std::vector<std::string>* folders = nullptr) {
  if (!folder.Children) folder.LoadChildren(deletedMode, true);
  for (const auto& child : *folder.Children) {
    if (auto* file = dynamic_cast<TFATFile*>(child.get())) {
      files[path + "/" + DisplayName(file->Name)] = file;
    } else if (auto* sub = dynamic_cast<TFATDirectory*>(child.get())) {
      const std::string subPath = path + "/" + DisplayName(sub->Name);
      if (folders) folders->push_back(subPath);
      CollectFiles(*sub, deletedMode, subPath, files, folders);
    }
  }
}

bool Consecutive(TFATdrive& drive, uint32_t first, uint32_t size) {
  const uint32_t clusters = (size + drive.BytesPerCluster - 1) / drive.BytesPerCluster;
  uint32_t cluster = first;
  for (uint32_t i = 1; i < clusters; ++i) {
    const uint32_t next = drive.NextCluster(cluster, 1);
    if (next != cluster + 1) return false;
    cluster = next;
  }
  return true;
}

class FragmentedVolume : public testing::TestWithParam<TFragCase> {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
    Volume = FragmentedVolumeFor(GetParam());
    ASSERT_EQ(Volume->Error, "");
  }

  // Opened with the program's defaults, as the drive dialog first shows it.
  TFATdrive& Open(const std::vector<uint8_t>& bytes) {
    Devices.push_back(MakeMemoryDevice(bytes));
    Drives.push_back(OpenWholeDrive(*Devices.back()));
    TFATdrive& drive = *Drives.back();
    EXPECT_TRUE(drive.LayoutValid);
    return drive;
  }

  std::shared_ptr<TFragVolume> Volume;
  std::vector<std::unique_ptr<TDevice>> Devices;
  std::vector<std::unique_ptr<TFATdrive>> Drives;
};

TEST_P(FragmentedVolume, UsedVolumeFollowsFat1AndReadsTheLiveTreeWhole) {
  TFATdrive& drive = Open(Volume->After);
  EXPECT_EQ(drive.FatChoice, 1);
  EXPECT_EQ(drive.DriveFlags & DriveFlagNoFatLinks, 0);
  // The fault this guards against: the first FAT entries hold end marks only.
  // (mtools fills a FAT32 volume's first clusters with links, so only the
  // smaller types show it.)
  for (uint32_t n = 2; n <= 16 && drive.FATType != FatType32; ++n)
    EXPECT_NE(ClassifyFATEntry(drive.FATType, drive.GetFAT(n, 0)), FatEntryInUse) << n;

  std::map<std::string, TFATFile*> files;
  std::vector<std::string> folders;
  CollectFiles(*drive.RootFolder, false, "", files, &folders);
  EXPECT_EQ(folders, Volume->LiveFolders);
  ASSERT_EQ(files.size(), Volume->Live.size());
  for (const auto& [path, data] : Volume->Live) {
    ASSERT_TRUE(files.count(path)) << path;
    const TFATFile& file = *files[path];
    EXPECT_TRUE(ReadAll(drive, file.FirstCluster, file.Size, drive.FatChoice) == data) << path;
  }
  EXPECT_FALSE(Consecutive(drive, files["/Live fragment.bin"]->FirstCluster,
                           files["/Live fragment.bin"]->Size));
  // DIR1's second cluster is not the one after its first.
  TFATDirectory* dir1 = nullptr;
  for (const auto& child : *drive.RootFolder->Children)
    if (auto* folder = dynamic_cast<TFATDirectory*>(child.get())) dir1 = folder;
  ASSERT_NE(dir1, nullptr);
  EXPECT_NE(drive.NextCluster(dir1->FirstCluster, 1), dir1->FirstCluster + 1);
}

TEST_P(FragmentedVolume, DeletedFilesReadByTheFreeClustersAfterTheirFirst) {
  TFATdrive& before = Open(Volume->Before);
  std::map<std::string, TFATFile*> live;
  CollectFiles(*before.RootFolder, false, "", live);
  ASSERT_TRUE(live.count("/Deleted fragment.bin"));
  EXPECT_FALSE(Consecutive(before, live["/Deleted fragment.bin"]->FirstCluster,
                           live["/Deleted fragment.bin"]->Size))
      << "the fixture must fragment the file";

  TFATdrive& drive = Open(Volume->After);
  EXPECT_EQ(DeletedReadPreset(drive), FatChoiceFreeClusters);
  std::map<std::string, TFATFile*> deleted;
  CollectFiles(*drive.DeletedFolder, true, "", deleted);
  uint32_t exactFree = 0;
  uint32_t exactConsecutive = 0;
  for (const auto& [path, data] : Volume->DeletedIntact) {
    ASSERT_TRUE(deleted.count(path)) << path;
    const TFATFile& file = *deleted[path];
    EXPECT_EQ(file.Condition, ConditionGood) << path;
    const uint8_t preset = ReadPresetFor(drive, file, true);
    EXPECT_EQ(preset, FatChoiceFreeClusters) << path;
    const bool free = ReadAll(drive, file.FirstCluster, file.Size, preset) == data;
    EXPECT_TRUE(free) << path;
    exactFree += free;
    exactConsecutive += ReadAll(drive, file.FirstCluster, file.Size, 0) == data;
  }
  // The consecutive read takes a live file's clusters inside the fragment.
  EXPECT_EQ(exactConsecutive, Volume->DeletedIntact.size() - 1);
  EXPECT_EQ(exactFree, Volume->DeletedIntact.size());
  const TClusterTally consecutive =
      TallyClusters(drive, deleted["/Deleted fragment.bin"]->FirstCluster,
                    deleted["/Deleted fragment.bin"]->Size, 0);
  EXPECT_GT(consecutive.Used, 0u);

  // Files whose clusters were written over are "poor".
  for (const auto& [path, file] : deleted)
    if (!Volume->DeletedIntact.count(path)) {
      const TClusterTally tally =
          TallyClusters(drive, file->FirstCluster, file->Size, FatChoiceFreeClusters);
      EXPECT_EQ(file->Condition, tally.AllFree() ? ConditionGood : ConditionPoor) << path;
    }
}

// The folder selection dialog answers with its list's preset entry and an existing
// folder, as the real dialog does (it only offers folders that exist).
TEST_P(FragmentedVolume, SavingRootAndDeletedWithThePresetsIsByteExact) {
  TFATdrive& drive = Open(Volume->After);
  const std::string dest = Volume->Image->Folder + "/saved-" + GetParam().Name;
  struct TPresetSelect : IDirSelectDialog {
    bool Execute() override {
      Path = Destination;
      FatChoice = static_cast<uint8_t>(FatIndex);
      return true;
    }
    std::string Destination;
  } select;
  for (const char* top : {"root", "deleted"}) {
    const bool deletedMode = std::string(top) == "deleted";
    TFATDirectory& folder = deletedMode ? *drive.DeletedFolder : *drive.RootFolder;
    folder.LoadChildren(deletedMode, true);
    std::vector<TObject*> items;
    for (const auto& child : *folder.Children) items.push_back(child.get());
    select.Destination = dest + "/" + top + "/";
    std::filesystem::create_directories(select.Destination);
    TSaveSession session;
    SaveItems(drive, items, deletedMode, select, nullptr, &session);
    EXPECT_EQ(select.FatList.back(), "free clusters");
    const uint8_t preset = deletedMode ? FatChoiceFreeClusters : 1;
    EXPECT_EQ(FatChoiceAt(select.FatIndex, drive.NumberOfFATs()), preset);
    EXPECT_EQ(session.ReadModes, std::set<std::string>{FatChoiceText(preset)}) << top;
    const auto& expected = deletedMode ? Volume->DeletedIntact : Volume->Live;
    // Only deleted files whose clusters were written over may fail to read.
    for (const TSaveFailure& failure : session.Failed) {
      const std::string path = failure.Path.substr(failure.Path.find('/'));
      EXPECT_TRUE(deletedMode && !expected.count(path)) << failure.Path << ": " << failure.Error;
    }
    EXPECT_GE(session.Files, expected.size()) << top;
    for (const auto& [path, data] : expected) {
      const std::vector<uint8_t> saved = ReadFileBytes(select.Destination + path.substr(1));
      EXPECT_TRUE(saved == data) << top << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FragmentedVolume, testing::ValuesIn(FragCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// mkfs.fat alone: nothing allocated but the FAT32 root cluster, so the volume is
// read by consecutive clusters and marked as holding no links.
TEST(FatUsage, FreshVolumesOfEveryTypeReadConsecutively) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools not installed";
  for (const TFragCase& c : FragCases) {
    TMtoolsImage image;
    ASSERT_TRUE(image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster)) << image.LastError;
    auto device = image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    EXPECT_EQ(drive->FatChoice, 0) << c.Name;
    EXPECT_NE(drive->DriveFlags & DriveFlagNoFatLinks, 0) << c.Name;
    EXPECT_EQ(DeletedReadPreset(*drive), 0) << c.Name;

    // One file anywhere, even a one-cluster file far from the start, puts the FAT in use.
    ASSERT_TRUE(image.CopyIn("/ONE.TXT", PatternBytes(100, 1))) << image.LastError;
    auto usedDevice = image.MakeDevice();
    auto used = OpenWholeDrive(*usedDevice);
    EXPECT_EQ(used->FatChoice, 1) << c.Name;
    EXPECT_EQ(used->DriveFlags & DriveFlagNoFatLinks, 0) << c.Name;
  }
}

TEST(FatUsage, OnlyAllocationsCountNotBadClusters) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.SetFAT(3000, 0xFFF7);  // a bad cluster is no allocation
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  EXPECT_EQ(drive->FatChoice, 0);
  image.SetFAT(4990, 0xFFFF);  // an end mark near the end is
  auto usedDevice = image.MakeDevice();
  EXPECT_EQ(OpenWholeDrive(*usedDevice)->FatChoice, 1);
}

// The free-cluster read itself, on a built image where the free clusters are known.
TEST(FreeClusterRead, TakesFreeClustersSkipsUsedOnesAndWrapsOnceToCluster2) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  const uint32_t last = image.ClusterCount() + 1;
  // Clusters last-5 .. last: free, used, free, used, used, free; below them only
  // cluster 2 is free.
  for (uint32_t c = 3; c < last - 5; ++c) image.SetFAT(c, 0xFFFF);
  image.SetFAT(last - 4, 0xFFFF);
  image.SetFAT(last - 2, 0xFFFF);
  image.SetFAT(last - 1, 0xFFFF);
  image.WriteData({2}, std::vector<uint8_t>(512, 0xC2));
  for (uint32_t c = last - 5; c <= last; ++c) {
    const std::vector<uint8_t> cluster(512, static_cast<uint8_t>(c));
    image.WriteData({c}, cluster);
  }
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  ASSERT_EQ(drive->FatChoice, 1);

  EXPECT_EQ(drive->NextFreeCluster(last - 5), last - 3);
  EXPECT_EQ(drive->NextFreeCluster(last - 3), last);
  EXPECT_EQ(drive->NextFreeCluster(last), 0u);
  EXPECT_EQ(drive->NextCluster(last - 4, FatChoiceFreeClusters),
            last - 3);  // a used start is taken

  // Three clusters: last-5, last-3, last.
  std::vector<uint8_t> read = ReadAll(*drive, last - 5, 3 * 512, FatChoiceFreeClusters);
  ASSERT_EQ(read.size(), 3u * 512);
  EXPECT_EQ(read[0], static_cast<uint8_t>(last - 5));
  EXPECT_EQ(read[512], static_cast<uint8_t>(last - 3));
  EXPECT_EQ(read[1024], static_cast<uint8_t>(last));
  TFATStream stream(*drive, FatChoiceFreeClusters, 3 * 512, last - 5);
  EXPECT_EQ(stream.Seek(1024 + 7, TFATStream::FromBeginning), 1024 + 7);
  uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, static_cast<uint8_t>(last));

  // After the last cluster the read goes on at cluster 2 (next-fit allocation wraps
  // there), once: a fifth cluster is not there, and the read ends, it does not repeat.
  TFileReadState state;
  TFATdrive::InitFileRead(last - 5, 5 * 512, state);
  std::vector<uint8_t> buffer(5 * 512);
  uint32_t got = 0;
  EXPECT_TRUE(drive->ReadFileData(state, 5 * 512, got, FatChoiceFreeClusters, buffer.data()));
  EXPECT_EQ(got, 4u * 512);
  EXPECT_EQ(buffer[3 * 512], 0xC2);
  EXPECT_TRUE(drive->ReadFileData(state, 512, got, FatChoiceFreeClusters, buffer.data()));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DataEndText(state), "data ends after 2048 of 2560 bytes: no free cluster is left");
  TFATStream past(*drive, FatChoiceFreeClusters, 5 * 512, last - 5);
  EXPECT_EQ(past.Seek(3 * 512 + 1, TFATStream::FromBeginning), 3 * 512 + 1);
  EXPECT_EQ(past.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 0xC2);
  EXPECT_EQ(past.Seek(4 * 512, TFATStream::FromBeginning), 4 * 512);
  EXPECT_EQ(past.Read(&byte, 1), 0);

  const TClusterTally tally = TallyClusters(*drive, last - 5, 5 * 512, FatChoiceFreeClusters);
  EXPECT_EQ(tally.Free, 4u);
  EXPECT_EQ(tally.Used, 0u);
  EXPECT_EQ(tally.Missing, 1u);
  EXPECT_FALSE(tally.AllFree());
  const TClusterTally consecutive = TallyClusters(*drive, last - 5, 4 * 512, 0);
  EXPECT_EQ(consecutive.Free, 2u);
  EXPECT_EQ(consecutive.Used, 2u);
}

TEST(FreeClusterRead, ChoiceListsAndPresets) {
  EXPECT_EQ(FatChoiceList(2),
            (std::vector<std::string>{"no FAT (consecutive)", "FAT 1", "FAT 2", "free clusters"}));
  EXPECT_EQ(FatChoiceIndex(FatChoiceFreeClusters, 2), 3);
  EXPECT_EQ(FatChoiceIndex(2, 2), 2);
  EXPECT_EQ(FatChoiceIndex(3, 2), 0);
  EXPECT_EQ(FatChoiceAt(3, 2), FatChoiceFreeClusters);
  EXPECT_EQ(FatChoiceAt(1, 2), 1);
  EXPECT_EQ(FatChoiceAt(9, 2), 0);
  EXPECT_EQ(FatChoiceText(FatChoiceFreeClusters), "free clusters");

  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  TDirRef root = image.Root();
  image.AddFile(root, "LIVE    TXT", std::vector<uint8_t>(700, 'l'));
  image.AddFile(root, "GONE    TXT", std::vector<uint8_t>(700, 'g'), "", true);
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  ASSERT_EQ(drive->FatChoice, 1);
  drive->RootFolder->LoadChildren(true, false);
  TObject* live = nullptr;
  TObject* gone = nullptr;
  for (const auto& child : *drive->RootFolder->Children) {
    auto* file = dynamic_cast<TFATFile*>(child.get());
    (file && file->IsDeleted() ? gone : live) = child.get();
  }
  ASSERT_TRUE(live && gone);
  EXPECT_EQ(ReadPresetFor(*drive, *live, false), 1);
  EXPECT_EQ(ReadPresetFor(*drive, *gone, false), FatChoiceFreeClusters);  // a deleted search hit
  EXPECT_EQ(ReadPresetForItems(*drive, {live, gone}, false), 1);
  EXPECT_EQ(ReadPresetForItems(*drive, {gone}, false), FatChoiceFreeClusters);
  drive->FatChoice = 0;  // "no" in the drive dialog: deleted data is read consecutively
  EXPECT_EQ(ReadPresetFor(*drive, *gone, true), 0);
  drive->FatChoice = FatChoiceFreeClusters;
  EXPECT_EQ(ReadPresetFor(*drive, *live, false), FatChoiceFreeClusters);
}

}  // namespace
