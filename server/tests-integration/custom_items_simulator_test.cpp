// TAKyrelOPC as a child process polling simulated instruments of device types 20-29 over
// loopback, read and written through the client kit: a custom item with read and write
// equations, a text item whose written command replaces its request, and a web server's
// multi-value line feeding derived items.
#include <gtest/gtest.h>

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

// Instrument 1 (device type 22) carries the custom items, instrument 2 (device type 21) is a web
// server whose line fills its key's slots. Stored definitions hold at most 60 bytes.
std::string ConfigText(int port) {
  return DeviceServerConfig(port, 200, 1000, "XNS-2",
                            DeviceKey("User01") +
                                "\"_tagLevel\"=\"*01R01\\\\r&1B5,x0D,0,01R&2B*01W01,4,\\\\r~61~22~0~RW~\"\n"
                                "\"_tagCommand\"=\"*01U01\\\\r~50~22~0~RW~\"\n\n" +
                                DeviceKey("Wnoda02") +
                                "\"_tagLine\"=\"*02V01\\\\r~54~22~0~R~\"\n"
                                "\"_tagTemperature\"=\"*02V01\\\\r~80~22~0~R~\"\n"
                                "\"_tagHumidity\"=\"*02V01\\\\r~81~22~0~R~\"\n");
}

class CustomItemsAgainstSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Ok());
    Changes().Clear();
    ASSERT_TRUE(sim.AddInstrument(1, 22));
    ASSERT_TRUE(sim.AddInstrument(2, 21));
    sim.SetData(1, "R01", "0010");
    sim.SetData(1, "U01", "Normal");
    sim.SetData(1, "U02", "Battery On");
    sim.SetData(2, "V01", "T_25.5;H_45.25;D_12.75");
    std::string error;
    ASSERT_TRUE(sim.Start(sim::SimulatorOptions{}, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartSubscribedServer(ConfigText(sim.Port()), server, client, group, kWaitMs));
  }
  void TearDown() override {
    if (client > 0) DisconnectOPC(client);
  }

  int32_t Add(const char* name) {
    const int32_t item = AddOPCItem(client, group, name);
    EXPECT_GT(item, 0) << name;
    return item;
  }
  ::testing::AssertionResult Shows(int32_t item, double number, int32_t quality = 192) {
    if (Changes().WaitFor(item, [&](const Change& c) { return c.quality == quality && c.value == number; }, kWaitMs))
      return ::testing::AssertionSuccess();
    std::string requests;
    for (const sim::RecordedRequest& r : sim.Record()) requests += r.text + " ";
    return ::testing::AssertionFailure() << "changes: " << Changes().Describe(item) << "\nrequests: " << requests
                                         << "\nlog:\n" << ReadLogFile();
  }
  ::testing::AssertionResult ShowsText(int32_t item, const std::string& text) {
    if (Changes().WaitFor(item, [&](const Change& c) { return c.quality == 192 && c.text.rfind(text, 0) == 0; }, kWaitMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "changes: " << Changes().Describe(item) << "\nlog:\n" << ReadLogFile();
  }
  bool WaitForRequest(const std::string& text) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      for (const sim::RecordedRequest& r : sim.Record())
        if (r.text == text) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int32_t Write(int32_t item, const TaVariant& value) { return WriteOPCItem(client, group, item, &value, 0); }

  PrivateBus bus;
  sim::Simulator sim;
  std::unique_ptr<ServerProcess> server;
  int32_t client = -1;
  int32_t group = -1;
};

TEST_F(CustomItemsAgainstSimulator, equation_item_reads_its_field_and_writes_through_its_command) {
  const int32_t level = Add("127_0_0_1.User01.Level");
  EXPECT_TRUE(Shows(level, 16.0));  // hexadecimal 0010 after the echo

  sim.ClearRecord();
  TaVariant value;
  value.vt = platform::VT_R8;
  value.dblVal = 26.7;
  ASSERT_EQ(Write(level, value), 0);
  ASSERT_TRUE(WaitForRequest("*01W01001A"));
  EXPECT_TRUE(Shows(level, 26.0));
  EXPECT_EQ(sim.GetData(1, "R01"), "001A");

  // A reply without the expected echo is a device error, not a reading.
  sim::Fault noEcho;
  noEcho.kind = sim::FaultKind::NoEcho;
  sim.InjectFault(1, noEcho);
  EXPECT_TRUE(Changes().WaitFor(level, [](const Change& c) { return c.quality != 192; }, kWaitMs)) << Changes().Describe(level);
  EXPECT_NE(ReadLogFile().find("Device generated an error"), std::string::npos);
}

TEST_F(CustomItemsAgainstSimulator, text_item_shows_the_reply_and_sends_the_written_command) {
  const int32_t command = Add("127_0_0_1.User01.Command");
  EXPECT_TRUE(ShowsText(command, "Normal"));
  TaVariant text;
  text.vt = platform::VT_BSTR;
  text.bstrVal = "*01U02\\r";
  ASSERT_EQ(Write(command, text), 0);
  ASSERT_TRUE(WaitForRequest("*01U02"));
  EXPECT_TRUE(ShowsText(command, "Battery On"));
}

TEST_F(CustomItemsAgainstSimulator, web_server_line_fills_the_slots_its_items_read) {
  // Line shows bit 0 of the seventh field's hundreds: 10.0 gives 1000 in the slot, so 1. The
  // derived items show the first fields from the slots, without an exchange of their own.
  sim.SetData(2, "V01", "T_25.5;H_45.25;D_12.75;A_0;B_0;C_0;S_10.0");
  const int32_t line = Add("127_0_0_1.Wnoda02.Line");
  const int32_t temperature = Add("127_0_0_1.Wnoda02.Temperature");
  const int32_t humidity = Add("127_0_0_1.Wnoda02.Humidity");
  EXPECT_TRUE(Shows(line, 1.0));
  EXPECT_TRUE(Shows(temperature, 25.5));
  EXPECT_TRUE(Shows(humidity, 45.25));
  sim.SetData(2, "V01", "T_-3.25;H_80.5;D_1.0;A_0;B_0;C_0;S_20.0");
  EXPECT_TRUE(Shows(line, 0.0));
  EXPECT_TRUE(Shows(temperature, -3.25));
  EXPECT_TRUE(Shows(humidity, 80.5));
}

}  // namespace
}  // namespace talvern::server::testing
