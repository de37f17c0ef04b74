/*
 * Stands in for the client kit in memory, so window tests run without a server. Each override
 * first records a call text through Enter, which throws LoggerError instead when `missing` is set,
 * and then answers from the public fields a test fills beforehand. ConnectOPC gives connection 7
 * unless the server is listed in stoppedServers. AddOPCGroup numbers groups from 1, and AddOPCItem
 * hands out item handles from 101 in call order, remembering each name so that ReadOPCItem can map
 * a handle back to the item whose value and quality it copies. Tests run code inside calls through
 * onItemCall and onRead, and count recorded calls by prefix with Count.
 */
#pragma once
// A client kit in memory: servers, items with values and qualities, and a record of every call.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "logger/client_kit.h"
#include "logger/logger_error.h"

namespace talvern::logger::testing {

// The quality defaults to 192, which the window tests expect to read as GOOD.
struct FakeItem {
  std::string name;
  VARIANT value;
  std::int32_t quality = 192;
};

// One recorded WriteOPCItem call, with the handle, value and async flag as they were passed.
struct FakeWrite {
  std::int32_t item;
  VARIANT value;
  std::int32_t async;
};

class FakeKit : public ClientKit {
 public:
  std::vector<std::string> servers;
  std::vector<FakeItem> items;
  std::vector<std::string> calls;      // "ConnectOPC TalvernOPC.Kyrel", "AddOPCItem 1 A.B", ...
  std::vector<FakeWrite> writes;
  // Whatever rate is asked for, AddOPCGroup writes back this one as granted.
  std::int32_t grantedRate = 1000;
  bool missing = false;                // every call fails as a missing library does
  int missingError = ENOENT;           // the system's error code of that failure
  std::function<void()> onItemCall;    // runs inside NumberOfOPCItems and GetOPCItemName
  std::function<void()> onRead;        // runs first in ReadOPCItem (a server that does not answer)
  std::vector<std::string> stoppedServers;  // ConnectOPC to these gives -1

  // The machine argument is ignored; the count is the size of `servers`.
  std::int32_t NumberOfOPCServers(std::int32_t, const char*) override {
    Enter("NumberOfOPCServers");
    return static_cast<std::int32_t>(servers.size());
  }
  std::int32_t GetOPCServerName(std::int32_t index, char* buffer, std::int32_t size) override {
    Enter("GetOPCServerName");
    // at() throws std::out_of_range for an index past the list.
    Fill(buffer, size, servers.at(static_cast<std::size_t>(index)));
    return 0;
  }
  std::int32_t ConnectOPC(const char* machine, const char* progId, std::int32_t buffering) override {
    // For example, an empty machine, TalvernOPC.Kyrel and buffering -1 record "ConnectOPC
    // |TalvernOPC.Kyrel|-1", which the tests count.
    Enter("ConnectOPC " + std::string(machine) + "|" + progId + "|" + std::to_string(buffering));
    return std::find(stoppedServers.begin(), stoppedServers.end(), progId) == stoppedServers.end() ? 7 : -1;
  }
  std::int32_t EnableShutdownNotification(std::int32_t connection, kit::ShutdownProc callback) override {
    Enter("EnableShutdownNotification " + std::to_string(connection));
    // The callback is called at once with the connection, so anything it did would show in the
    // test.
    if (callback) callback(connection);  // the logger's callback must do nothing
    return 0;
  }
  std::int32_t NumberOfOPCItems(std::int32_t connection) override {
    Enter("NumberOfOPCItems");
    // The hook runs before the failed-connection check, so it runs for connection -1 too.
    if (onItemCall) onItemCall();
    if (connection == -1) return 0;  // as the kit answers for a connection that failed
    return static_cast<std::int32_t>(items.size());
  }
  std::int32_t GetOPCItemName(std::int32_t, std::int32_t index, char* buffer, std::int32_t size) override {
    Enter("GetOPCItemName " + std::to_string(index) + " " + std::to_string(size));
    if (onItemCall) onItemCall();
    Fill(buffer, size, items.at(static_cast<std::size_t>(index)).name);
    return 0;
  }
  std::int32_t AddOPCGroup(std::int32_t, const char* name, std::int32_t* rate, float*) override {
    // The requested rate is recorded before it is overwritten; the returned group numbers run 1,
    // 2, and so on.
    Enter("AddOPCGroup '" + std::string(name) + "' " + std::to_string(*rate));
    *rate = grantedRate;
    return ++groups_;
  }
  std::int32_t AddOPCItem(std::int32_t, std::int32_t group, const char* itemName) override {
    Enter("AddOPCItem " + std::to_string(group) + " " + itemName);
    handles_.push_back(itemName);
    // The first item gets 101 and the second 102; ReadOPCItem undoes this with item - 101.
    return static_cast<std::int32_t>(handles_.size()) + 100;
  }
  std::int32_t ReadOPCItem(std::int32_t, std::int32_t, std::int32_t item, VARIANT* value, FILETIME* stamp,
                           std::int32_t* quality) override {
    // The hook runs before Enter, so a read held in the hook is recorded only once it is let go.
    if (onRead) onRead();
    Enter("ReadOPCItem " + std::to_string(item));
    // at() throws for a handle never handed out.
    const std::string name = handles_.at(static_cast<std::size_t>(item - 101));
    // When names repeat, the last matching item wins; when none matches, the outputs are left as
    // they were and 0 is still returned.
    for (const auto& it : items) {
      if (it.name == name) {
        *value = it.value;
        *quality = it.quality;
        *stamp = platform::TicksToFileTime(1);
      }
    }
    return 0;
  }
  std::int32_t ConvertFileTimeToVBDate(const FILETIME*, double* date) override {
    Enter("ConvertFileTimeToVBDate");
    *date = 45000.5;
    return 0;
  }
  std::int32_t WriteOPCItem(std::int32_t, std::int32_t, std::int32_t item, const VARIANT* value,
                            std::int32_t async) override {
    Enter("WriteOPCItem " + std::to_string(item));
    writes.push_back({item, *value, async});
    return 0;
  }
  std::int32_t RemoveOPCGroup(std::int32_t connection, std::int32_t group) override {
    Enter("RemoveOPCGroup " + std::to_string(connection) + " " + std::to_string(group));
    return 0;
  }
  std::int32_t DisconnectOPC(std::int32_t connection) override {
    Enter("DisconnectOPC " + std::to_string(connection));
    return 0;
  }

  // rfind(prefix, 0) == 0 tests for a prefix, so "ConnectOPC" counts every connect whatever its
  // server.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  void Enter(const std::string& call) {
    // The throw comes before recording, so while `missing` is set `calls` does not grow; the error
    // carries missingError.
    if (missing) throw LoggerError(kErrKitMissing, "File not found: TaOPCClient", missingError);
    calls.push_back(call);
  }
  // Writes the name and its zero only, leaving older bytes behind it as a real kit may.
  static void Fill(char* buffer, std::int32_t size, const std::string& text) {
    // At most `size` bytes are copied, and the zero only fits after a shorter name: "A.B" into a
    // 3-byte buffer leaves A, dot and B with no terminator.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, text.data(), n);
    if (n < static_cast<std::size_t>(size)) buffer[n] = 0;
  }
  // Last group number handed out by AddOPCGroup.
  std::int32_t groups_ = 0;
  // Item names in handle order, at index handle - 101.
  std::vector<std::string> handles_;
};

}  // namespace talvern::logger::testing
