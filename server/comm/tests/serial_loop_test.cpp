#include "server/comm/serial_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/sync/thread.h"
#include "server/comm/polling_threads.h"
#include "server/comm/tests/fake_comm_core.h"
#include "server/comm/tests/serial_test_line.h"
#include "server/protocol/tag_driver_b.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommCore;
using testing::kTestPort;

constexpr TagHandle kReading = 100, kSecond = 101, kThird = 102;

// The serial loop on its own thread, polling instruments of device type 12 on the simulator's line.
class SerialLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.sim.AddInstrument(1, 12);
    line.sim.AddInstrument(2, 12);
    line.sim.SetReading(1, 1, 23.456);
    line.sim.SetReading(2, 1, -7.5);
    device.SetCore(&core);
    device.CreateStopEvent();
    device.CommDevice = 3;
    device.deviceName = kTestPort;
    device.Serial = "9600,o,7,1 RS232 fixed";
    device.ReadInterval = 100;
  }
  void TearDown() override { Stop(); }

  ::testing::AssertionResult StartLine() {
    sim::SimulatorOptions options;
    options.matchLine = true;  // 9600 baud, 7O1
    return line.Start(options);
  }
  std::shared_ptr<CTagDriverB> AddItem(TagHandle handle, std::string request, int responseCode, int baseSlot = 0) {
    auto item = std::make_shared<CTagDriverB>();
    item->ResetTagItem();
    item->request = std::move(request);
    item->responseCode = responseCode;
    item->deviceType = 12;
    item->tagHandle = static_cast<std::uintptr_t>(handle);
    item->name = "COM7.Meter." + std::to_string(handle);
    item->commDevice = &device;
    item->baseSlot = baseSlot;
    device.AddItem(item);
    return item;
  }
  void Start() { ASSERT_TRUE(device.StartThread(SerialThreadProc, platform::THREAD_PRIORITY_NORMAL)); }
  void Stop() {
    device.SetStop();
    device.JoinThread();
  }

  // Waits until `done` holds over the fake core's records (checked under its lock).
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(core.mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool Published(TagHandle tag, int quality, std::optional<double> value = std::nullopt) {
    for (const auto& u : core.updates)
      if (u.tag == tag && u.quality == quality && (!value || u.value.dblVal == *value)) return true;
    return false;
  }
  bool Logged(std::int32_t code, std::int32_t error, const std::string& text) {
    for (const auto& l : core.deviceLines)
      if (l.code == code && l.error == error && l.text == text) return true;
    return false;
  }
  std::vector<std::string> Requests() {
    std::vector<std::string> texts;
    for (const auto& r : line.sim.Record()) texts.push_back(r.text);
    return texts;
  }

  testing::SerialTestLine line;
  FakeCommCore core;
  CommServer device;
};

TEST_F(SerialLoopTest, reads_instruments_and_marks_items_out_of_service_with_the_line_put_back) {
  ASSERT_TRUE(StartLine());
  AddItem(kReading, "*01X01\r", 10, 0);
  AddItem(kSecond, "*02X01\r", 10, 3);
  AddItem(kThird, "*01X01\r", 11, 0);  // the peak of the first reading, from the shared slots
  const auto before = line.sim.PtyLine();
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    return Published(kReading, 192, 23.456) && Published(kSecond, 192, -7.5) && Published(kThird, 192);
  }));
  EXPECT_EQ(line.sim.PtyLine(), sim::PtyLineFor(9600, "7O1"));
  const auto requests = Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "*02X01");  // the cursor starts on the first item and moves on before polling
  EXPECT_EQ(requests[1], "*01X01");

  Stop();
  EXPECT_EQ(core.updates.back().quality, 28);
  EXPECT_TRUE(Published(kReading, 28) && Published(kSecond, 28) && Published(kThird, 28));
  EXPECT_EQ(line.sim.PtyLine(), before);
}

TEST_F(SerialLoopTest, write_reads_set_up_sends_the_word_then_the_reset_and_waits) {
  ASSERT_TRUE(StartLine());
  line.sim.SetData(1, "R0C", "20");  // decimal point 2
  auto item = AddItem(kReading, "*01R01\r", 1);
  VARIANT written;
  written.vt = platform::VT_R8;
  written.dblVal = 12.5;
  ASSERT_EQ(item->SubmitClientWrite(written), platform::S_OK);
  Start();
  ASSERT_TRUE(line.sim.WaitForRequests(5, 30s));
  Stop();
  const auto record = line.sim.Record();
  ASSERT_GE(record.size(), 5u);
  EXPECT_EQ(record[0].text, "*01R0C");
  EXPECT_EQ(record[1].text, "*01W0120007D");
  EXPECT_EQ(record[2].text, "*01Z04");
  EXPECT_EQ(record[3].text, "*01R0C");  // the next cycle, after the reset wait
  EXPECT_EQ(record[4].text, "*01R01");
  EXPECT_GE(record[3].time - record[2].time, 2900ms);
  EXPECT_EQ(line.sim.GetData(1, "R01"), "20007D");
  EXPECT_TRUE(Published(kReading, 192, 12.5));
}

TEST_F(SerialLoopTest, a_write_waits_for_its_set_up_reads_and_an_unanswered_reset_is_not_followed_by_the_write) {
  ASSERT_TRUE(StartLine());
  device.ResponseWaitTime = 1000;  // a slow reply would be asked again and spoil the wire record
  line.sim.SetData(1, "R07", "02");  // scaling flag 1
  line.sim.SetData(1, "R05", "21");  // range code
  line.sim.SetData(1, "R0C", "30");  // decimal point 3
  line.sim.SetRawReply("*01Z04", "");  // the reset is never answered
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  silent.count = 1;  // nor is the first set-up read
  line.sim.InjectFault(1, silent);
  auto item = AddItem(kReading, "*01R08\r", 7);
  ASSERT_EQ(item->SubmitClientWrite(platform::MakeDouble(12.5)), platform::S_OK);
  Start();
  ASSERT_TRUE(line.sim.WaitForRequests(9, 60s));
  Stop();
  std::string word;
  ASSERT_EQ(EncodeWord3Scaled(12.5, 1, 3, 0x21, word), 0);
  word.erase(word.find_last_not_of('\r') + 1);
  const auto wire = Requests();
  ASSERT_GE(wire.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 9),
            (std::vector<std::string>{"*01R07", "*01R07", "*01R05", "*01R0C", "*01W08" + word, "*01Z04",
                                      "*01Z04", "*01Z04", "*01R07"}));
}

TEST_F(SerialLoopTest, silent_instrument_goes_bad_after_three_tries_without_touching_another_instruments_slots) {
  ASSERT_TRUE(StartLine());
  device.ResponseWaitTime = 200;
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  silent.count = 0;
  line.sim.InjectFault(2, silent);
  AddItem(kReading, "*01X01\r", 10, 0);
  AddItem(kSecond, "*02X01\r", 10, 3)->badValue = 99000;
  AddItem(kThird, "*01X01\r", 11, 0);  // peak of the first instrument's reading
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(kSecond, 0, 99.0); }));
  Stop();
  EXPECT_TRUE(Logged(8, 0x4008, "Error during Wait to receive data via Serial Comm."));
  EXPECT_TRUE(Logged(14, 0x4004, "Error in Serial Comm."));
  EXPECT_FALSE(Published(kSecond, 192));
  // The silent instrument's failures leave the first instrument's reading slot good: its peak
  // item stays good once it has been.
  bool good = false;
  for (const auto& u : core.updates) {
    if (u.tag != kThird || u.quality == 28) continue;  // 28: the end of the thread
    if (good) {
      EXPECT_EQ(u.quality, 192);
    }
    good = good || u.quality == 192;
  }
  EXPECT_TRUE(good);
}

TEST_F(SerialLoopTest, a_failing_item_leaves_the_quality_slot_of_its_instruments_reading_alone) {
  ASSERT_TRUE(StartLine());
  device.ResponseWaitTime = 200;
  AddItem(kReading, "*01X01\r", 10, 0);
  AddItem(kSecond, "*01Q01\r", 20, 0);  // the instrument never answers this one
  AddItem(kThird, "*01X01\r", 11, 0);  // peak of the reading, from the shared slots
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    return std::count_if(core.updates.begin(), core.updates.end(),
                         [](const auto& u) { return u.tag == kSecond && u.quality != 192; }) >= 2 &&
           Published(kThird, 192);
  }));
  Stop();
  bool good = false;
  for (const auto& u : core.updates) {
    if (u.tag != kThird || u.quality == 28) continue;
    if (good) {
      EXPECT_EQ(u.quality, 192);
    }
    good = good || u.quality == 192;
  }
}

TEST_F(SerialLoopTest, a_good_reply_after_a_device_error_in_the_same_item_is_published_at_once) {
  ASSERT_TRUE(StartLine());
  sim::Fault garbage;
  garbage.kind = sim::FaultKind::Garbage;
  garbage.count = 1;
  line.sim.InjectFault(2, garbage);
  AddItem(kReading, "*01X01\r", 10, 0);
  // On call: read once, then hidden again, so its one reading must reach the kit in that turn.
  auto onCall = AddItem(kSecond, "*02X01\r", 10, 3);
  onCall->suspended = 1;
  onCall->polled = 0;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !core.suspendCalls.empty(); }));
  std::lock_guard lock(core.mutex);
  EXPECT_EQ(core.suspendCalls.front(), std::make_pair(kSecond, BOOL{1}));
  // The reading reached the kit before the item was hidden again.
  const auto before = core.updates.begin() + static_cast<std::ptrdiff_t>(core.updatesAtSuspendCall.front());
  EXPECT_TRUE(std::any_of(core.updates.begin(), before, [](const auto& u) {
    return u.tag == kSecond && u.quality == 192 && u.value.dblVal == -7.5;
  }));
}

TEST_F(SerialLoopTest, garbage_and_error_replies_become_device_errors_and_alarms_by_their_number) {
  ASSERT_TRUE(StartLine());
  sim::Fault garbage;
  garbage.kind = sim::FaultKind::Garbage;
  garbage.count = 0;
  line.sim.InjectFault(1, garbage);
  sim::Fault error;
  error.kind = sim::FaultKind::Error;
  error.errorNumber = 46;
  error.count = 0;
  line.sim.InjectFault(2, error);
  AddItem(kReading, "*01X01\r", 10);
  AddItem(kSecond, "*02X01\r", 10, 3);
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    return Logged(10, 0x4100 + 52, "Device generated an error") && Logged(10, 0x4100 + 46, "Device generated an error");
  }));
  Stop();
  // 46 reaches clients from the second try on; garbage in a reading (52, a wrong echo) never.
  int badFormat = 0;
  for (const auto& [text, severity] : core.messages) {
    EXPECT_EQ(text, "Device indicates bad data format COM7.Meter.101");
    EXPECT_EQ(severity, 1u);
    ++badFormat;
  }
  EXPECT_GE(badFormat, 2);
  EXPECT_FALSE(Published(kReading, 192));
}

TEST_F(SerialLoopTest, reply_longer_than_the_buffer_is_cut_and_does_not_spill_into_the_next_reply) {
  ASSERT_TRUE(StartLine());
  device.BufSize = 20;
  line.sim.SetRawReply("*01SR", "01SR" + std::string(40, '7') + "\r");
  AddItem(kReading, "*01X01\r", 10);
  AddItem(kSecond, "*01SR\r", 50);
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    bool text = false;
    for (const auto& u : core.updates)
      text = text || (u.tag == kSecond && u.value.bstrVal == "01SR" + std::string(16, '7'));
    return text && Published(kReading, 192, 23.456);
  }));
  Stop();
  for (const auto& l : core.deviceLines) EXPECT_NE(l.text, "Device generated an error") << l.error;
}

TEST_F(SerialLoopTest, line_set_to_another_parity_than_the_instruments_gets_no_reading) {
  ASSERT_TRUE(StartLine());
  device.Serial = "9600,e,7,1 RS232 fixed";
  device.ResponseWaitTime = 200;
  AddItem(kReading, "*01X01\r", 10);
  Start();
  ASSERT_TRUE(line.sim.WaitForRequests(6, 30s));
  ASSERT_TRUE(WaitUntil([&] { return Logged(8, 0x4008, "Error during Wait to receive data via Serial Comm."); }));
  EXPECT_NE(line.sim.PtyLine(), sim::PtyLineFor(9600, "7O1"));
  Stop();
  EXPECT_FALSE(Published(kReading, 192));
}

TEST_F(SerialLoopTest, rs485_read_time_outs_gather_a_reply_with_a_pause_in_it) {
  ASSERT_TRUE(StartLine());
  sim::Fault split;
  split.kind = sim::FaultKind::Split;
  split.parts = 2;
  split.gapMs = 125;  // midway between the configured 50 ms between bytes and RS-485's 200
  split.count = 0;
  line.sim.InjectFault(1, split);
  AddItem(kReading, "*01X01\r", 10);
  for (const bool rs485 : {false, true}) {
    SCOPED_TRACE(rs485 ? "RS-485" : "RS-232");
    CommServer run;
    run.SetCore(&core);
    run.CreateStopEvent();
    run.CommDevice = 3;
    run.deviceName = kTestPort;
    run.Serial = rs485 ? "9600,o,7,1 RS485 fixed" : "9600,o,7,1 RS232 fixed";
    run.rs485 = rs485 ? 1 : 0;
    run.ReadInterval = 100;
    run.AddItem(device.ItemsSnapshot().front());
    {
      std::lock_guard lock(core.mutex);
      core.updates.clear();
      core.deviceLines.clear();
    }
    ASSERT_TRUE(run.StartThread(SerialThreadProc, platform::THREAD_PRIORITY_NORMAL));
    if (rs485) {
      EXPECT_TRUE(WaitUntil([&] { return Published(kReading, 192, 23.456); }));
    } else {
      // Cut at the pause: "01X012", whose data the driver takes from behind the echo as 2.
      EXPECT_TRUE(WaitUntil([&] { return Published(kReading, 192, 2.0); }));
    }
    // Each line gets its own reading at least once in many cycles; a single cycle may see the
    // simulator send the two pieces late or together, so no cycle is required to go one way.
    run.SetStop();
    run.JoinThread();
  }
}

TEST_F(SerialLoopTest, stop_ends_the_reply_wait_and_the_interval_pause) {
  ASSERT_TRUE(StartLine());
  device.ResponseWaitTime = 4999;
  device.ReadTOFactor = 0;  // no read limit of the port's own: only the loop's wait ends the read
  device.ReadTOConst = 0;
  sim::Fault silent;
  silent.kind = sim::FaultKind::NoReply;
  silent.count = 0;
  line.sim.InjectFault(1, silent);
  AddItem(kReading, "*01X01\r", 10);
  Start();
  ASSERT_TRUE(line.sim.WaitForRequests(1, 30s));
  std::this_thread::sleep_for(200ms);
  Stop();
  EXPECT_FALSE(Logged(8, 0x4008, "Error during Wait to receive data via Serial Comm."));
  EXPECT_TRUE(Published(kReading, 28));

  // An interval of ten minutes before every exchange does not hold up the stop either.
  CommServer slow;
  slow.SetCore(&core);
  slow.CreateStopEvent();
  slow.CommDevice = 3;
  slow.deviceName = kTestPort;
  slow.Serial = device.Serial;
  slow.ReadInterval = 600'000;
  slow.AddItem(device.ItemsSnapshot().front());
  ASSERT_TRUE(slow.StartThread(SerialThreadProc, platform::THREAD_PRIORITY_NORMAL));
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  slow.SetStop();
  slow.JoinThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(SerialLoopTest, port_that_cannot_be_opened_shows_items_bad_and_is_opened_once_it_appears) {
  device.deviceName = "COM9";
  ASSERT_TRUE(StartLine());  // the line is COM7 for now
  AddItem(kReading, "*01X01\r", 10);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(kReading, 8); }));
  std::this_thread::sleep_for(500ms);  // a few retries: the failure is logged once
  {
    std::lock_guard lock(core.mutex);
    int lines = 0;
    for (const auto& l : core.deviceLines) lines += l.code == 3;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(Logged(3, 2, "Error during Initialize of CommPort"));
  }
  platform::ScopedKey key;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, platform::kSerialCommKey, "",
                                     platform::KEY_ALL_ACCESS, key.out(), nullptr),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetString(key.get(), line.sim.PtyPath(), "COM9", true), platform::ERROR_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return Published(kReading, 192, 23.456); }));
}

TEST_F(SerialLoopTest, a_hung_up_line_or_a_device_of_derived_items_does_not_flood_the_kit_or_the_log) {
  ASSERT_TRUE(StartLine());
  device.ReadInterval = 0;
  device.ResponseWaitTime = 300;
  AddItem(kReading, "*01X01\r", 10);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(kReading, 192); }));
  line.sim.Stop();  // the far end hangs up: every write fails at once
  auto events = [&](FakeCommCore& c) {
    std::lock_guard lock(c.mutex);
    return c.updates.size() + c.deviceLines.size();
  };
  std::this_thread::sleep_for(300ms);
  std::size_t before = events(core);
  std::this_thread::sleep_for(1s);
  // A paced loop makes a few dozen at most in a second; a spinning one thousands.
  EXPECT_LT(events(core) - before, 200u);
  Stop();

  testing::SerialTestLine other;
  ASSERT_TRUE(other.Start());
  FakeCommCore derivedCore;
  CommServer derived;
  derived.SetCore(&derivedCore);
  derived.CreateStopEvent();
  derived.CommDevice = 3;
  derived.deviceName = kTestPort;
  derived.Serial = device.Serial;
  derived.ReadInterval = 200;
  for (int code : {11, 12}) {
    auto item = std::make_shared<CTagDriverB>();
    item->ResetTagItem();
    item->responseCode = code;
    item->deviceType = 12;
    item->commDevice = &derived;
    derived.AddItem(item);
  }
  ASSERT_TRUE(derived.StartThread(SerialThreadProc, platform::THREAD_PRIORITY_NORMAL));
  for (int i = 0; i < 1500 && events(derivedCore) == 0; ++i) std::this_thread::sleep_for(20ms);
  before = events(derivedCore);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(events(derivedCore) - before, 200u);
  derived.SetStop();
  derived.JoinThread();
}

TEST_F(SerialLoopTest, a_port_that_cannot_be_opened_is_not_retried_at_full_speed) {
  device.deviceName = "COM9";  // no such line
  device.ReadInterval = 0;
  AddItem(kReading, "*01X01\r", 10);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Published(kReading, 8); }));
  // Nothing else runs in this process meanwhile: its processor time is the loop's.
  const std::clock_t start = std::clock();
  std::this_thread::sleep_for(2s);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 0.2);  // a spinning retry takes a whole core
}

TEST_F(SerialLoopTest, an_item_whose_write_fails_publishes_its_own_estimate_not_the_previous_items_quality) {
  ASSERT_TRUE(StartLine());
  device.ReadInterval = 200;
  device.ResponseWaitTime = 500;
  AddItem(kReading, "*01X01\r", 10, 0);
  // A peak item of another block, always good: the loop's last quality before the reading's turn.
  AddItem(kSecond, "", 11, 50);
  device.slotQualities[50] = 192;
  Start();
  std::size_t updates = 0, lines = 0;
  ASSERT_TRUE(WaitUntil([&] {
    updates = core.updates.size();
    lines = core.deviceLines.size();
    return Published(kReading, 192);
  }));
  line.sim.Stop();  // every write fails from now on
  ASSERT_TRUE(WaitUntil([&] {
    const auto failed = std::count_if(core.deviceLines.begin() + static_cast<std::ptrdiff_t>(lines),
                                      core.deviceLines.end(),
                                      [](const auto& l) { return l.code == 14 && l.error == 0x4004; });
    return failed >= 6;  // two cycles of failed writes
  }));
  Stop();
  std::vector<int> qualities;
  for (std::size_t i = updates; i < core.updates.size(); ++i)
    if (core.updates[i].tag == kReading && core.updates[i].quality != 28)  // 28: the end of the thread
      qualities.push_back(core.updates[i].quality);
  // Once its own history has turned bad it stays so: never the peak item's 192 again.
  const auto firstBad = std::find_if(qualities.begin(), qualities.end(), [](int q) { return q != 192; });
  ASSERT_NE(firstBad, qualities.end());
  EXPECT_EQ(std::count(firstBad, qualities.end(), 192), 0) << ::testing::PrintToString(qualities);
}

TEST_F(SerialLoopTest, device_without_items_logs_it_and_ends_by_itself) {
  ASSERT_TRUE(StartLine());
  Start();
  device.JoinThread();
  EXPECT_TRUE(Logged(6, 0x4000, "No Tags in Queue"));
}

}  // namespace
}  // namespace talvern::server
