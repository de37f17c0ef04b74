// The network polling loop on its own thread against the instrument simulator on loopback, with a
// core that records what reaches the kit and the log.
#include "server/comm/network_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "platform/net/socket.h"
#include "platform/net/winsock_errors.h"
#include "server/comm/comm_server.h"
#include "server/comm/polling_threads.h"
#include "server/comm/tests/fake_comm_core.h"
#include "server/protocol/tag_driver_a.h"
#include "server/protocol/tag_driver_b.h"
#include "server/protocol/value_codec.h"
#include "tools/simulator/simulator.h"

namespace talvern::server {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FaultKind;
using testing::FakeCommCore;

constexpr auto kPatience = 30s;

Fault MakeFault(FaultKind kind, int count = 0) {
  Fault f;
  f.kind = kind;
  f.count = count;
  return f;
}

// Starts the simulator again on a port below the range handed out to outgoing connections: while
// its listener is closed no client socket of any process can be given that number, so the
// listener can always be opened again.
bool RestartOnReopenablePort(sim::Simulator& s) {
  s.Stop();
  std::random_device random;
  for (int tries = 0; tries < 100; ++tries) {
    sim::SimulatorOptions options;
    options.port = static_cast<std::uint16_t>(20000 + random() % 10000);
    if (s.Start(options)) return true;
  }
  return false;
}

// Five meters behind one device-server port, and a device polling them.
struct World {
  World() {
    for (int address = 1; address <= 5; ++address) {
      EXPECT_TRUE(sim.AddInstrument(address, 0));
      sim.SetReading(address, 1, 20.0 + address);
    }
    std::string error;
    EXPECT_TRUE(sim.Start({}, &error)) << error;
    core.configLoaded.Set();
    device.SetCore(&core);
    device.CreateStopEvent();
    device.deviceName = "127_0_0_1";
    device.Locator = "127.0.0.1";
    device.PortNumber = sim.Port();
    device.ReadInterval = 50;
    device.ResponseWaitTime = 300;
    device.keepConnection = 1;
  }
  ~World() { Stop(); }

  // A reading item ("X01") of the instrument at `address`; its tag handle is its address.
  TagItemPtr AddReading(int address, int responseCode = 10, std::string request = "") {
    auto item = std::make_shared<CTagDriverA>();
    item->ResetTagItem();
    item->responseCode = responseCode;
    item->deviceType = 0;
    char text[16];
    std::snprintf(text, sizeof text, "*%02XX01\r", address);
    item->request = request.empty() ? text : request;
    item->tagHandle = static_cast<std::uintptr_t>(address);
    item->name = "127_0_0_1.Meter" + std::to_string(address) + ".Reading";
    item->commDevice = &device;
    item->baseSlot = 10 * address;
    device.AddItem(item);
    return item;
  }
  void Start() { EXPECT_TRUE(device.StartThread(&EthernetThreadProc, platform::THREAD_PRIORITY_NORMAL)); }
  void Stop() {
    device.SetStop();
    device.JoinThread();
  }

  bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds patience = kPatience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(core.mutex);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(core.mutex);
    return condition();
  }
  // The qualities published for a tag, in order (call with core.mutex held or after Stop).
  std::vector<int> Qualities(TagHandle tag) const {
    std::vector<int> qualities;
    for (const auto& u : core.updates)
      if (u.tag == tag) qualities.push_back(u.quality);
    return qualities;
  }
  int Count(std::int32_t code, std::int32_t error, std::string_view text) const {
    return static_cast<int>(std::count_if(core.deviceLines.begin(), core.deviceLines.end(), [&](const auto& l) {
      return l.code == code && l.error == error && l.text == text;
    }));
  }
  std::vector<std::string> Wire() const {
    std::vector<std::string> texts;
    for (const auto& r : sim.Record()) texts.push_back(r.text);
    return texts;
  }
  bool Published(TagHandle tag, int quality, int times = 1) const {
    const auto q = Qualities(tag);
    return std::count(q.begin(), q.end(), quality) >= times;
  }

  sim::Simulator sim;
  FakeCommCore core;
  CommServer device;
};

class NetworkLoop : public ::testing::Test, public World {};

TEST_F(NetworkLoop, publishes_readings_with_good_quality_sending_each_request_once) {
  AddReading(1);
  AddReading(2);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(1, 192, 3) && Published(2, 192, 3); }));
  Stop();
  for (const auto& u : core.updates) {
    if (u.quality != 192) continue;
    EXPECT_DOUBLE_EQ(u.value.dblVal, 20.0 + static_cast<int>(u.tag));
  }
  // The two requests alternate: none is ever sent twice in a row.
  const auto wire = Wire();
  for (std::size_t i = 1; i < wire.size(); ++i) EXPECT_NE(wire[i], wire[i - 1]) << i;
  EXPECT_EQ(sim.ConnectionsAccepted(), 1);
  // The end of the thread marks every item out of service.
  EXPECT_EQ(core.updates.back().quality, 28);
}

TEST_F(NetworkLoop, a_failing_item_publishes_its_own_estimate_then_its_failed_exchange) {
  AddReading(1);
  AddReading(2);
  AddReading(3);
  for (int address = 4; address <= 5; ++address) AddReading(address);
  // Meter 2 has a history of three failures on a healthy device: its own estimate is 88.
  for (int i = 0; i < 7; ++i) device.RecordPollResult(1, 1);
  for (int i = 0; i < 3; ++i) device.RecordPollResult(0, 1);
  for (int i = 0; i < 10; ++i) device.RecordPollResult(1, 1500);
  sim.InjectFault(2, MakeFault(FaultKind::NoReply));     // meter 2 never answers
  sim.InjectFault(3, MakeFault(FaultKind::NoReply, 1));  // meter 3 misses its first request
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(2, 0, 3) && Published(3, 192); }));
  {
    std::lock_guard lock(core.mutex);
    // Meter 3 has no history: its failures are uncertain until a good reading.
    const auto three = Qualities(3);
    ASSERT_GE(three.size(), 4u);
    EXPECT_EQ(std::vector<int>(three.begin(), three.begin() + 4), (std::vector<int>{64, 64, 64, 192}));
    // Meter 2 never shows another item's good quality; it goes from 88 to 0 as the device's
    // history worsens.
    const auto two = Qualities(2);
    EXPECT_EQ(two.front(), 88);
    EXPECT_EQ(std::count(two.begin(), two.end(), 192), 0);
    EXPECT_TRUE(std::is_sorted(two.rbegin(), two.rend()));
    EXPECT_GE(Count(14, kErrorReconnect, kTextReconnect), 3);
  }
  sim.ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Qualities(2).back() == 192; }));
}

TEST_F(NetworkLoop, device_errors_give_their_numbers_messages_and_log_lines_and_recover) {
  struct Case {
    Fault fault;
    int number;
    const char* message;  // nullptr: never sent to Alarms & Events clients
    bool everyAttempt;    // sent from the first attempt on, not only from the second
  };
  Fault error46 = MakeFault(FaultKind::Error);
  error46.errorNumber = 46;
  const Case cases[] = {
      {error46, 46, "Device indicates bad data format", false},
      {MakeFault(FaultKind::Serial), 57, "XNS Timeout occurred", false},
      {MakeFault(FaultKind::WrongAddress), 59, "Non-specific response error", true},
      {MakeFault(FaultKind::Garbage), 52, nullptr, false},  // garbage in the reading fails the echo check
  };
  AddReading(1);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(1, 192); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    {
      std::lock_guard lock(core.mutex);
      core.deviceLines.clear();
      core.messages.clear();
      core.updates.clear();
    }
    sim.InjectFault(1, c.fault);
    ASSERT_TRUE(WaitUntil([&] { return Count(10, kErrorDeviceBase + c.number, kTextDeviceError) >= 2; })) << [&] {
      std::lock_guard lock(core.mutex);
      return core.deviceLines.empty() ? 0 : core.deviceLines.back().error - kErrorDeviceBase;
    }();
    sim.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return !core.updates.empty() && core.updates.back().quality == 192; }));
    std::lock_guard lock(core.mutex);
    const auto line = std::find_if(core.deviceLines.begin(), core.deviceLines.end(),
                                   [](const auto& l) { return l.code == 10; });
    EXPECT_EQ(line->extra, "127_0_0_1.Meter1.Reading");
    EXPECT_EQ(line->device, "127_0_0_1");
    const std::string expected = c.message ? std::string(c.message) + " 127_0_0_1.Meter1.Reading" : "";
    const auto sent = std::count_if(core.messages.begin(), core.messages.end(),
                                    [&](const auto& m) { return m.first == expected && m.second == 1; });
    if (c.message == nullptr) {
      EXPECT_TRUE(core.messages.empty());
    } else {
      // Two or more failed attempts: from the second attempt on every device error is sent.
      EXPECT_GE(sent, 1);
      if (c.everyAttempt) EXPECT_GE(sent, Count(10, kErrorDeviceBase + c.number, kTextDeviceError));
      else EXPECT_LT(sent, Count(10, kErrorDeviceBase + c.number, kTextDeviceError));
    }
  }
}

TEST_F(NetworkLoop, a_good_reply_after_an_error_in_the_same_cycle_is_published) {
  device.ResponseWaitTime = 1000;  // a slow reply would be asked again and spoil the count
  AddReading(1);
  sim.SetReading(1, 1, 55.5);
  Fault error = MakeFault(FaultKind::Error, 1);
  error.errorNumber = 43;  // the device asks for the request again
  sim.InjectFault(1, error);
  Start();
  // The erroneous reply, the request sent again, and the next two cycles: by the time the fourth
  // request arrives, the loop has published the cycle of the error and the one after it.
  ASSERT_TRUE(sim.WaitForRequests(4, 30s));
  std::lock_guard lock(core.mutex);
  EXPECT_EQ(Count(10, kErrorDeviceBase + 43, kTextDeviceError), 1);
  ASSERT_GE(core.updates.size(), 2u);
  for (const auto& u : core.updates) {
    EXPECT_EQ(u.quality, 192);
    EXPECT_DOUBLE_EQ(u.value.dblVal, 55.5);
  }
  // The error on the first attempt is logged but not sent to clients.
  EXPECT_TRUE(core.messages.empty());
}

TEST(NetworkLoopWrites, a_set_point_write_goes_out_once_followed_by_its_reset) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept connection" : "connection per exchange");
    World w;
    auto& sim = w.sim;
    auto& device = w.device;
    device.keepConnection = keep ? 1 : 0;
    device.ResponseWaitTime = 1000;  // a slow reply would be asked again and spoil the wire record
    sim.SetData(1, "R08", "02");  // decimal point 2
    sim.SetWord(1, 1, 0x200010);
    auto item = w.AddReading(1, 1, "*01R01\r");
    item->deviceType = 1;
    w.Start();
    ASSERT_TRUE(w.WaitUntil([&] { return w.Published(1, 192); }));
    // A missed reply first clears the loop's connected flag.
    sim.InjectFault(1, MakeFault(FaultKind::NoReply, 1));
    ASSERT_TRUE(w.WaitUntil([&] { return w.Count(14, kErrorReconnect, kTextReconnect) >= 1; }));
    item->SubmitClientWrite(platform::MakeDouble(12.5));
    ASSERT_TRUE(w.WaitUntil([&] {
      const auto wire = w.Wire();
      return std::find(wire.begin(), wire.end(), "*01Z02") != wire.end();
    }));
    w.Stop();
    const auto wire = w.Wire();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "*01W0120007D"), 1);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "*01Z02"), 1);
    const auto write = std::find(wire.begin(), wire.end(), "*01W0120007D");
    ASSERT_NE(write, wire.end());
    EXPECT_EQ(*std::prev(write), "*01R08");  // the decimal point is read first
    EXPECT_EQ(*std::next(write), "*01Z02");
    EXPECT_EQ(sim.GetData(1, "R01"), "20007D");
    if (keep) {
      // The missed reply does not close a kept connection.
      EXPECT_EQ(sim.ConnectionsAccepted(), 1);
    } else {
      EXPECT_GE(sim.ConnectionsAccepted(), static_cast<int>(wire.size()));
    }
  }
}

TEST_F(NetworkLoop, a_write_waits_for_its_set_up_reads_and_an_unanswered_reset_is_not_followed_by_the_write) {
  device.keepConnection = 0;  // every attempt sends its request
  device.ResponseWaitTime = 1000;  // a slow reply would be asked again and spoil the wire record
  ASSERT_TRUE(sim.AddInstrument(6, 10));
  sim.SetData(6, "R07", "02");  // scaling flag 1
  sim.SetData(6, "R05", "21");  // range code
  sim.SetData(6, "R0C", "30");  // decimal point 3
  sim.SetRawReply("*06Z04", "");       // the reset is never answered
  sim.InjectFault(6, MakeFault(FaultKind::NoReply, 1));  // nor is the first set-up read
  auto item = std::make_shared<CTagDriverB>();
  item->ResetTagItem();
  item->responseCode = 7;
  item->deviceType = 10;
  item->request = "*06R08\r";
  item->tagHandle = 6;
  item->commDevice = &device;
  device.AddItem(item);
  item->SubmitClientWrite(platform::MakeDouble(12.5));
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    const auto wire = Wire();
    return std::count(wire.begin(), wire.end(), "*06R07") >= 3;  // the next cycle has begun
  }));
  Stop();
  std::string word;
  ASSERT_EQ(EncodeWord3Scaled(12.5, 1, 3, 0x21, word), 0);
  word.erase(word.find_last_not_of('\r') + 1);
  const auto wire = Wire();
  ASSERT_GE(wire.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 9),
            (std::vector<std::string>{"*06R07", "*06R07", "*06R05", "*06R0C", "*06W08" + word, "*06Z04",
                                      "*06Z04", "*06Z04", "*06R07"}));
}

TEST_F(NetworkLoop, refused_connections_are_logged_with_their_cause_and_retried) {
  ASSERT_TRUE(RestartOnReopenablePort(sim));
  device.PortNumber = sim.Port();
  device.InitializeWaitTime = 500;
  ASSERT_TRUE(sim.SetListening(false));
  AddReading(1);
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    return Count(4, platform::WSAECONNREFUSED, kTextInitializeSocket) == 1 &&
           Count(17, platform::WSAECONNREFUSED, kTextCouldNotInitialize) >= 3 && Published(1, 64);
  }));
  ASSERT_TRUE(sim.SetListening(true));
  ASSERT_TRUE(WaitUntil([&] { return Published(1, 192); }));
}

TEST_F(NetworkLoop, a_peer_that_drops_the_connection_is_reconnected) {
  AddReading(1);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(1, 192); }));
  for (FaultKind kind : {FaultKind::CloseBefore, FaultKind::ResetAfter, FaultKind::ResetBefore}) {
    const int before = sim.ConnectionsAccepted();
    sim.InjectFault(1, MakeFault(kind, 1));
    ASSERT_TRUE(WaitUntil([&] { return sim.ConnectionsAccepted() > before; }));
    {
      std::lock_guard lock(core.mutex);
      core.updates.clear();
    }
    ASSERT_TRUE(WaitUntil([&] { return Published(1, 192); }));
  }
}

TEST_F(NetworkLoop, a_banner_on_each_new_connection_is_not_taken_for_a_reply) {
  sim.SetBanner("Welcome\r\n");
  device.keepConnection = 0;
  device.ReadInterval = 200;
  AddReading(1);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(1, 192, 3); }));
  Stop();
  // One new connection per reply, and no more: the banner starts no reconnect of its own.
  EXPECT_LE(sim.ConnectionsAccepted(), static_cast<int>(sim.Record().size()) + 1);
  EXPECT_EQ(Count(10, kErrorDeviceBase + 53, kTextDeviceError), 0);
}

TEST_F(NetworkLoop, resolves_a_host_name_and_keeps_a_name_that_cannot_be_resolved) {
  device.Locator = "localhost";
  AddReading(1);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(1, 192); }));
  Stop();
  EXPECT_EQ(platform::InetNtoa(device.resolvedAddress), "127.0.0.1");

  FakeCommCore unknownCore;  // outlives the device, which logs through it to the end
  CommServer unknown;
  unknownCore.configLoaded.Set();
  unknown.SetCore(&unknownCore);
  unknown.CreateStopEvent();
  unknown.Locator = "device-server.invalid";
  unknown.PortNumber = sim.Port();
  unknown.ReadInterval = 50;
  unknown.keepConnection = 1;
  auto item = std::make_shared<CTagDriverA>();
  item->ResetTagItem();
  item->responseCode = 10;
  item->request = "*01X01\r";
  item->commDevice = &unknown;
  unknown.AddItem(item);
  ASSERT_TRUE(unknown.StartThread(&EthernetThreadProc, platform::THREAD_PRIORITY_NORMAL));
  auto lookups = [&] {
    std::lock_guard lock(unknownCore.mutex);
    return std::count_if(unknownCore.deviceLines.begin(), unknownCore.deviceLines.end(), [](const auto& l) {
      return l.code == 20 && l.error == platform::WSAHOST_NOT_FOUND && l.text == kTextHostLookupFailed &&
             l.extra == "device-server.invalid";
    });
  };
  for (int i = 0; i < 3000 && lookups() < 2; ++i) std::this_thread::sleep_for(10ms);
  unknown.SetStop();
  unknown.JoinThread();
  // Looked up again before reconnecting; the connect names the real cause.
  EXPECT_GE(lookups(), 2);
  EXPECT_EQ(std::count_if(unknownCore.deviceLines.begin(), unknownCore.deviceLines.end(),
                          [](const auto& l) {
                            return l.code == 4 && l.error == platform::WSAHOST_NOT_FOUND;
                          }),
            1);
}

TEST(NetworkLoopStop, the_stop_event_ends_the_loop_promptly_from_any_wait) {
  struct Case {
    const char* what;
    int readInterval;
    int responseWait;
    bool noReply;
  };
  const Case cases[] = {
      {"a long read interval", 60000, 300, false},
      {"a long reply wait", 50, 60000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.device.ReadInterval = c.readInterval;
    w.device.ResponseWaitTime = c.responseWait;
    if (c.noReply) w.sim.InjectFault(sim::kAllInstruments, MakeFault(FaultKind::NoReply));
    w.AddReading(1);
    w.AddReading(2);
    w.Start();
    // Well into its first wait: a long read interval sleeps before every exchange.
    for (int i = 0; i < 1000 && w.device.threadStarted == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    w.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::lock_guard lock(w.core.mutex);
    ASSERT_GE(w.core.updates.size(), 2u);
    EXPECT_EQ(w.core.updates.back().quality, 28);
  }
}

TEST(NetworkLoopPacing, an_endpoint_that_refuses_or_a_device_of_derived_items_does_not_flood_the_kit_or_the_log) {
  struct Case {
    const char* what;
    bool refused;
    int responseCode;
    int readInterval;
  };
  const Case cases[] = {
      {"connections refused, not kept, no read interval", true, 10, 0},
      {"peak items only", false, 11, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.device.keepConnection = 0;
    w.device.ReadInterval = c.readInterval;
    w.device.InitializeWaitTime = 500;
    if (c.refused) {
      ASSERT_TRUE(w.sim.SetListening(false));
    }
    w.AddReading(1, c.responseCode);
    w.AddReading(2, c.responseCode);
    w.Start();
    ASSERT_TRUE(w.WaitUntil([&] { return w.core.updates.size() >= 2; }));
    auto events = [&] {
      std::lock_guard lock(w.core.mutex);
      return w.core.updates.size() + w.core.deviceLines.size();
    };
    const std::size_t before = events();
    std::this_thread::sleep_for(1s);
    // A paced loop makes a few dozen at most in a second; a spinning one thousands.
    EXPECT_LT(events() - before, 200u);
    w.Stop();
  }
}

TEST_F(NetworkLoop, a_derived_item_does_not_add_an_interval_to_the_next_exchange) {
  device.ReadInterval = 1500;  // above a second: the interval precedes each exchange
  AddReading(2, 11);           // a peak item, first in the cycle: no exchange of its own
  AddReading(1);
  Start();
  ASSERT_TRUE(sim.WaitForRequests(3, 60s));
  Stop();
  const auto record = sim.Record();
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_EQ(record[i].text, "*01X01");
    // One interval per cycle; with the peak item's turn counted as an exchange it was two.
    EXPECT_LT(record[i].time - record[i - 1].time, 2500ms);
  }
}

TEST_F(NetworkLoop, a_device_without_items_logs_once_and_ends) {
  Start();
  device.JoinThread();
  EXPECT_EQ(Count(6, kErrorNoTags, kTextNoTags), 1);
}

}  // namespace
}  // namespace talvern::server
