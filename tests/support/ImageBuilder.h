// Builds FAT12/16/32 images in memory with exact control over the boot sector,
// FAT entries, directory records (long names and deleted entries included) and
// data, and the damaged images that the tests are named after.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diskfs/Drive.h"
#include "diskio/Device.h"

/// A TDevice over a copy of `image`: a memory source, `TotalSectors` from the size,
/// 512-byte sectors, physical kind, caption "memory".
std::unique_ptr<TDevice> MakeMemoryDevice(const std::vector<uint8_t>& image);

/// A TFATdrive on `device` covering the whole medium (boot sector 0), after
/// `ReadBootSector(quiet)`.
std::unique_ptr<TFATdrive> OpenWholeDrive(TDevice& device, bool quiet = true);

/// A directory of an image under construction: cluster 0 is the FAT12/16 root area.
struct TDirRef {
  uint32_t Cluster = 0;
};

class TImageBuilder {
 public:
  /// Layout parameters; change them before `Format`.
  struct TParams {
    uint8_t FatType = FatType16;  ///< FatType12/16/32; only decides the FAT width written
    uint32_t TotalSectors = 0;    ///< 0: from `ClusterCount`
    uint32_t ClusterCount = 0;    ///< used when `TotalSectors` is 0
    uint16_t BytesPerSector = 512;
    uint8_t SectorsPerCluster = 1;
    uint16_t ReservedSectors = 1;
    uint8_t NumFATs = 2;
    uint16_t RootEntries = 512;  ///< forced to 0 on FAT32
    uint32_t SectorsPerFAT = 0;  ///< 0: just large enough for the clusters
    uint32_t RootCluster = 2;    ///< FAT32 only
    uint8_t Media = 0xF8;
    std::string Label = "TESTVOL";
    std::string OEMName = "TOLVTEST";
  };

  TImageBuilder() = default;
  explicit TImageBuilder(const TParams& params) : Params(params) {}
  /// A small volume of the type with `clusters` data clusters of `sectorsPerCluster`.
  static TImageBuilder Make(uint8_t fatType, uint32_t clusters, uint8_t sectorsPerCluster = 1);

  /// Computes the layout, sizes the image, writes the boot sector, the media and
  /// end marks of FAT entries 0 and 1 in every copy, and (FAT32) the root cluster's chain.
  void Format();

  // --- Layout as written (valid after Format).
  uint32_t FirstFATSector() const { return Params.ReservedSectors; }
  uint32_t RootDirSector() const;  ///< FAT12/16 root area
  uint32_t RootDirSectors() const;
  uint32_t FirstDataSector() const;
  uint32_t ClusterCount() const;
  uint32_t BytesPerCluster() const { return Params.BytesPerSector * Params.SectorsPerCluster; }
  uint64_t ClusterOffset(uint32_t cluster) const;  ///< byte offset of a data cluster
  uint8_t* SectorData(uint32_t sector);            ///< Params.BytesPerSector bytes

  // --- Boot sector fields, to damage a formatted image.
  void SetBoot8(size_t offset, uint8_t value);
  void SetBoot16(size_t offset, uint16_t value);
  void SetBoot32(size_t offset, uint32_t value);

  // --- FAT.
  /// Writes entry `cluster` in FAT copy `copy` (0-based), or in every copy when -1.
  void SetFAT(uint32_t cluster, uint32_t value, int copy = -1);
  uint32_t GetFAT(uint32_t cluster, int copy = 0) const;
  /// Links the clusters in order and ends the last with an end mark, in every copy.
  void SetChain(const std::vector<uint32_t>& clusters);
  /// End-of-chain value of the FAT type.
  uint32_t EndMark() const;
  /// The lowest `count` consecutive clusters that are free and not yet handed out.
  /// Also marks them handed out (not in the FAT).
  std::vector<uint32_t> AllocateClusters(uint32_t count);
  /// Skips clusters up to `cluster` for later allocations.
  void ReserveUpTo(uint32_t cluster);

  // --- Data.
  /// Writes `data` from the start of `clusters[0]`, spilling into the following
  /// listed clusters.
  void WriteData(const std::vector<uint32_t>& clusters, const std::vector<uint8_t>& data);

  // --- Directories.
  TDirRef Root() const;
  /// A raw short entry; `name11` is the 11-byte blank-padded 8.3 name ("README  TXT").
  static TDirEntry MakeEntry(const std::string& name11, uint8_t attributes, uint32_t firstCluster,
                             uint32_t size, uint16_t time = 0x6000, uint16_t date = 0x5A21);
  /// The short-name checksum that long-name entries carry.
  static uint8_t ShortNameChecksum(const uint8_t* name11);
  /// Appends one raw record at the directory's next free slot.
  void AddRecord(TDirRef dir, const TDirEntry& entry);
  /// Appends the long-name run for `longName` (UTF-8, see `Utf16Of`) followed by
  /// `shortEntry`. With `deleted`, every record of the run gets 0xE5 as first byte.
  void AddLongNameEntry(TDirRef dir, const std::string& longName, TDirEntry shortEntry,
                        bool deleted = false);
  /// The same with the name given as UTF-16 units, as they stand (lone surrogates too).
  void AddLongNameUnits(TDirRef dir, const std::vector<uint16_t>& nameUnits, TDirEntry shortEntry,
                        bool deleted = false);
  /// UTF-8 text as UTF-16 units; bytes that are not UTF-8 count as Latin-1.
  static std::vector<uint16_t> Utf16Of(const std::string& name);
  /// A file with its data in consecutive new clusters and its chain in the FAT.
  /// `longName` empty: only the 8.3 entry. `deleted`: first bytes 0xE5 and the chain
  /// freed, as a delete leaves it. Returns the first cluster (0 for empty data).
  uint32_t AddFile(TDirRef dir, const std::string& name11, const std::vector<uint8_t>& data,
                   const std::string& longName = "", bool deleted = false);
  /// A directory of `clusters` new clusters holding "." and ".."; its chain in the FAT
  /// unless `deleted` (then the entry is marked and the chain freed, data kept).
  TDirRef AddDirectory(TDirRef parent, const std::string& name11, uint32_t clusters = 1,
                       const std::string& longName = "", bool deleted = false);
  /// Lets later records of `dir` go to these clusters (for directories whose chain
  /// the test builds itself).
  void SetDirectoryClusters(TDirRef dir, const std::vector<uint32_t>& clusters);

  std::unique_ptr<TDevice> MakeDevice() const { return MakeMemoryDevice(Image); }

  TParams Params;
  std::vector<uint8_t> Image;

 private:
  uint64_t RecordOffset(TDirRef dir, uint32_t index) const;
  uint32_t SectorsPerFATNeeded(uint32_t clusters) const;
  void SetFATEntry(uint32_t cluster, uint32_t value, uint32_t copy);

  uint32_t Clusters = 0;
  uint32_t FatSectors = 0;
  uint32_t NextFree = 2;
  std::map<uint32_t, uint32_t> NextSlot;                  // directory cluster -> next record
  std::map<uint32_t, std::vector<uint32_t>> DirClusters;  // directory cluster -> its clusters
};

/// Images named after their fault.
/// Entry `index` of the raw FAT bytes at `fat` in the width of `fatType`, stored
/// as given: a FAT32 value keeps its top bits, for tests of the entry mask.
void StoreFatEntry(uint8_t* fat, uint8_t fatType, uint32_t index, uint32_t value);

namespace DamagedImages {
/// FAT12 volume with a file whose chain passes through cluster 341, whose entry
/// starts at the last byte of the first FAT sector. Holds "STRADDLE.BIN".
TImageBuilder Fat12EntryStraddlingSector();
/// A volume of the type with exactly `clusters` data clusters (4084, 4085, 65524, 65525...).
TImageBuilder WithClusterCount(uint8_t fatType, uint32_t clusters);
/// Boot sector with 0 sectors per cluster.
TImageBuilder ZeroSectorsPerCluster();
/// Boot sector with 0 bytes per sector.
TImageBuilder ZeroBytesPerSector();
/// Total sectors smaller than the FAT and root areas.
TImageBuilder AreasLargerThanVolume();
/// FAT16 file "LOOP.BIN" whose chain runs 2 -> 3 -> 4 -> 2; its size claims 64 clusters.
TImageBuilder LoopingFatChain();
/// FAT16 folder "SELF" whose entry "INNER" points back to SELF's own first cluster,
/// and whose own chain loops back to itself.
TImageBuilder DirectoryContainingItself();
/// FAT32 volume whose subfolder "BACK" points at the root cluster.
TImageBuilder Fat32DirectoryPointingAtRoot();
}  // namespace DamagedImages
