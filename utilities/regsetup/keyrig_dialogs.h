#pragma once
// The setup tool's two windows: the group-name dialog and its help dialog. Controls carry their
// resource numbers as object names ("1000", "1001").
#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace talvern::keyrig {

inline constexpr char kSetupTitle[] = "Talvern OPC Server Registry Setup";

class CSetupHelpDlg : public QDialog {
 public:
  explicit CSetupHelpDlg(QWidget* parent = nullptr);
  QString HelpText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* edit_;
};

class CGroupNameDlg : public QDialog {
 public:
  explicit CGroupNameDlg(QWidget* parent = nullptr);
  void SetGroupText(const QString& text);
  QString GroupText() const;
  void OnHelp();

 private:
  QLineEdit* edit_;
};

// The dialog path: asks for the group (edit set to "Everyone"); nullopt on Cancel.
std::optional<std::string> AskGroupName(CGroupNameDlg& dialog);

// The whole dialog run: asks for the group, writes the keys, and when anything failed shows what
// was and was not written in a message box before the program ends. The program's exit code: 0 on
// success or Cancel, 1 when anything failed.
int SetupFromDialog(CGroupNameDlg& dialog);

}  // namespace talvern::keyrig
