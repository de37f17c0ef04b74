// The delay from an instrument's reply to the client's data change, through the whole road: the
// simulator answers, TAKyrelOPC (a child process) polls it with a read interval of 0 on a kept
// connection and publishes through its kit, and a client of the client kit hears the change.
// Everything runs under a temporary folder and a bus daemon of its own.
//
//   client_latency_bench [changes]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/TaOPCClient.h"
#include "platform/com/c_locale_text.h"
#include "platform/com/variant.h"
#include "server/app/tests/server_harness.h"
#include "testing/private_bus.h"
#include "testing/test_environment.h"
#include "tools/regtool/reg_file.h"
#include "tools/simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ConfigText(int port) {
  char text[1200];
  std::snprintf(text, sizeof text,
                "REGEDIT4\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\Server]\n"
                "\"Logging\"=dword:00000001\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\127_0_0_1]\n"
                "\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\"CommDevice\"=dword:00000004\n"
                "\"Locator\"=\"127.0.0.1\"\n\"PortNumber\"=dword:%08x\n\"ReadInterval\"=dword:00000000\n"
                "\"Device\"=\"XNS-2\"\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\127_0_0_1\\K1]\n"
                "\"_tagReading\"=\"*01X01\\\\r~10~0~0~R~\"\n",
                port);
  return text;
}

// The latest data change, stamped when the client kit delivered it.
struct Latest {
  std::mutex mutex;
  std::condition_variable cv;
  double value = 0;
  Clock::time_point when;
} latest;

void OnDataChange(int32_t, int32_t, int32_t, const TaVariant* value, const TaFileTime*, int32_t quality) {
  const auto now = Clock::now();
  if (value->vt != talvern::platform::VT_R8 || quality != 192) return;
  std::lock_guard lock(latest.mutex);
  latest.value = value->dblVal;
  latest.when = now;
  latest.cv.notify_all();
}

double Percentile(std::vector<double> sorted, double p) {
  const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
  return sorted[i];
}

int Run(int changes) {
  talvern::sim::Simulator sim;
  sim.AddInstrument(1, 0);
  sim.SetReading(1, 1, 1.0);
  std::string error;
  if (!sim.Start(talvern::sim::SimulatorOptions{}, &error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  if (!talvern::regfile::ImportRegText(ConfigText(sim.Port()), error)) {
    std::fprintf(stderr, "configuration: %s\n", error.c_str());
    return 1;
  }
  talvern::server::testing::ServerProcess server;
  if (!server.Started() || !talvern::server::testing::WaitForLog("Setup Comm and Tags\r\n", 30000)) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const int32_t client = ConnectOPC("", "TalvernOPC.Kyrel", -1);
  int32_t rate = 0;  // the kit's base rate
  float deadband = 0;
  const int32_t group = client > 0 ? AddOPCGroup(client, "bench", &rate, &deadband) : -1;
  if (group <= 0 || EnableOPCNotification(client, &OnDataChange) != 0 ||
      AddOPCItem(client, group, "127_0_0_1.K1.Reading") <= 0) {
    std::fprintf(stderr, "the client could not connect\n");
    return 1;
  }

  // A random pause before each change keeps it out of step with the kit's update tick.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause(0, 60);
  std::vector<double> delays;
  int missed = 0;
  for (int i = 0; i < changes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const double value = 100.0 + i * 0.125;
    sim.ClearRecord();
    const auto set = Clock::now();
    sim.SetReading(1, 1, value);
    std::unique_lock lock(latest.mutex);
    if (!latest.cv.wait_for(lock, std::chrono::seconds(5), [&] { return latest.value == value; })) {
      ++missed;
      continue;
    }
    const auto heard = latest.when;
    lock.unlock();
    // The first request after the change was answered with it, as soon as it was received.
    for (const auto& r : sim.Record()) {
      if (r.time >= set && r.text == "*01X01") {
        delays.push_back(std::chrono::duration<double, std::milli>(heard - r.time).count());
        break;
      }
    }
  }
  DisconnectOPC(client);
  // The server ends by itself after its last client; give it time, then make it (on leaving).
  server.WaitForExit(30000);

  if (delays.empty()) {
    std::fprintf(stderr, "no change reached the client\n");
    return 1;
  }
  std::sort(delays.begin(), delays.end());
  double sum = 0;
  for (double d : delays) sum += d;
  std::printf("| changes | group rate | p50 | p99 | max | mean | missed |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  std::fputs(talvern::platform::FormatC("| %zu | %d ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %d |\n", delays.size(),
                                        rate, Percentile(delays, 0.5), Percentile(delays, 0.99), delays.back(),
                                        sum / static_cast<double>(delays.size()), missed)
                 .c_str(),
             stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 300;
  return talvern::testing::RunInPrivateWorld(TAKYRELOPC_DIR, [&] { return Run(changes); });
}
