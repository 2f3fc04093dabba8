// Volumes whose boot sector is damaged (signature cleared, jump zeroed, 0 bytes
// per sector, 0 sectors per cluster), on a whole medium and inside a partition:
// mkfs.fat images of every FAT type, opened by the built tolvane-cli with its
// defaults, list and save every file; a medium without FAT traces says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/Endian.h"
#include "devices/Devices.h"
#include "diskfs/Drive.h"
#include "support/CliRun.h"
#include "support/FakeSources.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

namespace {

// Builds a real FAT image with known files, breaks one part of its boot sector and checks that the
// drive is still found and its contents come back unchanged. Each volume case runs twice, as a
// whole medium and behind a partition table, and both runs end in the same check through the
// command line program. The map of expected files serves first to fill the image and then to judge
// the listing and the saved tree. Two further tests cover a medium with nothing to find and,
// through the drive classes directly, the values a rebuilt drive keeps.
enum class TDamage { Signature, Jump, BytesPerSector, SectorsPerCluster };

// Changes the buffer in place, which must hold at least the 512 bytes of the boot sector. Each
// kind touches one item only, so the remaining fields stay as mkfs.fat wrote them.
void Damage(uint8_t* boot, TDamage damage) {
  switch (damage) {
    case TDamage::Signature:
      boot[510] = boot[511] = 0;
      break;
    case TDamage::Jump:
      boot[0] = boot[1] = boot[2] = 0;
      break;
    case TDamage::BytesPerSector:
      StoreLE16(boot + BPB_BytsPerSec, 0);
      break;
    case TDamage::SectorsPerCluster:
      boot[BPB_SecPerClus] = 0;
      break;
  }
}

struct TVolumeCase {
  // Used as the test name, so it must be unique and contain only letters and digits.
  const char* Name;
  int FatBits;
  uint32_t SizeKiB;
  // Counted in the volume's own sectors: 1 with 4096-byte sectors is a cluster of 4096 bytes.
  int SectorsPerCluster;
  TDamage Kind;
  bool Folders;  // sub-folders in the root (they check the cluster size)
  // Last and with a default, so that rows for 512-byte sectors can leave it out.
  uint32_t BytesPerSector = 512;
};

/// mkfs.fat of the case, of its sector size.
bool CreateVolume(TMtoolsImage& image, const TVolumeCase& c) {
  std::vector<std::string> extra;
  if (c.BytesPerSector != 512) extra = {"-S", std::to_string(c.BytesPerSector)};
  return image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster, "", extra);
}

/// The files of a volume: path below Root -> bytes ("<dir>" for folders).
std::map<std::string, std::string> Contents(bool folders) {
  auto text = [](size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = PatternBytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
  };
  // The sizes cover an empty file, one within a single cluster and some that need a chain: 40000
  // bytes take 79 clusters of 512 bytes.
  std::map<std::string, std::string> files = {
      {"README.TXT", "read me\n"}, {"Long file name.bin", text(40000, 1)}, {"EMPTY.DAT", ""}};
  if (folders) {
    files["DOCS"] = "<dir>";
    files["DOCS/REPORT.BIN"] = text(9000, 2);
    files["DOCS/OLD"] = "<dir>";
    files["DOCS/OLD/Notes from last year.txt"] = text(3000, 3);
    files["PICS"] = "<dir>";
    files["PICS/A.JPG"] = text(70000, 4);
  }
  return files;
}

bool Fill(TMtoolsImage& image, const std::map<std::string, std::string>& files) {
  // The map is sorted by path, so "DOCS" comes before "DOCS/REPORT.BIN" and each folder exists
  // before anything is copied into it. An unordered container would break this.
  for (const auto& [path, bytes] : files) {
    bool ok = bytes == "<dir>"
                  ? image.MakeDir("/" + path)
                  : image.CopyIn("/" + path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (!ok) return false;
  }
  return true;
}

class DamagedBootSector : public testing::TestWithParam<TVolumeCase> {
 protected:
  void SetUp() override {
    // A missing program path is an error in how the test was started and fails; missing image
    // tools only skip the test.
    if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  }

  /// `ls -r` lists every file and folder; `recover Root` saves them byte-exact.
  void ExpectListedAndSaved(const std::string& folder, const std::string& source,
                            const std::map<std::string, std::string>& files, bool rebuilt = true) {
    TCliRun drives = RunCli(folder, {"--json", "drives", source});
    ASSERT_EQ(drives.Code, 0) << drives.Err;
    nlohmann::json list = nlohmann::json::parse(drives.Out);
    // Fatal, because the next line reads the first drive. One volume must give exactly one drive.
    ASSERT_EQ(list["devices"][0]["drives"].size(), 1u) << drives.Out;
    EXPECT_EQ(list["devices"][0]["drives"][0]["rebuilt"], rebuilt) << drives.Out;

    TCliRun ls = RunCli(folder, {"--json", "ls", source, "-r"});
    ASSERT_EQ(ls.Code, 0) << ls.Err;
    std::set<std::string> listed;
    // Kept in a variable because the loop walks a reference into it; looping over the parse result
    // directly would leave that reference dangling.
    const nlohmann::json listing = nlohmann::json::parse(ls.Out);
    for (const auto& entry : listing["entries"]) {
      std::string path = entry["path"];
      // The listing puts "Root/" before paths, while the keys of the expected map start below it.
      if (path.rfind("Root/", 0) == 0) path = path.substr(5);
      listed.insert(path);
    }
    std::set<std::string> expected;
    for (const auto& item : files) expected.insert(item.first);
    EXPECT_EQ(listed, expected) << ls.Out;

    const std::string dest = folder + "/out";
    // Saves into a new folder beside the image, so the snapshot holds nothing but recovered files.
    TCliRun recover = RunCli(folder, {"recover", source, "Root", "--to", dest});
    ASSERT_EQ(recover.Code, 0) << recover.Err;
    // Compared as a plain condition, so a mismatch does not print the file contents, which run to
    // tens of thousands of bytes.
    EXPECT_TRUE(TreeSnapshot(dest) == files) << "saved files differ";
  }
};

TEST_P(DamagedBootSector, WholeMediumIsRebuiltFromItsFatsAndRoot) {
  const TVolumeCase& c = GetParam();
  TMtoolsImage image;
  ASSERT_TRUE(CreateVolume(image, c)) << image.LastError;
  const auto files = Contents(c.Folders);
  ASSERT_TRUE(Fill(image, files)) << image.LastError;
  std::vector<uint8_t> bytes = image.ReadImage();
  Damage(bytes.data(), c.Kind);
  WriteFileBytes(image.ImagePath, bytes);
  ExpectListedAndSaved(image.Folder, image.ImagePath, files);
  // Listing and recovering must leave the source as it was, including the damaged boot sector.
  EXPECT_TRUE(ReadWholeFile(image.ImagePath) == std::string(bytes.begin(), bytes.end()))
      << "the image changed";
}

TEST_P(DamagedBootSector, PartitionIsRebuiltInsideItsEntry) {
  const TVolumeCase& c = GetParam();
  TMtoolsImage image;
  ASSERT_TRUE(CreateVolume(image, c)) << image.LastError;
  const auto files = Contents(c.Folders);
  ASSERT_TRUE(Fill(image, files)) << image.LastError;
  std::vector<uint8_t> volume = image.ReadImage();
  // Damaged before it is copied, so the break lands in the volume's boot sector at sector 2048 and
  // not in sector 0 of the disk.
  Damage(volume.data(), c.Kind);
  // A master boot record whose one entry holds the volume at sector 2048.
  const uint32_t start = 2048;
  // For the 1440 KiB volume this is 1048576 + 1474560 bytes. The gap before the volume stays zero.
  std::vector<uint8_t> disk(size_t{start} * 512 + volume.size(), 0);
  std::memcpy(disk.data() + size_t{start} * 512, volume.data(), volume.size());
  // The first of the four entries in the table. Byte 4 is the partition type, bytes 8 to 11 the
  // first sector and bytes 12 to 15 the sector count, both little endian.
  uint8_t* entry = disk.data() + 0x1BE;
  // The type has to agree with the volume: 0x01 is FAT12, 0x06 is FAT16 and 0x0C is FAT32 with LBA
  // addressing.
  entry[4] = c.FatBits == 12 ? 0x01 : c.FatBits == 16 ? 0x06 : 0x0C;
  StoreLE32(entry + 8, start);
  // The table counts 512-byte sectors even when the volume uses larger ones, so 8192 KiB gives
  // 16384 here.
  StoreLE32(entry + 12, static_cast<uint32_t>(volume.size() / 512));
  // This signature belongs to the partition table; in the signature case the volume's own stays
  // cleared.
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const std::string path = image.Folder + "/disk.img";
  WriteFileBytes(path, disk);
  // A partition's boot sector needs no jump or signature to be read: only
  // parameters that do not add up call for the rebuild.
  const bool parametersDamaged =
      c.Kind == TDamage::BytesPerSector || c.Kind == TDamage::SectorsPerCluster;
  // With only the signature or jump gone the drive must not be marked as rebuilt, yet the same
  // files have to come out.
  ExpectListedAndSaved(image.Folder, path, files, parametersDamaged);
}

// The FAT type follows from the number of clusters, so size and cluster size must suit it. 16384
// KiB in clusters of 2 KiB gives about 8192, within the FAT16 range; 65536 KiB in clusters of 512
// bytes gives about 131072 and 72000 KiB in clusters of 1 KiB about 72000, both above the 65525
// that FAT32 needs. Check this when adding a row.
const TVolumeCase VolumeCases[] = {
    {"Fat12Signature", 12, 1440, 1, TDamage::Signature, true},
    {"Fat12Jump", 12, 1440, 1, TDamage::Jump, true},
    {"Fat12BytesPerSector", 12, 1440, 1, TDamage::BytesPerSector, true},
    {"Fat12SectorsPerCluster", 12, 1440, 1, TDamage::SectorsPerCluster, true},
    {"Fat12SectorsPerClusterNoFolders", 12, 720, 2, TDamage::SectorsPerCluster, false},
    {"Fat16Signature", 16, 16384, 4, TDamage::Signature, true},
    {"Fat16Jump", 16, 16384, 4, TDamage::Jump, true},
    {"Fat16BytesPerSector", 16, 16384, 4, TDamage::BytesPerSector, true},
    {"Fat16SectorsPerCluster", 16, 16384, 4, TDamage::SectorsPerCluster, true},
    {"Fat16SectorsPerClusterNoFolders", 16, 16384, 4, TDamage::SectorsPerCluster, false},
    {"Fat32Signature", 32, 65536, 1, TDamage::Signature, true},
    {"Fat32Jump", 32, 65536, 1, TDamage::Jump, true},
    {"Fat32BytesPerSector", 32, 65536, 1, TDamage::BytesPerSector, true},
    {"Fat32SectorsPerCluster", 32, 65536, 1, TDamage::SectorsPerCluster, true},
    {"Fat32SectorsPerClusterNoFolders", 32, 65536, 1, TDamage::SectorsPerCluster, false},
    // Volumes of larger sectors: a damaged sector size leaves the other counts
    // in the volume's own sectors.
    {"Fat12Sector4096BytesPerSector", 12, 8192, 1, TDamage::BytesPerSector, true, 4096},
    {"Fat16Sector4096BytesPerSector", 16, 40960, 1, TDamage::BytesPerSector, true, 4096},
    {"Fat16Sector4096Signature", 16, 40960, 1, TDamage::Signature, true, 4096},
    {"Fat32Sector1024BytesPerSector", 32, 72000, 1, TDamage::BytesPerSector, true, 1024},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBootSector, testing::ValuesIn(VolumeCases),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(DamagedBootSectorReason, MediumWithoutFatTracesIsListedWithTheReason) {
  if (!std::getenv("TOLVANE_CLI")) GTEST_FAIL() << "TOLVANE_CLI is not set (run through ctest)";
  TMtoolsImage image;  // only for its temporary folder
  // 4096 sectors, the same number that the expected message gives as searched.
  std::vector<uint8_t> bytes = PatternBytes(size_t{4096} * 512, 9);
  // A zeroed sector 0 has neither a signature nor usable parameters, so the reason must name both
  // the partition table and the boot sector.
  std::fill_n(bytes.begin(), 512, uint8_t{0});
  const std::string path = image.Folder + "/noise.img";
  WriteFileBytes(path, bytes);
  TCliRun text = RunCli(image.Folder, {"drives", path});
  // Finding no drive gives exit code 3, but the medium is still listed with its reason on standard
  // output; ls reports on standard error instead.
  EXPECT_EQ(text.Code, 3);
  EXPECT_NE(
      text.Out.find("(no drives: sector 0 is neither a partition table with a FAT or exFAT entry "
                    "nor a FAT or exFAT boot sector (no FAT found in the first 4096 sectors))"),
      std::string::npos)
      << text.Out;
  TCliRun json = RunCli(image.Folder, {"--json", "drives", path});
  EXPECT_NE(std::string(nlohmann::json::parse(json.Out)["devices"][0]["no_drives_reason"])
                .find("no FAT found"),
            std::string::npos);
  TCliRun ls = RunCli(image.Folder, {"ls", path});
  EXPECT_EQ(ls.Code, 3);
  EXPECT_NE(ls.Err.find("holds no FAT or exFAT drive: sector 0 is neither"), std::string::npos)
      << ls.Err;
}

// The damaged boot sector's own parameters stay where they are sane: the label
// and the media byte come from it, and the drive is not lost.
TEST(DamagedBootSectorReason, RebuiltDriveKeepsWhatTheBootSectorStillGives) {
  if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TMtoolsImage image;
  ASSERT_TRUE(image.Create(16384, 16, 4, "PAYROLL")) << image.LastError;
  std::vector<uint8_t> bytes = image.ReadImage();
  // Only the cluster size is lost, so the value 4 expected below cannot be read from the boot
  // sector and has to be worked out from the rest of the volume.
  Damage(bytes.data(), TDamage::SectorsPerCluster);
  auto device = MakeTestDevice(std::make_unique<TFakeSource>(bytes));
  device->Partitioned = 1;
  TDriveList drives;
  drives.DetectDrives(*device);
  // Fatal, because the first drive is dereferenced next.
  ASSERT_EQ(drives.Count(), 1);
  const TFATdrive& drive = *drives.Get(0);
  // Masking both flags checks two things at once: the rebuilt flag is set and the lost flag is
  // not.
  EXPECT_EQ(drive.DriveFlags & (DriveFlagRebuilt | DriveFlagLost), DriveFlagRebuilt);
  EXPECT_EQ(drive.Caption, "PAYROLL (rebuilt)");
  EXPECT_EQ(drive.SectorsPerCluster(), 4);
  EXPECT_EQ(drive.MediaDescriptor(), 0xF8);
  EXPECT_EQ(drive.FATType, FatType16);
  // The OEM name is the eight bytes at offset 3, right after the jump, and is compared with the
  // image itself rather than with a fixed text.
  EXPECT_EQ(drive.OEMName(), std::string(reinterpret_cast<const char*>(bytes.data() + 3), 8));
}

}  // namespace
