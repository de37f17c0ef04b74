/*
 * Drives Thread against the real system: a suspended start that runs only after Resume, waiting on
 * Finished beside another event, a suspended thread dropped unresumed, priority levels accepted or
 * refused, and the StartError reasons.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "testing/descriptors_used_up.h"

namespace talvern::platform {
namespace {

TEST(Thread, suspended_thread_runs_only_after_resume_and_reports_its_exit_code) {
    std::atomic<bool> ran{false};
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { ran = true; return 42; }, true));
    // The function cannot run before Resume, so a 100 ms join times out and the exit code is still
    // STILL_ACTIVE.
    EXPECT_FALSE(thread.Join(100));
    EXPECT_FALSE(ran);
    EXPECT_EQ(thread.ExitCode(), STILL_ACTIVE);

    EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_HIGHEST));  // without rights: kept, not an error
    EXPECT_TRUE(thread.Resume());
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread.ExitCode(), 42u);
    // Priority returns the requested level whether or not the system applied it.
    EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_HIGHEST);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, running_thread_can_be_waited_for_beside_a_stop_event) {
    Event stop(true, false);
    Event go(false, false);
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { return WaitOrStop(stop, INFINITE) ? 7 : 8; }));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_LOWEST));
    EXPECT_FALSE(thread.SetPriority(5));  // not a priority level
    // Nothing is signalled yet, because the thread keeps waiting until stop is set.
    EXPECT_EQ(WaitForMultiple({&go, &thread.Finished()}, 50), WAIT_TIMEOUT);
    stop.Set();
    // Index 1 is the thread's Finished event; go is never set.
    EXPECT_EQ(WaitForMultiple({&go, &thread.Finished()}, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(thread.Join(0));
    EXPECT_EQ(thread.ExitCode(), 7u);
    EXPECT_FALSE(thread.Start([] { return 0; }));  // one thread per object
}

TEST(Thread, suspended_thread_dropped_without_resume_never_runs_its_function) {
    // The flag is shared rather than captured by reference because the detached thread may outlive
    // this scope.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        Thread thread;
        ASSERT_TRUE(thread.Start([ran] { *ran = true; return 0; }, true));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(*ran);
}

TEST(Thread, current_thread_priority_accepts_levels_and_rejects_others) {
    EXPECT_TRUE(SetCurrentThreadPriority(THREAD_PRIORITY_HIGHEST));
    EXPECT_TRUE(SetCurrentThreadPriority(THREAD_PRIORITY_NORMAL));
    EXPECT_FALSE(SetCurrentThreadPriority(3));
}

TEST(Thread, a_thread_that_cannot_start_says_why) {
    {
        Thread started;
        ASSERT_TRUE(started.Start([] { return 0; }));
        EXPECT_EQ(started.StartError(), 0u);
        EXPECT_FALSE(started.Start([] { return 0; }));
        EXPECT_EQ(started.StartError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        started.Join();
    }
    talvern::testing::DescriptorsUsedUp usedUp;
    ASSERT_TRUE(usedUp.Ok());
    // It is built after the descriptors are used up, so its finished event gets none and Start
    // fails before creating a thread.
    Thread thread;
    EXPECT_FALSE(thread.Start([] { return 0; }));
    EXPECT_EQ(thread.StartError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
}

}  // namespace
}  // namespace talvern::platform
