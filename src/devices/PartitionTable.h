// Master boot records: their layout, the partition types that are FAT or exFAT
// drives or extended partitions, boot sectors that describe a whole medium, and
// the sector size an image file shows.
#pragma once

#include <cstddef>
#include <cstdint>

class TDevice;

// Partition table layout (master and extended boot records alike).
inline constexpr size_t PartitionTableOffset = 0x1BE;
inline constexpr size_t PartitionEntrySize = 16;
inline constexpr size_t PartitionEntryType = 4;
inline constexpr size_t PartitionEntryStart = 8;
inline constexpr size_t PartitionEntrySectors = 12;

/// Partition types that are FAT drives: 0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E.
bool IsFatPartitionType(uint8_t type);
/// Partition types that are extended partitions: 0x05, 0x0F.
bool IsExtendedPartitionType(uint8_t type);
/// The type that exFAT shares with NTFS: a drive only when it holds exFAT.
inline constexpr uint8_t ExfatPartitionType = 0x07;

/// True when the volume starting at 512-byte unit `start` of `device` holds an
/// exFAT boot sector: its first sector, or, with the main boot region gone, the
/// backup 12 sectors on (sectors of 512 to 4096 bytes, as the backup itself says).
bool HoldsExfatVolume(TDevice& device, uint32_t start);

/// True when `sector0` (at least 512 bytes) is an exFAT boot sector, or a FAT boot
/// sector that describes a volume by itself: jump 0xEB or 0xE9, 0x55 0xAA at 510,
/// 512 to 8192 bytes per sector, and a layout that adds up (sectors per cluster a
/// power of two, at least one reserved sector and one FAT, data area inside the
/// volume, one cluster or more).
bool IsWholeMediumBootSector(const uint8_t* sector0);

/// The logical sector size of an image file, from what it holds: a FAT or exFAT
/// boot sector at sector 0 gives its own bytes per sector; a protective entry the
/// size whose sector 1 holds the GUID partition header ("EFI PART" at byte 512,
/// 1024, 2048 or 4096); a master boot record the smallest size at which one of
/// its primary partitions' starts holds a FAT or exFAT boot sector, or 12 sectors
/// of that size later an exFAT backup boot sector of that size; a medium without
/// either the size of an exFAT backup boot sector at its sector 12. 512 otherwise.
uint16_t DetectImageSectorSize(TDevice& device);

/// Most extended boot records one walk follows (a chain deeper than this is damaged).
inline constexpr int MaxExtendedDepth = 255;
/// Most partition table sectors one walk reads, branches included.
inline constexpr int MaxPartitionTables = 4096;
