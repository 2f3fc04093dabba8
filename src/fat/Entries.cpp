// Raw directory records and blocks judged by what writers leave there.
#include "fat/Entries.h"

#include <array>
#include <cstring>

#include "common/Format.h"
#include "fat/Names.h"

namespace {

/// Records of a block that `LooksLikeDirectoryBlock` judges.
constexpr uint32_t DirBlockEntries = 16;

/// Name bytes that a plausible directory entry may hold: none below 0x20, none
/// of the characters the FAT format forbids, anything from 0x80 (deleted entries).
constexpr std::array<bool, 256> MakeNameByteTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 256; ++c) table[c] = true;
  for (char c : {'"', '*', '+', ',', '.', '/', ':', ';', '<', '=', '>', '?', '[', '\\', ']', '|'}) {
    table[static_cast<uint8_t>(c)] = false;
  }
  return table;
}
constexpr std::array<bool, 256> NameByteOk = MakeNameByteTable();

}  // namespace

bool PlainEntryOk(const uint8_t* e, uint32_t maxCluster, uint32_t sizeLimit) {
  if (!NameByteOk[e[0]] && e[0] != EscapedE5) return false;
  for (int i = 1; i < 11; ++i) {
    if (!NameByteOk[e[i]]) return false;
  }
  const uint8_t attr = e[DIR_Attr];
  if (attr & AttrReserved) return false;
  const uint32_t cluster = FirstClusterAt(e);
  if (attr & AttrVolumeLabel) {
    if (cluster != 0) return false;
  } else if (cluster < 2 || cluster > maxCluster) {
    return false;
  }
  if (LoadLE32(e + DIR_FileSize) / FatSectorSize > sizeLimit) return false;
  return EntryTimeOk(LoadLE16(e + DIR_WrtTime)) && EntryTimeOk(LoadLE16(e + DIR_CrtTime)) &&
         EntryDateOk(LoadLE16(e + DIR_WrtDate)) && EntryDateOk(LoadLE16(e + DIR_CrtDate)) &&
         EntryDateOk(LoadLE16(e + DIR_LstAccDate));
}

bool IsLabelRecord(const uint8_t* e) {
  const uint8_t attr = e[DIR_Attr];
  return attr != AttrLongName && (attr & AttrVolumeLabel) && LoadLE16(e + DIR_FstClusHI) == 0 &&
         LoadLE16(e + DIR_FstClusLO) == 0 && (e[0] & 0x40);
}

bool LooksLikeDirectoryBlock(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                             uint32_t sizeLimitSectors) {
  if (block == nullptr || size / DirEntrySize < DirBlockEntries) return false;
  if (block[0] == 0) return false;  // the directory ends at once
  bool longRun = false;
  for (uint32_t i = 0; i < DirBlockEntries; ++i) {
    const uint8_t* e = block + i * DirEntrySize;
    if (IsLongNameRecord(e) && ((e[LDIR_Ord] & LDIR_LastLongEntry) || longRun)) {
      longRun = true;  // the last part of a long name is stored first and carries 0x40
      continue;
    }
    longRun = false;
    if (!PlainEntryOk(e, maxCluster, sizeLimitSectors)) return false;
  }
  return true;
}

bool HoldsDirectoryEntries(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                           uint32_t sizeLimitSectors, bool needEntry, bool allowLabel) {
  if (block == nullptr || size < DirEntrySize) return false;
  if (block[0] == 0) return !needEntry;
  bool plain = false;
  for (uint32_t at = 0; at + DirEntrySize <= size; at += DirEntrySize) {
    const uint8_t* e = block + at;
    if (e[0] == 0) break;
    if (IsLongNameRecord(e)) continue;
    if (IsLabelRecord(e)) {
      // A label owns no cluster, as the rules want of it.
      if (!allowLabel || !PlainEntryOk(e, maxCluster, sizeLimitSectors)) return false;
    } else if (FirstClusterAt(e) == 0 && LoadLE32(e + DIR_FileSize) == 0 &&
               !(e[DIR_Attr] & AttrDirectory)) {
      // An empty file has no cluster; the rules want one in the data area.
      uint8_t copy[DirEntrySize];
      std::memcpy(copy, e, DirEntrySize);
      copy[DIR_FstClusLO] = 2;
      if (!PlainEntryOk(copy, maxCluster, sizeLimitSectors)) return false;
    } else if (!PlainEntryOk(e, maxCluster, sizeLimitSectors)) {
      return false;
    }
    plain = true;
  }
  // Long-name records alone say too little.
  return plain || !needEntry;
}

bool StartsDirectory(const uint8_t* block, uint32_t size, uint32_t& ownCluster) {
  if (block == nullptr || size < 2 * DirEntrySize) return false;
  const uint8_t* dot = block;
  const uint8_t* dotDot = block + DirEntrySize;
  if (!(dot[DIR_Attr] & AttrDirectory) || !(dotDot[DIR_Attr] & AttrDirectory)) return false;
  if (ShortNameOf(dot + DIR_Name) != "." || ShortNameOf(dotDot + DIR_Name) != "..") return false;
  ownCluster = FirstClusterAt(dot);
  return true;
}

bool HoldsOneVolumeLabel(const uint8_t* block, uint32_t size) {
  if (block == nullptr) return false;
  bool found = false;
  for (uint32_t i = 0; i < size / DirEntrySize; ++i) {
    if (!IsLabelRecord(block + i * DirEntrySize)) continue;
    if (found) return false;
    found = true;
  }
  return found;
}

// A deleted record is judged by what writers leave. DOS, Windows, the Linux
// drivers and mtools mark a deleted entry by its first byte alone, so every other
// field keeps what a writer put there; a record that no writer can have put there
// is no file: the remains of a long-name slot whose attribute byte changed (its
// name bytes hold UTF-16 zeros, its size and date 0xFF padding), or bytes that were
// never an entry. Each test is a field a writer always fills sanely:
// - name bytes: none below 0x20 or 0x7F, none of * ? < > | " \ / : (what fsck.fat
//   takes for a bad name; byte 0 is the marker);
// - attribute: the reserved bits 0x40 and 0x80 clear, never folder and label both;
// - first cluster: 0 (an empty file, or a cluster field a system cleared) or a data
//   cluster of the volume;
// - size: at most the data area;
// - date and time: a real month, day, hour, minute and second; a zero date is "no
//   date", which some writers leave.
// An empty deleted file (size and cluster 0) passes all of them.
std::string NoFileReason(const uint8_t* e, uint32_t clusterCount, uint32_t dataSectors) {
  for (size_t at = 1; at < 11; ++at) {
    const uint8_t byte = e[DIR_Name + at];
    if (byte < 0x20 || byte == 0x7F || std::strchr("*?<>|\"\\/:", byte) != nullptr)
      return Printf("name byte %zu is 0x%02X", at, byte);
  }
  const uint8_t attributes = e[DIR_Attr];
  if ((attributes & AttrReserved) != 0 ||
      (attributes & (AttrDirectory | AttrVolumeLabel)) == (AttrDirectory | AttrVolumeLabel))
    return Printf("attribute 0x%02X", attributes);
  const uint32_t cluster = FirstClusterAt(e);
  if (cluster != 0 && (cluster < 2 || cluster - 2 >= clusterCount))
    return Printf("first cluster %u outside the data clusters", cluster);
  const uint32_t size = LoadLE32(e + DIR_FileSize);
  if (size > uint64_t{dataSectors} * FatSectorSize)
    return Printf("size %u larger than the data area", size);
  const uint16_t date = LoadLE16(e + DIR_WrtDate);
  if (!EntryDateOk(date)) return Printf("date 0x%04X", date);
  const uint16_t time = LoadLE16(e + DIR_WrtTime);
  if (!EntryTimeOk(time)) return Printf("time 0x%04X", time);
  return {};
}
