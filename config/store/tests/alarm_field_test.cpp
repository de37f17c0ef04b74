/*
 * Checks how alarm settings travel between a stored alarm field, the editor and an item
 * definition. PrepareAlarmEditor fills AlarmEditorValues from a field. BuildAlarmField turns the
 * edited values back into a field and reports corrections, malformed values and a refusal text.
 * The ItemListRows helpers splice that field into a definition and record what was written. The
 * round-trip test shows the order the calls need: build, replace the tail, record the write, then
 * prepare again from the recorded field, so a second write neither pads twice nor loses a
 * correction.
 */
#include "config/store/alarm_field.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "config/store/item_list_rows.h"
#include "config/store/setbench_texts.h"
#include "testing/user_locale.h"

namespace talvern::setbench {
namespace {

// Limits are stored in thousandths, so L-1500 shows as " -1.5". The H and B entries hold
// 2000000000, which the expectations read as alarms that are off, with an empty high limit.
TEST(AlarmField, prepares_the_editor_from_a_stored_field) {
  AlarmEditorValues values;
  PrepareAlarmEditor(values, "~L-1500S100H2000000000T100B2000000000");
  EXPECT_TRUE(values.lowOn);
  EXPECT_FALSE(values.highOn);
  EXPECT_FALSE(values.badOn);
  EXPECT_EQ(values.lowLimit, " -1.5");
  EXPECT_EQ(values.lowSeverity, "100");
  EXPECT_EQ(values.highLimit, "");
  EXPECT_EQ(values.highSeverity, "100");

  // A lower-case l is no low limit; a later preparation keeps the alarms' states.
  AlarmEditorValues lower;
  PrepareAlarmEditor(lower, "l5000S1H2500T2");
  EXPECT_FALSE(lower.lowOn);
  EXPECT_EQ(lower.lowLimit, "");
  EXPECT_TRUE(lower.highOn);
  EXPECT_EQ(lower.highLimit, "  2.5");
  // An empty field restores the default limits and severities but leaves highOn as the previous
  // preparation set it.
  PrepareAlarmEditor(lower, "");
  EXPECT_TRUE(lower.highOn);
  EXPECT_EQ(std::tie(lower.lowLimit, lower.lowSeverity, lower.highLimit, lower.highSeverity, lower.badValue),
            std::make_tuple("50.0", "500", "100.0", "500", "9999"));
}

// The fields count is how many fields the definition already has. With 3 and no alarm row, "~0~0"
// pads the definition to five fields before the alarm field. Five fields, or an existing alarm
// row, take no padding.
TEST(AlarmField, builds_the_field_with_padding_and_corrections) {
  AlarmEditorValues defaults;
  PrepareAlarmEditor(defaults, "");
  defaults.lowOn = true;
  struct Case {
    AlarmEditorValues values;
    bool hasAlarmRow;
    int fields;
    const char* field;
    bool corrected;
  };
  // A severity of 1500 comes out as S1000 and a high limit of 2000000 as H0, and both cases are
  // flagged as corrected.
  AlarmEditorValues severe = defaults;
  severe.lowSeverity = "1500";
  AlarmEditorValues huge = defaults;
  huge.highOn = true;
  huge.highLimit = "2000000";
  // "l5000" gives no low limit and no severities, so the built field writes S0 and T0. The bad
  // value -0.001 becomes B-1.
  AlarmEditorValues lower;
  PrepareAlarmEditor(lower, "l5000");
  lower.badOn = true;
  lower.badValue = "-0.001";
  AlarmEditorValues off = severe;
  off.lowOn = false;
  const Case cases[] = {
      {defaults, false, 5, "~L50000S500H2000000000T500B2000000000", false},
      {defaults, false, 3, "~0~0~L50000S500H2000000000T500B2000000000", false},
      {defaults, true, 6, "~L50000S500H2000000000T500B2000000000", false},
      {severe, true, 6, "~L50000S1000H2000000000T500B2000000000", true},
      {huge, true, 6, "~L50000S500H0T500B2000000000", true},
      {lower, true, 6, "~L2000000000S0H2000000000T0B-1", false},
      {off, false, 3, "", false},
  };
  for (const auto& c : cases) {
    const AlarmFieldBuild build = BuildAlarmField(c.values, c.hasAlarmRow, c.fields);
    EXPECT_EQ(build.field, c.field);
    EXPECT_EQ(build.corrected, c.corrected) << c.field;
  }
  // With every alarm off the field is empty, though unpadded still holds the full text built from
  // the values.
  EXPECT_EQ(BuildAlarmField(off, false, 3).unpadded, "~L2000000000S1000H2000000000T500B2000000000");
}

// Values of the alarms that are on must be numbers as the editor shows them (blanks before, a point);
// an alarm that is off takes its value from nowhere.
TEST(AlarmField, values_that_are_no_numbers_are_malformed) {
  // Accepted forms include leading blanks, a sign, an exponent and a missing leading digit. A
  // comma, letters, an empty text, a lone point or a second point make the value malformed.
  const std::pair<const char*, bool> limits[] = {
      {"  50", false}, {" -1.5", false}, {"1e3", false}, {".5", false}, {"1,5", true},
      {"abc", true},   {"", true},       {".", true},    {"12abc", true}, {"1.5.2", true},
  };
  for (const auto& [text, malformed] : limits) {
    AlarmEditorValues values;
    values.lowOn = true;
    values.lowLimit = text;
    values.lowSeverity = "500";
    EXPECT_EQ(BuildAlarmField(values, true, 6).malformed, malformed) << text;
  }
  // A default AlarmEditorValues has every alarm off, so its bad value and low severity are not
  // checked until badOn is set.
  AlarmEditorValues off;
  off.badValue = "abc";
  off.lowSeverity = "";
  EXPECT_FALSE(BuildAlarmField(off, true, 6).malformed);
  off.badOn = true;
  EXPECT_TRUE(BuildAlarmField(off, true, 6).malformed);
}

// The refusal naming the value and the form it must take.
std::string Refusal(const char* field, const char* form) {
  // "{field}" is 7 characters and "{form}" 6, so each replace swaps exactly its placeholder.
  std::string message = text::kAlarmValueForm;
  message.replace(message.find("{field}"), 7, field);
  message.replace(message.find("{form}"), 6, form);
  return std::string(text::kEnteredIncorrectly) + "\n\n" + message;
}

// All three alarms are on, and each case edits one member of a copy through a pointer to member.
// Limits and the bad value must be decimals and severities whole numbers. A non-ASCII character
// before or after the digits is refused, while the blanks around " 700 " are not.
TEST(AlarmField, a_refusal_names_the_first_value_that_is_no_number_of_its_kind) {
  AlarmEditorValues values;
  PrepareAlarmEditor(values, "");
  values.lowOn = values.highOn = values.badOn = true;
  const struct {
    std::string AlarmEditorValues::*edit;
    const char* typed;
    std::string refusal;
  } cases[] = {
      {&AlarmEditorValues::lowLimit, "5\xE2\x82\xAC", Refusal("\"Alarm Low Enable\" limit", text::kAlarmDecimalForm)},
      {&AlarmEditorValues::lowSeverity, "1.5", Refusal("\"Alarm Low Enable\" severity", text::kAlarmWholeForm)},
      {&AlarmEditorValues::highLimit, "1,5", Refusal("\"Alarm High Enable\" limit", text::kAlarmDecimalForm)},
      {&AlarmEditorValues::highSeverity, "", Refusal("\"Alarm High Enable\" severity", text::kAlarmWholeForm)},
      {&AlarmEditorValues::badValue, "\xC2\xA0" "1", Refusal("\"Bad Quality Level\" value", text::kAlarmDecimalForm)},
      {&AlarmEditorValues::lowSeverity, " 700 ", ""},
  };
  for (const auto& c : cases) {
    AlarmEditorValues typed = values;
    typed.*c.edit = c.typed;
    const AlarmFieldBuild build = BuildAlarmField(typed, true, 6);
    EXPECT_EQ(build.refusal, c.refusal) << c.typed;
    EXPECT_EQ(build.malformed, !c.refusal.empty()) << c.typed;
  }
}

// Under a desktop with a decimal comma the editor shows and reads its numbers as everywhere else: it
// showed a stored 5 as "5,", which OK refused, and read "1.5" as 1.
TEST(AlarmField, numbers_are_shown_and_read_with_a_point_under_a_decimal_comma) {
  // The assertion stops the test when the locale cannot be set, since otherwise the point and
  // comma checks would pass under any locale.
  const talvern::testing::UserLocale german(talvern::testing::kGermanLocale);
  ASSERT_TRUE(german.Active());
  AlarmEditorValues values;
  PrepareAlarmEditor(values, "~L5000S100H-1500T100B2500");
  // 5000 shows as "  5" and -1500 as " -1.5": the point is used whatever the desktop's decimal
  // separator.
  EXPECT_EQ(std::tie(values.lowLimit, values.highLimit, values.badValue), std::make_tuple("  5", " -1.5", "  2.5"));
  EXPECT_EQ(BuildAlarmField(values, true, 6).field, "~L5000S100H-1500T100B2500");
  values.lowLimit = "1.5";
  values.highLimit = "12.25";
  // "1.5" becomes 1500 thousandths and "12.25" becomes 12250.
  EXPECT_EQ(BuildAlarmField(values, true, 6).field, "~L1500S100H12250T100B2500");
  values.lowLimit = "1,5";
  EXPECT_TRUE(BuildAlarmField(values, true, 6).malformed);
}

// There is one row per definition field. The second field, together with the second argument,
// decides alarmsEnabled: 10 and 53 enable alarms, while 25 and 55 do not unless the argument is
// true.
TEST(ItemListRows, rows_of_a_definition_and_the_alarm_button) {
  const ItemListRows five = MakeItemListRows("*01X01\r~55~22~1~WM", false);
  ASSERT_EQ(five.rows.size(), 5u);
  EXPECT_EQ(five.rows[0].second, "*01X01");
  EXPECT_EQ(five.rows[4], std::make_pair(std::string("Read/Write"), std::string("WM")));
  EXPECT_FALSE(five.hasAlarmRow);
  EXPECT_FALSE(five.alarmsEnabled);

  // A sixth field, even an empty one, adds an "Alarms" row showing "Configured".
  const ItemListRows six = MakeItemListRows("*X01\\r~10~0~0~R~", false);
  ASSERT_EQ(six.rows.size(), 6u);
  EXPECT_EQ(six.rows[5], std::make_pair(std::string("Alarms"), std::string("Configured")));
  EXPECT_TRUE(six.hasAlarmRow);
  EXPECT_EQ(six.alarmField, "");
  EXPECT_TRUE(six.alarmsEnabled);

  EXPECT_EQ(MakeItemListRows("R01~1", false).rows.size(), 2u);
  EXPECT_FALSE(MakeItemListRows("R01~25~0", false).alarmsEnabled);
  EXPECT_TRUE(MakeItemListRows("R01~25~0", true).alarmsEnabled);
  EXPECT_TRUE(MakeItemListRows("R01~53~0", false).alarmsEnabled);
}

// The definition has three fields, so the first build pads with "~0~0". RecordAlarmWrite updates
// the list, so the second build sees an alarm row and adds no more padding, which leaves exactly
// one "~0~0" in the result.
TEST(ItemListRows, a_second_write_pads_from_the_definition_as_written) {
  std::string definition = "*0AX01\\r~10~0";
  ItemListRows list = MakeItemListRows(definition, false);
  AlarmEditorValues values;
  PrepareAlarmEditor(values, list.alarmField);
  values.lowOn = true;
  values.lowSeverity = "1500";
  for (int write = 0; write < 2; ++write) {  // the corrected field, then the one confirmed after review
    const AlarmFieldBuild build = BuildAlarmField(values, list.hasAlarmRow, list.fieldCount);
    definition = ReplaceAlarmTail(definition, build.field);
    RecordAlarmWrite(list, build);
    PrepareAlarmEditor(values, list.alarmField);
  }
  EXPECT_EQ(definition, "*0AX01\\r~10~0~0~0~L50000S1000H2000000000T500B2000000000");
  EXPECT_EQ(list.rows.back(), std::make_pair(std::string("Alarms"), std::string("Configured")));
  // Three definition rows plus the alarm row.
  EXPECT_EQ(list.rows.size(), 4u);

  // All alarms off: the row says so and the next field needs no padding.
  values.lowOn = false;
  const AlarmFieldBuild off = BuildAlarmField(values, list.hasAlarmRow, list.fieldCount);
  RecordAlarmWrite(list, off);
  EXPECT_EQ(list.rows.back().second, "None");
  values.highOn = true;
  // After the empty write the list still counts the padded fields, so the next field starts
  // directly with the low alarm's off value.
  EXPECT_EQ(BuildAlarmField(values, list.hasAlarmRow, list.fieldCount).field.substr(0, 3), "~L2");
}

// Everything from the fifth separator on is replaced. A shorter definition gets the tail appended,
// and an empty tail cuts the definition at its fifth separator.
TEST(AlarmField, tail_replacement) {
  EXPECT_EQ(ReplaceAlarmTail("a~b~c~d~e~f", "~X"), "a~b~c~d~e~X");
  EXPECT_EQ(ReplaceAlarmTail("a~b~c~d~e~f~g", ""), "a~b~c~d~e");
  EXPECT_EQ(ReplaceAlarmTail("a~b~c", "~~~L5"), "a~b~c~~~L5");
}

}  // namespace
}  // namespace talvern::setbench
