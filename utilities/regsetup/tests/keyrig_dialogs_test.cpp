#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <algorithm>
#include <QPushButton>
#include <QTimer>

#include "utilities/regsetup/keyrig_dialogs.h"
#include "widgets/caption_fit.h"
#include "testing/qt_app.h"

namespace talvern::keyrig {
namespace {

// Answers the dialog once it runs: types `text` (unless null) and presses the button `id`.
void AnswerLater(CGroupNameDlg& dialog, const char* text, const char* id) {
  QTimer::singleShot(0, &dialog, [&dialog, text, id] {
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
  for (const Case& c : cases) {
    CGroupNameDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Talvern OPC Server Registry Setup");
    AnswerLater(dialog, c.typed, c.button);
    EXPECT_EQ(AskGroupName(dialog), c.group) << (c.typed ? c.typed : "(default)");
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
    auto* help = dialog.findChild<CSetupHelpDlg*>();
    ASSERT_NE(help, nullptr);
    shown = help->HelpText();
    auto* edit = help->findChild<QPlainTextEdit*>("1000");
    const QFontMetrics metrics(edit->font());
    int widest = 0;
    for (const QString& line : shown.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int margin = static_cast<int>(edit->document()->documentMargin());
    fits = edit->viewport()->width() >= widest + 2 * margin &&
           edit->viewport()->height() >= 9 * metrics.lineSpacing() + 2 * margin;
    help->findChild<QPushButton*>("1")->click();
  });
  dialog.findChild<QPushButton*>("1001")->click();
  EXPECT_EQ(shown.split('\n').size(), 9);
  EXPECT_TRUE(shown.contains("Everyone"));
  EXPECT_TRUE(fits) << "every line whole, none reflowed or scrolled out of sight";
}

}  // namespace
}  // namespace talvern::keyrig
