// Tests of the sector analysis that rebuilds a FAT drive from its FAT copies and
// directory traces after its boot sector was lost.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/Endian.h"
#include "common/Log.h"
#include "diskfs/Directory.h"
#include "diskio/Device.h"
#include "recovery/Analyser.h"
#include "support/FakeSources.h"

namespace {

using Sector = std::array<uint8_t, 512>;

/// A large disk that holds only the sectors a test sets; the rest read as zeros.
class TSparseSource : public TSectorSource {
 public:
  explicit TSparseSource(uint32_t totalSectors) : Total(totalSectors) {}
  std::string Name() const override { return "sparse"; }
  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override {
    if (offset + byteCount > uint64_t{Total} * 512) return 5;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, byteCount);
    for (uint64_t at = offset; at < offset + byteCount;) {
      const uint32_t sector = static_cast<uint32_t>(at / 512);
      const uint64_t within = at % 512;
      const uint64_t piece = std::min<uint64_t>(512 - within, offset + byteCount - at);
      auto it = Sectors.find(sector);
      if (it != Sectors.end()) std::memcpy(out + (at - offset), it->second.data() + within, piece);
      at += piece;
    }
    return 0;
  }
  bool GetGeometry(TDiskGeometry& g) override {
    g = {};
    g.MediaKind = 3;
    g.Heads = 255;
    g.SectorsPerTrack = 63;
    g.BytesPerSector = 512;
    g.TotalSectors = Total;
    return true;
  }
  std::map<uint32_t, Sector> Sectors;
  uint32_t Total;
};

class TRecordingSink : public IDriveSink {
 public:
  TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) override {
    Drives.push_back(std::move(drive));
    return Drives.back().get();
  }
  std::vector<std::unique_ptr<TFATdrive>> Drives;
};

void PutEntry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::memcpy(e, name11, 11);
  e[11] = attr;
  StoreLE16(e + 20, static_cast<uint16_t>(cluster >> 16));
  StoreLE16(e + 22, 0x6000);
  StoreLE16(e + 24, 0x5A21);
  StoreLE16(e + 26, static_cast<uint16_t>(cluster));
  StoreLE32(e + 28, size);
}

/// Traces of one FAT32 volume: first FAT sector, root directory sector with a
/// label, and sub-directory starts at the given (cluster, sector) pairs.
struct TFat32Traces {
  uint32_t Fat1 = 1000, Fat2 = 2000, Root = 3000;
  std::vector<std::pair<uint32_t, uint32_t>> SubDirs = {{5, 3024}, {9, 3056}};
  bool SecondFat = true;
};

Sector FatStartSector() {
  Sector s{};
  StoreLE32(&s[0], 0x0FFFFFF8);
  StoreLE32(&s[4], 0x0FFFFFFF);
  StoreLE32(&s[8], 0x0FFFFFFF);  // root, one cluster
  StoreLE32(&s[12], 4);          // a file in 3-4
  StoreLE32(&s[16], 0x0FFFFFFF);
  StoreLE32(&s[20], 0x0FFFFFFF);  // sub-directory at 5
  for (uint32_t n = 6; n < 8; ++n) StoreLE32(&s[n * 4], n + 1);
  StoreLE32(&s[32], 0x0FFFFFFF);
  StoreLE32(&s[36], 0x0FFFFFFF);                                    // sub-directory at 9
  for (uint32_t n = 10; n < 127; ++n) StoreLE32(&s[n * 4], n + 1);  // a long file
  StoreLE32(&s[127 * 4], 0x0FFFFFFF);
  return s;
}

Sector RootSector() {
  Sector s{};
  PutEntry(&s[0], "BACKUP     ", 0x08, 0, 0);
  PutEntry(&s[32], "DOCS       ", 0x10, 5, 0);
  PutEntry(&s[64], "PICS       ", 0x10, 9, 0);
  PutEntry(&s[96], "SHORT   TXT", 0x20, 3, 900);
  for (int i = 4; i < 16; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "FILE%04dBIN", i);
    PutEntry(&s[i * 32], name, 0x20, 10 + i, 4000);
  }
  return s;
}

Sector DirStartSector(uint32_t own) {
  Sector s{};
  PutEntry(&s[0], ".          ", 0x10, own, 0);
  PutEntry(&s[32], "..         ", 0x10, 0, 0);
  PutEntry(&s[64], "NOTE    TXT", 0x20, 6, 100);
  return s;
}

void AddTraces(TSparseSource& source, const TFat32Traces& t) {
  source.Sectors[t.Fat1] = FatStartSector();
  if (t.SecondFat) source.Sectors[t.Fat2] = FatStartSector();
  source.Sectors[t.Root] = RootSector();
  for (const auto& [cluster, sector] : t.SubDirs) source.Sectors[sector] = DirStartSector(cluster);
}

class SectorAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<TSparseSource>(2'000'000);
    Source = owned.get();
    Device = MakeTestDevice(std::move(owned));
    DebugLog().ClearLines();
  }

  /// Feeds sectors first..last in order; returns the sectors at which a drive was rebuilt.
  std::vector<uint32_t> Scan(uint32_t first, uint32_t last) {
    std::vector<uint32_t> rebuiltAt;
    TFATAnalyser analyser;
    analyser.BeginScan(*Device, &Sink);
    Sector buffer{};
    for (uint32_t s = first; s <= last; ++s) {
      EXPECT_TRUE(Device->ReadSectors(s, 1, false, buffer.data()));
      if (analyser.AnalyseSector(*Device, s, 512, buffer.data())) rebuiltAt.push_back(s);
    }
    analyser.EndScan();
    return rebuiltAt;
  }

  bool Logged(const std::string& text) const {
    for (const std::string& line : DebugLog().Lines()) {
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
    }
    return false;
  }

  /// The rebuilt drive of the worked example, shifted by `shift` sectors.
  void ExpectWorkedExampleDrive(const TFATdrive& drive, uint32_t start = 999) {
    EXPECT_EQ(drive.BootSector, start);
    EXPECT_EQ(drive.StartSector, start);
    EXPECT_EQ(drive.DriveFlags & 3, 3);
    EXPECT_EQ(drive.NumberOfFATs(), 2);
    EXPECT_EQ(drive.SectorsPerFAT, 1000u);
    EXPECT_EQ(drive.SectorsPerCluster(), 8);
    EXPECT_EQ(drive.RootCluster, 2u);
    EXPECT_EQ(drive.ClusterCount, 127998u);
    EXPECT_EQ(drive.VolumeSectors, 1025985u);
    EXPECT_EQ(drive.SectorCount, 1025985u);
    EXPECT_EQ(drive.FATType, FatType32);
    EXPECT_EQ(drive.RootEntries(), 0);
    EXPECT_EQ(drive.StartSector + drive.FirstDataSector, start + 2001);
    EXPECT_EQ(drive.Caption, "DRIVE (without BootSec)");
    EXPECT_NE(drive.RootFolder, nullptr);
    EXPECT_NE(drive.LostFolder, nullptr);
  }

  TSparseSource* Source = nullptr;
  std::unique_ptr<TDevice> Device;
  TRecordingSink Sink;
};

TEST_F(SectorAnalysis, WorkedExampleRebuildsAtTheSecondDirectoryStart) {
  AddTraces(*Source, {});
  Source->Sectors[999].fill(0x5A);  // the destroyed boot sector
  EXPECT_EQ(Scan(0, 3200), std::vector<uint32_t>{3056});
  ASSERT_EQ(Sink.Drives.size(), 1u);
  ExpectWorkedExampleDrive(*Sink.Drives[0]);
  EXPECT_TRUE(Logged("FAT startsec: 1000, endsec: 1999"));
  EXPECT_TRUE(Logged("data startsec: 3000"));
  EXPECT_TRUE(Logged("root clus: 2\r"));
  // The rebuilt drive reads its root folder through the traces.
  TFATdrive& drive = *Sink.Drives[0];
  TDirCursor cursor = drive.StartDirCursor(drive.RootCluster, 0);
  std::string name;
  TDirEntry entry{};
  std::vector<std::string> names;
  while (drive.GetNextEntry(cursor, false, name, entry)) names.push_back(name);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[1], "DOCS");
  EXPECT_EQ(names[3], "SHORT.TXT");
}

TEST_F(SectorAnalysis, NothingBeforeAFatIsExamined) {
  // Directory traces without any FAT in front of them rebuild nothing.
  TFat32Traces t;
  Source->Sectors[t.Root] = RootSector();
  for (const auto& [cluster, sector] : t.SubDirs) Source->Sectors[sector] = DirStartSector(cluster);
  EXPECT_TRUE(Scan(0, 3200).empty());
  EXPECT_TRUE(Sink.Drives.empty());
}

TEST_F(SectorAnalysis, RootCandidateMustStartItsCluster) {
  // A labelled directory block at 3003, preceded by no directory blocks in its
  // cluster, is no root; nothing is rebuilt.
  TFat32Traces t;
  t.Root = 3003;
  AddTraces(*Source, t);
  EXPECT_TRUE(Scan(0, 3200).empty());
}

TEST_F(SectorAnalysis, SingleFatCopyEndsWhereTheDataBegins) {
  TFat32Traces t;
  t.SecondFat = false;
  AddTraces(*Source, t);
  EXPECT_EQ(Scan(0, 3200), std::vector<uint32_t>{3056});
  ASSERT_EQ(Sink.Drives.size(), 1u);
  const TFATdrive& drive = *Sink.Drives[0];
  EXPECT_EQ(drive.NumberOfFATs(), 1);
  EXPECT_EQ(drive.SectorsPerFAT, 2000u);
  EXPECT_EQ(drive.ClusterCount, 2000u * 128 - 2);
  EXPECT_EQ(drive.StartSector + drive.FirstDataSector, 3000u);
  EXPECT_TRUE(Logged("FAT startsec: 1000, endsec: 2999"));
}

TEST_F(SectorAnalysis, ZeroDivisorFromARepeatedDirectoryStartIsSkipped) {
  // A second start with the same own cluster gives no cluster size; the next
  // start with another cluster does, and the result is the worked example's.
  TFat32Traces t;
  t.SubDirs = {{5, 3024}, {5, 3040}, {9, 3056}};
  AddTraces(*Source, t);
  EXPECT_EQ(Scan(0, 3200), std::vector<uint32_t>{3056});
  ASSERT_EQ(Sink.Drives.size(), 1u);
  ExpectWorkedExampleDrive(*Sink.Drives[0]);
}

TEST_F(SectorAnalysis, ZeroQuotientLeavesTheLayoutOpen) {
  // A stray start one sector on with a far cluster gives 1 / 95 = 0 sectors per
  // cluster. It must not fix the end of a single FAT before the real layout is known.
  TFat32Traces t;
  t.SecondFat = false;
  t.SubDirs = {{5, 3024}, {100, 3025}, {9, 3056}};
  AddTraces(*Source, t);
  EXPECT_EQ(Scan(0, 3200), std::vector<uint32_t>{3056});
  ASSERT_EQ(Sink.Drives.size(), 1u);
  EXPECT_EQ(Sink.Drives[0]->SectorsPerFAT, 2000u);
  EXPECT_EQ(Sink.Drives[0]->StartSector + Sink.Drives[0]->FirstDataSector, 3000u);
}

TEST_F(SectorAnalysis, UnfinishedVolumeDoesNotHideTheNextOne) {
  // Volume A leaves a FAT and one sub-directory start, never enough to rebuild.
  // The worked example's volume follows and is still rebuilt, unchanged.
  Sector fatA = FatStartSector();
  Source->Sectors[100] = fatA;
  Source->Sectors[300] = DirStartSector(5);
  AddTraces(*Source, {});
  EXPECT_EQ(Scan(0, 3200), std::vector<uint32_t>{3056});
  ASSERT_EQ(Sink.Drives.size(), 1u);
  ExpectWorkedExampleDrive(*Sink.Drives[0]);
  EXPECT_TRUE(Logged("FAT startsec: 1000, endsec: 1999"));
}

TEST_F(SectorAnalysis, TwoVolumesOneAfterTheOther) {
  // After a rebuild the analysis starts afresh: a second volume further on is
  // rebuilt as well.
  AddTraces(*Source, {});
  TFat32Traces second;
  second.Fat1 = 11000;
  second.Fat2 = 12000;
  second.Root = 13000;
  second.SubDirs = {{5, 13024}, {9, 13056}};
  AddTraces(*Source, second);
  EXPECT_EQ(Scan(0, 13100), (std::vector<uint32_t>{3056, 13056}));
  ASSERT_EQ(Sink.Drives.size(), 2u);
  ExpectWorkedExampleDrive(*Sink.Drives[0]);
  ExpectWorkedExampleDrive(*Sink.Drives[1], 10999);
}

TEST_F(SectorAnalysis, FatBlocksWithoutAStartRebuildNothing) {
  // FAT blocks that never start a FAT leave no place for a boot sector.
  TFat32Traces t;
  t.SecondFat = false;
  AddTraces(*Source, t);
  StoreLE32(&Source->Sectors[t.Fat1][0], 0);
  StoreLE32(&Source->Sectors[t.Fat1][4], 0);
  EXPECT_TRUE(Scan(0, 3200).empty());
}

TEST_F(SectorAnalysis, GarbageNeverCrashes) {
  // Random sectors with FAT-like starts and directory starts sprinkled in.
  uint32_t state = 7;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (uint32_t s = 0; s < 4000; ++s) {
    Sector sector{};
    switch (next() % 9) {
      case 0:
        sector = FatStartSector();
        break;
      case 1:
        sector = DirStartSector(next() % 4 == 0 ? 0xFFFFFFF0u : next() % 300);
        break;
      case 2:
        sector = RootSector();
        break;
      case 3:
        for (auto& b : sector) b = static_cast<uint8_t>(next() >> 24);
        break;
      default:
        continue;
    }
    Source->Sectors[s] = sector;
  }
  Scan(0, 4000);
  for (const auto& drive : Sink.Drives) {
    EXPECT_EQ(drive->Caption.find("DRIVE (without BootSec)") != std::string::npos, true);
    EXPECT_LT(drive->StartSector, 4000u);  // just in front of a FAT start that was seen
  }
}

}  // namespace
