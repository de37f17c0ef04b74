// The exchange path as users run it: the real TAKyrelOPC program (a child process, on a bus daemon
// and a temporary folder of the benchmark's own) polls the simulator over loopback, beside a
// minimal reference poller (another child process: blocking sockets, one send and one receive per
// exchange) doing the same exchanges against the same simulator in the same run.
//
//   exchange_bench [seconds per measurement] [rounds]
//
// With several rounds each case measures the reference and the server in turn that many times and
// ends with the medians of the ratios: on a shared machine one pair of measurements says little.
//
// The simulator answers in this process on several threads; its own CPU share and its ceiling
// (the reference poller on 200 connections at the same reply delay) are printed beside each row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/exchange/bench_measure.h"
#include "server/app/tests/server_harness.h"
#include "testing/private_bus.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"
#include "tools/simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using talvern::testing::ChildProcess;

constexpr int kInstruments = 20;

// --- the reference poller (runs as a child process) ---

void PollForever(int port, int items) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) std::_Exit(3);
  char reply[128];
  for (;;) {
    for (int item = 1; item <= items; ++item) {
      char request[16];
      const int length = std::snprintf(request, sizeof request, "*%02XX01\r", item);
      if (send(fd, request, static_cast<std::size_t>(length), MSG_NOSIGNAL) != length) std::_Exit(4);
      // Replies are short: one receive is the whole reply on loopback.
      for (std::size_t got = 0;;) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) std::_Exit(5);
        got += static_cast<std::size_t>(n);
        if (std::memchr(reply, '\r', got) != nullptr || got == sizeof reply) break;
      }
    }
  }
}

int ReferenceMain(int port, int devices, int items) {
  for (int d = 0; d < devices; ++d) std::thread(PollForever, port, items).detach();
  std::cout << "ready" << std::endl;
  // Ends when the benchmark closes our input.
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::_Exit(0);
}

// --- the benchmark ---

std::string ConfigText(int port, int devices, int items) {
  std::string text =
      "REGEDIT4\n\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices]\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\Server]\n"
      "\"Logging\"=dword:00000000\n\n";
  char line[1000];
  for (int d = 1; d <= devices; ++d) {
    std::snprintf(line, sizeof line,
                  "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\bench%02d]\n"
                  "\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\"CommDevice\"=dword:00000004\n"
                  "\"Locator\"=\"127.0.0.1\"\n\"PortNumber\"=dword:%08x\n\"ReadInterval\"=dword:00000000\n"
                  "\"Device\"=\"XNS-2\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\bench%02d\\K1]\n",
                  d, port, d);
    text += line;
    for (int i = 1; i <= items; ++i) {
      std::snprintf(line, sizeof line, "\"_tagR%02d\"=\"*%02XX01\\\\r~10~0~0~R~\"\n", i, i);
      text += line;
    }
    text += "\n";
  }
  return text;
}

struct Figures {
  double exchangesPerSecond = 0;
  double cpuMicrosPerExchange = 0;
  double syscallsPerExchange = -1;
  double simulatorCpuShare = 0;  // cores the simulator used
};

// Measures `pid` for `seconds` (rate and CPU), then one more second under perf for system calls.
Figures Measure(talvern::sim::Simulator& sim, pid_t pid, double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connections made, caches warm
  Figures f;
  const auto c0 = sim.RequestCount();
  const double cpu0 = talvern::bench::ProcessCpuSeconds(pid);
  const double own0 = talvern::bench::ProcessCpuSeconds(getpid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto c1 = sim.RequestCount();
  const double cpu1 = talvern::bench::ProcessCpuSeconds(pid);
  const double own1 = talvern::bench::ProcessCpuSeconds(getpid());
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const double count = static_cast<double>(c1 - c0);
  f.exchangesPerSecond = count / elapsed;
  f.cpuMicrosPerExchange = count > 0 ? (cpu1 - cpu0) * 1e6 / count : 0;
  f.simulatorCpuShare = (own1 - own0) / elapsed;
  const auto s0 = sim.RequestCount();
  const long calls = talvern::bench::CountSystemCalls(pid, 1.0);
  const auto s1 = sim.RequestCount();
  if (calls >= 0 && s1 > s0) f.syscallsPerExchange = static_cast<double>(calls) / static_cast<double>(s1 - s0);
  return f;
}

Figures MeasureReference(talvern::sim::Simulator& sim, int devices, int items, double seconds) {
  ChildProcess reference({talvern::bench::SelfPath(), "--reference", std::to_string(sim.Port()),
                          std::to_string(devices), std::to_string(items)});
  if (reference.ReadLine(20000) != "ready") return {};
  return Measure(sim, reference.Pid(), seconds);
}

Figures MeasureServer(talvern::sim::Simulator& sim, int devices, int items, double seconds) {
  std::string error;
  if (!talvern::regfile::ImportRegText(ConfigText(sim.Port(), devices, items), error)) {
    std::fprintf(stderr, "configuration: %s\n", error.c_str());
    return {};
  }
  talvern::server::testing::ServerProcess server;
  // Polling has begun when the simulator hears from every device.
  const auto start = sim.RequestCount();
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (sim.RequestCount() < start + static_cast<unsigned>(devices * items * 2) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!server.Running()) {
    std::fprintf(stderr, "the server did not start\n");
    return {};
  }
  const Figures f = Measure(sim, server.Pid(), seconds);
  server.Kill(SIGTERM);
  server.WaitForExit(30000);
  return f;
}

std::string Calls(double perExchange) {
  if (perExchange < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", perExchange);
  return text;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int Run(double seconds, int rounds) {
  talvern::sim::Simulator sim;
  for (int a = 1; a <= kInstruments; ++a) {
    sim.AddInstrument(a, 0);
    sim.SetReading(a, 1, 10.0 + a);
  }
  talvern::sim::SimulatorOptions options;
  options.workers = 4;
  options.keepRecord = false;
  std::string error;
  if (!sim.Start(options, &error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  struct Case {
    int devices, items, delayMs;
  };
  const Case cases[] = {{1, 1, 0}, {1, 1, 1}, {50, 20, 1}};
  std::printf("| devices x items | reply delay | program | exchanges/s | ratio to reference | CPU per exchange | "
              "system calls per exchange | simulator CPU | simulator ceiling/s |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (const Case& c : cases) {
    sim.ClearFaults();
    if (c.delayMs > 0) {
      talvern::sim::Fault delay;
      delay.kind = talvern::sim::FaultKind::Delay;
      delay.delayMs = c.delayMs;
      sim.InjectFault(talvern::sim::kAllInstruments, delay);
    }
    const Figures ceiling = MeasureReference(sim, 200, 1, seconds);
    std::vector<double> cpuRatios;
    std::vector<double> rateRatios;
    for (int round = 0; round < rounds; ++round) {
      const Figures reference = MeasureReference(sim, c.devices, c.items, seconds);
      const Figures server = MeasureServer(sim, c.devices, c.items, seconds);
      const auto row = [&](const char* who, const Figures& f) {
        std::printf("| %d x %d | %d ms | %s | %.0f | %.2f | %.1f us | %s | %.2f cores | %.0f |\n", c.devices, c.items,
                    c.delayMs, who, f.exchangesPerSecond,
                    reference.exchangesPerSecond > 0 ? f.exchangesPerSecond / reference.exchangesPerSecond : 0.0,
                    f.cpuMicrosPerExchange, Calls(f.syscallsPerExchange).c_str(), f.simulatorCpuShare,
                    ceiling.exchangesPerSecond);
      };
      row("reference", reference);
      row("TAKyrelOPC", server);
      if (server.exchangesPerSecond > 0 && reference.cpuMicrosPerExchange > 0) {
        cpuRatios.push_back(server.cpuMicrosPerExchange / reference.cpuMicrosPerExchange);
        rateRatios.push_back(server.exchangesPerSecond / reference.exchangesPerSecond);
        std::printf("|  |  | CPU ratio server/reference | %.2f x |  |  |  |  |  |\n", cpuRatios.back());
      }
      std::fflush(stdout);
    }
    if (rounds > 1 && !cpuRatios.empty())
      std::printf("| %d x %d | %d ms | median of %zu rounds | | %.2f | CPU ratio %.2f x |  |  |  |\n", c.devices,
                  c.items, c.delayMs, cpuRatios.size(), Median(rateRatios), Median(cpuRatios));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 5 && std::string(argv[1]) == "--reference")
    return ReferenceMain(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  return talvern::testing::RunInPrivateWorld(TAKYRELOPC_DIR, [&] { return Run(seconds, rounds); });
}
