#pragma once
// Ports below 1024 (a run-time device's default port 1000) may be taken on the machine's loopback
// only by root. A normal user's test can still listen there: on the loopback of a network of its
// own, in a user namespace where it holds nothing but the right to take such a port. The programs
// it starts afterwards share that network; the bus and the files stay the machine's.
#include <cstdint>
#include <string>

namespace talvern::testing {

// True when this process may listen on `port` of the machine's loopback (for a port below 1024:
// when it runs as root or with the right to such ports).
bool MayListenOn(std::uint16_t port);

// Moves this process into a network of its own with only a loopback interface, keeping its user
// and group ids; from then on it may listen on any port there. Only while the process runs one
// thread (before any bus connection or application object). False, with the reason in `why`,
// when the system gives a normal user no such network.
bool EnterOwnLoopbackNetwork(std::string* why);

}  // namespace talvern::testing
