// Short names, long-name characters, display names and Latin-1/UTF-8 conversion.
#include "diskfs/Names.h"

#include "settings/Options.h"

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

uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

std::string WideCharsToText(const uint16_t* units, int maximum) {
  std::string text;
  if (maximum > 255) maximum = 255;
  for (int i = 0; i < maximum && units[i] != 0; ++i) {
    text.push_back(static_cast<char>(units[i] & 0xFF));
  }
  return text;
}

std::string DisplayName(const std::string& storedName) {
  const size_t marker = storedName.find(static_cast<char>(DeletedMarker));
  if (marker == std::string::npos) return storedName;
  std::string name = storedName;
  name.replace(marker, 1, FromUtf8(AppOptions().DeletedReplacement()));
  return name;
}

std::string ToUtf8(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size() + latin1.size() / 4);
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

std::string FromUtf8(const std::string& utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    int length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    }
    bool valid = length > 0 && i + length <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto follow = static_cast<unsigned char>(utf8[i + k]);
      if ((follow & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (follow & 0x3F);
    }
    if (!valid) {
      // Not UTF-8: keep the byte as a Latin-1 character.
      latin1.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    latin1.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    i += length;
  }
  return latin1;
}
