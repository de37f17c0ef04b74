#pragma once
// A session bus daemon for this test process only: DBUS_SESSION_BUS_ADDRESS points at it, so the
// programs started afterwards and every bus connection made afterwards use it, and tests that run
// at the same time never meet on a well-known name. Activation looks in $XDG_DATA_HOME, which the
// test main has made private. Make it before the process's first bus connection.
// Each one is a fresh daemon at the same address for the whole process: the bus library reads the
// session address once per process, so a test that runs after another in one program reaches its
// own daemon only at the address the first one had.
#include <functional>
#include <string>

#include "testing/child_process.h"

namespace talvern::testing {

class PrivateBus {
 public:
  // `configFile`: the daemon's configuration in place of the standard session one (a test's own
  // policy); the daemon reads it again when asked to (ReloadConfig).
  explicit PrivateBus(const std::string& configFile = "");
  bool Ok() const { return !address_.empty(); }

 private:
  ChildProcess daemon_;
  std::string address_;
};

// For programs that start the system's programs (benchmarks): runs `body` with SIGPIPE ignored, in
// a private folder (EnterPrivateFolder) where the programs of `binDir` are found, on the offscreen
// platform and a bus of its own. Returns what `body` returns; 1 when folder or bus could not be made.
int RunInPrivateWorld(const std::string& binDir, const std::function<int()>& body);

}  // namespace talvern::testing
