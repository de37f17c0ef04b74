#pragma once
// Read and write equations of custom items: where a number stands in an instrument reply (with the
// fixed texts the reply must hold) and how a client's number is wrapped into a command. The texts
// are parsed into a form once, when the item is loaded; evaluation then only walks the reply.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvern::server {

// Equation error numbers (device error numbers of ParseReply).
inline constexpr int kEqBadForm = 61;           // too short, or an unknown letter
inline constexpr int kEqBadLength = 62;         // 'C': Leng neither a terminator nor positive
inline constexpr int kEqNoField = 63;           // nothing left to read
inline constexpr int kEqTooManyBytes = 64;      // 'C' with Base 0: the reply is longer than 4 bytes
inline constexpr int kEqIncompleteCheck = 65;   // check text missing or check position negative
inline constexpr int kEqCheckFailed = 66;       // 66, 67, 68: first, second, third check text differs

// The command a write equation builds must fit the auxiliary request: 51 characters.
inline constexpr std::size_t kAuxRequestLimit = 51;

struct EquationCheck {
  bool present = false;   // the check position was given
  bool complete = false;  // ... and its text too
  int position = 0;
  std::string text;
};

struct ReadEquationForm {
  char letter = 0;  // 'A', 'B', 'C' or 'D'; 0 when the text is no read equation (61)
  int pos = 0;
  bool byTerminator = false;
  char terminator = 0;
  int length = 0;
  int base = 0;
  std::array<EquationCheck, 3> checks;
};

struct WriteEquationForm {
  char letter = 0;  // 'A', 'B', 'C' or 'D'; 0 when the text is no write equation (61)
  std::string pre;  // decoded
  std::string post;
  int digits = 0;
  int base = 16;    // 'B' is always hexadecimal
};

ReadEquationForm ParseReadEquation(std::string_view equation);
WriteEquationForm ParseWriteEquation(std::string_view equation);

// 0 and the number, or an equation error number. `byteCount` bounds the reply.
int EvaluateReadEquation(const ReadEquationForm& form, std::string_view reply, int byteCount, float& number);
// Appends the command for the client's value text to `destination`: 0, or 61 (nothing appended).
int EvaluateWriteEquation(const WriteEquationForm& form, std::string& destination, std::string_view valueText);
// The longest command the form can produce, whatever the value.
std::size_t WidestWriteText(const WriteEquationForm& form);

// The same, straight from the equation texts.
int RunReadEquation(std::string_view equation, std::string_view reply, int byteCount, float& number);
int RunWriteEquation(std::string& destination, std::string_view equation, std::string_view valueText);
int ReadEquationA(std::string_view equation, std::string_view reply, float& number);
int ReadEquationB(std::string_view equation, std::string_view reply, float& number);
int ReadEquationC(std::string_view equation, std::string_view reply, float& number, int byteCount);
int WriteEquationB(std::string_view equation, std::string& destination, std::string_view valueText);
int WriteEquationC(std::string_view equation, std::string& destination, std::string_view valueText);

}  // namespace talvern::server
