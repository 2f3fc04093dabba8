// DOS dates and times of directory entries as calendar values: validity, ISO
// 8601 text, and the local time they stand for (FAT stores local time).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

/// The fields of a DOS date and time word pair.
struct TDosDateTime {
  int Year = 1980;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

/// Splits the words; false when they name no real moment (month 0 or 13..15,
/// day 0 or past the month's end, hour above 23, minute above 59, seconds above 58).
bool DecodeDosDateTime(uint16_t time, uint16_t date, TDosDateTime& value);

/// "2010-01-01T00:00:00", or "" when the date or time is invalid.
std::string DosDateTimeToIso(uint16_t time, uint16_t date);

/// The moment of calendar fields: local time (mktime, daylight saving decided by
/// the zone), or UTC with `utc`. False when they name no real moment (day past the
/// month's end, hour above 23, minute or second above 59) or cannot be represented.
bool CalendarMoment(const TDosDateTime& value, bool utc, std::time_t& moment);

/// The moment the words stand for in the local time zone (mktime, daylight
/// saving decided by the zone); false when invalid.
bool DosDateTimeToLocal(uint16_t time, uint16_t date, std::time_t& moment);
