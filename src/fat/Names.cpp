// Short names, their checksum and long-name characters.
#include "fat/Names.h"

#include <algorithm>

#include "common/Text.h"

std::string ShortNameOf(const uint8_t* name11) {
  std::string base;
  std::string extension;
  // Blanks are dropped wherever they stand, not only at the end.
  for (int i = 0; i < 11; ++i) {
    if (name11[i] == ' ') continue;
    (i < 8 ? base : extension).push_back(static_cast<char>(name11[i]));
  }
  if (!extension.empty()) base += "." + extension;
  return base;
}

std::string ShortNameText(const uint8_t* name11, uint8_t caseFlags, int codePage) {
  std::string base;
  std::string extension;
  const bool deleted = name11[0] == DeletedMarker;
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
  for (int i = 0; i < 11; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

uint8_t FirstByteForChecksum(const uint8_t* name11, uint8_t checksum) {
  uint8_t name[11];
  std::copy(name11, name11 + 11, name);
  for (int byte = 0; byte < 256; ++byte) {
    name[0] = static_cast<uint8_t>(byte);
    if (ShortNameChecksum(name) == checksum) return name[0];
  }
  return 0;  // not reached: the checksum steps are one-to-one in the first byte
}

namespace {

// Units after the first character of the name that writers skip for the short
// name (leading blanks and periods), and the extension's start (after the last
// period that follows them), or `count` when there is none.
size_t NameStart(const uint16_t* units, size_t count) {
  size_t at = 0;
  while (at < count && (units[at] == u' ' || units[at] == u'.')) ++at;
  return at;
}

size_t ExtensionStart(const uint16_t* units, size_t count) {
  const size_t start = NameStart(units, count);
  for (size_t at = count; at > start; --at) {
    if (units[at - 1] == u'.') return at;
  }
  return count;
}

// Whether a writer can have turned the long-name character `unit` into the
// short-name byte `byte`.
bool ShortCharacterFits(uint16_t unit, uint8_t byte) {
  if (unit >= 0x80) return byte >= 0x80 || byte == '_';  // code page or no equivalent
  if (unit >= 'a' && unit <= 'z') return byte == unit - 'a' + 'A';
  if ((unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9')) return byte == unit;
  // Characters a long name may hold and a short name may not.
  static const char16_t* const NotInShortNames = u"+,;=[]";
  for (const char16_t* c = NotInShortNames; *c != 0; ++c) {
    if (unit == *c) return byte == '_';
  }
  return byte == unit;
}

}  // namespace

bool ShortNameFitsLongName(const uint8_t* name11, const uint16_t* units, size_t count,
                           bool checkFirst) {
  const size_t start = NameStart(units, count);
  if (checkFirst && start < count) {
    const uint8_t first = name11[0] == EscapedE5 ? DeletedMarker : name11[0];
    if (!ShortCharacterFits(units[start], first)) return false;
  }
  // Blanks inside a long extension are dropped from the short one.
  size_t at = ExtensionStart(units, count);
  int k = 8;
  for (; at < count && k < 11; ++at) {
    if (units[at] == u' ') continue;
    if (!ShortCharacterFits(units[at], name11[k++])) return false;
  }
  for (; k < 11; ++k) {
    if (name11[k] != ' ') return false;
  }
  return true;
}

std::string LongNameExtension(const uint16_t* units, size_t count) {
  const size_t at = ExtensionStart(units, count);
  return at < count ? Utf16ToUtf8(units + at, count - at) : "";
}

std::string WideCharsToText(const uint16_t* units, int maximum) {
  if (maximum > 255) maximum = 255;
  if (maximum <= 0) return "";
  return Utf16ToUtf8(units, static_cast<size_t>(maximum));
}
