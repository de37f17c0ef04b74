#include "testing/private_bus.h"

#include <cstdlib>

namespace talvern::testing {

PrivateBus::PrivateBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              ChildProcess::Pipes::kOutput) {
  address_ = daemon_.ReadLine(20000);
  if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

}  // namespace talvern::testing
