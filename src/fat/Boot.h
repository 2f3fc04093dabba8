// The boot sector of a FAT volume: its parameter block decoded into the
// volume's layout, with the reasons a damaged or unreadable one is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/Format.h"

/// Where the areas of a volume lie. Sector counts are in the layer's 512-byte
/// units (the boot sector's count x `UnitsPerSector`), sectors volume-relative.
struct TFatLayout {
  uint8_t FATType = FatTypeNone;
  /// 512-byte units per sector of the volume: 1, or 2 .. 8 for 1024 .. 4096 bytes.
  uint32_t UnitsPerSector = 1;
  /// The layer's `units` in the volume's own sectors, for what is shown.
  uint64_t InVolumeSectors(uint64_t units) const { return units / UnitsPerSector; }
  uint32_t VolumeSectors = 0;    ///< in 512-byte units, as every sector field below
  uint32_t BytesPerCluster = 0;  ///< bytes per sector x sectors per cluster
  uint32_t RootCluster = 0;      ///< FAT32 root cluster, else 0
  uint16_t RootDirSectors = 0;   ///< fixed root area (0 on FAT32)
  uint32_t RootDirSector = 0;    ///< first sector of the root directory
  uint32_t SectorsPerFAT = 0;
  uint32_t FATAreaSectors = 0;
  uint32_t FirstDataSector = 0;  ///< sector of cluster 2
  uint32_t DataSectors = 0;
  uint32_t ClusterCount = 0;  ///< data clusters are 2 .. ClusterCount + 1

  /// 2 <= cluster <= ClusterCount + 1.
  bool IsValidCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < ClusterCount; }
};

/// What `DecodeBootRecord` made of a boot sector.
enum class TBootVerdict : uint8_t {
  Valid,    ///< laid out and readable
  Bad,      ///< a divisor is zero or the areas do not fit: no layout
  Refused,  ///< laid out, but the layer cannot read it (sector, cluster or volume size)
};

struct TBootDecode {
  TBootVerdict Verdict = TBootVerdict::Bad;
  /// Bad: what does not fit ("sectors per cluster is 0"); Refused: the whole
  /// refusal ("Unsupported sector size: ..."). Empty when valid.
  std::string Reason;
  /// Odd fields of a volume that is laid out anyway ("bad parameter in boot
  /// sector: ..."), in the order met; they come before any refusal.
  std::vector<std::string> Notes;
  /// Valid, but the boot sector records no FAT: chains cannot be followed.
  bool NoFat = false;
};

/// The volume's sectors per cluster, reserved sectors and the like, in 512-byte
/// units once `unitsPerSector` is known.
inline uint16_t BootBytesPerSector(const uint8_t* record) {
  return LoadLE16(record + BPB_BytsPerSec);
}
inline uint32_t BootSectorsPerCluster(const uint8_t* record, uint32_t unitsPerSector) {
  return uint32_t{record[BPB_SecPerClus]} * unitsPerSector;
}
inline uint32_t BootReservedSectors(const uint8_t* record, uint32_t unitsPerSector) {
  return uint32_t{LoadLE16(record + BPB_RsvdSecCnt)} * unitsPerSector;
}

/// Lays out the volume of the `BootRecordSize` bytes at `record` into `layout`,
/// the sector fields scaled into 512-byte units. `deviceSectorBytes` is the
/// sector size of the device it is read from: the layer reads 512-byte devices
/// only. A bad boot sector leaves the fields it has not reached as they were.
TBootDecode DecodeBootRecord(const uint8_t* record, uint32_t deviceSectorBytes, TFatLayout& layout);

/// The volume label the boot record carries for its type, decoded from `codePage`
/// (up to its first zero byte, blanks kept).
std::string BootLabelText(const uint8_t* record, uint8_t fatType, int codePage);
