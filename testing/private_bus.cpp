#include "testing/private_bus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "testing/test_environment.h"

namespace talvern::testing {

PrivateBus::PrivateBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              ChildProcess::Pipes::kOutput) {
  address_ = daemon_.ReadLine(20000);
  if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

int RunInPrivateWorld(const std::string& binDir, const std::function<int()>& body) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!EnterPrivateFolder("talvern-bench")) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TALVERN_BIN_DIR", binDir.c_str(), 1);
  int rc = 1;
  {
    PrivateBus bus;
    if (bus.Ok())
      rc = body();
    else
      std::fprintf(stderr, "dbus-daemon did not start\n");
  }
  RemovePrivateFolder();
  return rc;
}

}  // namespace talvern::testing
