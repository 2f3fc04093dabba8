// Builds small exFAT volumes in memory with exact control over the boot
// regions, the FAT, the allocation bitmap, the up-case table and directory
// entry sets (chained and contiguous files, deleted sets, sets across cluster
// boundaries), and the damaged states the tests are named after. It writes the
// format from its own code, so that the reader is checked against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TExfatImageBuilder {
 public:
  struct TParams {
    uint8_t BytesPerSectorShift = 9;
    uint8_t SectorsPerClusterShift = 3;  ///< 4 KiB clusters with 512-byte sectors
    uint32_t ClusterCount = 300;
    uint32_t FatOffset = 32;  ///< sectors
    uint32_t SerialNumber = 0x1234ABCD;
    std::string Label = "TESTVOL";  ///< ASCII; empty writes no label entry
    uint32_t RootClusters = 1;      ///< chained
  };
  /// Sectors of 2^`sectorShift` bytes in 4 KiB clusters (one sector from 4 KiB on).
  static TParams WithSectorShift(uint8_t sectorShift) {
    TParams params;
    params.BytesPerSectorShift = sectorShift;
    params.SectorsPerClusterShift = sectorShift < 12 ? static_cast<uint8_t>(12 - sectorShift) : 0;
    return params;
  }

  /// A file or directory set. Timestamps are raw 32-bit values.
  struct TFile {
    std::string Name;  ///< UTF-8
    std::vector<uint8_t> Data;
    bool NoFatChain = false;
    bool Fragmented = false;  ///< chained with a free cluster between each two
    bool Deleted = false;     ///< in-use bits cleared, clusters freed in the bitmap, FAT kept
    uint64_t ValidDataLength = UINT64_MAX;  ///< UINT64_MAX: Data.size()
    uint64_t DataLength = UINT64_MAX;       ///< UINT64_MAX: Data.size(); more allocates more
    uint16_t Attributes = 0x20;
    uint32_t Created = 0x5A8C6B4D;
    uint32_t Modified = 0x5A8C6B4E;
    uint32_t Accessed = 0x5A8C0000;
    uint8_t Created10ms = 0;
    uint8_t Modified10ms = 0;
    uint8_t CreatedUtcOffset = 0;
    uint8_t ModifiedUtcOffset = 0;
    uint8_t AccessedUtcOffset = 0;
  };

  /// Where a set went.
  struct TPlaced {
    uint32_t FirstCluster = 0;
    uint64_t EntryOffset = 0;  ///< image byte offset of the primary entry
    uint32_t EntryCount = 0;
  };

  TExfatImageBuilder();
  explicit TExfatImageBuilder(const TParams& params);

  /// Sizes the image and writes both boot regions, FAT entries 0 and 1, the
  /// bitmap, the up-case table and the root with its special entries.
  void Format();

  uint32_t Root() const { return RootCluster; }
  /// Adds a file set to the directory that starts at `dir`.
  TPlaced AddFile(uint32_t dir, const TFile& file);
  /// Adds a directory of `clusters` clusters; the returned FirstCluster is the
  /// directory to add to.
  TPlaced AddDirectory(uint32_t parent, const std::string& name, uint32_t clusters = 1,
                       bool noFatChain = false, bool deleted = false);
  /// Fills `count` entries of `dir` with unused entries (type 0x01), which do not
  /// end the directory as zeros would.
  void SkipEntries(uint32_t dir, uint32_t count);
  /// Writes one raw entry at the next place of `dir`.
  void AddRawEntry(uint32_t dir, const uint8_t* entry);

  // --- Layout.
  uint32_t BytesPerSector() const { return 1u << P.BytesPerSectorShift; }
  uint32_t BytesPerCluster() const {
    return 1u << (P.BytesPerSectorShift + P.SectorsPerClusterShift);
  }
  uint64_t ClusterOffset(uint32_t cluster) const;
  uint32_t ClusterHeapOffset() const { return HeapOffset; }  ///< sectors
  uint32_t BitmapCluster() const { return BitmapFirst; }
  uint32_t UpcaseCluster() const { return UpcaseFirst; }
  uint32_t UpcaseChecksum() const { return UpcaseSum; }
  /// Entries that fit in one cluster of a directory.
  uint32_t EntriesPerCluster() const { return BytesPerCluster() / 32; }

  // --- Damage and direct edits.
  uint8_t* Sector(uint64_t sector) { return Image.data() + sector * BytesPerSector(); }
  /// Rewrites the checksum sector of the region at sector 0 or 12.
  void WriteChecksum(uint32_t regionStart);
  void SetFat(uint32_t cluster, uint32_t value);
  uint32_t GetFat(uint32_t cluster) const;
  void SetBitmapBit(uint32_t cluster, bool used);

  std::vector<uint8_t> Image;
  TParams P;

 private:
  struct TDir {
    std::vector<uint32_t> Clusters;
    uint32_t NextEntry = 0;
  };
  uint32_t Allocate(uint32_t count, bool contiguous, bool fragmented,
                    std::vector<uint32_t>& clusters);
  uint8_t* EntrySlot(uint32_t dir);
  TPlaced WriteSet(uint32_t dir, const TFile& file, bool directory,
                   const std::vector<uint32_t>& clusters);

  uint32_t FatLength = 0;
  uint32_t HeapOffset = 0;
  uint32_t RootCluster = 0;
  uint32_t BitmapFirst = 0;
  uint32_t UpcaseFirst = 0;
  uint32_t UpcaseSum = 0;
  uint32_t NextFree = 2;
  std::vector<uint16_t> UpMap;
  std::vector<std::pair<uint32_t, TDir>> Dirs;
};
