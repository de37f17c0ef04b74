// The frame's periphery as an engineer meets it, without a display: window size and placement,
// toolbar pictures, caption and report, printing, options, advanced properties, help and the
// document class on the bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "config/store/periphery_texts.h"
#include "config/store/server_options.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "config/store/user_profile.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/automation_document.h"
#include "config/ui/help_router.h"
#include "config/ui/main_frame.h"
#include "config/ui/qt_message_boxes.h"
#include "config/ui/server_options_dialog.h"
#include "server/config/config_tree.h"
#include "testing/child_process.h"
#include "testing/private_bus.h"
#include "testing/qt_app.h"
#include "testing/qt_events.h"
#include "testing/registry_dump.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using talvern::testing::DumpPath;

// Runs `act` on the modal dialog that the next step opens, once it is open.
void WhenModal(std::function<void(QWidget*)> act) {
  // Drives the main frame's surroundings end to end: window placement, the toolbar, saving and
  // printing the report, the options and advanced-properties dialogs, help, tree focus, and the
  // document class on the session bus. Modal dialogs are handled through WhenModal, which polls
  // every 10 ms for the active modal widget and acts on it inside that dialog's own event loop; a
  // test queues the action first and then triggers the command that opens the dialog. Devices are
  // written under the comm-devices base path and compared afterwards through registry dumps, and
  // file and printer choices go through the periphery's askFileName and askPrinter hooks.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    // Nothing modal yet: keep polling.
    if (!modal) return;
    // Stopped before act runs, so a dialog that act itself opens is not handled a second time;
    // deleteLater frees the timer after the slot returns.
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start(10);
}

void WriteDevice(const std::string& name, const std::function<void(HKEY)>& fill) {
  ScopedKey key;
  // A failed ASSERT returns only from WriteDevice, so `fill` is skipped and the test goes on.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + name, "", KEY_ALL_ACCESS,
                           key.out(), nullptr),
            ERROR_SUCCESS);
  fill(key.get());
}

void SerialPort(HKEY key) {
  RegSetString(key, "Serial", "9600,o,7,1 RS232 fixed", true);
  RegSetDword(key, "CommDevice", 3);
}

std::string Slurp(const std::string& path) {
  // Read in binary so the report's \r\n line ends reach the comparison unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Periphery : public ::testing::Test {
 protected:
  // Open is kept out of SetUp so that a test can write devices before the frame is built.
  void SetUp() override { talvern::testing::QtApp(); }
  void Open() {
    frame = std::make_unique<CMainFrame>(&boxes);
    frame->View()->OnInitialUpdate();
    frame->show();
    QApplication::processEvents();
    periphery = frame->Periphery();
  }
  void TearDown() override {
    // frame is null when the test never opened it.
    if (frame) frame->hide();
    frame.reset();
  }
  void SelectRoot(const QString& name) {
    // Without MatchRecursive only top-level nodes match, so the name must be a root, and exactly
    // one.
    const auto found = frame->TreeWidget()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    frame->TreeWidget()->setCurrentItem(found.front());
  }

  setbench::testing::RecordingBoxes boxes;
  std::unique_ptr<CMainFrame> frame;
  CFramePeriphery* periphery = nullptr;
};

TEST_F(Periphery, first_window_shows_the_tree_and_the_widest_panel_whole) {
  Open();
  CSetbenchViewer* view = frame->View();
  for (QWidget* panel : std::initializer_list<QWidget*>{view->tagList, view->commDevice, view->measDevice,
                                                        view->customItem}) {
    EXPECT_GE(view->width(), panel->sizeHint().width()) << panel->objectName().toStdString();
    EXPECT_GE(view->height(), panel->sizeHint().height()) << panel->objectName().toStdString();
  }
  // The tree's bar starts at least 170 wide.
  EXPECT_GE(frame->TreeBar()->width(), 170);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect window = frame->frameGeometry();
  EXPECT_TRUE(screen.contains(window)) << screen.width() << "x" << screen.height() << " screen, window "
                                       << window.x() << "," << window.y() << " " << window.width() << "x"
                                       << window.height();
}

TEST_F(Periphery, placement_is_kept_per_user_and_restored_only_where_it_fits) {
  Open();
  frame->setGeometry(40, 50, 760, 520);
  // Hiding is enough to store the placement that is read back next.
  frame->hide();  // closing hides the window
  const auto saved = ReadWindowPlacement();
  ASSERT_TRUE(saved);
  EXPECT_EQ(QRect(saved->x, saved->y, saved->width, saved->height), QRect(40, 50, 760, 520));
  frame.reset();

  Open();
  // A new frame returns to the stored placement.
  EXPECT_EQ(frame->geometry(), QRect(40, 50, 760, 520));
  frame->hide();
  frame.reset();

  // A placement far outside the screen is not restored as it stands; the window opens inside the
  // available area.
  WriteWindowPlacement({5000, 4000, 700, 500, false});  // a screen that is gone
  Open();
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(frame->geometry()));
  EXPECT_NE(frame->geometry().topLeft(), QPoint(5000, 4000));
}

TEST_F(Periphery, toolbar_buttons_are_pictures_with_short_tooltips) {
  Open();
  auto* toolbar = frame->findChild<QToolBar*>("59392");
  ASSERT_NE(toolbar, nullptr);
  const std::pair<int, const char*> buttons[] = {{kCmdSave, "Save"}, {kCmdPrint, "Print"}};
  for (const auto& [command, tip] : buttons) {
    auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(frame->Action(command)));
    ASSERT_NE(button, nullptr) << tip;
    EXPECT_FALSE(button->icon().isNull()) << tip;
    // The icon must also give a pixmap at the toolbar's 16x15 size.
    EXPECT_FALSE(button->icon().pixmap(16, 15).isNull()) << tip;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << tip;
    EXPECT_EQ(button->toolTip().toStdString(), tip);
  }
}

TEST_F(Periphery, save_asks_once_then_writes_the_same_file_and_names_the_document) {
  WriteDevice("COM3", SerialPort);
  Open();
  EXPECT_EQ(frame->windowTitle().toStdString(), "Untitled - Setbench");
  const std::string folder = talvern::testing::TestDir() + "/reports";
  std::filesystem::create_directories(folder);
  int asked = 0;
  QString answer = QString::fromStdString(folder + "/missing/plant.txt");
  periphery->askFileName = [&] {
    ++asked;
    return answer;
  };

  // The first answer names a folder that does not exist: one box is shown, and neither the path
  // nor the title changes.
  frame->Action(kCmdSave)->trigger();  // a folder that is not there: nothing is named
  ASSERT_EQ(boxes.shown.size(), 1u);
  // rfind at position 0 is a starts-with test: the box text begins with kReportNotWritten.
  EXPECT_EQ(boxes.shown[0].text.rfind(text::kReportNotWritten, 0), 0u) << boxes.shown[0].text;
  EXPECT_TRUE(periphery->PathName().isEmpty());
  EXPECT_EQ(frame->windowTitle().toStdString(), "Untitled - Setbench");

  answer = QString::fromStdString(folder + "/plant.txt");
  frame->Action(kCmdSave)->trigger();
  // Two saves but only one more question: once a file is named, Save writes to it again without
  // asking.
  frame->Action(kCmdSave)->trigger();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(frame->windowTitle().toStdString(), "plant.txt - Setbench");
  // The report uses \r\n line ends, with three after the heading.
  EXPECT_EQ(Slurp(folder + "/plant.txt"),
            "                   TALVERN Electronics OPC Server Configuration  \r\n\r\n\r\n"
            "          Comm Device: COM3\r\n                Serial =    9600,o,7,1 RS232 fixed\r\n"
            "                CommDevice =    3\r\n");
  // Save As always asks, even with a file already named.
  frame->Action(kCmdSaveAs)->trigger();
  EXPECT_EQ(asked, 3);
  // Only the file that was written is recent, not the failed path.
  EXPECT_EQ(RecentFiles(), std::vector<std::string>{folder + "/plant.txt"});
}

TEST_F(Periphery, prints_the_report_into_a_pdf_with_its_pages) {
  WriteDevice("COM3", [](HKEY key) {
    SerialPort(key);
    // 150 more values make the report long enough to need more than one page.
    for (int i = 0; i < 150; ++i) RegSetDword(key, "Value" + std::to_string(i), static_cast<DWORD>(i));
  });
  Open();
  const QString pdf = QString::fromStdString(talvern::testing::TestDir() + "/report.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  bool asked = false;
  periphery->askPrinter = [&](QPrinter& chosen) {
    asked = true;
    chosen.setOutputFormat(QPrinter::PdfFormat);
    chosen.setOutputFileName(pdf);
    return true;
  };
  frame->Action(kCmdPrint)->trigger();
  EXPECT_TRUE(asked);
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  // 153 lines do not fit one page of the default font: the report broke its pages itself.
  const qsizetype pages = QString::fromLatin1(bytes).count(QRegularExpression("/Type\\s*/Page[^s]"));
  EXPECT_GE(pages, 2);
  // At most 10 pages: the lines are broken across a few pages, not one line per page.
  EXPECT_LE(pages, 10);

  asked = false;
  // The comma expression records the question and then returns false, the answer of a cancelled
  // dialog.
  periphery->askPrinter = [&](QPrinter&) { return asked = true, false; };  // cancelled: nothing printed
  // The old PDF is removed first, so its absence afterwards shows that nothing was printed.
  file.remove();
  frame->Action(kCmdPrint)->trigger();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(Periphery, options_dialog_writes_switches_and_the_log_on_entry) {
  // The autostart directory is moved into the test directory, so the file that the options write
  // lands there.
  setenv("TALVERN_SYSTEM_AUTOSTART_DIR", (talvern::testing::TestDir() + "/xdg").c_str(), 1);
  Open();
  WhenModal([](QWidget* modal) {
    auto* dialog = dynamic_cast<CServerOptionsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Server Options");
    // On an empty store the dialog opens with logon disabled.
    EXPECT_TRUE(dialog->logonDisable->isChecked());
    dialog->logging->setChecked(true);
    dialog->stayActive->setChecked(true);
    dialog->logonCurrentUser->setChecked(true);
    dialog->accept();
  });
  frame->Action(kCmdOptions)->trigger();
  // Exactly these three server values are written, including ShowTrayIcon at 0, which the dialog
  // was never asked to change.
  EXPECT_EQ(DumpPath(tree::kServerKey), "Logging 4 [1]\nShowTrayIcon 4 [0]\nStayActive 4 [1]\n");
  EXPECT_EQ(QueryLogonState(), kLogonCurrentUser);
  EXPECT_TRUE(std::filesystem::exists(AutostartFile(false)));

  WhenModal([](QWidget* modal) {
    auto* dialog = dynamic_cast<CServerOptionsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->logonCurrentUser->isChecked());
    EXPECT_TRUE(dialog->logging->isChecked());
    // The choice is changed but cancelled, so the logon state stays current-user.
    dialog->logonDisable->setChecked(true);
    dialog->reject();  // Cancel writes nothing
  });
  frame->Action(kCmdOptions)->trigger();
  EXPECT_EQ(QueryLogonState(), kLogonCurrentUser);
}

TEST_F(Periphery, features_opens_advanced_properties_and_writes_only_what_was_typed) {
  WriteDevice("10_0_0_5", [](HKEY key) {
    RegSetString(key, "Serial", "9600,o,7,1 RS485 fixed", true);
    RegSetDword(key, "CommDevice", 4);
    RegSetString(key, "Locator", "10.0.0.5", true);
    RegSetDword(key, "ReadInterval", 1000);
  });
  Open();
  SelectRoot("10_0_0_5");
  const std::string before = DumpPath(std::string(tree::kCommDevicesBasePath) + "10_0_0_5");
  WhenModal([](QWidget* modal) {
    auto* dialog = dynamic_cast<CAdvancedPropsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->deviceName->text().toStdString(), "10_0_0_5");
    EXPECT_FALSE(dialog->deviceName->isEnabled());
    // The property list has 18 rows; the indices below depend on that order.
    ASSERT_EQ(dialog->propertyList->count(), 18);
    dialog->propertyList->setCurrentRow(6);  // ForceProtocolIndex: no value, shows the default
    EXPECT_EQ(dialog->valueEdit->text().toStdString(), "0");
    dialog->propertyList->setCurrentRow(8);  // DisableComm, passed without typing
    dialog->propertyList->setCurrentRow(1);  // ReadInterval
    EXPECT_EQ(dialog->valueEdit->text().toStdString(), "1000");
    dialog->valueEdit->selectAll();
    QTest::keyClicks(dialog->valueEdit, "300001");
    // Leaving a row with an out-of-range value shows the tolerance box and writes nothing for it.
    dialog->propertyList->setCurrentRow(0);  // refused, nothing written
    EXPECT_EQ(dialog->valueEdit->text().toStdString(), "10.0.0.5");
    dialog->propertyList->setCurrentRow(1);
    dialog->valueEdit->selectAll();
    QTest::keyClicks(dialog->valueEdit, "250");
    dialog->accept();
  });
  // The action is enabled by hand, so that trigger() runs it.
  frame->Action(kCmdFeatures)->setEnabled(true);
  frame->Action(kCmdFeatures)->trigger();
  // The last box shown is the tolerance notice raised by 300001.
  EXPECT_EQ(boxes.Texts().back(), text::kAdvancedTolerance);
  std::string expected = before;
  // 21 is the length of "ReadInterval 4 [1000]". Only that line may change, so any other value
  // written, such as DisableComm, fails the comparison.
  expected.replace(expected.find("ReadInterval 4 [1000]"), 21, "ReadInterval 4 [250]");
  EXPECT_EQ(DumpPath(std::string(tree::kCommDevicesBasePath) + "10_0_0_5"), expected);
  // The comm device's panel is still shown after the dialog closes.
  EXPECT_TRUE(frame->View()->commDevice->isVisible());
}

TEST_F(Periphery, advanced_properties_refuse_a_number_row_that_is_not_a_whole_number) {
  WriteDevice("COM3", [](HKEY key) {
    SerialPort(key);
    RegSetString(key, "Device", "PC CommPort", false);
    RegSetDword(key, "ReadInterval", 1000);
  });
  Open();
  SelectRoot("COM3");
  const std::string path = std::string(tree::kCommDevicesBasePath) + "COM3";
  const std::string before = DumpPath(path);
  struct Case {
    int row;
    const char* typed;
    const char* message;  // nullptr: stored and closed
    const char* stored;   // the ReadInterval line afterwards
  };
  // Text that is not a whole number gets the entered-incorrectly box, while whole numbers out of
  // range, negative or beyond a DWORD, get the tolerance box. Padding around 250 is accepted.
  const Case cases[] = {
      {1, "abc", text::kEnteredIncorrectly, "ReadInterval 4 [1000]"},
      {1, "12abc", text::kEnteredIncorrectly, "ReadInterval 4 [1000]"},
      {1, "1.5", text::kEnteredIncorrectly, "ReadInterval 4 [1000]"},
      {1, "", text::kEnteredIncorrectly, "ReadInterval 4 [1000]"},
      {1, "-5", text::kAdvancedTolerance, "ReadInterval 4 [1000]"},
      // Would wrap to 1 as a DWORD.
      {1, "4294967297", text::kAdvancedTolerance, "ReadInterval 4 [1000]"},
      {1, "99999999999999999999", text::kAdvancedTolerance, "ReadInterval 4 [1000]"},
      {8, "yes", text::kEnteredIncorrectly, "ReadInterval 4 [1000]"},  // DisableComm, a number kept as text
      {1, " 250 ", nullptr, "ReadInterval 4 [250]"},
  };
  for (const Case& c : cases) {
    boxes.shown.clear();
    bool closed = false;
    WhenModal([&c, &closed](QWidget* modal) {
      auto* dialog = dynamic_cast<CAdvancedPropsDlg*>(modal);
      ASSERT_NE(dialog, nullptr);
      QListWidget* list = dialog->propertyList;
      // The row is chosen by a real click on its centre, as a user would choose it.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(c.row)).center());
      ASSERT_EQ(list->currentRow(), c.row);
      QTest::mouseClick(dialog->valueEdit, Qt::LeftButton);
      // Select all and Backspace empty the field, so only the typed text remains.
      QTest::keyClick(dialog->valueEdit, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(dialog->valueEdit, Qt::Key_Backspace);
      QTest::keyClicks(dialog->valueEdit, c.typed);
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
      // OK closes whether or not the value was taken.
      closed = !dialog->isVisible();
      if (!closed) QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    // The enabled state comes from UpdateFeatures, as it would when the View menu opens.
    frame->Action(kCmdFeatures)->setEnabled(frame->UpdateFeatures());  // as the View menu opens
    frame->Action(kCmdFeatures)->trigger();
    // A refused value shows exactly its one box; an accepted one shows none.
    EXPECT_EQ(boxes.Texts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
        << "'" << c.typed << "'";
    EXPECT_TRUE(closed) << "'" << c.typed << "'";
    std::string expected = before;
    // Only the ReadInterval line may differ from the dump taken before.
    expected.replace(expected.find("ReadInterval 4 [1000]"), 21, c.stored);
    EXPECT_EQ(DumpPath(path), expected) << "'" << c.typed << "'";
  }
}

TEST_F(Periphery, the_demonstration_device_shows_its_kind) {
  std::string text = Slurp(TALVERN_DEMO_REG);
  // The shipped registry text holds a placeholder for the port, which must be replaced with a
  // dword value before the text can be imported.
  const std::string port = "dword:DEMO_PORT";
  ASSERT_NE(text.find(port), std::string::npos);
  text.replace(text.find(port), port.size(), "dword:00001388");
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(text, error)) << error;
  Open();
  QTreeWidget* tree = frame->TreeWidget();
  const auto found = tree->findItems("127_0_0_1", Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  // A real click on the node, so the panel is shown the way a user opens it.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.front()).center());
  CCommDeviceDlg* comm = frame->View()->commDevice;
  ASSERT_TRUE(comm->isVisible());
  EXPECT_FALSE(comm->kindList->currentText().isEmpty());
  EXPECT_EQ(comm->addressBox->currentText().toStdString(), "127.0.0.1");
}

TEST_F(Periphery, f1_in_a_dialog_and_shift_f1_reach_the_help_pages) {
  Open();
  std::vector<QString> opened;
  // Pages are recorded by file name instead of opened, and each request reports success.
  AppHelp().opener = [&](const QUrl& url, const std::function<void(bool)>& ended) {
    opened.push_back(url.fileName());
    ended(true);
  };
  WhenModal([](QWidget* modal) {
    // F1 on the options' logging check box inside the modal dialog.
    if (auto* box = modal->findChild<QCheckBox*>("logging")) QTest::keyClick(box, Qt::Key_F1);
    modal->close();
  });
  frame->Action(kCmdOptions)->trigger();
  // The notice that ends "Press F1 for more information.": F1 on its OK button.
  WhenModal([](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) QTest::keyClick(box->button(QMessageBox::Ok), Qt::Key_F1);
    modal->close();
  });
  // Shown through the real message boxes, so the handler above finds a QMessageBox.
  QtMessageBoxes(frame.get()).Show(text::kXnsNotice, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);

  // Cancels printing in case the help-mode click goes on to print.
  periphery->askPrinter = [](QPrinter&) { return false; };  // a click that is no help request prints nothing
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  // Shift+F1 enters help mode and says so in the status bar.
  QTest::keyClick(frame.get(), Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(periphery->InHelpMode());
  EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), "Select an object on which to get Help");
  auto* toolbar = frame->findChild<QToolBar*>("59392");
  // In help mode, a click on Print opens the print page and ends help mode.
  QTest::mouseClick(toolbar->widgetForAction(frame->Action(kCmdPrint)), Qt::LeftButton);
  EXPECT_FALSE(periphery->InHelpMode());
  QTest::keyClick(frame.get(), Qt::Key_F1, Qt::ShiftModifier);
  // A second help-mode click, on the tree, reaches the index page.
  QTest::mouseClick(frame->TreeWidget()->viewport(), Qt::LeftButton);
  // The opener is cleared so later tests open no pages.
  AppHelp().opener = nullptr;
  // The options' focused control is below 100 (its first check box counts as a static text).
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].toStdString(), "terminal_server.html");
  EXPECT_EQ(opened[1].toStdString(), "terminal_server.html");
  EXPECT_EQ(opened[2].toStdString(), "print.html");
  EXPECT_EQ(opened[3].toStdString(), "index.html");
}

TEST_F(Periphery, tree_focus_switches_panels_and_a_removed_node_hides_the_device_panel) {
  WriteDevice("COM3", SerialPort);
  WriteDevice("COM4", SerialPort);
  Open();
  {
    // The current node changes while the tree's signals are blocked, so no panel is shown yet.
    const QSignalBlocker quiet(frame->TreeWidget());
    frame->TreeWidget()->setCurrentItem(frame->TreeWidget()->topLevelItem(0));
  }
  CCommDeviceDlg* comm = frame->View()->commDevice;
  EXPECT_FALSE(comm->isVisible());
  frame->TreeWidget()->setFocus();
  QApplication::processEvents();
  frame->activateWindow();
  QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
  // Focus arriving in the tree shows the panel of its current node.
  QApplication::sendEvent(frame->TreeWidget(), &focus);
  EXPECT_TRUE(comm->isVisible());
  EXPECT_EQ(comm->Caption().toStdString(), "Communications Device: COM3");
  // Deleting a top-level node hides the comm panel.
  delete frame->TreeWidget()->takeTopLevelItem(1);
  EXPECT_FALSE(comm->isVisible());

  // Every activation leaves the focus in the view's edit outside the visible area.
  QEvent activate(QEvent::WindowActivate);
  // A window activation is sent directly, and the focus must end in the view's edit found by that
  // object name.
  QApplication::sendEvent(frame.get(), &activate);
  auto* focusEdit = frame->View()->findChild<QLineEdit*>("1020");
  ASSERT_NE(focusEdit, nullptr);
  EXPECT_EQ(frame->focusWidget(), focusEdit);
  EXPECT_EQ(focusEdit->pos().x(), -200);
}

TEST(DocumentClass, registration_writes_the_class_and_its_service_file_and_removes_both) {
  // Registered with an absolute program path, which the service file's Exec line repeats.
  ASSERT_TRUE(RegisterDocumentClass("/opt/talvern/bin/Setbench"));
  ScopedKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "Setbench.Document", KEY_READ, key.out()), ERROR_SUCCESS);
  EXPECT_NE(talvern::testing::DumpKey(key.get()).find("Talvern OPC Profile"), std::string::npos);
  EXPECT_EQ(Slurp(DocumentServiceFile()),
            "[D-BUS Service]\nName=Setbench.Document\nExec=/opt/talvern/bin/Setbench /Automation\n");
  // The key is released before unregistering removes the class.
  key.reset();
  ASSERT_TRUE(UnregisterDocumentClass());
  EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, "Setbench.Document", KEY_READ, key.out()), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(DocumentServiceFile()));
}

TEST(DocumentClass, automation_start_serves_one_document_and_ends_when_it_is_released) {
  ::talvern::testing::PrivateBus privateBus;  // the class's name is the test's alone
  ASSERT_TRUE(privateBus.Ok());
  talvern::testing::QtApp();
  WriteDevice("COM3", SerialPort);  // no first-use notice
  // Not the process's shared session connection: it would stay on the bus of the first test that used it.
  const QString connectionName = "document-client";
  // A named connection, closed by the scope guard when the test ends.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
  const auto closeConnection = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connectionName); });
  ASSERT_TRUE(bus.isConnected());
  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The tool runs offscreen, since no display is present.
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  server.setProcessEnvironment(environment);
  server.start(QString::fromStdString(::talvern::testing::ProgramPath("Setbench")), {"/Automation"});
  ASSERT_TRUE(server.waitForStarted(30000));
  bool registered = false;
  // Waits up to 600 × 50 ms, 30 s, for the tool to take the well-known name.
  for (int i = 0; i < 600 && !registered; ++i) {
    registered = bus.interface()->isServiceRegistered(kDocumentProgId);
    if (!registered) QTest::qWait(50);
  }
  ASSERT_TRUE(registered);
  // The owner's unique name is kept, because the well-known name is given up after creation and
  // Release must still reach the tool.
  const QString owner = bus.interface()->serviceOwner(kDocumentProgId);
  QDBusMessage create = QDBusMessage::createMethodCall(kDocumentProgId, "/", kDocumentInterface, "CreateDocument");
  const QDBusMessage reply = bus.call(create, QDBus::Block, 60000);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_EQ(reply.arguments().value(0).value<QDBusObjectPath>().path().toStdString(), kDocumentObjectPath);
  // The name is free for the next client's own process.
  bool released = false;
  // After CreateDocument the well-known name must be dropped within 200 × 50 ms, 10 s.
  for (int i = 0; i < 200 && !released; ++i) {
    released = !bus.interface()->isServiceRegistered(kDocumentProgId);
    if (!released) QTest::qWait(50);
  }
  EXPECT_TRUE(released);
  bus.call(QDBusMessage::createMethodCall(owner, "/", kDocumentInterface, "Release"), QDBus::Block, 30000);
  const bool finished = server.waitForFinished(60000);
  // A tool that has not ended is killed and reaped, and the ASSERT below then fails.
  if (!finished) server.kill(), server.waitForFinished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(server.exitCode(), 0);
}

// On an empty store the document's creation shows the first-use notice, a modal box. A client
// that leaves or releases the document meanwhile no longer has the frame destroyed under the box:
// the process lives on, holding the document (and the Release call) until the box is closed.
TEST(DocumentClass, a_client_leaving_or_releasing_during_the_first_use_notice_waits_for_the_box) {
  // Both cases run in turn, each with a fresh private bus and a fresh tool.
  for (const bool leaves : {true, false}) {
    SCOPED_TRACE(leaves ? "the client leaves the bus" : "the client calls Release");
    ::talvern::testing::PrivateBus privateBus;
    ASSERT_TRUE(privateBus.Ok());
    talvern::testing::QtApp();
    ::talvern::testing::ChildProcess setbench({::talvern::testing::ProgramPath("Setbench"), "/Automation"},
                                              ::talvern::testing::ChildProcess::Pipes::kNone);
    ASSERT_TRUE(setbench.Started());
    const QString creatorConnection = leaves ? "leaving-client" : "releasing-client";
    // By address: the session bus's address is looked up once per process, and each case has a bus of its own.
    const QString address = QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    QDBusConnection stranger = QDBusConnection::connectToBus(address, "stranger");
    // Held in an optional so the leaving case can drop the connection partway through.
    auto creator = std::make_optional(QDBusConnection::connectToBus(address, creatorConnection));
    ASSERT_TRUE(stranger.isConnected() && creator->isConnected());
    ASSERT_TRUE(talvern::testing::RunEventsUntil(
        [&] { return stranger.interface()->isServiceRegistered(kDocumentProgId); }));
    const QString owner = stranger.interface()->serviceOwner(kDocumentProgId);
    auto message = [&owner](const QString& member) {
      return QDBusMessage::createMethodCall(owner, "/", kDocumentInterface, member);
    };
    // CreateDocument is sent asynchronously because the first-use notice blocks its answer; the
    // call may wait up to 120 s.
    auto create = std::make_optional(creator->asyncCall(message("CreateDocument"), 120000));
    // Another peer's Release is refused only while the document exists: the notice is open.
    ASSERT_TRUE(talvern::testing::RunEventsUntil([&] {
      return stranger.call(message("Release"), QDBus::Block, 60000).errorName() ==
             "org.freedesktop.DBus.Error.AccessDenied";
    }));

    if (leaves) {
      // The creator's unique name is taken before the connection is dropped, so its departure can
      // be watched.
      const QString creatorName = creator->baseService();
      create.reset();
      creator.reset();
      QDBusConnection::disconnectFromBus(creatorConnection);
      // Waits until the bus has dropped the creator's name.
      ASSERT_TRUE(talvern::testing::RunEventsUntil(
          [&] { return !stranger.interface()->isServiceRegistered(creatorName); }));
      // Reaches the tool after the news of the departure.
      const QDBusMessage barrier = stranger.call(message("Release"), QDBus::Block, 60000);
      EXPECT_EQ(barrier.errorName(), "org.freedesktop.DBus.Error.AccessDenied") << "the document is kept";
    } else {
      // The creator's own Release stays unanswered while the box is open.
      QDBusPendingCall release = creator->asyncCall(message("Release"), 120000);
      // Reaches the tool after the creator's Release.
      const QDBusMessage barrier = creator->call(message("CreateDocument"), QDBus::Block, 60000);
      // InUse shows the document is still held after the creator's Release.
      EXPECT_EQ(barrier.errorName(), QString(kDocumentInterface) + ".Error.InUse") << "the document is kept";
      EXPECT_FALSE(release.isFinished()) << "answered when the box is closed";
    }
    // ExitCode with a zero wait must give -1, the value the check takes for a tool still running
    // under the notice.
    EXPECT_EQ(setbench.ExitCode(0), -1) << "the tool ended under the notice (128 + signal)";
    // The box is never closed, so the tool is killed and reaped.
    setbench.Kill(SIGKILL);
    setbench.Wait();
    // The pending call and the connection are dropped before the named connections are closed, for
    // the next case's fresh bus.
    create.reset();
    creator.reset();
    QDBusConnection::disconnectFromBus(creatorConnection);
    QDBusConnection::disconnectFromBus("stranger");
  }
}

}  // namespace
}  // namespace talvern::setbench
