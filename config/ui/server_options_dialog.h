#pragma once
// "Server Options": the server's three switches and its log-on entry.
#include <QDialog>

#include "config/store/message_boxes.h"
#include "config/store/server_options.h"

class QCheckBox;
class QRadioButton;

namespace talvern::setbench {

class CServerOptionsDlg : public QDialog {
 public:
  // OK: writes what was edited, then closes.
  void accept() override;
  // modulePath: the tool's own program, beside which the server lies.
  CServerOptionsDlg(const std::string& modulePath, MessageBoxes& boxes, QWidget* parent);

  QCheckBox* logging;
  QCheckBox* trayIcon;
  QCheckBox* stayActive;
  QRadioButton* logonDisable;
  QRadioButton* logonAllUsers;
  QRadioButton* logonCurrentUser;
  LogonState foundState() const { return found_; }


 private:
  std::string modulePath_;
  MessageBoxes& boxes_;
  LogonState found_ = kLogonNone;
};

}  // namespace talvern::setbench
