/*
 * Describes the four custom-item equations and turns the editor's fields into one stored
 * definition text. A row's argument list, such as "Pos:0-9,Leng:0-15", is split into descriptors
 * that give each argument a kind and a range. Those descriptors set the edit limits, clamp typed
 * numbers, decide which arguments survive an equation change and drive the final checks.
 * BuildCustomItemDefinition first collects every missing entry, then refuses text the stored form
 * cannot carry, and only then assembles the request, the argument groups and the '~'-separated
 * tail.
 */
#include "config/store/custom_item_definition.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "config/store/setbench_texts.h"
#include "config/store/typed_text.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

constexpr char kItemNameField[] = "OPC Item Name";

// The server skips a definition of this many characters or more.
constexpr std::size_t kMaxDefinitionChars = tree::kMaxValueDataBytes - 1;

constexpr std::array<EquationRow, 4> kEquations{{
    {"Eq 1 -- Simple String Input/Output", '1', "rWms", 50, 51, 22, false, "Str(DEVICE)", "", "Str(OPC)", ""},
    {"Eq A -- Number. Ascii Response. Read Only", 'A', "R__t", 61, 61, 22, true, "Val(Mid(DEVICE,Pos,Leng))",
     "Pos:0-9,Leng:0-15", "", ""},
    {"Eq B -- Number Hex Response.", 'B', "rwms", 61, 61, 22, true, "Val(Mid(DEVICE,Pos,Leng))",
     "Pos:0-9,Leng:0-15", "PreStr & Val(OPC,Digits,Base) & PostStr", "PreStr(0-12),Digits:0-8,PostStr(0-12)"},
    {"Eq C -- Number Decimal/Hex Response.", 'C', "rwms", 61, 61, 22, true, "Val(Mid(DEVICE,Pos,Leng),Base)",
     "Pos:0-9,Leng:0-15,Base:10-16", "PreStr & Val(OPC,Digits,Base) & PostStr",
     "PreStr(0-12),Digits:0-8,Base:10-16,PostStr(0-12)"},
}};

// An optional minus and at most nine digits, nothing else.
bool IsWholeNumber(std::string_view text) {
  // A leading minus is skipped before the digit check, so "-12" is tested as "12". At most nine
  // digits keeps the value inside the range of long, so the atol below cannot overflow.
  const std::string_view digits = text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
  return digits.size() <= 9 && IsDigitsOnly(digits);
}

// What the argument's edit would have let through when left: a whole number within its range, or a
// text within the edit's limit.
bool ArgumentFits(const ArgumentDescriptor& descriptor, const std::string& text) {
  if (descriptor.kind == ArgumentKind::Number) {
    if (!IsWholeNumber(text)) return false;
    // Example: for "Pos:0-9" the text "12" passes the digit check, but 12 is above the maximum 9,
    // so it does not fit.
    const long value = std::atol(text.c_str());
    return value >= descriptor.minimum && value <= descriptor.maximum;
  }
  // A text-length argument may be as long as its edit's limit, its maximum plus one, so
  // "PreStr(0-12)" takes up to 13 characters. An argument of kind None always fits.
  if (descriptor.kind == ArgumentKind::TextLength)
    return text.size() <= static_cast<std::size_t>(ArgumentEditLimit(descriptor));
  return true;
}

// Only spaces are stripped, not tabs or other blanks; a text made of spaces alone gives an empty
// string.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Appends the non-empty arguments up to the count: the first, then each further one after a comma.
void AppendArguments(std::string& out, const std::array<std::string, kArgumentsPerSide>& arguments,
                     std::size_t count) {
  // Empty slots are skipped, and whether a comma goes first depends on the slot's position. Build
  // only gets here after every described argument was checked non-empty, so the commas come out
  // evenly.
  for (std::size_t i = 0; i < count && i < arguments.size(); ++i) {
    if (arguments[i].empty()) continue;
    if (i > 0) out += ',';
    out += arguments[i];
  }
}

}  // namespace

const std::array<EquationRow, 4>& Equations() { return kEquations; }

const EquationRow& EquationAt(int index) {
  // An index of -1 or 4 falls back to the row "Eq 1".
  return (index < 0 || index >= static_cast<int>(kEquations.size())) ? kEquations[0]
                                                                       : kEquations[static_cast<std::size_t>(index)];
}

// The label keeps the whole description, range included, because CarriedArgumentSlots compares
// full labels. The first '(' or ':' chooses the kind: "PreStr(0-12)" becomes a text length 0..12,
// with atol stopping at the ')', and "Base:10-16" becomes a number 10..16. No mark, or a mark at
// the start, leaves kind None with the default range 0..100.
ArgumentDescriptor ParseArgumentDescription(const std::string& description) {
  ArgumentDescriptor descriptor;
  descriptor.label = description;
  const std::size_t mark = description.find_first_of("(:");
  if (mark == std::string::npos || mark == 0) return descriptor;
  descriptor.kind = description[mark] == '(' ? ArgumentKind::TextLength : ArgumentKind::Number;
  const std::string range = description.substr(mark + 1);
  if (range.empty()) {
    // A mark with nothing after it, as in "X:", gives 50 for both ends.
    descriptor.minimum = descriptor.maximum = 50;
    return descriptor;
  }
  descriptor.minimum = std::atol(range.c_str());
  const std::size_t dash = range.find('-');
  // Without a dash the range is that one value: "X:7" gives 7..7.
  descriptor.maximum = dash == std::string::npos ? descriptor.minimum : std::atol(range.c_str() + dash + 1);
  return descriptor;
}

std::vector<ArgumentDescriptor> ParseArgumentList(const std::string& list) {
  std::vector<ArgumentDescriptor> descriptors;
  if (list.empty()) return descriptors;
  std::size_t from = 0;
  // At most kArgumentsPerSide descriptors are made, and anything after the fifth piece is dropped.
  // On the last piece comma is npos, so substr takes the rest of the list.
  while (descriptors.size() < kArgumentsPerSide) {
    const std::size_t comma = list.find(',', from);
    descriptors.push_back(ParseArgumentDescription(list.substr(from, comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return descriptors;
}

std::string ClampArgument(const ArgumentDescriptor& descriptor, const std::string& text) {
  if (descriptor.kind != ArgumentKind::Number) return text;
  // "1.5" or a grouped "1.000" stays as typed, for Apply to refuse: its leading digits became another
  // number unseen. Blanks around a number go.
  const std::string number = Trim(text);
  // Empty text is not refused here. It falls through, atol gives 0 and the clamp turns it into the
  // minimum: "0" for "Leng:0-15", "10" for "Base:10-16".
  if (!number.empty() && !IsWholeNumber(number)) return text;
  // atol skips leading blanks and stops at trailing ones, so " 20 " for "Pos:0-9" becomes "9".
  const long value = std::clamp(std::atol(text.c_str()), descriptor.minimum, descriptor.maximum);
  return std::to_string(value);
}

int ArgumentEditLimit(const ArgumentDescriptor& descriptor) {
  // Example: a maximum of 15 gives a limit of 3 characters, and a maximum of 8 gives 2.
  if (descriptor.kind == ArgumentKind::Number) return static_cast<int>(std::to_string(descriptor.maximum).size()) + 1;
  return static_cast<int>(descriptor.maximum) + 1;
}

std::array<int, kArgumentsPerSide> CarriedArgumentSlots(const std::string& from, const std::string& to) {
  const std::vector<ArgumentDescriptor> before = ParseArgumentList(from);
  const std::vector<ArgumentDescriptor> after = ParseArgumentList(to);
  std::array<int, kArgumentsPerSide> slots;
  slots.fill(-1);
  // Labels must match in full, range included. Going from Eq B's read list to Eq C's gives slots
  // 0, 1, -1, -1, -1. When labels repeat, the last matching index wins.
  for (std::size_t i = 0; i < after.size(); ++i)
    for (std::size_t j = 0; j < before.size(); ++j)
      if (before[j].label == after[i].label) slots[i] = static_cast<int>(j);
  return slots;
}

std::array<AccessBox, 4> AccessBoxes(const char* accessLetters) {
  const std::string letters(accessLetters);
  auto has = [&](char c) { return letters.find(c) != std::string::npos; };
  // A group whose letters are both absent keeps the zeroed box: unchecked and disabled.
  std::array<AccessBox, 4> boxes{};
  const std::array<std::pair<char, char>, 3> groups{{{'R', 'r'}, {'W', 'w'}, {'M', 'm'}}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // An uppercase letter fixes the box checked and disabled; a lowercase one leaves it enabled.
    // For "R__t", Readable is checked and locked, Writable and On Call are off and locked, and
    // Read Once is enabled but unchecked.
    if (has(groups[i].first))
      boxes[i] = {true, false};
    else if (has(groups[i].second))
      boxes[i] = {i != 2, true};  // 'm' leaves On Call unchecked
  }
  // Read Once is tested in the order 'S', 's', 't': checked and locked, checked and editable, or
  // unchecked and editable.
  if (has('S'))
    boxes[3] = {true, false};
  else if (has('s'))
    boxes[3] = {true, true};
  else if (has('t'))
    boxes[3] = {false, true};
  return boxes;
}

CustomItemBuild BuildCustomItemDefinition(const CustomItemFields& fields) {
  const EquationRow& row = EquationAt(fields.equation);
  const std::vector<ArgumentDescriptor> readDescriptors = ParseArgumentList(row.readArguments);
  const std::vector<ArgumentDescriptor> writeDescriptors = ParseArgumentList(row.writeArguments);
  const std::size_t readCount = readDescriptors.size();
  const std::size_t writeCount = writeDescriptors.size();
  CustomItemBuild build;

  // White space alone is no name and no request: it was stored as a row and a request that show
  // nothing. One blank alone is the request that becomes ".".
  if (IsWhiteSpaceOnly(fields.itemName)) build.missing += text::kMissingItemName;
  if (fields.duplicateName) build.missing += text::kMissingDuplicate;
  if (!fields.readable && !fields.writable) build.missing += text::kMissingAccess;
  if (fields.request != " " && IsWhiteSpaceOnly(fields.request)) build.missing += text::kMissingRequest;
  // Every argument that is stored is checked as its edit checks it when left, also one whose tab was
  // not shown since the equation was chosen.
  auto missingArguments = [&](const std::array<std::string, kArgumentsPerSide>& arguments,
                              const std::vector<ArgumentDescriptor>& descriptors) {
    for (std::size_t i = 0; i < descriptors.size() && i < arguments.size(); ++i)
      if (arguments[i].empty() || !ArgumentFits(descriptors[i], arguments[i]))
        build.missing += " Write Arg " + std::to_string(i + 1) + " ";
  };
  if (fields.readable) missingArguments(fields.readArguments, readDescriptors);
  if (fields.writable) missingArguments(fields.writeArguments, writeDescriptors);
  // Any missing entry returns before the refusal checks, so both `refusal` and `definition` stay
  // empty.
  if (!build.missing.empty()) return build;

  // From here the first refusal returns at once and `definition` stays empty.
  build.refusal = ControlCharacterRefusal(kItemNameField, fields.itemName);
  if (!build.refusal.empty()) return build;
  // Requests other than " " only lose their surrounding spaces. '~' and '&' are refused because
  // they separate the definition's fields.
  const std::string request = Trim(fields.request == " " ? std::string(".") : fields.request);
  if (request.find_first_of("~&") != std::string::npos) {
    build.refusal = text::kRequestSeparators;
    return build;
  }
  // Only the slots the equation describes are searched; text in further slots is never stored, so
  // it is never checked.
  auto separatorIn = [](const std::array<std::string, kArgumentsPerSide>& arguments, std::size_t count) {
    for (std::size_t i = 0; i < count && i < arguments.size(); ++i)
      if (arguments[i].find_first_of(",&~") != std::string::npos) return true;
    return false;
  };
  if ((fields.readable && separatorIn(fields.readArguments, readCount)) ||
      (fields.writable && separatorIn(fields.writeArguments, writeCount))) {
    build.refusal = text::kArgumentSeparators;
    return build;
  }

  // Example: Eq A, request "X", readable only, read arguments "2" and "5", response type "61",
  // device type "22", read once off gives "X&1A2,5~61~22~0~R".
  std::string text = request;
  if (fields.readable && readCount > 0) {
    text += std::string("&1") + row.letter;
    AppendArguments(text, fields.readArguments, readCount);
  }
  if (fields.writable && writeCount > 0) {
    text += std::string("&2") + row.letter;
    AppendArguments(text, fields.writeArguments, writeCount);
  }
  text += "~" + fields.responseType + "~" + fields.deviceType + "~" + (fields.readOnce ? "1" : "0") + "~";
  if (fields.readable) text += 'R';
  if (fields.writable) text += 'W';
  if (fields.onCall) text += 'M';
  // The length is checked on the assembled text, so long arguments or types can push an otherwise
  // complete set of fields over the limit.
  if (text.size() > kMaxDefinitionChars) {
    build.refusal = text::kDefinitionTooLong;
    return build;
  }
  build.definition = text;
  return build;
}

}  // namespace talvern::setbench
