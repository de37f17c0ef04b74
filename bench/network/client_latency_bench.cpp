// The delay from an instrument's reply to the client's data change, through the whole road: the
// simulator answers, TAKyrelOPC (a child process) polls it with a read interval of 0 on a kept
// connection and publishes through its kit, and a client of the client kit hears the change.
// Everything runs under a temporary folder and a bus daemon of its own.
//
//   client_latency_bench [changes]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kits/opcclient/WTClient.h"
#include "platform/paths/windows_path.h"
#include "tools/regtool/reg_file.h"
#include "tools/simulator/simulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A bus daemon of our own; its address goes into the environment of everything started after it.
pid_t StartBus() {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, out[1]);
  close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char chunk[512];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  const auto nl = line.find('\n');
  if (nl == std::string::npos) return -1;
  setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(0, nl).c_str(), 1);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool WaitForLog(const std::string& text, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string path = talvern::platform::MapWindowsPath("C:\\TAOPC.txt");
  while (Clock::now() < end) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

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

void OnDataChange(int32_t, int32_t, int32_t, const WTVariant* value, const WTFileTime*, int32_t quality) {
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
  const pid_t server = Spawn({TAKYRELOPC_PATH}, -1);
  if (server <= 0 || !WaitForLog("Setup Comm and Tags\r\n", 30000)) {
    std::fprintf(stderr, "the server did not start\n");
    Stop(server);
    return 1;
  }
  const int32_t client = ConnectOPC("", "TalvernOPC.Kyrel", -1);
  int32_t rate = 0;  // the kit's base rate
  float deadband = 0;
  const int32_t group = client > 0 ? AddOPCGroup(client, "bench", &rate, &deadband) : -1;
  if (group <= 0 || EnableOPCNotification(client, &OnDataChange) != 0 ||
      AddOPCItem(client, group, "127_0_0_1.K1.Reading") <= 0) {
    std::fprintf(stderr, "the client could not connect\n");
    Stop(server);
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
  // The server ends by itself after its last client; give it time, then make it.
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = waitpid(server, nullptr, WNOHANG) == server;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) Stop(server);

  if (delays.empty()) {
    std::fprintf(stderr, "no change reached the client\n");
    return 1;
  }
  std::sort(delays.begin(), delays.end());
  double sum = 0;
  for (double d : delays) sum += d;
  std::printf("| changes | group rate | p50 | p99 | max | mean | missed |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  std::printf("| %zu | %d ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %d |\n", delays.size(), rate,
              Percentile(delays, 0.5), Percentile(delays, 0.99), delays.back(), sum / static_cast<double>(delays.size()),
              missed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 300;
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/talvern-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  const std::string root = dir;
  setenv("TALVERN_MACHINE_HIVE", (root + "/machine.hive").c_str(), 1);
  setenv("TALVERN_USER_HIVE", (root + "/user.hive").c_str(), 1);
  setenv("TALVERN_DRIVE_C", (root + "/drive_c").c_str(), 1);
  setenv("TALVERN_DRIVE_D", (root + "/drive_d").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t bus = StartBus();
  int rc = 1;
  if (bus > 0)
    rc = Run(changes);
  else
    std::fprintf(stderr, "dbus-daemon did not start\n");
  Stop(bus);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return rc;
}
