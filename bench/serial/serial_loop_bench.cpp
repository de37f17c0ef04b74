// Items per second that the serial polling loop reads on one line, with the simulator answering on a
// pseudo-terminal at the wire time of 9600 baud 7O1, set against two limits:
//   - the wire time: request and reply characters at 10 bits each, nothing else;
//   - the schedule the loop prescribes: after the reply's last byte a read only ends once the
//     port's interval time-out has passed (the read asks for BufSize bytes, more than a reply
//     holds), and each cycle waits ReadInterval before its first item (before every item when
//     ReadInterval is above 1000 ms).
// Not a test: it prints figures. Usage: serial_loop_bench [seconds per run, default 10]
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/serial/port_names.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "server/comm/comm_server.h"
#include "server/comm/polling_threads.h"
#include "server/protocol/tag_driver_b.h"
#include "tools/simulator/simulator.h"

namespace {

using namespace talvern;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr char kFrame[] = "7O1";
constexpr int kInstruments = 4;

// Counts good publications; everything else is dropped.
class CountingCore : public server::ICommCore {
 public:
  std::atomic<long> good{0};
  server::TagHandle CreateTag(const char*, const server::VARIANT&, unsigned short, server::BOOL) override { return 0; }
  server::BOOL RemoveTag(server::TagHandle) override { return 1; }
  server::BOOL UpdateTag(server::TagHandle, const server::VARIANT&, unsigned short quality) override {
    if (quality == server::kQualityGood) ++good;
    return 1;
  }
  server::BOOL SuspendTagUpdates(server::TagHandle, server::BOOL) override { return 1; }
  server::BOOL SetItemLevelAlarm(server::TagHandle, int, float, server::DWORD, server::BOOL) override { return 1; }
  server::BOOL UserAEMessage(const char*, server::DWORD) override { return 1; }
  void LogMessage(std::string_view) override {}
  void LogDeviceEvent(std::string_view, std::int32_t code, std::int32_t error, std::string_view text,
                      std::string_view) override {
    if (code >= 0 && code != 102) std::printf("  log %d %#x %.*s\n", code, error, static_cast<int>(text.size()), text.data());
  }
  platform::Waitable& ConfigLoadedEvent() override { return loaded; }
  platform::Event loaded{true, true};
};

struct Run {
  const char* name;
  bool rs485;
  int readInterval;
  int items;
};

double CharMs(int chars) { return chars * 10.0 * 1000.0 / kBaud; }

void Measure(const Run& run, double seconds) {
  CountingCore core;
  server::CommServer device;
  device.SetCore(&core);
  device.CreateStopEvent();
  device.CommDevice = 3;
  device.deviceName = "COM7";
  device.Serial = run.rs485 ? "9600,o,7,1 RS485 fixed" : "9600,o,7,1 RS232 fixed";
  device.rs485 = run.rs485 ? 1 : 0;
  device.ReadInterval = run.readInterval;
  std::string request, reply;
  for (int i = 0; i < run.items; ++i) {
    auto item = std::make_shared<server::CTagDriverB>();
    item->ResetTagItem();
    char text[16];
    std::snprintf(text, sizeof text, "*%02XX01\r", 1 + i % kInstruments);
    item->request = text;
    item->responseCode = 10;
    item->deviceType = 12;
    item->commDevice = &device;
    item->baseSlot = 3 * (i % kInstruments);
    device.AddItem(item);
    request = text;
  }
  reply = request.substr(1, 5) + "123.456\r";  // as the simulator answers

  device.StartThread(server::SerialThreadProc, platform::THREAD_PRIORITY_HIGHEST);
  const auto warm = Clock::now() + 30s;
  while (core.good == 0 && Clock::now() < warm) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(run.readInterval > 1000 ? 0 : 500));
  const long first = core.good;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long counted = core.good - first;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  device.SetStop();
  device.JoinThread();

  // A real line carries the request too; the pseudo-terminal delivers it at once and paces only
  // the reply, so the rig's own schedule leaves the request's wire time out.
  const double requestMs = CharMs(static_cast<int>(request.size()));
  const double wireMs = requestMs + CharMs(static_cast<int>(reply.size()));
  const double intervalTimeout = run.rs485 ? 200.0 : device.ReadIntTO;
  auto cycle = [&](double perItemMs) {
    return run.readInterval > 1000 ? run.items * (perItemMs + run.readInterval) : run.items * perItemMs + run.readInterval;
  };
  const double lineCycle = cycle(wireMs + intervalTimeout);
  const double ptyCycle = cycle(wireMs - requestMs + intervalTimeout);
  std::printf("%-26s %2d items %7.2f/s | wire limit %5.1f/s | schedule: line %6.2f/s, this rig %6.2f/s\n", run.name,
              run.items, counted / elapsed, 1000.0 / wireMs, run.items * 1000.0 / lineCycle,
              run.items * 1000.0 / ptyCycle);
  std::fflush(stdout);
  std::this_thread::sleep_for(300ms);  // the tail of a reply cut off by the stop has passed
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  char folder[] = "/tmp/serial_loop_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("TALVERN_MACHINE_HIVE", (std::string(folder) + "/machine.hive").c_str(), 1);
  setenv("TALVERN_USER_HIVE", (std::string(folder) + "/user.hive").c_str(), 1);

  sim::Simulator simulator;
  for (int a = 1; a <= kInstruments; ++a) simulator.AddInstrument(a, 12);
  sim::SimulatorOptions options;
  options.tcp = false;
  options.pty = true;
  options.baud = kBaud;
  options.frame = kFrame;
  options.matchLine = true;
  std::string error;
  if (!simulator.Start(options, &error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  for (int a = 1; a <= kInstruments; ++a) simulator.SetReading(a, 1, 123.456);
  platform::ScopedKey key;
  if (platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, platform::kSerialCommKey, "", platform::KEY_ALL_ACCESS,
                               key.out(), nullptr) != platform::ERROR_SUCCESS ||
      platform::RegSetString(key.get(), simulator.PtyPath(), "COM7", true) != platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot register the line\n");
    return 1;
  }

  std::printf("one line at %d baud %s, replies paced by the simulator, %.0f s per run\n", kBaud, kFrame, seconds);
  for (const Run& run : {Run{"RS-232, ReadInterval 100", false, 100, 8}, Run{"RS-232, ReadInterval 100", false, 100, 1},
                         Run{"RS-485, ReadInterval 100", true, 100, 8}, Run{"RS-232, ReadInterval 2500", false, 2500, 4}})
    Measure(run, run.readInterval > 1000 ? 4 * seconds : seconds);
  simulator.Stop();
  std::filesystem::remove_all(folder);
  return 0;
}
