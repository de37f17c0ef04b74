/*
 * Converts numbers to and from protocol text with std::to_chars, std::from_chars and hand-written
 * digit loops, so the process locale never changes the notation. Every parser first drops leading
 * blanks through SkipBlanks. The signed parsers then strip one sign themselves and read the
 * longest numeric prefix, giving 0 when there is none. Results that do not fit saturate instead of
 * overflowing.
 */
#include "server/protocol/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace talvern::server {

std::string FormatFixed(double value, int width, int precision) {
  // If to_chars fails, text stays empty and the result is only the padding.
  char buffer[400];
  std::string text;
  if (auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
      ec == std::errc())
    text.assign(buffer, end);
  // Right-justifies like %*f. For example, 3.14159 with width 8 and precision 2 gives "3.14", then
  // "    3.14". A width no larger than the text adds nothing.
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

namespace {

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return text.substr(i);
}

}  // namespace

double ParseLeadingDouble(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  // Both signs are stripped here because from_chars rejects a leading '+'. Negating afterwards
  // treats '+' and '-' alike.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // On overflow or underflow, from_chars leaves value untouched but still moves ptr past the
  // match. The sign of the exponent then picks the result: "1e400" gives infinity and "1e-400"
  // gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Like strtod: overflow gives infinity, underflow 0.
    const std::string_view matched(text.data(), static_cast<std::size_t>(ptr - text.data()));
    const auto e = matched.find_first_of("eE");
    const bool underflow = e != std::string_view::npos && e + 1 < matched.size() && matched[e + 1] == '-';
    value = underflow ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

std::int32_t ParseLeadingInt(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The 64-bit accumulator stops at INT32_MAX + 1 so that a negative input negates to exactly
  // INT32_MIN. For example, "-2147483648" stays exact, while "99999999999" is capped and then
  // clamped to 2147483647.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) {
      value = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
      break;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

bool StartsWithNumber(std::string_view text) {
  text = SkipBlanks(text);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // ".5" counts as a number, but "." or "-." alone does not.
  if (!text.empty() && text[0] == '.') text.remove_prefix(1);
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::uint32_t ParseLeadingHex(std::string_view text) {
  text = SkipBlanks(text);
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) break;
    // OR-ing 0x20 folds 'A'..'F' onto 'a'..'f'.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + digit;
    // Returning as soon as the value passes 32 bits keeps the accumulator from wrapping. Nine
    // digits, such as "100000000", already give 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

std::int32_t SaturateToInt32(double value) {
  if (std::isnan(value)) return 0;
  // The range checks come before the cast, because converting an out-of-range double to int32 is
  // undefined behaviour.
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace talvern::server
