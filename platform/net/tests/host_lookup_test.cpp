/*
 * Tests the asynchronous host lookup. AsyncGetHostByName starts a resolution off the calling
 * thread and reports it later by calling a dispatcher with the handle, the answer's size and a
 * Winsock error number. UiQueue plays the user-interface message queue: it records each dispatched
 * completion with the thread it came from, and the test thread pumps it with a timeout. The cases
 * cover a localhost answer, never-found names, a buffer too small for the answer, cancellation
 * racing with completion, special-use name classification under Turkish case rules, and refusal of
 * missing arguments.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/net/host_lookup.h"
#include "platform/net/winsock_errors.h"
#include "testing/user_locale.h"

namespace talvern::platform {
namespace {

// One dispatched result as the queue saw it; dispatchedOn lets a test check that the callback ran
// on a thread other than the one that started the lookup.
struct Completion {
    LookupHandle handle;
    std::size_t length;
    int error;
    std::thread::id dispatchedOn;
};

// Stands in for the user-interface thread's message queue: the dispatcher posts, the test pumps.
class UiQueue {
public:
    // The dispatcher captures this queue by pointer, so the UiQueue must outlive every lookup that
    // may still dispatch into it; each push is made under the mutex and wakes any waiting Pump.
    LookupDispatcher Dispatcher() {
        return [this](LookupHandle handle, std::size_t length, int error) {
            std::lock_guard lock(mutex_);
            queue_.push_back({handle, length, error, std::this_thread::get_id()});
            posted_.notify_all();
        };
    }
    std::optional<Completion> Pump(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate copes with spurious wakeups and with a completion posted before the wait
        // began; a false result after the timeout means nothing arrived and becomes nullopt.
        if (!posted_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
        Completion completion = queue_.front();
        queue_.pop_front();
        return completion;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Completion> queue_;
};

TEST(HostLookup, localhost_completes_through_the_dispatcher_with_the_loopback_address) {
    UiQueue ui;
    auto answer = std::make_shared<HostEntry>();
    int error = -1;
    const LookupHandle handle = AsyncGetHostByName("localhost", answer, 100, ui.Dispatcher(), &error);
    // The start must yield a handle greater than 1 and no synchronous error; the result itself
    // arrives only through the dispatcher.
    ASSERT_GT(handle, 1u);
    EXPECT_EQ(error, 0);

    const auto completion = ui.Pump(std::chrono::seconds(30));
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->handle, handle);
    EXPECT_EQ(completion->error, 0);
    EXPECT_NE(completion->dispatchedOn, std::this_thread::get_id());  // resolved off this thread
    // The reported length is the size of the whole answer as HostEntrySize measures it, not the
    // 100-byte buffer length.
    EXPECT_EQ(completion->length, HostEntrySize(*answer));
    ASSERT_FALSE(answer->addresses.empty());
    EXPECT_EQ(answer->addresses[0], htonl(INADDR_LOOPBACK));
    // Once the lookup has been dispatched it can no longer be cancelled, so cancelling it reports
    // WSAEALREADY.
    EXPECT_EQ(CancelAsyncRequest(handle), WSAEALREADY);
}

TEST(HostLookup, unknown_name_and_too_small_buffer_fail_without_writing_the_answer) {
    struct Case {
        const char* name;
        std::size_t bufferLength;
        int error;
    };
    // The second name differs from the first only in letter case and a trailing dot, so both must
    // be the same never-found name; localhost fails only because 20 bytes cannot hold its answer.
    const Case cases[] = {
        {"no-such-device.invalid", 100, WSAHOST_NOT_FOUND},
        {"No-Such-Device.INVALID.", 100, WSAHOST_NOT_FOUND},
        {"localhost", 20, WSAENOBUFS},
    };
    for (const Case& c : cases) {
        UiQueue ui;
        auto answer = std::make_shared<HostEntry>();
        int error = -1;
        const LookupHandle handle =
            AsyncGetHostByName(c.name, answer, c.bufferLength, ui.Dispatcher(), &error);
        ASSERT_NE(handle, 0u) << c.name;
        const auto completion = ui.Pump(std::chrono::seconds(30));
        ASSERT_TRUE(completion) << c.name;
        EXPECT_EQ(completion->handle, handle);
        EXPECT_EQ(completion->error, c.error) << c.name;
        EXPECT_TRUE(answer->addresses.empty()) << c.name;
        // On WSAENOBUFS the length carries the size the answer would have needed, which is more
        // than the 20 bytes offered.
        if (c.error == WSAENOBUFS) {
            EXPECT_GT(completion->length, c.bufferLength);
        }
    }
}

// Under Turkish case rules the C library's tolower leaves 'I' as it is: "HOST.INVALID" folded that
// way is no name under "invalid" and went to the name servers.
TEST(HostLookup, special_use_names_compare_without_ascii_case_under_turkish_rules) {
    talvern::testing::UserLocale turkish(talvern::testing::kTurkishLocale);
    ASSERT_TRUE(turkish.Active());
    ASSERT_TRUE(talvern::testing::LeavesCapitalIAsItIs()) << "the locale does not have Turkish case rules";
    // A name whose last label is invalid or localhost, in any case and with an optional trailing
    // dot, is classified; a label that merely contains them, a label after them, or an empty name
    // is kNone.
    const struct {
        const char* name;
        SpecialUseName kind;
    } cases[] = {
        {"HOST.INVALID", SpecialUseName::kNeverFound},
        {"INVALID.", SpecialUseName::kNeverFound},
        {"Meter.Invalid", SpecialUseName::kNeverFound},
        {"LOCALHOST", SpecialUseName::kLoopback},
        {"Kiln.LocalHost.", SpecialUseName::kLoopback},
        {"NOTINVALID", SpecialUseName::kNone},
        {"INVALID.example", SpecialUseName::kNone},
        {"", SpecialUseName::kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(ClassifyHostName(c.name)), static_cast<int>(c.kind)) << c.name;
}

TEST(HostLookup, cancelled_lookup_is_never_dispatched) {
    for (int round = 0; round < 20; ++round) {
        UiQueue ui;
        auto answer = std::make_shared<HostEntry>();
        const LookupHandle handle = AsyncGetHostByName("localhost", answer, 100, ui.Dispatcher(), nullptr);
        ASSERT_NE(handle, 0u);
        // Cancel races with the resolver: 0 means it won, so nothing may be dispatched or written;
        // WSAEALREADY means the completion was already on its way and must still arrive. Twenty
        // rounds give both outcomes a chance to occur.
        const int cancel = CancelAsyncRequest(handle);
        if (cancel == 0) {
            // 50 ms of silence is taken as evidence that the cancelled lookup did not dispatch.
            EXPECT_FALSE(ui.Pump(std::chrono::milliseconds(50)));
            EXPECT_TRUE(answer->addresses.empty());
        } else {
            EXPECT_EQ(cancel, WSAEALREADY);
            EXPECT_TRUE(ui.Pump(std::chrono::seconds(30)));
        }
    }
    // Handle 0 marks a refused start, so cancelling it is rejected as an invalid argument.
    EXPECT_EQ(CancelAsyncRequest(0), WSAEINVAL);
}

TEST(HostLookup, refuses_to_start_without_an_answer_or_a_dispatcher) {
    int error = 0;
    // A missing answer object fails with WSAEFAULT and a missing dispatcher with WSAEINVAL; both
    // return handle 0 and write the error through the out pointer.
    EXPECT_EQ(AsyncGetHostByName("localhost", nullptr, 100, [](LookupHandle, std::size_t, int) {}, &error), 0u);
    EXPECT_EQ(error, WSAEFAULT);
    EXPECT_EQ(AsyncGetHostByName("localhost", std::make_shared<HostEntry>(), 100, nullptr, &error), 0u);
    EXPECT_EQ(error, WSAEINVAL);
}

}  // namespace
}  // namespace talvern::platform
