/*
 * Builds the setup tool's windows and connects them to the registry writer. CGroupNameDlg's Help
 * button opens CSetupHelpDlg modally. AskGroupName runs the group dialog and turns the accepted
 * text into a group. SetupFromDialog then calls RunSetup, and on failure it shows FailureSummary
 * in a message box using the dialog's icon.
 */
#include "utilities/regsetup/keyrig_dialogs.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "utilities/regsetup/server_keys.h"
#include "widgets/caption_fit.h"

namespace talvern::keyrig {
namespace {

// The minimum size of the help edit is computed from this table, so adding or lengthening a line
// here resizes the dialog. The empty entries print as blank lines.
const char* const kHelpLines[] = {
    "Run this program only while the Talvern Kyrel OPC server",
    "is being installed on this computer.",
    "",
    "It creates the server's registry entries in a manner",
    "that gives the members of the Everyone group, or of",
    "whatever existing group is named, permission to",
    "access these keys.",
    "",
    "Everyone means every local user of this computer.",
};

}  // namespace

CSetupHelpDlg::CSetupHelpDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Dialog");
  auto* layout = new QVBoxLayout(this);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("1000");
  edit_->setReadOnly(true);
  // The help is fixed: size the edit so that all of it shows whole, each line on one line,
  // instead of reflowing it into a box that needs scrolling.
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  const QFontMetrics metrics(edit_->font());
  int widest = 0;
  for (const char* line : kHelpLines) widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(line)));
  // The chrome is both frames and both document margins plus 4 pixels to spare. For example, frame
  // 1 and margin 4 give 2*(1+4)+4 = 14, so a widest line of 300 pixels needs a width of 314.
  const int chrome = 2 * (edit_->frameWidth() + static_cast<int>(edit_->document()->documentMargin())) + 4;
  // The height is the number of lines times the line spacing plus the same chrome, so all nine
  // lines fit without scrolling.
  edit_->setMinimumSize(widest + chrome, static_cast<int>(std::size(kHelpLines)) * metrics.lineSpacing() + chrome);
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

QString CSetupHelpDlg::HelpText() const { return edit_->toPlainText(); }

void CSetupHelpDlg::showEvent(QShowEvent* event) {
  QStringList lines;
  for (const char* line : kHelpLines) lines << QString::fromLatin1(line);
  // The text is set on every show, so HelpText returns nothing before the first show.
  edit_->setPlainText(lines.join('\n'));
  QDialog::showEvent(event);
}

CGroupNameDlg::CGroupNameDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kSetupTitle);
  widgets::OpenWideEnoughForCaption(this);
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Enter Group Name", this));
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1000");
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  auto* help = buttons->addButton("Help", QDialogButtonBox::HelpRole);
  help->setObjectName("1001");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Help stays outside accept and reject, so pressing it leaves the group dialog open.
  connect(help, &QPushButton::clicked, this, &CGroupNameDlg::OnHelp);
  layout->addWidget(buttons);
}

void CGroupNameDlg::SetGroupText(const QString& text) { edit_->setText(text); }
QString CGroupNameDlg::GroupText() const { return edit_->text(); }

void CGroupNameDlg::OnHelp() {
  CSetupHelpDlg help(this);
  // This blocks until the help dialog's OK accepts it.
  help.exec();
}

std::optional<std::string> AskGroupName(CGroupNameDlg& dialog) {
  // The preset replaces any earlier text, so every run starts from "Everyone".
  dialog.SetGroupText(kEveryone);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Leading blanks are stripped, and text that is only blanks becomes "Everyone".
  return GroupFromDialogText(dialog.GroupText().toStdString());
}

int SetupFromDialog(CGroupNameDlg& dialog) {
  const auto group = AskGroupName(dialog);
  // Returning here on Cancel skips RunSetup, so nothing is written.
  if (!group) return 0;  // Cancel writes nothing
  const SetupResult result = RunSetup(*group);
  if (result.ExitCode() != 0) {
    // Someone who typed the group into a window does not read standard error.
    QMessageBox box(QMessageBox::Critical, kSetupTitle, QString::fromStdString(FailureSummary(result)),
                    QMessageBox::Ok);
    // Plain text keeps a name containing "<" from being read as rich text.
    box.setTextFormat(Qt::PlainText);  // a group name is shown as typed, never as markup
    box.setWindowIcon(dialog.windowIcon());
    box.exec();
  }
  // The result is 0 or 1, as ExitCode gives it.
  return result.ExitCode();
}

}  // namespace talvern::keyrig
