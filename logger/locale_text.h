#pragma once
// Times and numbers in the user's locale, as the data logger's lists and logs show them.
#include <QDateTime>
#include <string>

#include "platform/com/variant.h"

namespace talvern::logger {

// The time of day in the system's time format (no time zone).
std::string TimeText(const QDateTime& when);
// Date and time in the system's general format (short date, then the time).
std::string NowText(const QDateTime& when);
double SecondsSinceMidnight(const QDateTime& when);

// The value as the value list shows it: numbers with the system's decimal separator.
std::string VariantText(const platform::VARIANT& value);
// The value text of a log line ("##,##0.00", padded).
std::string LogValueText(const platform::VARIANT& value);

}  // namespace talvern::logger
