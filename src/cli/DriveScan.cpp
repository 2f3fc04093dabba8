// --scan-drives: the lost drive search over a sector range of the source.
#include <cctype>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Services.h"
#include "cli/Source.h"
#include "devices/LostDrives.h"

namespace {

/// A sector or cluster number: decimal, or hexadecimal after "0x".
bool ParseNumber(const std::string& text, uint32_t& value) {
  std::string digits = text;
  int base = 10;
  // The length test keeps a bare "0x" out of this branch. It is then read as decimal and refused
  // at the 'x', as is "0x" before a single non-hex character.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  // Counted after the prefix is gone, so "0x" does not use up the ten characters. Leading zeros
  // do: "00000000001" is refused although its value is 1.
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t result = 0;
  for (char c : digits) {
    int digit = -1;
    if (std::isdigit(static_cast<unsigned char>(c)))
      digit = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (digit < 0) return false;
    result = result * base + static_cast<uint64_t>(digit);
    // Tested after each digit, so the 64-bit sum never gets near wrapping. "4294967295" passes and
    // "4294967296" fails on its last digit; `value` is untouched on every failure.
    if (result > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(result);
  return true;
}

}  // namespace

/// "FIRST-LAST" into two numbers; false when it is not that form.
bool ParseRange(const std::string& text, uint32_t& first, uint32_t& last) {
  // Splits at the first dash only. In "1-2-3" the second part is "2-3", which `ParseNumber`
  // refuses at the dash; "-5" fails because its first part is empty.
  size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  // `first` may already be set when the second number fails, so callers must not use either after
  // false.
  return ParseNumber(text.substr(0, dash), first) && ParseNumber(text.substr(dash + 1), last);
}

bool RunDriveScan(TDevice& device, TDriveList& drives, const std::string& range) {
  uint32_t first = 0;
  uint32_t last = 0;
  if (range == "all") {
    // A device without sectors has nothing to search and counts as success. Going on would make
    // `last` 0 - 1, which wraps to 4294967295.
    if (device.DeviceSectors() == 0) return true;
    last = device.DeviceSectors() - 1;
  } else if (!ParseRange(range, first, last)) {
    std::cerr << "tolvane-cli: --scan-drives wants FIRST-LAST (sectors) or all, not \"" << range
              << "\"\n";
    return false;
  } else if (first > last || first >= device.DeviceSectors()) {
    std::cerr << "tolvane-cli: --scan-drives " << range << ": valid sectors are 0-"
              << (device.DeviceSectors() == 0 ? 0 : device.DeviceSectors() - 1)
              << ", FIRST no higher than LAST\n";
    return false;
  } else if (last >= device.DeviceSectors()) {
    // Only the end is cut back. With 1000 sectors, "900-2000" searches 900-999, while "1000-2000"
    // was refused above because it starts past the end.
    last = device.DeviceSectors() - 1;
    std::cerr << "tolvane-cli: --scan-drives: " << device.Path << " ends after sector " << last
              << ": searching sectors " << first << "-" << last << "\n";
  }
  TStatusDialog& progress = CliProgress();
  SetCurrentStatusDialog(&progress);
  const int found = FindLostDrives(device, drives, first, last, &progress);
  if (CliOptions().Debug)
    std::cerr << "tolvane-cli: lost drive search over sectors " << first << "-" << last << ": "
              << found << (found == 1 ? " drive" : " drives") << " found\n";
  // True means the range was accepted and searched, even when no drive was found; the count is
  // printed only in debug mode.
  return true;
}
