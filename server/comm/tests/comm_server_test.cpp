#include "server/comm/comm_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "server/comm/polling_threads.h"
#include "server/comm/network_loop.h"
#include "server/comm/tests/fake_comm_core.h"
#include "testing/descriptors_used_up.h"

namespace talvern::server {
namespace {

using platform::VT_BSTR;
using platform::VT_R8;
using testing::FakeCommCore;

// Builds an item, links it to `device` and adds it, returning the shared pointer so the test can
// still use the item after the device drops it.
TagItemPtr MakeItem(CommServer& device, TagHandle handle, std::string name) {
  auto item = std::make_shared<CTagItem>();
  item->ResetTagItem();
  // The handle passes through the signed pointer-sized type first, so a negative handle is
  // sign-extended into the unsigned field rather than zero-extended.
  item->tagHandle = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
  item->name = std::move(name);
  item->commDevice = &device;
  device.AddItem(item);
  return item;
}

// 'G' records a pass (1) and every other character records a failure (0), so the 'x' and 'B' in
// the tables both count as failures.
void Record(CommServer& device, std::string_view pattern, int index) {
  for (char c : pattern) device.RecordPollResult(c == 'G' ? 1 : 0, index);
}

// Results recorded here reach only the device ring, because no item owns this index.
constexpr int kDeviceOnly = 1500;  // an index without an item ring

// Each fixture test starts with an empty device wired to the fake core and named COM1, so log
// lines carry that name.
struct FixtureBase : ::testing::Test {
  FakeCommCore core;
  CommServer device;
  FixtureBase() {
    device.SetCore(&core);
    device.deviceName = "COM1";
  }
};

using QualityEstimate = FixtureBase;

// With nothing recorded, item indexes and the range 1000 to 8999 give 64, and the named device
// indexes and 9000 give their own fixed starting values.
TEST_F(QualityEstimate, without_results_items_are_uncertain_and_the_device_unknown) {
  EXPECT_EQ(device.EstimateQuality(0), 64);
  EXPECT_EQ(device.EstimateQuality(999, true), 64);
  EXPECT_EQ(device.EstimateQuality(kDeviceHealthIndex), 0);
  EXPECT_EQ(device.EstimateQuality(kLatestDeviceResultIndex), 3);
  EXPECT_EQ(device.EstimateQuality(9000), 1);
  EXPECT_EQ(device.EstimateQuality(1000), 64);
  EXPECT_EQ(device.EstimateQuality(8999), 64);
}

// Item results also enter the device ring, as the table's counts show. In the third case, one
// device G plus ten item results make eleven, so the ring has wrapped and its last ten hold 7
// passes. In the fourth case, nine later device passes push out all but one failure, giving 9 of
// 10.
TEST_F(QualityEstimate, item_quality_follows_its_ring_and_the_device_health) {
  struct Case {
    const char* before;  // device results recorded first (index without ring)
    const char* item;    // then results of item 0
    const char* after;   // then further device results
    bool adjust;
    int expected;
  };
  const Case cases[] = {
      {"", "G", "", false, 192},
      {"", "B", "", false, 64},
      {"G", "GGGGGGGBBB", "", false, 0},           // last three bad, filled device ring: 7 good
      {"", "GGGGGGGBBB", "GGGGGGGGG", false, 88},  // ... 9 good
      {"", "GGGGGGGGGB", "", false, 192},          // one of the last three bad
      {"", "GGGGGGGBGG", "BB", false, 0},          // ... on a poor device
      {"", "GGGGGGGGGG", "", false, 192},
      {"", "GGGGGGGGGB", "G", true, 88},           // adjusted on a fair device
      {"GGGB", "G", "", true, 88},                 // fair before the ring fills (3 of 4)
      {"GB", "G", "", true, 0},                    // poor before the ring fills
      {"", "B", "GGGGGGGGGG", true, 64 + kQualityHealthyDeviceMarker},
      {"", "G", "GGGGGGGGGG", true, 192},
  };
  // A fresh device per case, without a core, so the rings start empty and no earlier case leaks
  // into the counts.
  for (const auto& c : cases) {
    CommServer d;
    Record(d, c.before, kDeviceOnly);
    Record(d, c.item, 0);
    Record(d, c.after, kDeviceOnly);
    EXPECT_EQ(d.EstimateQuality(0, c.adjust), c.expected)
        << c.before << " / " << c.item << " / " << c.after << " adjust " << c.adjust;
  }
}

// Until the eleventh result the health value stays 0, even after ten passes. Once the ring has
// wrapped, the leading 'x' has been pushed out: ten passes give 1, one or two failures give 2, and
// three give 3. The latest-result value is 1 after a pass and 3 after a failure.
TEST_F(QualityEstimate, device_health_counts_once_the_ring_has_wrapped) {
  struct Case {
    const char* results;
    int health;  // index 9999
    int latest;  // index 9998
  };
  // The device ring counts as filled from the eleventh result on; the first result is then gone.
  const Case cases[] = {
      {"G", 0, 1},
      {"GB", 0, 3},
      {"GGGGGGGGGG", 0, 1},
      {"xGGGGGGGGGG", 1, 1},
      {"xGGGGGGGGGB", 2, 3},
      {"xBGGGGGGGGG", 2, 1},
      {"xGGGGGGGGBB", 2, 3},
      {"xGGGBGGGGBB", 3, 3},
  };
  for (const auto& c : cases) {
    CommServer d;
    Record(d, c.results, kDeviceOnly);
    EXPECT_EQ(d.EstimateQuality(kDeviceHealthIndex), c.health) << c.results;
    EXPECT_EQ(d.EstimateQuality(kLatestDeviceResultIndex), c.latest) << c.results;
  }
}

using Cursor = FixtureBase;

// On an empty list FirstTag gives null and the index stays at the not-started value. A single item
// wraps onto itself, keeping index 0.
TEST_F(Cursor, walks_the_items_and_wraps_to_the_first) {
  EXPECT_EQ(device.FirstTag(), nullptr);
  EXPECT_EQ(device.CurrentTagIndex(), kCursorNotStarted);

  auto a = MakeItem(device, 1, "a");
  // An item that arrived after the cursor was reset on an empty list is reached with index 0.
  EXPECT_EQ(device.NextTag(), a);
  EXPECT_EQ(device.CurrentTagIndex(), 0);
  EXPECT_EQ(device.NextTag(), a);
  EXPECT_EQ(device.CurrentTagIndex(), 0);

  auto b = MakeItem(device, 2, "b");
  auto c = MakeItem(device, 3, "c");
  EXPECT_EQ(device.FirstTag(), a);
  EXPECT_EQ(device.NextTag(), b);
  EXPECT_EQ(device.NextTag(), c);
  EXPECT_EQ(device.CurrentTagIndex(), 2);
  EXPECT_EQ(device.NextTag(), a);
  EXPECT_EQ(device.CurrentTagIndex(), 0);
}

// Removing the item under the cursor returns it, and the holder can still use it. The next step
// wraps to the first item at index 0 rather than running past the shortened list.
TEST_F(Cursor, stays_inside_the_list_when_items_go_away) {
  MakeItem(device, 1, "a");
  MakeItem(device, 2, "b");
  auto c = MakeItem(device, 3, "c");
  device.FirstTag();
  device.NextTag();
  device.NextTag();  // at c, index 2
  EXPECT_EQ(device.RemoveItemByHandle(3), c);
  EXPECT_EQ(c->name, "c");  // still usable by whoever holds it
  EXPECT_EQ(device.NextTag()->name, "a");
  EXPECT_EQ(device.CurrentTagIndex(), 0);
  EXPECT_EQ(device.FindTagByHandle(2)->name, "b");
  EXPECT_EQ(device.FindTagByHandle(3), nullptr);
}

using PollTagCheck = FixtureBase;

// An item whose polled flag is 0 gets answer 0 and no publication, whether or not it is the first
// item.
TEST_F(PollTagCheck, leaves_ordinary_items_to_the_loop) {
  auto a = MakeItem(device, 1, "a");
  auto b = MakeItem(device, 2, "b");
  device.FirstTag();
  EXPECT_EQ(device.PollTag(), 0);  // index 0
  device.NextTag();
  EXPECT_EQ(device.PollTag(), 0);  // not polled
  EXPECT_TRUE(core.updates.empty());
  EXPECT_EQ(b->polled, 0);
}

// An answer of 0 comes only with no publication. Item GGGGGGGBBB is estimated at 88: when the
// device's latest result passed, the item is left to be polled; when it failed, 88 is published
// with answer 3. An M item follows the device's latest result instead of its own empty ring.
TEST_F(PollTagCheck, publishes_an_estimate_for_polled_on_call_items) {
  struct Case {
    const char* itemResults;    // for item index 1
    const char* deviceResults;  // for an index without ring
    int flagM;
    int forceQuality;
    int answer;
    int published;  // -1: nothing published
  };
  const Case cases[] = {
      {"", "", 0, 0, 3, 64},                 // nothing known yet
      {"", "GGGGGGGGGG", 0, 0, 3, 64},       // healthy device: marker set, published as 64
      {"G", "GGGGGGGGGG", 0, 0, 3, 192},
      {"GGGGGGGGGG", "", 0, 0, 3, 192},
      {"GGGGGGGBBB", "GGGGGGGGG", 0, 0, 0, -1},  // 88 and the device answers: poll it
      {"GGGGGGGBBB", "GGGGGGGGB", 0, 0, 3, 88},  // 88 but the device's latest failed
      {"GGGGGGBBBB", "", 0, 0, 3, 0},        // 0 on a poor device that has not answered
      {"", "G", 1, 0, 3, 192},               // M item: 64 and the device answers
      {"", "B", 1, 0, 3, 0},
      {"G", "G", 1, 0, 3, 192},
      {"", "", 0, 1, 3, 192},                // forced quality
  };
  // A fresh core and device per case, so `updates` holds only this case's publication.
  for (const auto& c : cases) {
    FakeCommCore fake;
    CommServer d;
    d.SetCore(&fake);
    d.ForceQuality = c.forceQuality;
    // Item "a" is added first, so "b" sits at index 1, the index its results are recorded under,
    // and the cursor must step once to reach it.
    MakeItem(d, 1, "a");
    auto item = MakeItem(d, 2, "b");
    item->polled = 1;
    item->flagM = c.flagM;
    Record(d, c.itemResults, 1);
    Record(d, c.deviceResults, kDeviceOnly);
    d.FirstTag();
    d.NextTag();
    EXPECT_EQ(d.PollTag(), c.answer) << c.itemResults << "/" << c.deviceResults << " M" << c.flagM;
    // PollTag leaves the polled flag set.
    EXPECT_EQ(item->polled, 1);
    if (c.published < 0) {
      EXPECT_TRUE(fake.updates.empty());
    } else {
      ASSERT_EQ(fake.updates.size(), 1u) << c.itemResults << "/" << c.deviceResults;
      EXPECT_EQ(fake.updates[0].tag, 2);
      EXPECT_EQ(fake.updates[0].quality, c.published) << c.itemResults << "/" << c.deviceResults;
    }
  }
}

// A taken write suppresses the publication even for a polled item, though the answer is still 3.
TEST_F(PollTagCheck, publishes_nothing_while_a_write_is_taken) {
  MakeItem(device, 1, "a");
  auto item = MakeItem(device, 2, "b");
  item->polled = 1;
  item->writeTaken = 1;
  device.FirstTag();
  device.NextTag();
  EXPECT_EQ(device.PollTag(), 3);
  EXPECT_TRUE(core.updates.empty());
}

using Messages = FixtureBase;

// DeviceErrorText returns the text and may rewrite `mode` and set `alarm`. Numbers 39, 58 and 61
// force mode 2; 52 and 54 give no text and reset the mode to 0; the rest keep the mode they were
// given.
TEST_F(Messages, device_error_texts_and_who_reaches_alarms_and_events) {
  struct Case {
    int number;
    const char* text;
    int modeAfter[3];  // for attempts 0, 1, 2
    int alarm;
  };
  const Case cases[] = {
      {39, "Write value overflow --39", {2, 2, 2}, 0},
      {42, "Unknown device error response", {0, 1, 2}, 1},
      {43, "Device indicates bad command", {0, 1, 2}, 1},
      {46, "Device indicates bad data format", {0, 1, 2}, 1},
      {48, "Device indicates checksum error", {0, 1, 2}, 1},
      {50, "Device indicates parity error", {0, 1, 2}, 1},
      {52, "", {0, 0, 0}, 0},
      {54, "", {0, 0, 0}, 1},
      {56, "Device indicates address error", {0, 1, 2}, 0},
      {57, "XNS Timeout occurred", {0, 1, 2}, 1},
      {58, "Reading With No Decimal Point", {2, 2, 2}, 0},
      {61, "Non-specific response error", {2, 2, 2}, 0},
  };
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The mode starts at the attempt number, so each case checks how the call rewrites 0, 1 and
      // 2.
      int mode = attempt;
      int alarm = 0;
      EXPECT_EQ(CommServer::DeviceErrorText(c.number, mode, alarm), c.text) << c.number;
      EXPECT_EQ(mode, c.modeAfter[attempt]) << c.number << " attempt " << attempt;
      EXPECT_EQ(alarm, c.alarm) << c.number;
    }
  }
  // Items with response code 56 on the network loop preset 10: every such error is sent.
  int mode = 10, alarm = 0;
  // A mode preset to 10 comes back unchanged, even for a number that otherwise keeps the mode.
  CommServer::DeviceErrorText(46, mode, alarm);
  EXPECT_EQ(mode, 10);
}

TEST_F(Messages, user_alarm_names_the_item_and_write_errors_have_their_texts) {
  auto item = MakeItem(device, 1, "COM1.SCA01.Reading");
  // The alarm text gets the item's name appended after a space.
  device.SendUserAlarm(*item, "Device indicates bad data format", 1);
  // Seven write numbers but six write texts are expected: 38 produces no message, and 99 falls to
  // the generic text.
  for (int number : {37, 38, 39, 40, 41, 42, 99}) device.ReportWriteValueError(*item, number);
  const std::vector<std::pair<std::string, DWORD>> expected = {
      {"Device indicates bad data format COM1.SCA01.Reading", 1},
      {"Bad User Input Value --37", 1},
      {"Write value overflow --39", 1},
      {"Write value overflow --40", 1},
      {"Write value out of range --41", 1},
      {"Write value underflow --42", 1},
      {"Unknown write value error", 1},
  };
  EXPECT_EQ(core.messages, expected);
}

TEST_F(Messages, log_lines_carry_the_device_name) {
  // The device fills in its own name; code, error and text pass through as given.
  device.LogEvent(6, 0x4000, "No Tags in Queue");
  ASSERT_EQ(core.deviceLines.size(), 1u);
  EXPECT_EQ(core.deviceLines[0].device, "COM1");
  EXPECT_EQ(core.deviceLines[0].code, 6);
  EXPECT_EQ(core.deviceLines[0].error, 0x4000);
  EXPECT_EQ(core.deviceLines[0].text, "No Tags in Queue");
}

using Publishing = FixtureBase;

// Each PublishFailedExchange records a failure of its own. Eight failures plus the call's own make
// nine, the ring has not filled, and the estimate is 64 with the string value kept. The second
// call makes ten failures and an estimate of 0, so the value becomes the double -0.001 for
// badValue -1 and is published.
TEST_F(Publishing, a_given_up_exchange_publishes_the_bad_reading_value_once_the_estimate_is_bad) {
  auto item = MakeItem(device, 7, "COM1.D.X");
  item->badValue = -1;
  platform::VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = "abc";
  item->SetValue(text);
  // The slot quality starts at a value neither call produces, so the asserts show each call
  // overwriting it.
  device.slotQualities[0] = 5;
  device.FirstTag();

  Record(device, "BBBBBBBB", 0);
  EXPECT_EQ(device.PublishFailedExchange(), 64);  // ninth result: ring not yet filled
  EXPECT_EQ(item->Value().vt, VT_BSTR);
  EXPECT_EQ(device.slotQualities[0], 64);

  EXPECT_EQ(device.PublishFailedExchange(), 0);
  const auto value = item->Value();
  EXPECT_EQ(value.vt, VT_R8);
  EXPECT_DOUBLE_EQ(value.dblVal, -0.001);
  ASSERT_EQ(core.updates.size(), 2u);
  EXPECT_EQ(core.updates[1].quality, 0);
  EXPECT_DOUBLE_EQ(core.updates[1].value.dblVal, -0.001);
  EXPECT_EQ(device.slotQualities[0], 0);

  // A forced quality overrides the ring estimate even after ten failures.
  device.ForceQuality = 1;
  EXPECT_EQ(device.PublishFailedExchange(), 192);
}

// Each item gets one update with quality 28, in the order the items were added.
TEST_F(Publishing, marks_every_item_out_of_service_in_list_order) {
  MakeItem(device, 1, "a");
  MakeItem(device, 2, "b");
  device.MarkAllTagsOutOfService();
  ASSERT_EQ(core.updates.size(), 2u);
  EXPECT_EQ(core.updates[0].tag, 1);
  EXPECT_EQ(core.updates[1].tag, 2);
  EXPECT_EQ(core.updates[0].quality, 28);
}

using LifeCycle = FixtureBase;

// The copy takes the name, interval and slot tables, but no items, no stop event and no template
// flag.
TEST_F(LifeCycle, the_copy_of_a_template_takes_settings_and_tables_but_not_events_or_items) {
  CommServer tmpl;
  tmpl.SetCore(&core);
  tmpl.SetTemplateFlag(true);
  tmpl.deviceName = "COM4";
  tmpl.ReadInterval = 500;
  tmpl.slotValues[3] = 42;
  MakeItem(tmpl, 1, "x");
  {
    CommServer copy(tmpl);
    EXPECT_EQ(copy.deviceName, "COM4");
    EXPECT_EQ(copy.ReadInterval, 500);
    EXPECT_EQ(copy.slotValues[3], 42);
    EXPECT_EQ(copy.ItemCount(), 0u);
    EXPECT_FALSE(copy.IsTemplate());
    EXPECT_EQ(copy.StopEvent(), nullptr);
  }
  // Lines logged before Shutdown are dropped, so the count that follows covers only the Shutdown
  // call.
  core.deviceLines.clear();
  tmpl.Shutdown();
  EXPECT_TRUE(core.removedTags.empty());  // a template tears nothing down ...
  ASSERT_EQ(core.deviceLines.size(), 1u);  // ... and only logs
  EXPECT_EQ(core.deviceLines[0].code, 102);
  EXPECT_EQ(core.deviceLines[0].text, "Shutdown");
  EXPECT_EQ(core.deviceLines[0].extra, "CommServer class");
}

// Shutdown sets the stop request, waits for the loop thread (which publishes 28 for each item),
// then removes the tags in list order and logs code 102 once.
TEST_F(LifeCycle, shutdown_stops_the_thread_then_removes_the_tags_and_logs_once) {
  auto d = std::make_unique<CommServer>();
  d->SetCore(&core);
  d->deviceName = "10_0_0_5";
  d->CreateStopEvent();
  MakeItem(*d, 1, "a");
  MakeItem(*d, 2, "b");
  ASSERT_TRUE(d->StartThread(&EthernetThreadProc, platform::THREAD_PRIORITY_NORMAL));
  d->Shutdown();
  EXPECT_TRUE(d->StopRequested());
  EXPECT_EQ(d->ItemCount(), 0u);
  {
    // The thread wrote to the fake core, so reads take its mutex.
    std::lock_guard lock(core.mutex);
    ASSERT_EQ(core.updates.size(), 2u);  // the thread marked its items out of service
    EXPECT_EQ(core.updates[0].quality, 28);
    EXPECT_EQ(core.removedTags, (std::vector<TagHandle>{1, 2}));
  }
  // Destroying the device after Shutdown adds no second 102 line, as the name filter below shows.
  d.reset();  // the destructor does not repeat it
  std::vector<std::string> shutdownLines;
  for (const auto& line : core.deviceLines)
    if (line.code == 102) shutdownLines.push_back(line.device);
  EXPECT_EQ(shutdownLines, (std::vector<std::string>{"10_0_0_5"}));
}

// A completion counts only when its handle matches the stored one and the post has been signalled.
// It then sets lookupDone and logs nothing.
TEST_F(LifeCycle, host_lookup_completion_reaches_only_the_device_that_posted_it) {
  device.CreateStopEvent();
  device.lookupHandle = 7;
  device.lookupPosted.Set();
  device.OnHostResolved(7);
  EXPECT_TRUE(device.lookupDone.IsSet());
  EXPECT_TRUE(core.deviceLines.empty());

  // A device without a lookup, or with another one, neither waits nor logs.
  CommServer idle;
  idle.SetCore(&core);
  idle.CreateStopEvent();
  // With no handle stored, or a different one, the completion is ignored without waiting or
  // logging.
  idle.OnHostResolved(7);
  idle.lookupHandle = 9;
  idle.OnHostResolved(7);
  EXPECT_FALSE(idle.lookupDone.IsSet());
  EXPECT_TRUE(core.deviceLines.empty());

  // A completion that overtakes the polling thread storing the handle waits for the post.
  CommServer starting;
  starting.SetCore(&core);
  starting.CreateStopEvent();
  starting.lookupHandle = 1;
  // The handle and the post arrive 50 ms after OnHostResolved starts waiting. The wait must see
  // the new handle once lookupPosted is set.
  std::thread poster([&starting] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    starting.lookupHandle = 7;
    starting.lookupPosted.Set();
  });
  starting.OnHostResolved(7);
  poster.join();
  EXPECT_TRUE(starting.lookupDone.IsSet());
  EXPECT_TRUE(core.deviceLines.empty());

  // A post that never comes is logged.
  CommServer stuck;
  stuck.SetCore(&core);
  stuck.CreateStopEvent();
  stuck.lookupHandle = 1;
  // With stop already set, the wait for the post ends at once and the mismatch is logged as code
  // 20, error 99.
  stuck.SetStop();  // ends the wait at once
  stuck.OnHostResolved(7);
  EXPECT_FALSE(stuck.lookupDone.IsSet());
  ASSERT_EQ(core.deviceLines.size(), 1u);
  EXPECT_EQ(core.deviceLines[0].code, 20);
  EXPECT_EQ(core.deviceLines[0].error, 99);
  EXPECT_EQ(core.deviceLines[0].text, "Extract Host used old value of Async Handle");
}

// A snapshot taken before a removal still holds both devices. Removing the same device twice gives
// null the second time, and TakeAll empties the list.
TEST(CommDeviceListTest, snapshots_stay_valid_while_the_list_changes) {
  CommDeviceList list;
  auto a = std::make_shared<CommServer>();
  auto b = std::make_shared<CommServer>();
  list.Append(a);
  list.Append(b);
  const auto before = list.Get();
  EXPECT_EQ(list.Remove(a.get()), a);
  EXPECT_EQ(list.Remove(a.get()), nullptr);
  EXPECT_EQ(before->size(), 2u);
  EXPECT_EQ(list.Get().size(), 1u);
  EXPECT_EQ(list.TakeAll().front(), b);
  EXPECT_EQ(list.Size(), 0u);
}

// A walk over a snapshot that nobody named, while the list it shows is replaced under it: the
// walk must still own what it walks (the sanitizer builds report a walk over a freed list).
template <class Walk>
int WalkWhileAppending(CommDeviceList& list, Walk walk) {
  // Every visit appends a device, replacing the list the walk came from. `seen` counts the devices
  // the walk could still reach.
  int seen = 0;
  walk([&](const CommServerPtr& device) {
    list.Append(std::make_shared<CommServer>());
    if (device) ++seen;
  });
  return seen;
}

TEST(CommDeviceListTest, a_walk_over_a_temporary_snapshot_survives_the_list_being_replaced) {
  CommDeviceList list;
  list.Append(std::make_shared<CommServer>());
  list.Append(std::make_shared<CommServer>());
  // The first walk visits the 2 devices present when it began and adds 2. The second visits those
  // 4 and adds 4, so the list ends with 2 + 2 + 4 = 8.
  EXPECT_EQ(WalkWhileAppending(list, [&](auto visit) {
              for (const auto& device : *list.Get()) visit(device);
            }),
            2);
  EXPECT_EQ(WalkWhileAppending(list, [&](auto visit) {
              for (const auto& device : list.Get()) visit(device);
            }),
            4);
  EXPECT_EQ(list.Size(), 8u);
}

// What would outlive a temporary snapshot is not to be had from one.
template <class S>
concept LeaksFromTemporary = requires(S s) { std::move(s).begin(); } ||
                             requires(S s) { std::move(s).operator->(); };
// A snapshot gives neither iterators nor a pointer when it is an rvalue, so a temporary cannot
// hand out something that outlives it.
static_assert(!LeaksFromTemporary<CommDeviceList::Snapshot>);

// ---------------------------------------------------------------------------------------------
// Run-time edits against a polling thread: a stand-in loop that walks the items as the real ones
// do and checks that each item it is handed is still in the list.

struct WalkingLoop {
  // Static atomics, because the test thread reads these counters while the loop thread writes
  // them.
  static inline std::atomic<int> runs{0};
  static inline std::atomic<int> itemsOutsideList{0};
  static inline std::atomic<int> itemsHandedOut{0};
  static inline std::atomic<std::thread::id> thread{};

  // The loop returns at once when there is no first item, so its thread ends by itself. Each item
  // it is handed is checked against a fresh snapshot, and yield leaves room for edits between
  // items.
  static int Run(CommServer* d) {
    ++runs;
    thread = std::this_thread::get_id();
    if (!d->FirstTag()) return 0;
    while (!d->StopRequested()) {
      const TagItemPtr item = d->NextTag();
      if (!item) return 0;
      const auto list = d->ItemsSnapshot();
      if (std::find(list.begin(), list.end(), item) == list.end()) ++itemsOutsideList;
      ++itemsHandedOut;
      std::this_thread::yield();
    }
    return 0;
  }
  static void Reset() {
    runs = 0;
    itemsOutsideList = 0;
    itemsHandedOut = 0;
  }
};

// Checks the condition every 5 ms and gives up after 60 s, returning false so the ASSERT fails
// instead of hanging.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using RunTimeEdits = FixtureBase;

TEST_F(RunTimeEdits, run_on_the_polling_thread_between_items_and_removed_items_are_never_handed_out) {
  WalkingLoop::Reset();
  device.CreateStopEvent();
  auto a = MakeItem(device, 1, "a");
  auto b = MakeItem(device, 2, "b");
  auto c = MakeItem(device, 3, "c");
  ASSERT_TRUE(device.StartThread(&WalkingLoop::Run, platform::THREAD_PRIORITY_NORMAL));
  // The edits wait until the loop is running, so RunBetweenItems has a polling thread to run them
  // on.
  ASSERT_TRUE(Eventually([] { return WalkingLoop::itemsHandedOut > 10; }));

  std::thread::id editThread;
  ASSERT_TRUE(device.RunBetweenItems([&] {
    editThread = std::this_thread::get_id();
    EXPECT_EQ(device.TakeOutItem(b.get()), b);
  }, 60000));
  // The edit ran on the loop's own thread, not the test's.
  EXPECT_EQ(editThread, WalkingLoop::thread.load());

  auto b2 = std::make_shared<CTagItem>();
  b2->name = "c2";
  // ReplaceItem swaps c for b2 in place, so b2 takes c's position in the list.
  ASSERT_TRUE(device.RunBetweenItems([&] { EXPECT_TRUE(device.ReplaceItem(c.get(), b2)); }, 60000));
  const int handedOut = WalkingLoop::itemsHandedOut;
  // Ten more items after the edits show the loop walking the edited list. A removed item handed
  // out in that time would raise itemsOutsideList.
  ASSERT_TRUE(Eventually([&] { return WalkingLoop::itemsHandedOut > handedOut + 10; }));
  device.SetStop();
  device.JoinThread();
  EXPECT_EQ(WalkingLoop::itemsOutsideList, 0);
  ASSERT_EQ(device.ItemsSnapshot(), (std::vector<TagItemPtr>{a, b2}));
}

TEST_F(RunTimeEdits, a_thread_that_ended_for_want_of_items_starts_again_when_one_is_added) {
  WalkingLoop::Reset();
  device.CreateStopEvent();
  ASSERT_TRUE(device.StartThread(&WalkingLoop::Run, platform::THREAD_PRIORITY_NORMAL));
  // With no items, Run returns at once and the join finds the thread finished.
  device.JoinThread();  // it ends by itself
  EXPECT_EQ(WalkingLoop::runs, 1);
  // With no loop running, an edit runs on the caller's thread at once.
  std::thread::id editThread;
  ASSERT_TRUE(device.RunBetweenItems([&] { editThread = std::this_thread::get_id(); }, 60000));
  EXPECT_EQ(editThread, std::this_thread::get_id());

  // Adding an item restarts the ended thread, so runs reaches 2.
  MakeItem(device, 1, "a");
  ASSERT_TRUE(Eventually([] { return WalkingLoop::runs == 2 && WalkingLoop::itemsHandedOut > 0; }));
  device.SetStop();
  device.JoinThread();
}

// ---------------------------------------------------------------------------------------------
// A device that cannot poll: its thread cannot start, or its loop cannot set itself up, because the
// process has no descriptor left. It says why and its items show a lost connection, never their
// last reading as good.

struct CannotPoll : FixtureBase {
  // Collects the log lines with one code, under the core mutex because a polling thread may still
  // be writing.
  std::vector<FakeCommCore::DeviceLine> LinesWithCode(std::int32_t code) {
    std::lock_guard lock(core.mutex);
    std::vector<FakeCommCore::DeviceLine> lines;
    for (const auto& line : core.deviceLines)
      if (line.code == code) lines.push_back(line);
    return lines;
  }
  // The qualities published for the tag, in order.
  std::vector<int> QualitiesOf(TagHandle tag) {
    std::lock_guard lock(core.mutex);
    std::vector<int> qualities;
    for (const auto& update : core.updates)
      if (update.tag == tag) qualities.push_back(update.quality);
    return qualities;
  }
};

TEST_F(CannotPoll, a_device_whose_thread_cannot_start_or_set_up_logs_why_and_shows_its_items_not_connected) {
  struct Case {
    const char* what;
    int (*proc)(CommServer*);
    // With 0 spare descriptors StartThread fails outright; with 1, the thread starts but its loop
    // cannot create its timer and logs code 2.
    int spareDescriptors;  // 0: no thread; 1: a thread whose loop has none left
    std::int32_t forceQuality;
    std::int32_t code;
    const char* text;
    int quality;
  };
  const Case cases[] = {
      {"network, no thread", &EthernetThreadProc, 0, 0, kCodeThreadCreation, kTextThreadCreation, 8},
      {"serial, no thread", &SerialThreadProc, 0, 0, kCodeThreadCreation, kTextThreadCreation, 8},
      {"forced quality, no thread", &EthernetThreadProc, 0, 1, kCodeThreadCreation, kTextThreadCreation, 192},
      {"network, no timer", &EthernetThreadProc, 1, 0, 2, kTextTimerCreation, 8},
      {"serial, no timer", &SerialThreadProc, 1, 0, 2, kTextTimerCreation, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCommCore caseCore;
    CommServer d;
    d.SetCore(&caseCore);
    d.deviceName = "COM7";
    // Serial cases use CommDevice 3 and network cases use 4.
    d.CommDevice = c.proc == &SerialThreadProc ? 3 : 4;
    d.ForceQuality = c.forceQuality;
    d.CreateStopEvent();
    MakeItem(d, 1, "COM7.D.a");
    MakeItem(d, 2, "COM7.D.b");
    {
      // Descriptors are used up only inside this block. The join stays inside, so the thread's
      // setup runs while none are left.
      talvern::testing::DescriptorsUsedUp usedUp(c.spareDescriptors);
      ASSERT_TRUE(usedUp.Ok());
      EXPECT_EQ(d.StartThread(c.proc, platform::THREAD_PRIORITY_NORMAL), c.spareDescriptors != 0);
      d.JoinThread();
    }
    std::lock_guard lock(caseCore.mutex);
    const auto line = std::find_if(caseCore.deviceLines.begin(), caseCore.deviceLines.end(),
                                   [&](const auto& l) { return l.code == c.code; });
    ASSERT_NE(line, caseCore.deviceLines.end());
    EXPECT_EQ(line->device, "COM7");
    EXPECT_EQ(line->error, static_cast<std::int32_t>(platform::ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_EQ(line->text, c.text);
    // The error is also kept in lastError, not only logged.
    EXPECT_EQ(d.lastError.load(), static_cast<int>(platform::ERROR_TOO_MANY_OPEN_FILES));
    // Both items get one update each: 8, or 192 under a forced quality.
    ASSERT_EQ(caseCore.updates.size(), 2u);
    for (const auto& update : caseCore.updates) EXPECT_EQ(update.quality, c.quality) << update.tag;
  }
}

TEST_F(CannotPoll, an_item_added_while_the_thread_cannot_start_again_shows_not_connected_and_a_later_one_restarts_it) {
  WalkingLoop::Reset();
  device.CreateStopEvent();
  ASSERT_TRUE(device.StartThread(&WalkingLoop::Run, platform::THREAD_PRIORITY_NORMAL));
  // The thread ended with no items, so each added item tries to start it again.
  device.JoinThread();  // no items: it ends by itself, to start again when one comes
  {
    talvern::testing::DescriptorsUsedUp usedUp;
    ASSERT_TRUE(usedUp.Ok());
    MakeItem(device, 1, "COM1.D.a");
    MakeItem(device, 2, "COM1.D.b");
  }
  // Both restarts failed for want of descriptors, so the loop ran only once, each attempt logged a
  // thread-creation line, and each item shows only quality 8.
  EXPECT_EQ(WalkingLoop::runs, 1);
  for (const TagHandle tag : {1, 2}) {
    const std::vector<int> qualities = QualitiesOf(tag);
    EXPECT_FALSE(qualities.empty()) << tag;
    EXPECT_TRUE(std::all_of(qualities.begin(), qualities.end(), [](int q) { return q == 8; })) << tag;
  }
  EXPECT_EQ(LinesWithCode(kCodeThreadCreation).size(), 2u);  // one per attempt

  // With descriptors to spare again, the next item starts it.
  MakeItem(device, 3, "COM1.D.c");
  ASSERT_TRUE(Eventually([] { return WalkingLoop::runs == 2 && WalkingLoop::itemsHandedOut > 0; }));
  // Item 3 was added with descriptors to spare, so its thread started and nothing marked it not
  // connected.
  EXPECT_TRUE(QualitiesOf(3).empty());
  device.SetStop();
  device.JoinThread();
}

}  // namespace
}  // namespace talvern::server
