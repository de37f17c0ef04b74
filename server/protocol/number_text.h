#pragma once
// Number <-> text conversions of the protocol layer. They always use the C locale's notation, so a
// user locale with a decimal comma never changes what is sent to or read from an instrument.
#include <cstdint>
#include <string>
#include <string_view>

namespace talvern::server {

// printf("%<width>.<precision>f") in the C locale.
std::string FormatFixed(double value, int width, int precision);

// Reads the number at the start of `text` the way atof/atoi do: leading blanks skipped, an optional
// sign, the longest numeric prefix; 0 when there is none. Integers saturate at the int32 range.
double ParseLeadingDouble(std::string_view text);
std::int32_t ParseLeadingInt(std::string_view text);
// Leading hexadecimal digits (either case); saturates at 0xFFFFFFFF.
std::uint32_t ParseLeadingHex(std::string_view text);

// True when `text` begins (after blanks and a sign) with a digit or a decimal point and a digit.
bool StartsWithNumber(std::string_view text);

bool IsHexDigit(char c);
// Truncates toward zero into the int32 range (NaN gives 0).
std::int32_t SaturateToInt32(double value);

}  // namespace talvern::server
