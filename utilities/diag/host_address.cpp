/*
 * Checks a device server address typed by the user and turns a host name into an IPv4 address.
 * ParseDeviceHost strips an optional scheme and one trailing slash, splits off a port and checks
 * the host with ValidName. ResolveIPv4 takes a dotted address as it is and otherwise calls
 * ResolveHostEntry, which starts an asynchronous lookup and waits up to kLookupWaitMs for its
 * callback.
 */
#include "utilities/diag/host_address.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/net/host_lookup.h"
#include "platform/net/socket.h"

namespace talvern::diag {
namespace {

constexpr int kLookupWaitMs = 10000;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Rejects empty labels (a leading dot or two dots together), labels over 63 characters and labels
// starting with '-'; a single trailing dot is accepted.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsNameChar(c)) return false;
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else {
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    }
  }
  return true;
}

}  // namespace

bool ParseDeviceHost(std::string_view text, std::uint16_t defaultPort, HostAddress* out, std::string* why) {
  std::string_view t = text;
  if (t.size() >= 7 && (t.substr(0, 7) == "http://" || t.substr(0, 7) == "HTTP://")) t.remove_prefix(7);
  if (!t.empty() && t.back() == '/') t.remove_suffix(1);
  HostAddress result;
  result.port = defaultPort;
  const auto colon = t.find(':');
  std::string_view host = t.substr(0, colon);
  // Everything after the first colon is the port, so "dev1:8080" gives 8080 with portGiven set,
  // and HttpClient then puts that port into the Host header.
  if (colon != std::string_view::npos) {
    const std::string_view port = t.substr(colon + 1);
    unsigned long value = 0;
    // Five digits at most keeps value small enough for the range check; "0" and "70000" are both
    // refused.
    bool ok = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') ok = false;
      else value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!ok || value == 0 || value > 65535) {
      if (why) *why = "the port must be a number from 1 to 65535";
      return false;
    }
    result.port = static_cast<std::uint16_t>(value);
    result.portGiven = true;
  }
  if (!ValidName(host)) {
    if (why) *why = "the device server address must be a host name or an IPv4 address";
    return false;
  }
  result.host = std::string(host);
  *out = result;
  return true;
}

bool ResolveHostEntry(const std::string& host, platform::HostEntry* entry) {
  using namespace talvern::platform;
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
  };
  auto shared = std::make_shared<Shared>();
  auto answer = std::make_shared<HostEntry>();
  int error = 0;
  const LookupHandle handle = AsyncGetHostByName(
      host, answer, 64 * 1024,
      [shared](LookupHandle, std::size_t, int e) {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->error = e;
        shared->done.notify_all();
      },
      &error);
  if (handle == 0) return false;
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(kLookupWaitMs), [&] { return shared->finished; })) {
    // The lock is released before the cancel, so a callback that fires meanwhile can take it
    // instead of blocking.
    lock.unlock();
    CancelAsyncRequest(handle);
    return false;
  }
  if (shared->error != 0) return false;
  *entry = *answer;
  return true;
}

bool ResolveIPv4(const std::string& host, std::uint32_t* address) {
  using namespace talvern::platform;
  const std::uint32_t dotted = InetAddr(host);
  // A dotted-quad text is used without a lookup; kInaddrNone means the text was not one.
  if (dotted != kInaddrNone) {
    *address = dotted;
    return true;
  }
  HostEntry entry;
  if (!ResolveHostEntry(host, &entry) || entry.addresses.empty()) return false;
  *address = entry.addresses.front();
  return true;
}

}  // namespace talvern::diag
