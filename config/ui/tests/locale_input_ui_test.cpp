// Numbers typed into Setbench under the language settings of an engineer's desktop: a decimal comma
// with '.' grouping (de_DE), Turkish ('.' grouping), French (blank grouping). Keys are typed into the
// fields and OK and Apply pressed with the mouse on a shown, active window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "config/store/comm_device_writer.h"
#include "config/store/edit_pending.h"
#include "config/store/meas_device_writer.h"
#include "config/store/tests/recording_boxes.h"
#include "config/ui/alarm_editor_dialog.h"
#include "config/ui/main_frame.h"
#include "config/ui/qt_device_tree.h"
#include "config/ui/tests/form_input.h"
#include "server/config/config_tree.h"
#include "testing/qt_app.h"
#include "testing/qt_events.h"
#include "testing/registry_dump.h"
#include "testing/user_locale.h"

namespace talvern::setbench {
namespace {

using talvern::testing::DumpPath;
using talvern::testing::RunEventsUntil;

const std::string kCommDevices = tree::kCommDevicesKey;

// Hands for the alarm editors that open, in turn. One that opens when no hand is left is cancelled
// and counted, so that a test fails on its expectations rather than waiting for it.
class EditorHands {
 public:
  explicit EditorHands(std::deque<std::function<void(CAlarmEditorDlg*)>> hands) : hands_(std::move(hands)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* editor = dynamic_cast<CAlarmEditorDlg*>(QApplication::activeModalWidget());
      if (!editor || editor->property("handled").toBool()) return;
      editor->setProperty("handled", true);
      if (hands_.empty()) {
        ++unexpected;
        editor->reject();
        return;
      }
      const auto hand = hands_.front();
      hands_.pop_front();
      hand(editor);
    });
    timer_.start(0);
  }
  bool AllUsed() const { return hands_.empty(); }
  int unexpected = 0;

 private:
  std::deque<std::function<void(CAlarmEditorDlg*)>> hands_;
  QTimer timer_;
};

void ClickOk(CAlarmEditorDlg* editor) {
  QTest::mouseClick(editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Replaces an edit's text key by key, as typed after a click into it.
void TypeOver(QLineEdit* edit, const QString& text) {
  QTest::mouseClick(edit, Qt::LeftButton);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// Runs a test under language settings as a desktop session sets them, before Qt's first use: Qt
// reads them once, and ctest runs every case in a process of its own. Run whole, the program's Qt
// has read the settings of its first case; the case's locale then becomes Qt's default, which the
// windows and their validators follow as they follow the desktop's.
class LocaleWindow : public ::testing::Test {
 protected:
  void Enter(const char* locale) {
    locale_ = std::make_unique<talvern::testing::UserLocale>(locale);
    ASSERT_TRUE(locale_->Active()) << locale;
    talvern::testing::QtApp();
    const QString name = QString::fromLatin1(locale).section('.', 0, 0);
    if (QLocale::system().name() != name) QLocale::setDefault(QLocale(name));
    ASSERT_EQ(QLocale().name(), name);
    EditPendingFlag(0);
    platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, tree::kCommDevicesKey);
  }
  void TearDown() override {
    if (frame) {
      for (bool* flag : {&frame->View()->commDevice->modified, &frame->View()->measDevice->modified,
                         &frame->View()->customItem->modified})
        *flag = false;
      frame->hide();
      frame.reset();
    }
    if (locale_) QLocale::setDefault(QLocale::system());
    locale_.reset();
  }
  void OpenWindow() {
    frame = std::make_unique<CMainFrame>(&boxes);
    frame->View()->OnInitialUpdate();
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get(), 60000));  // generous: a loaded machine is slow
  }
  void Click(const QString& path) {
    QTreeWidget* tree = frame->TreeWidget();
    QTreeWidgetItem* node = QtDeviceTree(tree).ItemAt(path.split('\\'));
    ASSERT_NE(node, nullptr) << path.toStdString();
    if (node->parent()) node->parent()->setExpanded(true);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
  }

  setbench::testing::RecordingBoxes boxes;
  std::unique_ptr<CMainFrame> frame;

 private:
  std::unique_ptr<talvern::testing::UserLocale> locale_;
};

// The editor showed a stored limit of 5 as "5," under a decimal comma, which its OK then refused,
// and stored "1.5" as 1 (L1000) without a word.
TEST_F(LocaleWindow, alarm_editor_under_a_decimal_comma_shows_what_ok_takes_and_stores_decimals_as_typed) {
  Enter(talvern::testing::kGermanLocale);
  {
    WriterFrameState state;
    MemoryDeviceTree scratch;
    setbench::testing::RecordingBoxes quiet;
    CommDeviceWrite port;
    port.fields = {"PC CommPort", "", "3", "", 1000, 2500};
    ASSERT_TRUE(WriteCommDeviceKey(port, state, scratch, quiet).written);
    const MeasDeviceInput controller{"COM3", "KTCP", "01", "RS485", "KTCP Temperature Controller", "Readings Only", {}};
    ASSERT_TRUE(AddMeasurementDevice(controller, state, scratch, quiet).written);
    platform::ScopedKey device;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kCommDevices + "\\COM3\\KTCP01",
                                     platform::KEY_ALL_ACCESS, device.out()),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetString(device.get(), "_tagReading",
                                     "*01X01\\r~10~1~0~0~L5000S100H2000000000T100B2000000000", false),
              platform::ERROR_SUCCESS);
  }
  const std::string key = kCommDevices + "\\COM3\\KTCP01";
  const auto stored = [&](const std::string& field) {
    return DumpPath(key).find("_tagReading 1 [*01X01\\r~10~1~0~0~" + field + "]\n") != std::string::npos;
  };
  OpenWindow();
  Click("COM3");
  Click("COM3\\KTCP01");
  Click("COM3\\KTCP01\\Reading");
  CTagListDlg* tagList = frame->View()->tagList;
  ASSERT_TRUE(tagList->isVisible());
  ASSERT_TRUE(tagList->alarms->isEnabled());

  // Shown as everywhere else and taken back by OK as it is.
  QString shown;
  {
    EditorHands hands({[&](CAlarmEditorDlg* editor) {
      shown = editor->lowLimit->text();
      ClickOk(editor);
    }});
    QTest::mouseClick(tagList->alarms, Qt::LeftButton);
    EXPECT_TRUE(hands.AllUsed());
    EXPECT_EQ(hands.unexpected, 0);
  }
  EXPECT_EQ(shown.toStdString(), "  5");
  EXPECT_TRUE(boxes.shown.empty()) << boxes.Texts().front();
  EXPECT_TRUE(stored("L5000S100H2000000000T100B2000000000")) << DumpPath(key);

  // A decimal typed with a point is stored as typed.
  boxes.shown.clear();
  {
    EditorHands hands({[&](CAlarmEditorDlg* editor) {
      TypeOver(editor->lowLimit, "1.5");
      ClickOk(editor);
    }});
    QTest::mouseClick(tagList->alarms, Qt::LeftButton);
    EXPECT_TRUE(hands.AllUsed());
    EXPECT_EQ(hands.unexpected, 0);
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.Texts().front();
  EXPECT_TRUE(stored("L1500S100H2000000000T100B2000000000")) << DumpPath(key);
}

// A port typed with the desktop's grouping, as the engineer reads a number: the number validator
// took the group separator, and the writer stored the digits before it (2.003 as port 2).
struct TypedPort {
  const char* locale;
  const char* typed;
  const char* port;  // shown and stored
};

void PrintTo(const TypedPort& port, std::ostream* out) { *out << port.locale << " \"" << port.typed << '"'; }

class PortUnderLocale : public LocaleWindow, public ::testing::WithParamInterface<TypedPort> {};

TEST_P(PortUnderLocale, takes_digits_only_and_stores_the_number_shown) {
  Enter(GetParam().locale);
  OpenWindow();
  boxes.shown.clear();  // the first-use notice of the empty store
  frame->Action(kCmdAddCommDevice)->trigger();
  CCommDeviceDlg* comm = frame->View()->commDevice;
  ASSERT_TRUE(comm->isVisible());
  form_input::Choose(comm->kindList, "Term Serv (TCP)");
  TypeOver(comm->addressBox->lineEdit(), "10.0.0.7");
  TypeOver(comm->portEdit, GetParam().typed);
  EXPECT_EQ(comm->portEdit->text().toStdString(), GetParam().port);
  QTest::mouseClick(comm->apply, Qt::LeftButton);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.Texts().front();
  EXPECT_NE(DumpPath(kCommDevices + "\\10_0_0_7").find("PortNumber 4 [" + std::string(GetParam().port) + "]\n"),
            std::string::npos)
      << DumpPath(kCommDevices + "\\10_0_0_7");
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, PortUnderLocale,
    ::testing::Values(TypedPort{talvern::testing::kGermanLocale, "2.003", "2003"},
                      TypedPort{talvern::testing::kTurkishLocale, "12.000", "12000"},
                      TypedPort{talvern::testing::kFrenchLocale, "2 003", "2003"}),
    [](const ::testing::TestParamInfo<TypedPort>& info) {
      return QString::fromLatin1(info.param.locale).section('.', 0, 0).toStdString();
    });

}  // namespace
}  // namespace talvern::setbench
