// How the tool's small dialogs are drawn, offscreen: wide enough for their captions, the About
// box with the program's icon, a box of a window not shown yet in the middle of the screen, and
// help pages the desktop could not open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "config/ui/about_dialog.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/alarm_editor_dialog.h"
#include "config/ui/comm_settings_dialog.h"
#include "config/ui/help_router.h"
#include "config/ui/main_frame.h"
#include "config/ui/setbench_app.h"
#include "platform/desktop/desktop_open.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/qt_app.h"
#include "testing/qt_events.h"
#include "testing/test_environment.h"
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

// The first start shows its notice while the window is still hidden: the notice stands in the
// middle of the screen, not at the corner where the hidden window would be.
TEST(SetbenchDialogs, first_start_notice_opens_in_the_middle_of_the_screen) {
  talvern::testing::QtApp();
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey);
  std::string notice;
  QRect box;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      notice = shown->text().toStdString();
      box = shown->frameGeometry();
      shown->accept();
    }
  });
  watch.start(20);
  CMainFrame frame;
  ASSERT_FALSE(frame.isVisible());
  frame.View()->OnInitialUpdate();
  EXPECT_EQ(notice, text::kFirstUse);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(area.contains(box));
  // Within the title bar's height: offscreen, no window manager draws the frame it was placed for.
  EXPECT_LE((box.center() - area.center()).manhattanLength(), 30)
      << "box at " << box.x() << "," << box.y() << " on " << area.width() << "x" << area.height();
}

TEST(SetbenchDialogs, a_help_page_the_desktop_could_not_open_is_named_in_a_message) {
  talvern::testing::QtApp();
  const QString page = QDir(HelpRouter::HelpFolder()).filePath("index.html");
  const std::string message = ("The help file " + page + " could not be opened.").toStdString();
  // The desktop's opener is one of the test's making: first on the path, or none on it at all.
  const std::string folder = talvern::testing::TestDir() + "/bin";
  const std::string opener = folder + "/xdg-open";
  mkdir(folder.c_str(), 0700);
  setenv("PATH", (folder + ":" + std::getenv("PATH")).c_str(), 1);
  const struct {
    const char* name;
    const char* script;  // nullptr: no opener
    bool named;
  } cases[] = {
      {"shown", "exit 0", false},
      {"no browser for the page", "exit 3", true},
      {"no opener", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(opener.c_str());
    if (c.script) {
      std::ofstream(opener) << "#!/bin/sh\n" << c.script << "\n";
      chmod(opener.c_str(), 0700);
    }
    const std::string path = c.script ? std::getenv("PATH") : folder;
    const std::string kept = std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    std::optional<bool> ended;
    std::string shown;
    // The message comes when the opener has ended, after the request returned.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text().toStdString();
        box->accept();
      }
    });
    watch.start(20);
    AppHelp().opener = [&](const QUrl& url, std::function<void(bool)> done) {
      platform::OpenWithDesktop(url.toLocalFile(), [&, done](bool opened) {
        ended = opened;
        done(opened);
      });
    };
    AppHelp().ShowTopics();
    AppHelp().opener = nullptr;
    ASSERT_TRUE(talvern::testing::RunEventsUntil([&] { return ended.has_value() && (!c.named || !shown.empty()); }));
    setenv("PATH", kept.c_str(), 1);
    EXPECT_EQ(shown, c.named ? message : "");
  }
}

}  // namespace
}  // namespace talvern::setbench
