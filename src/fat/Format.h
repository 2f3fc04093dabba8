// The FAT on-disk format: boot sector and directory entry fields, attribute
// bits, long-name slots, FAT types and the width of their entries. Names follow
// the fields of the format; every offset here is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/Endian.h"

// FAT type codes.
inline constexpr uint8_t FatTypeNone = 0;
inline constexpr uint8_t FatType12 = 1;
inline constexpr uint8_t FatType16 = 2;
inline constexpr uint8_t FatType32 = 3;
/// An exFAT volume: its FAT holds 32-bit links for the files kept as chains.
inline constexpr uint8_t FatTypeExfat = 4;

// FAT entry classes (distinct bits), the results of `ClassifyFATEntry`.
inline constexpr uint8_t FatEntryInUse = 1;
inline constexpr uint8_t FatEntryFree = 2;
inline constexpr uint8_t FatEntryBad = 4;  // reserved or bad
inline constexpr uint8_t FatEntryEnd = 8;  // end of chain

/// What one FAT type's entries are: stored width, the bits that count, the first
/// reserved/bad value and the first end mark.
struct TFatWidth {
  uint32_t Bits;  ///< stored bits per entry (FAT32 stores 32, of which 28 count)
  uint32_t Mask;
  uint32_t FirstBad;
  uint32_t FirstEnd;
};

/// Indexed by the type code; `FatTypeNone` has no width (no entry is bad or an end).
inline constexpr std::array<TFatWidth, 5> FatWidths = {{
    {0, 0xFFFFFFFFu, 0, 0},
    {12, 0x0FFF, 0x0FF1, 0x0FF8},
    {16, 0xFFFF, 0xFFF1, 0xFFF8},
    {32, 0x0FFFFFFF, 0x0FFFFFF1, 0x0FFFFFF8},
    {32, 0xFFFFFFFFu, 0xFFFFFFF7u, 0xFFFFFFF8u},
}};

constexpr const TFatWidth& FatWidthOf(uint8_t fatType) {
  return FatWidths[fatType < FatWidths.size() ? fatType : FatTypeNone];
}

/// At most this many data clusters make a volume FAT12, then FAT16, else FAT32.
inline constexpr uint32_t Fat12MaxClusters = 4084;
inline constexpr uint32_t Fat16MaxClusters = 65524;

/// The type the cluster count gives (a volume without a 16-bit FAT size is FAT32
/// whatever its count).
constexpr uint8_t FatTypeForClusters(uint32_t clusterCount) {
  return clusterCount <= Fat12MaxClusters   ? FatType12
         : clusterCount <= Fat16MaxClusters ? FatType16
                                            : FatType32;
}

/// Entry class of `value` for the FAT type code: 2 free (0), 4 reserved/bad,
/// 8 end of chain, otherwise 1. Unknown type codes give only 1 or 2.
constexpr uint8_t ClassifyFATEntry(uint8_t fatType, uint32_t value) {
  if (value == 0) return FatEntryFree;
  const TFatWidth& width = FatWidthOf(fatType);
  if (width.Bits == 0) return FatEntryInUse;
  if (value >= width.FirstEnd) return FatEntryEnd;
  if (value >= width.FirstBad) return FatEntryBad;
  return FatEntryInUse;
}

/// Byte offset of entry `n` in a FAT of this width.
constexpr uint64_t FatEntryOffset(const TFatWidth& width, uint64_t n) {
  return width.Bits == 12 ? n + n / 2 : n * (width.Bits / 8);
}

/// Entries that `bytes` bytes of a FAT hold whole (0 for no width).
constexpr uint64_t FatEntriesIn(const TFatWidth& width, uint64_t bytes) {
  return width.Bits == 0 ? 0 : bytes * 8 / width.Bits;
}

/// Entry `n` from the bytes at its offset (`FatEntryOffset`): two bytes for
/// FAT12 and FAT16, four for FAT32 (its top four bits are reserved).
inline uint32_t FatEntryAt(const TFatWidth& width, const uint8_t* at, uint64_t n) {
  if (width.Bits == 32) return LoadLE32(at) & width.Mask;
  const uint32_t word = LoadLE16(at);
  if (width.Bits == 16) return word;
  return (n & 1) != 0 ? word >> 4 : word & width.Mask;
}

// Boot sector offsets.
inline constexpr size_t BS_OEMName = 0x03;
inline constexpr size_t BPB_BytsPerSec = 0x0B;
inline constexpr size_t BPB_SecPerClus = 0x0D;
inline constexpr size_t BPB_RsvdSecCnt = 0x0E;
inline constexpr size_t BPB_NumFATs = 0x10;
inline constexpr size_t BPB_RootEntCnt = 0x11;
inline constexpr size_t BPB_TotSec16 = 0x13;
inline constexpr size_t BPB_Media = 0x15;
inline constexpr size_t BPB_FATSz16 = 0x16;
inline constexpr size_t BPB_TotSec32 = 0x20;
inline constexpr size_t BPB_FATSz32 = 0x24;
inline constexpr size_t BPB_RootClus = 0x2C;
inline constexpr size_t BS_VolLab16 = 0x2B;
inline constexpr size_t BS_VolLab32 = 0x47;
inline constexpr size_t BootRecordSize = 90;

// Directory entry offsets.
inline constexpr size_t DIR_Name = 0;
inline constexpr size_t DIR_Attr = 11;
/// Lower-case flags of the short name (0x08 name part, 0x10 extension).
inline constexpr size_t DIR_NTRes = 12;
inline constexpr size_t DIR_CrtTime = 14;
inline constexpr size_t DIR_CrtDate = 16;
inline constexpr size_t DIR_LstAccDate = 18;
inline constexpr size_t DIR_FstClusHI = 20;
inline constexpr size_t DIR_WrtTime = 22;
inline constexpr size_t DIR_WrtDate = 24;
inline constexpr size_t DIR_FstClusLO = 26;
inline constexpr size_t DIR_FileSize = 28;
inline constexpr size_t DirEntrySize = 32;

// Long-name slot offsets: the sequence byte, three pieces of UTF-16 units
// (5, 6 and 2 of them) around the attribute, checksum and cluster fields.
inline constexpr size_t LDIR_Ord = 0;
inline constexpr size_t LDIR_Name1 = 1;
inline constexpr size_t LDIR_Name2 = 14;
inline constexpr size_t LDIR_Name3 = 28;
inline constexpr size_t LDIR_Chksum = 13;
/// The sequence byte of the slot stored first: the name's last part.
inline constexpr uint8_t LDIR_LastLongEntry = 0x40;
/// 13 UTF-16 units to a slot; a name of at most 255 characters takes 20 slots.
inline constexpr int LongNameSlotUnits = 13;
inline constexpr int LongNameMaxSlots = 20;

// Attribute bits.
inline constexpr uint8_t AttrReadOnly = 0x01;
inline constexpr uint8_t AttrHidden = 0x02;
inline constexpr uint8_t AttrSystem = 0x04;
inline constexpr uint8_t AttrVolumeLabel = 0x08;
inline constexpr uint8_t AttrDirectory = 0x10;
inline constexpr uint8_t AttrArchive = 0x20;
inline constexpr uint8_t AttrLongName = 0x0F;
/// Bits no writer sets.
inline constexpr uint8_t AttrReserved = 0xC0;

/// The deletion marker that a deleted entry carries in place of its first character.
inline constexpr uint8_t DeletedMarker = 0xE5;
/// A first name byte 0x05 stands for a character 0xE5 of the code page.
inline constexpr uint8_t EscapedE5 = 0x05;
/// Bits of a short entry's byte 12 that Windows NT, Linux and mtools set for a
/// name (or extension) written in lower case.
inline constexpr uint8_t LowerCaseBase = 0x08;
inline constexpr uint8_t LowerCaseExtension = 0x10;

/// The FAT layer's sector size: buffers and file data reads count 512-byte sectors,
/// whatever the sector size of the volume or the device (its fields are scaled).
inline constexpr uint32_t FatSectorSize = 512;
/// Largest cluster read: 128 sectors of 4096 bytes, the most that the format's
/// power-of-two cluster sizes give.
inline constexpr uint32_t MaxClusterBytes = 512 * 1024;
/// Longest directory the FAT format allows. A directory read through its FAT
/// chain is read on past it (logged), bounded by the cluster count; other reads
/// of a directory stop there.
inline constexpr uint32_t MaxDirEntries = 65536;

using TDirEntry = std::array<uint8_t, DirEntrySize>;

/// First cluster of the directory entry at `e`: (high word << 16) | low word.
inline uint32_t FirstClusterAt(const uint8_t* e) {
  return (static_cast<uint32_t>(LoadLE16(e + DIR_FstClusHI)) << 16) | LoadLE16(e + DIR_FstClusLO);
}
inline uint32_t EntryFirstCluster(const TDirEntry& entry) {
  return FirstClusterAt(entry.data());
}
inline uint32_t EntryFileSize(const TDirEntry& entry) {
  return LoadLE32(&entry[DIR_FileSize]);
}
inline uint8_t EntryAttributes(const TDirEntry& entry) {
  return entry[DIR_Attr];
}
inline uint16_t EntryTime(const TDirEntry& entry) {
  return LoadLE16(&entry[DIR_WrtTime]);
}
inline uint16_t EntryDate(const TDirEntry& entry) {
  return LoadLE16(&entry[DIR_WrtDate]);
}
/// The last-access date; 0 where the system that wrote the entry kept none.
inline uint16_t EntryAccessDate(const TDirEntry& entry) {
  return LoadLE16(&entry[DIR_LstAccDate]);
}
/// Attribute 0x0F and a zero low cluster word: a long-name slot.
inline bool IsLongNameRecord(const uint8_t* e) {
  return e[DIR_Attr] == AttrLongName && LoadLE16(e + DIR_FstClusLO) == 0;
}
inline bool IsLongNameEntry(const TDirEntry& entry) {
  return IsLongNameRecord(entry.data());
}
/// A volume-label record (no long-name slot) that owns clusters or a size: data
/// hidden behind the label, listed as a file.
inline bool IsLabelWithData(const TDirEntry& entry) {
  return entry[DIR_Attr] != AttrLongName &&
         (entry[DIR_Attr] & (AttrVolumeLabel | AttrDirectory)) == AttrVolumeLabel &&
         (EntryFirstCluster(entry) != 0 || EntryFileSize(entry) != 0);
}

/// Which directory's records a folder reads: {first cluster, 0} for a data
/// cluster, {0, root-area sector} for a root area; {0, 0} names none (cluster 1,
/// or no root-area sector). Walks key the folders they have entered by it.
using TDirKey = std::pair<uint32_t, uint32_t>;
constexpr TDirKey DirectoryKeyOf(uint32_t firstCluster, uint32_t rootAreaSector) {
  if (firstCluster >= 2) return {firstCluster, 0};
  return {0, firstCluster == 0 ? rootAreaSector : 0};
}
