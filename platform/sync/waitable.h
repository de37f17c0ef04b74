#pragma once
// Waiting for any of several objects, as the polling loops do with WaitForMultipleObjects and
// WSAWaitForMultipleEvents. Every waitable thing (event, socket network events, serial port) exposes
// one descriptor that poll() watches and says, once poll reports it, whether it is really signalled.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/win32_errors.h"

namespace talvern::platform {

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;


class Waitable {
public:
    virtual ~Waitable() = default;
    // The descriptor poll() watches, and the poll events that mean "maybe signalled".
    virtual int PollFd() const = 0;
    virtual short PollEvents() const = 0;
    // Called when poll() reported the descriptor. Returns true when the object is signalled; an
    // auto-reset object consumes its signal here, so of two waiters only one succeeds.
    virtual bool ConsumeSignal() = 0;
    // The same, given what poll() reported for PollFd(), so the object need not look again.
    virtual bool ConsumePolled(short revents) {
        (void)revents;
        return ConsumeSignal();
    }
    // Whether the object is signalled, without consuming the signal. Objects that know their
    // state answer without a system call (an event's flag); others look with a zero-time poll.
    virtual bool IsSignalledNow() const;
    // For a wait that must not block: 1 signalled (and consumed as ConsumeSignal would), 0 surely
    // not signalled, -1 when only a poll can tell. Lets a zero wait on events skip the poll.
    virtual int TakeSignalWithoutPoll() { return -1; }
    // For a thread that waits inside a blocking receive on a socket instead of in a poll: while
    // registered, signalling the object shuts `socketFd` down for receiving, which ends the
    // receive. 1 registered, 0 already signalled (do not block), -1 the object cannot do this.
    virtual int WakeReceiverOnSignal(int socketFd) {
        (void)socketFd;
        return -1;
    }
    virtual void StopWakingReceiver(int socketFd) { (void)socketFd; }
};

// Returns WAIT_OBJECT_0 + i for the lowest-indexed signalled object, WAIT_TIMEOUT, or WAIT_FAILED
// (a null object, an empty list or a failed poll; the reason is in LastWaitError()).
// Waits for any one object; nothing in the system waits for all of them at once.
DWORD WaitForMultiple(std::span<Waitable* const> objects, DWORD timeoutMs);
DWORD WaitForMultiple(std::initializer_list<Waitable*> objects, DWORD timeoutMs);

// A sleep that ends early when the stop event is set; true when it was.
bool WaitOrStop(Waitable& stopEvent, DWORD timeoutMs);

// The Win32 error of this thread's last failed wait.
DWORD LastWaitError();

}  // namespace talvern::platform
