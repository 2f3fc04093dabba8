// Short names, long-name characters and display names.
#include "diskfs/Names.h"

#include "common/Text.h"
#include "settings/Options.h"

std::string ShortNameOf(const uint8_t* name11) {
  std::string base;
  std::string extension;
  // Blanks are dropped wherever they stand, not only at the end.
  for (int i = 0; i < 11; ++i) {
    if (name11[i] == ' ') continue;
    (i < 8 ? base : extension).push_back(static_cast<char>(name11[i]));
  }
  // No dot is added without an extension, so a name of two dots and nine blanks comes back as
  // "..", equal to the text it is compared with.
  if (!extension.empty()) base += "." + extension;
  return base;
}

std::string ShortNameText(const uint8_t* name11, uint8_t caseFlags, int codePage) {
  std::string base;
  std::string extension;
  const bool deleted = name11[0] == DeletedMarker;
  // The marker is kept out of the decoding and put back raw below; decoded, it could become an
  // ordinary character that `HasDeletionMarker` no longer finds.
  for (int i = deleted ? 1 : 0; i < 11; ++i) {
    if (name11[i] == ' ') continue;
    const uint8_t byte = (i == 0 && name11[i] == EscapedE5) ? DeletedMarker : name11[i];
    AppendCodePoint(i < 8 ? base : extension, CodePageCharacter(byte, codePage));
  }
  if ((caseFlags & LowerCaseBase) != 0) base = LowerCaseText(base);
  if ((caseFlags & LowerCaseExtension) != 0) extension = LowerCaseText(extension);
  std::string name;
  if (deleted) name.push_back(static_cast<char>(DeletedMarker));
  name += base;
  if (!extension.empty()) name += "." + extension;
  return name;
}

uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the next byte modulo 256: sum 0x41 and byte 0x42
  // give 0x80 + 0x20 + 0x42 = 0xE2.
  for (int i = 0; i < 11; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

std::string WideCharsToText(const uint16_t* units, int maximum) {
  if (maximum > 255) maximum = 255;
  // Returns before the cast below, which would turn a negative count into a huge one.
  if (maximum <= 0) return "";
  return Utf16ToUtf8(units, static_cast<size_t>(maximum));
}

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
