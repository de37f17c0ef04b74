/*
 * Parses read and write equation texts into forms and evaluates them. A read form locates a number
 * in an instrument reply, checks up to three fixed texts at given positions, and yields a float or
 * an equation error number. A write form wraps a client's integer between a prefix and a suffix.
 * Texts are cut to 100 characters and split on commas. 'A' reads with ParseLeadingDouble, 'B'
 * reads a hexadecimal number, and 'C' reads an integer in a given base or, with base 0, raw
 * little-endian bytes; 'D' reads and writes nothing. The Run*, ReadEquation* and WriteEquation*
 * entries parse and evaluate in one call.
 */
#include "server/protocol/equations.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>

#include "server/protocol/number_text.h"
#include "server/protocol/text_escapes.h"

namespace talvern::server {

namespace {

// Characters of an equation text beyond this count are ignored.
constexpr std::size_t kEquationLimit = 100;
// 'A' and 'B' split into at most 8 arguments; 'C' splits into 10 because it carries a base before
// its checks.
constexpr std::size_t kShortArgumentCount = 8;
constexpr std::size_t kLongArgumentCount = 10;
// Limit passed to UnescapeText for the write prefix and suffix.
constexpr int kUnescapeLimit = 100;

// Like substr, but gives an empty view instead of throwing when from is past the end.
std::string_view SafeSub(std::string_view text, std::size_t from, std::size_t count = std::string_view::npos) {
  return from >= text.size() ? std::string_view() : text.substr(from, count);
}

// strtol-like: blanks, sign, "0x" for base 16, then the digits of the base. Bases outside 2..36
// read nothing.
double ParseIntegerInBase(std::string_view text, int base) {
  if (base < 2 || base > 36) return 0.0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" is skipped only when a hex digit follows, so "0x" alone reads as 0: the '0' is a digit
  // and the 'x' stops the loop.
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      IsHexDigit(text[i + 2]))
    i += 2;
  // A number too long for 64 bits stays at the largest one rather than wrapping.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // 99 marks a character that is not alphanumeric; it is at least any base, so the loop stops
    // there.
    int digit = 99;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    if (digit >= base) break;
    // Tests value*base+digit <= kMax without overflowing. Example, base 10: value
    // 922337203685477580 with digit 8 exceeds (kMax-8)/10 = 922337203685477579, so the value
    // saturates at kMax.
    value = value <= (kMax - digit) / base ? value * base + digit : kMax;
  }
  // Negation is applied last; -kMax still fits in 64 bits.
  return static_cast<double>(negative ? -value : value);
}

// The reply as a text: up to its byte count and its first NUL.
std::string_view ReplyText(std::string_view reply, int byteCount) {
  // A negative byte count reads as 0, and a count above the size reads as the whole reply.
  reply = reply.substr(0, std::min<std::size_t>(reply.size(), byteCount < 0 ? 0 : byteCount));
  return reply.substr(0, reply.find('\0'));
}

// Checks are applied in order, and each failing check overwrites the error, so the last failing
// check's number (66+k) is returned. The incoming error survives only when no check sets another.
int RunChecks(const ReadEquationForm& form, std::string_view reply, bool terminated, int error) {
  for (std::size_t k = 0; k < form.checks.size(); ++k) {
    const EquationCheck& check = form.checks[k];
    if (!check.present) continue;
    // A check with a position but no text, or with a negative position, is an error only when the
    // field was not ended by its terminator.
    if (check.position < 0 || !check.complete) {
      if (!terminated) error = kEqIncompleteCheck;
    } else if (SafeSub(reply, static_cast<std::size_t>(check.position), check.text.size()) != check.text) {
      error = kEqCheckFailed + static_cast<int>(k);
    }
  }
  return error;
}

// The field starts at pos (a negative pos counts as 0) in the reply cut at its byte count and
// first NUL. It ends at the terminator or after length characters, while the checks look at the
// whole cut reply.
int EvaluateAOrB(const ReadEquationForm& form, std::string_view replyBytes, int byteCount, float& number) {
  const std::string_view reply = ReplyText(replyBytes, byteCount);
  std::string_view field = SafeSub(reply, static_cast<std::size_t>(std::max(form.pos, 0)));
  bool terminated = false;
  int error = 0;
  if (form.byTerminator) {
    const std::size_t at = field.find(form.terminator);
    // A terminator at the field's very first character does not count: the field stays the rest of
    // the reply and terminated stays false.
    if (at != std::string_view::npos && at > 0) {
      field = field.substr(0, at);
      terminated = true;
    } else if (field.empty()) {
      error = kEqNoField;
    }
  } else if (form.length > 0) {
    field = field.substr(0, std::min<std::size_t>(field.size(), form.length));
  }
  error = RunChecks(form, reply, terminated, error);
  if (error != 0) return error;
  // 'B' reads hexadecimal, for example "1F" gives 31; 'A' uses ParseLeadingDouble.
  number = form.letter == 'A' ? static_cast<float>(ParseLeadingDouble(field))
                              : static_cast<float>(ParseIntegerInBase(field, 16));
  return 0;
}

// Base 0 reads the reply's bytes as one little-endian unsigned number.
int ReadBytes(std::string_view reply, float& number) {
  // Example: the bytes 0x34 0x12 give 0x1234 = 4660. The loop runs from the last byte to the
  // first, so the first byte is the lowest.
  if (reply.empty()) return kEqNoField;
  if (reply.size() > 4) return kEqTooManyBytes;
  std::uint32_t value = 0;
  for (std::size_t i = reply.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(reply[i]);
  // Values above 2^24 are rounded to the nearest float.
  number = static_cast<float>(value);
  return 0;
}

int EvaluateC(const ReadEquationForm& form, std::string_view replyBytes, int byteCount, float& number) {
  // Cut by byte count only, not at NUL, because base 0 reads raw bytes that may be zero; the
  // checks below still get the NUL-cut text.
  const std::string_view reply =
      replyBytes.substr(0, std::min<std::size_t>(replyBytes.size(), byteCount < 0 ? 0 : byteCount));
  const std::size_t start = static_cast<std::size_t>(std::max(form.pos, 0));
  std::string_view field;
  bool terminated = false;
  int error = 0;
  if (form.byTerminator) {
    // The terminator only tells whether there is a field; the number ends at its first non-digit,
    // even where the terminator is a digit of the base.
    const std::size_t at = start < reply.size() ? reply.find(form.terminator, start) : std::string_view::npos;
    terminated = at != std::string_view::npos && at > start;
    if (!terminated && start >= reply.size()) error = kEqNoField;
    field = SafeSub(reply, start);
  } else if (form.length <= 0) {
    error = kEqBadLength;
  } else {
    field = SafeSub(reply, start, static_cast<std::size_t>(form.length));
  }
  error = RunChecks(form, ReplyText(reply, byteCount), terminated, error);
  if (error != 0) return error;
  if (form.base != 0) {
    // Digits stop at a NUL or at the first character outside the base; for example base 10 over
    // "123\r" gives 123.
    number = static_cast<float>(ParseIntegerInBase(field.substr(0, field.find('\0')), form.base));
    return 0;
  }
  // For base 0 the field must start inside the reply and, with a fixed length, end inside it; pos
  // 2 with length 2 needs at least 4 bytes. ReadBytes is then given the whole cut reply, not only
  // the field.
  const bool within = start < reply.size() &&
                      (form.byTerminator || start + static_cast<std::size_t>(form.length) <= reply.size());
  if (!within) return kEqNoField;
  return ReadBytes(reply, number);
}

// A digits value of 1..4 pads with zeros, and any other value gives no padding. Hex prints the
// two's-complement bits (-1 gives FFFFFFFF), and other bases give an empty text. Example: 26 with
// 4 digits in base 16 gives "001A".
std::string FormatNumber(std::int32_t v, int digits, int base) {
  const int width = digits >= 1 && digits <= 4 ? digits : 0;
  char buffer[32];
  if (base == 16) std::snprintf(buffer, sizeof buffer, "%0*X", width, static_cast<std::uint32_t>(v));
  else if (base == 10) std::snprintf(buffer, sizeof buffer, "%0*ld", width, static_cast<long>(v));
  else buffer[0] = '\0';
  return buffer;
}

}  // namespace

ReadEquationForm ParseReadEquation(std::string_view equation) {
  equation = equation.substr(0, std::min(equation.size(), kEquationLimit));
  ReadEquationForm form;
  // Under 3 characters the form keeps letter 0, which evaluates to kEqBadForm.
  if (equation.size() < 3) return form;
  const char letter = equation[0];
  if (letter != 'A' && letter != 'B' && letter != 'C' && letter != 'D') return form;
  form.letter = letter;
  if (letter == 'D') return form;

  std::array<std::string, kLongArgumentCount> args{};
  const std::size_t capacity = letter == 'C' ? kLongArgumentCount : kShortArgumentCount;
  // n is compared below with argument numbers counted from 1.
  const int n = SplitCommaList(equation.substr(1), std::span(args.data(), capacity));
  form.pos = ParseLeadingInt(args[0]);
  // A leading 'x' makes the rest a hexadecimal terminator byte; anything else is a length.
  if (!args[1].empty() && args[1][0] == 'x') {
    form.byTerminator = true;
    form.terminator = static_cast<char>(ParseLeadingHex(std::string_view(args[1]).substr(1)) & 0xFF);
  } else {
    form.length = ParseLeadingInt(args[1]);
  }
  if (letter == 'C') form.base = ParseLeadingInt(args[2]);
  const int firstCheck = letter == 'C' ? 4 : 3;  // counted from 1, as the arguments are written
  // For 'A'/'B', check k takes its position from argument 3+2k and its text from argument 4+2k;
  // for 'C' each is one later. With 3 arguments, check 0 is present but not complete.
  for (int k = 0; k < 3; ++k) {
    const int at = firstCheck + 2 * k;
    EquationCheck& check = form.checks[k];
    check.present = n >= at;
    check.complete = n >= at + 1;
    if (check.present) check.position = ParseLeadingInt(args[at - 1]);
    if (check.complete) check.text = args[at];
  }
  return form;
}

WriteEquationForm ParseWriteEquation(std::string_view equation) {
  equation = equation.substr(0, std::min(equation.size(), kEquationLimit));
  WriteEquationForm form;
  // Write texts need at least 5 characters, or the form keeps letter 0.
  if (equation.size() < 5) return form;
  const char letter = equation[0];
  if (letter != 'A' && letter != 'B' && letter != 'C' && letter != 'D') return form;
  form.letter = letter;
  if (letter == 'A' || letter == 'D') return form;

  std::array<std::string, kShortArgumentCount> args{};
  // 'B' arguments are pre, digits, post; 'C' arguments are pre, digits, base, post.
  SplitCommaList(equation.substr(1), args);
  UnescapeText(form.pre, args[0], kUnescapeLimit);
  form.digits = ParseLeadingInt(args[1]);
  if (letter == 'C') form.base = ParseLeadingInt(args[2]);
  UnescapeText(form.post, args[letter == 'C' ? 3 : 2], kUnescapeLimit);
  return form;
}

int EvaluateReadEquation(const ReadEquationForm& form, std::string_view reply, int byteCount, float& number) {
  switch (form.letter) {
    case 'A':
    case 'B': return EvaluateAOrB(form, reply, byteCount, number);
    case 'C': return EvaluateC(form, reply, byteCount, number);
    // 'D' succeeds and leaves number unchanged.
    case 'D': return 0;
    default: return kEqBadForm;
  }
}

int EvaluateWriteEquation(const WriteEquationForm& form, std::string& destination, std::string_view valueText) {
  if (form.letter == 0) return kEqBadForm;
  // 'A' and 'D' succeed and append nothing.
  if (form.letter != 'B' && form.letter != 'C') return 0;
  destination += form.pre;
  // Only the leading integer of the value text is used; base 10 with 3 digits turns "7" into
  // "007".
  destination += FormatNumber(ParseLeadingInt(valueText), form.digits, form.base);
  destination += form.post;
  return 0;
}

std::size_t WidestWriteText(const WriteEquationForm& form) {
  if (form.letter != 'B' && form.letter != 'C') return 0;
  // Uses the widest number, since zero padding never exceeds 4 characters. The result depends only
  // on the form, so it can be compared with kAuxRequestLimit once when the item is loaded.
  const std::size_t number = form.base == 16 ? 8 : form.base == 10 ? 11 : 0;  // "FFFFFFFF", "-2147483648"
  return form.pre.size() + number + form.post.size();
}

int RunReadEquation(std::string_view equation, std::string_view reply, int byteCount, float& number) {
  return EvaluateReadEquation(ParseReadEquation(equation), reply, byteCount, number);
}

int RunWriteEquation(std::string& destination, std::string_view equation, std::string_view valueText) {
  return EvaluateWriteEquation(ParseWriteEquation(equation), destination, valueText);
}

int ReadEquationA(std::string_view equation, std::string_view reply, float& number) {
  const ReadEquationForm form = ParseReadEquation(equation);
  // A form of another letter gives kEqBadForm; the whole reply size serves as the byte count.
  return form.letter == 'A' ? EvaluateAOrB(form, reply, static_cast<int>(reply.size()), number) : kEqBadForm;
}

int ReadEquationB(std::string_view equation, std::string_view reply, float& number) {
  const ReadEquationForm form = ParseReadEquation(equation);
  return form.letter == 'B' ? EvaluateAOrB(form, reply, static_cast<int>(reply.size()), number) : kEqBadForm;
}

int ReadEquationC(std::string_view equation, std::string_view reply, float& number, int byteCount) {
  const ReadEquationForm form = ParseReadEquation(equation);
  return form.letter == 'C' ? EvaluateC(form, reply, byteCount, number) : kEqBadForm;
}

// Returns 0 whatever the text; only a 'B' form appends anything.
int WriteEquationB(std::string_view equation, std::string& destination, std::string_view valueText) {
  const WriteEquationForm form = ParseWriteEquation(equation);
  if (form.letter == 'B') EvaluateWriteEquation(form, destination, valueText);
  return 0;
}

int WriteEquationC(std::string_view equation, std::string& destination, std::string_view valueText) {
  const WriteEquationForm form = ParseWriteEquation(equation);
  if (form.letter == 'C') EvaluateWriteEquation(form, destination, valueText);
  return 0;
}

}  // namespace talvern::server
