/*
 * Drives AskBeforeSwitchingPanels through a table of cases. Each case sets the panels' flags,
 * scripts the answers to the boxes and passes a save routine that counts its calls and may clear
 * the measurement flag. The test then compares the outcome, the panel captions asked in order, the
 * flags left set and the number of saves.
 */
#include "config/store/panel_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/store/save_routine.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"

namespace talvern::setbench {
namespace {

// The panels' flags, written as the names of those set.
struct Flags {
  // The member order matches the cases' braces: {comm, newDevice, meas, addMode, custom}. Unnamed
  // trailing members stay false.
  bool comm = false, newDevice = false, meas = false, addMode = false, custom = false;
  // Joins the names of the set flags with spaces, for example comm and custom give "comm custom";
  // no flag set gives "".
  std::string Set() const {
    std::string set;
    for (const auto& [flag, name] : {std::pair{comm, "comm"}, std::pair{newDevice, "new"}, std::pair{meas, "meas"},
                                     std::pair{addMode, "add"}, std::pair{custom, "custom"}})
      if (flag) set += std::string(set.empty() ? "" : " ") + name;
    return set;
  }
};

TEST(PanelSwitch, asks_each_edited_panel_once_and_follows_the_answer) {
  const std::string comm = text::kCaptionCommDevice, meas = text::kCaptionMeasDevice,
                    custom = text::kCaptionCustomItem;
  struct Case {
    const char* what;
    Flags before;
    std::vector<MsgAnswer> answers;
    int saveResult;
    bool saveTakesMeas;  // the save routine takes the measurement device's values first
    PanelSwitch next;
    bool saved;
    std::vector<std::string> asked;  // captions, in order
    std::string after;
  };
  // In "Cancel stops at once", No clears the communication panel's flags, and Cancel on the custom
  // panel leaves "custom" set. In "a panel the save took asks nothing", Yes saves, the save clears
  // meas, and so no measurement box follows.
  const Case cases[] = {
      {"nothing edited", {}, {}, 0, false, PanelSwitch::kShow, false, {}, ""},
      {"No discards the new device", {true, true}, {MsgAnswer::No}, 0, false, PanelSwitch::kShow, false, {comm}, ""},
      {"Yes saves", {true, true}, {MsgAnswer::Yes}, 0, false, PanelSwitch::kShow, true, {comm}, ""},
      {"a refused save keeps the edit", {true, true}, {MsgAnswer::Yes}, kApplyFailed, false, PanelSwitch::kRefused,
       false, {comm}, "comm new"},
      {"Cancel keeps the add mode", {false, false, true, true}, {MsgAnswer::Cancel}, 0, false,
       PanelSwitch::kCancelled, false, {meas}, "meas add"},
      {"custom item refused", {false, false, false, false, true}, {MsgAnswer::Yes}, kApplyFailed, false,
       PanelSwitch::kRefused, false, {custom}, "custom"},
      {"every panel in order", {true, false, true, false, true}, {MsgAnswer::No, MsgAnswer::No, MsgAnswer::No}, 0,
       false, PanelSwitch::kShow, false, {comm, meas, custom}, ""},
      {"Cancel stops at once", {true, false, false, false, true}, {MsgAnswer::No, MsgAnswer::Cancel}, 0, false,
       PanelSwitch::kCancelled, false, {comm, custom}, "custom"},
      {"a panel the save took asks nothing", {true, false, true}, {MsgAnswer::Yes}, 0, true, PanelSwitch::kShow, true,
       {comm}, ""},
      {"Yes to two panels saves twice", {true, false, false, false, true}, {MsgAnswer::Yes, MsgAnswer::Yes},
       0, false, PanelSwitch::kShow, true, {comm, custom}, ""},
  };
  for (const Case& c : cases) {
    Flags flags = c.before;
    int saves = 0;
    // Models a save routine that can also take the measurement panel's values, clearing its flag
    // so the switch does not ask about it again.
    auto save = [&] {
      ++saves;
      if (c.saveTakesMeas) flags.meas = false;
      return c.saveResult;
    };
    testing::RecordingBoxes boxes;
    // Each case scripts one answer per box it expects. Any extra box would get Yes, which would
    // show up in the asked and saves checks.
    boxes.answers.assign(c.answers.begin(), c.answers.end());
    // The panels hold pointers into flags, so the function clears the flags of panels it discards
    // or saves, and the test reads them back afterwards.
    const SwitchedPanels panels{{&flags.comm, &flags.newDevice}, {&flags.meas, &flags.addMode}, {&flags.custom}};
    const PanelSwitchOutcome outcome = AskBeforeSwitchingPanels(panels, save, boxes);
    EXPECT_EQ(outcome.next, c.next) << c.what;
    EXPECT_EQ(outcome.saved, c.saved) << c.what;
    std::vector<std::string> asked;
    for (const auto& shown : boxes.shown) {
      asked.push_back(shown.caption);
      EXPECT_EQ(shown.text, text::kValuesEdited) << c.what;
      EXPECT_EQ(shown.buttons, MsgButtons::YesNoCancel) << c.what;
    }
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(flags.Set(), c.after) << c.what;
    // Every Yes calls the save routine exactly once, including a save that is then refused.
    EXPECT_EQ(saves, static_cast<int>(std::count(c.answers.begin(), c.answers.end(), MsgAnswer::Yes))) << c.what;
  }
}

}  // namespace
}  // namespace talvern::setbench
