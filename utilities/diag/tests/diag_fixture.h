#pragma once
// Loopback fakes for the diagnostics tests: the device server's pages and settings port, and the
// instrument simulator on a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tools/simulator/device_server_pages.h"
#include "tools/simulator/simulator.h"

namespace talvern::diag::testing {

using Lines = std::vector<std::string>;

inline bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline int Count(const Lines& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The settings port is always 2002, so each test's device server gets a loopback address of its
// own (any of 127.0.0.0/8 reaches this machine) and tests running at once do not meet.
inline std::string PrivateLoopbackAddress() {
  std::mt19937 random(static_cast<unsigned>(getpid()) ^ std::random_device{}());
  std::uniform_int_distribution<int> byte(1, 254);
  return "127." + std::to_string(byte(random)) + "." + std::to_string(byte(random)) + "." +
         std::to_string(byte(random));
}

struct DeviceServerFake {
  sim::DeviceServerPages pages;
  std::string address = PrivateLoopbackAddress();

  // The web page on a free port; the settings port on 2002 of the private address.
  void Start() {
    sim::DeviceServerOptions options;
    options.bindAddress = address;
    options.settingsPort = 2002;
    std::string error;
    ASSERT_TRUE(pages.Start(options, &error)) << error;
  }
  std::string WebHost() const { return address + ":" + std::to_string(pages.WebPort()); }
};

struct PtyInstrument {
  sim::Simulator sim;
  void Start() {
    sim.AddInstrument(1, 0);
    sim.SetReading(1, 1, 23.456);
    sim::SimulatorOptions options;
    options.tcp = false;
    options.pty = true;
    options.matchLine = true;  // answers only at 9600 baud, 7 data bits, odd parity, 1 stop bit
    std::string error;
    ASSERT_TRUE(sim.Start(options, &error)) << error;
  }
};

}  // namespace talvern::diag::testing
