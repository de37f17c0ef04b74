#pragma once
// The state of the server kit shared by its flat functions and its bus front end.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kits/opcserver/TaOPCSvr.h"
#include "kits/opcserver/tag_table.h"

namespace talvern::opc {

class BusServer;

struct ServerKit {
  static ServerKit& Get();

  TagTable tags;
  std::atomic<WriteNotificationProc> onWrite{nullptr};
  std::atomic<bool> convertWrites{true};
  std::atomic<UnknownItemProc> onUnknown{nullptr};
  std::atomic<ItemRemovalProc> onRemoval{nullptr};
  std::atomic<DisconnectProc> onDisconnect{nullptr};
  std::atomic<EventMsgProc> onEvent{nullptr};
  std::atomic<int> clients{0};
  std::atomic<bool> security{false};
  std::atomic<bool> holdCalls{false};
  const std::uint64_t startTime = FileTimeNow();

  std::mutex mutex;                         // guards the fields below
  std::string vendor;
  std::map<std::string, DWORD> users;       // account -> access mask
  std::map<std::string, std::string> progIds;  // class id text -> ProgID, from UpdateRegistry
  BusServer* bus = nullptr;                 // lives on the kit thread

  void Trace(const std::string& text) const {
    if (auto cb = onEvent.load()) cb(text.c_str());
  }
  // An account may use the server when security is off or it was defined with some access.
  bool Allows(const std::string& account) {
    if (!security) return true;
    std::lock_guard lock(mutex);
    auto it = users.find(account);
    return it != users.end() && it->second != 0;
  }
};

// Registry side of the kit (registration.cpp).
std::string ProgIdOfClass(const CLSID& classId);
bool WriteClassRegistration(const CLSID& classId, const std::string& progId,
                            const std::string& description, const std::string& exePath);
bool RemoveClassRegistration(const CLSID& classId, const std::string& progId);

}  // namespace talvern::opc
