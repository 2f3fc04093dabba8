// The exFAT boot region: the main boot sector decoded and checked field by
// field, the region's checksum sector, and the choice between the main region
// and its backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exfat/Reader.h"

/// The fields of an exFAT boot sector. Sector counts and offsets are in sectors of
/// the volume, cluster numbers count from 2 (the first heap cluster).
struct TExfatBoot {
  uint64_t PartitionOffset = 0;  ///< sectors from the medium's start, as the formatter saw it
  uint64_t VolumeLength = 0;     ///< sectors
  uint32_t FatOffset = 0;        ///< sectors from the boot sector
  uint32_t FatLength = 0;        ///< sectors of each FAT
  uint32_t ClusterHeapOffset = 0;
  uint32_t ClusterCount = 0;
  uint32_t FirstClusterOfRootDirectory = 0;
  uint32_t VolumeSerialNumber = 0;
  uint16_t FileSystemRevision = 0;  ///< major in the high byte
  uint16_t VolumeFlags = 0;
  uint8_t BytesPerSectorShift = 0;
  uint8_t SectorsPerClusterShift = 0;
  uint8_t NumberOfFats = 0;
  uint8_t DriveSelect = 0;
  uint8_t PercentInUse = 0;  ///< 0..100, or 0xFF when not kept

  uint32_t BytesPerSector() const { return uint32_t{1} << BytesPerSectorShift; }
  uint64_t BytesPerCluster() const {
    return uint64_t{1} << (BytesPerSectorShift + SectorsPerClusterShift);
  }
  /// The FAT in use: the second only on a two-FAT volume whose ActiveFat bit is set.
  uint8_t ActiveFat() const;
  /// Byte offset of FAT `index` (0-based) from the boot sector.
  uint64_t FatByteOffset(uint8_t index) const;
  /// Byte offset of heap cluster `cluster` (2 and up) from the boot sector.
  uint64_t ClusterByteOffset(uint32_t cluster) const;
  /// The cluster names a heap cluster: 2 .. ClusterCount + 1.
  bool ValidCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < ClusterCount; }
};

/// The sector carries the exFAT name and the boot signature, whatever its fields.
bool LooksLikeExfatBootSector(const uint8_t* sector, size_t size);

/// Decodes a boot sector of `size` bytes (at least 512) into `boot` and checks
/// it: empty when it is a usable exFAT boot sector, otherwise why not (the fields
/// are still filled as far as they could be read).
std::string DecodeExfatBootSector(const uint8_t* sector, size_t size, TExfatBoot& boot);

/// Which boot region a volume is read by, and why.
struct TExfatBootRegion {
  bool Ok = false;          ///< `Boot` is usable
  bool UsedBackup = false;  ///< the backup region (sectors 12-23) gave `Boot`
  bool ChecksumOk = false;  ///< the chosen region's checksum sector agrees
  TExfatBoot Boot;
  /// For the log: what was wrong with the main region when the backup was used,
  /// or with both when the main one was used anyway; empty when all was well.
  std::string Note;
  /// Why no region was usable (when not `Ok`).
  std::string Reason;
};

/// Why the 12 sectors of a region (`bytesPerSector` each) are not a sound boot
/// region, or empty: the boot sector's own checks, then its checksum sector.
std::string CheckExfatBootRegion(const uint8_t* region, uint32_t bytesPerSector, TExfatBoot& boot,
                                 bool& checksumOk);

/// Reads the main boot region and, when its boot sector or its checksum is bad,
/// the backup. A region whose checksum fails is used only when the other one's
/// boot sector is unusable too.
TExfatBootRegion ReadExfatBootRegion(const TExfatReadBytes& read);

/// Where the volume of an exFAT boot sector found on a medium starts.
struct TExfatPlacement {
  bool Found = false;        ///< the sector is a usable exFAT boot sector
  bool IsBackup = false;     ///< it is the backup: the volume starts 12 sectors before it
  uint64_t VolumeStart = 0;  ///< byte offset of the volume's first sector on the medium
  TExfatBoot Boot;
  std::string Reason;  ///< why not found, or why the start is a guess
};

/// Judges the boot sector at byte `at` of a medium (`read` takes offsets from the
/// medium's start): as a main boot sector the volume starts at `at`, as a backup
/// 12 sectors before. The start from which the FAT begins with its media and end
/// marks and the root cluster holds the bitmap entry wins; a main boot sector
/// when neither or both do.
TExfatPlacement PlaceExfatBootSector(const TExfatReadBytes& read, uint64_t at);
