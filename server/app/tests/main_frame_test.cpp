// The hidden main frame offscreen: tray menu, commands, close confirmation, quit timer, host-lookup
// relay, and the version and About boxes, against a fake server.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths/program_path.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "server/app/app_texts.h"
#include "server/app/frame_geometry.h"
#include "server/app/frame_server.h"
#include "server/app/info_boxes.h"
#include "server/app/main_frame.h"
#include "testing/qt_app.h"
#include "widgets/box_placement.h"
#include "testing/qt_events.h"

namespace talvern::server {
namespace {

// Records each call the frame makes into the server as a string, guarded by a mutex so that a call
// arriving from another thread cannot race the test's reads. The clients and version fields let
// each test steer the frame.
class FakeServer : public FrameServer {
 public:
  int ClientCount() override { return clients; }
  void RequestDisconnect() override { Record("RequestDisconnect"); }
  void StopServing() override { Record("StopServing"); }
  std::string VersionText() override { return version; }
  void SetMainWindow(CMainFrame* frame) override {
    mainWindow = frame;
    Record("SetMainWindow");
  }
  void NotifyHostResolved(std::uintptr_t handle, std::size_t length, int error) override {
    // Noted so the host-lookup test can check that the call arrived on the application's thread,
    // not on the thread that posted it.
    onUiThread = QThread::currentThread() == qApp->thread();
    Record("NotifyHostResolved " + std::to_string(handle) + " " + std::to_string(length) + " " +
           std::to_string(error));
  }
  void Record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // Read by the frame through ClientCount. The shutdown, close and quit tests set it to decide
  // whether a confirmation is asked or the quit goes ahead.
  std::atomic<int> clients{0};
  std::string version = "3.4.5";
  CMainFrame* mainWindow = nullptr;
  bool onUiThread = false;
  std::mutex mutex;
  std::vector<std::string> calls;
};

class FrameTest : public ::testing::Test {
 protected:
  // Replaces the frame's blocking and outside steps with recorders. The disconnect wait only logs
  // its length. Starting a program logs the program and folder and reports success. The abort
  // question logs "confirm" and answers with answerYes.
  void SetUp() override {
    talvern::testing::QtApp();
    seams.disconnectWait = [this](int ms) { server.Record("wait " + std::to_string(ms)); };
    seams.startProgram = [this](const QString& program, const QString& dir) {
      server.Record("start " + program.toStdString() + " in " + dir.toStdString());
      return true;
    };
    seams.confirmAbort = [this] {
      server.Record("confirm");
      return answerYes;
    };
  }
  // Runs the message loop until the frame ends it, or gives up with 99.
  int RunLoop(int giveUpMs = 20000) {
    // A single-shot guard exits the loop with 99, so a frame that never ends the loop fails the
    // test instead of hanging. exec returns whichever exit code comes first.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(giveUpMs);
    return QCoreApplication::exec();
  }

  FakeServer server;
  FrameSeams seams;
  bool answerYes = false;
};

TEST_F(FrameTest, view_hands_the_frame_to_the_server_and_the_frame_stays_out_of_sight) {
  // Building the frame alone must hand it to the server through its view and park it at -100,-50,
  // sized 10x10, as a tool window.
  CMainFrame frame(server, seams);
  EXPECT_EQ(server.mainWindow, &frame);
  EXPECT_EQ(frame.geometry(), QRect(-100, -50, 10, 10));
  EXPECT_TRUE(frame.windowFlags() & Qt::Tool);
  // No tray on an offscreen desktop: no icon, nothing else is affected.
  EXPECT_FALSE(frame.TrayIconAdded());
}

TEST_F(FrameTest, tray_menu_offers_its_four_commands_on_the_right_button_only) {
  std::vector<std::pair<QString, QString>> entries;
  int opened = 0;
  // Lists every entry's object name and text, then chooses nothing, so the menu's contents can be
  // checked without any command running.
  seams.runMenu = [&](QMenu& menu, const QPoint&) -> QAction* {
    ++opened;
    for (QAction* a : menu.actions()) entries.emplace_back(a->objectName(), a->text());
    return nullptr;
  };
  CMainFrame frame(server, seams);
  // Only the right button opens the menu; left and middle clicks must leave it closed.
  frame.OnTrayNotify(Qt::LeftButton);
  frame.OnTrayNotify(Qt::MiddleButton);
  EXPECT_EQ(opened, 0);
  frame.OnTrayNotify(Qt::RightButton);
  EXPECT_EQ(opened, 1);
  // Each object name is the entry's command number as text; Choose relies on this to find an
  // entry.
  const std::vector<std::pair<QString, QString>> expected = {
      {"32786", "Hide Icon"}, {"32787", "Config"}, {"32788", "Shutdown"}, {"32791", "Version"}};
  EXPECT_EQ(entries, expected);
  // Nothing chosen: nothing done.
  EXPECT_EQ(server.Calls(), std::vector<std::string>{"SetMainWindow"});
  EXPECT_FALSE(frame.Destroyed());
}

// Picks the entry of that number when the menu opens.
auto Choose(int command) {
  // Looks the entry up by its command number as object name. A number with no entry yields
  // nullptr, which is what a dismissed menu returns.
  return [command](QMenu& menu, const QPoint&) -> QAction* {
    return menu.findChild<QAction*>(QString::number(command));
  };
}

TEST_F(FrameTest, config_starts_the_configuration_tool_from_the_servers_own_folder) {
  seams.runMenu = Choose(kCmdConfig);
  CMainFrame frame(server, seams);
  frame.OnTrayNotify(Qt::RightButton);
  // The expected line is built from the same program directory: the tool is Setbench inside it,
  // started with that directory as its working folder.
  const std::string dir = platform::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(server.Calls().back(), "start " + dir + "/Setbench in " + dir);
  EXPECT_FALSE(frame.Destroyed());
}

TEST_F(FrameTest, shutdown_asks_clients_to_leave_waits_two_seconds_then_stops_and_ends_the_loop) {
  server.clients = 3;  // "Shutdown" never asks, whoever is connected
  seams.runMenu = Choose(kCmdShutdown);
  CMainFrame frame(server, seams);
  // A version box is opened first so the test can see that shutdown destroys it too; the QPointer
  // turns null once the box is deleted.
  frame.OnShowVersion(10, 10);
  QPointer<CVersionDlg> box = frame.VersionBox();
  ASSERT_TRUE(box);
  // The right click is queued so it runs inside the loop, which the frame's shutdown then ends
  // with 0.
  QTimer::singleShot(0, &frame, [&] { frame.OnTrayNotify(Qt::RightButton); });
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_TRUE(frame.Destroyed());
  EXPECT_FALSE(box);
  // The order matters: clients are asked to leave, the 2000 ms grace wait runs, and only then is
  // serving stopped.
  const std::vector<std::string> expected = {"SetMainWindow", "RequestDisconnect", "wait 2000", "StopServing"};
  EXPECT_EQ(server.Calls(), expected);
  // Once only.
  frame.DestroyFrame();
  frame.OnTrayNotify(Qt::RightButton);
  EXPECT_EQ(server.Calls(), expected);
}

TEST_F(FrameTest, closing_by_hand_asks_first_while_clients_are_connected) {
  CMainFrame frame(server, seams);
  frame.show();
  server.clients = 1;
  answerYes = false;
  // With one client connected and a No answer, close is refused and only "confirm" is recorded.
  EXPECT_FALSE(frame.close());
  EXPECT_FALSE(frame.Destroyed());
  EXPECT_EQ(server.Calls(), (std::vector<std::string>{"SetMainWindow", "confirm"}));

  answerYes = true;
  // The close is queued into the loop; with Yes the frame takes the full shutdown path and ends
  // the loop with 0.
  QTimer::singleShot(0, &frame, [&] { frame.close(); });
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_TRUE(frame.Destroyed());
  // There are two confirms: one from the refused attempt and one from this one.
  EXPECT_EQ(server.Calls(), (std::vector<std::string>{"SetMainWindow", "confirm", "confirm", "RequestDisconnect",
                                                      "wait 2000", "StopServing"}));
}

TEST_F(FrameTest, closing_without_clients_asks_nothing) {
  CMainFrame frame(server, seams);
  frame.show();
  QTimer::singleShot(0, &frame, [&] { frame.close(); });
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_EQ(server.Calls(), (std::vector<std::string>{"SetMainWindow", "RequestDisconnect", "wait 2000", "StopServing"}));
}

TEST_F(FrameTest, abort_question_has_the_servers_caption_text_and_buttons) {
  // Made without a parent so its texts and buttons can be read without showing it.
  auto box = CMainFrame::MakeAbortQuestion(nullptr);
  EXPECT_EQ(box->windowTitle(), "OPC Clients are currently connected to this server.");
  EXPECT_EQ(box->text(), "Are you sure you want to Abort the Server?");
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box->icon(), QMessageBox::Question);
}

TEST_F(FrameTest, quit_timer_ends_the_loop_one_second_after_the_last_client_without_teardown) {
  CMainFrame frame(server, seams);
  // Requested from a thread other than the user-interface thread. The timer must still fire in the
  // loop, and the loop ends with 0.
  std::thread kitThread([&] { frame.StartQuitTimer(); });
  kitThread.join();
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_FALSE(frame.Destroyed());
  // Ending the loop this way neither asks clients to leave nor stops serving.
  EXPECT_EQ(server.Calls(), std::vector<std::string>{"SetMainWindow"});
}

TEST_F(FrameTest, quit_timer_keeps_the_server_when_a_client_connected_meanwhile) {
  CMainFrame frame(server, seams);
  frame.StartQuitTimer();
  // A client appears before the timer fires, so the timer's check finds one connected and leaves
  // the loop running.
  QTimer::singleShot(0, [&] { server.clients = 1; });
  // The quit timer fires after a second; the loop is then ended only by the guard.
  EXPECT_EQ(RunLoop(3000), 99);
  // Once it has fired and kept the server, the timer is no longer active.
  EXPECT_FALSE(frame.QuitTimer().isActive());
  EXPECT_FALSE(frame.Destroyed());
}

TEST_F(FrameTest, host_lookup_completion_reaches_the_server_on_the_user_interface_thread) {
  CMainFrame frame(server, seams);
  // Posted from a worker thread with handle 77, length 16 and error 11001; the frame must relay
  // these values unchanged.
  std::thread lookupThread([&] { frame.PostHostLookupDone(77, 16, 11001); });
  lookupThread.join();
  // Lets the posted event be delivered, then exits so the relayed call can be checked.
  QTimer::singleShot(0, [] { QCoreApplication::processEvents(); QCoreApplication::exit(0); });
  RunLoop();
  EXPECT_EQ(server.Calls().back(), "NotifyHostResolved 77 16 11001");
  EXPECT_TRUE(server.onUiThread);
}

TEST_F(FrameTest, version_box_shows_fresh_texts_at_the_cursor_and_is_the_same_box_again) {
  seams.runMenu = Choose(kCmdVersion);
  CMainFrame frame(server, seams);
  frame.OnTrayNotify(Qt::RightButton);
  CVersionDlg* box = frame.VersionBox();
  ASSERT_NE(box, nullptr);
  // Object names carry the box's and controls' numbers: 138 for the box, 1024 for the version
  // line, 1025 for the file path and 1 for the OK button.
  EXPECT_EQ(box->objectName(), "138");
  EXPECT_EQ(box->windowTitle(), "About OPC Server ");
  EXPECT_FALSE(box->isModal());
  EXPECT_TRUE(box->isVisible());
  auto edit = [&](const char* id) { return box->findChild<QLineEdit*>(id)->text(); };
  // The server's version text follows the prefix "Version ", so an empty version later leaves only
  // the prefix.
  EXPECT_EQ(edit("1024"), "Version 3.4.5");
  EXPECT_EQ(edit("1025"), QCoreApplication::applicationFilePath());
  QStringList labels;
  for (QLabel* l : box->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) labels << l->text();
  }
  EXPECT_TRUE(labels.contains("File Location"));
  EXPECT_TRUE(labels.contains("TALVERN OPC Server"));
  EXPECT_TRUE(labels.contains("OPC Data Access 1.0a, 2.0 and 3.0 plus Alarm & Events 1.0"));
  EXPECT_EQ(box->size(), QSize(345, 180));

  // OK hides it; chosen again it is the same box with the texts read anew, placed anew.
  box->findChild<QPushButton*>("1")->click();
  EXPECT_FALSE(box->isVisible());
  server.version = "";
  frame.OnShowVersion(400, 300);
  EXPECT_EQ(frame.VersionBox(), box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(edit("1024"), "Version ");
  // The position is the frame's, title bar included.
  EXPECT_EQ(box->frameGeometry().topLeft(), QPoint(400, 300));
  EXPECT_EQ(box->size(), QSize(345, 180));
}

TEST(FrameGeometry, version_box_follows_the_cursor_and_stays_on_screen) {
  struct Case {
    QPoint cursor, expected;
  };
  // In these cases the top left is the cursor minus 375,180, so 400,300 gives 25,120. Where that
  // would go negative, a cursor coordinate under 50 gives 20 for x and 10 for y, and one of 50 or
  // more gives 0.
  const Case cases[] = {
      {{10, 10}, {20, 10}},       {{49, 49}, {20, 10}},   {{50, 50}, {0, 0}},
      {{400, 300}, {25, 120}},    {{1000, 900}, {625, 720}}, {{375, 180}, {0, 0}},
      {{30, 500}, {20, 320}},     {{600, 20}, {225, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionBoxTopLeft(c.cursor), c.expected) << c.cursor.x() << "," << c.cursor.y();
}

TEST(FrameGeometry, a_frame_is_shifted_as_little_as_needed_to_lie_whole_on_the_available_area) {
  // 1280 x 1024 with a panel of 30 pixels at the top; the box with a frame of 4-pixel borders and
  // a 20-pixel title bar.
  const QRect area(0, 30, 1280, 994);
  // With 4-pixel borders and a 20-pixel title bar, 345x180 grows to 353x208; these are the sizes
  // used in the last case.
  const QSize frame = QSize(345, 180).grownBy(widgets::EstimatedFrameMargins(20));
  struct Case {
    QPoint wanted, expected;
  };
  const Case cases[] = {
      {{400, 300}, {400, 300}},   // inside: where it was asked for
      {{825, 10}, {825, 30}},     // tray at the top: the title bar below the panel, not behind it
      {{-20, -5}, {0, 30}},
      {{1100, 900}, {1280 - 353, 1024 - 208}},
  };
  // The frame is moved only as far as needed. A wanted y of 10 becomes 30, the panel's lower edge.
  // 1100,900 would overrun by 173 and 84 pixels, so it ends at 927,816, flush with the right and
  // bottom edges.
  for (const Case& c : cases)
    EXPECT_EQ(widgets::FrameTopLeftOnArea(c.wanted, frame, area), c.expected) << c.wanted.x() << "," << c.wanted.y();
  // Larger than the area: its top left corner, title bar and all, stays on it.
  EXPECT_EQ(widgets::FrameTopLeftOnArea({500, 500}, {2000, 2000}, area), QPoint(0, 30));
}

TEST_F(FrameTest, version_box_lies_whole_on_the_screen_wherever_it_is_asked_for) {
  CMainFrame frame(server, seams);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The three points are inside, near the bottom right corner and off the top left. For each, the
  // whole frame must end on the available area at the fixed size.
  for (const QPoint at : {QPoint(10, 10), QPoint(area.right() - 100, area.bottom() - 50), QPoint(-30, -30)}) {
    frame.OnShowVersion(at.x(), at.y());
    EXPECT_TRUE(area.contains(frame.VersionBox()->frameGeometry())) << at.x() << "," << at.y();
    EXPECT_EQ(frame.VersionBox()->size(), QSize(345, 180));
  }
}

TEST(FrameGeometry, tray_menu_opens_above_and_right_of_the_cursor_for_the_off_screen_frame) {
  const QSize menu(120, 100);
  // With the off-screen frame the menu's bottom left sits at the cursor: 700 - 100 gives 600. The
  // other two frame positions show the other corners that are chosen.
  EXPECT_EQ(TrayMenuTopLeft(QRect(-100, -50, 10, 10), {500, 700}, menu), QPoint(500, 600));
  EXPECT_EQ(TrayMenuTopLeft(QRect(200, 5, 10, 10), {500, 700}, menu), QPoint(440, 700));
  EXPECT_EQ(TrayMenuTopLeft(QRect(200, 200, 10, 10), {500, 700}, menu), QPoint(380, 600));
}

TEST_F(FrameTest, about_box_is_modal_with_the_products_name) {
  CMainFrame frame(server, seams);
  QString title, product;
  bool modal = false, hasEmptyLabel = false;
  // The About box is modal, so trigger blocks in its loop. This queued lambda runs inside that
  // loop, reads the box and clicks OK so that trigger can return.
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    title = w->windowTitle();
    modal = w->isModal();
    EXPECT_EQ(w->objectName(), "100");
    for (QLabel* l : w->findChildren<QLabel*>()) {
      // The icon label is skipped. Of the rest, one non-empty label holds the product name, and at
      // least one must be empty.
      if (l->objectName() == "icon") continue;
      if (l->text().isEmpty()) hasEmptyLabel = true;
      else product = l->text();
    }
    w->findChild<QPushButton*>("1")->click();
  });
  // The About command is found by its object name, 57664.
  QAction* about = frame.findChild<QAction*>("57664");
  ASSERT_NE(about, nullptr);
  about->trigger();
  EXPECT_EQ(title, "About OPCServer");
  EXPECT_TRUE(modal);
  EXPECT_EQ(product, "TALVERN Kyrel OPC");
  EXPECT_TRUE(hasEmptyLabel);
}

// The frame is out of sight (the server never shows it; here it is even shown, off the screen): its
// About box stands in the middle of the screen, not at the corner nearest the frame.
TEST_F(FrameTest, boxes_open_in_the_middle_of_the_screen) {
  CMainFrame frame(server, seams);
  frame.show();
  const struct {
    const char* box;
    std::function<void()> open;  // returns once the box is closed
  } cases[] = {
      {"About", [&] { frame.findChild<QAction*>("57664")->trigger(); }},
      {"abort question", [&] { CMainFrame::MakeAbortQuestion(&frame)->exec(); }},
  };
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const auto& c : cases) {
    QRect box;
    // Queued before the box opens, this runs inside the box's modal loop: it records the frame
    // geometry and closes the box so that open returns.
    QTimer::singleShot(0, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      box = w->frameGeometry();
      w->close();
    });
    c.open();
    EXPECT_TRUE(area.contains(box)) << c.box;
    // Within the title bar's height: offscreen, no window manager draws the frame it was placed for.
    EXPECT_LE((box.center() - area.center()).manhattanLength(), 30) << c.box << " at " << box.x() << "," << box.y();
  }
}

// The tray reports a click from inside an event of its own (the X11 tray from its mouse press);
// the entry is then chosen with a real click on the menu, as a person picks it.
class TrayClickTest : public FrameTest {
 protected:
  // Sets ShowTrayIcon to a non-zero DWORD and reports a tray as available, so the frame adds its
  // icon. Plain FrameTest never gets an icon on the offscreen desktop.
  void SetUp() override {
    FrameTest::SetUp();
    platform::ScopedKey key;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer,
                                       platform::KEY_ALL_ACCESS, key.out(), nullptr),
              platform::ERROR_SUCCESS);
    const platform::DWORD on = 1;
    ASSERT_EQ(platform::RegSetValueEx(key.get(), tree::kShowTrayIcon, platform::REG_DWORD,
                                      reinterpret_cast<const platform::BYTE*>(&on), sizeof on),
              platform::ERROR_SUCCESS);
    seams.trayAvailable = [] { return true; };
  }

  // Delivers an event to the tray icon during which the icon reports the right button, as the
  // X11 tray does; true when the icon outlived that event.
  static bool ReportRightClickFromTrayEvent(CMainFrame& frame) {
    auto* tray = frame.findChild<QSystemTrayIcon*>("trayIcon");
    if (!tray) return false;
    // The guard turns null if the icon is deleted, which shows whether it outlived the event it
    // reported from.
    QPointer<QSystemTrayIcon> guard(tray);
    bool aliveAfterItsEvent = false;
    TrayEventFilter filter([&] {
      emit tray->activated(QSystemTrayIcon::Context);
      aliveAfterItsEvent = !guard.isNull();
    });
    tray->installEventFilter(&filter);
    // A QEvent::User event is sent synchronously. The filter reacts only to that type, emits
    // activated with Context from inside it and swallows the event.
    QEvent press(QEvent::User);
    QCoreApplication::sendEvent(tray, &press);
    // The filter is removed only from an icon that still exists.
    if (guard) tray->removeEventFilter(&filter);
    return aliveAfterItsEvent;
  }

  // Clicks the entry in the menu once it is open.
  static QAction* RunMenuClicking(QMenu& menu, const QPoint& topLeft, int command) {
    // Queued on the menu so it runs once exec has opened it; the click lands at the centre of the
    // entry's geometry.
    QTimer::singleShot(0, &menu, [&menu, command] {
      QAction* entry = menu.findChild<QAction*>(QString::number(command));
      QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(entry).center());
    });
    // exec blocks until the click closes the menu, then returns the chosen action.
    return menu.exec(topLeft);
  }

  class TrayEventFilter : public QObject {
   public:
    explicit TrayEventFilter(std::function<void()> onEvent) : onEvent_(std::move(onEvent)) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() != QEvent::User) return false;
      onEvent_();
      return true;
    }

   private:
    std::function<void()> onEvent_;
  };
};

TEST_F(TrayClickTest, hide_icon_chosen_from_the_tray_removes_the_icon_after_its_event_and_the_server_serves_on) {
  // Hide Icon chosen this way must not delete the icon while the icon's own event is still
  // running. RunEventsUntil waits for both the flag and the object to go.
  seams.runMenu = [](QMenu& menu, const QPoint& at) { return RunMenuClicking(menu, at, kCmdHideIcon); };
  CMainFrame frame(server, seams);
  ASSERT_TRUE(frame.TrayIconAdded());
  QPointer<QSystemTrayIcon> tray = frame.findChild<QSystemTrayIcon*>("trayIcon");
  EXPECT_TRUE(ReportRightClickFromTrayEvent(frame));
  EXPECT_TRUE(talvern::testing::RunEventsUntil([&] { return !frame.TrayIconAdded() && tray.isNull(); }));
  EXPECT_FALSE(frame.Destroyed());
  EXPECT_EQ(server.Calls(), std::vector<std::string>{"SetMainWindow"});
}

TEST_F(TrayClickTest, shutdown_chosen_from_the_tray_takes_the_orderly_path_after_the_icons_event) {
  // Two clients are connected, yet the tray's Shutdown asks no confirmation, as the expected calls
  // show.
  server.clients = 2;
  seams.runMenu = [](QMenu& menu, const QPoint& at) { return RunMenuClicking(menu, at, kCmdShutdown); };
  CMainFrame frame(server, seams);
  ASSERT_TRUE(frame.TrayIconAdded());
  EXPECT_TRUE(ReportRightClickFromTrayEvent(frame));
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_TRUE(frame.Destroyed());
  EXPECT_FALSE(frame.TrayIconAdded());
  EXPECT_EQ(server.Calls(),
            (std::vector<std::string>{"SetMainWindow", "RequestDisconnect", "wait 2000", "StopServing"}));
}

TEST_F(FrameTest, hide_icon_and_unknown_commands_leave_the_server_running) {
  CMainFrame frame(server, seams);
  // Called directly: Hide Icon with no icon added, and command 0, which matches no entry. Neither
  // touches the server.
  frame.OnCommand(kCmdHideIcon);
  frame.OnCommand(0);
  EXPECT_FALSE(frame.TrayIconAdded());
  EXPECT_FALSE(frame.Destroyed());
  EXPECT_EQ(server.Calls(), std::vector<std::string>{"SetMainWindow"});
}

}  // namespace
}  // namespace talvern::server
