// Destination names made from the names on the disk.
#include "save/Destination.h"

std::string NumberedName(const std::string& name, uint32_t number) {
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
  const std::string extension = hasExtension ? name.substr(dot) : "";
  std::string base = name.substr(0, name.size() - extension.size());
  // '~' a char: GCC 12 at -O3 takes a literal + a temporary string for an
  // overlapping copy (-Wrestrict).
  const std::string suffix = '~' + std::to_string(number) + extension;
  if (base.size() + suffix.size() > MaxDestinationNameBytes) {
    size_t keep = MaxDestinationNameBytes - suffix.size();
    while (keep > 0 && (static_cast<uint8_t>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  return base + suffix;
}

std::string PartName(const std::string& name, uint32_t number) {
  const std::string suffix = number == 0 ? ".part" : "." + std::to_string(number) + ".part";
  size_t keep = name.size();
  if (1 + keep + suffix.size() > MaxDestinationNameBytes) {
    keep = MaxDestinationNameBytes - 1 - suffix.size();
    while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return '.' + name.substr(0, keep) + suffix;
}

std::string DestinationName(const std::string& displayName, bool& replaced) {
  std::string name;
  if (displayName.empty() || displayName == ".")
    name = '_';  // a char: GCC 12 at -O3 takes assigning "_" for an overlapping copy
  else if (displayName == "..")
    name = "__";
  else {
    name = displayName;
    for (char& c : name)
      if (c == '/' || c == '\0') c = '_';
  }
  if (name.size() > MaxDestinationNameBytes) {
    // 255 UTF-16 units of a long name can take three times as many UTF-8 bytes.
    const size_t dot = name.rfind('.');
    std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::string base = name.substr(0, name.size() - extension.size());
    size_t keep = MaxDestinationNameBytes - extension.size();
    while (keep > 0 && (static_cast<uint8_t>(base[keep]) & 0xC0) == 0x80) --keep;
    name = base.substr(0, keep) + extension;
  }
  replaced = name != displayName;
  return name;
}
