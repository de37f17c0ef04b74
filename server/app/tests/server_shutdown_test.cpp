// The whole server in this process, offscreen, on the test's own bus: the level alarms the
// configuration gives, the tray command "Shutdown" with a client connected, the program's icon on
// its windows, and the hidden frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/TaOPCClient.h"
#include "server/app/app_texts.h"
#include "server/app/info_boxes.h"
#include "server/app/main_frame.h"
#include "server/app/opc_server_app.h"
#include "server/app/tests/server_harness.h"
#include "server/core/opc_kit.h"
#include "server/core/opc_server_core.h"
#include "testing/qt_app.h"

namespace talvern::server::testing {
namespace {

// The real kit, with the level alarms the loader sets written down by item name.
class RecordingKit : public IOpcKit {
 public:
  opc::BOOL InitTaOPCSvr(const opc::CLSID& c, unsigned r) override { return kit.InitTaOPCSvr(c, r); }
  void UninitTaOPCSvr() override { kit.UninitTaOPCSvr(); }
  opc::BOOL UpdateRegistry(const opc::CLSID& c, const char* p, const char* d, const char* e) override {
    return kit.UpdateRegistry(c, p, d, e);
  }
  opc::BOOL UnregisterServer(const opc::CLSID& c, const char* p) override { return kit.UnregisterServer(c, p); }
  void SetVendorInfo(const char* v) override { kit.SetVendorInfo(v); }
  opc::TagHandle CreateTag(const char* n, const opc::VARIANT& v, unsigned short q, opc::BOOL w) override {
    const opc::TagHandle h = kit.CreateTag(n, v, q, w);
    names[h] = n;
    return h;
  }
  opc::BOOL RemoveTag(opc::TagHandle t) override { return kit.RemoveTag(t); }
  opc::BOOL UpdateTag(opc::TagHandle t, const opc::VARIANT& v, unsigned short q) override { return kit.UpdateTag(t, v, q); }
  opc::BOOL SuspendTagUpdates(opc::TagHandle t, opc::BOOL s) override { return kit.SuspendTagUpdates(t, s); }
  opc::BOOL SetItemLevelAlarm(opc::TagHandle t, int level, float limit, opc::DWORD severity, opc::BOOL on) override {
    std::ostringstream line;
    line << names[t] << (level == opc::kLevelHi ? " Hi " : level == opc::kLevelLo ? " Lo " : " ? ") << limit << " "
         << severity << (on ? " on" : " off");
    alarms.push_back(line.str());
    return kit.SetItemLevelAlarm(t, level, limit, severity, on);
  }
  opc::BOOL UserAEMessage(const char* t, opc::DWORD s) override { return kit.UserAEMessage(t, s); }
  int NumbrClientConnections() override { return kit.NumbrClientConnections(); }
  void RequestDisconnect() override { kit.RequestDisconnect(); }
  opc::BOOL EnableNTSecurity(opc::BOOL e, opc::DWORD l) override { return kit.EnableNTSecurity(e, l); }
  opc::BOOL DefineNTUser(const char* g, const char* a, opc::DWORD m) override { return kit.DefineNTUser(g, a, m); }
  opc::BOOL EnableWriteNotification2(opc::WriteNotificationProc c, opc::BOOL v) override {
    return kit.EnableWriteNotification2(c, v);
  }
  opc::BOOL EnableUnknownItemNotification(opc::UnknownItemProc c) override { return kit.EnableUnknownItemNotification(c); }
  opc::BOOL EnableItemRemovalNotification(opc::ItemRemovalProc c) override { return kit.EnableItemRemovalNotification(c); }
  opc::BOOL EnableDisconnectNotification(opc::DisconnectProc c) override { return kit.EnableDisconnectNotification(c); }
  opc::BOOL EnableEventMsgs(opc::EventMsgProc c) override { return kit.EnableEventMsgs(c); }
  void HoldClientCalls(opc::BOOL h) override { kit.HoldClientCalls(h); }

  IOpcKit& kit = TaOpcKit();
  std::map<opc::TagHandle, std::string> names;
  std::vector<std::string> alarms;
};

std::atomic<int> shutdownRequests{0};
void OnShutdownRequest(int32_t) { ++shutdownRequests; }

// The server's application on a private bus with the plant's configuration.
class ServerInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Ok());
    ImportFixture("plant.reg");
    // The program's one application object: the kit's thread ends with the first one.
    ::talvern::testing::QtApp().setQuitOnLastWindowClosed(false);
  }
  PrivateBus bus;
  COPCServerApp app;
};

TEST_F(ServerInProcess, sets_the_configured_alarms_and_on_shutdown_asks_clients_to_leave_then_stops_the_kit) {
  RecordingKit kit;
  {
    COPCServerCore core(kit);
    ASSERT_TRUE(app.InitInstance(core, {}));
    // The configured limits and severities became the tags' level alarms.
    EXPECT_EQ(kit.alarms, (std::vector<std::string>{"127_0_0_1.CN801.SetPoint1 Hi 25 900 on",
                                                    "127_0_0_1.CN801.SetPoint1 Lo -5 300 on",
                                                    "COM2.CN902.Alarm Hi 1.5 700 on"}));
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_EQ(app.StayActive(), 0u);
    EXPECT_TRUE(core.ConfigLoaded().IsSet());

    // Every window of the server (the version box, the About box, the frame were it shown) has
    // the program's icon, set once for the whole program.
    CMainFrame* frame = app.MainFrame();
    frame->OnShowVersion(100, 100);
    ASSERT_NE(frame->VersionBox(), nullptr);
    QImage aboutIcon;
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        aboutIcon = box->windowIcon().pixmap(32, 32).toImage();
        box->reject();
      }
    });
    frame->ShowAbout();
    const QImage icon = ServerIcon().pixmap(32, 32).toImage();
    EXPECT_TRUE(frame->windowIcon().pixmap(32, 32).toImage() == icon) << "frame";
    EXPECT_TRUE(frame->VersionBox()->windowIcon().pixmap(32, 32).toImage() == icon) << "version box";
    EXPECT_TRUE(aboutIcon == icon) << "About box";

    const int32_t c = ConnectOPC("", "TalvernOPC.Kyrel", -1);
    ASSERT_GT(c, 0);
    shutdownRequests = 0;  // the count is the process's
    ASSERT_EQ(EnableShutdownNotification(c, OnShutdownRequest), 0);
    QTimer::singleShot(0, [&] { app.MainFrame()->OnCommand(kCmdShutdown); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    // The request was sent during the wait, before the kit was stopped; the client kit hands it on
    // from its own thread, at its own pace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shutdownRequests.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(shutdownRequests.load(), 1);
    EXPECT_TRUE(core.KitStopped());
    EXPECT_TRUE(app.MainFrame()->Destroyed());
    EXPECT_EQ(app.ExitInstance(), 0);
  }
}

// The frame is made but never shown: a mapped frame was a window that the task switcher listed
// and that left a sliver on the screen, with nothing in it.
TEST_F(ServerInProcess, no_window_of_the_server_is_shown_once_it_serves) {
  {
    COPCServerCore core(TaOpcKit());
    ASSERT_TRUE(app.InitInstance(core, {}));
    ASSERT_NE(app.MainFrame(), nullptr);
    QCoreApplication::processEvents();
    for (QWidget* window : QApplication::topLevelWidgets())
      EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    core.StopKit();  // the kit is the process's: it would keep the bus name from the next test
    EXPECT_EQ(app.ExitInstance(), 0);
  }
}

}  // namespace
}  // namespace talvern::server::testing
