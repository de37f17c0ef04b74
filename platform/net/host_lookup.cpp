/*
 * Resolves host names to IPv4 addresses on detached worker threads, as an asynchronous
 * gethostbyname. AsyncGetHostByName registers a new handle in the process-wide pending set and
 * starts RunLookup. RunLookup resolves the name, removes its handle, and calls the dispatcher with
 * the handle, the size the entry needs and an error code. CancelAsyncRequest removes a handle from
 * the same set, and whichever removes it first decides whether the answer is delivered. Names
 * ending in the label "invalid" or "localhost" are answered without the resolver.
 */
#include "platform/net/host_lookup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <set>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

#include "platform/com/c_locale_text.h"
#include "platform/net/winsock_errors.h"

namespace talvern::platform {
namespace {

constexpr LookupHandle kFirstHandle = 0x100;  // 0 means "none" and 1 "being started" to callers

// Never destroyed: a worker still inside getaddrinfo at process exit must find it intact.
struct Pending {
    std::mutex mutex;  // guards handles and next
    std::set<LookupHandle> handles;
    LookupHandle next = kFirstHandle;
};
Pending& pending = *new Pending;

bool EndsWithLabel(const std::string& name, const std::string& label) {
    // Only a whole label matches: "a.localhost" and "localhost" match, "mylocalhost" does not.
    return name == label ||
           (name.size() > label.size() && name.ends_with(label) &&
            name[name.size() - label.size() - 1] == '.');
}

// Special-use names are answered here so that no query for them ever leaves the machine.
int Resolve(const std::string& name, HostEntry* entry) {
    const SpecialUseName special = ClassifyHostName(name);
    if (special == SpecialUseName::kNeverFound) return WSAHOST_NOT_FOUND;
    if (special == SpecialUseName::kLoopback) {
        entry->name = name;
        // The loopback address is stored in network byte order, the order getaddrinfo gives.
        entry->addresses = {htonl(INADDR_LOOPBACK)};
        return 0;
    }
    if (name.empty()) return WSAHOST_NOT_FOUND;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) return WsaErrorFromResolver(result);
    // The canonical name comes from the first list item only, and falls back to the name asked
    // for.
    entry->name = list->ai_canonname ? list->ai_canonname : name;
    for (const addrinfo* item = list; item; item = item->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        const std::uint32_t address = in->sin_addr.s_addr;
        // An address listed more than once is kept once, in the order first seen.
        if (std::find(entry->addresses.begin(), entry->addresses.end(), address) ==
            entry->addresses.end())
            entry->addresses.push_back(address);
    }
    freeaddrinfo(list);
    return entry->addresses.empty() ? WSANO_DATA : 0;
}

void RunLookup(LookupHandle handle, std::string name, std::shared_ptr<HostEntry> answer,
               std::size_t bufferLength, LookupDispatcher dispatcher) {
    HostEntry entry;
    int error = Resolve(name, &entry);
    std::size_t length = 0;
    if (error == 0) {
        length = HostEntrySize(entry);
        // On WSAENOBUFS the needed length is still passed to the dispatcher, but the answer is
        // left untouched.
        if (length > bufferLength) error = WSAENOBUFS;
    }
    {
        std::lock_guard lock(pending.mutex);
        // The handle is removed before the answer is written, so after a successful cancel neither
        // the answer nor the dispatcher is touched. A lookup already inside getaddrinfo is not
        // stopped; only its result is dropped.
        if (pending.handles.erase(handle) == 0) return;  // cancelled
    }
    if (error == 0) *answer = std::move(entry);
    dispatcher(handle, length, error);
}

}  // namespace

SpecialUseName ClassifyHostName(std::string_view name) {
    // Not tolower: under Turkish case rules it keeps 'I', and "HOST.INVALID" would be asked for.
    std::string lower = AsciiLower(name);
    // One trailing dot is dropped, so "localhost." counts as loopback.
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    // "invalid" is tested first, so "localhost.invalid" is never found.
    if (EndsWithLabel(lower, "invalid")) return SpecialUseName::kNeverFound;
    if (EndsWithLabel(lower, "localhost")) return SpecialUseName::kLoopback;
    return SpecialUseName::kNone;
}

std::size_t HostEntrySize(const HostEntry& entry) {
    constexpr std::size_t kHeader = 16;  // name, aliases, family and length, address list
    constexpr std::size_t kPointer = 4;
    const std::size_t count = entry.addresses.size();
    // Example: name "a" with one address gives 16 + 4 + 8 + 4 + 2 = 34 bytes.
    return kHeader + kPointer                   // empty alias list
           + kPointer * (count + 1) + 4 * count  // address list and addresses
           + entry.name.size() + 1;
}

LookupHandle AsyncGetHostByName(std::string_view name, std::shared_ptr<HostEntry> answer,
                                std::size_t bufferLength, LookupDispatcher dispatcher, int* error) {
    int ignored = 0;
    // error may be null; failures then show only as the 0 handle.
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (!answer) {
        *error = WSAEFAULT;
        return 0;
    }
    if (!dispatcher) {
        *error = WSAEINVAL;
        return 0;
    }
    LookupHandle handle;
    {
        std::lock_guard lock(pending.mutex);
        // Handles only increase and are never reused, which lets CancelAsyncRequest tell a
        // finished handle from one never issued.
        handle = pending.next++;
        pending.handles.insert(handle);
    }
    try {
        std::thread(RunLookup, handle, std::string(name), std::move(answer), bufferLength,
                    std::move(dispatcher))
            .detach();
    } catch (...) {
        std::lock_guard lock(pending.mutex);
        pending.handles.erase(handle);
        *error = WSAENOBUFS;
        return 0;
    }
    return handle;
}

int CancelAsyncRequest(LookupHandle handle) {
    std::lock_guard lock(pending.mutex);
    if (pending.handles.erase(handle) == 1) return 0;
    // A handle that was issued but already delivered or cancelled gives WSAEALREADY. 0, 1 and
    // values not yet issued give WSAEINVAL.
    if (handle >= kFirstHandle && handle < pending.next) return WSAEALREADY;
    return WSAEINVAL;
}

}  // namespace talvern::platform
