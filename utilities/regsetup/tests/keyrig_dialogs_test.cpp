/*
 * Tests drive the group-name dialog the way a person would. Since exec blocks, every modal window
 * is answered from a timer. The tests check how typed text becomes a group and what a whole run
 * writes to the registry store, whose file TALVERN_MACHINE_HIVE names. They also check what the
 * failure box says and that both windows show their text whole.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "platform/registry/registry.h"
#include "testing/qt_app.h"
#include "testing/registry_dump.h"
#include "utilities/regsetup/keyrig_dialogs.h"
#include "utilities/regsetup/server_keys.h"
#include "widgets/caption_fit.h"

namespace talvern::keyrig {
namespace {

// Answers the dialog once it runs: types `text` (unless null) and presses the button `id`.
void AnswerLater(CGroupNameDlg& dialog, const char* text, const char* id) {
  // The zero timer is queued on the dialog and fires once exec's event loop runs. The dialog is
  // captured by reference, so it must outlive the call that runs it.
  QTimer::singleShot(0, &dialog, [&dialog, text, id] {
    // A null text leaves the preset "Everyone" in the edit.
    if (text) dialog.findChild<QLineEdit*>("1000")->setText(text);
    dialog.findChild<QPushButton*>(id)->click();
  });
}

TEST(KeyrigDialog, OkCancelAndBlanks) {
  talvern::testing::QtApp();
  struct Case {
    const char* typed;
    const char* button;
    std::optional<std::string> group;
  } cases[] = {
      {nullptr, "1", "Everyone"},  // the edit starts with "Everyone"
      {"  operators", "1", "operators"},
      {"   ", "1", "Everyone"},
      {"operators", "2", std::nullopt},  // Cancel writes nothing
  };
  // Each case builds a fresh dialog, because each dialog is answered only once.
  for (const Case& c : cases) {
    CGroupNameDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Talvern OPC Server Registry Setup");
    AnswerLater(dialog, c.typed, c.button);
    EXPECT_EQ(AskGroupName(dialog), c.group) << (c.typed ? c.typed : "(default)");
  }
}

// The dialog run as a person runs it: the group typed over the preset text and OK clicked; a
// message box that follows is read and closed with its OK button.
struct DialogRun {
  int exitCode = -1;
  QString boxText;
  int boxes = 0;
};

// A 20 ms timer polls the active modal widget. The typed flag keeps the group from being typed a
// second time while the dialog is still modal on a later tick. Each message box is counted, its
// text kept and its OK clicked.
DialogRun RunDialogTyping(const QString& group) {
  DialogRun run;
  bool typed = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // dynamic_cast of a null widget gives null, so ticks with no modal window do nothing.
    if (auto* dialog = dynamic_cast<CGroupNameDlg*>(modal); dialog && !typed) {
      typed = true;
      auto* edit = dialog->findChild<QLineEdit*>("1000");
      QTest::mouseClick(edit, Qt::LeftButton);
      // Ctrl+A selects the preset "Everyone", so the typed group replaces it instead of being
      // appended.
      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(edit, group);
      QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ++run.boxes;
      run.boxText = box->text();
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
  });
  answer.start(20);
  CGroupNameDlg dialog;
  run.exitCode = SetupFromDialog(dialog);
  return run;
}

TEST(KeyrigDialog, FailuresShowWhatWasAndWasNotWrittenBeforeTheProgramEnds) {
  talvern::testing::QtApp();
  // One character over kMaxGroupName, so nothing may be written.
  const std::string longGroup(100, 'g');
  const std::string hive = getenv("TALVERN_MACHINE_HIVE");
  // The dump of a complete run: four keys and both values.
  const std::string allKeys =
      "Talvern Electronics (OPCKEY)\n  KyrelOPC (OPCKEY)\n    CommDevices (OPCKEY)\n    Server (OPCKEY)\n"
      "      Logging 4 [1]\n      ShowTrayIcon 4 [1]\n";
  const std::string base = "HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics";
  const std::string grant = "cannot grant group \"nosuchgroup\" access to MACHINE\\Software\\Talvern Electronics";
  struct Case {
    std::string typed;
    std::function<void()> prepare;
    int exitCode;
    std::string box;  // "" when no box may show
    std::string store;
  } cases[] = {
      {"Everyone", [] {}, 0, "", allKeys},
      // The grants fail, and the keys and values around them are written as they always are.
      {"nosuchgroup", [] {}, 1,
       "The registry setup did not finish.\n\nWritten:\n"
       "key " + base + "\n" "key " + base + "\\KyrelOPC\n" "key " + base + "\\KyrelOPC\\CommDevices\n"
       "key " + base + "\\KyrelOPC\\Server\n"
       "value Logging = 1 in " + base + "\\KyrelOPC\\Server\n"
       "value ShowTrayIcon = 1 in " + base + "\\KyrelOPC\\Server\n"
       "\nNot written:\n" +
           grant + ": no such group (1332)\n" + grant + "\\KyrelOPC: no such group (1332)\n" + grant +
           "\\KyrelOPC\\CommDevices: no such group (1332)\n" + grant + "\\KyrelOPC\\Server: no such group (1332)\n",
       allKeys},
      {longGroup, [] {}, 1,
       "The registry setup did not finish.\n\nWritten:\nnothing\n\nNot written:\n"
       "group name longer than 99 characters; nothing written\n",
       "<missing>"},
      // A store this user may not write (the store honours the mode, also for root).
      {"Everyone",
       [&hive] {
         // An unrelated key is written while the store is still writable. After the hive turns
         // read-only, the dump must show only that key.
         platform::ScopedKey other;
         ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, "Software\\Other", "", platform::KEY_ALL_ACCESS,
                                            other.out(), nullptr),
                   platform::ERROR_SUCCESS);
         // Read-only for everyone, so creating the vendor key fails with access denied.
         ASSERT_EQ(chmod(hive.c_str(), 0444), 0);
       },
       1,
       "The registry setup did not finish.\n\nWritten:\nnothing\n\nNot written:\n"
       "cannot create key " + base + ": access denied (5)\n",
       "Other ()\n"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 20 characters because one case types 100 of them.
    SCOPED_TRACE(c.typed.substr(0, 20) + " exit " + std::to_string(c.exitCode));
    // Each case starts from an empty Software key with a writable hive, so earlier cases leave
    // nothing behind.
    platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, "Software");
    chmod(hive.c_str(), 0644);
    c.prepare();
    const DialogRun run = RunDialogTyping(QString::fromStdString(c.typed));
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Exactly one box shows when a box text is expected; a successful run shows none.
    EXPECT_EQ(run.boxes, c.box.empty() ? 0 : 1);
    EXPECT_EQ(run.boxText.toStdString(), c.box);
    EXPECT_EQ(talvern::testing::DumpPath("Software"), c.store);
  }
}

TEST(KeyrigDialog, OpensWideEnoughForItsCaption) {
  talvern::testing::QtApp();
  CGroupNameDlg dialog;
  dialog.show();
  EXPECT_GE(dialog.frameGeometry().width(), widgets::CaptionFrameWidth("Talvern OPC Server Registry Setup"));
}

TEST(KeyrigDialog, HelpShowsNineLinesOfHelpWholeWithoutScrolling) {
  talvern::testing::QtApp();
  CGroupNameDlg dialog;
  QString shown;
  bool fits = false;
  QTimer::singleShot(0, &dialog, [&] {
    // The queued lambda runs inside the help dialog's exec, after its showEvent has filled the
    // text.
    auto* help = dialog.findChild<CSetupHelpDlg*>();
    ASSERT_NE(help, nullptr);
    shown = help->HelpText();
    auto* edit = help->findChild<QPlainTextEdit*>("1000");
    const QFontMetrics metrics(edit->font());
    int widest = 0;
    for (const QString& line : shown.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int margin = static_cast<int>(edit->document()->documentMargin());
    // The viewport must hold the widest line and nine line spacings, each plus both margins.
    fits = edit->viewport()->width() >= widest + 2 * margin &&
           edit->viewport()->height() >= 9 * metrics.lineSpacing() + 2 * margin;
    help->findChild<QPushButton*>("1")->click();
  });
  // This blocks in the help dialog's exec until the lambda clicks its OK.
  dialog.findChild<QPushButton*>("1001")->click();
  // Nine lines, counting the two blank ones, matching the entries in the help table.
  EXPECT_EQ(shown.split('\n').size(), 9);
  EXPECT_TRUE(shown.contains("Everyone"));
  EXPECT_TRUE(fits) << "every line whole, none reflowed or scrolled out of sight";
}

}  // namespace
}  // namespace talvern::keyrig
