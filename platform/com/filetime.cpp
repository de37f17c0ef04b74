/*
 * Converts between FILETIME ticks, SYSTEMTIME fields and OLE DATE values, and to and from local
 * time through the C library's zone rules. Each conversion passes through one int64 count of
 * milliseconds since 1899-12-30 00:00. The *ToMs helpers validate their input and map it onto that
 * scale. The MsTo* helpers map it back out, and MsInOleRange confines DATE results to the years
 * 100–9999. Calendar arithmetic uses proleptic Gregorian day counts. Formatting goes through
 * strftime_l in the C locale.
 */
#include "platform/com/filetime.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "platform/com/c_locale.h"

namespace talvern::platform {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kTicksPerMs = 10'000;
constexpr std::int64_t kDaysFrom1601To1899 = 109'205;  // 1601-01-01 to 1899-12-30
constexpr std::int64_t kDaysFrom1899To1970 = 25'569;   // 1899-12-30 to 1970-01-01
// Equals (109205 + 25569) days × 86400 s.
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr double kMinOleDate = -657435.0;  // exclusive: year 100 starts at -657434
constexpr double kMaxOleDate = 2958466.0;  // exclusive: the day after 9999-12-31
constexpr int kMinOleYear = 100;
constexpr int kMaxOleYear = 9999;

// C++ division truncates toward zero; this one rounds toward minus infinity. For example,
// FloorDiv(-1, 86400000) is -1, so a time just before 1899-12-30 lands on the day before with a
// non-negative remainder.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end of a year. The calendar repeats
  // every 400-year era of 146097 days. The final offset makes 1970-01-01 day 0.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. It finds the era, then the year of the era with leap-day corrections,
// then month and day from the March-based day of the year.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// 0 is Sunday; 1970-01-01 was a Thursday.
int WeekDay(std::int64_t unixDay) { return static_cast<int>(FloorMod(unixDay + 4, 7)); }

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1–12 or days is indexed outside its bounds.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Below, times are milliseconds since 1899-12-30 00:00: one linear scale for all three forms.
bool OleDateToMs(DATE date, std::int64_t* ms) {
  // A DATE's integer part counts days and its fraction is always a positive time of day, even
  // below zero. For -1.25, trunc gives -1 and the fraction 0.25, so ms = -86400000 + 21600000 =
  // -64800000, which is 1899-12-29 06:00.
  if (!(date > kMinOleDate && date < kMaxOleDate)) return false;  // NaN fails too
  const double day = std::trunc(date);
  const double fraction = std::fabs(date - day);
  *ms = static_cast<std::int64_t>(day) * kMsPerDay + std::llround(fraction * kMsPerDay);
  return true;
}

// The reverse of the example above: day = FloorDiv(-64800000, 86400000) = -1 and the fraction is
// 0.25. Because day < 0, the result is -1 - 0.25 = -1.25.
DATE MsToOleDate(std::int64_t ms) {
  const std::int64_t day = FloorDiv(ms, kMsPerDay);
  const double fraction = static_cast<double>(ms - day * kMsPerDay) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

bool MsInOleRange(std::int64_t ms) {
  const std::int64_t first = (DaysFromCivil(kMinOleYear, 1, 1) + kDaysFrom1899To1970) * kMsPerDay;
  const std::int64_t end = (DaysFromCivil(kMaxOleYear + 1, 1, 1) + kDaysFrom1899To1970) * kMsPerDay;
  return ms >= first && ms < end;
}

// FloorDiv keeps rest in [0, 86400000) for negative ms too, so the clock fields never go negative.
void MsToSystemTime(std::int64_t ms, SYSTEMTIME* st) {
  const std::int64_t day = FloorDiv(ms, kMsPerDay);
  std::int64_t rest = ms - day * kMsPerDay;
  const std::int64_t unixDay = day - kDaysFrom1899To1970;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(unixDay, &y, &m, &d);
  st->wYear = static_cast<std::uint16_t>(y);
  st->wMonth = static_cast<std::uint16_t>(m);
  st->wDay = static_cast<std::uint16_t>(d);
  st->wDayOfWeek = static_cast<std::uint16_t>(WeekDay(unixDay));
  st->wHour = static_cast<std::uint16_t>(rest / 3'600'000);
  rest %= 3'600'000;
  st->wMinute = static_cast<std::uint16_t>(rest / 60'000);
  rest %= 60'000;
  st->wSecond = static_cast<std::uint16_t>(rest / 1000);
  st->wMilliseconds = static_cast<std::uint16_t>(rest % 1000);
}

bool SystemTimeToMs(const SYSTEMTIME& st, std::int64_t* ms) {
  // The month is checked first, so the short-circuit lets DaysInMonth see only months 1–12. The
  // year is bounded by the callers.
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth) ||
      st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
    return false;
  }
  const std::int64_t day = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1899To1970;
  *ms = day * kMsPerDay + st.wHour * 3'600'000LL + st.wMinute * 60'000LL + st.wSecond * 1000LL +
        st.wMilliseconds;
  return true;
}

// FILETIMEs from 2^63 ticks on are not valid, as on Windows.
bool FileTimeToMs(const FILETIME& ft, std::int64_t* ms) {
  const std::uint64_t ticks = FileTimeToTicks(ft);
  if (ticks >> 63) return false;
  *ms = static_cast<std::int64_t>(ticks) / kTicksPerMs - kDaysFrom1601To1899 * kMsPerDay;
  return true;
}

bool MsToFileTime(std::int64_t ms, FILETIME* ft) {
  // A negative value is a time before 1601, which a FILETIME cannot hold.
  const std::int64_t since1601 = ms + kDaysFrom1601To1899 * kMsPerDay;
  if (since1601 < 0) return false;
  *ft = TicksToFileTime(static_cast<std::uint64_t>(since1601) * kTicksPerMs);
  return true;
}

}  // namespace

FILETIME CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto seconds = static_cast<std::uint64_t>(now.tv_sec + kSecondsFrom1601To1970);
  // Nanoseconds / 100 gives 100-ns ticks.
  return TicksToFileTime(seconds * kFileTimeTicksPerSecond + static_cast<std::uint64_t>(now.tv_nsec) / 100);
}

DATE CurrentLocalOleDate() {
  DATE date = 0.0;
  // If the conversion fails, the result stays 0.0.
  FileTimeToLocalOleDate(CurrentFileTime(), &date);
  return date;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st) {
  std::int64_t ms;
  if (!FileTimeToMs(ft, &ms)) return false;
  MsToSystemTime(ms, st);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft) {
  std::int64_t ms;
  if (st.wYear < 1601 || !SystemTimeToMs(st, &ms)) return false;
  return MsToFileTime(ms, ft);
}

bool OleDateToSystemTime(DATE date, SYSTEMTIME* st) {
  std::int64_t ms;
  // The range is checked again after conversion because llround of the fraction can carry a value
  // just under the upper limit onto the following day.
  if (!OleDateToMs(date, &ms) || !MsInOleRange(ms)) return false;
  MsToSystemTime(ms, st);
  return true;
}

bool SystemTimeToOleDate(const SYSTEMTIME& st, DATE* date) {
  std::int64_t ms;
  if (st.wYear < kMinOleYear || st.wYear > kMaxOleYear || !SystemTimeToMs(st, &ms)) return false;
  *date = MsToOleDate(ms);
  return true;
}

bool FileTimeToOleDate(const FILETIME& ft, DATE* date) {
  std::int64_t ms;
  if (!FileTimeToMs(ft, &ms) || !MsInOleRange(ms)) return false;
  *date = MsToOleDate(ms);
  return true;
}

bool OleDateToFileTime(DATE date, FILETIME* ft) {
  std::int64_t ms;
  if (!OleDateToMs(date, &ms)) return false;
  return MsToFileTime(ms, ft);
}

bool FileTimeToLocalOleDate(const FILETIME& ft, DATE* date) {
  const std::uint64_t ticks = FileTimeToTicks(ft);
  if (ticks >> 63) return false;
  // The local fields are rebuilt on the 1899 scale. The sub-second remainder (unixMs -
  // seconds*1000) stays in [0, 1000) because of FloorDiv, and a leap-second tm_sec of 60 is
  // clamped to 59.
  const auto ms1601 = static_cast<std::int64_t>(ticks) / kTicksPerMs;
  const std::int64_t unixMs = ms1601 - kSecondsFrom1601To1970 * 1000;
  const time_t seconds = static_cast<time_t>(FloorDiv(unixMs, 1000));
  tm local{};
  if (!localtime_r(&seconds, &local)) return false;
  const std::int64_t day = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                         static_cast<unsigned>(local.tm_mday)) +
                           kDaysFrom1899To1970;
  const std::int64_t ms = day * kMsPerDay + local.tm_hour * 3'600'000LL + local.tm_min * 60'000LL +
                          std::min(local.tm_sec, 59) * 1000LL + (unixMs - seconds * 1000LL);
  if (!MsInOleRange(ms)) return false;
  *date = MsToOleDate(ms);
  return true;
}

bool LocalOleDateToFileTime(DATE date, FILETIME* ft) {
  std::int64_t ms;
  if (!OleDateToMs(date, &ms) || !MsInOleRange(ms)) return false;
  SYSTEMTIME st;
  MsToSystemTime(ms, &st);
  tm local{};
  local.tm_year = st.wYear - 1900;
  local.tm_mon = st.wMonth - 1;
  local.tm_mday = st.wDay;
  local.tm_hour = st.wHour;
  local.tm_min = st.wMinute;
  local.tm_sec = st.wSecond;
  local.tm_isdst = -1;  // let the zone rules decide, as a wall clock does
  // mktime returns -1 for 1969-12-31 23:59:59 UTC as well, so only a set errno marks a failure.
  errno = 0;
  const time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1) && errno != 0) return false;
  // mktime works in whole seconds, so the milliseconds are added afterwards.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(seconds) + kSecondsFrom1601To1970) * 10'000'000LL +
      st.wMilliseconds * kTicksPerMs;
  if (ticks < 0) return false;
  *ft = TicksToFileTime(static_cast<std::uint64_t>(ticks));
  return true;
}

std::string FormatSystemTime(const char* pattern, const SYSTEMTIME& st) {
  tm fields{};
  fields.tm_year = st.wYear - 1900;
  fields.tm_mon = st.wMonth - 1;
  fields.tm_mday = st.wDay;
  fields.tm_hour = st.wHour;
  fields.tm_min = st.wMinute;
  fields.tm_sec = st.wSecond;
  fields.tm_isdst = -1;
  // strftime reads tm_wday and tm_yday for fields such as weekday and day of the year. They are
  // filled only for months 1–12 and left at 0 otherwise.
  if (st.wMonth >= 1 && st.wMonth <= 12) {
    const std::int64_t day = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    fields.tm_wday = WeekDay(day);
    fields.tm_yday = static_cast<int>(day - DaysFromCivil(st.wYear, 1, 1));
  }
  // strftime_l returns 0 both when the buffer is too small and when the output is empty. The
  // buffer therefore grows 256 → 4096 → 65536 before the function gives up with empty text.
  for (std::size_t size = 256; size <= 65536; size *= 16) {
    std::string out(size, '\0');
    const std::size_t n = strftime_l(out.data(), out.size(), pattern, &fields, CLocale());
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return std::string();
}

std::string FormatOleDate(const char* pattern, DATE date) {
  std::int64_t ms;
  if (!OleDateToMs(date, &ms)) return std::string();
  // Rounds half up to whole seconds, since the fields passed to strftime stop at seconds;
  // 12:00:00.500 becomes 12:00:01. This can cross past 9999-12-31, hence the range check after it.
  ms = FloorDiv(ms + 500, 1000) * 1000;
  if (!MsInOleRange(ms)) return std::string();
  SYSTEMTIME st;
  MsToSystemTime(ms, &st);
  return FormatSystemTime(pattern, st);
}

}  // namespace talvern::platform
