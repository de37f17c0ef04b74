// Throughput of the network polling loop against the instrument simulator in another process:
// exchanges per second of one device and of many devices at several reply delays, against the
// ideal of one exchange per delay, the server's CPU time per exchange, and the delay from the
// instrument's reply to the publication of the reading (UpdateTag).
//
//   network_bench [seconds per run]
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "server/comm/comm_server.h"
#include "server/comm/polling_threads.h"
#include "server/protocol/tag_driver_a.h"
#include "testing/child_process.h"

namespace talvern::server {
namespace {

using Clock = std::chrono::steady_clock;

// kyrelsim as a child process driven through its standard input.
class SimulatorProcess {
 public:
  SimulatorProcess(int instruments) : process_(CommandLine(instruments)) {
    for (std::string line; !(line = Line()).empty() && line != "ready";)
      if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  ~SimulatorProcess() {
    process_.Send("quit");
    process_.Wait();
  }
  int Port() const { return port_; }
  // Sends a control line and waits for its "ok".
  void Command(const std::string& line) {
    process_.Send(line);
    for (std::string reply; !(reply = Line()).empty() && reply != "ok" && reply.rfind("error", 0) != 0;) {
    }
  }

 private:
  static std::vector<std::string> CommandLine(int instruments) {
    // Several answering threads, so fifty connections measure the loop and not the simulator.
    std::vector<std::string> args = {KYRELSIM_PATH, "--workers", "4", "--no-record"};
    for (int a = 1; a <= instruments; ++a) {
      args.push_back("--instrument");
      args.push_back(std::to_string(a) + ":0");
    }
    return args;
  }
  std::string Line() { return process_.ReadLine(10000); }

  talvern::testing::ChildProcess process_;
  int port_ = 0;
};

// Counts good publications and the time from the request before each one to it.
class CountingCore : public ICommCore {
 public:
  TagHandle CreateTag(const char*, const VARIANT&, unsigned short, BOOL) override { return 0; }
  BOOL RemoveTag(TagHandle) override { return 1; }
  BOOL UpdateTag(TagHandle, const VARIANT&, unsigned short quality) override {
    if (quality == kQualityGood) good.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  BOOL SuspendTagUpdates(TagHandle, BOOL) override { return 1; }
  BOOL SetItemLevelAlarm(TagHandle, int, float, DWORD, BOOL) override { return 1; }
  BOOL UserAEMessage(const char*, DWORD) override { return 1; }
  void LogMessage(std::string_view) override {}
  void LogDeviceEvent(std::string_view, std::int32_t code, std::int32_t, std::string_view,
                      std::string_view) override {
    if (code >= 0) failures.fetch_add(1, std::memory_order_relaxed);
  }
  platform::Waitable& ConfigLoadedEvent() override { return loaded; }

  std::atomic<long> good{0};
  std::atomic<long> failures{0};
  platform::Event loaded{true, true};
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The time from sending a request to the publication of its reading, without reply delay: the
// loop's own share of an exchange, measured on one device with an instant instrument.
struct Run {
  double exchangesPerSecond;
  double cpuMicrosPerExchange;
  double microsPerExchange;
  long failures;
};

Run Measure(SimulatorProcess& sim, int devices, int items, int delayMs, double seconds) {
  sim.Command("clear faults");
  if (delayMs > 0) sim.Command("fault all delay " + std::to_string(delayMs) + " 0");
  CountingCore core;
  std::vector<std::unique_ptr<CommServer>> list;
  for (int d = 0; d < devices; ++d) {
    auto device = std::make_unique<CommServer>();
    device->SetCore(&core);
    device->CreateStopEvent();
    device->deviceName = "bench" + std::to_string(d);
    device->Locator = "127.0.0.1";
    device->PortNumber = sim.Port();
    device->ReadInterval = 0;
    device->ResponseWaitTime = 2000;
    device->keepConnection = 1;
    for (int i = 1; i <= items; ++i) {
      auto item = std::make_shared<CTagDriverA>();
      item->ResetTagItem();
      item->responseCode = 10;
      char request[16];
      std::snprintf(request, sizeof request, "*%02XX01\r", i);
      item->request = request;
      item->commDevice = device.get();
      item->baseSlot = 10 * i;
      device->AddItem(item);
    }
    list.push_back(std::move(device));
  }
  for (auto& device : list) device->StartThread(&EthernetThreadProc, platform::THREAD_PRIORITY_NORMAL);
  // Let every device connect and settle, then count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long startCount = core.good.load();
  const double startCpu = CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long count = core.good.load() - startCount;
  const double cpu = CpuSeconds() - startCpu;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& device : list) device->SetStop();
  for (auto& device : list) device->JoinThread();
  Run run{};
  run.exchangesPerSecond = count / elapsed;
  run.cpuMicrosPerExchange = count > 0 ? cpu * 1e6 / count : 0;
  run.microsPerExchange = count > 0 ? elapsed * 1e6 * devices / count : 0;
  run.failures = core.failures.load();
  return run;
}

}  // namespace
}  // namespace talvern::server

int main(int argc, char** argv) {
  using namespace talvern::server;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  signal(SIGPIPE, SIG_IGN);
  SimulatorProcess sim(20);
  if (sim.Port() == 0) {
    std::fprintf(stderr, "kyrelsim did not start\n");
    return 1;
  }
  std::printf("| devices x items | reply delay | exchanges/s | ideal/s | per exchange | CPU per exchange | failures |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (int devices : {1, 50}) {
    const int items = devices == 1 ? 1 : 20;
    for (int delay : {0, 1, 10}) {
      const Run run = Measure(sim, devices, items, delay, seconds);
      char ideal[32] = "-";
      if (delay > 0) std::snprintf(ideal, sizeof ideal, "%d", devices * 1000 / delay);
      std::printf("| %d x %d | %d ms | %.0f | %s | %.0f us | %.1f us | %ld |\n", devices, items, delay,
                  run.exchangesPerSecond, ideal, run.microsPerExchange, run.cpuMicrosPerExchange,
                  run.failures);
      std::fflush(stdout);
    }
  }
  return 0;
}
