// exFAT directory entry sets decoded from their raw entries: file sets with
// their stream extension and name entries, the volume label, the allocation
// bitmap and up-case table entries, GUID and other benign entries; timestamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exfat/Format.h"

class TExfatUpcase;

/// A timestamp as stored: local time of the writer, with the UTC offset it had
/// when the writer kept one. No time zone is applied.
struct TExfatTime {
  uint32_t Raw = 0;    ///< the 32-bit DOS-style date and time
  bool Valid = false;  ///< a real date and time (month 1..12, day 1..31, hour 0..23, ...)
  int Year = 1980;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;  ///< 0..59, the 10 ms field's whole seconds included
  int Millisecond = 0;
  bool OffsetValid = false;
  int UtcOffsetMinutes = 0;  ///< local time minus UTC, in steps of 15 minutes
};

/// Decodes a timestamp with its 10 ms field (0..199; 0 where the entry has none)
/// and its UTC offset byte (bit 7: valid; bits 0-6: signed quarters of an hour).
TExfatTime DecodeExfatTime(uint32_t timestamp, uint8_t increment10ms, uint8_t utcOffset);

enum class TExfatSetKind : uint8_t {
  File,         ///< file or directory (0x85, deleted 0x05)
  VolumeLabel,  ///< 0x83
  Bitmap,       ///< 0x81
  Upcase,       ///< 0x82
  Guid,         ///< 0xA0, skipped by the listings
  Other,        ///< another primary entry (benign, or critical and unknown)
};

/// One entry set as found in a directory. A set that is damaged (bad checksum,
/// cut short, inconsistent) is still returned, with `Problem` saying why.
struct TExfatEntrySet {
  TExfatSetKind Kind = TExfatSetKind::Other;
  uint8_t PrimaryType = 0;
  bool InUse = true;           ///< deleted sets have the bit clear and keep their names
  uint64_t EntryIndex = 0;     ///< of the primary entry, from the directory's first entry
  uint32_t EntryCount = 1;     ///< entries this set takes, primary included
  uint8_t SecondaryCount = 0;  ///< as the primary entry states it
  bool Truncated = false;      ///< fewer secondary entries than stated
  bool ChecksumOk = true;      ///< the set checksum agrees (sets without one: true)
  uint16_t StoredChecksum = 0;
  uint16_t ComputedChecksum = 0;
  std::string Problem;  ///< empty for a sound set

  // File sets.
  uint16_t Attributes = 0;
  TExfatTime Created;
  TExfatTime Modified;
  TExfatTime Accessed;  ///< no 10 ms field
  bool HasStream = false;
  uint8_t StreamFlags = 0;
  bool NoFatChain = false;  ///< the clusters are contiguous, the FAT says nothing of them
  uint32_t FirstCluster = 0;
  uint64_t ValidDataLength = 0;  ///< bytes written; the rest up to DataLength reads as zeros
  uint64_t DataLength = 0;
  uint8_t NameLength = 0;  ///< UTF-16 units, as the stream entry states it
  uint16_t NameHash = 0;
  bool NameHashOk = true;  ///< checked only when an up-case table is given
  std::u16string NameUnits;
  std::string Name;  ///< UTF-8; also the volume label's text

  // Bitmap and up-case entries (FirstCluster and DataLength above).
  uint8_t BitmapFlags = 0;  ///< bit 0: the bitmap of the second FAT
  uint32_t TableChecksum = 0;

  bool IsDirectory() const {
    return Kind == TExfatSetKind::File && (Attributes & ExfatAttrDirectory);
  }
};

/// The primary type starts a set the decoder knows how to take: in-use primary
/// entries and deleted file entries.
bool StartsExfatSet(uint8_t entryType);

/// Decodes the set whose primary entry is `entries[0]`, of `available` consecutive
/// entries (the set's secondaries follow; fewer than stated make it `Truncated`).
/// The name hash is checked against `upcase` when given.
TExfatEntrySet DecodeExfatEntrySet(const uint8_t* entries, size_t available,
                                   const TExfatUpcase* upcase);

/// How a block of raw entries reads as directory entries, for finding the
/// directory clusters that survive a format.
struct TExfatBlockVerdict {
  uint32_t SoundSets = 0;      ///< file sets whose checksum agrees, with a name and a stream
  uint32_t BadSets = 0;        ///< file sets that fail their checksum or are inconsistent
  uint32_t CutSets = 0;        ///< sets that run past the block's end (judged by the next block)
  uint32_t Strange = 0;        ///< in-use entries that belong to no set, unknown critical primaries
  bool StartsWithSet = false;  ///< the first entry starts a set
  /// Sound sets and nothing strange; a few bad sets are allowed, as deleted
  /// sets are often overwritten in part.
  bool LooksLikeDirectory() const {
    return SoundSets > 0 && Strange == 0 && BadSets * 4 <= SoundSets;
  }
};

/// Judges the `size` bytes of `block` (whole entries) as directory entries of a
/// volume of `clusterCount` clusters, up to the first end-of-directory entry.
TExfatBlockVerdict JudgeExfatDirectoryBlock(const uint8_t* block, size_t size,
                                            uint32_t clusterCount);
