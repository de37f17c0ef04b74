/*
 * Drives RunSaveRoutine through a table of cases, each with three panels whose save and discard
 * callbacks append to one action log, and a recording message box that gives scripted answers. For
 * each case it checks the routine's result, the logged actions in order, how many questions were
 * asked, and that every question carries the values-edited text, the measurement-device caption
 * and Yes/No/Cancel buttons.
 */
#include "config/store/save_routine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"

namespace talvern::setbench {
namespace {

TEST(SaveRoutine, saves_asks_or_discards_the_first_edited_panel) {
  struct Case {
    const char* what;
    bool meas, comm, custom;  // modified flags
    bool askFirst;
    std::vector<MsgAnswer> answers;
    int customSave;  // what the custom item's Apply gives
    int result;
    std::string done;  // the actions run, in order
    std::size_t questions;
  };
  // The rows show that only the first edited panel is handled. In "measurement first" all three
  // panels are edited and only "save meas;" runs. In "comm never asks" the communication panel is
  // saved without a question even though askFirst is set.
  const Case cases[] = {
      {"nothing edited", false, false, false, true, {}, 0, 0, "", 0},
      {"measurement first", true, true, true, false, {}, 0, 0, "save meas;", 0},
      {"comm never asks", false, true, true, true, {}, 0, 0, "save comm;", 0},
      {"custom applied without asking", false, false, true, false, {}, 0, 0, "save custom;", 0},
      {"custom Yes applies", false, false, true, true, {MsgAnswer::Yes}, 0, 0, "save custom;", 1},
      {"custom refused", false, false, true, true, {MsgAnswer::Yes}, kApplyFailed, kApplyFailed, "save custom;", 1},
      {"custom No discards", false, false, true, true, {MsgAnswer::No}, 0, 0, "discard custom;", 1},
      {"custom Cancel", false, false, true, true, {MsgAnswer::Cancel}, 0, kApplyCancelled, "", 1},
      {"measurement No discards", true, false, false, true, {MsgAnswer::No}, 0, 0, "discard meas;", 1},
      {"measurement Cancel", true, false, true, true, {MsgAnswer::Cancel}, 0, kApplyCancelled, "", 1},
  };
  for (const Case& c : cases) {
    std::string done;
    auto panel = [&done](bool modified, const std::string& name, int saved) {
      // name and saved are captured by value, so each save keeps its own copies after the factory
      // returns. done is captured by reference, so all three panels write to one log per case.
      auto save = [&done, name, saved] {
        done += "save " + name + ";";
        return saved;
      };
      return EditingPanel{modified, save, [&done, name] { done += "discard " + name + ";"; }};
    };
    // The order measurement, communication, custom decides which edited panel counts as the first
    // one.
    const EditingPanels panels{panel(c.meas, "meas", 0), panel(c.comm, "comm", 0),
                               panel(c.custom, "custom", c.customSave)};
    testing::RecordingBoxes boxes;
    boxes.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(RunSaveRoutine(panels, c.askFirst, boxes), c.result) << c.what;
    EXPECT_EQ(done, c.done) << c.what;
    // If this ASSERT fails it ends the whole test, not only this case.
    ASSERT_EQ(boxes.shown.size(), c.questions) << c.what;
    for (const auto& shown : boxes.shown) {
      EXPECT_EQ(shown.text, text::kValuesEdited);
      EXPECT_EQ(shown.caption, text::kCaptionMeasDevice);
      EXPECT_EQ(shown.buttons, MsgButtons::YesNoCancel);
    }
  }
}

}  // namespace
}  // namespace talvern::setbench
