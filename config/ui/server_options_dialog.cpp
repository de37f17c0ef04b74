/*
 * Edits the server's switches and its logon activation in a dialog. The constructor loads the
 * current switches and logon state into the controls and keeps the state found in found_; accept
 * writes the switches, then hands the module path, the state found and the state chosen to
 * ApplyLogonChoice, and shows any message it returns as a warning before the dialog closes.
 */
#include "config/ui/server_options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "config/store/periphery_texts.h"
#include "config/store/setbench_texts.h"

namespace talvern::setbench {

CServerOptionsDlg::CServerOptionsDlg(const std::string& modulePath, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), modulePath_(modulePath), boxes_(boxes) {
  setObjectName("dialog154");
  setWindowTitle(text::kOptionsCaption);
  auto* layout = new QVBoxLayout(this);
  logging = new QCheckBox("Enable Logging", this);
  logging->setObjectName("logging");
  trayIcon = new QCheckBox("Show Tray Icon", this);
  trayIcon->setObjectName("trayIcon");
  stayActive = new QCheckBox("Stay Active when Client disconnects", this);
  stayActive->setObjectName("stayActive");
  auto* group = new QGroupBox("Activate on Logon", this);
  auto* groupLayout = new QVBoxLayout(group);
  logonDisable = new QRadioButton("Disable", group);
  logonDisable->setObjectName("logonDisable");
  logonAllUsers = new QRadioButton("All Users", group);
  logonAllUsers->setObjectName("logonAllUsers");
  logonCurrentUser = new QRadioButton("Current User", group);
  logonCurrentUser->setObjectName("logonCurrentUser");
  for (QRadioButton* radio : {logonDisable, logonAllUsers, logonCurrentUser}) groupLayout->addWidget(radio);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  for (QWidget* widget : std::initializer_list<QWidget*>{logging, trayIcon, stayActive, group, buttons})
    layout->addWidget(widget);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  const ServerSwitches switches = ReadServerSwitches();
  logging->setChecked(switches.logging);
  trayIcon->setChecked(switches.showTrayIcon);
  stayActive->setChecked(switches.stayActive);
  found_ = QueryLogonState();
  (found_ == kLogonAllUsers ? logonAllUsers : found_ == kLogonCurrentUser ? logonCurrentUser : logonDisable)
      ->setChecked(true);
}

void CServerOptionsDlg::accept() {
  WriteServerSwitches({logging->isChecked(), trayIcon->isChecked(), stayActive->isChecked()});
  // With neither other button checked, Disable is taken, which maps to kLogonNone.
  const LogonState chosen = logonAllUsers->isChecked()      ? kLogonAllUsers
                            : logonCurrentUser->isChecked() ? kLogonCurrentUser
                                                            : kLogonNone;
  // The state found is passed with the choice, so the change is decided against what was there
  // when the dialog opened.
  const std::string message = ApplyLogonChoice(modulePath_, found_, chosen);
  if (!message.empty()) boxes_.Show(message, text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
  // The dialog closes even after a logon message; the switches were already written.
  QDialog::accept();
}

}  // namespace talvern::setbench
