// The lost drive search over disks built in memory: which FAT and exFAT boot
// sectors become lost drives, which are already known, Cancel, read errors and
// the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "devices/Devices.h"
#include "devices/LostDrives.h"
#include "diskfs/Directory.h"
#include "exfat/Format.h"
#include "support/ExfatImageBuilder.h"
#include "support/FakeSources.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

struct TVolumeAt {
  uint32_t Start;
  std::vector<uint8_t> Bytes;
  bool InTable;
  uint8_t Type;
};

/// A disk with a master boot record at sector 0 and the volumes at their starts;
/// only the volumes marked `InTable` get a partition entry.
std::vector<uint8_t> MakeDisk(const std::vector<TVolumeAt>& volumes, uint32_t extraSectors = 64) {
  uint64_t end = 1;
  for (const TVolumeAt& v : volumes) end = std::max<uint64_t>(end, v.Start + v.Bytes.size() / 512);
  std::vector<uint8_t> disk((end + extraSectors) * 512, 0);
  int entry = 0;
  for (const TVolumeAt& v : volumes) {
    std::memcpy(&disk[uint64_t{v.Start} * 512], v.Bytes.data(), v.Bytes.size());
    if (!v.InTable) continue;
    uint8_t* e = &disk[446 + 16 * entry++];
    e[4] = v.Type;
    StoreLE32(e + 8, v.Start);
    StoreLE32(e + 12, static_cast<uint32_t>(v.Bytes.size() / 512));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

std::unique_ptr<TDevice> PartitionedDevice(const std::vector<uint8_t>& disk) {
  auto device = MakeMemoryDevice(disk);
  device->Partitioned = 1;
  return device;
}

/// A device over a fake source that the test can watch and make fail.
std::unique_ptr<TDevice> FakeDevice(const std::vector<uint8_t>& disk, TFakeSource*& source) {
  auto device = MakeMemoryDevice(disk);
  auto fake = std::make_unique<TFakeSource>(disk);
  source = fake.get();
  device->Source = std::move(fake);
  device->Partitioned = 1;
  return device;
}

std::vector<uint8_t> Fat16Volume(const std::string& label = "TESTVOL") {
  TImageBuilder::TParams params;
  params.FatType = FatType16;
  params.ClusterCount = 5000;
  params.Label = label;
  TImageBuilder image(params);
  image.Format();
  return image.Image;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct TFastClock {
  TFastClock() {
    SetTickSource([this] { return Tick += 1000; });
  }
  ~TFastClock() { SetTickSource({}); }
  uint32_t Tick = 0;
};

TEST(LostDrives, BootSectorInThePartitionTableIsNoLostDrive) {
  auto listed = PartitionedDevice(MakeDisk({{63, Fat16Volume(), true, 0x06}}));
  TDriveList drives;
  drives.DetectDrives(*listed);
  ASSERT_EQ(drives.Count(), 1);
  EXPECT_EQ(FindLostDrives(*listed, drives, 0, 100, nullptr), 0);
  EXPECT_EQ(drives.Count(), 1);

  // With the entry gone, the same volume is found as a lost drive.
  auto unlisted = PartitionedDevice(MakeDisk({{63, Fat16Volume("DATA"), false, 0x06}}));
  TDriveList after;
  after.DetectDrives(*unlisted);
  ASSERT_EQ(after.Count(), 0);
  TStatusDialog dialog;
  EXPECT_EQ(FindLostDrives(*unlisted, after, 0, 100, &dialog), 1);
  ASSERT_EQ(after.Count(), 1);
  const TFATdrive& drive = *after.Get(0);
  EXPECT_EQ(drive.Caption, "DATA        (lost)");
  EXPECT_TRUE(EndsWith(drive.Caption, " (lost)"));
  EXPECT_EQ(drive.DriveFlags & (DriveFlagLost | DriveFlagRebuilt), DriveFlagLost);
  EXPECT_EQ(drive.BootSector, 63u);
  EXPECT_EQ(drive.StartSector, 63u);
  EXPECT_EQ(drive.SectorCount, 0u);
  EXPECT_EQ(drive.FATType, FatType16);
  EXPECT_NE(drive.RootFolder, nullptr);
  EXPECT_EQ(drive.Device, unlisted.get());
  EXPECT_EQ(dialog.MaxValue, 101u);
  EXPECT_EQ(dialog.Position, 101u);
  EXPECT_FALSE(dialog.Visible);
  EXPECT_FALSE(unlisted->Cacheable);

  // A second run adds no drive for a start that is already a drive.
  EXPECT_EQ(FindLostDrives(*unlisted, after, 0, 100, nullptr), 0);
  EXPECT_EQ(after.Count(), 1);
}

TEST(LostDrives, SectorZeroAloneFindsNothing) {
  auto device = PartitionedDevice(MakeDisk({{63, Fat16Volume(), false, 0x06}}));
  TDriveList drives;
  TStatusDialog dialog;
  EXPECT_EQ(FindLostDrives(*device, drives, 0, 0, &dialog), 0);
  EXPECT_EQ(drives.Count(), 0);
  EXPECT_EQ(dialog.Position, 1u);
}

TEST(LostDrives, SameStartOnAnotherDeviceDoesNotHide) {
  auto other = PartitionedDevice(MakeDisk({{63, Fat16Volume(), true, 0x06}}));
  auto device = PartitionedDevice(MakeDisk({{63, Fat16Volume(), false, 0x06}}));
  TDriveList drives;
  drives.DetectDrives(*other);
  ASSERT_EQ(drives.Count(), 1);
  EXPECT_EQ(FindLostDrives(*device, drives, 0, 100, nullptr), 1);
  ASSERT_EQ(drives.Count(), 2);
  EXPECT_EQ(drives.Get(1)->Device, device.get());
}

TEST(LostDrives, Fat32BackupBootSectorGivesASecondDrive) {
  TImageBuilder image = TImageBuilder::Make(FatType32, 65600, 1);
  std::memcpy(image.SectorData(6), image.SectorData(0), 512);
  auto device = PartitionedDevice(MakeDisk({{63, image.Image, false, 0x0C}}, 8));
  TDriveList drives;
  EXPECT_EQ(FindLostDrives(*device, drives, 0, 100, nullptr), 2);
  ASSERT_EQ(drives.Count(), 2);
  EXPECT_EQ(drives.Get(0)->StartSector, 63u);
  EXPECT_EQ(drives.Get(1)->StartSector, 69u);
  EXPECT_EQ(drives.Get(1)->FATType, FatType32);
}

/// Presses Cancel once the status line shows the first drive found.
class TCancelAtFirstDrive : public IMessagePump {
 public:
  explicit TCancelAtFirstDrive(TStatusDialog& dialog) : Dialog(dialog) { SetMessagePump(this); }
  ~TCancelAtFirstDrive() override { SetMessagePump(nullptr); }
  void ProcessMessages() override {
    if (Dialog.Lines[2] == "Lost drives found: 1") Dialog.Cancelled = true;
  }
  TStatusDialog& Dialog;
};

TEST(LostDrives, CancelKeepsTheDrivesFoundSoFar) {
  const std::vector<uint8_t> volume = Fat16Volume();
  const uint32_t second = 63 + static_cast<uint32_t>(volume.size() / 512);
  auto device =
      PartitionedDevice(MakeDisk({{63, volume, false, 0x06}, {second, volume, false, 0x06}}));
  TDriveList drives;
  TStatusDialog dialog;
  TFastClock clock;
  TCancelAtFirstDrive pump(dialog);
  EXPECT_EQ(FindLostDrives(*device, drives, 0, second + 10, &dialog), 1);
  EXPECT_EQ(drives.Count(), 1);
  EXPECT_TRUE(dialog.Cancelled);
  EXPECT_EQ(dialog.Caption, "Find logical drives - Please wait...");
  EXPECT_EQ(dialog.Lines[0], "Physical sector 64 of " + std::to_string(second + 10));
  EXPECT_LT(dialog.Position, 100u);
}

TEST(LostDrives, BlocksReadAheadFindWhatPlainReadsFind) {
  // Boot sectors at the last sector of a 512 KiB block, at the first of one and
  // in between, over many blocks: the memory source is read on two threads, the
  // fake source only by the search itself.
  const std::vector<uint8_t> volume = Fat16Volume();
  const uint32_t sectors = static_cast<uint32_t>(volume.size() / 512);
  const uint32_t first = 1023;
  const uint32_t second = (first + sectors + 1023) / 1024 * 1024;
  const uint32_t third = second + sectors + 700;
  const std::vector<uint8_t> disk = MakeDisk(
      {{first, volume, false, 0x06}, {second, volume, false, 0x06}, {third, volume, false, 0x06}});
  auto ahead = PartitionedDevice(disk);
  TFakeSource* source = nullptr;
  auto plain = FakeDevice(disk, source);
  ASSERT_TRUE(ahead->Source->ReadsConcurrently());
  ASSERT_FALSE(source->ReadsConcurrently());

  TDriveList aheadDrives, plainDrives;
  const uint32_t last = ahead->TotalSectors - 1;
  const int found = FindLostDrives(*ahead, aheadDrives, 0, last, nullptr);
  EXPECT_EQ(FindLostDrives(*plain, plainDrives, 0, last, nullptr), found);
  ASSERT_EQ(aheadDrives.Count(), plainDrives.Count());
  std::vector<uint32_t> starts;
  for (int i = 0; i < aheadDrives.Count(); ++i) {
    EXPECT_EQ(aheadDrives.Get(i)->StartSector, plainDrives.Get(i)->StartSector) << i;
    EXPECT_EQ(aheadDrives.Get(i)->Caption, plainDrives.Get(i)->Caption) << i;
    EXPECT_EQ(aheadDrives.Get(i)->DriveFlags, plainDrives.Get(i)->DriveFlags) << i;
    starts.push_back(aheadDrives.Get(i)->StartSector);
  }
  for (const uint32_t start : {first, second, third})
    EXPECT_NE(std::find(starts.begin(), starts.end(), start), starts.end()) << start;
}

/// How many recorded reads touched each sector of `first` .. `last`, most first.
uint32_t MostReadsOfASector(const std::vector<TRecordedRead>& reads, uint32_t first,
                            uint32_t last) {
  std::vector<uint32_t> counts(last - first + 1, 0);
  for (const TRecordedRead& read : reads) {
    const uint64_t from = read.Offset / 512;
    const uint64_t to = (read.Offset + std::max<size_t>(read.Bytes, 1) - 1) / 512;
    for (uint64_t s = std::max<uint64_t>(from, first); s <= std::min<uint64_t>(to, last); ++s)
      ++counts[s - first];
  }
  return *std::max_element(counts.begin(), counts.end());
}

TEST(LostDrives, BadAreaIsSkippedAndItsSectorsReadOnceMoreAtTheEnd) {
  // A bad area of 3,000 sectors in the gap between two lost volumes, with the
  // second volume's boot sector right behind it, where the skip lands past it;
  // and one bad area just before the end of the range.
  const std::vector<uint8_t> one = Fat16Volume("ONE");
  const uint32_t gap = 63 + static_cast<uint32_t>(one.size() / 512);
  const uint32_t bad = gap + 700;
  const uint32_t second = bad + 3000;
  for (const bool failing : {false, true}) {
    TFakeSource* source = nullptr;
    auto device = FakeDevice(
        MakeDisk({{63, one, false, 0x06}, {second, Fat16Volume("TWO"), false, 0x06}}), source);
    const uint32_t last = device->TotalSectors - 1;
    if (failing) {
      source->FailSectors(bad, 3000);
      source->FailSectors(last - 10, 3);
    }
    DebugLog().ClearLines();
    TDriveList drives;
    TStatusDialog dialog;
    EXPECT_EQ(FindLostDrives(*device, drives, 0, last, &dialog), 2) << failing;
    std::vector<uint32_t> starts;
    for (int i = 0; i < drives.Count(); ++i) starts.push_back(drives.Get(i)->StartSector);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<uint32_t>{63, second})) << failing;
    if (!failing) continue;
    // No sector of the gap is read more than twice, and none asked about.
    EXPECT_LE(MostReadsOfASector(source->Reads, gap, second - 1), 2u);
    EXPECT_LE(MostReadsOfASector(source->Reads, last - 12, last), 2u);
    const std::vector<std::string>& lines = DebugLog().Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Find logical drives: 3003 sectors (512 bytes) could not be read"),
              lines.end());
  }
}

TEST(LostDrives, SectorsAreReadInLargeBlocksThroughTheCache) {
  TFakeSource* source = nullptr;
  auto device = FakeDevice(MakeDisk({{63, Fat16Volume(), false, 0x06}}), source);
  device->ReadAheadSectors = 256;
  const bool enabled = EnableCache;
  EnableCache = true;
  TDriveList drives;
  const uint32_t last = device->TotalSectors - 1;
  FindLostDrives(*device, drives, 0, last, nullptr);
  EXPECT_EQ(drives.Count(), 1);
  // Cache fills reach the source in the physical layer's 64 KiB chunks; the boot
  // sector read of the drive found comes on top.
  size_t chunks = 0;
  for (const TRecordedRead& read : source->Reads)
    if (read.Bytes == 65536) ++chunks;
  EXPECT_GE(chunks, (last + 1) / 128 - 1);
  EXPECT_LE(source->Reads.size(), (last + 1) / 128 + 8);
  EXPECT_FALSE(device->Cacheable);
  EnableCache = enabled;
}

// exFAT boot sectors, main and backup: a volume whose main boot region is gone
// is one drive that starts where the volume does and opens from its backup; with
// both regions whole, the backup's drive is the same volume as the main one's.
TEST(LostDrives, ExfatMainAndBackupBootSectors) {
  TExfatImageBuilder builder;
  builder.Format();
  builder.AddFile(builder.Root(), {"kept.bin", PatternBytes(size_t{9000}, 3)});
  const uint32_t backup = 63 + ExfatBackupBootSector;
  for (const bool zeroMain : {false, true}) {
    SCOPED_TRACE(zeroMain ? "main region zeroed" : "both regions whole");
    std::vector<uint8_t> volume = builder.Image;
    if (zeroMain) std::fill_n(volume.begin(), size_t{ExfatBootRegionSectors} * 512, uint8_t{0});
    auto device = PartitionedDevice(MakeDisk({{63, volume, false, 0x07}}));
    TDriveList drives;
    drives.DetectDrives(*device);
    ASSERT_EQ(drives.Count(), 0);
    const int expected = zeroMain ? 1 : 2;
    EXPECT_EQ(FindLostDrives(*device, drives, 0, device->TotalSectors - 1, nullptr), expected);
    ASSERT_EQ(drives.Count(), expected);
    for (int i = 0; i < expected; ++i) {
      const TFATdrive& drive = *drives.Get(i);
      EXPECT_EQ(drive.StartSector, 63u);
      EXPECT_EQ(drive.BootSector, i == 0 && !zeroMain ? 63u : backup);
      EXPECT_TRUE(drive.IsExfat());
      EXPECT_TRUE(drive.LayoutValid) << drive.LayoutProblem;
      EXPECT_EQ(drive.Caption, "TESTVOL (lost)");
      EXPECT_EQ(drives.SameVolumeAs(drive), i == 0 ? nullptr : drives.Get(0));
    }
    // A second search finds nothing new.
    EXPECT_EQ(FindLostDrives(*device, drives, 0, device->TotalSectors - 1, nullptr), 0);
    EXPECT_EQ(drives.Count(), expected);
  }
  // A volume without a label entry is named as the front ends name it.
  TExfatImageBuilder::TParams unlabelled;
  unlabelled.Label = "";
  TExfatImageBuilder plain(unlabelled);
  plain.Format();
  auto device = PartitionedDevice(MakeDisk({{63, plain.Image, false, 0x07}}));
  TDriveList drives;
  ASSERT_EQ(FindLostDrives(*device, drives, 0, device->TotalSectors - 1, nullptr), 2);
  EXPECT_EQ(drives.Get(0)->Caption, "NONAME (lost)");
}

}  // namespace
