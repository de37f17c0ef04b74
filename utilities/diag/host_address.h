#pragma once
// The device-server host as the user typed it: checked before it goes into a request, resolved to
// an IPv4 address.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/host_lookup.h"

namespace talvern::diag {

struct HostAddress {
  std::string host;          // name or dotted address
  std::uint16_t port = 0;    // the default port when the text names none
  bool portGiven = false;
};

// Accepts "host", "host:port", each optionally as "http://host[:port]/". The host is a dotted IPv4
// address or a DNS name (letters, digits, '-' and '.'); anything else (blanks, line ends, '@', a
// path) is refused, so the text can never add to a request line. *why says what was wrong.
bool ParseDeviceHost(std::string_view text, std::uint16_t defaultPort, HostAddress* out, std::string* why);

// The official name and IPv4 addresses of a host; false when it is not found within 10 seconds.
bool ResolveHostEntry(const std::string& host, platform::HostEntry* entry);

// The IPv4 address of a name (network byte order); false when it is not found within 10 seconds.
bool ResolveIPv4(const std::string& host, std::uint32_t* address);

}  // namespace talvern::diag
