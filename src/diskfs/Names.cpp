// Display names of deleted entries.
#include "diskfs/Names.h"

#include "settings/Options.h"

bool HasDeletionMarker(const std::string& storedName) {
  // E5 41 counts as marked; E5 90 8D, one encoded character, does not.
  if (storedName.empty() || static_cast<uint8_t>(storedName[0]) != DeletedMarker) return false;
  // Decoded text never continues with a byte 10xxxxxx after a marker.
  return storedName.size() == 1 || (static_cast<uint8_t>(storedName[1]) & 0xC0) != 0x80;
}

std::string DisplayName(const std::string& storedName) {
  if (!HasDeletionMarker(storedName)) return storedName;
  return AppOptions().DeletedReplacement() + storedName.substr(1);
}
