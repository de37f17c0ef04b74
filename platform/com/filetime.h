#pragma once
// Time stamps as the system's code uses them: FILETIME (100 ns ticks since 1601-01-01 UTC), OLE
// automation dates (DATE, see variant.h) and broken-down times (SYSTEMTIME). Conversions between
// DATE and the others keep milliseconds; a DATE holds days since 1899-12-30 where, before that day,
// the integer part counts days back and the fraction is still the time of day (-1.25 is
// 1899-12-29 06:00). Valid DATEs lie between the years 100 and 9999.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"

namespace talvern::platform {

struct FILETIME {
  std::uint32_t dwLowDateTime = 0;
  std::uint32_t dwHighDateTime = 0;
};

struct SYSTEMTIME {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;      // 1-12
  std::uint16_t wDayOfWeek = 0;  // 0 Sunday - 6 Saturday; ignored on input
  std::uint16_t wDay = 0;        // 1-31
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;

constexpr std::uint64_t FileTimeToTicks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME TicksToFileTime(std::uint64_t ticks) {
  return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}
constexpr bool operator==(const FILETIME& a, const FILETIME& b) {
  return FileTimeToTicks(a) == FileTimeToTicks(b);
}

// The current time, UTC.
FILETIME CurrentFileTime();
// The current local time as a DATE (what a program shows as "now").
DATE CurrentLocalOleDate();

// UTC throughout. Each returns false, leaving the output alone, when the input is out of range.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st);
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft);
bool OleDateToSystemTime(DATE date, SYSTEMTIME* st);
bool SystemTimeToOleDate(const SYSTEMTIME& st, DATE* date);
bool FileTimeToOleDate(const FILETIME& ft, DATE* date);
bool OleDateToFileTime(DATE date, FILETIME* ft);

// Between a UTC FILETIME and a DATE in the machine's local time zone (TZ), for display and logs.
bool FileTimeToLocalOleDate(const FILETIME& ft, DATE* date);
bool LocalOleDateToFileTime(DATE date, FILETIME* ft);

// strftime with the C locale's names (English month and day names); "" when the pattern gives
// nothing. Formats in the user's own locale belong to the caller.
std::string FormatSystemTime(const char* pattern, const SYSTEMTIME& st);
// The same for a DATE, rounded to the second as a clock shows it; "" for a DATE out of range.
std::string FormatOleDate(const char* pattern, DATE date);

}  // namespace talvern::platform
