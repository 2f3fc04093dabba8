// Drive detection: partition table walks (order, links, damaged chains) and
// whole-medium volumes, on in-memory disks and on sfdisk/mkfs.fat images.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/Endian.h"
#include "common/Platform.h"
#include "devices/Devices.h"
#include "support/FakeSources.h"
#include "support/MtoolsImage.h"

namespace {

// Checks which drives are found on a device, in what order and with what start and size. Most
// tests write partition entries into a zero-filled memory disk, wrap it as a device and compare
// the start sectors after detection. Others use a FAT image that fills the whole medium, where
// sector 0 must be recognised as a boot sector before it is read as a table. The last fixture has
// sfdisk and mkfs.fat build a partitioned image, so the expected starts come from an independent
// tool.
constexpr uint32_t Sector = 512;

/// A blank disk of `sectors` sectors to write partition tables into.
struct TDisk {
  explicit TDisk(uint32_t sectors) : Bytes(size_t{sectors} * Sector, 0) {}

  /// Partition entry `index` (0-3) of the table in `table`, with the signature.
  TDisk& Entry(uint32_t table, int index, uint8_t type, uint32_t start, uint32_t count = 100) {
    // Entries are 16 bytes from offset 0x1BE (446), so entry 3 ends at 510, where the signature
    // begins. Nothing is bounds-checked: `table` must lie on the disk and `index` must be 0 to 3.
    uint8_t* e = Bytes.data() + size_t{table} * Sector + 0x1BE + index * 16;
    e[4] = type;
    StoreLE32(e + 8, start);
    StoreLE32(e + 12, count);
    // Each call writes the signature again, so a case that wants it missing has to clear it after
    // its last Entry.
    Bytes[size_t{table} * Sector + 510] = 0x55;
    Bytes[size_t{table} * Sector + 511] = 0xAA;
    return *this;
  }

  std::unique_ptr<TDevice> Device() const {
    auto device = MakeTestDevice(std::make_unique<TFakeSource>(Bytes));
    // Makes detection look for a partition table; the test of an unpartitioned medium sets this
    // back to 0.
    device->Partitioned = 1;
    return device;
  }

  std::vector<uint8_t> Bytes;
};

// Besides collecting the starts, this checks that each drive's boot sector is its start sector and
// that none is flagged as lost, so the tests that call it get both checks.
std::vector<uint32_t> Starts(const TDriveList& drives) {
  std::vector<uint32_t> starts;
  for (int i = 0; i < drives.Count(); ++i) {
    starts.push_back(drives.Get(i)->StartSector);
    EXPECT_EQ(drives.Get(i)->BootSector, drives.Get(i)->StartSector);
    EXPECT_EQ(drives.Get(i)->DriveFlags & DriveFlagLost, 0);
  }
  return starts;
}

// Build fills the blank disk and Expected lists the absolute start sectors in the order the drives
// must appear.
struct TOrderCase {
  const char* Name;
  std::function<void(TDisk&)> Build;
  std::vector<uint32_t> Expected;
  uint32_t Sectors = 4000;
};

class PartitionOrder : public testing::TestWithParam<TOrderCase> {};

TEST_P(PartitionOrder, DrivesComeInTableOrder) {
  TDisk disk(GetParam().Sectors);
  GetParam().Build(disk);
  auto device = disk.Device();
  TDriveList drives;
  drives.DetectDrives(*device);
  EXPECT_EQ(Starts(drives), GetParam().Expected);
}

const TOrderCase OrderCases[] = {
    {"FatThenExtendedChain",
     [](TDisk& d) {
       // The FAT entry of an extended record counts from that record: 1000 + 63 = 1063. The link
       // 2000 leads to 1000 + 2000 = 3000, whose own entry gives 3063.
       d.Entry(0, 0, 0x06, 63).Entry(0, 1, 0x05, 1000, 3000);
       // A link in an extended record counts from the outermost extended start.
       d.Entry(1000, 0, 0x0B, 63).Entry(1000, 1, 0x05, 2000);
       d.Entry(3000, 0, 0x0C, 63);
     },
     {63, 1063, 3063}},
    {"PrimaryFatBeforeLogicalDrivesOfEarlierEntry",
     [](TDisk& d) {
       // The extended entry comes first in the table, yet its logical drive is listed last: FAT
       // entries of the master record precede everything found through links.
       d.Entry(0, 0, 0x05, 1000).Entry(0, 1, 0x06, 63);
       d.Entry(1000, 0, 0x06, 63);
     },
     {63, 1063}},
    {"EveryFatTypeAndBothExtendedTypes",
     [](TDisk& d) {
       // Types 0x05 and 0x0F are both followed as links, the latter from 1000 on to 1000 + 500 =
       // 1500. That record holds two FAT entries, giving 1510 and 1520.
       d.Entry(0, 0, 0x01, 100)
           .Entry(0, 1, 0x04, 200)
           .Entry(0, 2, 0x0F, 1000)
           .Entry(0, 3, 0x0B, 300);
       d.Entry(1000, 0, 0x0C, 10).Entry(1000, 1, 0x05, 500);
       d.Entry(1500, 0, 0x0E, 10).Entry(1500, 1, 0x06, 20);
     },
     {100, 200, 300, 1010, 1510, 1520}},
    {"OtherTypesAreNotDrives",
     [](TDisk& d) {
       // Sector 63 is blank here. Type 0x07 becomes a drive only when the partition holds an exFAT
       // volume.
       d.Entry(0, 0, 0x07, 63).Entry(0, 1, 0x83, 200).Entry(0, 2, 0x0C, 400).Entry(0, 3, 0x00, 600);
     },
     {400}},
    {"AllFourEntriesOfAnExtendedRecordExamined",
     [](TDisk& d) {
       d.Entry(0, 0, 0x05, 1000);
       // The link sits in entry 0, before the FAT entries 2 and 3, and still their drives 1010 and
       // 1020 come ahead of 3005 from the linked record.
       d.Entry(1000, 0, 0x05, 2000).Entry(1000, 2, 0x06, 10).Entry(1000, 3, 0x0B, 20);
       d.Entry(3000, 0, 0x06, 5);
     },
     {1010, 1020, 3005}},
    {"MissingSignatureIsReadAllTheSame",
     [](TDisk& d) {
       d.Entry(0, 0, 0x06, 63);
       // Cleared after Entry, which has just written it.
       d.Bytes[510] = d.Bytes[511] = 0;
     },
     {63}},
    {"SelfReferencingExtendedRecordEnds",
     [](TDisk& d) {
       d.Entry(0, 0, 0x05, 1000);
       // A link of 0 leads to 1000 + 0, the record itself. Its drive must be listed once and the
       // walk must end.
       d.Entry(1000, 0, 0x06, 10).Entry(1000, 1, 0x05, 0);
     },
     {1010}},
    {"TwoRecordCycleEnds",
     [](TDisk& d) {
       d.Entry(0, 0, 0x05, 1000);
       d.Entry(1000, 0, 0x06, 10).Entry(1000, 1, 0x05, 500);
       // The link 0 counts from 1000, so 1500 leads back to the first record and closes a cycle of
       // two.
       d.Entry(1500, 0, 0x06, 10).Entry(1500, 1, 0x05, 0);
     },
     {1010, 1510}},
    {"MasterRecordLinkingToItselfEnds",
     [](TDisk& d) { d.Entry(0, 0, 0x06, 63).Entry(0, 1, 0x05, 0); },
     {63}},
    {"UnreadableExtendedRecordSkipped",
     [](TDisk& d) { d.Entry(0, 0, 0x05, 5000).Entry(0, 1, 0x06, 63); },
     {63},
     600},
    {"EntryBeyond32BitSectorsSkipped",
     [](TDisk& d) {
       // A start far beyond the 4000 sectors is still listed, as it fits in 32 bits. The logical
       // one does not: 1000 + 0xFFFFFFF0 is 0x1000003D8, which would wrap to sector 984. Only that
       // entry is dropped; the next one still gives 1007.
       d.Entry(0, 0, 0x05, 1000).Entry(0, 1, 0x06, 0xFFFFFFF0u);
       d.Entry(1000, 0, 0x06, 0xFFFFFFF0u).Entry(1000, 1, 0x06, 7);
     },
     {0xFFFFFFF0u, 1007}},
};

INSTANTIATE_TEST_SUITE_P(Tables, PartitionOrder, testing::ValuesIn(OrderCases),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(PartitionWalk, ChainDeeperThanLimitIsCutShort) {
  // 300 extended records, each with one FAT entry and a link to the next.
  constexpr uint32_t Records = 300;
  // Record k lies at 10 + 2k with its FAT volume in the sector after it. The last record is at
  // 608, so 620 sectors hold the whole chain and only the depth limit can end the walk early.
  TDisk disk(10 + 2 * Records + 10);
  disk.Entry(0, 0, 0x05, 10);
  for (uint32_t k = 0; k < Records; ++k) {
    uint32_t record = 10 + 2 * k;
    disk.Entry(record, 0, 0x06, 1, 1);
    // Links count from sector 10, the outermost start, not from the record holding them: record 1
    // at 12 has link 4 and leads to 14.
    if (k + 1 < Records) disk.Entry(record, 1, 0x05, 2 * (k + 1));
  }
  auto device = disk.Device();
  TDriveList drives;
  drives.DetectDrives(*device);
  ASSERT_EQ(drives.Count(), MaxExtendedDepth);
  EXPECT_EQ(drives.Get(0)->StartSector, 11u);
  // The drive of record k starts at 10 + 2k + 1, so the drives kept are the first ones of the
  // chain, without gaps.
  EXPECT_EQ(drives.Get(MaxExtendedDepth - 1)->StartSector, 10u + 2 * (MaxExtendedDepth - 1) + 1);
}

TEST(PartitionWalk, SizesComeFromTheEntries) {
  TDisk disk(4000);
  disk.Entry(0, 0, 0x06, 63, 1234).Entry(0, 1, 0x05, 1000, 2000);
  disk.Entry(1000, 0, 0x0B, 63, 777);
  auto device = disk.Device();
  TDriveList drives;
  drives.DetectDrives(*device);
  ASSERT_EQ(drives.Count(), 2);
  EXPECT_EQ(drives.Get(0)->SectorCount, 1234u);
  // The size is that of the logical entry, 777, not the 2000 sectors of the extended partition
  // around it.
  EXPECT_EQ(drives.Get(1)->SectorCount, 777u);
  // Drives refer to the device passed in rather than to one of their own, so the device is
  // declared first and destroyed last.
  EXPECT_EQ(drives.Get(1)->Device, device.get());
}

/// Answers every question with Abort and counts the read-error questions.
class TAbortingMessages : public IMessages {
 public:
  // A read-error question is counted and answered with Cancel; other button sets get Ok and are
  // not counted.
  TMsgResult Show(TMsgKind, TMsgButtons buttons, const std::string&, const std::string&) override {
    if (buttons == TMsgButtons::ReadError) ++ReadErrorQuestions;
    return buttons == TMsgButtons::ReadError ? TMsgResult::Cancel : TMsgResult::Ok;
  }
  int ReadErrorQuestions = 0;
};

TEST(DetectDrives, AnUnreadableSectorZeroListsNoDriveAndAsksNothing) {
  TAbortingMessages messages;
  // The handler is set globally and points to a local object, so it must be reset before the test
  // returns. The loop uses EXPECT rather than ASSERT, which would return early and skip that
  // reset.
  SetMessages(&messages);
  for (uint16_t removable : {0, 1}) {
    auto source = std::make_unique<TFakeSource>(std::vector<uint8_t>(100 * Sector, 0));
    // The failure has to be planted before the source is moved into the device.
    source->FailSector(0);
    auto device = MakeTestDevice(std::move(source));
    device->Partitioned = 1;
    device->Removable = removable;
    // Both passes share one counter, so it starts from zero for each.
    messages.ReadErrorQuestions = 0;
    TDriveList drives;
    drives.DetectDrives(*device);
    EXPECT_EQ(drives.Count(), 0);
    EXPECT_EQ(messages.ReadErrorQuestions, 0) << "removable " << removable;
  }
  SetMessages(nullptr);
}

TEST(DetectDrives, UnpartitionedMediumIsOneDriveWhateverSectorZeroHolds) {
  TDisk disk(2880);
  disk.Entry(0, 0, 0x06, 63);  // looks like a table, but floppies have none
  auto device = disk.Device();
  // With no table expected, the entry written above is ignored: one drive covers sectors 0 to 2879
  // instead of one starting at 63.
  device->Partitioned = 0;
  TDriveList drives;
  drives.DetectDrives(*device);
  ASSERT_EQ(drives.Count(), 1);
  EXPECT_EQ(drives.Get(0)->StartSector, 0u);
  EXPECT_EQ(drives.Get(0)->SectorCount, 2880u);
}

TEST(DetectDrives, ClearFreesTheDrives) {
  TDisk disk(4000);
  disk.Entry(0, 0, 0x06, 63).Entry(0, 1, 0x0B, 200);
  auto device = disk.Device();
  TDriveList drives;
  drives.DetectDrives(*device);
  EXPECT_EQ(drives.Count(), 2);
  EXPECT_EQ(drives.IndexOf(drives.Get(1)), 1);
  drives.Clear();
  EXPECT_EQ(drives.Count(), 0);
  // Looking up an index in the emptied list gives null, as for an index out of range.
  EXPECT_EQ(drives.Get(0), nullptr);
}

// --- Whole-medium volumes: sector 0 is a FAT boot sector, not a partition table.

class WholeMedium : public testing::Test {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(1440, 12, 1, "FLOPPYLBL")) << Image.LastError;
    // Kept as the unchanged original; the tests work on copies of it or only read it.
    Bytes = Image.ReadImage();
  }
  TMtoolsImage Image;
  std::vector<uint8_t> Bytes;
};

TEST_F(WholeMedium, FormattedImageOnAPartitionedDeviceIsOneDrive) {
  auto device = MakeTestDevice(std::make_unique<TFakeSource>(Bytes));
  // The device claims to have a partition table, so only the content of sector 0 can show that the
  // volume fills the medium.
  device->Partitioned = 1;
  TDriveList drives;
  drives.DetectDrives(*device);
  ASSERT_EQ(drives.Count(), 1);
  const TFATdrive& drive = *drives.Get(0);
  EXPECT_EQ(drive.StartSector, 0u);
  EXPECT_EQ(drive.SectorCount, device->TotalSectors);
  EXPECT_EQ(drive.FATType, FatType12);
  EXPECT_EQ(drive.Caption, "FLOPPYLBL");
}

TEST_F(WholeMedium, BootSectorTestAcceptsBothJumpsAndRefusesBrokenLayouts) {
  struct TCase {
    const char* Name;
    std::function<void(uint8_t*)> Change;
    bool Expected;
  };
  const TCase cases[] = {
      {"as formatted", [](uint8_t*) {}, true},
      {"near jump 0xE9", [](uint8_t* b) { b[0] = 0xE9; }, true},
      {"no jump", [](uint8_t* b) { b[0] = 0xFA; }, false},
      {"no 0xAA", [](uint8_t* b) { b[511] = 0; }, false},
      {"256 bytes per sector", [](uint8_t* b) { StoreLE16(b + 11, 256); }, false},
      {"4096 bytes per sector", [](uint8_t* b) { StoreLE16(b + 11, 4096); }, true},
      {"0 sectors per cluster", [](uint8_t* b) { b[13] = 0; }, false},
      {"3 sectors per cluster", [](uint8_t* b) { b[13] = 3; }, false},
      {"0 reserved sectors", [](uint8_t* b) { StoreLE16(b + 14, 0); }, false},
      {"0 FATs", [](uint8_t* b) { b[16] = 0; }, false},
      {"0 total sectors",
       [](uint8_t* b) {
         // Both total fields must be zeroed: in a FAT boot sector a zero 16-bit count at 19 only
         // means that the 32-bit one at 32 applies.
         StoreLE16(b + 19, 0);
         StoreLE32(b + 32, 0);
       },
       false},
      {"0 sectors per FAT",
       [](uint8_t* b) {
         // The same pairing for the FAT size: 16 bits at 22, or 32 bits at 36 when the first is
         // zero.
         StoreLE16(b + 22, 0);
         StoreLE32(b + 36, 0);
       },
       false},
      {"FAT area beyond the volume", [](uint8_t* b) { StoreLE16(b + 22, 0xFFFF); }, false},
      // A boot loader's record: a short jump, but no parameter block.
      {"jump without parameters", [](uint8_t* b) { std::fill(b + 3, b + 0x5A, 0); }, false},
  };
  for (const TCase& c : cases) {
    // Each case changes a fresh copy of sector 0, so the changes do not add up.
    std::vector<uint8_t> sector(Bytes.begin(), Bytes.begin() + Sector);
    c.Change(sector.data());
    EXPECT_EQ(IsWholeMediumBootSector(sector.data()), c.Expected) << c.Name;
  }
}

TEST(WholeMediumFallback, BootLoaderRecordWithTableStillGivesPartitions) {
  TDisk disk(4000);
  disk.Entry(0, 0, 0x06, 63).Entry(0, 1, 0x0C, 1000);
  // A jump alone must not pass for a volume. Entry writes only from 0x1BE on, so the parameter
  // block stays zero and detection has to fall back to the table.
  disk.Bytes[0] = 0xEB;  // a boot loader's short jump, parameter block empty
  disk.Bytes[1] = 0x63;
  disk.Bytes[2] = 0x90;
  auto device = disk.Device();
  TDriveList drives;
  drives.DetectDrives(*device);
  EXPECT_EQ(Starts(drives), (std::vector<uint32_t>{63, 1000}));
}

// --- A real partitioned image: sfdisk for the tables, mkfs.fat --offset for the volumes.

class SfdiskImage : public testing::Test {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available() || RunProgram({"sfdisk", "--version"}) != 0)
      GTEST_SKIP() << "sfdisk, mkfs.fat or mtools missing";
    // Work only lends its temporary folder here; the image itself comes from truncate and sfdisk.
    Path = Work.Folder + "/parted.img";
    std::string output;
    ASSERT_EQ(RunProgram({"truncate", "-s", "64M", Path}, &output), 0) << output;
    std::string script = Work.Folder + "/layout.sfdisk";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the shell reads it. The extended partition spans 22528 to 83967 and holds both
    // logical ones.
    std::ofstream(script) << "label: dos\nunit: sectors\n\n"
                             "start=2048, size=20480, type=6\n"
                             "start=22528, size=61440, type=5\n"
                             "start=83968, size=20480, type=83\n"
                             "start=24576, size=20480, type=e\n"
                             "start=47104, size=20480, type=b\n";
    // The paths are passed as $0 and $1 and quoted inside the script, so spaces in them do not
    // split the command.
    ASSERT_EQ(RunProgram({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", Path, script}, &output), 0)
        << output;
    ASSERT_EQ(RunProgram({"sfdisk", "-J", Path}, &output), 0) << output;
    // Parsing starts at the first brace, passing over any text before the JSON. Without a brace
    // substr throws and the test fails.
    Table = nlohmann::json::parse(output.substr(output.find('{')));
    struct TVolume {
      uint32_t Start;
      const char* Fat;
      const char* SectorsPerCluster;
      const char* Label;
    };
    // 10240 blocks of 1 KiB are the 20480 sectors of each partition. The cluster sizes suit the
    // FAT types: 20480 / 4 = 5120 clusters are enough for FAT16, while 20480 / 8 = 2560 fall below
    // its minimum of 4085 and fit FAT12.
    for (TVolume v : {TVolume{2048, "16", "4", "PRIMARY"}, TVolume{24576, "16", "4", "LOGICAL1"},
                      TVolume{47104, "12", "8", "LOGICAL2"}}) {
      ASSERT_EQ(RunProgram({"mkfs.fat", "-F", v.Fat, "-s", v.SectorsPerCluster, "-n", v.Label,
                            "--offset", std::to_string(v.Start), Path, "10240"},
                           &output),
                0)
          << output;
    }
    // Something in the Linux partition that must not be taken for a drive.
    ASSERT_EQ(
        RunProgram({"mkfs.fat", "-F", "16", "-n", "NOTADRIVE", "--offset", "83968", Path, "10240"},
                   &output),
        0)
        << output;
  }

  TMtoolsImage Work;
  std::string Path;
  nlohmann::json Table;
};

TEST_F(SfdiskImage, PrimaryThenLogicalDrivesWithTheirStartSectors) {
  // Expected order: FAT entries of the master record (by entry), then the logical
  // drives in chain order; sfdisk's own listing gives the starts.
  std::vector<uint32_t> expected;
  for (const auto& partition : Table["partitiontable"]["partitions"]) {
    std::string type = partition["type"];
    // sfdisk gives types in hexadecimal without a prefix. The filter drops the extended entry (5)
    // and the Linux one (83), which holds a FAT volume but must not be listed.
    if (type == "6" || type == "b" || type == "e")
      expected.push_back(partition["start"].get<uint32_t>());
  }
  // Pins the listing to known values, so a layout that sfdisk changed fails here and not as a
  // detection error.
  ASSERT_EQ(expected, (std::vector<uint32_t>{2048, 24576, 47104}));

  TDeviceList devices;
  std::string error;
  TDevice* device = devices.AddImageFile(Path, error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(device->Partitioned, 1);
  TDriveList drives;
  drives.DetectDrives(*device);
  // Fatal on a mismatch because the loop below dereferences Get(0) to Get(2).
  ASSERT_EQ(Starts(drives), expected);
  const char* labels[] = {"PRIMARY", "LOGICAL1", "LOGICAL2"};  // the roots' labels
  const uint8_t types[] = {FatType16, FatType16, FatType12};
  const uint32_t sizes[] = {20480, 20480, 20480};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(drives.Get(i)->Caption, labels[i]);
    EXPECT_EQ(drives.Get(i)->FATType, types[i]);
    EXPECT_EQ(drives.Get(i)->SectorCount, sizes[i]);
    EXPECT_TRUE(drives.Get(i)->LayoutValid);
  }
}

}  // namespace
