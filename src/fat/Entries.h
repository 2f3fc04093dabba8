// Judgements of raw directory records and blocks: whether bytes are plausible
// entries, a directory's start, its later blocks, a volume label, and whether a
// deleted record can be a file's. The browsing model and the analyser of damaged
// volumes ask the same rules.
#pragma once

#include <cstdint>
#include <string>

#include "fat/Format.h"

/// A time field: 0 (none kept) or a real hour, minute and second.
inline bool EntryTimeOk(uint16_t t) {
  return t == 0 || ((t & 0x1F) <= 29 && ((t >> 5) & 0x3F) <= 59 && (t >> 11) <= 23);
}
/// A date field: 0 (none kept) or a real month and day.
inline bool EntryDateOk(uint16_t d) {
  if (d == 0) return true;
  const uint32_t day = d & 0x1F;
  const uint32_t month = (d >> 5) & 0x0F;
  return day >= 1 && month >= 1 && month <= 12;
}

/// One record under the rules for entries that are not part of a long name: name
/// bytes without forbidden characters ("." and ".." fail), reserved attribute bits
/// clear, a cluster in 2 .. `maxCluster` (0 for volume labels), a size of at most
/// `sizeLimitSectors` whole sectors, valid times and dates.
bool PlainEntryOk(const uint8_t* e, uint32_t maxCluster, uint32_t sizeLimitSectors);

/// A volume label: label bit, no long name, both cluster words 0, first byte with bit 0x40.
bool IsLabelRecord(const uint8_t* e);

/// The first 16 records of `block` are all plausible live or deleted entries or
/// long-name runs. False for fewer than 16 whole records or a block that starts
/// with the end.
bool LooksLikeDirectoryBlock(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                             uint32_t sizeLimitSectors);

/// The block holds directory records up to its end or to a record that starts with
/// 0: long-name records, or entries by `PlainEntryOk` where an empty file may have
/// cluster 0. With `needEntry`, a block that starts with the end or holds long-name
/// records only fails; any volume label fails unless `allowLabel`.
bool HoldsDirectoryEntries(const uint8_t* block, uint32_t size, uint32_t maxCluster,
                           uint32_t sizeLimitSectors, bool needEntry, bool allowLabel);

/// The block starts with the "." and ".." entries; `ownCluster` is then the
/// first one's cluster, the directory's own.
bool StartsDirectory(const uint8_t* block, uint32_t size, uint32_t& ownCluster);

/// Exactly one volume label (`IsLabelRecord`) among the block's size / 32 records.
bool HoldsOneVolumeLabel(const uint8_t* block, uint32_t size);

/// Why a deleted record cannot be a file's entry on a volume of `clusterCount`
/// data clusters and `dataSectors` data sectors, or empty when it can: a bad
/// name byte, reserved attribute bits, a cluster outside the data clusters, a size
/// beyond the data area, an impossible date or time.
std::string NoFileReason(const uint8_t* e, uint32_t clusterCount, uint32_t dataSectors);
