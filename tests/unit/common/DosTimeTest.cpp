// DOS date and time words as ISO text and local moments; invalid words refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/DosTime.h"

namespace {

// Packs calendar fields into DOS words and checks their conversion to ISO text and to a time_t in
// the current zone. Both helpers shift the fields in without a range check, which lets the tables
// build impossible dates such as month 13. Conversion to local time depends on the process-wide TZ
// setting, so the zone test changes it and puts it back.
constexpr uint16_t Date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored in units of two: 58 becomes 29, and an odd second would lose one.
constexpr uint16_t Time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(DosTime, IsoTextAndInvalidWords) {
  struct TCase {
    const char* Name;
    uint16_t Time;
    uint16_t Date;
    const char* Iso;
  };
  for (TCase c :
       {TCase{"newYear2010", Time(0, 0, 0), Date(2010, 1, 1), "2010-01-01T00:00:00"},
        TCase{"lastSecond", Time(23, 59, 58), Date(2107, 12, 31), "2107-12-31T23:59:58"},
        TCase{"leapDay", Time(12, 30, 4), Date(2024, 2, 29), "2024-02-29T12:30:04"},
        TCase{"noLeapDay", 0, Date(2023, 2, 29), ""},
        TCase{"century2100NotLeap", 0, Date(2100, 2, 29), ""}, TCase{"zeroWords", 0, 0, ""},
        TCase{"month13", 0, Date(2000, 13, 1), ""}, TCase{"april31", 0, Date(2000, 4, 31), ""},
        TCase{"hour24", Time(24, 0, 0), Date(2000, 1, 1), ""},
        TCase{"minute60", Time(1, 60, 0), Date(2000, 1, 1), ""},
        TCase{"seconds60", static_cast<uint16_t>(30), Date(2000, 1, 1), ""}}) {
    EXPECT_EQ(DosDateTimeToIso(c.Time, c.Date), c.Iso) << c.Name;
    std::time_t moment = 0;
    // One column drives both functions: a row with ISO text must convert, a row without must be
    // refused.
    EXPECT_EQ(DosDateTimeToLocal(c.Time, c.Date, moment), *c.Iso != 0) << c.Name;
  }
}

TEST(DosTime, LocalMomentFollowsTheZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; old then serves only as a null
  // test.
  const std::string saved = old ? old : "";
  for (auto [zone, offset] :
       {std::pair{"UTC0", 0}, std::pair{"EST5EDT,M3.2.0,M11.1.0", 4 * 3600}}) {
    setenv("TZ", zone, 1);
    tzset();
    std::time_t moment = 0;
    // 2010-07-01 12:00 local; in summer New York is four hours behind UTC.
    ASSERT_TRUE(DosDateTimeToLocal(Time(12, 0, 0), Date(2010, 7, 1), moment));
    // The constant is noon UTC on that day; noon at UTC-4 comes 14400 seconds later.
    EXPECT_EQ(moment, 1277985600 + offset) << zone;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
