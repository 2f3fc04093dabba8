// Saved files' times as the reports and the JSON output write them.
#pragma once

#include <ctime>
#include <string>

/// `moment` in local time as "YYYY-MM-DDTHH:MM:SS".
inline std::string LocalIso(std::time_t moment) {
  std::tm parts{};
  localtime_r(&moment, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}
