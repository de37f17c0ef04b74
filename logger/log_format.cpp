/*
 * Builds the texts of a log line: a quality name, a value text grouped and padded to a minimum
 * width, and the layouts that join them. Only the separators passed in depend on the locale.
 */
#include "logger/log_format.h"

#include <cmath>

#include "platform/com/c_locale_text.h"

namespace talvern::logger {

std::string QualityText(std::int32_t quality) {
  if (quality == 192) return "GOOD";
  // 192 is tested first because 192 & 127 is 64, which would otherwise read UNCERTAIN.
  const std::int32_t q = quality & 127;
  switch (q) {
    case 0: return "BAD";
    case 8: return "NOT_CONNECTED";
    case 20: return "LAST_KNOWN";
    case 24: return "COMM_FAILURE";
    case 28: return "OUT_OF_SERVICE";
    case 64: return "UNCERTAIN";
    case 88: return "SUB_NORMAL";
    default: return "state = " + std::to_string(q);
  }
}

std::string PadValueText(std::string text) {
  // Counted in characters, not bytes, so a multi-byte separator counts once.
  auto length = [](const std::string& s) {
    std::size_t n = 0;
    // A byte counts unless it is a UTF-8 continuation byte (10xxxxxx).
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  while (length(text) < 6) text.insert(0, "  ");
  return text;
}

std::string ValueText(double value, const std::string& decimalSeparator, const std::string& groupSeparator) {
  // Only NaN compares unequal to itself.
  if (!std::isfinite(value)) return PadValueText(value != value ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"));
  // The digits in the C locale: the separators are put in below, each exactly once.
  const std::string text = platform::FormatDouble("%.2f", std::fabs(value));
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A separator goes before each digit that starts a group of three from the right: "1234567"
    // gives "1,234,567".
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += groupSeparator;
    grouped += whole[i];
  }
  // A tiny negative such as -0.001 prints as "0.00", so it gets no minus sign.
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  std::string out = (value < 0 && !zero) ? "-" : "";
  out += grouped + decimalSeparator + text.substr(point + 1);
  return PadValueText(out);
}

std::string LogLine(const std::string& timeText, const std::string& valueText, const std::string& qualityText) {
  return timeText + " " + valueText + "   " + qualityText;
}

std::string DataLine(std::int32_t dayCounter, const std::string& logLine) {
  return std::to_string(dayCounter) + " ," + logLine;
}

}  // namespace talvern::logger
