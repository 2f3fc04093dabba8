// Unreadable sectors under the read-ahead cache, with the program's defaults (the
// cache on): the lost drive search, the lost data search and a save over mtools
// volumes whose source fails chosen sectors. The searches ask nothing; a save
// asks one question per bad sector, naming it; good sectors beside a bad one
// keep their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "SaveSupport.h"
#include "common/Endian.h"
#include "devices/Devices.h"
#include "devices/LostDrives.h"
#include "frontend/ApplyOptions.h"
#include "recovery/LostData.h"
#include "settings/Options.h"

namespace {

/// Answers every read error question with `Answer` and records the sector named.
class TReadErrorAnswers : public IMessages {
 public:
  explicit TReadErrorAnswers(TMsgResult answer) : Answer(answer) { SetMessages(this); }
  ~TReadErrorAnswers() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind, TMsgButtons buttons, const std::string&,
                  const std::string& text) override {
    if (buttons != TMsgButtons::ReadError) {
      Others.push_back(text);
      return TMsgResult::Ok;
    }
    // "Cannot read sector N of DEVICE (reason)."
    Sectors.push_back(static_cast<uint32_t>(std::stoul(text.substr(text.find("sector ") + 7))));
    return Answer;
  }
  TMsgResult Answer;
  std::vector<uint32_t> Sectors;  ///< the sector each question named
  std::vector<std::string> Others;
};

/// The settings' defaults applied to the sector layer, as at start-up.
class TDefaultOptions {
 public:
  TDefaultOptions() {
    const TOptions defaults;
    ApplyOptions(defaults);
  }
  ~TDefaultOptions() { EnableCache = false; }
};

/// A device over `bytes` opened as the program opens a disk: its read-ahead
/// measured while every sector still reads; the test then makes sectors fail.
struct TFailingDisk {
  explicit TFailingDisk(const std::vector<uint8_t>& bytes) {
    auto fake = std::make_unique<TFakeSource>(bytes, "failing");
    Source = fake.get();
    Device = MakeTestDevice(std::move(fake));
    Device->Partitioned = 1;
    Device->MeasureReadAhead();
  }
  TFATdrive& Open() {
    Drives.DetectDrives(*Device);
    EXPECT_GE(Drives.Count(), 1);
    return *Drives.Get(0);
  }
  std::unique_ptr<TDevice> Device;
  TFakeSource* Source = nullptr;
  TDriveList Drives;
};

std::vector<uint8_t> MtoolsVolume(
    uint32_t sizeKiB, int fatBits, int sectorsPerCluster,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  TMtoolsImage image;
  EXPECT_TRUE(image.Create(sizeKiB, fatBits, sectorsPerCluster)) << image.LastError;
  EXPECT_TRUE(image.CopyInMany("/", files)) << image.LastError;
  return image.ReadImage();
}

/// Zeros the fixed root area of a FAT12/16 image: its files become lost data.
void WipeRootArea(std::vector<uint8_t>& image) {
  const uint8_t* boot = image.data();
  const size_t root = (size_t{LoadLE16(boot + BPB_RsvdSecCnt)} +
                       size_t{boot[BPB_NumFATs]} * LoadLE16(boot + BPB_FATSz16)) *
                      512;
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(root),
              size_t{LoadLE16(boot + BPB_RootEntCnt)} * 32, uint8_t{0});
}

/// Absolute sector where `cluster` of `drive` starts.
uint32_t SectorOfCluster(const TFATdrive& drive, uint32_t cluster) {
  return static_cast<uint32_t>(drive.ClusterToSector(cluster)) + drive.StartSector;
}

class CacheReadErrors : public testing::Test {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TDefaultOptions Defaults;
};

// Two volumes after a wiped partition table; the second's boot sector follows a
// bad sector inside the same read-ahead range.
std::vector<uint8_t> DiskWithTwoLostVolumes(uint32_t& secondStart) {
  const std::vector<uint8_t> volume = MtoolsVolume(2048, 12, 4, {{"A.TXT", SeededBytes(3000, 1)}});
  secondStart = 4200;
  std::vector<uint8_t> disk((size_t{secondStart} + volume.size() / 512 + 64) * 512, 0);
  std::memcpy(&disk[63 * 512], volume.data(), volume.size());
  std::memcpy(&disk[size_t{secondStart} * 512], volume.data(), volume.size());
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

std::set<uint32_t> LostDriveStarts(const TDriveList& drives) {
  std::set<uint32_t> starts;
  for (int i = 0; i < drives.Count(); ++i)
    if (!(drives.Get(i)->DriveFlags & DriveFlagRebuilt)) starts.insert(drives.Get(i)->StartSector);
  return starts;
}

TEST_F(CacheReadErrors, LostDriveSearchAsksNothingAndFindsTheBootSectorBeside) {
  uint32_t second = 0;
  TFailingDisk disk(DiskWithTwoLostVolumes(second));
  ASSERT_GT(disk.Device->ReadAheadSectors, 128u);
  disk.Source->FailSector(second - 1);
  TReadErrorAnswers answers(TMsgResult::Cancel);
  FindLostDrives(*disk.Device, disk.Drives, 0, disk.Device->TotalSectors - 1, nullptr);
  EXPECT_TRUE(answers.Sectors.empty());
  EXPECT_EQ(LostDriveStarts(disk.Drives), (std::set<uint32_t>{63, second}));
}

// Files that start recognisably, lost with their root directory; bad sectors
// inside some of them and right before the start of others.
TEST_F(CacheReadErrors, LostDataSearchAsksNothingAndFindsEveryFileStart) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> bytes = SeededBytes(5000, 10 + i);
    std::memcpy(bytes.data(), "%PDF-1.2\n", 9);
    files.push_back({"F" + std::to_string(i) + ".PDF", bytes});
  }
  std::vector<uint8_t> image = MtoolsVolume(4096, 12, 4, files);
  WipeRootArea(image);

  // Where the search finds files when every sector reads.
  TFailingDisk reference(image);
  TFATdrive& good = reference.Open();
  FindLostData(good, 2, good.ClusterCount + 1, nullptr);
  std::vector<uint32_t> expected;
  for (const auto& child : *good.LostFolder->Children)
    expected.push_back(dynamic_cast<TFATFile&>(*child).FirstCluster);
  ASSERT_EQ(expected.size(), 12u);

  TFailingDisk disk(image);
  TFATdrive& drive = disk.Open();
  std::set<uint32_t> bad;
  for (size_t i = 1; i < expected.size(); i += 3) {
    bad.insert(SectorOfCluster(drive, expected[i]) - 1);  // last sector of the file before
    bad.insert(SectorOfCluster(drive, expected[i]) + 4);  // inside the file
  }
  for (uint32_t sector : bad) disk.Source->FailSector(sector);
  TReadErrorAnswers answers(TMsgResult::SkipFile);
  FindLostData(drive, 2, drive.ClusterCount + 1, nullptr);

  std::vector<uint32_t> found;
  for (const auto& child : *drive.LostFolder->Children)
    found.push_back(dynamic_cast<TFATFile&>(*child).FirstCluster);
  EXPECT_EQ(found, expected);
  // A scan reads around bad sectors without a question.
  EXPECT_TRUE(answers.Sectors.empty());
}

struct TSaveCase {
  const char* Name;
  TMsgResult Answer;
};

class CacheReadErrorsSave : public CacheReadErrors,
                            public testing::WithParamInterface<TSaveCase> {};

TEST_P(CacheReadErrorsSave, OneQuestionAndOnlyTheBadSectorIsLost) {
  const TSaveCase& c = GetParam();
  const std::vector<uint8_t> big = SeededBytes(300000, 7);
  const std::vector<uint8_t> small = SeededBytes(20000, 8);
  TFailingDisk disk(MtoolsVolume(8192, 16, 2, {{"BIG.BIN", big}, {"SMALL.BIN", small}}));
  TFATdrive& drive = disk.Open();
  auto* file = dynamic_cast<TFATFile*>(ChildByName(*drive.RootFolder, "BIG.BIN"));
  ASSERT_NE(file, nullptr);
  // A sector well inside the file (written in one piece on a fresh volume).
  const uint32_t badOffset = 293 * 512;
  const uint32_t badSector = SectorOfCluster(drive, file->FirstCluster) + badOffset / 512;
  disk.Source->FailSector(badSector);

  TTempDir dest;
  TFixedDirSelect select;
  select.Destination = dest.Path;
  TStatusDialog status;
  TSaveSession session;
  {
    TReadErrorAnswers answers(c.Answer);
    SaveItems(drive, ChildrenOf(*drive.RootFolder, false), false, select, &status, &session);
    EXPECT_EQ(answers.Sectors, std::vector<uint32_t>{badSector});
  }
  const auto saved = Snapshot(dest.Path);
  EXPECT_EQ(saved.at("SMALL.BIN"), AsText(small));
  // Either answer leaves zeros in that one sector only (a failed sector read
  // does not end the save of its file).
  std::vector<uint8_t> expected = big;
  std::fill_n(expected.begin() + badOffset, 512, uint8_t{0});
  EXPECT_TRUE(saved.at("BIG.BIN") == AsText(expected)) << "good sectors were lost";
  EXPECT_EQ(session.Bytes, small.size());  // the bytes of the files saved whole
  EXPECT_EQ(session.Unreadable, 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, CacheReadErrorsSave,
                         testing::Values(TSaveCase{"SkipFile", TMsgResult::SkipFile},
                                         TSaveCase{"SkipAll", TMsgResult::SkipAll}),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
