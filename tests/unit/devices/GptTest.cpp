// GUID partition tables: sgdisk-made disks with FAT16 basic data and FAT32 EFI
// system partitions, damaged primary headers and entries, hybrid records, and
// headers whose counts and sizes are hostile (checksums made to match).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/Checksums.h"
#include "common/Endian.h"
#include "common/Log.h"
#include "devices/Devices.h"
#include "devices/Gpt.h"
#include "support/CliRun.h"
#include "support/FakeSources.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace {

// Checks reading of GUID partition tables at two levels. The SgdiskDisk tests build a 100 MiB
// image with outside tools, damage or edit it on disk, then reopen it through drive detection and
// the command line, so what is checked is the files that come out. The HostileGpt tests keep a 400
// sector disk in memory, change fields, seal the header again and call ReadGpt or DetectDrives on
// a device made from those bytes. Edits must come before the device is made, and checksums after
// the edits they cover.
constexpr uint32_t Sector = 512;
constexpr uint32_t DataStart = 2048;     // FAT16, basic data, no label
constexpr uint32_t EfiStart = 83968;     // FAT32, EFI system, label "ESP"
constexpr uint32_t OtherStart = 186368;  // Linux type: FAT12 inside, found by its boot sector
constexpr uint32_t Sectors = 400;        // the hand-made disks

// Matches part of a line, so the caller gives just the stable words. Lines from earlier work count
// too, unless the log was cleared first.
bool LogHas(const std::string& text) {
  for (const std::string& line : DebugLog().Lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class SgdiskDisk : public testing::Test {
 protected:
  // Builds the whole disk from nothing, removing any earlier image, so a test may call it again to
  // get an undamaged one.
  void SetUp() override {
    if (!TMtoolsImage::Available() || RunProgram({"sgdisk", "--version"}) != 0)
      GTEST_SKIP() << "sgdisk, mkfs.fat or mtools missing";
    Path = Work.Folder + "/gpt.img";
    std::remove(Path.c_str());
    std::string out;
    ASSERT_EQ(RunProgram({"truncate", "-s", "100M", Path}, &out), 0) << out;
    // A start of 0 lets sgdisk take the next free place, which is where the start constants come
    // from: 2048 + 40 MiB (81920 sectors) = 83968, and 83968 + 50 MiB (102400 sectors) = 186368.
    // Change a size here and the constants after it must follow.
    ASSERT_EQ(
        RunProgram(
            {"sgdisk",    "-n",       "1:2048:+40M", "-t",     "1:0700", "-c",
             "1:Données",                                                                 //
             "-n",        "2:0:+50M", "-t",          "2:ef00", "-c",     "2:EFI system",  //
             "-n",        "3:0:+4M",  "-t",          "3:8300", "-c",     "3:other",       //
             "-n",        "4:0:+1M",  "-t",          "4:8300", "-c",     "4:empty",      Path},
            &out),
        0)
        << out;
    // mkfs.fat takes its offset in sectors but its size in KiB: 40960 KiB is the 40 MiB of
    // partition 1. No label is given, since a test expects the partition's name in its place.
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "16", "-s", "4", "--offset", std::to_string(DataStart),
                          Path, "40960"},
                         &out),
              0)
        << out;
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "32", "-s", "1", "-n", "ESP", "--offset",
                          std::to_string(EfiStart), Path, "51200"},
                         &out),
              0)
        << out;
    // A FAT12 volume inside a partition of type 8300. Partition 4 has the same type but is never
    // formatted, so four partitions give three drives.
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "12", "-n", "INSIDE", "--offset",
                          std::to_string(OtherStart), Path, "4096"},
                         &out),
              0)
        << out;
    Put(DataStart, "/HELLO.TXT", Hello);
    Put(DataStart, "/DOCS/Report with a long name.bin", Report, "/DOCS");
    Put(EfiStart, "/EFI/BOOT/BOOTX64.EFI", Loader, "/EFI", "/EFI/BOOT");
    Put(EfiStart, "/STARTUP.NSH", Script);
  }

  // Copies one file into the volume at sector `start`. The folders are made in the order given, so
  // a parent must come before its child, as "/EFI" before "/EFI/BOOT".
  void Put(uint32_t start, const std::string& dosPath, const std::vector<uint8_t>& data,
           const std::string& folder1 = "", const std::string& folder2 = "") {
    // mtools takes the volume's place as a byte offset after "@@": sector 83968 becomes 83968 *
    // 512 = 42991616.
    const std::string image = Path + "@@" + std::to_string(uint64_t{start} * Sector);
    std::string out;
    for (const std::string& folder : {folder1, folder2}) {
      if (!folder.empty()) {
        ASSERT_EQ(RunProgram({"mmd", "-i", image, "::" + folder}, &out), 0) << out;
      }
    }
    const std::string host = Work.Folder + "/host" + std::to_string(++Files);
    WriteFileBytes(host, data);
    ASSERT_EQ(RunProgram({"mcopy", "-i", image, host, "::" + dosPath}, &out), 0) << out;
  }

  /// Overwrites `count` bytes at byte `offset` of the image with `value`.
  void Damage(uint64_t offset, size_t count, uint8_t value = 0) {
    // Opening for both reading and writing keeps the rest of the image; opening for writing alone
    // would empty it.
    std::fstream f(Path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    std::string bytes(count, static_cast<char>(value));
    f.write(bytes.data(), static_cast<std::streamsize>(count));
  }

  // Holds copies of the values, because the device and drive lists they come from end with
  // Drives().
  struct TFound {
    uint32_t Start;
    uint8_t FatType;
    std::string Label;
  };
  // Opens the image afresh at each call, so it sees what was changed on disk before. If the image
  // can't be opened, the test is marked as failed and the list is empty.
  std::vector<TFound> Drives() {
    TDeviceList devices;
    std::string error;
    TDevice* device = devices.AddImageFile(Path, error);
    EXPECT_NE(device, nullptr) << error;
    std::vector<TFound> found;
    if (!device) return found;
    TDriveList drives;
    drives.DetectDrives(*device);
    for (int i = 0; i < drives.Count(); ++i)
      found.push_back(
          {drives.Get(i)->StartSector, drives.Get(i)->FATType, DriveLabel(*drives.Get(i))});
    return found;
  }

  // Recovers drives 1 and 2 through the command line and compares the whole tree, so a missing,
  // extra or changed file fails.
  void ExpectBothVolumesSaveByteExact() {
    const std::map<std::string, std::string> data = {
        {"HELLO.TXT", Digest(AsText(Hello))},
        {"DOCS", "<dir>"},
        {"DOCS/Report with a long name.bin", Digest(AsText(Report))}};
    const std::map<std::string, std::string> efi = {
        {"EFI", "<dir>"},
        {"EFI/BOOT", "<dir>"},
        {"EFI/BOOT/BOOTX64.EFI", Digest(AsText(Loader))},
        {"STARTUP.NSH", Digest(AsText(Script))}};
    int run = 0;
    for (const auto& [source, expected] :
         {std::pair{Path + "@1", data}, std::pair{Path + "@2", efi}}) {
      // `Saves` goes on counting over calls while `run` starts again, so a second call writes to
      // out3-1 and out4-2 and finds no files of the first.
      const std::string dest =
          Work.Folder + "/out" + std::to_string(++Saves) + "-" + std::to_string(++run);
      TCliRun saved = RunCli(Work.Folder, {"recover", source, "Root", "--to", dest});
      ASSERT_EQ(saved.Code, 0) << saved.Err;
      EXPECT_EQ(TreeDigest(dest), expected) << source;
    }
  }

  TMtoolsImage Work;
  std::string Path;
  int Files = 0;
  int Saves = 0;
  // Each file has its own seed, so mixed up contents show. The sizes leave the last cluster partly
  // filled: 150001 bytes in clusters of 2048 take 74, the last one holding 497 bytes.
  const std::vector<uint8_t> Hello = PatternBytes(size_t{1234}, uint32_t{1});
  const std::vector<uint8_t> Report = PatternBytes(size_t{150001}, uint32_t{2});
  const std::vector<uint8_t> Loader = PatternBytes(size_t{70000}, uint32_t{3});
  const std::vector<uint8_t> Script = PatternBytes(size_t{40}, uint32_t{4});
};

TEST_F(SgdiskDisk, EfiAndBasicDataPartitionsAndFatInsideOtherTypesAreDrives) {
  std::vector<TFound> found = Drives();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Start, DataStart);
  EXPECT_EQ(found[0].FatType, FatType16);
  EXPECT_EQ(found[0].Label, "Données") << "no volume label: the partition's name";
  EXPECT_EQ(found[1].Start, EfiStart);
  EXPECT_EQ(found[1].FatType, FatType32);
  EXPECT_EQ(found[1].Label, "ESP");
  EXPECT_EQ(found[2].Start, OtherStart);
  EXPECT_EQ(found[2].FatType, FatType12);
  ExpectBothVolumesSaveByteExact();

  TCliRun listed = RunCli(Work.Folder, {"--json", "drives", Path});
  ASSERT_EQ(listed.Code, 0) << listed.Err;
  nlohmann::json drives = nlohmann::json::parse(listed.Out)["devices"][0]["drives"];
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0]["caption"], "Données");
  // The size is in sectors: 50 MiB / 512 = 102400.
  EXPECT_EQ(drives[1]["size"], 102400);
}

TEST_F(SgdiskDisk, DamagedPrimaryHeaderOrEntriesFallBackToTheBackup) {
  struct TCase {
    const char* Name;
    uint64_t Offset;
    size_t Count;
    uint8_t Value;
  };
  // The second case hits a header field that the header checksum covers. The third hits byte 2 of
  // the second 128 byte entry, so the header itself stays whole and only the checksum over the
  // entries can tell.
  for (TCase c : {TCase{"zeroed primary header", Sector, Sector, 0},
                  TCase{"one header byte", Sector + 40, 1, 0x5A},
                  TCase{"entry array byte", 2 * Sector + 130, 1, 0x5A}}) {
    SCOPED_TRACE(c.Name);
    // The framework's own SetUp ran once before the loop; this one replaces the image that the
    // previous case damaged.
    SetUp();
    Damage(c.Offset, c.Count, c.Value);
    // Without this, the backup message of an earlier case would satisfy the check below.
    DebugLog().ClearLines();
    std::vector<TFound> found = Drives();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Start, DataStart);
    EXPECT_EQ(found[1].Start, EfiStart);
    EXPECT_TRUE(LogHas("using the backup header at sector 204799"));
    ExpectBothVolumesSaveByteExact();
  }
}

TEST_F(SgdiskDisk, BothHeadersGoneLeavesTheProtectiveRecordAlone) {
  Damage(Sector, Sector);
  // Sector 204799 is the last of the 100 MiB image (204800 sectors), where the backup header lies.
  // Both entry arrays stay in place, yet without a header they must give no drive.
  Damage(uint64_t{204799} * Sector, Sector);
  EXPECT_TRUE(Drives().empty());
}

TEST_F(SgdiskDisk, HybridRecordGivesTheGuidTableDrivesOnce) {
  std::string out;
  ASSERT_EQ(RunProgram({"sgdisk", "-h", "1:EE", Path}, &out), 0) << out;
  // The hybrid record names partition 1 beside the protective entry; typed as
  // FAT16 it would be a drive of its own if the record were walked too.
  std::fstream f(Path, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t mbr[Sector];
  f.read(reinterpret_cast<char*>(mbr), Sector);
  bool hybrid = false;
  for (int i = 0; i < 4; ++i) {
    uint8_t* e = mbr + 0x1BE + i * 16;
    // Finds the hybrid entry by its start sector, at byte 8 of the entry, and sets its type, at
    // byte 4. The protective entry is left alone, as the assertion after the loop confirms.
    if (LoadLE32(e + 8) == DataStart) e[4] = 0x06, hybrid = true;
  }
  ASSERT_TRUE(HasProtectiveEntry(mbr));
  ASSERT_TRUE(hybrid) << "sgdisk made no hybrid record";
  // A file stream needs a seek between reading and writing; this one also goes back to the
  // record's start. The close that follows flushes the change before Drives() opens the image.
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(mbr), Sector);
  f.close();
  std::vector<TFound> found = Drives();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Start, DataStart);
  EXPECT_EQ(found[1].Start, EfiStart);
}

// --- Hostile headers: the fields are changed and the checksums made to match,
// so only the bounds stand between the header and a huge or stray read.

class HostileGpt : public testing::Test {
 protected:
  void SetUp() override {
    // A minimal disk: protective record, primary header at 1, 128 entries at 2,
    // one basic data entry at 64..127, and a matching backup at the end.
    Bytes.assign(size_t{Sectors} * Sector, 0);
    uint8_t* mbr = Bytes.data();
    mbr[0x1BE + 4] = GptProtectiveType;
    StoreLE32(mbr + 0x1BE + 8, 1);
    StoreLE32(mbr + 0x1BE + 12, Sectors - 1);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    uint8_t* e = Bytes.data() + 2 * Sector;
    std::copy(GptBasicDataType.begin(), GptBasicDataType.end(), e);
    StoreLE32(e + 32, 64);
    StoreLE32(e + 40, 127);
    StoreLE16(e + 56, 'v');
    // 128 entries of 128 bytes fill 32 sectors, so the primary array is 2..33 and its copy
    // 367..398, just before the backup header at 399. Both arrays must be filled before
    // WriteHeader, which sums them.
    std::copy(e, e + 128 * 128, Bytes.data() + size_t{Sectors - 33} * Sector);
    WriteHeader(1, Sectors - 1, 2);
    WriteHeader(Sectors - 1, 1, Sectors - 33);
  }

  uint8_t* Header(uint32_t at) { return Bytes.data() + size_t{at} * Sector; }

  // Writes a header for sector `at` whose entries begin at sector `entries`. Only the low halves
  // of the 64 bit fields are stored, which relies on the high halves being zero already.
  void WriteHeader(uint32_t at, uint32_t alternate, uint32_t entries) {
    uint8_t* h = Header(at);
    std::memcpy(h, "EFI PART", 8);
    StoreLE32(h + 8, 0x00010000);
    StoreLE32(h + 12, 92);
    StoreLE32(h + 24, at);
    StoreLE32(h + 32, alternate);
    StoreLE32(h + 40, 34);
    StoreLE32(h + 48, Sectors - 34);
    StoreLE32(h + 72, entries);
    StoreLE32(h + 80, 128);
    StoreLE32(h + 84, 128);
    StoreLE32(h + 88, Crc32(Bytes.data() + size_t{entries} * Sector, 128 * 128));
    Seal(at);
  }

  // Recomputes the header's own checksum, with its field zeroed first because the sum covers it.
  // The sum over the entries, at byte 88, is left as it was, so after changing entries call
  // WriteHeader instead.
  void Seal(uint32_t at) {
    uint8_t* h = Header(at);
    StoreLE32(h + 16, 0);
    // A header size above one sector falls back to 92 bytes, so that a spoiled size such as
    // 0xFFFF0000 does not make the test itself read past `Bytes`.
    StoreLE32(h + 16, Crc32(h, LoadLE32(h + 12) <= Sector ? LoadLE32(h + 12) : 92));
  }

  std::unique_ptr<TDevice> Device() {
    auto device = MakeTestDevice(std::make_unique<TFakeSource>(Bytes));
    device->Partitioned = 1;
    return device;
  }

  std::vector<uint8_t> Bytes;
};

TEST_F(HostileGpt, SoundTableGivesItsEntryWithItsName) {
  auto device = Device();
  TGptTable table;
  ASSERT_TRUE(ReadGpt(*device, table));
  EXPECT_FALSE(table.UsedBackup);
  ASSERT_EQ(table.Partitions.size(), 1u);
  EXPECT_EQ(table.Partitions[0].Name, "v");
  TDriveList drives;
  drives.DetectDrives(*device);
  ASSERT_EQ(drives.Count(), 1);
  EXPECT_EQ(drives.Get(0)->StartSector, 64u);
  // The last sector of an entry is inclusive: 127 - 64 + 1 = 64.
  EXPECT_EQ(drives.Get(0)->SectorCount, 64u);
}

// One way to spoil a header. `Name` becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores.
struct THostileCase {
  const char* Name;
  std::function<void(uint8_t* header)> Spoil;
  bool BackupToo = true;  ///< the same spoil makes the backup unusable as well
};

class HostileHeaders : public HostileGpt, public testing::WithParamInterface<THostileCase> {};

TEST_P(HostileHeaders, AreRefusedAndTheBackupServes) {
  GetParam().Spoil(Header(1));
  Seal(1);
  auto device = Device();
  TGptTable table;
  ASSERT_TRUE(ReadGpt(*device, table));
  EXPECT_TRUE(table.UsedBackup);
  ASSERT_EQ(table.Partitions.size(), 1u);
  // The case with the wrong own sector stops here: the steps below set that field to the right
  // value for the backup's place and would undo the spoil.
  if (!GetParam().BackupToo) return;
  // The same spoiled header as backup too: no table at all, and no crash.
  std::copy(Header(1), Header(1) + Sector, Header(Sectors - 1));
  StoreLE32(Header(Sectors - 1) + 24, Sectors - 1);
  Seal(Sectors - 1);
  auto spoiled = Device();
  EXPECT_FALSE(ReadGpt(*spoiled, table));
  TDriveList drives;
  drives.DetectDrives(*spoiled);
  EXPECT_EQ(drives.Count(), 0);
}

// Several values are picked for their arithmetic. An entry size of 0x80000000 times 128 entries is
// 2^38, which is 0 in 32 bits; 16384 entries of 4096 bytes ask for 64 MiB; an array at sector 396
// needs 32 sectors where 4 are left.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileHeaders,
    testing::Values(
        THostileCase{"hugeEntryCount", [](uint8_t* h) { StoreLE32(h + 80, 0xFFFFFFFF); }},
        THostileCase{"zeroEntries", [](uint8_t* h) { StoreLE32(h + 80, 0); }},
        THostileCase{"entrySizeTooSmall", [](uint8_t* h) { StoreLE32(h + 84, 64); }},
        THostileCase{"entrySizeHuge", [](uint8_t* h) { StoreLE32(h + 84, 0x80000000); }},
        THostileCase{"entrySizeOdd", [](uint8_t* h) { StoreLE32(h + 84, 130); }},
        THostileCase{"arrayTooBig",
                     [](uint8_t* h) { StoreLE32(h + 80, 16384), StoreLE32(h + 84, 4096); }},
        THostileCase{"headerSizeHuge", [](uint8_t* h) { StoreLE32(h + 12, 0xFFFF0000); }},
        THostileCase{"headerSizeSmall", [](uint8_t* h) { StoreLE32(h + 12, 20); }},
        THostileCase{"entriesBeyondDisk",
                     [](uint8_t* h) { StoreLE32(h + 72, 0xFFFFFF00), StoreLE32(h + 76, 7); }},
        THostileCase{"entriesRunOffTheEnd", [](uint8_t* h) { StoreLE32(h + 72, Sectors - 4); }},
        THostileCase{"entriesOverTheHeader", [](uint8_t* h) { StoreLE32(h + 72, 1); }},
        THostileCase{"wrongOwnSector", [](uint8_t* h) { StoreLE32(h + 24, 5); }, false},
        THostileCase{"badSignature", [](uint8_t* h) { h[0] = 'X'; }}),
    [](const testing::TestParamInfo<THostileCase>& test) { return test.param.Name; });

TEST_F(HostileGpt, EntriesOutsideTheDiskAreSkipped) {
  uint8_t* e = Bytes.data() + 2 * Sector;
  StoreLE32(e + 40, Sectors + 5);  // runs past the end
  std::copy(e, e + 128, e + 128);
  // The second entry runs from 2^64 - 16 to 2^64 - 1. Its length is a harmless looking 16, but
  // start plus length wraps to 0 in 64 bits.
  StoreLE32(e + 128 + 32, 0xFFFFFFF0);
  StoreLE32(e + 128 + 36, 0xFFFFFFFF);  // starts near 2^64
  StoreLE32(e + 128 + 40, 0xFFFFFFFF);
  StoreLE32(e + 128 + 44, 0xFFFFFFFF);
  // Sums the changed entries so that the primary table still counts as whole. The backup array
  // keeps the good entry at 64..127, so falling back to it would give one drive, not zero.
  WriteHeader(1, Sectors - 1, 2);
  auto device = Device();
  TDriveList drives;
  drives.DetectDrives(*device);
  EXPECT_EQ(drives.Count(), 0);
}

TEST(GptNames, Utf16WithSurrogatesAndStrayHalves) {
  const uint8_t name[] = {'A',  0,    0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE,
                          0x00, 0xDC, 'z',  0, 0,    0,    'x',  0};
  // The pair D83D DE00 joins into one four byte character, the lone half DC00 becomes U+FFFD (EF
  // BF BD), and the zero unit ends the name, so the 'x' after it is left out although the count of
  // 8 includes it.
  EXPECT_EQ(Utf16LeToUtf8(name, 8), "A\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDz");
  EXPECT_EQ(GuidText(GptEfiSystemType), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(GuidText(GptBasicDataType), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

}  // namespace
