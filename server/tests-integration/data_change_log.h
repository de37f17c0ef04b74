#pragma once
// What the integration tests share: a configuration of one TCP device server on the simulator's
// port, the server started on it with a subscribed client, and the data changes that the client
// kit delivers on its own thread, gathered for waiting.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kits/opcclient/TaOPCClient.h"
#include "platform/com/variant.h"
#include "server/app/tests/server_harness.h"
#include "tools/regtool/reg_file.h"

namespace talvern::server::testing {

// A .reg text: the Server key (logging on, not staying active) and the communication device
// "127_0_0_1" at the simulator's port, followed by `keys` (the measurement device sections).
inline std::string DeviceServerConfig(int port, int readInterval, int responseWaitTime, const std::string& model,
                                      const std::string& keys) {
  char numbers[200];
  std::snprintf(numbers, sizeof numbers,
                "\"PortNumber\"=dword:%08x\n\"ReadInterval\"=dword:%08x\n\"ResponseWaitTime\"=dword:%08x\n",
                port, readInterval, responseWaitTime);
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC";
  return "REGEDIT4\n\n" + root + "\\Server]\n\"Logging\"=dword:00000001\n\"StayActive\"=dword:00000000\n\n" +
         root + "\\CommDevices]\n\"Version\"=\"2.1.0\"\n\n" +
         root + "\\CommDevices\\127_0_0_1]\n\"Serial\"=\"9600,o,7,1 RS232 fixed\"\n\"CommDevice\"=dword:00000004\n"
         "\"Locator\"=\"127.0.0.1\"\n\"Device\"=\"" + model + "\"\n" + numbers + "\n" + keys;
}
// The section line of a measurement device key below "127_0_0_1".
inline std::string DeviceKey(const std::string& name) {
  return "[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\127_0_0_1\\" + name + "]\n";
}

struct Change {
  int32_t item;
  double value;      // NaN for a text or a value that is no number
  std::string text;  // the text of a text value
  int32_t quality;
};

// Data changes come on a kit thread through a plain function pointer, so they gather here.
class ChangeLog {
 public:
  void Add(Change c) {
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(c));
    cv_.notify_all();
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return changes_.size();
  }
  std::vector<Change> Since(size_t mark, int32_t item) const {
    std::lock_guard lock(mutex_);
    std::vector<Change> of;
    for (size_t i = mark; i < changes_.size(); ++i)
      if (changes_[i].item == item) of.push_back(changes_[i]);
    return of;
  }
  // Waits until the item's latest change satisfies the test.
  bool WaitFor(int32_t item, const std::function<bool(const Change&)>& test, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
        if (it->item == item) return test(*it);
      return false;
    });
  }
  // The item's changes as "value/quality" words, for failure messages.
  std::string Describe(int32_t item) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const Change& c : changes_)
      if (c.item == item) out += (c.text.empty() ? std::to_string(c.value) : c.text) + "/" + std::to_string(c.quality) + " ";
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    changes_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Change> changes_;
};

inline ChangeLog& Changes() {
  static ChangeLog log;
  return log;
}

// The client kit's data-change callback: every change into Changes().
inline void OnDataChange(int32_t, int32_t, int32_t item, const TaVariant* value, const TaFileTime*, int32_t quality) {
  Change c{item, std::nan(""), {}, quality};
  if (value->vt == platform::VT_BSTR) {
    c.text = value->bstrVal;
  } else {
    TaVariant number;
    if (platform::VariantChangeType(&number, value, 0, platform::VT_R8) == platform::S_OK) c.value = number.dblVal;
  }
  Changes().Add(std::move(c));
}

// Imports `config`, starts the server and connects a client whose group of 100 ms reports every
// change to Changes(). A failed step fails the test (check with ASSERT_NO_FATAL_FAILURE).
inline void StartSubscribedServer(const std::string& config, std::unique_ptr<ServerProcess>& server, int32_t& client,
                                  int32_t& group, int timeoutMs = 60000) {
  std::string error;
  ASSERT_TRUE(regfile::ImportRegText(config, error)) << error;
  server = std::make_unique<ServerProcess>();
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(WaitForLog("Setup Comm and Tags\r\n", timeoutMs)) << ReadLogFile();
  client = ConnectOPC("", "TalvernOPC.Kyrel", -1);
  ASSERT_GT(client, 0);
  ASSERT_EQ(EnableOPCNotification(client, &OnDataChange), 0);
  int32_t rate = 100;
  float deadband = 0;
  group = AddOPCGroup(client, "g", &rate, &deadband);
  ASSERT_GT(group, 0);
}

}  // namespace talvern::server::testing
