// Judgements about raw data without a valid file system structure: boot
// sectors, directory blocks, FAT blocks and cluster file types, and the sector
// analysis that rebuilds a FAT drive whose boot sector is gone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskfs/Drive.h"

class TDevice;

/// Where the sector analysis hands a drive it rebuilt. The drive list implements it.
class IDriveSink {
 public:
  virtual ~IDriveSink() = default;
  /// Takes ownership of `drive` (complete: layout computed, top folders created,
  /// flags lost | rebuilt) and appends it; returns the drive as stored.
  virtual TFATdrive* AddRebuiltDrive(std::unique_ptr<TFATdrive> drive) = 0;
};

class TFATAnalyser;

/// The analyser `drive` owns, made at the first call.
TFATAnalyser& AnalyserOf(TFATdrive& drive);

/// Caption given to a drive rebuilt without a boot sector.
inline constexpr const char* RebuiltDriveCaption = "DRIVE (without BootSec)";

class TFATAnalyser {
 public:
  TFATAnalyser() = default;
  TFATAnalyser(const TFATAnalyser&) = delete;
  TFATAnalyser& operator=(const TFATAnalyser&) = delete;

  // ---- Tests on memory. None reads beyond `size` bytes or allocates.

  /// 0x55 0xAA at 510, a short jump (0xEB) at 0 and 512/1024/2048/4096/8192 bytes
  /// per sector at 11. False when `size` is below 512.
  static bool IsBootSector(const uint8_t* sector, uint32_t size = 512);

  /// True when the first 16 entries of `block` are all plausible in-use or
  /// deleted directory entries: long-name runs, names without forbidden
  /// characters ("." and ".." fail), clusters in 2..`maxCluster` (0 for volume
  /// labels), reserved attribute bits clear, sizes up to `sizeLimitSectors` whole
  /// sectors, valid times and dates. False for fewer than 16 whole entries.
  static bool IsDirectoryBlock(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                               uint32_t sizeLimitSectors);

  /// True when the block starts with the "." and ".." directory entries;
  /// `ownCluster` is then the first entry's cluster, the directory's own.
  static bool BlockIsDirectoryStart(const uint8_t* block, uint32_t size, uint32_t& ownCluster);

  /// The block holds directory entries up to its end or to a record that starts
  /// with 0 (the directory's end): every record is a long-name record or an entry
  /// that passes the `IsDirectoryBlock` rules, where an empty file may have cluster
  /// 0. With `needEntry`, a block that starts with the end fails; any volume label
  /// fails unless `allowLabel`. Tests the later blocks of a directory, which start
  /// with no "." and ".." and may begin or end inside a long name.
  static bool BlockHoldsDirectoryEntries(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                                         uint32_t sizeLimitSectors, bool needEntry,
                                         bool allowLabel);

  /// Exactly one volume label (label bit, not a long name, both cluster words 0,
  /// first byte with bit 0x40) among the block's size / 32 entries.
  static bool BlockHasOneVolumeLabel(const uint8_t* block, uint32_t size);

  /// The block's first entry is a media descriptor (0xF0, 0xF8 .. 0xFE) with all
  /// higher bits set, in the width of `fatType` (1 FAT12, 2 FAT16, 3 FAT32).
  /// False when `size` is below the entry width or the type is unknown.
  static bool IsFATStart(const uint8_t* block, uint32_t size, uint8_t fatType);

  /// Entry `index` of the FAT bytes at `block` in the width of `fatType`;
  /// `defaultValue` for any other type code. The caller keeps the entry inside
  /// the block (FAT12: index + index / 2 + 1 < size).
  static uint32_t FATEntryOfBlock(const uint8_t* block, uint32_t defaultValue, uint32_t index,
                                  uint8_t fatType);

  /// Whether the block looks like part of a FAT: the first of FAT32, FAT16,
  /// FAT12 with more than 16 links n -> n + 1 between in-use entries and no in-use
  /// value repeated more than 4 further times. On true, `fatType` and `isStart`
  /// (the block starts a FAT) are set.
  static bool GuessFATType(const uint8_t* block, uint32_t size, uint8_t& fatType, bool& isStart);
  /// `GuessFATType`'s answer in one byte, for `AnalyseSector`: never 0.
  static uint8_t GuessFATNote(const uint8_t* block, uint32_t size);
  /// The first test of `GuessFATType`: of entries `first` .. `count` - 1 in the
  /// width of `fatType`, those in use (1 .. the first bad-cluster mark - 1) that
  /// follow their predecessor by one or whose predecessor is not in use; entry
  /// `first` counts when in use. `count` for an unknown type. Exposed for tests.
  static uint32_t FATLinkBound(const uint8_t* block, uint32_t first, uint32_t count,
                               uint8_t fatType);

  /// Fills the 90-byte parameter block of a boot sector for a rebuilt drive:
  /// 512 bytes per sector, 1 reserved sector, media 0xF0 for a removable
  /// `device` else 0xF8, the total sectors (16-bit field when below 0x10000),
  /// the FAT size and, for FAT32, the root cluster. Everything else is 0. The
  /// total is clamped to 32 bits.
  static void BuildBootSector(const TDevice& device,
                              std::array<uint8_t, BootRecordSize>& destination,
                              uint32_t clusterCount, uint8_t fatCount, uint32_t fatSize,
                              uint32_t rootCluster, uint16_t rootEntries,
                              uint16_t sectorsPerCluster, uint8_t fatType);

  // ---- Tests through a drive. A directory is a first cluster, or cluster 0 and
  // a drive-relative sector of a FAT12/16 root area. Read failures answer false.

  /// `IsDirectoryBlock` on the first 512 bytes of the directory, with the
  /// drive's cluster range and data sectors as limits.
  bool IsDirectoryCluster(TFATdrive& drive, uint32_t cluster, uint32_t sector);
  /// No entry in use after "." and ".." (deleted entries skipped).
  bool IsDirectoryEmpty(TFATdrive& drive, uint32_t cluster, uint32_t sector);
  /// Exactly one volume label among the first sectors-per-cluster x 16 entries.
  bool HasOneVolumeLabel(TFATdrive& drive, uint32_t cluster, uint32_t sector);
  /// Reads the whole cluster (read errors may be asked about) and runs the file
  /// type detection on it; `typeText` and `kind` as `DetectFileType`. The read
  /// buffer is kept for the next call.
  bool DetectClusterFileType(TFATdrive& drive, uint32_t cluster, std::string& typeText,
                             uint8_t& kind);

  // ---- Sector analysis of one lost drive search.

  /// Starts a scan of `device`; rebuilt drives go to `sink` (dropped when null).
  void BeginScan(TDevice& device, IDriveSink* sink);
  /// Forgets everything learned (not the device, the sink or `FATType`).
  void Clear();
  void EndScan();
  /// Feeds the next sector, in ascending order. True when this sector completed
  /// the rebuilding of a drive, which has been handed to the sink; the analyser
  /// is then cleared and starts afresh with the following sectors. `fatNote`:
  /// the block's `GuessFATNote` where already known, else 0.
  bool AnalyseSector(TDevice& device, uint32_t sector, uint32_t size, const uint8_t* block,
                     uint8_t fatNote = 0);

  // ---- State of the sector analysis (all zero when not scanning).
  TDevice* Device = nullptr;
  IDriveSink* Sink = nullptr;
  /// First 512 bytes of the first FAT start block found.
  std::array<uint8_t, 512> FATCopy{};
  uint32_t FATStart = 0;  ///< sector of the first FAT start block; 0 = none yet
  uint32_t FATEnd = 0;    ///< last sector of the first FAT
  uint8_t FATCount = 0;
  uint32_t FATSize = 0;           ///< sectors per FAT; 0 = none found yet
  uint8_t FATType = FatTypeNone;  ///< of the last FAT block recognised
  bool FATSeen = false;
  bool DirStartSeen = false;
  bool RootCandidate = false;
  uint16_t SectorsPerCluster = 0;
  uint32_t FirstDirCluster = 0;
  uint32_t FirstDirSector = 0;
  uint32_t DataStart = 0;  ///< sector of cluster 2, once known
  uint8_t DirRun = 0;      ///< consecutive directory blocks up to the current sector
  uint32_t RootSector = 0;
  uint32_t RootCluster = 0;
  uint8_t RootRun = 0;

 private:
  /// Builds the drive from what was learned and hands it to the sink.
  void RebuildDrive(TDevice& device);

  /// Cluster read buffer of `DetectClusterFileType`, grown as needed.
  std::vector<uint8_t> ClusterBuffer;
};
