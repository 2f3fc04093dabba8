// The exFAT on-disk format: boot sector fields, FAT marks, directory entry
// types and fields, and the three rotating checksums (boot region, entry set,
// up-case table and name hash). Every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Main boot sector field offsets (bytes 11..63 must be zero: a FAT boot sector
// keeps its BIOS parameter block there).
inline constexpr size_t Exfat_FileSystemName = 3;  // "EXFAT   "
inline constexpr size_t Exfat_MustBeZero = 11;
inline constexpr size_t Exfat_MustBeZeroEnd = 64;
inline constexpr size_t Exfat_PartitionOffset = 64;
inline constexpr size_t Exfat_VolumeLength = 72;
inline constexpr size_t Exfat_FatOffset = 80;
inline constexpr size_t Exfat_FatLength = 84;
inline constexpr size_t Exfat_ClusterHeapOffset = 88;
inline constexpr size_t Exfat_ClusterCount = 92;
inline constexpr size_t Exfat_FirstClusterOfRootDirectory = 96;
inline constexpr size_t Exfat_VolumeSerialNumber = 100;
inline constexpr size_t Exfat_FileSystemRevision = 104;
inline constexpr size_t Exfat_VolumeFlags = 106;
inline constexpr size_t Exfat_BytesPerSectorShift = 108;
inline constexpr size_t Exfat_SectorsPerClusterShift = 109;
inline constexpr size_t Exfat_NumberOfFats = 110;
inline constexpr size_t Exfat_DriveSelect = 111;
inline constexpr size_t Exfat_PercentInUse = 112;
inline constexpr size_t Exfat_BootSignature = 510;

// A boot region is 12 sectors: boot sector, 8 extended boot sectors, OEM
// parameters, a reserved sector and the checksum sector. The backup follows it.
inline constexpr uint32_t ExfatBootRegionSectors = 12;
inline constexpr uint32_t ExfatChecksumSector = 11;
inline constexpr uint32_t ExfatBackupBootSector = 12;

// VolumeFlags bits.
inline constexpr uint16_t ExfatActiveFat = 0x0001;
inline constexpr uint16_t ExfatVolumeDirty = 0x0002;
inline constexpr uint16_t ExfatMediaFailure = 0x0004;

// Sector sizes 512..4096 bytes; a cluster holds at most 32 MiB.
inline constexpr uint8_t ExfatMinSectorShift = 9;
inline constexpr uint8_t ExfatMaxSectorShift = 12;
inline constexpr uint8_t ExfatMaxClusterShift = 25;
inline constexpr uint32_t ExfatMaxClusterCount = 0xFFFFFFF5;

// FAT entries: 0 and 1 are reserved; a link names a heap cluster (2 and up).
inline constexpr uint32_t ExfatFirstCluster = 2;
inline constexpr uint32_t ExfatBadCluster = 0xFFFFFFF7;
inline constexpr uint32_t ExfatEndOfChain = 0xFFFFFFFF;

// Directory entries: 32 bytes; the type byte holds InUse (0x80), category
// (0x40 secondary), importance (0x20 benign) and a 5-bit code.
inline constexpr size_t ExfatEntrySize = 32;
inline constexpr uint8_t ExfatInUse = 0x80;
inline constexpr uint8_t ExfatSecondary = 0x40;
inline constexpr uint8_t ExfatBenign = 0x20;
inline constexpr uint8_t ExfatEndOfDirectory = 0x00;

inline constexpr uint8_t ExfatTypeBitmap = 0x81;
inline constexpr uint8_t ExfatTypeUpcase = 0x82;
inline constexpr uint8_t ExfatTypeLabel = 0x83;
inline constexpr uint8_t ExfatTypeFile = 0x85;
inline constexpr uint8_t ExfatTypeGuid = 0xA0;
inline constexpr uint8_t ExfatTypeStream = 0xC0;
inline constexpr uint8_t ExfatTypeName = 0xC1;
inline constexpr uint8_t ExfatTypeVendorExtension = 0xE0;
inline constexpr uint8_t ExfatTypeVendorAllocation = 0xE1;

// Primary entries: count of secondaries and the set checksum.
inline constexpr size_t ExfatE_SecondaryCount = 1;
inline constexpr size_t ExfatE_SetChecksum = 2;
// Entries that allocate clusters keep them at the same place.
inline constexpr size_t ExfatE_FirstCluster = 20;
inline constexpr size_t ExfatE_DataLength = 24;

// File entry.
inline constexpr size_t ExfatFile_Attributes = 4;
inline constexpr size_t ExfatFile_CreateTimestamp = 8;
inline constexpr size_t ExfatFile_ModifiedTimestamp = 12;
inline constexpr size_t ExfatFile_AccessedTimestamp = 16;
inline constexpr size_t ExfatFile_Create10ms = 20;
inline constexpr size_t ExfatFile_Modified10ms = 21;
inline constexpr size_t ExfatFile_CreateUtcOffset = 22;
inline constexpr size_t ExfatFile_ModifiedUtcOffset = 23;
inline constexpr size_t ExfatFile_AccessedUtcOffset = 24;
// The name needs 1 stream entry and up to 17 name entries (255 / 15).
inline constexpr uint8_t ExfatFileMinSecondaries = 2;
inline constexpr uint8_t ExfatFileMaxSecondaries = 18;

// Stream extension entry.
inline constexpr size_t ExfatStream_Flags = 1;
inline constexpr size_t ExfatStream_NameLength = 3;
inline constexpr size_t ExfatStream_NameHash = 4;
inline constexpr size_t ExfatStream_ValidDataLength = 8;
inline constexpr uint8_t ExfatAllocationPossible = 0x01;
inline constexpr uint8_t ExfatNoFatChain = 0x02;

// File name entry: 15 UTF-16 units from byte 2.
inline constexpr size_t ExfatName_Units = 2;
inline constexpr size_t ExfatNameUnitsPerEntry = 15;
inline constexpr size_t ExfatMaxNameLength = 255;

// Allocation bitmap, up-case table and volume label entries.
inline constexpr size_t ExfatBitmap_Flags = 1;  // bit 0: the bitmap of the second FAT
inline constexpr size_t ExfatUpcase_TableChecksum = 4;
inline constexpr size_t ExfatLabel_CharacterCount = 1;
inline constexpr size_t ExfatLabel_Units = 2;
inline constexpr size_t ExfatMaxLabelLength = 11;

// File attributes.
inline constexpr uint16_t ExfatAttrReadOnly = 0x01;
inline constexpr uint16_t ExfatAttrHidden = 0x02;
inline constexpr uint16_t ExfatAttrSystem = 0x04;
inline constexpr uint16_t ExfatAttrDirectory = 0x10;
inline constexpr uint16_t ExfatAttrArchive = 0x20;

// A directory holds at most 256 MiB of entries.
inline constexpr uint64_t ExfatMaxDirectoryBytes = uint64_t{256} << 20;

/// One step of the 32-bit rotating checksum of the boot region and the up-case table.
constexpr uint32_t ExfatRotate32(uint32_t sum, uint8_t byte) {
  return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
}

/// One step of the 16-bit rotating checksum of entry sets and name hashes.
constexpr uint16_t ExfatRotate16(uint16_t sum, uint8_t byte) {
  return static_cast<uint16_t>(((sum & 1) ? 0x8000u : 0) + (sum >> 1) + byte);
}

/// The checksum of the first 11 sectors of a boot region (`bytesPerSector` each),
/// leaving out VolumeFlags and PercentInUse, which change without a rewrite.
uint32_t ExfatBootChecksum(const uint8_t* region, uint32_t bytesPerSector);

/// The checksum of `count` entries of a set; bytes 2-3 of the first (the stored
/// checksum) are left out.
uint16_t ExfatSetChecksum(const uint8_t* entries, size_t count);

/// The checksum of an up-case table as stored.
uint32_t ExfatTableChecksum(const uint8_t* table, size_t size);
