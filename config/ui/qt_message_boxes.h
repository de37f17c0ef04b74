#pragma once
#include <QWidget>

#include "config/store/message_boxes.h"

namespace talvern::setbench {

// Real message boxes; an empty caption shows the application's title.
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  MsgAnswer Show(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override;

 private:
  QWidget* owner_;
};

}  // namespace talvern::setbench
