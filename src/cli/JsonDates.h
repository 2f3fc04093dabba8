// Dates of listed entries for the JSON output.
#pragma once

#include <string>

class TObject;

/// The entry's date and time as ISO 8601 local time ("2010-01-01T00:00:00"; an
/// exFAT entry's with its hundredths, "2010-01-01T00:00:00.25", moved from the
/// writer's UTC offset to this machine's zone); empty for an invalid date and for
/// objects without one (top folders).
std::string MtimeText(const TObject* object);

/// `MtimeText` as a JSON string, or null when empty.
template <class TJson>
TJson MtimeJson(const TObject* object) {
  const std::string text = MtimeText(object);
  return text.empty() ? TJson(nullptr) : TJson(text);
}
