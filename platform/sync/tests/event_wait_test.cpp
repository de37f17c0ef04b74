/*
 * Checks Event and the waits built on it against Win32 rules. A manual-reset event satisfies every
 * wait until it is reset, while an auto-reset event releases one wait. WaitForMultiple returns the
 * lowest signalled index and consumes only the auto-reset event it returns. It honours zero, timed
 * and INFINITE waits, and it reports bad input through LastWaitError. WaitOrStop says whether the
 * stop event ended its wait early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/event.h"
#include "platform/sync/tick_count.h"
#include "platform/sync/waitable.h"

namespace talvern::platform {
namespace {

// A manual-reset event satisfies repeated zero waits until Reset clears it.
TEST(Event, manual_reset_event_satisfies_every_wait_until_reset) {
    Event event(true, false);
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_TIMEOUT);
}

TEST(Event, auto_reset_event_releases_one_wait_and_resets_itself) {
    // Created already signalled. The first wait takes the signal.
    Event event(false, true);
    EXPECT_TRUE(event.IsSet());  // looking does not consume
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_TIMEOUT);
    // Setting twice is still one signal.
    event.Set();
    event.Set();
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultiple({&event}, 0), WAIT_TIMEOUT);
}

// Both threads wait on the manual stop at index 0 and the auto-reset event at index 1. Only a
// return of index 1 counts as a wake by the event, and the stop later releases the thread that did
// not get it.
TEST(Event, auto_reset_event_set_once_wakes_exactly_one_of_two_waiters) {
    Event event(false, false);
    Event stop(true, false);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (WaitForMultiple({&stop, &event}, 10000) == WAIT_OBJECT_0 + 1) ++woken;
    };
    std::thread a(waiter), b(waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    event.Set();
    // Give the second waiter every chance to wrongly take the same signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 1);
}

TEST(WaitForMultiple, returns_index_of_lowest_signalled_object) {
    struct Case {
        std::vector<bool> set;
        DWORD expected;
    };
    const Case cases[] = {
        {{false, false, false}, WAIT_TIMEOUT},
        {{false, false, true}, WAIT_OBJECT_0 + 2},
        {{false, true, true}, WAIT_OBJECT_0 + 1},
        {{true, true, true}, WAIT_OBJECT_0},
    };
    // A zero wait answers from the events' own state; a timed one polls: both agree.
    for (const DWORD timeout : {DWORD{0}, DWORD{10}})
    for (const Case& c : cases) {
        // Only e1 is auto-reset. When e0 wins, e1 must still be set: events after the returned one
        // are not consumed.
        Event e0(true, c.set[0]), e1(false, c.set[1]), e2(true, c.set[2]);
        EXPECT_EQ(WaitForMultiple({&e0, &e1, &e2}, timeout), c.expected) << timeout;
        // A satisfied wait consumed only the auto-reset event it returned.
        if (c.expected == WAIT_OBJECT_0 + 1) {
            EXPECT_FALSE(e1.IsSet());
        } else if (c.expected == WAIT_OBJECT_0) {
            EXPECT_TRUE(e1.IsSet());
        }
    }
}

TEST(WaitForMultiple, times_out_after_the_given_time_and_wakes_on_a_later_set) {
    Event event(false, false);
    const auto start = TickCount();
    // The elapsed time may fall at most 5 ms short of the 200 requested.
    EXPECT_EQ(WaitForMultiple({&event}, 200), WAIT_TIMEOUT);
    EXPECT_GE(TicksSince(start), 195u);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        event.Set();
    });
    // The INFINITE wait can only end by the set from the other thread, about 100 ms later.
    EXPECT_EQ(WaitForMultiple({&event}, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(WaitForMultiple, fails_on_a_missing_object_or_an_empty_list) {
    Event event(true, true);
    // The null entry fails the whole wait even though the event before it is set, so the list is
    // checked before any signal is taken.
    EXPECT_EQ(WaitForMultiple({&event, nullptr}, 0), WAIT_FAILED);
    EXPECT_EQ(LastWaitError(), ERROR_INVALID_HANDLE);
    // An empty list is a parameter error, not a wait that times out.
    EXPECT_EQ(WaitForMultiple(std::span<Waitable* const>(), 0), WAIT_FAILED);
    EXPECT_EQ(LastWaitError(), ERROR_INVALID_PARAMETER);
}

TEST(WaitOrStop, ends_early_only_when_stop_is_set) {
    Event stop(true, false);
    // Running out of time gives false. A stop set after 50 ms ends the 60 s wait early and gives
    // true.
    EXPECT_FALSE(WaitOrStop(stop, 50));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Set();
    });
    EXPECT_TRUE(WaitOrStop(stop, 60000));
    setter.join();
}

}  // namespace
}  // namespace talvern::platform
