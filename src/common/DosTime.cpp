// DOS date and time words to calendar values.
#include "common/DosTime.h"

#include "common/Format.h"

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must already be known to be 1..12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

// Fills `value` even when it returns false. Date word 0x3C21 splits into 30, 1 and 1, which is
// 2010-01-01.
bool DecodeDosDateTime(uint16_t time, uint16_t date, TDosDateTime& value) {
  value.Year = 1980 + (date >> 9);
  value.Month = (date >> 5) & 0x0F;
  value.Day = date & 0x1F;
  value.Hour = time >> 11;
  value.Minute = (time >> 5) & 0x3F;
  value.Second = (time & 0x1F) * 2;
  // The month is tested first because DaysInMonth indexes by it. Stored seconds of 30 and 31
  // double to 60 and 62 and are refused.
  return value.Month >= 1 && value.Month <= 12 && value.Day >= 1 &&
         value.Day <= DaysInMonth(value.Year, value.Month) && value.Hour <= 23 &&
         value.Minute <= 59 && value.Second <= 58;
}

std::string DosDateTimeToIso(uint16_t time, uint16_t date) {
  TDosDateTime v;
  if (!DecodeDosDateTime(time, date, v)) return {};
  return Printf("%04d-%02d-%02dT%02d:%02d:%02d", v.Year, v.Month, v.Day, v.Hour, v.Minute,
                v.Second);
}

bool CalendarMoment(const TDosDateTime& value, bool utc, std::time_t& moment) {
  // mktime and timegm would carry excess fields over, turning 30 February into a day in March, so
  // such values are refused beforehand.
  if (value.Month < 1 || value.Month > 12 || value.Day < 1 ||
      value.Day > DaysInMonth(value.Year, value.Month) || value.Hour < 0 || value.Hour > 23 ||
      value.Minute < 0 || value.Minute > 59 || value.Second < 0 || value.Second > 59)
    return false;
  std::tm parts{};
  parts.tm_year = value.Year - 1900;
  parts.tm_mon = value.Month - 1;
  parts.tm_mday = value.Day;
  parts.tm_hour = value.Hour;
  parts.tm_min = value.Minute;
  parts.tm_sec = value.Second;
  parts.tm_isdst = -1;  // the zone decides whether daylight saving applied then
  moment = utc ? timegm(&parts) : std::mktime(&parts);
  // Both functions report failure as -1; `moment` has been overwritten by then.
  return moment != static_cast<std::time_t>(-1);
}

bool DosDateTimeToLocal(uint16_t time, uint16_t date, std::time_t& moment) {
  TDosDateTime v;
  // CalendarMoment runs only once the words have decoded to a valid date; otherwise `moment` stays
  // untouched.
  return DecodeDosDateTime(time, date, v) && CalendarMoment(v, false, moment);
}
