#pragma once
// The device server's own face, beside its instrument port: the reading web pages over HTTP and
// the configuration port that asks for a password and lists the settings. Loopback only; each
// listener on its own port (0 = any free port). For the diagnostics tool's tests.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvern::sim {

struct DeviceServerOptions {
  std::string bindAddress = "127.0.0.1";  // 127.0.0.0/8 or "localhost" only
  bool web = true;
  std::uint16_t webPort = 0;
  bool settings = true;
  std::uint16_t settingsPort = 0;
  std::string password = "58142736";
};

// A reading page as the device server serves it (title and the F(R( reading marker).
std::string ReadingPage(const std::string& title, const std::string& reading);

class DeviceServerPages {
 public:
  DeviceServerPages();
  ~DeviceServerPages();
  DeviceServerPages(const DeviceServerPages&) = delete;
  DeviceServerPages& operator=(const DeviceServerPages&) = delete;

  bool Start(const DeviceServerOptions& options, std::string* error);
  void Stop();
  std::uint16_t WebPort() const { return webPort_; }
  std::uint16_t SettingsPort() const { return settingsPort_; }

  // What GET `path` answers ("/tpreaddev.htm"); a path without a page gets 404. Both reading
  // pages are there from the start.
  void SetPage(const std::string& path, int status, const std::string& body);
  void RemovePage(const std::string& path);
  // The settings listing sent after the command "P" (lines ending in CR LF); the connection then ends.
  void SetListing(const std::string& listing);

  // Every HTTP request as received (up to its empty line), and every line sent to the settings port.
  std::vector<std::string> HttpRequests() const;
  std::vector<std::string> SettingsLines() const;

 private:
  struct Page {
    int status = 200;
    std::string body;
  };
  struct Connection;
  void Run();
  void HandleHttp(Connection& c);
  void HandleSettings(Connection& c);

  mutable std::mutex mutex_;  // guards pages_, listing_, the records
  std::map<std::string, Page> pages_;
  std::string listing_;
  std::vector<std::string> httpRequests_;
  std::vector<std::string> settingsLines_;
  std::string password_;
  int webFd_ = -1;
  int settingsFd_ = -1;
  int stopFd_ = -1;
  std::uint16_t webPort_ = 0;
  std::uint16_t settingsPort_ = 0;
  std::thread thread_;
};

}  // namespace talvern::sim
