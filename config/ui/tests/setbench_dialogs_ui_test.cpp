// How the tool's small dialogs are drawn, offscreen: wide enough for their captions, the About
// box with the program's icon, and help pages the desktop could not open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>

#include "config/store/tests/recording_boxes.h"
#include "config/ui/about_dialog.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/alarm_editor_dialog.h"
#include "config/ui/comm_settings_dialog.h"
#include "config/ui/help_router.h"
#include "config/ui/setbench_app.h"
#include "testing/qt_app.h"
#include "widgets/caption_fit.h"

namespace talvern::setbench {
namespace {

bool SameIcon(const QPixmap& shown, const QIcon& icon) {
  return !shown.isNull() && shown.toImage() == icon.pixmap(shown.size()).toImage();
}

TEST(SetbenchDialogs, small_dialogs_open_wide_enough_for_their_captions) {
  talvern::testing::QtApp();
  testing::RecordingBoxes boxes;
  const std::function<std::unique_ptr<QDialog>()> dialogs[] = {
      [] { return std::make_unique<CCommSettingsDlg>("9600,o,7,1", nullptr); },
      [&] { return std::make_unique<CAdvancedPropsDlg>("Software\\x\\COM2", "COM2", boxes, nullptr); },
      [] { return std::make_unique<CAlarmEditorDlg>(AlarmEditorValues{}, nullptr); },
      [] { return std::make_unique<CAboutDlg>(nullptr); },
  };
  for (const auto& make : dialogs) {
    const std::unique_ptr<QDialog> dialog = make();
    dialog->show();
    EXPECT_GE(dialog->frameGeometry().width(), widgets::CaptionFrameWidth(dialog->windowTitle()))
        << dialog->windowTitle().toStdString();
  }
}

TEST(SetbenchDialogs, about_box_has_the_program_icon_at_its_top_left_and_room_after_its_text) {
  talvern::testing::QtApp();
  CAboutDlg about(nullptr);
  about.show();
  auto* icon = about.findChild<QLabel*>("icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(SameIcon(icon->pixmap(), ApplicationIcon()));
  for (QLabel* text : about.findChildren<QLabel*>()) {
    if (text == icon) continue;
    EXPECT_LT(icon->geometry().right(), text->geometry().left());
    EXPECT_LE(icon->geometry().top(), text->geometry().top());
    // The text's end well inside the box, not at its edge.
    EXPECT_GE(about.width() - (text->x() + text->sizeHint().width()), 20) << text->text().toStdString();
  }
}

TEST(SetbenchDialogs, a_help_page_the_desktop_could_not_open_is_named_in_a_message) {
  talvern::testing::QtApp();
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->accept();
  });
  AppHelp().opener = [](const QUrl&) { return false; };
  AppHelp().ShowTopics();
  AppHelp().opener = nullptr;
  const QString page = QDir(HelpRouter::HelpFolder()).filePath("index.html");
  EXPECT_EQ(shown.toStdString(), ("The help file " + page + " could not be opened.").toStdString());
}

}  // namespace
}  // namespace talvern::setbench
