// Fuzz target: the FAT format leaf alone (it links tolvane_fat only). The input
// is a volume image: its boot sector is decoded, FAT copy 1 scanned and its
// chains followed, and the directory tree walked from the root through an
// in-memory reader, every record judged and every long-name run joined.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/Log.h"
#include "fat/Boot.h"
#include "fat/Entries.h"
#include "fat/LongNames.h"
#include "fat/Names.h"
#include "fat/Table.h"

namespace {

/// Folders walked and records read per input, so that every input ends quickly.
constexpr size_t MaxFolders = 64;
// The folder limit holds across one WalkTree call, but the record limit is counted by each
// TRecords, so every folder gets its own 4096.
constexpr uint32_t MaxRecords = 4096;

class TVolume {
 public:
  TVolume(const uint8_t* data, size_t size) : Image(data, data + size) {
    // Rounds up to whole sectors, zero-filled: with 512-byte sectors, 513 bytes become 1024 and an
    // empty input 512, so the boot sector can be decoded without a size check.
    Image.resize(std::max<size_t>(FatSectorSize,
                                  (size + FatSectorSize - 1) / FatSectorSize * FatSectorSize));
  }

  uint64_t Units() const { return Image.size() / FatSectorSize; }
  const uint8_t* Unit(uint64_t unit) const {
    return unit < Units() ? &Image[unit * FatSectorSize] : nullptr;
  }
  bool Read(uint32_t first, uint16_t count, void* buffer) const {
    // The sum is taken in 64 bits, so a `first` near the top of the 32-bit range cannot wrap round
    // and pass the test.
    if (uint64_t{first} + count > Units()) return false;
    std::memcpy(buffer, &Image[uint64_t{first} * FatSectorSize], size_t{count} * FatSectorSize);
    return true;
  }
  /// Entry `n` of FAT copy 1, or 0 where the image ends.
  uint32_t Entry(uint32_t n) const {
    const TFatWidth& width = FatWidthOf(Layout.FATType);
    const uint64_t at = uint64_t{Reserved} * FatSectorSize + FatEntryOffset(width, n);
    // Four bytes must remain whatever the entry width, so an entry in the image's last few bytes
    // also reads as 0, which ends a chain walk.
    if (width.Bits == 0 || at + 4 > Image.size()) return 0;
    return FatEntryAt(width, &Image[at], n);
  }

  std::vector<uint8_t> Image;
  TFatLayout Layout;
  // Both counts are in units of FatSectorSize and stay 0 until the boot record is accepted; Entry
  // and TRecords depend on them.
  uint32_t Reserved = 0;
  uint32_t SectorsPerCluster = 0;
};

/// Records of one directory: a root area (cluster 0) or a cluster chain.
class TRecords {
 public:
  TRecords(const TVolume& volume, uint32_t cluster, uint32_t sector, uint32_t endSector)
      : Volume(volume),
        Cluster(cluster),
        Sector(sector),
        EndSector(endSector),
        Guard(volume.Layout.ClusterCount) {}

  bool Next(TDirEntry& entry) {
    // Records that ReadLongNameRun pulls through its callback count here too.
    if (++Taken > MaxRecords) return false;
    constexpr uint32_t perSector = FatSectorSize / DirEntrySize;
    const TFatLayout& l = Volume.Layout;
    // Index counts records within the current cluster, but from the start of the area for a fixed
    // root, which has no chain to follow. The link is looked up only when a record past the
    // cluster is wanted.
    if (Index == Volume.SectorsPerCluster * perSector && Cluster != 0) {
      const uint32_t next = LinkedCluster(l, Volume.Entry(Cluster));
      // The FAT holds arbitrary values, so a chain may loop; the guard ends it.
      if (next == 0 || !Guard.Step() || Guard.Revisits(Cluster, next)) return false;
      Cluster = next;
      Index = 0;
    }
    uint64_t unit = 0;
    if (Cluster == 0) {
      unit = Sector + Index / perSector;
      if (unit >= EndSector) return false;
    } else {
      // The root cluster arrives here unchecked, and a number below 2 would wrap in the
      // subtraction below.
      if (!l.IsValidCluster(Cluster)) return false;
      // With 4 sectors per cluster, 16 records per sector and data from sector 100, record 20 of
      // cluster 5 lies in sector 3 * 4 + 100 + 1 = 113.
      unit = (uint64_t{Cluster} - 2) * Volume.SectorsPerCluster + l.FirstDataSector +
             Index / perSector;
    }
    const uint8_t* block = Volume.Unit(unit);
    if (block == nullptr) return false;
    // Runs once per sector, at its first record. The verdicts are dropped, as only the calls
    // matter; ClusterCount + 1 is the highest cluster number, since numbering starts at 2.
    if (Index % perSector == 0) {
      // Each sector as the analyser and the consecutive reader judge blocks.
      uint32_t own = 0;
      HoldsDirectoryEntries(block, FatSectorSize, l.ClusterCount + 1, l.DataSectors, false, true);
      LooksLikeDirectoryBlock(block, FatSectorSize, l.ClusterCount + 1, l.DataSectors);
      StartsDirectory(block, FatSectorSize, own);
      HoldsOneVolumeLabel(block, FatSectorSize);
    }
    std::memcpy(entry.data(), block + (Index % perSector) * DirEntrySize, DirEntrySize);
    ++Index;
    return true;
  }

 private:
  const TVolume& Volume;
  uint32_t Cluster;
  uint32_t Sector;
  uint32_t EndSector;
  uint32_t Index = 0;
  uint32_t Taken = 0;
  TChainGuard Guard;
};

// Walks depth first with a stack instead of recursion. Visited folders are not remembered, so a
// folder that links back to its parent is stopped only by MaxFolders.
void WalkTree(const TVolume& volume) {
  const TFatLayout& l = volume.Layout;
  struct TFolder {
    uint32_t Cluster, Sector, EndSector;
  };
  std::vector<TFolder> pending;
  // A FAT32 root cluster of 0 would be taken for a fixed area ending at sector 0, and so yields no
  // records.
  if (l.FATType == FatType32)
    pending.push_back({l.RootCluster, 0, 0});
  else
    pending.push_back({0, l.RootDirSector, l.RootDirSector + l.RootDirSectors});
  for (size_t walked = 0; !pending.empty() && walked < MaxFolders; ++walked) {
    const TFolder folder = pending.back();
    pending.pop_back();
    TRecords records(volume, folder.Cluster, folder.Sector, folder.EndSector);
    TDirEntry entry{};
    bool more = records.Next(entry);
    while (more && entry[0] != 0) {
      if (entry[DIR_Attr] == AttrLongName) {
        TLongNameRun run;
        // On success `entry` already holds the record after the run, so no further one is read
        // before it is judged.
        if (!ReadLongNameRun(entry, run, [&](TDirEntry& e) { return records.Next(e); })) {
          more = records.Next(entry);
          continue;
        }
        if (entry[0] == 0) break;
        // Another run starts right here; the loop takes it up without reading on, or its first
        // record would be lost.
        if (entry[DIR_Attr] == AttrLongName) continue;
        NameOfRun(run, entry, 850);
      }
      ShortNameText(&entry[DIR_Name], entry[DIR_NTRes], 437);
      if (entry[0] == DeletedMarker) NoFileReason(entry.data(), l.ClusterCount, l.DataSectors);
      const uint32_t cluster = EntryFirstCluster(entry);
      // Skipping names that begin with a dot keeps "." and ".." from queueing the folder itself
      // and its parent again.
      if ((entry[DIR_Attr] & AttrDirectory) != 0 && entry[0] != '.' && entry[0] != DeletedMarker &&
          l.IsValidCluster(cluster))
        pending.push_back({cluster, 0, 0});
      more = records.Next(entry);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugLog().ClearLines();  // each input starts with an empty log
  TVolume volume(data, size);
  const TBootDecode decode = DecodeBootRecord(volume.Image.data(), FatSectorSize, volume.Layout);
  BootLabelText(volume.Image.data(), volume.Layout.FATType, 850);
  // The label is read before this test, so rejected boot sectors exercise it too.
  if (decode.Verdict != TBootVerdict::Valid) return 0;
  const uint8_t* boot = volume.Image.data();
  volume.Reserved = BootReservedSectors(boot, volume.Layout.UnitsPerSector);
  volume.SectorsPerCluster = BootSectorsPerCluster(boot, volume.Layout.UnitsPerSector);

  // The whole FAT copy 1 into the free-cluster map; each chain start followed.
  TFreeClusterMap free;
  free.Reset(volume.Layout.ClusterCount);
  uint32_t unreadable = 0;
  uint32_t chains = 0;
  ForEachFatEntry(
      volume.Layout, volume.Reserved, volume.Units(),
      [&](uint32_t first, uint16_t count, void* buffer) {
        return volume.Read(first, count, buffer);
      },
      [&](uint32_t cluster, uint32_t value) {
        if (value == 0) free.MarkFree(cluster);
        // The first 16 entries in use are followed, whether or not they start a chain: a chain 5,
        // 6, 7 can take three of the sixteen.
        if (ClassifyFATEntry(volume.Layout.FATType, value) == FatEntryInUse && chains < 16) {
          ++chains;
          TChainGuard guard(volume.Layout.ClusterCount);
          for (uint32_t c = cluster; guard.Step();) {
            const uint32_t next = LinkedCluster(volume.Layout, volume.Entry(c));
            if (next == 0 || guard.Revisits(c, next)) break;
            c = next;
          }
        }
        return true;
      },
      unreadable);
  // The range includes its last cluster: 100 clusters are numbered 2 to 101.
  free.CountFree(2, volume.Layout.ClusterCount + 1);
  free.NextFree(2, volume.Layout.ClusterCount + 1);

  WalkTree(volume);
  return 0;
}
