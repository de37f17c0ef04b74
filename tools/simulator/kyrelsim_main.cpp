// kyrelsim: instruments of the command protocol on a loopback TCP port and/or a pseudo-terminal,
// driven by control lines on standard input.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tools/simulator/control.h"
#include "tools/simulator/device_server_pages.h"
#include "tools/simulator/simulator.h"

namespace {

// Printed to standard output for --help and to standard error after an unknown option or a missing
// value. The "port", "pty" and "ready" lines it names are what a driving process waits for before
// it sends control lines.
const char kUsage[] =
    "usage: kyrelsim [options]\n"
    "  --port N             TCP port on loopback (default 0: any free port)\n"
    "  --bind ADDR          listen address, loopback only (default 127.0.0.1)\n"
    "  --no-tcp             no TCP listener\n"
    "  --pty                also answer on a pseudo-terminal\n"
    "  --baud N             reply pacing on the pseudo-terminal (default 9600)\n"
    "  --frame DPS          character frame, e.g. 7O1 or 8N1 (default 7O1)\n"
    "  --instrument A:T     instrument at unit address A with device type T (repeatable;\n"
    "                       default 1:0)\n"
    "  --banner TEXT        text sent on each new connection (escapes \\r \\n \\xHH)\n"
    "  --line-end TEXT      end of every reply (default \\r)\n"
    "  --no-stdin           ignore standard input, run until SIGINT or SIGTERM\n"
    "  --web-port N         also the device server's reading pages over HTTP (0: any free port)\n"
    "  --settings-port N    also the device server's settings port (the real one is 2002)\n"
    "  --workers N          threads answering TCP connections (default 1)\n"
    "  --no-record          count requests without recording them (long runs)\n"
    "Prints \"port N\", \"pty PATH\" and \"ready\"; then reads control lines (try \"help\").\n";

// Accepts the text only when std::stol uses every character and the value lies within min and max.
// "12x" fails because only 2 of its 3 characters are used, and non-numeric or overflowing text
// makes stol throw, which is caught as false. On a range failure *out has still been written.
bool ParseNumber(const std::string& text, long min, long max, long* out) {
  try {
    size_t used = 0;
    *out = std::stol(text, &used);
    return used == text.size() && *out >= min && *out <= max;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvern::sim;
  SimulatorOptions options;
  std::vector<std::pair<int, int>> instruments;
  std::string banner;
  bool useStdin = true;
  DeviceServerOptions deviceServer;
  // Both device server listeners stay off until --web-port or --settings-port turns one on.
  deviceServer.web = deviceServer.settings = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument by advancing i, so the loop does not read it again as an option. An
    // option given last without its value exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "kyrelsim: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--port") {
      // The comma expression prints the message and then returns 2 from main.
      if (!ParseNumber(value(), 0, 65535, &n)) return std::cerr << "kyrelsim: bad port\n", 2;
      options.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--bind") {
      options.bindAddress = value();
      if (!IsLoopbackAddress(options.bindAddress)) {
        std::cerr << "kyrelsim: refusing to listen on " << options.bindAddress
                  << ": loopback addresses only\n";
        return 2;
      }
    } else if (arg == "--no-tcp") {
      options.tcp = false;
    } else if (arg == "--pty") {
      options.pty = true;
    } else if (arg == "--baud") {
      if (!ParseNumber(value(), 1, 10'000'000, &n)) return std::cerr << "kyrelsim: bad baud rate\n", 2;
      options.baud = static_cast<int>(n);
    } else if (arg == "--frame") {
      options.frame = value();
      if (BitsPerCharacter(options.frame) == 0) return std::cerr << "kyrelsim: bad frame\n", 2;
    } else if (arg == "--instrument") {
      const std::string given = value();
      const size_t colon = given.find(':');
      long address = 0, type = 0;
      // These limits are the same ones AddInstrument checks, so its result can be ignored below.
      if (colon == std::string::npos || !ParseNumber(given.substr(0, colon), 0, kMaxUnitAddress, &address) ||
          !ParseNumber(given.substr(colon + 1), 0, 9999, &type)) {
        std::cerr << "kyrelsim: --instrument wants ADDRESS:TYPE (0-199:0 and above)\n";
        return 2;
      }
      instruments.emplace_back(static_cast<int>(address), static_cast<int>(type));
    } else if (arg == "--banner") {
      banner = DecodeEscapes(value());
    } else if (arg == "--line-end") {
      options.lineEnd = DecodeEscapes(value());
    } else if (arg == "--web-port" || arg == "--settings-port") {
      if (!ParseNumber(value(), 0, 65535, &n)) return std::cerr << "kyrelsim: bad port\n", 2;
      const bool web = arg == "--web-port";
      (web ? deviceServer.web : deviceServer.settings) = true;
      (web ? deviceServer.webPort : deviceServer.settingsPort) = static_cast<std::uint16_t>(n);
    } else if (arg == "--workers") {
      if (!ParseNumber(value(), 1, 64, &n)) return std::cerr << "kyrelsim: bad worker count (1-64)\n", 2;
      options.workers = static_cast<int>(n);
    } else if (arg == "--no-record") {
      options.keepRecord = false;
    } else if (arg == "--no-stdin") {
      useStdin = false;
    } else {
      std::cerr << "kyrelsim: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (!options.tcp && !options.pty) {
    std::cerr << "kyrelsim: nothing to serve (--no-tcp without --pty)\n";
    return 2;
  }
  // With no --instrument given, one instrument of type 0 answers at unit address 1.
  if (instruments.empty()) instruments.emplace_back(1, 0);

  // Blocked before the I/O thread starts so that only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads created later inherit this mask. With standard input in use, the signals keep their
  // default action and end the process.
  if (!useStdin) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Simulator sim;
  // A repeated address replaces the earlier instrument, because AddInstrument uses
  // insert_or_assign.
  for (auto [address, type] : instruments) sim.AddInstrument(address, type);
  sim.SetBanner(banner);
  std::string error;
  if (!sim.Start(options, &error)) {
    std::cerr << "kyrelsim: " << error << "\n";
    return 1;
  }
  DeviceServerPages pages;
  // The device server pages listen on the same loopback address as the simulator.
  deviceServer.bindAddress = options.bindAddress;
  if ((deviceServer.web || deviceServer.settings) && !pages.Start(deviceServer, &error)) {
    std::cerr << "kyrelsim: " << error << "\n";
    return 1;
  }
  // Printed after Start, so with --port 0 this is the port the system actually chose.
  if (options.tcp) std::cout << "port " << sim.Port() << "\n";
  if (deviceServer.web) std::cout << "web " << pages.WebPort() << "\n";
  if (deviceServer.settings) std::cout << "settings " << pages.SettingsPort() << "\n";
  if (options.pty) std::cout << "pty " << sim.PtyPath() << "\n";
  // std::endl flushes standard output, so a reader on a pipe sees "ready" at once.
  std::cout << "ready" << std::endl;

  if (!useStdin) {
    int sig = 0;
    sigwait(&stopSignals, &sig);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Output is flushed after each control line, so a driver can read the answers before it
      // sends the next line. A quit result or the end of input ends the loop.
      const ControlResult result = RunControlLine(sim, line);
      for (const std::string& out : result.lines) std::cout << out << "\n";
      std::cout.flush();
      if (result.quit) break;
    }
  }
  sim.Stop();
  return 0;
}
