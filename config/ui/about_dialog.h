#pragma once
#include <QDialog>

namespace talvern::setbench {

// "About TALVERN OPC Server": the version line (control 1111) and an OK button.
class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent);
};

}  // namespace talvern::setbench
