// Decoding the up-case table and comparing names through it.
#include "exfat/Upcase.h"

#include "common/Endian.h"
#include "common/Format.h"
#include "common/Text.h"
#include "exfat/Format.h"

namespace {

// The map has an entry for each 16-bit value, so a lookup by `uint16_t` needs no bounds check. The
// counter is 32-bit because a 16-bit one would wrap to 0 before reaching 0x10000.
std::vector<uint16_t> IdentityMap() {
  std::vector<uint16_t> map(0x10000);
  for (uint32_t u = 0; u < map.size(); ++u) map[u] = static_cast<uint16_t>(u);
  return map;
}

std::vector<uint16_t> AsciiMap() {
  std::vector<uint16_t> map = IdentityMap();
  for (uint16_t u = 'a'; u <= 'z'; ++u) map[u] = static_cast<uint16_t>(u - 'a' + 'A');
  return map;
}

}  // namespace

TExfatUpcase::TExfatUpcase() : Map(AsciiMap()) {}

// Decodes into a local map and replaces `Map` only after the last check, so a failed load leaves
// the current mapping in force.
bool TExfatUpcase::Load(const uint8_t* table, size_t size, uint32_t expectedChecksum,
                        std::string& reason) {
  reason.clear();
  const uint32_t sum = ExfatTableChecksum(table, size);
  if (sum != expectedChecksum) {
    reason = Printf("the up-case table sums to %08X, its entry says %08X", sum, expectedChecksum);
    return false;
  }
  if (size < 2 || size % 2 != 0) {
    reason = Printf("the up-case table has %zu bytes", size);
    return false;
  }
  // Starting from identity lets runs merely move `index`, and units past the end of a short table
  // map to themselves.
  std::vector<uint16_t> map = IdentityMap();
  const size_t units = size / 2;
  size_t index = 0;
  for (size_t i = 0; i < units; ++i) {
    const uint16_t value = LoadLE16(table + 2 * i);
    if (index >= map.size()) {
      reason = "the up-case table maps past U+FFFF";
      return false;
    }
    // 0xFFFF then a count: that many characters map to themselves. As the last
    // unit it is the mapping of U+FFFF itself.
    if (value == 0xFFFF && i + 1 < units) {
      // The units FFFF 0061 0041 move `index` from 0 to 0x61, then map 0x61 to 0x41. `++i`
      // consumes the count, which the condition above proved present.
      index += LoadLE16(table + 2 * ++i);
      continue;
    }
    map[index++] = value;
  }
  // A closing run can overshoot unseen by the loop's check: 0xFFF0 + 0x20 gives 0x10010. Exactly
  // 0x10000 is a full table.
  if (index > map.size()) {
    reason = "the up-case table maps past U+FFFF";
    return false;
  }
  Map = std::move(map);
  Loaded = true;
  return true;
}

bool TExfatUpcase::Equal(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Map[static_cast<uint16_t>(a[i])] != Map[static_cast<uint16_t>(b[i])]) return false;
  return true;
}

bool TExfatUpcase::EqualUtf8(const std::string& a, const std::string& b) const {
  return Equal(Utf8ToUtf16(a), Utf8ToUtf16(b));
}

// Hashes each mapped unit low byte first, so names that `Equal` accepts hash alike.
uint16_t TExfatUpcase::NameHash(std::u16string_view name) const {
  uint16_t hash = 0;
  for (char16_t unit : name) {
    const uint16_t up = Map[static_cast<uint16_t>(unit)];
    hash = ExfatRotate16(hash, static_cast<uint8_t>(up));
    hash = ExfatRotate16(hash, static_cast<uint8_t>(up >> 8));
  }
  return hash;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string units;
  units.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const char32_t c = NextCodePoint(text, at);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200: D83D DE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}
