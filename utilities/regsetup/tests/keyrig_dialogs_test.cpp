#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "utilities/regsetup/keyrig_dialogs.h"

namespace talvern::keyrig {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "keyrig_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Answers the dialog once it runs: types `text` (unless null) and presses the button `id`.
void AnswerLater(CGroupNameDlg& dialog, const char* text, const char* id) {
  QTimer::singleShot(0, &dialog, [&dialog, text, id] {
    if (text) dialog.findChild<QLineEdit*>("1000")->setText(text);
    dialog.findChild<QPushButton*>(id)->click();
  });
}

TEST(KeyrigDialog, OkCancelAndBlanks) {
  App();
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
  for (const Case& c : cases) {
    CGroupNameDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Talvern OPC Server Registry Setup");
    AnswerLater(dialog, c.typed, c.button);
    EXPECT_EQ(AskGroupName(dialog), c.group) << (c.typed ? c.typed : "(default)");
  }
}

TEST(KeyrigDialog, HelpShowsNineLinesOfHelp) {
  App();
  CGroupNameDlg dialog;
  QString shown;
  QTimer::singleShot(0, &dialog, [&] {
    auto* help = dialog.findChild<CSetupHelpDlg*>();
    ASSERT_NE(help, nullptr);
    shown = help->HelpText();
    help->findChild<QPushButton*>("1")->click();
  });
  dialog.findChild<QPushButton*>("1001")->click();
  EXPECT_EQ(shown.split('\n').size(), 9);
  EXPECT_TRUE(shown.contains("Everyone"));
}

}  // namespace
}  // namespace talvern::keyrig
