// TAKyrelOPC as a child process on the test's own bus, polling the instrument simulator over
// loopback, and read through the client kit: readings and their qualities, faults and recovery, a
// set-point write as it reaches the wire, both connection modes, a device server that refuses
// connections, and the end of the server with its last client.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/TaOPCClient.h"
#include "platform/com/variant.h"
#include "server/app/tests/server_harness.h"
#include "testing/child_process.h"
#include "tools/regtool/reg_file.h"
#include "server/tests-integration/data_change_log.h"
#include "tools/simulator/simulator.h"

namespace talvern::server::testing {
namespace {

using talvern::testing::ChildProcess;

constexpr char kProgId[] = "TalvernOPC.Kyrel";
constexpr char kReadingName[] = "127_0_0_1.K1.Reading";
constexpr char kSetPointName[] = "127_0_0_1.K2.SetPoint1";
// The reading's bad-reading value (its B field, in thousandths).
constexpr double kBadValue = -99.0;
constexpr int kWaitMs = 60000;

// The communication device's settings that the tests vary.
struct DeviceSettings {
  std::string device = "XNS-2";  // the model text: keeps the connection ("XNS" does not)
  int readInterval = 200;
  int responseWaitTime = 1000;
};

// One TCP device server on the simulator's port: instrument 1 a meter (device type 0) with its
// reading, instrument 2 a controller (device type 1) with its set point.
std::string ConfigText(int port, const DeviceSettings& s) {
  return DeviceServerConfig(port, s.readInterval, s.responseWaitTime, s.device,
                            DeviceKey("K1") + "\"_tagReading\"=\"*01X01\\\\r~10~0~0~R~B-99000\"\n\n" +
                                DeviceKey("K2") + "\"_tagSetPoint1\"=\"*02R01\\\\r~1~1~0~RW~\"\n");
}

std::string Describe(const std::vector<Change>& changes) {
  std::string text;
  for (const Change& c : changes) text += std::to_string(c.value) + "/" + std::to_string(c.quality) + " ";
  return text;
}

class ServerAgainstSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Ok());
    Changes().Clear();
    ASSERT_TRUE(sim.AddInstrument(1, 0));
    ASSERT_TRUE(sim.AddInstrument(2, 1));
    sim.SetReading(1, 1, 21.5);
    sim.SetData(2, "R08", "02");      // one decimal
    sim.SetData(2, "R01", "2000FA");  // 25.0
    std::string error;
    ASSERT_TRUE(sim.Start(sim::SimulatorOptions{}, &error)) << error;
  }
  void TearDown() override {
    if (client > 0) DisconnectOPC(client);
  }

  // Imports the configuration, starts the server and connects a client with both items in a group.
  void StartServer(const DeviceSettings& settings = {}) {
    ASSERT_NO_FATAL_FAILURE(StartSubscribedServer(ConfigText(sim.Port(), settings), server, client, group, kWaitMs));
    reading = AddOPCItem(client, group, kReadingName);
    setPoint = AddOPCItem(client, group, kSetPointName);
    ASSERT_GT(reading, 0);
    ASSERT_GT(setPoint, 0);
  }

  // The item's latest change shows the value (none: any) with the quality.
  ::testing::AssertionResult Shows(int32_t item, double value, int32_t quality) {
    const bool seen = Changes().WaitFor(
        item, [&](const Change& c) { return c.quality == quality && (std::isnan(value) || c.value == value); },
        kWaitMs);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "changes: " << Describe(Changes().Since(0, item)) << "\nlog:\n"
                                         << ReadLogFile();
  }

  std::vector<std::string> RequestsOf(int address) const {
    std::vector<std::string> texts;
    for (const sim::RecordedRequest& r : sim.Record())
      if (r.address == address) texts.push_back(r.text);
    return texts;
  }
  // Waits until the simulator has received the request text `count` times.
  bool WaitForRequest(const std::string& text, size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      size_t n = 0;
      for (const sim::RecordedRequest& r : sim.Record()) n += r.text == text;
      if (n >= count) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  PrivateBus bus;
  sim::Simulator sim;
  std::unique_ptr<ServerProcess> server;
  int32_t client = -1;
  int32_t group = -1;
  int32_t reading = -1;
  int32_t setPoint = -1;
};

TEST_F(ServerAgainstSimulator, readings_arrive_good_and_follow_the_instruments) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_TRUE(Shows(reading, 21.5, 192));
  EXPECT_TRUE(Shows(setPoint, 25.0, 192));
  sim.SetReading(1, 1, -3.25);
  sim.SetData(2, "R01", "200190");  // 40.0
  EXPECT_TRUE(Shows(reading, -3.25, 192));
  EXPECT_TRUE(Shows(setPoint, 40.0, 192));
}

struct FaultCase {
  const char* name;
  sim::FaultKind kind;
  const char* logLine;  // a line of the log while the fault lasts
  const char* message;  // an Alarms & Events message it causes ("" when none)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class InstrumentFault : public ServerAgainstSimulator, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InstrumentFault, reading_goes_bad_by_its_history_and_recovers_when_the_fault_ends) {
  const FaultCase& fault = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Shows(reading, 21.5, 192));
  // Ten good results fill the reading's history; from then on its quality follows its last three
  // results and the health of the whole device.
  ASSERT_TRUE(WaitForRequest("*01X01", 11));
  std::unique_ptr<ChildProcess> monitor;
  if (*fault.message)
    monitor = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gdbus", "monitor", "--session", "--dest", kProgId, "--object-path", "/OPC"});
  const size_t mark = Changes().Count();
  sim::Fault f;
  f.kind = fault.kind;  // until cleared
  sim.InjectFault(1, f);

  ASSERT_TRUE(Shows(reading, kBadValue, 0));
  // Good while one of the last three results is, possibly 88 when none is, then bad: the device's
  // other instrument still answers, but half of its recent results are bad. Bad replaces the value.
  const std::map<int32_t, int> rank = {{192, 2}, {88, 1}, {0, 0}};
  int last = 2;
  const std::vector<Change> history = Changes().Since(mark, reading);
  for (const Change& c : history) {
    ASSERT_TRUE(rank.count(c.quality)) << Describe(history);
    EXPECT_LE(rank.at(c.quality), last) << Describe(history);
    last = rank.at(c.quality);
    EXPECT_EQ(c.value, c.quality == 0 ? kBadValue : 21.5) << Describe(history);
  }
  EXPECT_TRUE(std::regex_search(ReadLogFile(), std::regex(fault.logLine))) << ReadLogFile();
  if (monitor) {
    const std::string event = monitor->WaitFor(fault.message, kWaitMs);
    EXPECT_NE(event.find(std::string("Event (uint32 1, uint32 2, uint32 1, '") + kProgId + "', '" + fault.message +
                         "'"),
              std::string::npos)
        << event;
  }

  sim.ClearFaults(1);
  EXPECT_TRUE(Shows(reading, 21.5, 192));
  EXPECT_TRUE(Shows(setPoint, 25.0, 192));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InstrumentFault,
    ::testing::Values(
        // Silence: the reply wait runs out on each of the three attempts.
        FaultCase{"no_reply", sim::FaultKind::NoReply,
                  "127_0_0_1 14 ,error= 16389 Error\\.  Will try to reconnect socket \\S+ \\S+ \r\n", ""},
        // The device server answers for the silent instrument: device error 57, reported to
        // Alarms & Events from the second attempt on.
        FaultCase{"device_server_time_out", sim::FaultKind::Time,
                  "127_0_0_1 10 ,error= 16697 Device generated an error \\S+ \\S+ 127_0_0_1\\.K1\\.Reading\r\n",
                  "XNS Timeout occurred 127_0_0_1.K1.Reading"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(ServerAgainstSimulator, a_set_point_write_reaches_the_instrument_once_then_its_reset) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Shows(setPoint, 25.0, 192));
  sim.ClearRecord();
  TaVariant value;
  value.vt = platform::VT_R8;
  value.dblVal = 12.5;
  ASSERT_EQ(WriteOPCItem(client, group, setPoint, &value, 0), 0);

  // After the reset the instrument gets a pause; then the set point is read again.
  ASSERT_TRUE(WaitForRequest("*02Z02", 1));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::vector<std::string> texts;
  for (;;) {
    texts = RequestsOf(2);
    const auto reset = std::find(texts.begin(), texts.end(), "*02Z02");
    if (std::count(reset, texts.end(), "*02R01") >= 2 || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The decimal point is read first, then the word is written and the instrument reset, each once.
  const auto write = std::find(texts.begin(), texts.end(), "*02W0120007D");
  ASSERT_NE(write, texts.end());
  ASSERT_NE(write, texts.begin());
  ASSERT_LT(write + 1, texts.end());
  EXPECT_EQ(std::vector<std::string>(write - 1, write + 2),
            (std::vector<std::string>{"*02R08", "*02W0120007D", "*02Z02"}));
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("*02W", 0) == 0; }), 1);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("*02Z", 0) == 0; }), 1);
  EXPECT_EQ(sim.GetData(2, "R01"), "20007D");
  EXPECT_TRUE(Shows(setPoint, 12.5, 192));
}

struct ConnectionCase {
  const char* device;
  bool kept;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.device; }

class ConnectionMode : public ServerAgainstSimulator, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionMode, both_items_read_good_over_kept_or_renewed_connections) {
  DeviceSettings settings;
  settings.device = GetParam().device;
  ASSERT_NO_FATAL_FAILURE(StartServer(settings));
  EXPECT_TRUE(Shows(reading, 21.5, 192));
  EXPECT_TRUE(Shows(setPoint, 25.0, 192));
  sim.SetReading(1, 1, 7.125);
  EXPECT_TRUE(Shows(reading, 7.125, 192));

  // Kept: every request on the first connection. Not kept: a connection of its own for each.
  const std::vector<sim::RecordedRequest> record = sim.Record();
  ASSERT_GE(record.size(), 4u);
  std::set<int> connections;
  for (const sim::RecordedRequest& r : record) connections.insert(r.connection);
  if (GetParam().kept)
    EXPECT_EQ(connections, std::set<int>{1});
  else
    EXPECT_EQ(connections.size(), record.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, ConnectionMode,
                         ::testing::Values(ConnectionCase{"XNS", false}, ConnectionCase{"XNS-2", true}),
                         [](const ::testing::TestParamInfo<ConnectionCase>& info) {
                           return info.param.kept ? std::string("kept") : std::string("renewed");
                         });

TEST_F(ServerAgainstSimulator, a_device_server_refusing_connections_reads_bad_until_it_listens_again) {
  ASSERT_TRUE(sim.SetListening(false));
  DeviceSettings settings;
  settings.responseWaitTime = 50;  // the pause after each failed attempt
  ASSERT_NO_FATAL_FAILURE(StartServer(settings));

  // Every result is bad from the start: uncertain while the history is short, then bad.
  EXPECT_TRUE(Shows(reading, kBadValue, 0));
  EXPECT_TRUE(Shows(setPoint, 0.0, 0));
  const std::map<int32_t, int> rank = {{64, 2}, {88, 1}, {0, 0}};
  int last = 2;
  const std::vector<Change> history = Changes().Since(0, setPoint);
  for (const Change& c : history) {
    ASSERT_TRUE(rank.count(c.quality)) << Describe(history);
    EXPECT_LE(rank.at(c.quality), last) << Describe(history);
    last = rank.at(c.quality);
  }
  const std::string log = ReadLogFile();
  EXPECT_NE(log.find("127_0_0_1 4 ,error= 10061 Error during Initialize Socket "), std::string::npos) << log;
  EXPECT_NE(log.find("127_0_0_1 17 ,error= 10061 Error.  Couldn't Initialize "), std::string::npos) << log;

  ASSERT_TRUE(sim.SetListening(true));
  EXPECT_TRUE(Shows(reading, 21.5, 192));
  EXPECT_TRUE(Shows(setPoint, 25.0, 192));
}

struct EndCase {
  const char* name;
  DeviceSettings settings;
  bool silent;  // the instruments do not answer
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class LastClientLeaves : public ServerAgainstSimulator, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LastClientLeaves, the_server_ends_promptly_while_its_loop_waits) {
  const EndCase& c = GetParam();
  if (c.silent) {
    sim::Fault silence;
    sim.InjectFault(sim::kAllInstruments, silence);
  }
  ASSERT_NO_FATAL_FAILURE(StartServer(c.settings));
  if (c.silent) {
    // The loop now waits for a reply that does not come.
    ASSERT_TRUE(WaitForRequest("*02R08", 1));
  } else {
    // The loop sleeps its long read interval before its first exchange.
    ASSERT_TRUE(Shows(reading, std::nan(""), 64));
    EXPECT_TRUE(sim.Record().empty());
  }
  ASSERT_EQ(DisconnectOPC(client), 0);
  client = -1;
  int status = -1;
  ASSERT_TRUE(server->WaitForExit(20000, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadLogFile().find("127_0_0_1 102 ,error= 0 Shutdown "), std::string::npos) << ReadLogFile();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LastClientLeaves,
    ::testing::Values(EndCase{"in_the_reply_wait", {"XNS-2", 200, 30000}, true},
                      EndCase{"in_the_read_interval", {"XNS-2", 300000, 1000}, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvern::server::testing
