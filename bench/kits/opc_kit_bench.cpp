// Updates per second from UpdateTag to subscribed clients, and the delay from an update to its
// delivery, with every client subscribed to every tag at the given rate.
//   opc_kit_bench [tags=10000] [rate=50] [seconds=5] [clients...=1 4 16]
// Run it under a private bus: dbus-run-session -- build/bin/opc_kit_bench
#include <stdlib.h>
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

namespace {

// Server and client processes each build the names from the index alone, so they must agree; 100
// tags share a block, e.g. 250 gives "Bench.Block2.Tag250".
std::string TagName(int i) { return "Bench.Block" + std::to_string(i / 100) + ".Tag" + std::to_string(i); }

// A client process: subscribes every tag, then reports what arrived once told to stop.
int Client(const std::string& progId, int tags, int rate) {
  talvern::testing::TaOPCClientApi api;
  if (!api.Load()) return 3;
  const int32_t c = api.ConnectOPC("", progId.c_str(), -1);
  float deadband = 0;
  // The rate goes in by pointer and comes back as the group's rate, which is what "ready" reports.
  const int32_t g = api.AddOPCGroup(c, "", &rate, &deadband);
  for (int i = 0; i < tags; ++i) {
    // A failed subscription exits with 4 before "ready" is printed.
    if (api.AddOPCItem(c, g, TagName(i).c_str()) < 0) return 4;
  }
  // Lower than the default because up to 16 clients can run at once. It is set before
  // notifications start, since OnChange reads cap under the mutex and this write takes no lock.
  talvern::bench::Delays().cap = 4'000'000;
  api.EnableOPCNotification(c, talvern::bench::OnChange);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // initial values pass by
  // Discards the initial values delivered after subscribing, so only changes made by the updater
  // are counted.
  talvern::bench::ResetDelays();
  std::printf("ready %d\n", rate);
  std::fflush(stdout);
  char line[64];
  // Any line, in practice "stop" from StopAndCollect, ends the wait; end of input returns 5
  // without printing.
  if (!std::fgets(line, sizeof line, stdin)) return 5;
  // Notifications go off first so the count and delays stay fixed while they are printed.
  api.EnableOPCNotification(c, nullptr);
  talvern::bench::PrintDelays();
  return 0;  // the kit closes the connection at exit
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--client") return Client(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  const int tags = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 50;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::vector<int> clientCounts;
  // Each argument from the fourth on is a client count; the runs follow one another against the
  // same tags.
  for (int i = 4; i < argc; ++i) clientCounts.push_back(std::atoi(argv[i]));
  if (clientCounts.empty()) clientCounts = {1, 4, 16};

  // Registration goes to a scratch hive, never to the machine's.
  char scratch[] = "/tmp/talvern-bench-XXXXXX";
  if (!mkdtemp(scratch)) return 2;
  setenv("TALVERN_MACHINE_HIVE", (std::string(scratch) + "/machine.hive").c_str(), 1);
  setenv("XDG_DATA_HOME", (std::string(scratch) + "/data").c_str(), 1);
  // The pid in the name keeps two runs at once from registering under the same name.
  const std::string progId = "TalvernBench.Server" + std::to_string(getpid());
  const CLSID clsid{0x7E57BE4C, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
  char self[4096] = {};
  // self is zero-filled and readlink may fill at most sizeof self - 1 bytes, so the path stays
  // terminated.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
  UpdateRegistry(clsid, progId.c_str(), "Bench", self);
  std::vector<TagHandle> handles;
  for (int i = 0; i < tags; ++i) handles.push_back(CreateTag(TagName(i).c_str(), MakeDouble(0), OPC_QUALITY_GOOD, FALSE));
  // Every tag is created before the kit starts.
  if (!InitTaOPCSvr(clsid, static_cast<unsigned>(rate))) return 1;

  std::printf("%d tags, requested rate %d ms, %d s per run\n", tags, rate, seconds);
  std::printf("clients  UpdateTag/s  delivered/s per client  delivered/s total  delay p50 ms  p99 ms  max ms\n");
  for (int n : clientCounts) {
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
          self, "--client", progId, std::to_string(tags), std::to_string(rate)}));
    }
    for (auto& c : clients) {
      if (c->ReadLine(600000).rfind("ready", 0) != 0) {
        std::printf("a client failed to subscribe\n");
        return 1;
      }
    }
    std::atomic<bool> stop{false};
    std::atomic<long> updates{0};
    // The updater runs unpaced, so UpdateTag/s is the most the kit accepts while clients listen;
    // each pass gives every tag the same new value.
    std::thread updater([&] {
      double v = 0;
      while (!stop) {
        v += 1;
        for (TagHandle h : handles) UpdateTag(h, MakeDouble(v), OPC_QUALITY_GOOD);
        updates += static_cast<long>(handles.size());
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    // Joining before collecting means no updates arrive while clients are being stopped.
    updater.join();
    const talvern::bench::ClientTotals got = talvern::bench::StopAndCollect(clients);
    // Rates divide by the requested seconds, not measured time: 2,000,000 received in 5 s by 4
    // clients prints 400000 total and 100000 per client; the delays are the worst client's.
    std::fputs(talvern::platform::FormatC("%7d  %11.0f  %22.0f  %17.0f  %12.1f  %6.1f  %6.1f\n", n,
                                          updates / double(seconds), got.received / double(seconds) / n,
                                          got.received / double(seconds), got.p50, got.p99, got.max)
                   .c_str(),
               stdout);
    std::fflush(stdout);
  }
  // The kit stops and the registration goes before the scratch hive is deleted.
  UninitTaOPCSvr();
  UnregisterServer(clsid, progId.c_str());
  std::filesystem::remove_all(scratch);
  return 0;
}
