#pragma once
// The custom item panel's frame-facing state. Its editor (equations, item names) is built with the
// custom item commands; the frame only routes device names to it and asks about unsaved values.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace talvern::setbench {

class CCustomItemDlg : public QWidget {
 public:
  explicit CCustomItemDlg(QWidget* parent) : QWidget(parent) {
    setObjectName("panel173");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Custom OPC Item", this));
    layout->addStretch();
  }
  bool modified = false;
  QString deviceName = "User01";
  QString commDeviceName;
};

}  // namespace talvern::setbench
