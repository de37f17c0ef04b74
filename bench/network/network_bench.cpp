// Throughput of the network polling loop against the instrument simulator in another process:
// exchanges per second of one device and of many devices at several reply delays, against the
// ideal of one exchange per delay, the server's CPU time per exchange, and the delay from the
// instrument's reply to the publication of the reading (UpdateTag).
//
//   network_bench [seconds per run]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace talvern::server {
namespace {

using Clock = std::chrono::steady_clock;

// kyrelsim as a child process driven through its standard input.
class SimulatorProcess {
 public:
  SimulatorProcess(int instruments) {
    std::vector<std::string> args = {KYRELSIM_PATH};
    for (int a = 1; a <= instruments; ++a) {
      args.push_back("--instrument");
      args.push_back(std::to_string(a) + ":0");
    }
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    for (std::string line; !(line = Line()).empty() && line != "ready";)
      if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  ~SimulatorProcess() {
    Say("quit");
    close(toChild_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    close(fromChild_);
  }
  int Port() const { return port_; }
  // Sends a control line and waits for its "ok".
  void Command(const std::string& line) {
    Say(line);
    for (std::string reply; !(reply = Line()).empty() && reply != "ok" && reply.rfind("error", 0) != 0;) {
    }
  }

 private:
  void Say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = write(toChild_, text.data(), text.size());
  }
  std::string Line() {
    while (buffer_.find('\n') == std::string::npos) {
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return {};
      char buf[256];
      const ssize_t n = read(fromChild_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = buffer_.find('\n');
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
  }
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int port_ = 0;
  std::string buffer_;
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
