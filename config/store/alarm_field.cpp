#include "config/store/alarm_field.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <utility>

namespace talvern::setbench {
namespace {

// "%7.3f" without trailing zeros and then without a trailing point; leading blanks stay.
std::string ShownThousandths(long stored) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%7.3f", static_cast<double>(stored) * 0.001);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// A decimal number as the editor shows one: blanks around, a sign, digits with one optional point,
// an optional exponent.
bool IsDecimalNumber(const std::string& shown) {
  static const std::regex number(R"(\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*)");
  return std::regex_match(shown, number);
}

long NumberAfter(const std::string& text, std::size_t letter) { return std::atol(text.c_str() + letter + 1); }

// A shown limit in thousandths; out of range gives 0 and counts as corrected.
long StoredLimit(const std::string& shown, bool on, bool& corrected) {
  if (!on) return kAlarmNotSet;
  const double scaled = std::trunc(std::atof(shown.c_str()) * 1000.0);
  if (scaled >= static_cast<double>(kAlarmNotSet) || scaled <= -static_cast<double>(kAlarmNotSet)) {
    corrected = true;
    return 0;
  }
  return static_cast<long>(scaled);
}

long StoredSeverity(const std::string& shown, bool& corrected) {
  const long severity = std::atol(shown.c_str());
  if (severity > 1000) {
    corrected = true;
    return 1000;
  }
  if (severity < 0) {
    corrected = true;
    return 0;
  }
  return severity;
}

}  // namespace

void PrepareAlarmEditor(AlarmEditorValues& values, const std::string& storedField) {
  if (!values.prepared) {
    values = AlarmEditorValues();
    values.prepared = true;
  }
  if (storedField.empty()) {
    values.lowLimit = "50.0";
    values.lowSeverity = "500";
    values.highLimit = "100.0";
    values.highSeverity = "500";
    values.badValue = "9999";
    return;
  }
  const std::string field = storedField.front() == '~' ? storedField.substr(1) : storedField;
  auto limit = [&](std::size_t at, std::string& shown, bool& on) {
    const long stored = NumberAfter(field, at);
    if (stored >= kAlarmNotSet) return;
    shown = ShownThousandths(stored);
    on = true;
  };
  if (!field.empty() && field.front() == 'L') limit(0, values.lowLimit, values.lowOn);
  if (const auto s = field.find('S'); s != std::string::npos) values.lowSeverity = std::to_string(NumberAfter(field, s));
  if (const auto h = field.find('H'); h != std::string::npos) limit(h, values.highLimit, values.highOn);
  if (const auto t = field.find('T'); t != std::string::npos) values.highSeverity = std::to_string(NumberAfter(field, t));
  if (const auto b = field.find('B'); b != std::string::npos) limit(b, values.badValue, values.badOn);
}

AlarmFieldBuild BuildAlarmField(const AlarmEditorValues& values, bool hasAlarmRow, int fieldCount) {
  AlarmFieldBuild build;
  std::string padding;
  if (!hasAlarmRow)
    for (int n = fieldCount; n < 5; ++n) padding += "~0";
  bool corrected = false;
  const std::pair<bool, const std::string*> read[] = {
      {values.lowOn, &values.lowLimit},   {values.lowOn, &values.lowSeverity}, {values.highOn, &values.highLimit},
      {values.highOn, &values.highSeverity}, {values.badOn, &values.badValue}};
  for (const auto& [on, shown] : read)
    if (on && !IsDecimalNumber(*shown)) build.malformed = true;
  std::string field = "~";
  field += "L" + std::to_string(StoredLimit(values.lowLimit, values.lowOn, corrected));
  field += "S" + std::to_string(StoredSeverity(values.lowSeverity, corrected));
  field += "H" + std::to_string(StoredLimit(values.highLimit, values.highOn, corrected));
  field += "T" + std::to_string(StoredSeverity(values.highSeverity, corrected));
  field += "B" + std::to_string(StoredLimit(values.badValue, values.badOn, corrected));
  build.unpadded = field;
  if (!values.lowOn && !values.highOn && !values.badOn) return build;
  build.field = padding + field;
  build.corrected = corrected;
  return build;
}

std::string ReplaceAlarmTail(const std::string& definition, const std::string& tail) {
  std::size_t position = std::string::npos;
  for (int n = 0, from = 0; n < 5; ++n) {
    position = definition.find('~', static_cast<std::size_t>(from));
    if (position == std::string::npos) break;
    from = static_cast<int>(position) + 1;
  }
  return (position == std::string::npos ? definition : definition.substr(0, position)) + tail;
}

}  // namespace talvern::setbench
