// The whole server in this process, offscreen, on the test's own bus: the tray command "Shutdown"
// with a client connected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>

#include "kits/opcclient/WTClient.h"
#include "server/app/app_texts.h"
#include "server/app/main_frame.h"
#include "server/app/opc_server_app.h"
#include "server/app/tests/server_harness.h"
#include "server/core/opc_server_core.h"

namespace talvern::server::testing {
namespace {

std::atomic<int> shutdownRequests{0};
void OnShutdownRequest(int32_t) { ++shutdownRequests; }

TEST(ServerShutdown, asks_connected_clients_to_leave_waits_and_stops_the_kit) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  ImportFixture("plant.reg");
  int argc = 1;
  char name[] = "TAKyrelOPC";
  char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  qapp.setQuitOnLastWindowClosed(false);

  COPCServerApp app;
  {
    COPCServerCore core(TaOpcKit());
    ASSERT_TRUE(app.InitInstance(core, {}));
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_EQ(app.StayActive(), 0u);
    EXPECT_TRUE(core.ConfigLoaded().IsSet());

    const int32_t c = ConnectOPC("", "TalvernOPC.Kyrel", -1);
    ASSERT_GT(c, 0);
    ASSERT_EQ(EnableShutdownNotification(c, OnShutdownRequest), 0);
    QTimer::singleShot(0, [&] { app.MainFrame()->OnCommand(kCmdShutdown); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    // The request reached the client during the wait, before the kit was stopped.
    EXPECT_EQ(shutdownRequests.load(), 1);
    EXPECT_TRUE(core.KitStopped());
    EXPECT_TRUE(app.MainFrame()->Destroyed());
    EXPECT_EQ(app.ExitInstance(), 0);
  }
}

}  // namespace
}  // namespace talvern::server::testing
