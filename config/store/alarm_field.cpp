/*
 * Converts between an item definition's alarm field and the alarm editor's texts.
 * PrepareAlarmEditor reads a stored field of tagged numbers (L, S, H, T, B) into
 * AlarmEditorValues. BuildAlarmField checks those texts, scales limits back to thousandths and
 * assembles a new field, padded with "~0" fields when the definition lacks an alarm row.
 * ReplaceAlarmTail then puts that tail in place from the definition's fifth '~'. Number reading
 * and display ignore the locale, so what is shown is also what is accepted.
 */
#include "config/store/alarm_field.h"

#include <cmath>
#include <cstdlib>

#include "config/store/setbench_texts.h"
#include "config/store/typed_text.h"
#include "platform/com/c_locale_text.h"

namespace talvern::setbench {
namespace {

// "%7.3f" without trailing zeros and then without a trailing point; leading blanks stay. With a
// point in every locale: under a decimal comma "5," was shown, which OK then refused.
std::string ShownThousandths(long stored) {
  // Stored 1500 formats as "  1.500" and ends as "  1.5"; 50000 gives " 50.000" and ends as " 50".
  std::string text = platform::FormatDouble("%7.3f", static_cast<double>(stored) * 0.001);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Blanks around a sign and digits; `decimals` also lets one point through, and an exponent after
// the digits. Read the same in every locale.
bool IsNumberText(const std::string& shown, bool decimals) {
  // The lambdas share this cursor, so each step continues where the last one stopped. The text
  // counts as a number only if the closing blanks reach its end, which is why "1,5" fails.
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < shown.size() && (shown[i] == ' ' || shown[i] == '\t')) ++i;
  };
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < shown.size() && IsAsciiDigit(shown[i])) ++i;
    return i - from;
  };
  blanks();
  if (i < shown.size() && (shown[i] == '-' || shown[i] == '+')) ++i;
  std::size_t count = digits();
  if (decimals && i < shown.size() && shown[i] == '.') {
    ++i;
    count += digits();
  }
  // Digits on either side of the point count together, so ".5" and "5." pass but "." or a lone
  // sign do not.
  if (count == 0) return false;
  // An exponent needs its own digits: "1e" and "1e+" are refused, "1.5E-3" passes.
  if (decimals && i < shown.size() && (shown[i] == 'e' || shown[i] == 'E')) {
    ++i;
    if (i < shown.size() && (shown[i] == '-' || shown[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  blanks();
  return i == shown.size();
}

// `letter` is the index of the tag letter, and atol stops at the next tag: "H100000T500" at 0
// gives 100000.
long NumberAfter(const std::string& text, std::size_t letter) { return std::atol(text.c_str() + letter + 1); }

// A shown limit in thousandths; out of range gives 0 and counts as corrected.
long StoredLimit(const std::string& shown, bool on, bool& corrected) {
  if (!on) return kAlarmNotSet;
  // The point is the decimal separator in every locale: atof read "1.5" as 1 under a decimal comma.
  double value = 0.0;
  platform::ParseDoubleC(shown, &value);
  // Truncated toward zero: "1.5" gives 1500 and "-0.0009" gives 0. A shown magnitude of 2000000 or
  // more would reach the not-set marker.
  const double scaled = std::trunc(value * 1000.0);
  if (scaled >= static_cast<double>(kAlarmNotSet) || scaled <= -static_cast<double>(kAlarmNotSet)) {
    corrected = true;
    return 0;
  }
  return static_cast<long>(scaled);
}

long StoredSeverity(const std::string& shown, bool& corrected) {
  const long severity = std::atol(shown.c_str());
  // Clamped to 0..1000: "1500" stores 1000. `corrected` is set even for an alarm that is off.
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

// The refusal naming the first value of an alarm that is on which is no number of its kind.
std::string MalformedValue(const AlarmEditorValues& values) {
  const struct {
    bool on;
    const std::string& shown;
    bool decimals;
    const char* field;
  } read[] = {{values.lowOn, values.lowLimit, true, "\"Alarm Low Enable\" limit"},
              {values.lowOn, values.lowSeverity, false, "\"Alarm Low Enable\" severity"},
              {values.highOn, values.highLimit, true, "\"Alarm High Enable\" limit"},
              {values.highOn, values.highSeverity, false, "\"Alarm High Enable\" severity"},
              {values.badOn, values.badValue, true, "\"Bad Quality Level\" value"}};
  // The table order decides which value is named. Values of alarms that are off are never checked.
  for (const auto& value : read) {
    if (!value.on || IsNumberText(value.shown, value.decimals)) continue;
    std::string form = text::kAlarmValueForm;
    // 7 and 6 are the lengths of "{field}" and "{form}".
    form.replace(form.find("{field}"), 7, value.field);
    form.replace(form.find("{form}"), 6, value.decimals ? text::kAlarmDecimalForm : text::kAlarmWholeForm);
    return std::string(text::kEnteredIncorrectly) + "\n\n" + form;
  }
  return {};
}

}  // namespace

void PrepareAlarmEditor(AlarmEditorValues& values, const std::string& storedField) {
  // Only the first call clears everything. Later calls keep the flags and texts, so a stored field
  // overwrites only what it holds.
  if (!values.prepared) {
    values = AlarmEditorValues();
    values.prepared = true;
  }
  // Without a stored field only the texts get defaults, and the on flags stay as they were.
  if (storedField.empty()) {
    values.lowLimit = "50.0";
    values.lowSeverity = "500";
    values.highLimit = "100.0";
    values.highSeverity = "500";
    values.badValue = "9999";
    return;
  }
  const std::string field = storedField.front() == '~' ? storedField.substr(1) : storedField;
  // A stored limit at or above the not-set marker leaves both the text and the flag untouched.
  auto limit = [&](std::size_t at, std::string& shown, bool& on) {
    const long stored = NumberAfter(field, at);
    if (stored >= kAlarmNotSet) return;
    shown = ShownThousandths(stored);
    on = true;
  };
  // L is recognized only as the first character; the other tags are found at their first
  // occurrence anywhere.
  if (!field.empty() && field.front() == 'L') limit(0, values.lowLimit, values.lowOn);
  if (const auto s = field.find('S'); s != std::string::npos) values.lowSeverity = std::to_string(NumberAfter(field, s));
  if (const auto h = field.find('H'); h != std::string::npos) limit(h, values.highLimit, values.highOn);
  if (const auto t = field.find('T'); t != std::string::npos) values.highSeverity = std::to_string(NumberAfter(field, t));
  if (const auto b = field.find('B'); b != std::string::npos) limit(b, values.badValue, values.badOn);
}

AlarmFieldBuild BuildAlarmField(const AlarmEditorValues& values, bool hasAlarmRow, int fieldCount) {
  AlarmFieldBuild build;
  std::string padding;
  // Fills the definition up to five fields before the alarm field: fieldCount 3 gives "~0~0".
  if (!hasAlarmRow)
    for (int n = fieldCount; n < 5; ++n) padding += "~0";
  bool corrected = false;
  // The field is still built below from whatever the texts parse to.
  build.refusal = MalformedValue(values);
  build.malformed = !build.refusal.empty();
  std::string field = "~";
  // Example: low on with "1.5" and "500", high off with "500", bad off gives
  // "~L1500S500H2000000000T500B2000000000".
  field += "L" + std::to_string(StoredLimit(values.lowLimit, values.lowOn, corrected));
  field += "S" + std::to_string(StoredSeverity(values.lowSeverity, corrected));
  field += "H" + std::to_string(StoredLimit(values.highLimit, values.highOn, corrected));
  field += "T" + std::to_string(StoredSeverity(values.highSeverity, corrected));
  field += "B" + std::to_string(StoredLimit(values.badValue, values.badOn, corrected));
  build.unpadded = field;
  // With every alarm off, `field` stays empty and `corrected` false, but `unpadded` still holds
  // the all-not-set field.
  if (!values.lowOn && !values.highOn && !values.badOn) return build;
  build.field = padding + field;
  build.corrected = corrected;
  return build;
}

std::string ReplaceAlarmTail(const std::string& definition, const std::string& tail) {
  std::size_t position = std::string::npos;
  // `position` ends at the fifth '~', or at npos when there are fewer, and then the whole
  // definition is kept. Example: "a~b~c~d~e~L1" keeps "a~b~c~d~e".
  for (int n = 0, from = 0; n < 5; ++n) {
    position = definition.find('~', static_cast<std::size_t>(from));
    if (position == std::string::npos) break;
    from = static_cast<int>(position) + 1;
  }
  return (position == std::string::npos ? definition : definition.substr(0, position)) + tail;
}

}  // namespace talvern::setbench
