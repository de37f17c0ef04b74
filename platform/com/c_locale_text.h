#pragma once
// Number text that must read the same on every machine: protocol requests and replies, stored
// settings. Always '.' as the decimal separator, whatever LC_NUMERIC the process runs with.
#include <cstddef>
#include <string>
#include <string_view>

namespace talvern::platform {

// printf in the C locale. Safe on any thread: the locale is switched for the calling thread only.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a single double, e.g. FormatDouble("%.3f", v).
std::string FormatDouble(const char* format, double value);

// strtod in the C locale: leading blanks skipped, sign, decimals, exponent (and strtod's "inf",
// "nan" and hexadecimal forms). Returns the number of characters consumed, 0 when no number starts
// the text (value is then 0.0). Out of range gives +-HUGE_VAL or 0 with the characters consumed.
std::size_t ParseDoubleC(const char* text, double* value);
inline std::size_t ParseDoubleC(const std::string& text, double* value) {
  return ParseDoubleC(text.c_str(), value);
}

// Names compared as Windows compares them: ASCII letters without case, whatever the locale.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The same rule as an order, for sorting names: strcasecmp folds with the locale, and under
// Turkish rules 'I' is not the capital of 'i'. Negative, 0 or positive as a sorts before, with or
// after b; bytes compare unsigned.
int CompareNoCase(std::string_view a, std::string_view b);

// ASCII capitals to small letters, every other byte as it is: the key of a name that compares
// without case.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
// a-z to A-Z, every other byte as it is (under Turkish rules toupper('i') stays 'i').
char AsciiUpper(char c);

// sscanf in the C locale; the result is sscanf's.
int ScanC(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace talvern::platform
