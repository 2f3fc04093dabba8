// The analyser on volumes made by mkfs.fat and filled with mtools: block tests on
// real FAT, directory and data sectors, the drive tests, and the rebuild of each
// FAT type after its boot sector was wiped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "diskfs/Directory.h"
#include "diskio/Device.h"
#include "recovery/Analyser.h"
#include "support/Files.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"

namespace {

// Tests the analyser on real volumes at three levels: single raw sectors, clusters of an opened
// drive, and a sector-by-sector scan that has to rebuild a drive without its boot sector. The
// fixture fills one volume per FAT type, keeps its bytes for later tests, and gives each test its
// own image file. Tests then work on Bytes, Device and Drive, which Reopen loads together from
// that file. After a change to the image they are stale until Reopen runs again.
struct RealCase {
  const char* Name;
  int FatBits;
  uint32_t SizeKiB;
  int SectorsPerCluster;
};

// The sizes give cluster counts that fit each type: under 4085 for FAT12, about 8000 for FAT16,
// and about 80000 for FAT32, which needs at least 65525.
const RealCase RealCases[] = {
    {"Fat12Floppy", 12, 1440, 1},
    {"Fat16", 16, 8192, 2},
    {"Fat32", 32, 40960, 1},
};

// Takes 48 clusters of 512 bytes, or 24 of 1 KiB on the FAT16 volume. The rebuild test reads the
// file back and compares it with this copy.
const std::vector<uint8_t> FirstFileData = PatternBytes(24 * 1024, 1);

// Only the eight signature bytes are those of a PNG; the rest stays pattern data. DriveTests
// expects that head to be enough for the type.
std::vector<uint8_t> PngData() {
  std::vector<uint8_t> data = PatternBytes(3000, 42);
  const uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::memcpy(data.data(), head, sizeof head);
  return data;
}

class RealImage : public ::testing::TestWithParam<RealCase> {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    const RealCase& c = GetParam();
    // Each volume is made once and shared by the tests of its type; a test that
    // changes it works on its own copy of the image file.
    static std::map<int, std::vector<uint8_t>> made;
    // The key is the FAT type alone, so two rows with the same FatBits would share the volume of
    // whichever ran first.
    auto it = made.find(c.FatBits);
    if (it != made.end()) {
      WriteFileBytes(Image.ImagePath, it->second);
      Reopen();
      return;
    }
    ASSERT_TRUE(Image.Create(c.SizeKiB, c.FatBits, c.SectorsPerCluster, "TOLVANE"))
        << Image.LastError;
    // A long first file gives the FAT's first sector its runs of links; the root's
    // first sector fills up with the label and in-use entries.
    ASSERT_TRUE(Image.CopyIn("/FILE01.BIN", FirstFileData)) << Image.LastError;
    // All names are 8.3 names and take one 32-byte entry each. The label, these 14 files and
    // PIC.PNG make 16 entries, exactly one 512-byte sector, so DIRA and DIRB go into the root's
    // next sector.
    for (int i = 2; i <= 14; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/FILE%02d.BIN", i);
      ASSERT_TRUE(Image.CopyIn(name, PatternBytes(600 + i * 100, i))) << Image.LastError;
    }
    ASSERT_TRUE(Image.CopyIn("/PIC.PNG", PngData())) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DIRA")) << Image.LastError;
    ASSERT_TRUE(Image.MakeDir("/DIRB")) << Image.LastError;
    // DIRA gets a file while DIRB stays empty, which the tests of empty folders depend on.
    ASSERT_TRUE(Image.CopyIn("/DIRA/INNER.TXT", std::vector<uint8_t>(700, 'x'))) << Image.LastError;
    Reopen();
    // Stored only after Reopen, which is what fills Bytes.
    made[c.FatBits] = Bytes;
  }

  // Loads the image file afresh and replaces the device and the drive. Pointers from SectorBytes
  // and references to the old Drive must not be used after it.
  void Reopen() {
    Bytes = Image.ReadImage();
    Device = MakeMemoryDevice(Bytes);
    Drive = OpenWholeDrive(*Device);
    ASSERT_TRUE(Drive->LayoutValid);
    ASSERT_EQ(Drive->FATType, GetParam().FatBits == 12   ? FatType12
                              : GetParam().FatBits == 16 ? FatType16
                                                         : FatType32);
  }

  /// (cluster, sector) of the root directory for the drive tests.
  std::pair<uint32_t, uint32_t> Root(const TFATdrive& drive) const {
    // A FAT32 root is a cluster chain, so its sector is 0. On FAT12/16 it is a fixed area,
    // addressed by cluster 0 and its first sector.
    return drive.FATType == FatType32 ? std::pair{drive.RootCluster, 0u}
                                      : std::pair{0u, drive.RootDirSector};
  }

  // Walks the folder to the first entry whose name matches exactly, case included. A missing name
  // fails the test and returns 0, which is no data cluster.
  uint32_t ClusterOf(TFATdrive& drive, uint32_t dirCluster, uint32_t dirSector,
                     const std::string& wanted) {
    TDirCursor cursor = drive.StartDirCursor(dirCluster, dirSector);
    std::string name;
    TDirEntry entry{};
    while (drive.GetNextEntry(cursor, false, name, entry)) {
      if (name == wanted) return EntryFirstCluster(entry);
    }
    ADD_FAILURE() << wanted << " not found";
    return 0;
  }

  // Searches the root of Drive, so the cluster is relative to that volume and not to the disk in
  // the rebuild test.
  uint32_t RootChild(const std::string& name) {
    const auto [cluster, sector] = Root(*Drive);
    return ClusterOf(*Drive, cluster, sector, name);
  }

  const uint8_t* SectorBytes(uint64_t sector) const { return Bytes.data() + sector * 512; }

  // Keeps the order of the entries on disk, so comparing two listings checks order as well as
  // names.
  std::vector<std::string> Listing(TFATdrive& drive) {
    const auto [cluster, sector] = Root(drive);
    TDirCursor cursor = drive.StartDirCursor(cluster, sector);
    std::vector<std::string> names;
    std::string name;
    TDirEntry entry{};
    while (drive.GetNextEntry(cursor, true, name, entry)) names.push_back(name);
    return names;
  }

  TMtoolsImage Image;
  std::vector<uint8_t> Bytes;
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

TEST_P(RealImage, BlockTestsOnRealSectors) {
  TFATdrive& d = *Drive;
  uint8_t type = 0;
  bool start = false;
  EXPECT_TRUE(TFATAnalyser::IsBootSector(SectorBytes(0)));

  for (uint32_t copy = 0; copy < d.NumberOfFATs(); ++copy) {
    // The FAT copies follow the reserved sectors back to back: with 1 reserved sector and 9 per
    // FAT, they start at sectors 1 and 10.
    const uint8_t* fat = SectorBytes(d.ReservedSectors() + copy * d.SectorsPerFAT);
    ASSERT_TRUE(TFATAnalyser::GuessFATType(fat, 512, type, start)) << "FAT copy " << copy + 1;
    EXPECT_EQ(type, d.FATType);
    EXPECT_TRUE(start);
    // Clusters are numbered from 2, so the highest is ClusterCount + 1: 100 clusters are numbers 2
    // to 101.
    EXPECT_FALSE(TFATAnalyser::IsDirectoryBlock(fat, 512, d.ClusterCount + 1, d.DataSectors));
  }

  const uint8_t* root = SectorBytes(d.RootDirSector);
  EXPECT_TRUE(TFATAnalyser::IsDirectoryBlock(root, 512, d.ClusterCount + 1, d.DataSectors));
  EXPECT_TRUE(TFATAnalyser::BlockHasOneVolumeLabel(root, 512));
  EXPECT_FALSE(TFATAnalyser::GuessFATType(root, 512, type, start));
  uint32_t own = 0;
  // A root has no "." entry, so it is not taken for the start of a subfolder.
  EXPECT_FALSE(TFATAnalyser::BlockIsDirectoryStart(root, 512, own));
  // Limits from the drive matter: a cluster range that ends below the files' clusters fails.
  EXPECT_FALSE(TFATAnalyser::IsDirectoryBlock(root, 512, 3, d.DataSectors));

  const uint32_t dirA = RootChild("DIRA");
  const uint8_t* dirStart = SectorBytes(d.ClusterToSector(dirA));
  ASSERT_TRUE(TFATAnalyser::BlockIsDirectoryStart(dirStart, 512, own));
  // The "." entry of a folder holds the folder's own cluster, which must match the one the root
  // gives for DIRA.
  EXPECT_EQ(own, dirA);
  EXPECT_FALSE(TFATAnalyser::IsDirectoryBlock(dirStart, 512, d.ClusterCount + 1, d.DataSectors));

  for (const char* name : {"FILE01.BIN", "FILE07.BIN"}) {
    const uint8_t* data = SectorBytes(d.ClusterToSector(RootChild(name)));
    EXPECT_FALSE(TFATAnalyser::IsDirectoryBlock(data, 512, d.ClusterCount + 1, d.DataSectors))
        << name;
    EXPECT_FALSE(TFATAnalyser::GuessFATType(data, 512, type, start)) << name;
    EXPECT_FALSE(TFATAnalyser::IsBootSector(data)) << name;
  }
  EXPECT_FALSE(
      TFATAnalyser::IsDirectoryBlock(SectorBytes(0), 512, d.ClusterCount + 1, d.DataSectors));
  EXPECT_FALSE(TFATAnalyser::GuessFATType(SectorBytes(0), 512, type, start));
}

TEST_P(RealImage, DriveTests) {
  TFATdrive& d = *Drive;
  TFATAnalyser& analyser = AnalyserOf(d);
  const auto [rootCluster, rootSector] = Root(d);
  EXPECT_TRUE(analyser.IsDirectoryCluster(d, rootCluster, rootSector));
  EXPECT_TRUE(analyser.HasOneVolumeLabel(d, rootCluster, rootSector));

  const uint32_t dirA = RootChild("DIRA");
  const uint32_t dirB = RootChild("DIRB");
  const uint32_t file = RootChild("FILE01.BIN");
  EXPECT_FALSE(analyser.IsDirectoryCluster(d, file, 0));
  EXPECT_FALSE(analyser.IsDirectoryCluster(d, dirA, 0));  // "." and ".." are no plausible names
  EXPECT_FALSE(analyser.HasOneVolumeLabel(d, dirA, 0));
  // DIRB holds just "." and "..", which do not count as content.
  EXPECT_TRUE(analyser.IsDirectoryEmpty(d, dirB, 0));
  EXPECT_FALSE(analyser.IsDirectoryEmpty(d, dirA, 0));

  std::string type = "none";
  uint8_t kind = 0;
  EXPECT_TRUE(analyser.DetectClusterFileType(d, RootChild("PIC.PNG"), type, kind));
  EXPECT_EQ(type, "PNG");
  EXPECT_EQ(kind, 1);
  // Reset so that the check below shows that failed detections leave the caller's type untouched.
  type = "none";
  // The first number past the last cluster; the next call tries 1, just below the first valid
  // cluster.
  EXPECT_FALSE(analyser.DetectClusterFileType(d, d.ClusterCount + 2, type, kind));
  EXPECT_FALSE(analyser.DetectClusterFileType(d, 1, type, kind));
  EXPECT_EQ(type, "none");

  // A folder whose only file was deleted is empty.
  ASSERT_TRUE(Image.Delete("/DIRA/INNER.TXT")) << Image.LastError;
  // This replaces Drive, so d and analyser now refer to a destroyed object and the last check
  // fetches both anew. Cluster dirA stays valid, as only the file inside it was deleted.
  Reopen();
  EXPECT_TRUE(AnalyserOf(*Drive).IsDirectoryEmpty(*Drive, dirA, 0));
}

TEST_P(RealImage, RebuildAfterTheBootSectorWasWiped) {
  // The volume lies at sector 63 of a disk; its boot sector is gone.
  constexpr uint32_t offset = 63;
  std::vector<uint8_t> disk(offset * 512 + Bytes.size(), 0);
  std::copy(Bytes.begin(), Bytes.end(), disk.begin() + offset * 512);
  std::fill_n(disk.begin() + offset * 512, 512, 0);
  auto device = MakeMemoryDevice(disk);

  // Owns the rebuilt drives. Each sits behind a unique_ptr, so the pointer handed back stays valid
  // when the vector grows.
  struct TSink : IDriveSink {
    TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
      Drives.push_back(std::move(drive));
      return Drives.back().get();
    }
    std::vector<std::unique_ptr<TFATdrive>> Drives;
  } sink;
  TFATAnalyser analyser;
  analyser.BeginScan(*device, &sink);
  std::vector<uint32_t> rebuiltAt;
  const uint32_t sectors = static_cast<uint32_t>(disk.size() / 512);
  // Sectors are fed in rising order between BeginScan and EndScan; a true result marks the sector
  // at which a drive was rebuilt.
  for (uint32_t s = 0; s < sectors; ++s) {
    if (analyser.AnalyseSector(*device, s, 512, &disk[size_t{s} * 512])) rebuiltAt.push_back(s);
  }
  analyser.EndScan();

  const TFATdrive& orig = *Drive;
  ASSERT_EQ(rebuiltAt.size(), 1u);
  // The rebuild is expected at the first sector of DIRB, the second folder made, and not already
  // at the FATs.
  EXPECT_EQ(rebuiltAt[0], offset + orig.ClusterToSector(RootChild("DIRB")));
  TFATdrive& rebuilt = *sink.Drives[0];
  ASSERT_TRUE(rebuilt.LayoutValid);
  EXPECT_EQ(rebuilt.FATType, orig.FATType);
  EXPECT_EQ(rebuilt.NumberOfFATs(), orig.NumberOfFATs());
  EXPECT_EQ(rebuilt.SectorsPerFAT, orig.SectorsPerFAT);
  EXPECT_EQ(rebuilt.SectorsPerCluster(), orig.SectorsPerCluster());
  // The exact sector total was in the wiped boot sector, so a larger cluster count is accepted,
  // but never a smaller one.
  EXPECT_GE(rebuilt.ClusterCount, orig.ClusterCount);
  // Only the sum has to match, since the rebuilt drive may split it differently: with 1 reserved
  // sector the first FAT must start at disk sector 64.
  EXPECT_EQ(rebuilt.StartSector + rebuilt.ReservedSectors(), offset + orig.ReservedSectors());
  // Cluster 2 lands where it lay, and so does the root folder: on FAT12/16 the
  // fixed root area between the FATs and cluster 2 is kept.
  EXPECT_EQ(rebuilt.StartSector + rebuilt.FirstDataSector, offset + orig.FirstDataSector);
  EXPECT_EQ(rebuilt.StartSector + rebuilt.RootDirSector, offset + orig.RootDirSector);
  if (orig.FATType != FatType32) {
    EXPECT_EQ(rebuilt.RootEntries(), orig.RootEntries());
  } else {
    EXPECT_EQ(rebuilt.RootCluster, orig.RootCluster);
  }
  EXPECT_EQ(rebuilt.Caption, "DRIVE (without BootSec)");

  EXPECT_EQ(Listing(rebuilt), Listing(*Drive));
  const auto [rc, rs] = Root(rebuilt);
  const uint32_t first = ClusterOf(rebuilt, rc, rs, "FILE01.BIN");
  TFileReadState state;
  // The size comes from the known data, so the read has to follow the file's whole chain through
  // the rebuilt drive's FAT.
  TFATdrive::InitFileRead(first, static_cast<uint32_t>(FirstFileData.size()), state);
  std::vector<uint8_t> data(FirstFileData.size());
  uint32_t read = 0;
  ASSERT_TRUE(
      rebuilt.ReadFileData(state, static_cast<uint32_t>(data.size()), read, 1, data.data()));
  EXPECT_EQ(read, data.size());
  EXPECT_TRUE(data == FirstFileData);
}

INSTANTIATE_TEST_SUITE_P(Analyser, RealImage, ::testing::ValuesIn(RealCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
