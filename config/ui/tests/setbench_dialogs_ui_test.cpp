// How the tool's small dialogs are drawn, offscreen: wide enough for their captions.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>

#include "config/store/tests/recording_boxes.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/alarm_editor_dialog.h"
#include "config/ui/comm_settings_dialog.h"
#include "widgets/caption_fit.h"

namespace talvern::setbench {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "setbench_dialogs_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(SetbenchDialogs, small_dialogs_open_wide_enough_for_their_captions) {
  App();
  testing::RecordingBoxes boxes;
  const std::function<std::unique_ptr<QDialog>()> dialogs[] = {
      [] { return std::make_unique<CCommSettingsDlg>("9600,o,7,1", nullptr); },
      [&] { return std::make_unique<CAdvancedPropsDlg>("Software\\x\\COM2", "COM2", boxes, nullptr); },
      [] { return std::make_unique<CAlarmEditorDlg>(AlarmEditorValues{}, nullptr); },
  };
  for (const auto& make : dialogs) {
    const std::unique_ptr<QDialog> dialog = make();
    dialog->show();
    EXPECT_GE(dialog->frameGeometry().width(), widgets::CaptionFrameWidth(dialog->windowTitle()))
        << dialog->windowTitle().toStdString();
  }
}

}  // namespace
}  // namespace talvern::setbench
