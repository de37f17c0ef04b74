#pragma once
// The custom item editor's equations and the item definition text it builds from its fields.
#include <array>
#include <string>
#include <vector>

namespace talvern::setbench {

inline constexpr int kArgumentsPerSide = 5;
inline constexpr std::size_t kMaxCustomItemNameChars = 20;

enum class ArgumentKind { None = 0, TextLength = 1, Number = 2 };

struct ArgumentDescriptor {
  std::string label;
  long minimum = 0;
  long maximum = 100;
  ArgumentKind kind = ArgumentKind::None;
};

struct EquationRow {
  const char* listText;
  char letter;
  const char* access;  // Readable, Writable, On Call, Read Once letters
  long responseMin;
  long responseMax;
  long deviceType;
  bool requestEditable;
  const char* readExpression;
  const char* readArguments;
  const char* writeExpression;
  const char* writeArguments;
};

// The four equations in list order.
const std::array<EquationRow, 4>& Equations();
// The row of a list index; an index outside the table gives the first row.
const EquationRow& EquationAt(int index);

// Splits an argument list at commas into at most five descriptors.
std::vector<ArgumentDescriptor> ParseArgumentList(const std::string& list);
ArgumentDescriptor ParseArgumentDescription(const std::string& description);

// A number argument's text as the editor leaves it: the decimal value clamped to its range.
std::string ClampArgument(const ArgumentDescriptor& descriptor, const std::string& text);

// The characters an argument's edit takes: the digits of its maximum and one more for a number,
// its maximum and one more for any other.
int ArgumentEditLimit(const ArgumentDescriptor& descriptor);

// For each argument of the equation with the argument list `to`, the argument of `from` with the
// same description, or -1: an argument keeps its text when the equation changes, and no text moves
// into the place of another argument.
std::array<int, kArgumentsPerSide> CarriedArgumentSlots(const std::string& from, const std::string& to);

// How one access check box starts for an equation's letter group.
struct AccessBox {
  bool checked = false;
  bool enabled = false;
};
// Access boxes in the order Readable, Writable, On Call, Read Once.
std::array<AccessBox, 4> AccessBoxes(const char* accessLetters);

struct CustomItemFields {
  int equation = 0;
  std::string itemName;
  std::string request;
  std::string responseType;
  std::string deviceType;
  bool readable = false;
  bool writable = false;
  bool onCall = false;
  bool readOnce = false;
  std::array<std::string, kArgumentsPerSide> readArguments;
  std::array<std::string, kArgumentsPerSide> writeArguments;
  bool duplicateName = false;  // the target device has an item of that name already
};

struct CustomItemBuild {
  std::string missing;     // the entries to complete, each with its blanks; empty when complete
  std::string refusal;     // a message for text the stored definition cannot carry
  std::string definition;  // built when both are empty
};

// Checks the fields and builds the definition text.
CustomItemBuild BuildCustomItemDefinition(const CustomItemFields& fields);

}  // namespace talvern::setbench
