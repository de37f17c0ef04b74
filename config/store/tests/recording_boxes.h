/*
 * Each Show call is recorded with its text, caption and buttons, and is answered from a queue the
 * test fills. Once the queue is empty, an Ok box gets Ok and any other box gets Yes.
 */
#pragma once
// Answers message boxes for the engineer and keeps what was shown.
#include <deque>
#include <string>
#include <vector>

#include "config/store/message_boxes.h"

namespace talvern::setbench::testing {

struct ShownMessage {
  std::string text;
  std::string caption;
  MsgButtons buttons;
};

class RecordingBoxes : public MessageBoxes {
 public:
  // The icon is neither recorded nor used, so tests cannot check it.
  MsgAnswer Show(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon) override {
    shown.push_back({text, caption, buttons});
    if (!answers.empty()) {
      const MsgAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Yes;
  }
  // Only the texts, in the order shown, for comparing against expected message lists.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& m : shown) texts.push_back(m.text);
    return texts;
  }
  std::vector<ShownMessage> shown;
  std::deque<MsgAnswer> answers;  // next answers; then Ok / Yes
};

}  // namespace talvern::setbench::testing
