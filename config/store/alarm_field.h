#pragma once
// The alarm field of an item definition as the alarm editor shows and builds it: limits and the
// bad-quality value in thousandths of the shown value, 2000000000 for "not set".
#include <string>

namespace talvern::setbench {

inline constexpr long kAlarmNotSet = 2000000000;

// The edits' texts as typed (UTF-8), so that a refused value shows again as it was typed; what the
// editor shows from a stored field is plain ASCII.
struct AlarmEditorValues {
  bool prepared = false;  // the alarms start off only on the first preparation
  bool lowOn = false;
  bool highOn = false;
  bool badOn = false;
  std::string lowLimit;
  std::string lowSeverity;
  std::string highLimit;
  std::string highSeverity;
  std::string badValue;
};

// Fills the editor from a stored alarm field (with or without its leading '~').
void PrepareAlarmEditor(AlarmEditorValues& values, const std::string& storedField);

struct AlarmFieldBuild {
  std::string field;      // the tail for UpdateTagValue; empty when every alarm is off
  std::string unpadded;   // from its '~' on, before any emptying: the panel's new stored field
  bool corrected = false;
  // A value the editor would read as a number is none ("1,5", "abc", nothing): it used to be stored
  // as its leading digits or as 0 without a word. Nothing is to be written; `refusal` names it.
  bool malformed = false;
  std::string refusal;
};

// `hasAlarmRow`: the definition has a sixth field; `fieldCount`: its number of fields.
AlarmFieldBuild BuildAlarmField(const AlarmEditorValues& values, bool hasAlarmRow, int fieldCount);

// The definition with everything from its fifth '~' on replaced by the tail.
std::string ReplaceAlarmTail(const std::string& definition, const std::string& tail);

}  // namespace talvern::setbench
