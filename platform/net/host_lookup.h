#pragma once
// Asynchronous host lookup (WSAAsyncGetHostByName): the name is resolved on a worker thread and the
// completion (handle, buffer length, error) goes to a dispatcher that the caller supplies, which hands
// it on to the user-interface thread as the lookup-done message.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::platform {

using LookupHandle = std::uintptr_t;

// The answer: the official name and the IPv4 addresses, network byte order.
struct HostEntry {
    std::string name;
    std::vector<std::uint32_t> addresses;
};

// Called once per lookup on the worker thread, unless the lookup was cancelled first. It should
// only post the completion to the user-interface thread.
using LookupDispatcher =
    std::function<void(LookupHandle handle, std::size_t bufferLength, int error)>;

// The bytes the answer takes as a 32-bit hostent in a caller's buffer (header, pointer lists,
// addresses, name).
std::size_t HostEntrySize(const HostEntry& entry);

// The names that RFC 6761 keeps from name servers, answered on this machine: those under
// "localhost" are the loopback address, those under "invalid" are never found. Labels compare
// without ASCII case, a final '.' is ignored.
enum class SpecialUseName { kNone, kLoopback, kNeverFound };
SpecialUseName ClassifyHostName(std::string_view name);

// Starts a lookup and returns its handle (never 0 or 1), or 0 with *error set. On success the
// answer is written before the dispatcher runs, and bufferLength is its size; an answer larger
// than bufferLength gives 10055 with the needed size and is not written. A name that is not found
// gives 11001. Names under "localhost" are the loopback address and names under "invalid" are
// never found, without asking any server.
LookupHandle AsyncGetHostByName(std::string_view name, std::shared_ptr<HostEntry> answer,
                                std::size_t bufferLength, LookupDispatcher dispatcher, int* error);

// 0 when the lookup will not complete (no dispatch, no answer written); 10037 when its completion
// has already been dispatched or is being dispatched; 10022 for a handle never issued.
int CancelAsyncRequest(LookupHandle handle);

}  // namespace talvern::platform
