/*
 * Tests the conversions among SYSTEMTIME, FILETIME ticks and OLE DATE, the refusal of out-of-range
 * input, local-time conversion under a TZ setting, the current clock, and strftime formatting. At
 * builds a SYSTEMTIME from plain numbers, and Text prints every field including the day of week,
 * so whole structures compare as strings with readable failures. The LocalTime fixture sets TZ and
 * calls tzset, and its TearDown unsets TZ so later tests see the machine's own zone.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <string>

#include "platform/com/filetime.h"

namespace talvern::platform {
namespace {

// wDayOfWeek stays 0. The conversions ignore it on input, and the tests set the expected value
// separately.
SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st;
  st.wYear = static_cast<std::uint16_t>(y);
  st.wMonth = static_cast<std::uint16_t>(mo);
  st.wDay = static_cast<std::uint16_t>(d);
  st.wHour = static_cast<std::uint16_t>(h);
  st.wMinute = static_cast<std::uint16_t>(mi);
  st.wSecond = static_cast<std::uint16_t>(s);
  st.wMilliseconds = static_cast<std::uint16_t>(ms);
  return st;
}

std::string Text(const SYSTEMTIME& st) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d wd%d", st.wYear, st.wMonth, st.wDay,
           st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return buf;
}

TEST(FileTime, converts_known_dates_between_all_three_forms) {
  struct Known {
    SYSTEMTIME st;
    int weekDay;
    DATE date;
    std::uint64_t ticks;
  };
  // Each row is one instant in all three forms. Example: 648000000000 ticks is 64800 seconds,
  // which is 18 hours or 0.75 of a day. The third row is 18 hours before 1899-12-30, giving DATE
  // -1.25, and the sixth is 18 hours after 2000-01-01, giving 36526.75.
  const Known known[] = {
      {At(1601, 1, 1), 1, -109205.0, 0},
      {At(1899, 12, 30), 6, 0.0, 94353120000000000ULL},
      {At(1899, 12, 29, 6), 5, -1.25, 94353120000000000ULL - 648000000000ULL},
      {At(1970, 1, 1), 4, 25569.0, 116444736000000000ULL},
      {At(2000, 1, 1), 6, 36526.0, 125911584000000000ULL},
      {At(2000, 1, 1, 18), 6, 36526.75, 125911584000000000ULL + 648000000000ULL},
      {At(2000, 2, 29, 0, 0, 0, 500), 2, 36585.0 + 0.5 / 86400, 125962560005000000ULL},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(Text(k.st));
    SYSTEMTIME expected = k.st;
    expected.wDayOfWeek = static_cast<std::uint16_t>(k.weekDay);

    // date starts at a value no row expects, so a call that reported success without writing would
    // fail the check.
    DATE date = 99.0;
    ASSERT_TRUE(SystemTimeToOleDate(k.st, &date));
    EXPECT_DOUBLE_EQ(date, k.date);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(k.st, &ft));
    EXPECT_EQ(FileTimeToTicks(ft), k.ticks);

    SYSTEMTIME back;
    // The conversion back must also fill in the day of week given in the table.
    ASSERT_TRUE(OleDateToSystemTime(k.date, &back));
    EXPECT_EQ(Text(back), Text(expected));
    ASSERT_TRUE(FileTimeToSystemTime(TicksToFileTime(k.ticks), &back));
    EXPECT_EQ(Text(back), Text(expected));

    ASSERT_TRUE(FileTimeToOleDate(TicksToFileTime(k.ticks), &date));
    EXPECT_DOUBLE_EQ(date, k.date);
    ASSERT_TRUE(OleDateToFileTime(k.date, &ft));
    EXPECT_EQ(FileTimeToTicks(ft), k.ticks);
  }
}

TEST(FileTime, keeps_milliseconds_through_dates_across_the_range) {
  // Samples sit at both ends of the DATE range and just before day 0, where a negative DATE still
  // carries a positive time fraction. A round trip through DATE must return the same millisecond.
  const SYSTEMTIME samples[] = {At(100, 1, 1), At(1601, 1, 1, 0, 0, 0, 1), At(1899, 12, 29, 23, 59, 59, 999),
                                At(2024, 2, 29, 13, 14, 15, 16), At(9999, 12, 31, 23, 59, 59, 999)};
  for (const SYSTEMTIME& st : samples) {
    DATE date;
    SYSTEMTIME back;
    ASSERT_TRUE(SystemTimeToOleDate(st, &date)) << Text(st);
    ASSERT_TRUE(OleDateToSystemTime(date, &back)) << Text(st);
    // The input's day of week is 0, so the computed one is cleared before comparing.
    back.wDayOfWeek = 0;
    EXPECT_EQ(Text(back), Text(st));
  }
}

TEST(FileTime, refuses_values_out_of_range) {
  // Each output starts at a known value. The checks after the failing calls show that nothing was
  // written.
  DATE date = 7.0;
  FILETIME ft = TicksToFileTime(5);
  SYSTEMTIME st;
  EXPECT_FALSE(SystemTimeToOleDate(At(99, 12, 31), &date));
  EXPECT_FALSE(SystemTimeToOleDate(At(10000, 1, 1), &date));
  EXPECT_FALSE(SystemTimeToOleDate(At(2001, 2, 29), &date));
  EXPECT_FALSE(SystemTimeToOleDate(At(2001, 13, 1), &date));
  EXPECT_FALSE(SystemTimeToOleDate(At(2001, 1, 1, 24), &date));
  EXPECT_EQ(date, 7.0);
  EXPECT_FALSE(OleDateToSystemTime(2958466.0, &st));
  EXPECT_FALSE(OleDateToSystemTime(std::nan(""), &st));
  // One day before the table's 1601-01-01 row, which is DATE -109205.
  EXPECT_FALSE(OleDateToFileTime(-109206.0, &ft));  // before 1601
  EXPECT_FALSE(SystemTimeToFileTime(At(1600, 12, 31), &ft));
  EXPECT_EQ(FileTimeToTicks(ft), 5u);
  EXPECT_FALSE(FileTimeToSystemTime(TicksToFileTime(1ULL << 63), &st));
  EXPECT_FALSE(FileTimeToOleDate(TicksToFileTime(1ULL << 62), &date));  // beyond 9999
}

class LocalTime : public ::testing::Test {
 protected:
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(LocalTime, shifts_by_the_zone_and_its_summer_time) {
  // A POSIX TZ rule: one hour east of UTC, with summer time from the last Sunday of March to the
  // last Sunday of October, ending at 03:00.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    SYSTEMTIME utc;
    DATE local;
  } cases[] = {
      {At(2000, 1, 1), 36526.0 + 1.0 / 24},
      {At(2008, 9, 30, 15, 34, 29), 39721.0 + (17 * 3600 + 34 * 60 + 29) / 86400.0},
      {At(1950, 1, 15, 12), 18278.5 + 1.0 / 24},
  };
  // Winter instants gain one hour and summer ones two: 15:34:29 UTC on 2008-09-30 becomes 17:34:29
  // local. Converting back must give the exact original ticks.
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(c.utc, &ft));
    DATE local;
    ASSERT_TRUE(FileTimeToLocalOleDate(ft, &local));
    EXPECT_NEAR(local, c.local, 1e-9) << Text(c.utc);
    FILETIME back;
    ASSERT_TRUE(LocalOleDateToFileTime(local, &back));
    EXPECT_EQ(FileTimeToTicks(back), FileTimeToTicks(ft)) << Text(c.utc);
  }
}

// The wall clock as the code reads it: time() reads the coarse clock, which can still show the
// second before while the precise one has turned.
time_t PreciseSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST_F(LocalTime, current_local_date_follows_the_zone) {
  SetZone("UTC0");
  const time_t before = PreciseSeconds();
  const FILETIME now = CurrentFileTime();
  const DATE today = CurrentLocalOleDate();
  const time_t after = PreciseSeconds();
  // Ticks are cut to whole seconds, then shifted from the 1601 origin to the 1970 origin of
  // time_t. 11644473600 is the table's 1970 tick count divided by ten million, so the value
  // compares directly with clock_gettime's seconds.
  const auto seconds = static_cast<time_t>(FileTimeToTicks(now) / kFileTimeTicksPerSecond - 11644473600ULL);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // 25569 is the table's DATE for 1970-01-01, so with TZ at UTC the local date is that plus
  // seconds / 86400. The upper bound adds one second because the date may include the fraction of
  // the current second.
  EXPECT_GE(today, 25569.0 + before / 86400.0 - 1e-6);
  EXPECT_LE(today, 25569.0 + (after + 1) / 86400.0);
  // In a POSIX TZ string, -10 puts the zone ten hours ahead of UTC. The tolerance allows a minute
  // for the clock moving between the two reads.
  SetZone("XXX-10");
  EXPECT_NEAR(CurrentLocalOleDate() - today, 10.0 / 24, 60.0 / 86400);
}

TEST(FileTimeFormat, formats_with_english_names_and_rounds_to_the_second) {
  DATE date;
  ASSERT_TRUE(SystemTimeToOleDate(At(2008, 9, 30, 17, 34, 29, 600), &date));
  // The 600 ms round 29 seconds up to 30.
  EXPECT_EQ(FormatOleDate("%D %H:%M:%S", date), "09/30/08 17:34:30");
  EXPECT_EQ(FormatOleDate("%A, %B %d, %Y", date), "Tuesday, September 30, 2008");
  // %j is the day of the year. 2008 is a leap year, so 31 December is day 366.
  EXPECT_EQ(FormatSystemTime("%Y-%m-%d %H:%M:%S %j", At(2008, 12, 31, 1, 2, 3)), "2008-12-31 01:02:03 366");
  // 1e9 days lies outside the valid DATE range, so the text is empty.
  EXPECT_EQ(FormatOleDate("%Y", 1e9), "");
}

}  // namespace
}  // namespace talvern::platform
