// Long names: the UTF-16 units of a slot, how a slot ends, the run of slots
// before a short entry, and the name an entry is shown by.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fat/Format.h"

/// A run of long-name slots as read (`ReadLongNameRun`).
struct TLongNameRun {
  std::vector<uint16_t> Units;  ///< the name's UTF-16 units, up to its end
  uint8_t Checksum = 0;
  int Slots = 0;
  bool Deleted = false;   ///< the slots carry the deletion marker (no sequence numbers)
  bool Ordered = false;   ///< live: sequence numbers n .. 1, each slot full but the first
  bool EndsName = false;  ///< the first slot read ends the name (zero unit, padding)
};

/// How the 13 characters of a slot end: all name characters, or the name's last
/// ones followed by a zero unit and 0xFFFF padding (the slot that holds the end).
enum class TSlotFill { Full, Ends, Broken };

TSlotFill SlotFillOf(const uint16_t* units);
/// The 13 UTF-16 units of a slot, in name order.
void SlotUnits(const TDirEntry& entry, uint16_t* units);

/// The name of the short `entry` that follows `run`: the long name when the run
/// is the entry's and whole; otherwise the short name (decoded from `codePage`),
/// with the long extension when the short one is it cut short and the run still
/// holds the name's end.
std::string NameOfRun(const TLongNameRun& run, const TDirEntry& entry, int codePage);

/// Joins the run of long-name slots at `entry` (at most `LongNameMaxSlots`),
/// taking each next record by `next(entry)` (false: the directory ends) in the
/// order the directory is read, so a run that crosses into the folder's next
/// cluster is joined there; afterwards `entry` is the record that follows. Live
/// slots carry their sequence numbers; a deleted run has lost them to the marker,
/// so its slots are taken while they carry the same checksum and, after the
/// first, are full: a slot that ends a name begins another one. False when
/// `entry` starts no run or the directory ends inside it.
template <typename TNextRecord>
bool ReadLongNameRun(TDirEntry& entry, TLongNameRun& run, TNextRecord&& next) {
  run = TLongNameRun{};
  if (!IsLongNameEntry(entry) || (entry[0] & LDIR_LastLongEntry) == 0) return false;
  run.Checksum = entry[LDIR_Chksum];
  run.Deleted = entry[0] == DeletedMarker;
  const int count = entry[0] & ~LDIR_LastLongEntry;
  run.Ordered = !run.Deleted && count >= 1 && count <= LongNameMaxSlots;
  std::array<uint16_t, LongNameMaxSlots * LongNameSlotUnits> work{};
  while (IsLongNameEntry(entry) && entry[LDIR_Chksum] == run.Checksum &&
         (entry[0] == DeletedMarker) == run.Deleted && run.Slots < LongNameMaxSlots) {
    uint16_t units[LongNameSlotUnits];
    SlotUnits(entry, units);
    const TSlotFill fill = SlotFillOf(units);
    if (run.Slots == 0) {
      run.EndsName = fill == TSlotFill::Ends;
      if (fill == TSlotFill::Broken) run.Ordered = false;
    } else if (run.Deleted) {
      if (fill != TSlotFill::Full) break;
    } else {
      if ((entry[0] & LDIR_LastLongEntry) != 0) break;  // another name's run
      if (fill != TSlotFill::Full || entry[0] != count - run.Slots) run.Ordered = false;
    }
    // The last part of the name is stored first, so slots fill from the end.
    std::copy(units, units + LongNameSlotUnits,
              &work[(LongNameMaxSlots - 1 - run.Slots) * LongNameSlotUnits]);
    ++run.Slots;
    if (!next(entry)) return false;
  }
  if (!run.Deleted && run.Slots != count) run.Ordered = false;
  const uint16_t* first = &work[(LongNameMaxSlots - run.Slots) * LongNameSlotUnits];
  const size_t available = static_cast<size_t>(run.Slots) * LongNameSlotUnits;
  size_t length = 0;
  while (length < available && first[length] != 0) ++length;
  run.Units.assign(first, first + length);
  return true;
}
