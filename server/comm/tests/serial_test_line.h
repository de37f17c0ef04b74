#pragma once
// A serial line for the tests: the simulator's instruments on a pseudo-terminal, registered as
// COM7 under SERIALCOMM in the test's own hive.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/serial/port_names.h"
#include "tools/simulator/simulator.h"

namespace talvern::server::testing {

inline constexpr char kTestPort[] = "COM7";

class SerialTestLine {
 public:
  // Starts the simulator with the options (pseudo-terminal on, TCP off) and registers its line.
  ::testing::AssertionResult Start(sim::SimulatorOptions options = {}) {
    options.tcp = false;
    options.pty = true;
    std::string error;
    if (!sim.Start(options, &error)) return ::testing::AssertionFailure() << error;
    platform::HKEY key = nullptr;
    if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, platform::kSerialCommKey, "",
                                 platform::KEY_ALL_ACCESS, &key, nullptr) != platform::ERROR_SUCCESS)
      return ::testing::AssertionFailure() << "no SERIALCOMM key";
    const auto set = platform::RegSetString(key, sim.PtyPath(), kTestPort, true);
    platform::RegCloseKey(key);
    if (set != platform::ERROR_SUCCESS) return ::testing::AssertionFailure() << "no COM7 entry";
    return ::testing::AssertionSuccess();
  }

  sim::Simulator sim;
};

}  // namespace talvern::server::testing
