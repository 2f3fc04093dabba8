// Boot sector layout, FAT type thresholds, FAT entries and their classes, and
// boot sectors that must be refused without a crash.
#include <gtest/gtest.h>

#include <algorithm>

#include "Sinks.h"
#include "support/ImageBuilder.h"

namespace {

// Pairs a raw FAT entry value with the two answers expected for it. Class comes from the free
// function ClassifyFATEntry and End from the drive's IsEndOfChain, so the two are checked apart;
// in the table they agree, End being true in just the rows whose class is FatEntryEnd.
struct TClassCase {
  const char* Name;
  uint8_t FatType;
  uint32_t Value;
  uint8_t Class;
  bool End;
};

class ClassifyFATEntryTest : public testing::TestWithParam<TClassCase> {};

TEST_P(ClassifyFATEntryTest, GivesClassAndEndOfChain) {
  const TClassCase& c = GetParam();
  EXPECT_EQ(ClassifyFATEntry(c.FatType, c.Value), c.Class);
  // No device is attached and no boot sector read: FATType is the one field set, so IsEndOfChain
  // has to decide from the type and the value alone.
  TFATdrive drive;
  drive.FATType = c.FatType;
  EXPECT_EQ(drive.IsEndOfChain(c.Value), c.End);
}

// The values sit close to the class borders. For FAT12, 0xFF0 is still a link, 0xFF1 already
// counts as bad, 0xFF7 is bad too and 0xFF8 ends the chain. Without a FAT type there are no such
// ranges: 0xFFFF, the end of a chain on FAT16, is then merely in use.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyFATEntryTest,
    testing::Values(TClassCase{"Fat12Free", FatType12, 0, FatEntryFree, false},
                    TClassCase{"Fat12Link", FatType12, 0xFF0, FatEntryInUse, false},
                    TClassCase{"Fat12BadLow", FatType12, 0xFF1, FatEntryBad, false},
                    TClassCase{"Fat12Bad", FatType12, 0xFF7, FatEntryBad, false},
                    TClassCase{"Fat12End", FatType12, 0xFF8, FatEntryEnd, true},
                    TClassCase{"Fat16Free", FatType16, 0, FatEntryFree, false},
                    TClassCase{"Fat16Link", FatType16, 0xFFF0, FatEntryInUse, false},
                    TClassCase{"Fat16Bad", FatType16, 0xFFF7, FatEntryBad, false},
                    TClassCase{"Fat16End", FatType16, 0xFFFF, FatEntryEnd, true},
                    TClassCase{"Fat32Free", FatType32, 0, FatEntryFree, false},
                    TClassCase{"Fat32Link", FatType32, 0x0FFFFFF0, FatEntryInUse, false},
                    TClassCase{"Fat32Bad", FatType32, 0x0FFFFFF7, FatEntryBad, false},
                    TClassCase{"Fat32End", FatType32, 0x0FFFFFFF, FatEntryEnd, true},
                    TClassCase{"NoTypeFree", FatTypeNone, 0, FatEntryFree, false},
                    TClassCase{"NoTypeOther", FatTypeNone, 0xFFFF, FatEntryInUse, false}),
    [](const auto& row) { return std::string(row.param.Name); });

// BuiltAs chooses the format the image is written in, Expected the type the drive must work out
// for itself from the finished boot sector.
struct TCountCase {
  const char* Name;
  uint8_t BuiltAs;
  uint32_t Clusters;
  uint8_t Expected;
};

class ClusterCountTest : public testing::TestWithParam<TCountCase> {};

TEST_P(ClusterCountTest, DecidesTheFatType) {
  const TCountCase& c = GetParam();
  TImageBuilder image = DamagedImages::WithClusterCount(c.BuiltAs, c.Clusters);
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  EXPECT_TRUE(drive->LayoutValid);
  EXPECT_EQ(drive->ClusterCount, c.Clusters);
  EXPECT_EQ(drive->FATType, c.Expected);
  EXPECT_EQ(drive->FirstDataSector, image.FirstDataSector());
  EXPECT_EQ(drive->ClusterToSector(2), image.FirstDataSector());
  // The last cluster is a valid FAT argument, the one after it is not.
  DebugLog().ClearLines();
  // Clusters are numbered from 2, so the last one is the count plus 1: with 4084 clusters, 4085
  // passes and 4086 is logged. The passing call must come first, since the log is not cleared
  // between the two and an earlier error line would fail its check.
  drive->GetFAT(c.Clusters + 1, 0);
  EXPECT_FALSE(LogHas("GetFAT error"));
  drive->GetFAT(c.Clusters + 2, 0);
  EXPECT_TRUE(LogHas("GetFAT error"));
}

// Each threshold is tested from both sides: 4084 clusters is the most FAT12 can have and 4085 the
// fewest for FAT16, 65524 the most for FAT16 and 65525 the first count that means FAT32 by itself.
INSTANTIATE_TEST_SUITE_P(Table, ClusterCountTest,
                         testing::Values(TCountCase{"C4084", FatType12, 4084, FatType12},
                                         TCountCase{"C4085", FatType16, 4085, FatType16},
                                         TCountCase{"C65524", FatType16, 65524, FatType16},
                                         TCountCase{"C65525", FatType32, 65525, FatType32},
                                         // The FAT32 fields decide below 65525 clusters.
                                         TCountCase{"Fat32Fields4084", FatType32, 4084, FatType32},
                                         TCountCase{"Fat32Fields65524", FatType32, 65524,
                                                    FatType32}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(Layout, Fat16FieldsFromTheBootSector) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 4);
  image.Params.Label = "MY LABEL";
  image.Format();
  // At 4 sectors of 512 bytes a cluster holds 2048 bytes, so 5000 bytes take three clusters and
  // leave links in the FAT. Those links are what the FatChoice and DriveFlagNoFatLinks checks
  // below depend on; a volume without files gives the opposite values.
  image.AddFile(image.Root(), "A       TXT", std::vector<uint8_t>(5000, 'a'));
  auto device = image.MakeDevice();
  // The recorder has to exist before the drive is opened, because messages appear while the boot
  // sector is read. Passing false lets them through, so an empty list really means that nothing
  // was reported.
  TMessageRecorder messages;
  auto drive = OpenWholeDrive(*device, false);
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_EQ(drive->Caption, "MY LABEL   ");  // blanks stay
  EXPECT_EQ(drive->BytesPerCluster, 2048);
  EXPECT_EQ(drive->RootDirSectors, 32);
  EXPECT_EQ(drive->RootDirSector, image.RootDirSector());
  // A FAT16 root directory is a fixed area ahead of the data, not a cluster chain, so it has a
  // sector but no cluster. Its 32 sectors of 512 bytes hold 512 records of 32 bytes.
  EXPECT_EQ(drive->RootCluster, 0u);
  EXPECT_EQ(drive->SectorsPerFAT * 2, drive->FATAreaSectors);
  EXPECT_EQ(drive->VolumeSectors, image.Params.TotalSectors);
  EXPECT_EQ(drive->DataSectors, drive->VolumeSectors - drive->FirstDataSector);
  EXPECT_EQ(drive->FatChoice, 1);
  EXPECT_EQ(drive->DriveFlags & DriveFlagNoFatLinks, 0);
  EXPECT_EQ(drive->OEMName(), "TOLVTEST");
  ASSERT_NE(drive->RootFolder, nullptr);
  EXPECT_EQ(drive->LostFolder->Name, "Lost");
  ASSERT_NE(drive->LostFolder->Children, nullptr);
  EXPECT_TRUE(drive->LostFolder->Children->empty());
  // A null Children means the folder has not been loaded yet, while the empty list of the Lost
  // folder means there is nothing in it. Code that walks a folder must keep the two apart.
  EXPECT_EQ(drive->RootFolder->Children, nullptr);
}

// One volume of each type, none with a file. With no links to follow in the FAT, the drive must
// pick FatChoice 0 and set the flag, whichever width the entries have.
TEST(Layout, FreshVolumeIsReadByConsecutiveClusters) {
  for (uint8_t type : {FatType12, FatType16, FatType32}) {
    const uint32_t clusters = type == FatType12 ? 3000 : (type == FatType16 ? 5000 : 65525);
    TImageBuilder image = TImageBuilder::Make(type, clusters, 1);
    auto device = image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    EXPECT_EQ(drive->FatChoice, 0) << int(type);
    EXPECT_NE(drive->DriveFlags & DriveFlagNoFatLinks, 0) << int(type);
  }
}

// A 12-bit entry n starts at byte n * 3 / 2 of the FAT. For 341 that is 511, so its low four bits
// are the upper half of a sector's last byte and its other eight bits the first byte of the next
// sector. Entries 340 and 342 start at bytes 510 and 513 and check that the neighbours are left
// intact.
TEST(Layout, Fat12EntriesAcrossASectorBoundary) {
  TImageBuilder image = DamagedImages::Fat12EntryStraddlingSector();
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  ASSERT_EQ(drive->FATType, FatType12);
  EXPECT_EQ(drive->GetFAT(340, 0), 341u);
  EXPECT_EQ(drive->GetFAT(341, 0), 342u);  // bytes 511 and 512 of the FAT
  EXPECT_EQ(drive->GetFAT(342, 0), 0xFFFu);
  EXPECT_EQ(drive->GetFAT(3, 0), image.GetFAT(3));
  EXPECT_EQ(drive->GetFAT(341, 1), 342u);
  // The file covers clusters 340, 341 and 342, one sector each, so the letters at 0, 512 and 1024
  // are the first bytes of the three. 'C' is reached through the straddling entry: a wrong link
  // there would put other data at 1024.
  const std::vector<uint8_t> data = ReadWholeFile(*drive, 340, 3 * 512, 1, 700);
  ASSERT_EQ(data.size(), 3u * 512);
  EXPECT_EQ(data[0], 'A');
  EXPECT_EQ(data[512], 'B');
  EXPECT_EQ(data[1024], 'C');
}

TEST(Layout, GetFATRejectsClustersOutsideTheDataArea) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  auto device = image.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  DebugLog().ClearLines();
  // The 0 returned for a rejected cluster is also the value of a free entry, so a caller can't
  // tell the two by the result. The log line is what shows the rejection here.
  EXPECT_EQ(drive->GetFAT(1, 0), 0u);
  EXPECT_TRUE(LogHas("GetFAT error, wrong parameter: N 1 (valid range is 2-5001)"));
  EXPECT_EQ(drive->GetFAT(5002, 0), 0u);
  EXPECT_TRUE(LogHas("GetFAT error, wrong parameter: N 5002 (valid range is 2-5001)"));
  EXPECT_EQ(drive->GetFAT(2, 2), 0u);  // only two FAT copies
  DebugLog().ClearLines();
  drive->GetFAT(5001, 0);
  EXPECT_FALSE(LogHas("GetFAT error"));
}

// Make is a function, not a finished image, so each image is built when its own test runs. Message
// is compared as a whole with the last message shown.
struct TBadBootCase {
  const char* Name;
  TImageBuilder (*Make)();
  const char* Message;
};

class BadBootSectorTest : public testing::TestWithParam<TBadBootCase> {};

TEST_P(BadBootSectorTest, IsRefusedAndTheDriveOpensEmpty) {
  TImageBuilder image = GetParam().Make();
  auto device = image.MakeDevice();
  TMessageRecorder messages;
  auto drive = OpenWholeDrive(*device, false);
  EXPECT_FALSE(drive->LayoutValid);
  ASSERT_FALSE(messages.Shown.empty());
  EXPECT_EQ(messages.Shown.back().Text, GetParam().Message);
  EXPECT_EQ(messages.Shown.back().Caption, "Error");
  // The top folders exist and read nothing.
  ASSERT_NE(drive->RootFolder, nullptr);
  drive->RootFolder->LoadChildren(false, false);
  ASSERT_NE(drive->RootFolder->Children, nullptr);
  EXPECT_TRUE(drive->RootFolder->Children->empty());
  // Cluster 2 is the first data cluster of any sound volume, yet here even that is answered with
  // 0, because a refused layout has no valid cluster range.
  EXPECT_EQ(drive->GetFAT(2, 0), 0u);
  TRecordingTree tree;
  drive->BuildTree(tree);
  EXPECT_EQ(tree.ChildCaptions(0),
            (std::vector<std::string>{"Root", "Deleted", "Lost", "Searched"}));
  // Quietly, no message at all.
  TMessageRecorder quiet;
  OpenWholeDrive(*device, true);
  EXPECT_TRUE(quiet.Shown.empty());
}

TImageBuilder SectorSize8192() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.SetBoot16(BPB_BytsPerSec, 8192);
  return image;
}

// 255 * 4096 gives 1044480 bytes, above the 524288 that can be read. The sector size of 4096 is
// itself supported, so it is the cluster size that gets refused.
TImageBuilder ClusterOf255Sectors4096() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.SetBoot16(BPB_BytsPerSec, 4096);
  image.SetBoot8(BPB_SecPerClus, 255);
  return image;
}

// Zeros in the 16-bit fields make the 32-bit ones count. Two FAT copies of 0xFFFFFFF0 sectors come
// to 0x1FFFFFFE0; cut to 32 bits that would be 0xFFFFFFE0, less than the volume's 0xFFFFFFFF
// sectors, and would seem to fit. The sum must be made in wider arithmetic for the refusal to
// happen.
TImageBuilder FatAreaBeyond32Bits() {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  image.SetBoot16(BPB_FATSz16, 0);
  image.SetBoot32(BPB_FATSz32, 0xFFFFFFF0u);
  image.SetBoot16(BPB_TotSec16, 0);
  image.SetBoot32(BPB_TotSec32, 0xFFFFFFFFu);
  return image;
}

constexpr const char* BadParameters =
    "Bad parameters for calculating logical drive information from Boot Sector";

INSTANTIATE_TEST_SUITE_P(
    Table, BadBootSectorTest,
    testing::Values(
        TBadBootCase{"ZeroSectorsPerCluster", DamagedImages::ZeroSectorsPerCluster, BadParameters},
        TBadBootCase{"ZeroBytesPerSector", DamagedImages::ZeroBytesPerSector, BadParameters},
        TBadBootCase{"AreasLargerThanVolume", DamagedImages::AreasLargerThanVolume, BadParameters},
        TBadBootCase{"FatAreaBeyond32Bits", FatAreaBeyond32Bits, BadParameters},
        TBadBootCase{"SectorSize8192", SectorSize8192,
                     "Unsupported sector size: 8192 bytes per sector (512, 1024, 2048 or 4096 "
                     "bytes can be read)"},
        TBadBootCase{"ClusterOf255Sectors4096", ClusterOf255Sectors4096,
                     "Unsupported cluster size: 1044480 bytes per cluster (at most 524288 bytes "
                     "can be read)"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(Layout, LargeClustersWarnButAreRead) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 1);
  // Just the boot sector changes, the areas stay as built for one sector per cluster, so the test
  // looks at the layout values and reads no file. 100 * 512 = 51200 is over 32768 and draws one
  // warning, but the layout stays valid.
  image.SetBoot8(BPB_SecPerClus, 100);
  auto device = image.MakeDevice();
  TMessageRecorder messages;
  auto drive = OpenWholeDrive(*device, false);
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0].Caption, "Information");
  EXPECT_EQ(messages.Shown[0].Text,
            "bad parameter in boot sector: bytes per sector (51200) > 32768 !");
  EXPECT_EQ(drive->BytesPerCluster, 51200);
  EXPECT_TRUE(drive->LayoutValid);

  // 64 * 512 is exactly 32768, the largest size that does not exceed the limit in the message, so
  // nothing may be shown.
  image.SetBoot8(BPB_SecPerClus, 64);
  auto device64 = image.MakeDevice();
  TMessageRecorder none;
  auto drive64 = OpenWholeDrive(*device64, false);
  EXPECT_TRUE(none.Shown.empty());
  EXPECT_EQ(drive64->BytesPerCluster, 32768);

  // 64 KiB clusters, as mkfs.fat makes them for a 2 GiB FAT16 volume, are read
  // without a word.
  image.SetBoot8(BPB_SecPerClus, 128);
  auto device128 = image.MakeDevice();
  TMessageRecorder quiet;
  auto drive128 = OpenWholeDrive(*device128, false);
  EXPECT_TRUE(quiet.Shown.empty());
  EXPECT_TRUE(drive128->LayoutValid);
  EXPECT_EQ(drive128->BytesPerCluster, 65536u);
}

TEST(Layout, Fat32RootClusterOutOfRangeWarnsAndReadsNothing) {
  TImageBuilder image = TImageBuilder::Make(FatType32, 65525, 1);
  // The builder's own root holds a file, so an empty listing below proves that the drive did not
  // fall back to the real root when the stated cluster was unusable.
  image.AddFile(image.Root(), "A       TXT", {1, 2, 3});
  // With 65525 clusters the valid numbers are 2 to 65526, so 1 is too low and 70000 too high. Each
  // gives a single warning with its own wording, not a refusal.
  for (uint32_t root : {1u, 70000u}) {
    image.SetBoot32(BPB_RootClus, root);
    auto device = image.MakeDevice();
    TMessageRecorder messages;
    auto drive = OpenWholeDrive(*device, false);
    ASSERT_EQ(messages.Shown.size(), 1u) << root;
    EXPECT_EQ(messages.Shown[0].Text, "bad parameter in boot sector: root directory cluster (" +
                                          std::to_string(root) +
                                          (root < 2 ? ") < 2 !" : ") > count of clusters !"));
    drive->RootFolder->LoadChildren(false, false);
    EXPECT_TRUE(drive->RootFolder->Children->empty()) << root;
  }
}

TEST(Layout, UnreadableBootSectorLeavesNoFolders) {
  std::vector<uint8_t> tiny(512 * 4, 0);
  auto device = MakeMemoryDevice(tiny);
  auto drive = std::make_unique<TFATdrive>();
  drive->Device = device.get();
  // The medium has four sectors, so the read itself fails. Unlike a boot sector with bad values,
  // this leaves RootFolder null after ReadBootSector, and BuildTree has to cope with that and
  // still produce the four top nodes.
  drive->BootSector = 100;  // past the end of the medium
  drive->StartSector = 0;
  TMessageRecorder messages;
  EXPECT_FALSE(drive->ReadBootSector(true));
  EXPECT_EQ(drive->RootFolder, nullptr);
  TRecordingTree tree;
  drive->BuildTree(tree);  // opens empty instead
  EXPECT_EQ(tree.Nodes.size(), 4u);
}

TEST(Layout, PartitionOffsetIsAddedToEveryRead) {
  TImageBuilder image = TImageBuilder::Make(FatType16, 5000, 2);
  const std::vector<uint8_t> data = {'x', 'y', 'z'};
  const uint32_t cluster = image.AddFile(image.Root(), "XYZ     BIN", data);
  // The volume starts at byte 63 * 512 = 32256, with zeros in front. Any read that forgot the
  // offset would land in the wrong place: in the boot sector the open fails, in the root directory
  // XYZ.BIN is not found, in the data the bytes differ.
  std::vector<uint8_t> disk(63 * 512 + image.Image.size(), 0);
  std::copy(image.Image.begin(), image.Image.end(), disk.begin() + 63 * 512);
  auto device = MakeMemoryDevice(disk);
  auto drive = std::make_unique<TFATdrive>();
  drive->Device = device.get();
  drive->BootSector = 63;
  drive->StartSector = 63;
  drive->SectorCount = image.Params.TotalSectors;
  ASSERT_TRUE(drive->ReadBootSector(true));
  drive->RootFolder->LoadChildren(false, false);
  auto* file = ChildNamed<TFATFile>(*drive->RootFolder, "XYZ.BIN");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FirstCluster, cluster);
  EXPECT_EQ(ReadWholeFile(*drive, cluster, 3, 1), data);
}

}  // namespace
