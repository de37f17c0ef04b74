// The whole road: the instrument simulator, the server polling it over TCP, and Tallybook started
// unattended logging the simulator's reading with its quality.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <thread>

#include "logger/tests/form_fixture.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"
#include "testing/test_environment.h"
#include "tools/simulator/simulator.h"

namespace talvern::logger {
namespace {

using namespace talvern::platform;

// Enabled once the server polls TCP devices (its polling issue); until then the server program
// is not part of the build and the test could only fail.
TEST(EndToEnd, DISABLED_unattended_logger_logs_the_simulator_reading_through_the_server) {
  testing::App();
  const std::string serverPath = talvern::testing::ProgramPath("TAKyrelOPC");
  if (!std::filesystem::exists(serverPath)) GTEST_SKIP() << "the server TAKyrelOPC is not built yet";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";

  sim::Simulator simulator;
  simulator.AddInstrument(1, 0);
  std::string error;
  ASSERT_TRUE(simulator.Start(sim::SimulatorOptions{}, &error)) << error;
  simulator.SetReading(1, 1, 23.4);

  // One TCP device on the simulator's port with one reading item.
  ScopedKey device;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesKey) + "\\127_0_0_1\\M1",
                           tree::kClassDevice, KEY_ALL_ACCESS, device.out(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(device.get(), "_tagTemp", "*01X01\\r~0~0~0~R~", true), ERROR_SUCCESS);
  ScopedKey comm;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesKey) + "\\127_0_0_1", KEY_ALL_ACCESS,
                         comm.out()),
            ERROR_SUCCESS);
  RegSetString(comm.get(), tree::kSerial, std::string(tree::kDefaultCommSettings) + " RS232 fixed", true);
  RegSetDword(comm.get(), tree::kCommDevice, tree::kKindDeviceServer);
  RegSetString(comm.get(), tree::kLocator, "127.0.0.1", true);
  RegSetDword(comm.get(), tree::kPortNumber, static_cast<DWORD>(simulator.Port()));

  QProcess server;
  server.start(QString::fromStdString(serverPath), {});
  ASSERT_TRUE(server.waitForStarted(30000));
  QProcess logger;
  logger.start(QString::fromStdString(talvern::testing::ProgramPath("Tallybook")),
               {"filelog=c:\\e2e.txt", "servername=TalvernOPC.Kyrel", "tags=127_0_0_1.M1.Temp"});
  ASSERT_TRUE(logger.waitForStarted(30000));
  bool logged = false;
  for (int i = 0; i < 1200 && !logged; ++i) {
    for (const auto& line : testing::Lines(testing::ReadWindowsFile("c:\\e2e.txt"))) {
      logged = logged || (line.starts_with("0 ,") && line.ends_with("   23.40   GOOD"));
    }
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  logger.kill();
  logger.waitForFinished(30000);
  server.terminate();
  if (!server.waitForFinished(30000)) server.kill();
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace talvern::logger
