// Family D instruments (device types 30 and above): barometric and environmental instruments that
// answer a line request with a line of readings and units, lines of integers, status lines and
// status words. Their registers answer like the other families' ("R", "W", "Z", "D"/"E").
#include "platform/com/c_locale_text.h"
#include "tools/simulator/instrument.h"

namespace talvern::sim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = platform::AsciiUpper(c);
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

ParsedRequest LineRequest(int address, char letter, std::string reg, std::string data) {
  ParsedRequest r;
  r.valid = true;
  r.lineForm = true;
  r.address = address;
  r.addressText = address == 0 ? "" : std::string("0") + "0123456789ABCDEF"[address];
  r.letter = letter;
  r.reg = std::move(reg);
  r.data = std::move(data);
  return r;
}

}  // namespace

ParsedRequest ParseLineFormRequest(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  // "*SR0" + unit + line number.
  if (text.size() == 6 && text.substr(0, 4) == "*SR0" && HexValue(text[4]) >= 0)
    return LineRequest(HexValue(text[4]), 'V', std::string("0") + text[5], "");
  // Unit digit, "00", then a command letter and its register.
  if (text.size() >= 6 && HexValue(text[0]) >= 0 && text.substr(1, 2) == "00") {
    const char letter = platform::AsciiUpper(text[3]);
    if (std::string_view("GPRUVWXYZDE").find(letter) == std::string_view::npos) return {};
    std::string reg(text.substr(4, 2));
    for (char& c : reg) c = platform::AsciiUpper(c);
    return LineRequest(HexValue(text[0]), letter, std::move(reg), std::string(text.substr(6)));
  }
  return {};
}

void Instrument::SeedLines() {
  // Three integers (the second the line's status count), then pairs of reading and unit.
  registers_["V01"] = "1 2 3 25.0 C 1013.2 mbar";
  registers_["V02"] = "5 7 1 2 3 4 5 6";
  // Status line: a name field and a status word in base 2 from the 13th character.
  registers_["V03"] = "1 BARO01    0111111";
  registers_["V04"] = "3F";
  registers_["V05"] = "21.5 45.0";
  registers_["V06"] = "BARO-7 v2.1";
}

std::string Instrument::AnswerLine(const ParsedRequest& request) const {
  const auto it = registers_.find("V" + request.reg);
  return it != registers_.end() ? it->second : "No data";
}

}  // namespace talvern::sim
