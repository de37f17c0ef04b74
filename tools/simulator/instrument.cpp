#include "tools/simulator/instrument.h"

#include <cctype>

#include "platform/com/c_locale_text.h"

namespace talvern::sim {
namespace {

constexpr std::string_view kCommandLetters = "GPRUVWXYZ";

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsCommandLetter(char c) { return kCommandLetters.find(c) != std::string_view::npos; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = platform::AsciiUpper(c);
  return out;
}

// Register bank of a command letter: a write lands where its read looks.
char BankOf(char letter) {
  switch (letter) {
    case 'W': return 'R';
    case 'P': return 'G';
    case 'E': return 'D';
    default: return letter;
  }
}

bool IsRegisterLetter(char c) { return IsCommandLetter(c) || c == 'D' || c == 'E'; }

}  // namespace

Family FamilyOf(int deviceType) {
  if (deviceType >= 30) return Family::D;
  return deviceType >= 20 ? Family::C : deviceType >= 10 ? Family::B : Family::A;
}

ParsedRequest ParseRequest(std::string_view text) {
  ParsedRequest r;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (ParsedRequest line = ParseLineFormRequest(text); line.valid) return line;
  if (text.size() < 2 || text[0] != '*') return r;
  const std::string t = Upper(text);
  size_t i = 1;
  // 'D' and 'E' are hexadecimal digits too: an address is two digits followed by a letter.
  if (t.size() >= 4 && IsHex(t[1]) && IsHex(t[2]) && IsRegisterLetter(t[3])) {
    r.addressText = t.substr(1, 2);
    r.address = std::stoi(r.addressText, nullptr, 16);
    i = 3;
  }
  if (!IsRegisterLetter(t[i])) return r;
  r.letter = t[i];
  r.reg = t.substr(i + 1, 2);
  if (t.size() > i + 3) r.data = std::string(text.substr(i + 3));  // data as sent
  r.valid = true;
  return r;
}

Instrument::Instrument(int deviceType) : deviceType_(deviceType) {
  // Set-up registers the drivers read before decoding: neutral values (one digit, no range scaling).
  if (family() == Family::D) {
    SeedLines();
  } else if (family() == Family::A) {
    registers_["R07"] = "00";  // range code: none of the scaled ranges
    registers_["R08"] = "01";  // decimal point 1
  } else if (family() == Family::B) {
    registers_["R0C"] = "10";  // decimal point 1
    registers_["R07"] = "00";  // flag off
    registers_["R05"] = "00";  // range code
  }
}

bool Instrument::Set(std::string_view command, std::string data) {
  if (command.size() != 3 || !IsRegisterLetter(platform::AsciiUpper(command[0])))
    return false;
  std::string key = Upper(command);
  key[0] = BankOf(key[0]);
  registers_[key] = std::move(data);
  return true;
}

std::optional<std::string> Instrument::Get(std::string_view command) const {
  if (command.size() != 3) return std::nullopt;
  std::string key = Upper(command);
  key[0] = BankOf(key[0]);
  auto it = registers_.find(key);
  if (it == registers_.end()) return std::nullopt;
  return it->second;
}

std::string Instrument::Answer(const ParsedRequest& request) {
  if (!request.valid) return {};
  if (family() == Family::D && request.letter == 'V') return AnswerLine(request);
  if (request.lineForm && family() != Family::D) return {};
  if (family() == Family::C)
    if (auto words = AnswerInWords(request)) return *words;
  const std::string echo = request.Echo();
  const std::string key = std::string(1, BankOf(request.letter)) + request.reg;
  switch (request.letter) {
    case 'R': case 'G': case 'U': case 'X': case 'V': case 'Y': {
      auto it = registers_.find(key);
      if (it != registers_.end()) return echo + it->second;
      // An unset register reads as zero in the form its command carries.
      if (request.letter == 'X') return echo + "0.000";
      if (request.letter == 'U') return echo + "0";
      return echo + "000000";
    }
    case 'W': case 'P':
      if (!request.data.empty()) registers_[key] = Upper(request.data);
      return echo;
    case 'D': case 'E':
      registers_[key] = std::string(1, request.letter);
      return echo;
    case 'Z':
      return echo;
    default:
      return {};
  }
}

std::string FormatReading(double value, int decimals) {
  if (decimals < 1) decimals = 1;
  if (decimals > 9) decimals = 9;
  return platform::FormatC("%.*f", decimals, value);
}

}  // namespace talvern::sim
