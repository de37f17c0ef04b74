// TAKyrelOPC as a child process on the test's own bus, polling a barometric instrument of the
// simulator (device type 33, lines of readings and units) over loopback, read and written through
// the client kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/TaOPCClient.h"
#include "platform/com/variant.h"
#include "server/app/tests/server_harness.h"
#include "tools/regtool/reg_file.h"
#include "server/tests-integration/data_change_log.h"
#include "tools/simulator/simulator.h"

namespace talvern::server::testing {
namespace {

constexpr char kProgId[] = "TalvernOPC.Kyrel";
constexpr int kWaitMs = 60000;
constexpr int kUnit = 5;

// Unit 5 behind one TCP device server: the first reading of its line (code 20: Fahrenheit to
// Celsius, pressure to mbar), the second reading derived from the shared slots (27), and a
// register written by clients (1).
std::string ConfigText(int port) {
  return DeviceServerConfig(port, 100, 1000, "XNS-2",
                            DeviceKey("B5") +
                                "\"_tagTemperature\"=\"*05V01\\\\r~20~33~0~R\"\n"
                                "\"_tagPressure\"=\"*05V01\\\\r~27~33~0~R\"\n"
                                "\"_tagAltitude\"=\"*05R01\\\\r~1~33~0~RW\"\n"
                                "\"Model\"=\"Baro\"\n");
}


class LineInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Ok());
    Changes().Clear();
    ASSERT_TRUE(sim.AddInstrument(kUnit, 33));
    sim.SetData(kUnit, "V01", "1 2 3 77.0 F 29.92 inHg");
    sim.SetData(kUnit, "R01", "100040");  // 64
    std::string error;
    ASSERT_TRUE(sim.Start(sim::SimulatorOptions{}, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartSubscribedServer(ConfigText(sim.Port()), server, client, group, kWaitMs));
    temperature = AddOPCItem(client, group, "127_0_0_1.B5.Temperature");
    pressure = AddOPCItem(client, group, "127_0_0_1.B5.Pressure");
    altitude = AddOPCItem(client, group, "127_0_0_1.B5.Altitude");
    ASSERT_GT(temperature, 0);
    ASSERT_GT(pressure, 0);
    ASSERT_GT(altitude, 0);
  }
  void TearDown() override {
    if (client > 0) DisconnectOPC(client);
  }

  ::testing::AssertionResult Shows(int32_t item, double value, int32_t quality) {
    const bool seen = Changes().WaitFor(
        item, [&](const Change& c) { return c.quality == quality && std::fabs(c.value - value) < 1e-3; }, kWaitMs);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "changes: " << Changes().Describe(item) << "\nlog:\n" << ReadLogFile();
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> texts;
    for (const sim::RecordedRequest& r : sim.Record()) texts.push_back(r.text);
    return texts;
  }
  // Waits until `done` holds for the requests recorded so far.
  bool WaitForRequests(const std::function<bool(const std::vector<std::string>&)>& done) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done(Requests())) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  PrivateBus bus;
  sim::Simulator sim;
  std::unique_ptr<ServerProcess> server;
  int32_t client = -1;
  int32_t group = -1;
  int32_t temperature = -1;
  int32_t pressure = -1;
  int32_t altitude = -1;
};

TEST_F(LineInstrument, readings_lines_arrive_converted_and_follow_the_instrument) {
  // 77 F is 25 C; 29.92 inHg is 1013.21 mbar.
  EXPECT_TRUE(Shows(temperature, 25.0, 192));
  EXPECT_TRUE(Shows(pressure, 1013.21, 192));
  EXPECT_TRUE(Shows(altitude, 64, 192));
  sim.SetData(kUnit, "V01", "1 2 3 18.5 C 1002.5 mbar");
  EXPECT_TRUE(Shows(temperature, 18.5, 192));
  EXPECT_TRUE(Shows(pressure, 1002.5, 192));
  // The request goes out in the instrument's own shape.
  const std::vector<std::string> texts = Requests();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "500V01"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "*05V01"), texts.end());
}

TEST_F(LineInstrument, a_register_write_goes_out_once_then_the_register_is_read_again) {
  ASSERT_TRUE(Shows(altitude, 64, 192));
  sim.ClearRecord();
  TaVariant value;
  value.vt = platform::VT_R8;
  value.dblVal = 125;
  ASSERT_EQ(WriteOPCItem(client, group, altitude, &value, 0), 0);

  // Write, then (an odd device type) the reset, then reads of the register again.
  ASSERT_TRUE(WaitForRequests([](const std::vector<std::string>& texts) {
    const auto reset = std::find(texts.begin(), texts.end(), "*05Z02");
    return std::count(reset, texts.end(), "*05R01") >= 2;
  })) << ReadLogFile();
  const std::vector<std::string> texts = Requests();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "*05W0110007D"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "*05Z02"), 1);
  EXPECT_LT(std::find(texts.begin(), texts.end(), "*05W0110007D") - texts.begin(),
            std::find(texts.begin(), texts.end(), "*05Z02") - texts.begin());
  EXPECT_EQ(sim.GetData(kUnit, "R01"), "10007D");
  EXPECT_TRUE(Shows(altitude, 125, 192));
  EXPECT_TRUE(Shows(temperature, 25.0, 192));
}

}  // namespace
}  // namespace talvern::server::testing
