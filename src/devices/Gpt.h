// GUID partition tables: the protective master boot record, the primary header
// at sector 1 and the backup header at the disk's last sector, each with its
// CRC-32 and its partition entry array.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TCustomDrive;
class TDevice;
class TDriveList;

/// Partition type of the protective entry that marks a GUID partition table.
inline constexpr uint8_t GptProtectiveType = 0xEE;
/// Bounds on what a header may claim before its entry array is read.
inline constexpr uint32_t GptMaxEntries = 16384;
inline constexpr uint32_t GptMaxEntrySize = 4096;
inline constexpr uint32_t GptMaxArrayBytes = 4u << 20;

/// True when one of the four entries of the master boot record in `sector0`
/// has type 0xEE. A hybrid record (FAT entries beside it) counts too: its GPT wins.
bool HasProtectiveEntry(const uint8_t* sector0);

using TGuid = std::array<uint8_t, 16>;

/// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" and "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
/// as they are stored (the first three fields little-endian).
extern const TGuid GptEfiSystemType;
extern const TGuid GptBasicDataType;

struct TGptPartition {
  TGuid TypeGuid{};
  uint64_t FirstSector = 0;  ///< in the device's own sectors
  uint64_t LastSector = 0;   ///< inclusive
  std::string Name;          ///< UTF-8, from the UTF-16 name field
  uint32_t Index = 0;        ///< position in the entry array, from 0
};

struct TGptTable {
  uint64_t HeaderSector = 0;  ///< 1, or the backup header's sector
  bool UsedBackup = false;
  std::vector<TGptPartition> Partitions;  ///< entries whose type is not zero, in array order
};

/// Reads the table of `device`, in its own sectors (the header at byte 4096 of a
/// 4Kn disk): the primary header and its
/// entries when both checksums hold, else the backup header (the log says why).
/// False when neither header with its entries is sound.
bool ReadGpt(TDevice& device, TGptTable& table);

/// The UTF-16LE units at `units` (up to `count`, stopping at a zero unit) as
/// UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* units, size_t count);

/// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" for a stored GUID.
std::string GuidText(const TGuid& guid);

/// Appends to `drives` the drives of the device's GUID partition table: EFI
/// system and basic data partitions (not those holding NTFS), and partitions of
/// any other type whose first sector is a FAT or exFAT boot sector (or that hold
/// an exFAT backup boot region), in entry order. False when the device holds no sound GUID
/// partition table.
bool ReadGuidPartitionTable(TDriveList& drives, TDevice& device);

/// The name of the GUID partition entry that starts at `startSector` of the
/// device at `devicePath`, as the last table read there gave it; empty otherwise.
std::string GptPartitionName(const std::string& devicePath, uint32_t startSector);

/// The drive's caption as UTF-8: its volume label without trailing blanks; when
/// the label is empty or "NO NAME" and the drive lies in a named GUID partition,
/// the partition's name. Empty when there is neither.
std::string DriveLabel(const TCustomDrive& drive);
