// The fan-out as users meet it: the server kit in this process changes every tag at a fixed rate
// (each change stamped when it is made), and client processes of the client kit, subscribed to
// every tag through the bus daemon, take the delay from the change to their data-change callback.
// Each client also times subscribing its items (AddOPCItem for every tag).
//   fanout_bench [tags=10000] [changes per second=20] [seconds=10] [clients=4] [groups per client=1]
// Groups beyond the first hold no items: they show what idle groups cost the server.
// Run it under a private bus: dbus-run-session -- build/bin/fanout_bench
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/tests/ta_opc_client_api.h"
#include "kits/opcserver/TaOPCSvr.h"
#include "bench/common/change_delays.h"
#include "platform/com/c_locale_text.h"
#include "testing/child_process.h"

using namespace talvern::opc;
using namespace talvern::platform;
using talvern::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

std::string TagName(int i) { return "Fan.Block" + std::to_string(i / 100) + ".Tag" + std::to_string(i); }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A client process: subscribes every tag (timed), then collects delays until told to stop.
int Client(const std::string& progId, int tags, int groups) {
  talvern::testing::TaOPCClientApi api;
  if (!api.Load()) return 3;
  const int32_t c = api.ConnectOPC("", progId.c_str(), -1);
  int32_t rate = 0;  // the kit's base rate
  float deadband = 0;
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  for (int i = 1; i < groups; ++i) {
    int32_t idleRate = 0;
    if (api.AddOPCGroup(c, "", &idleRate, &deadband) < 0) return 4;
  }
  const auto start = Clock::now();
  for (int i = 0; i < tags; ++i) {
    if (api.AddOPCItem(c, g, TagName(i).c_str()) < 0) return 4;
  }
  const double subscribeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  api.EnableOPCNotification(c, talvern::bench::OnChange);
  std::fputs(talvern::platform::FormatC("ready %d %.1f\n", rate, subscribeMs).c_str(), stdout);
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return 5;  // "go": changes start now
  talvern::bench::ResetDelays();
  if (!std::fgets(line, sizeof line, stdin)) return 5;  // "stop"
  api.EnableOPCNotification(c, nullptr);
  talvern::bench::PrintDelays();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return Client(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  const int tags = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int perSecond = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  const int clientCount = argc > 4 ? std::atoi(argv[4]) : 4;
  const int groupsPerClient = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;

  // Registration goes to a scratch hive, never to the machine's.
  char scratch[] = "/tmp/talvern-bench-XXXXXX";
  if (!mkdtemp(scratch)) return 2;
  setenv("TALVERN_MACHINE_HIVE", (std::string(scratch) + "/machine.hive").c_str(), 1);
  setenv("XDG_DATA_HOME", (std::string(scratch) + "/data").c_str(), 1);
  const std::string progId = "TalvernFanout.Server" + std::to_string(getpid());
  const CLSID clsid{0x7E57BE4C, 0x0001, 0x0003, {1, 2, 3, 4, 5, 6, 7, 9}};
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
  UpdateRegistry(clsid, progId.c_str(), "Fanout bench", self);
  std::vector<TagHandle> handles;
  for (int i = 0; i < tags; ++i) handles.push_back(CreateTag(TagName(i).c_str(), MakeDouble(0), OPC_QUALITY_GOOD, FALSE));
  if (!InitTaOPCSvr(clsid, 50)) return 1;

  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < clientCount; ++i)
    clients.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{self, "--client", progId, std::to_string(tags), std::to_string(groupsPerClient)}));
  double subscribeMax = 0;
  int rate = 0;
  for (auto& c : clients) {
    int r = 0;
    double ms = 0;
    if (talvern::platform::ScanC(c->ReadLine(600000).c_str(), "ready %d %lf", &r, &ms) != 2) {
      std::printf("a client failed to subscribe\n");
      return 1;
    }
    rate = r;
    subscribeMax = std::max(subscribeMax, ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // initial values pass by
  for (auto& c : clients) c->Send("go");

  // Every tag changes once per period; the kit stamps each change when UpdateTag makes it.
  const double cpu0 = CpuSeconds();
  const auto period = std::chrono::microseconds(1'000'000 / perSecond);
  const auto start = Clock::now();
  auto next = start;
  double value = 0;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    value += 1;
    for (TagHandle h : handles) UpdateTag(h, MakeDouble(value), OPC_QUALITY_GOOD);
    next += period;
    std::this_thread::sleep_until(next);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last tick's changes arrive

  const talvern::bench::ClientTotals got = talvern::bench::StopAndCollect(clients);
  const double expected = static_cast<double>(tags) * perSecond * elapsed * clientCount;
  std::printf("| tags | changes/s | clients | groups each | group rate | delay p50 | p99 | max | delivered | server CPU | "
              "subscribe %d items |\n| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n", tags);
  std::fputs(talvern::platform::FormatC(
                 "| %d | %d | %d | %d | %d ms | %.1f ms | %.1f ms | %.1f ms | %.0f %% | %.2f cores | %.0f ms |\n", tags,
                 perSecond, clientCount, groupsPerClient, rate, got.p50, got.p99, got.max,
                 expected > 0 ? 100.0 * static_cast<double>(got.received) / expected : 0.0, cpu / elapsed, subscribeMax)
                 .c_str(),
             stdout);
  UninitTaOPCSvr();
  UnregisterServer(clsid, progId.c_str());
  std::filesystem::remove_all(scratch);
  return 0;
}
