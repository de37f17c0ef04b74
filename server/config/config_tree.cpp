/*
 * Turns the text form of a stored communication-device number into a clamped 32-bit setting:
 * FindNumericRule picks a row of the rule table by case-insensitive name, and ApplyNumericRule
 * reads the text with LeadingDecimal and clamps it by that row.
 */
#include "server/config/config_tree.h"

#include <array>
#include <limits>

namespace talvern::tree {
namespace {

// Rows follow NumericRule's field order. A result need not equal its bound: ReadTOConst's low is 0
// but -1 gives 20, and PortNumber 0 gives 1 while 70000 gives 59999.
constexpr std::array<NumericRule, 20> kRules{{
    {kCommDevice, 4, 0, 0, 255, 0},
    {kPortNumber, 1000, 1, 1, 59999, 59999},
    {kReadInterval, 2500, 0, 0, 300000, 300000},
    {kResponseWaitTime, 1000, 50, 50, 30000, 30000},
    {kHostResolveTimeout, 10000, 100, 100, 30000, 30000},
    {kInitializeWaitTime, 1000, 500, 500, 30000, 30000},
    {kReadTOConst, 10, 0, 20, 1000, 1000},
    {kReadTOFactor, 40, 0, 20, 1000, 1000},
    {kReadIntTO, 50, 0, 20, 1000, 1000},
    {kWriteTOFactor, 0, 0, 20, 1000, 1000},
    {kWriteTOConst, 0, 0, 20, 1000, 1000},
    {kForceProtocolIndex, -1, -1, -1, 100, 100},
    {kForceQuality, 0, 0, 0, 1, 1},
    {kDisableComm, 0, 0, 0, 1, 1},
    {kBufSize, 25, 20, 20, 500, 500},
    // Recovery mode 2 is only reachable by storing exactly 2: larger numbers fall back to 1.
    {kXNSRecovery, 0, 1, 0, 2, 1},
    {kFailCount, 3, 3, 3, 20, 20},
    {kDeferCount, 0, 1, 0, 2, 2},
    {kAccessMode, 0, 1, 0, 2, 2},
    {kAccessTimeMinimal, -1, 1, 0, 20000, 20000},
}};

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The length is tested first, so a prefix longer than the text is simply false.
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::optional<NumericRule> FindNumericRule(std::string_view valueName) {
  // The first matching row in table order wins, and a copy of it is returned.
  for (const auto& rule : kRules) {
    if (EqualsNoCase(valueName, rule.name)) return rule;
  }
  return std::nullopt;
}

std::int64_t LeadingDecimal(std::string_view text) {
  // Blanks and digits by their ASCII codes: isspace and isdigit ask the locale's character classes.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign at most: "--5" reads 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t n = 0;
  // 2^31 lets a negative number reach INT32_MIN exactly, and saturating there keeps n far from
  // int64 overflow on long runs of digits.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > kLimit) n = kLimit;  // saturate; clamps below work on the sign and size only
  }
  if (negative) return -n;
  // "99999999999" saturates at 2^31 and is returned as 2147483647.
  return n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max() : n;
}

std::int32_t ApplyNumericRule(const NumericRule& rule, std::string_view text) {
  const std::int64_t n = LeadingDecimal(text);
  // Low is tested first; text without digits reads 0, so an empty XNSRecovery (low 1) gives 0.
  if (n < rule.low) return rule.belowLowGives;
  if (n > rule.high) return rule.aboveHighGives;
  return static_cast<std::int32_t>(n);
}

}  // namespace talvern::tree
