#pragma once
// A session bus daemon for this test process only: DBUS_SESSION_BUS_ADDRESS points at it, so the
// programs started afterwards and every bus connection made afterwards use it, and tests that run
// at the same time never meet on a well-known name. Activation looks in $XDG_DATA_HOME, which the
// test main has made private. Make it before the process's first bus connection.
#include <string>

#include "testing/child_process.h"

namespace talvern::testing {

class PrivateBus {
 public:
  PrivateBus();
  bool Ok() const { return !address_.empty(); }

 private:
  ChildProcess daemon_;
  std::string address_;
};

}  // namespace talvern::testing
