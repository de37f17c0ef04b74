#pragma once
// What the server's end-to-end tests need: a bus of the test's own (so parallel tests never meet
// on the server's well-known name), the server as a child process, the registry fixture and the
// log file.
#include <cstdint>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/private_bus.h"

namespace talvern::server::testing {

using talvern::testing::PrivateBus;

// The server program started with the test's environment; one still running at the end is ended.
class ServerProcess : public talvern::testing::ChildProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& arguments = {});
};

// A loopback port with nothing listening on it, for as long as the test process runs.
std::uint16_t ClosedLoopbackPort();
// Imports a .reg file of the fixtures folder into the test's hives; "dword:CLOSED_PORT" in it
// becomes that closed port.
void ImportFixture(const std::string& name);
// The log file's whole content ("" when missing).
std::string ReadLogFile();
// Waits until the log holds the text (the server logs "Setup Comm and Tags" once its bus name is
// owned, before it loads the tree: its items are not all there yet).
bool WaitForLog(const std::string& text, int timeoutMs);

}  // namespace talvern::server::testing
