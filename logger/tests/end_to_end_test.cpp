// The whole road: the instrument simulator, the server polling it over TCP, and Tallybook started
// unattended logging the simulator's readings with their quality. Server and logger meet on a bus
// of this test process's own, so other tests serving the same name never get in the way.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "logger/tests/form_fixture.h"
#include "platform/registry/registry.h"
#include "server/app/tests/server_harness.h"
#include "server/config/config_tree.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"
#include "tools/simulator/simulator.h"

namespace talvern::logger {
namespace {

using namespace talvern::platform;
using server::testing::PrivateBus;
using server::testing::ReadLogFile;
using server::testing::ServerProcess;
using server::testing::WaitForLog;

// Waits (generously) until the data log holds a data line of that value with quality GOOD.
bool WaitForDataLine(const std::string& file, const std::string& value) {
  const std::regex line("[0-9]+ ,.*   " + std::regex_replace(value, std::regex("\\."), "\\.") + "   GOOD");
  for (int i = 0; i < 1200; ++i) {
    for (const auto& l : testing::Lines(testing::ReadWindowsFile(file))) {
      if (std::regex_match(l, line)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(EndToEnd, unattended_logger_logs_the_simulator_readings_through_the_server) {
  talvern::testing::QtApp();
  PrivateBus bus;
  ASSERT_TRUE(bus.Ok());

  sim::Simulator simulator;
  simulator.AddInstrument(1, 0);
  simulator.SetReading(1, 1, 23.4);
  std::string error;
  ASSERT_TRUE(simulator.Start(sim::SimulatorOptions{}, &error)) << error;

  ASSERT_TRUE(regfile::ImportRegFile(std::string(LOGGER_TEST_FIXTURES) + "/simulated_meter.reg", error)) << error;
  ScopedKey comm;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesKey) + "\\127_0_0_1", KEY_ALL_ACCESS,
                         comm.out()),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(comm.get(), tree::kPortNumber, static_cast<DWORD>(simulator.Port())), ERROR_SUCCESS);

  ServerProcess server;
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitForLog("Setup Comm and Tags\r\n", 30000)) << ReadLogFile();

  QProcess logger;
  logger.setProcessChannelMode(QProcess::ForwardedChannels);
  logger.start(QString::fromStdString(talvern::testing::ProgramPath("Tallybook")),
               {"filelog=c:\\e2e.txt", "servername=TalvernOPC.Kyrel", "tags=127_0_0_1.M1.Temp"});
  ASSERT_TRUE(logger.waitForStarted(30000));
  const bool first = WaitForDataLine("c:\\e2e.txt", "23.40");
  // A new reading of the instrument reaches the log too: the values are live, not a first copy.
  simulator.SetReading(1, 1, 31.25);
  const bool second = first && WaitForDataLine("c:\\e2e.txt", "31.25");
  logger.kill();
  logger.waitForFinished(30000);

  const auto lines = testing::Lines(testing::ReadWindowsFile("c:\\e2e.txt"));
  std::string log;
  for (const auto& l : lines) log += l + "\n";
  EXPECT_TRUE(first) << log;
  EXPECT_TRUE(second) << log;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "127_0_0_1.M1.Temp"), lines.end()) << log;
}

}  // namespace
}  // namespace talvern::logger
