#pragma once
// One simulated instrument: its registers and how it answers a request of the command protocol.
// Pure: no time, no I/O, no lock. The simulator owns instruments and serialises access to them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvern::sim {

// Device types 0-9 answer like family A, 10-19 like family B; they differ in their set-up registers.
// Device types 20-29 (family C) answer reads of X, U, V and Y in words, without an echo; device
// types 30 and above (family D) answer line requests with lines of readings or integers.
enum class Family { A, B, C, D };
Family FamilyOf(int deviceType);

// A request split into its parts: "*", unit address (two hexadecimal digits, absent for address 0),
// command letter, two register characters, data. Text is taken without its carriage return.
struct ParsedRequest {
  bool valid = false;
  int address = 0;
  std::string addressText;  // exactly as sent ("" for address 0), upper case
  char letter = 0;
  std::string reg;          // up to two characters, upper case
  std::string data;
  bool lineForm = false;  // one of family D's own request shapes (see ParseLineFormRequest)
  // The instrument's echo: address, letter and register.
  std::string Echo() const { return addressText + letter + reg; }
};
ParsedRequest ParseRequest(std::string_view text);
// Family D's request shapes without the usual "*" + address: "N00" + command (unit address N, one
// hexadecimal digit) and "*SR0" + N + x (line x of unit N, as V0x). Not valid for anything else.
ParsedRequest ParseLineFormRequest(std::string_view text);

// Highest unit address the protocol's two hexadecimal digits are used for.
constexpr int kMaxUnitAddress = 199;

class Instrument {
 public:
  explicit Instrument(int deviceType);

  int deviceType() const { return deviceType_; }
  Family family() const { return FamilyOf(deviceType_); }

  // command is a letter and two register characters ("X01", "R08", "U01", "G05", "D03").
  // Writes and their reads share a register: "W08" is "R08", "P05" is "G05", "E03" is "D03".
  // Returns false for a command text that names no register.
  bool Set(std::string_view command, std::string data);
  std::optional<std::string> Get(std::string_view command) const;

  // The instrument's reply without line end; empty when it does not answer (unknown letter).
  std::string Answer(const ParsedRequest& request);

 private:
  // Family C: the word replies, or nothing for commands answered like the register families.
  std::optional<std::string> AnswerInWords(const ParsedRequest& request) const;
  // Family D: line requests ('V' bank) answer the stored line without echo, "No data" when unset.
  std::string AnswerLine(const ParsedRequest& request) const;
  void SeedLines();

  int deviceType_;
  std::map<std::string, std::string> registers_;  // key: bank letter + register, upper case
};

// Text of a reading as the instruments send it: fixed decimals, always with a decimal point.
std::string FormatReading(double value, int decimals = 3);

}  // namespace talvern::sim
