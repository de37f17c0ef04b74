/*
 * Checks TagTable. Names must be unique without regard to ASCII case and may not be empty, and
 * handles only grow. Browsing splits names at dots, sorts without case and leaves out suspended
 * tags, which look-ups also skip. Level alarms raise one event per crossing, and CollectChanges
 * hands out each item's latest change once. The Turkish test applies the same name rules under a
 * locale whose tolower differs from ASCII.
 */
#include "kits/opcserver/tag_table.h"

#include <gtest/gtest.h>

#include "testing/user_locale.h"

namespace talvern::opc {
namespace {

using namespace talvern::platform;

TEST(TagTable, refuses_an_existing_name_in_any_case_and_empty_names) {
  TagTable t;
  const TagHandle a = t.Create("Com1.Meter.Value", MakeDouble(0), 64, false);
  EXPECT_GT(a, 0);
  // Differs from the first name only in case, so the name counts as taken.
  EXPECT_EQ(t.Create("COM1.meter.VALUE", MakeDouble(0), 64, false), kNoTag);
  EXPECT_EQ(t.Create("", MakeDouble(0), 64, false), kNoTag);
  EXPECT_EQ(t.FindActive("com1.METER.value"), a);
  // A removed tag frees its name; its handle is never given again.
  EXPECT_TRUE(t.Remove(a));
  EXPECT_FALSE(t.Remove(a));
  const TagHandle b = t.Create("Com1.Meter.Value", MakeDouble(0), 64, false);
  // The new tag for the freed name gets a larger handle than the removed one.
  EXPECT_GT(b, a);
  // So the stale handle a still reaches nothing, even though its name is in use again.
  EXPECT_FALSE(t.Update(a, MakeDouble(1), 192, nullptr));
}

TEST(TagTable, browses_branches_split_at_dots_and_hides_suspended_tags) {
  TagTable t;
  t.Create("COM1.K100_1.Reading", MakeDouble(0), 64, false);
  t.Create("COM1.K100_1.Peak", MakeDouble(0), 64, false);
  t.Create("COM1.K200_2.Reading", MakeDouble(0), 64, false);
  const TagHandle hidden = t.Create("COM1.K300_3.OnCall", MakeDouble(0), 64, false);
  t.Create("10_0_0_5.K100_1.Reading", MakeDouble(0), 64, false);
  t.Suspend(hidden, true);
  std::vector<std::string> branches, leaves;
  t.Browse("", &branches, &leaves);
  EXPECT_EQ(branches, (std::vector<std::string>{"10_0_0_5", "COM1"}));
  // Every name contains a dot, so nothing is a leaf at the root; "10_0_0_5" sorts before "COM1"
  // because digits come before letters.
  EXPECT_TRUE(leaves.empty());
  t.Browse("com1", &branches, &leaves);
  // K300_3 is missing because its only tag is suspended.
  EXPECT_EQ(branches, (std::vector<std::string>{"K100_1", "K200_2"}));
  t.Browse("COM1.K100_1", &branches, &leaves);
  EXPECT_TRUE(branches.empty());
  EXPECT_EQ(leaves, (std::vector<std::string>{"Peak", "Reading"}));
  EXPECT_EQ(t.FindActive("COM1.K300_3.OnCall"), kNoTag);
  // Four of the five tags: the suspended one is left out.
  EXPECT_EQ(t.ActiveNames().size(), 4u);
  t.Suspend(hidden, false);
  EXPECT_EQ(t.FindActive("COM1.K300_3.OnCall"), hidden);
  EXPECT_EQ(t.ActiveNames().size(), 5u);
}

// Under Turkish case rules the C library's tolower leaves 'I' as it is (its small letter is the
// dotless one, which is no single byte in UTF-8): a fold through it made "READING" another name than
// "Reading" and sorted "Inlet" before "hopper".
TEST(TagTable, names_compare_and_sort_without_ascii_case_under_turkish_rules) {
  talvern::testing::UserLocale turkish(talvern::testing::kTurkishLocale);
  ASSERT_TRUE(turkish.Active());
  // Without real Turkish rules the checks below would pass under plain ASCII, so the test stops
  // here instead.
  ASSERT_TRUE(talvern::testing::LeavesCapitalIAsItIs()) << "the locale does not have Turkish case rules";

  TagTable t;
  const TagHandle reading = t.Create("127_0_0_1.K100_1.Reading", MakeDouble(0), 64, false);
  const TagHandle inlet = t.Create("Plant.Inlet.Flow", MakeDouble(0), 64, false);
  t.Create("Plant.hopper.Level", MakeDouble(0), 64, false);
  t.Create("Plant.Jet.Speed", MakeDouble(0), 64, false);
  t.Create("Plant.Inlet.Limit", MakeDouble(0), 64, false);
  t.Create("Plant.Inlet.ice", MakeDouble(0), 64, false);
  ASSERT_GT(reading, 0);
  ASSERT_GT(inlet, 0);
  // This would count as a new name if 'I' were not folded to 'i'.
  EXPECT_EQ(t.Create("127_0_0_1.K100_1.READING", MakeDouble(0), 64, false), kNoTag);
  EXPECT_EQ(t.Create("PLANT.inlet.FLOW", MakeDouble(0), 64, false), kNoTag);

  const struct {
    const char* name;
    TagHandle found;
  } finds[] = {
      {"127_0_0_1.K100_1.READING", reading},
      {"127_0_0_1.k100_1.reading", reading},
      {"127_0_0_1.K100_1.ReadIng", reading},
      {"PLANT.INLET.FLOW", inlet},
      {"plant.inlet.flow", inlet},
  };
  for (const auto& f : finds) EXPECT_EQ(t.FindActive(f.name), f.found) << f.name;

  std::vector<std::string> branches, leaves;
  t.Browse("PLANT", &branches, &leaves);
  // Sorted as if lowercase: hopper, inlet, jet. A plain byte order would put hopper last, since
  // lowercase letters come after capitals.
  EXPECT_EQ(branches, (std::vector<std::string>{"hopper", "Inlet", "Jet"}));
  t.Browse("plant.INLET", &branches, &leaves);
  EXPECT_TRUE(branches.empty());
  // "ice" falls between Flow and Limit for the same reason.
  EXPECT_EQ(leaves, (std::vector<std::string>{"Flow", "ice", "Limit"}));
  t.Browse("127_0_0_1.K100_1", &branches, &leaves);
  // The leaf keeps the case it was created with, not the case used in the look-ups above.
  EXPECT_EQ(leaves, (std::vector<std::string>{"Reading"}));
}

TEST(TagTable, level_alarms_report_each_crossing_once_with_their_severity) {
  TagTable t;
  const TagHandle h = t.Create("A.B.C", MakeDouble(0), 64, false);
  ASSERT_TRUE(t.SetLevelAlarm(h, kLevelHi, 10.0f, 700, true));
  ASSERT_TRUE(t.SetLevelAlarm(h, kLevelLo, -5.0f, 300, true));
  // Level 1 is refused.
  EXPECT_FALSE(t.SetLevelAlarm(h, 1, 0.0f, 1, true));
  struct Step {
    double value;
    int level;  // 0: no event
    bool active;
    DWORD severity;
  };
  // Trace: 10 equals the Hi limit and raises nothing, so Hi needs a value above 10; 10.5 raises
  // Hi, 20 stays inside it and 9 clears it. Lo works the other way round: -6 raises Lo, and -5,
  // equal to its limit, clears it.
  const Step steps[] = {
      {5, 0, false, 0},     {10, 0, false, 0},   {10.5, kLevelHi, true, 700}, {20, 0, false, 0},
      {9, kLevelHi, false, 700}, {-6, kLevelLo, true, 300}, {-5, kLevelLo, false, 300},
  };
  for (const Step& s : steps) {
    std::vector<AlarmEvent> events;
    ASSERT_TRUE(t.Update(h, MakeDouble(s.value), 192, &events));
    if (s.level == 0) {
      EXPECT_TRUE(events.empty()) << s.value;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << s.value;
    EXPECT_EQ(events[0].level, s.level);
    EXPECT_EQ(events[0].active, s.active);
    EXPECT_EQ(events[0].severity, s.severity);
    EXPECT_EQ(events[0].source, "A.B.C");
  }
  // Straight from high to low: back to normal from Hi and Lo exceeded in one update.
  std::vector<AlarmEvent> events;
  t.Update(h, MakeDouble(11), 192, &events);
  events.clear();
  // Going from 11 to -10, the same update clears Hi and raises Lo, which gives two events.
  t.Update(h, MakeDouble(-10), 192, &events);
  EXPECT_EQ(events.size(), 2u);
  // A disabled alarm is quiet.
  t.SetLevelAlarm(h, kLevelHi, 10.0f, 700, false);
  events.clear();
  t.Update(h, MakeDouble(50), 192, &events);
  t.Update(h, MakeDouble(0), 192, &events);
  // At 50 the only event is Lo clearing, since -10 raised Lo and the disabled Hi stays silent; 0
  // then crosses nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, kLevelLo);
}

TEST(TagTable, groups_collect_each_change_once_and_skip_suspended_tags) {
  TagTable t;
  const TagHandle a = t.Create("A", MakeDouble(1), 64, false);
  const TagHandle b = t.Create("B", MakeDouble(2), 64, false);
  // An item's position in this vector is the index that CollectChanges reports.
  std::vector<WatchedItem> items{{a, 0}, {b, 0}};
  std::vector<std::pair<std::size_t, TagValue>> changed;
  t.CollectChanges(items, &changed);
  EXPECT_EQ(changed.size(), 2u);  // first delivery carries every item
  changed.clear();
  t.CollectChanges(items, &changed);
  EXPECT_TRUE(changed.empty());
  // Two updates before one collection yield a single change that carries the last value.
  t.Update(b, MakeDouble(3), 192, nullptr);
  t.Update(b, MakeDouble(4), 192, nullptr);
  t.CollectChanges(items, &changed);
  ASSERT_EQ(changed.size(), 1u);
  // The index 1 is b's position in items.
  EXPECT_EQ(changed[0].first, 1u);
  EXPECT_DOUBLE_EQ(changed[0].second.value.dblVal, 4.0);
  changed.clear();
  t.Suspend(a, true);
  t.Update(a, MakeDouble(5), 192, nullptr);
  t.CollectChanges(items, &changed);
  // The suspended tag's update is held back rather than dropped: after the resume below, the value
  // 5 arrives.
  EXPECT_TRUE(changed.empty());
  t.Suspend(a, false);
  t.CollectChanges(items, &changed);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_DOUBLE_EQ(changed[0].second.value.dblVal, 5.0);
}

}  // namespace
}  // namespace talvern::opc
