#pragma once
// An up-down control: two arrow buttons that step a value within its range. It shows no number of
// its own; the edit it is attached to shows the value.
#include <QSpinBox>

class QHBoxLayout;
class QLineEdit;

namespace talvern::setbench {

class CUpDownCtrl : public QSpinBox {
 public:
  explicit CUpDownCtrl(QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The edit it sits beside: it takes that edit's height.
  void SetBuddy(QLineEdit* buddy) { buddy_ = buddy; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLineEdit* buddy_ = nullptr;
};

// The edit with the up-down control attached at its right edge, as one row of a form.
QHBoxLayout* AttachUpDown(QLineEdit* edit, CUpDownCtrl* upDown);

}  // namespace talvern::setbench
