// Decoding exFAT directory entry sets and timestamps.
#include "exfat/Entries.h"

#include <algorithm>
#include <string_view>

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Text.h"
#include "exfat/Upcase.h"

// Unpacks the bit fields even when they are out of range, and `Valid` tells whether to use them.
// For example, 0x586F53CA is year 1980 + 44, month 3, day 15, 10:30 and 10 double seconds:
// 2024-03-15 10:30:20.
TExfatTime DecodeExfatTime(uint32_t timestamp, uint8_t increment10ms, uint8_t utcOffset) {
  TExfatTime t;
  t.Raw = timestamp;
  const int doubleSeconds = timestamp & 0x1F;
  t.Minute = (timestamp >> 5) & 0x3F;
  t.Hour = (timestamp >> 11) & 0x1F;
  t.Day = (timestamp >> 16) & 0x1F;
  t.Month = (timestamp >> 21) & 0x0F;
  t.Year = 1980 + static_cast<int>(timestamp >> 25);
  // The 10 ms field adds up to 1.99 s to the two-second steps.
  const int increment = increment10ms <= 199 ? increment10ms : 0;
  // With 10 double seconds and an increment of 150, the time is 21 seconds and 500 milliseconds.
  t.Second = doubleSeconds * 2 + increment / 100;
  t.Millisecond = (increment % 100) * 10;
  // Double seconds of 30 and 31 would give seconds past 59. The day needs no upper check, as its
  // five bits end at 31.
  t.Valid = timestamp != 0 && doubleSeconds <= 29 && t.Minute <= 59 && t.Hour <= 23 && t.Day >= 1 &&
            t.Month >= 1 && t.Month <= 12 && increment10ms <= 199;
  t.OffsetValid = (utcOffset & 0x80) != 0;
  if (t.OffsetValid) {
    // The low seven bits are a two's complement number: byte 0x84 gives 4 quarters, +60 minutes,
    // and byte 0xF8 gives 120 - 128 = -8 quarters, -120 minutes.
    const int quarters = (utcOffset & 0x40) ? static_cast<int>(utcOffset & 0x7F) - 128
                                            : static_cast<int>(utcOffset & 0x7F);
    t.UtcOffsetMinutes = quarters * 15;
  }
  return t;
}

// The end mark 0x00 and deleted secondaries such as 0x41 fail both tests.
bool StartsExfatSet(uint8_t type) {
  return ((type & (ExfatInUse | ExfatSecondary)) == ExfatInUse) ||
         type == (ExfatTypeFile & ~ExfatInUse);
}

namespace {

// Problems add up in the order they are found, so one damaged set can report several.
void AddProblem(TExfatEntrySet& set, const std::string& problem) {
  if (!set.Problem.empty()) set.Problem += "; ";
  set.Problem += problem;
}

/// Takes the secondaries of a set with a checksum: as many as stated and present,
/// stopping at the first entry that cannot belong (another primary, an end of
/// directory, a secondary whose in-use bit differs from the primary's).
void TakeSecondaries(TExfatEntrySet& set, const uint8_t* entries, size_t available) {
  const uint8_t inUse = entries[0] & ExfatInUse;
  set.EntryCount = 1;
  // The index is wider than the one-byte count, so the loop also ends when 255 secondaries are
  // stated.
  for (size_t i = 1; i <= set.SecondaryCount; ++i) {
    if (i >= available) {
      set.Truncated = true;
      break;
    }
    const uint8_t type = entries[i * ExfatEntrySize];
    // `EntryCount` stops short of the entry that does not belong, which leaves it for the caller
    // to read as the start of something else.
    if ((type & ExfatSecondary) == 0 || (type & ExfatInUse) != inUse) {
      set.Truncated = true;
      break;
    }
    ++set.EntryCount;
  }
  set.StoredChecksum = LoadLE16(entries + ExfatE_SetChecksum);
  set.ComputedChecksum = ExfatSetChecksum(entries, set.EntryCount);
  if (!inUse && set.ComputedChecksum != set.StoredChecksum) {
    // Deleting clears the in-use bits and leaves the checksum as it was: the set
    // is summed again as it was written.
    uint8_t live[ExfatEntrySize * (1 + 255)];
    // `EntryCount` is at most 256, the primary and 255 secondaries, so the copy fits. Working on a
    // copy leaves the caller's entries as they were.
    std::copy_n(entries, set.EntryCount * ExfatEntrySize, live);
    // Just the type bytes change: 0x05, 0x40 and 0x41 become 0x85, 0xC0 and 0xC1 again.
    for (uint32_t i = 0; i < set.EntryCount; ++i) live[i * ExfatEntrySize] |= ExfatInUse;
    const uint16_t asWritten = ExfatSetChecksum(live, set.EntryCount);
    // Replaced only on a match; otherwise the message below shows the sum of the entries as they
    // lie.
    if (asWritten == set.StoredChecksum) set.ComputedChecksum = asWritten;
  }
  // A truncated set cannot pass: its sum leaves out entries that the stored checksum covers.
  set.ChecksumOk = !set.Truncated && set.StoredChecksum == set.ComputedChecksum;
  if (set.Truncated)
    AddProblem(set, Printf("%u of %u secondary entries", set.EntryCount - 1, set.SecondaryCount));
  else if (!set.ChecksumOk)
    AddProblem(set, Printf("set checksum %04X, the entries sum to %04X", set.StoredChecksum,
                           set.ComputedChecksum));
}

// Runs after `TakeSecondaries`, whose `EntryCount` bounds every read of a secondary here.
// Inconsistencies are added to `Problem` and decoding goes on, except that a missing stream entry
// ends it with the name and clusters unset.
void DecodeFile(TExfatEntrySet& set, const uint8_t* entries, const TExfatUpcase* upcase) {
  const uint8_t* f = entries;
  set.Attributes = LoadLE16(f + ExfatFile_Attributes);
  set.Created = DecodeExfatTime(LoadLE32(f + ExfatFile_CreateTimestamp), f[ExfatFile_Create10ms],
                                f[ExfatFile_CreateUtcOffset]);
  set.Modified = DecodeExfatTime(LoadLE32(f + ExfatFile_ModifiedTimestamp),
                                 f[ExfatFile_Modified10ms], f[ExfatFile_ModifiedUtcOffset]);
  set.Accessed =
      DecodeExfatTime(LoadLE32(f + ExfatFile_AccessedTimestamp), 0, f[ExfatFile_AccessedUtcOffset]);
  if (set.SecondaryCount < ExfatFileMinSecondaries || set.SecondaryCount > ExfatFileMaxSecondaries)
    AddProblem(set, Printf("a file set with %u secondary entries", set.SecondaryCount));
  // The in-use bit is masked on both sides, so a live 0xC0 and a deleted 0x40 both pass. The count
  // is tested first because the second entry may not exist.
  if (set.EntryCount < 2 ||
      (entries[ExfatEntrySize] & ~ExfatInUse) != (ExfatTypeStream & ~ExfatInUse)) {
    AddProblem(set, "no stream extension entry");
    return;
  }
  const uint8_t* s = entries + ExfatEntrySize;
  set.HasStream = true;
  set.StreamFlags = s[ExfatStream_Flags];
  set.NoFatChain = (set.StreamFlags & ExfatNoFatChain) != 0;
  set.NameLength = s[ExfatStream_NameLength];
  set.NameHash = LoadLE16(s + ExfatStream_NameHash);
  set.ValidDataLength = LoadLE64(s + ExfatStream_ValidDataLength);
  set.FirstCluster = LoadLE32(s + ExfatE_FirstCluster);
  set.DataLength = LoadLE64(s + ExfatE_DataLength);
  // The lengths are kept as stored even when they disagree, so callers must look at `Problem`.
  if (set.ValidDataLength > set.DataLength)
    AddProblem(set, Printf("valid data length %llu beyond the data length %llu",
                           static_cast<unsigned long long>(set.ValidDataLength),
                           static_cast<unsigned long long>(set.DataLength)));

  // Name entries follow the stream entry without a gap; benign secondaries
  // (vendor extensions) may come after them.
  for (uint32_t i = 2; i < set.EntryCount && set.NameUnits.size() < set.NameLength; ++i) {
    const uint8_t* n = entries + i * ExfatEntrySize;
    if ((n[0] & ~ExfatInUse) != (ExfatTypeName & ~ExfatInUse)) break;
    for (size_t u = 0; u < ExfatNameUnitsPerEntry && set.NameUnits.size() < set.NameLength; ++u)
      set.NameUnits.push_back(static_cast<char16_t>(LoadLE16(n + ExfatName_Units + 2 * u)));
  }
  // Starts over from the first entry after the stream, since the name loop may have stopped
  // anywhere. Setting the in-use bit lets deleted entries be judged like live ones: 0x42 is
  // reported as C2, while a name or a benign E0 passes.
  for (uint32_t i = 2; i < set.EntryCount; ++i) {
    const uint8_t type = entries[i * ExfatEntrySize] | ExfatInUse;
    if (type != ExfatTypeName && (type & ExfatBenign) == 0)
      AddProblem(set, Printf("unknown critical secondary entry %02X", type));
  }
  if (set.NameLength == 0) AddProblem(set, "an empty name");
  // Control characters and " * / : < > ? \ | never appear in a name, nor do
  // the names "." and "..", which exFAT directories do not hold.
  for (char16_t unit : set.NameUnits)
    if (unit < 0x20 ||
        std::u16string_view(u"\"*/:<>?\\|").find(unit) != std::u16string_view::npos) {
      // One message per name is enough, so the first forbidden character ends the search.
      AddProblem(set, Printf("the name holds the character U+%04X, which names may not",
                             static_cast<unsigned>(unit)));
      break;
    }
  if (set.NameUnits == u"." || set.NameUnits == u"..") AddProblem(set, "the name is a dot entry's");
  if (set.NameUnits.size() < set.NameLength)
    AddProblem(set, Printf("%zu of %u name characters", set.NameUnits.size(), set.NameLength));
  // The converter is given 16-bit integers, a type distinct from `char16_t`, hence the copy.
  std::vector<uint16_t> units(set.NameUnits.begin(), set.NameUnits.end());
  // A zero unit ends the text; the name keeps its stated length in `NameUnits`.
  set.Name = Utf16ToUtf8(units.data(), units.size());
  // Without the volume's table only ASCII letters up-case as the writer's did: a
  // name with other characters cannot be judged by its hash.
  const bool judged =
      upcase && (upcase->FromVolume() || std::all_of(set.NameUnits.begin(), set.NameUnits.end(),
                                                     [](char16_t u) { return u < 0x80; }));
  // A name that cannot be judged keeps `NameHashOk` true, so true does not prove that the hash was
  // compared.
  if (judged && !set.NameUnits.empty()) {
    set.NameHashOk = upcase->NameHash(set.NameUnits) == set.NameHash;
    if (!set.NameHashOk) AddProblem(set, "the name hash does not match the name");
  }
}

}  // namespace

TExfatEntrySet DecodeExfatEntrySet(const uint8_t* entries, size_t available,
                                   const TExfatUpcase* upcase) {
  TExfatEntrySet set;
  // Nothing may be read without an entry. The count of 0 is why callers step by at least 1.
  if (available == 0) {
    set.EntryCount = 0;
    set.Truncated = true;
    set.Problem = "no entry";
    return set;
  }
  const uint8_t* e = entries;
  set.PrimaryType = e[0];
  set.InUse = (e[0] & ExfatInUse) != 0;
  // Setting the in-use bit sends a deleted 0x05 to the same case as 0x85; `PrimaryType` and
  // `InUse` keep what was stored.
  switch (e[0] | ExfatInUse) {
    case ExfatTypeFile:
      set.Kind = TExfatSetKind::File;
      break;
    case ExfatTypeLabel:
      set.Kind = TExfatSetKind::VolumeLabel;
      break;
    case ExfatTypeBitmap:
      set.Kind = TExfatSetKind::Bitmap;
      break;
    case ExfatTypeUpcase:
      set.Kind = TExfatSetKind::Upcase;
      break;
    case ExfatTypeGuid:
      set.Kind = TExfatSetKind::Guid;
      break;
    default:
      set.Kind = TExfatSetKind::Other;
  }

  // The critical primaries of the root (bitmap, up-case table, label) have no
  // secondaries and no set checksum; the others state theirs.
  switch (set.Kind) {
    // Returning here keeps the defaults of one entry and an agreeing checksum, and leaves byte 1,
    // which holds flags, from being taken as a secondary count.
    case TExfatSetKind::Bitmap:
      set.BitmapFlags = e[ExfatBitmap_Flags];
      set.FirstCluster = LoadLE32(e + ExfatE_FirstCluster);
      set.DataLength = LoadLE64(e + ExfatE_DataLength);
      return set;
    case TExfatSetKind::Upcase:
      set.TableChecksum = LoadLE32(e + ExfatUpcase_TableChecksum);
      set.FirstCluster = LoadLE32(e + ExfatE_FirstCluster);
      set.DataLength = LoadLE64(e + ExfatE_DataLength);
      return set;
    case TExfatSetKind::VolumeLabel: {
      const uint8_t count = e[ExfatLabel_CharacterCount];
      // A stated length of 20 is reported and 11 units are read. These end at byte 24, inside the
      // 32-byte entry, and fit the array.
      if (count > ExfatMaxLabelLength) AddProblem(set, Printf("a label of %u characters", count));
      uint16_t units[ExfatMaxLabelLength];
      const size_t n = std::min<size_t>(count, ExfatMaxLabelLength);
      for (size_t i = 0; i < n; ++i) units[i] = LoadLE16(e + ExfatLabel_Units + 2 * i);
      set.NameUnits.assign(units, units + n);
      set.Name = Utf16ToUtf8(units, n);
      return set;
    }
    default:
      break;
  }
  set.SecondaryCount = e[ExfatE_SecondaryCount];
  // GUID and benign primaries go through this too, so their secondaries are stepped over with them
  // and their checksum is tested.
  TakeSecondaries(set, entries, available);
  if (set.Kind == TExfatSetKind::File)
    DecodeFile(set, entries, upcase);
  else if (set.Kind == TExfatSetKind::Other && (e[0] & ExfatBenign) == 0)
    AddProblem(set, Printf("unknown critical primary entry %02X", e[0]));
  return set;
}

// Decodes set after set from the block's first entry and sorts the file sets into sound, bad and
// cut. Labels, bitmaps, up-case tables and benign sets are stepped over without being counted.
TExfatBlockVerdict JudgeExfatDirectoryBlock(const uint8_t* block, size_t size,
                                            uint32_t clusterCount) {
  TExfatBlockVerdict verdict;
  const size_t entries = size / ExfatEntrySize;
  for (size_t i = 0; i < entries;) {
    const uint8_t* e = block + i * ExfatEntrySize;
    if (e[0] == ExfatEndOfDirectory) break;
    if (!StartsExfatSet(e[0])) {
      // Deleted secondaries are unused entries; in-use ones here belong to nothing.
      if (e[0] & ExfatInUse) ++verdict.Strange;
      ++i;
      continue;
    }
    if (i == 0) verdict.StartsWithSet = true;
    // Without an up-case table the name hash goes unchecked, so it cannot make a set bad here. The
    // remaining entry count keeps the decoder inside the block.
    const TExfatEntrySet set = DecodeExfatEntrySet(e, entries - i, nullptr);
    // Advanced before the set is judged, so each `continue` below already stands on the next set.
    i += std::max<uint32_t>(1, set.EntryCount);
    if (set.Kind == TExfatSetKind::Other && (e[0] & ExfatBenign) == 0) {
      ++verdict.Strange;
      continue;
    }
    if (set.Kind != TExfatSetKind::File) continue;
    // In a 4096-byte block of 128 entries, a set at entry 126 that states 3 secondaries takes 2
    // entries and brings `i` to 128: the block's end cut it. A set broken off earlier counts as
    // bad.
    if (set.Truncated && i >= entries) {
      ++verdict.CutSets;
      continue;
    }
    // Cluster 0 stands for no allocation and goes only with a zero length. Otherwise, for 100
    // clusters, 2 to 101 are accepted; testing for 2 first keeps the subtraction from wrapping.
    const bool clusterOk = set.FirstCluster == 0
                               ? set.DataLength == 0
                               : set.FirstCluster >= 2 && set.FirstCluster - 2 < clusterCount;
    // The checksum alone is not enough: a set can sum correctly and still lack a stream entry or
    // have an unusable name, which `Problem` shows.
    if (set.ChecksumOk && set.Problem.empty() && clusterOk)
      ++verdict.SoundSets;
    else
      ++verdict.BadSets;
  }
  return verdict;
}
