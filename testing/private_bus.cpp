#include "testing/private_bus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/test_environment.h"

namespace talvern::testing {

namespace {

// The one address of the process's daemons, in its private folder; "" lets the daemon choose.
std::string ProcessBusAddress() { return ProcessDir().empty() ? "" : "unix:path=" + ProcessDir() + "/bus"; }

std::vector<std::string> DaemonArguments(const std::string& configFile) {
  std::vector<std::string> arguments{"dbus-daemon", configFile.empty() ? "--session" : "--config-file=" + configFile,
                                     "--nofork", "--nopidfile", "--print-address=1"};
  if (!ProcessBusAddress().empty()) arguments.push_back("--address=" + ProcessBusAddress());
  return arguments;
}

}  // namespace

PrivateBus::PrivateBus(const std::string& configFile)
    : daemon_(DaemonArguments(configFile), ChildProcess::Pipes::kOutput) {
  address_ = daemon_.ReadLine(20000);
  // Without the daemon's guid: a connection to an address that names one refuses the next daemon.
  if (!address_.empty() && !ProcessBusAddress().empty()) address_ = ProcessBusAddress();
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
