/*
 * Helpers the drivers share for the ASCII register protocol. They reshape a request between its
 * read and write forms around its first command letter and check a reply's echo, register and data
 * characters. They also map error replies and device-server messages to device error numbers and
 * read unit addresses, register numbers and reply data. None keeps state; those taking a
 * std::string edit it in place.
 */
#include "server/protocol/instrument_protocol.h"

#include "server/protocol/number_text.h"

namespace talvern::server {

namespace {

constexpr std::size_t kPrefixLookLimit = 50;
constexpr std::size_t kNumericLookLimit = 19;
// Letters whose reply data is checked after the echo.
constexpr std::string_view kRegisterLetters = "GPRWUX";
// Uppercase hex digits and CR only, so lowercase hex in reply data fails the check.
constexpr std::string_view kHexCharacters = "0123456789ABCDEF\r";
// What may follow a unit address: a command letter or a two-state / plain-number marker.
constexpr std::string_view kAddressFollowers = "GPRUVWXYZDES";

std::string_view SafeSub(std::string_view text, std::size_t from, std::size_t count = std::string_view::npos) {
  return from >= text.size() ? std::string_view() : text.substr(from, count);
}

}  // namespace

bool IsCommandLetter(char c) { return c != '\0' && kCommandLetters.find(c) != std::string_view::npos; }

// Example: "01?45" has '?' as its third character and is longer than 3, so it is an error reply.
bool IsNoReading(std::string_view reply) {
  if (reply.empty()) return false;
  return reply[0] == '?' || (reply.size() > 3 && reply[2] == '?') || (reply.size() > 4 && reply[3] == '?') ||
         (reply.size() > 6 && reply[5] == '?');
}

// Example: "*01R05" gives "*01".
std::string CutAtCommandLetter(std::string_view source) {
  for (std::size_t i = 0; i < source.size() && i < kPrefixLookLimit; ++i)
    if (IsCommandLetter(source[i])) return std::string(source.substr(0, i));
  return std::string(source);
}

// 'R' and 'G' are command letters themselves, so at most the found letter is swapped. Example:
// "*01R05" becomes "*01W05" and the result is 3.
std::size_t FindWriteLetter(std::string& request) {
  std::size_t i = 0;
  for (; i < request.size(); ++i) {
    if (request[i] == 'R') request[i] = 'W';
    if (request[i] == 'G') request[i] = 'P';
    if (IsCommandLetter(request[i])) break;
  }
  return i;
}

// Example: "*01W05 1234" becomes "*01R05\r" and the result is 3.
std::size_t MakeReadForm(std::string& request) {
  for (std::size_t i = 0; i < request.size(); ++i) {
    if (request[i] == 'W') request[i] = 'R';
    if (request[i] == 'P') request[i] = 'G';
    if (IsCommandLetter(request[i])) {
      request.resize(std::min(request.size(), i + 3));
      request.push_back('\r');
      return i;
    }
  }
  return std::string::npos;
}

// Example: letterPos 3 on "*01W05\r" with data "12\r" gives "*01W0512\r".
void PutWriteData(std::string& request, std::size_t letterPos, std::string_view data) {
  request.resize(std::min(request.size(), letterPos + 3));
  request.append(data);
}

// Only ASCII letters change; other bytes are left as they are.
void ToUpperAscii(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

// Only the first occurrence of the letter is checked; an expectedRegister of 0 or less skips the
// register test.
int CheckCommandEcho(std::string_view reply, char letter, int expectedRegister) {
  const std::size_t pos = reply.find(letter);
  if (pos == std::string_view::npos) return kErrNoEcho;
  if (expectedRegister > 0 && RegisterAt(reply, pos) != expectedRegister) return kErrWrongRegister;
  return static_cast<int>(pos);
}

int ValidateReply(std::string_view reply, char letter, int expectedRegister) {
  const std::size_t found = reply.find(letter);
  if (found == std::string_view::npos) return kErrNoEcho;
  if (expectedRegister > 0 && RegisterAt(reply, found) != expectedRegister) return kErrWrongRegister;
  const int pos = static_cast<int>(found);
  // Letters outside GPRWUX return the position without a data check.
  if (kRegisterLetters.find(letter) == std::string_view::npos) return pos;
  // Data starts after the letter and its two register characters.
  const std::string_view data = SafeSub(reply, static_cast<std::size_t>(pos) + 3);
  if (letter == 'X') {
    for (char c : data.substr(0, kNumericLookLimit))
      if (kNumericCharacters.find(c) == std::string_view::npos) return kErrBadCharacters;
    return pos;
  }
  if (data.find_first_of(kRegisterLetters) != std::string_view::npos) return kErrLetterInData;
  // 'U' data is only checked for register letters, not for hex characters.
  if (letter != 'U')
    for (char c : data)
      if (kHexCharacters.find(c) == std::string_view::npos) return kErrBadCharacters;
  return pos;
}

// Both checks run on their own, and 58 overrides 54 when both apply. "1234" gives 58 and "12.3"
// gives 0; "5\r" gives 58 too, since the CR makes it two characters.
int CheckNumericReading(std::string_view text) {
  int result = 0;
  for (char c : text.substr(0, kNumericLookLimit))
    if (kNumericCharacters.find(c) == std::string_view::npos) {
      result = kErrBadCharacters;
      break;
    }
  if (text.size() > 1 && text.find_first_of("E.") == std::string_view::npos) result = kErrNoDecimalPoint;
  return result;
}

int ErrorReplyNumber(std::string_view reply) {
  const std::size_t mark = reply.find('?');
  const int number = mark == std::string_view::npos ? 0 : ParseLeadingInt(SafeSub(reply, mark + 1));
  // Example: "?45" gives 45, while "?99" or a reply without '?' gives 42.
  if ((number >= 43 && number <= 50) || number == 56) return number;
  return kErrOtherErrorReply;
}

int DeviceServerMessage(std::string_view reply) {
  // Serial and Time are tested first, so a reply holding both Time and Terminal gives 57.
  if (reply.find("Serial") != std::string_view::npos || reply.find("Time") != std::string_view::npos)
    return kErrNoAnswer;
  if (reply.find("Terminal") != std::string_view::npos) return kErrDeviceServerPrompt;
  return 0;
}

int UnitAddress(std::string_view text) {
  if (text.size() < 3 || !IsHexDigit(text[0]) || !IsHexDigit(text[1])) return 0;
  // Example: "1FG" gives 0x1F, while "1F?" gives 0 because '?' is not a follower.
  if (kAddressFollowers.find(text[2]) == std::string_view::npos) return 0;
  return static_cast<int>(ParseLeadingHex(text.substr(0, 2)));
}

bool SameUnitAddress(std::string_view request, std::string_view reply) {
  const std::size_t star = request.find('*');
  // Without '*' the whole request is read; two texts that both lack an address compare equal at 0.
  const std::string_view afterStar = star == std::string_view::npos ? request : SafeSub(request, star + 1);
  return UnitAddress(afterStar) == UnitAddress(reply);
}

int RegisterAt(std::string_view text, std::size_t letterPos) {
  // Reads up to two hex digits and stops at the first non-hex one; "R0A" at 0 gives 10, and "R\r"
  // gives 0.
  const std::string_view digits = SafeSub(text, letterPos + 1, 2);
  std::size_t n = 0;
  while (n < digits.size() && IsHexDigit(digits[n])) ++n;
  return static_cast<int>(ParseLeadingHex(digits.substr(0, n)));
}

std::optional<std::string_view> ReplyData(std::string_view reply, std::size_t start) {
  std::string_view data = SafeSub(reply, start);
  data = data.substr(0, data.find('\r'));
  if (data.empty()) return std::nullopt;
  return data;
}

std::optional<std::uint32_t> HexReplyData(std::string_view reply, std::size_t start) {
  const auto data = ReplyData(reply, start);
  // front() always has a character here, as ReplyData returns nullopt for empty data.
  if (!data || !IsHexDigit(data->front())) return std::nullopt;
  return ParseLeadingHex(*data);
}

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  // Only spaces are removed; tabs and CR stay.
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

}  // namespace talvern::server
