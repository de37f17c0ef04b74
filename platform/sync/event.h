#pragma once
// Win32-style events on eventfd: manual-reset events stay signalled until Reset, auto-reset events
// release one waiter and reset themselves.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/sync/waitable.h"

namespace talvern::platform {

class Event final : public Waitable {
public:
    Event(bool manualReset, bool initialState);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // False only when the process is out of descriptors; such an event never becomes signalled.
    bool IsValid() const { return fd_ >= 0; }
    bool ManualReset() const { return manualReset_; }

    void Set();
    void Reset();
    // Looks without consuming, also for an auto-reset event.
    // Reads a flag kept beside the descriptor: no system call, so loops may ask per item.
    bool IsSet() const;
    bool IsSignalledNow() const override { return IsSet(); }
    int TakeSignalWithoutPoll() override;

    // Manual-reset events only: an auto-reset event's signal must be taken by one waiter.
    int WakeReceiverOnSignal(int socketFd) override;
    void StopWakingReceiver(int socketFd) override;

    int PollFd() const override { return fd_; }
    short PollEvents() const override;
    bool ConsumeSignal() override;

private:
    int fd_;
    bool manualReset_;
    // Mirrors the descriptor's state; changed only together with it, under the lock.
    std::atomic<bool> set_{false};
    // The socket of the one receiver the event usually has, beside the flag a waiter reads anyway:
    // registering costs no lock. kNoReceiver, a descriptor, or kShuttingDown while Set ends it.
    static constexpr int kNoReceiver = -1;
    static constexpr int kShuttingDown = -2;
    std::atomic<int> receiver_{kNoReceiver};
    std::mutex mutex_;
    // Further receivers, when several threads wait on one event.
    std::vector<int> moreReceivers_;
};

}  // namespace talvern::platform
