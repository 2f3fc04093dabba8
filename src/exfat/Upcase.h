// The up-case table of an exFAT volume: how names compare regardless of case,
// and the name hash that the stream extension entry keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TExfatUpcase {
 public:
  /// Until a table is loaded, only ASCII a-z map (to A-Z).
  TExfatUpcase();

  /// Takes the volume's table as stored (compressed with 0xFFFF runs or not).
  /// False, with `reason` set and the ASCII mapping kept, when its checksum is not
  /// `expectedChecksum` or it maps past U+FFFF.
  bool Load(const uint8_t* table, size_t size, uint32_t expectedChecksum, std::string& reason);

  /// The table came from the volume.
  bool FromVolume() const { return Loaded; }
  /// The upper-case form of one UTF-16 unit.
  uint16_t Up(uint16_t unit) const { return Map[unit]; }

  /// The two names are equal unit by unit after `Up`.
  bool Equal(std::u16string_view a, std::u16string_view b) const;
  bool EqualUtf8(const std::string& a, const std::string& b) const;
  /// The 16-bit hash of the up-cased name, as a stream extension entry keeps it.
  uint16_t NameHash(std::u16string_view name) const;

 private:
  std::vector<uint16_t> Map;
  bool Loaded = false;
};

/// UTF-8 text as UTF-16 units (code points above U+FFFF as surrogate pairs).
std::u16string Utf8ToUtf16(const std::string& text);
