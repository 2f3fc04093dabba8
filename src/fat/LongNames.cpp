// Long-name slots and the names of entries.
#include "fat/LongNames.h"

#include "common/Format.h"
#include "common/Log.h"
#include "fat/Names.h"

TSlotFill SlotFillOf(const uint16_t* units) {
  int at = 0;
  while (at < LongNameSlotUnits && units[at] != 0 && units[at] != 0xFFFF) ++at;
  if (at == LongNameSlotUnits) return TSlotFill::Full;
  if (units[at] != 0) return TSlotFill::Broken;
  while (++at < LongNameSlotUnits) {
    if (units[at] != 0xFFFF) return TSlotFill::Broken;
  }
  return TSlotFill::Ends;
}

void SlotUnits(const TDirEntry& entry, uint16_t* units) {
  int k = 0;
  for (size_t at = LDIR_Name1; at < DIR_Attr; at += 2) units[k++] = LoadLE16(&entry[at]);
  for (size_t at = LDIR_Name2; at < DIR_FstClusLO; at += 2) units[k++] = LoadLE16(&entry[at]);
  for (size_t at = LDIR_Name3; at < DirEntrySize; at += 2) units[k++] = LoadLE16(&entry[at]);
}

std::string NameOfRun(const TLongNameRun& run, const TDirEntry& entry, int codePage) {
  const bool deleted = entry[0] == DeletedMarker;
  const std::string longName =
      WideCharsToText(run.Units.data(), static_cast<int>(run.Units.size()));
  // Whether the run is this entry's, and whether it is whole. A live entry has its
  // checksum; a deleted one lost its first byte, but only one byte gives the run's
  // checksum, and that byte must be the one a writer took from the long name.
  bool belongs = false;
  bool whole = false;
  if (!deleted) {
    belongs = !run.Deleted && ShortNameChecksum(&entry[DIR_Name]) == run.Checksum;
    whole = belongs && run.Ordered;
  } else if (run.Deleted) {
    TDirEntry named = entry;
    named[0] = FirstByteForChecksum(&entry[DIR_Name], run.Checksum);
    belongs = ShortNameFitsLongName(&named[DIR_Name], run.Units.data(), run.Units.size(), true);
    // The slots that held the name's end are the first a new entry takes; the
    // slot left first must end the name, or the rest must still end like the
    // short name does (a name of a multiple of 13 characters fills its last slot).
    whole = belongs && (run.EndsName || ShortNameFitsLongName(&named[DIR_Name], run.Units.data(),
                                                              run.Units.size(), false));
  }
  if (whole) return longName;
  std::string name = ShortNameText(&entry[DIR_Name], entry[DIR_NTRes], codePage);
  LogMessage(Printf("Long name \"%s\" (%d slots) is not whole or not the entry's; shown as %s",
                    longName.c_str(), run.Slots, name.c_str()),
             3);
  // A short extension that is the long one cut to three characters gets it back
  // when the run is this entry's and still holds the name's end.
  if (belongs && (run.EndsName || !run.Deleted)) {
    const std::string extension = LongNameExtension(run.Units.data(), run.Units.size());
    const size_t dot = name.rfind('.');
    if (!extension.empty() && dot != std::string::npos) name = name.substr(0, dot + 1) + extension;
  }
  return name;
}
