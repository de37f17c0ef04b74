/*
 * Records every call a device or the loader makes on the core interface, so a test can read back
 * created tags, published updates, suspends, alarms, messages and log lines afterwards. Tags get
 * handles counting up from firstHandle in creation order. Removing a tag only flags it, so handles
 * never shift, and Find maps a handle back by subtracting the base. Every recording method takes
 * the one mutex, so a test reading the vectors while a device thread runs must hold that mutex
 * too. The test sets the configLoaded event itself before starting a device.
 */
#pragma once
// A server core that records what devices and the loader ask of the kit and the log.
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/c_locale_text.h"
#include "server/comm/comm_server.h"

namespace talvern::server::testing {

class FakeCommCore : public ICommCore {
 public:
  struct Tag {
    std::string name;
    VARIANT value;
    unsigned short quality = 0;
    BOOL writable = 0;
    bool suspended = false;
    bool removed = false;
  };
  struct Update {
    TagHandle tag;
    VARIANT value;
    unsigned short quality;
  };
  struct Alarm {
    TagHandle tag;
    int level;
    float limit;
    DWORD severity;
  };
  struct DeviceLine {
    std::string device;
    std::int32_t code;
    std::int32_t error;
    std::string text;
    std::string extra;
  };

  TagHandle CreateTag(const char* name, const VARIANT& value, unsigned short quality,
                      BOOL writable) override {
    std::lock_guard lock(mutex);
    // A live tag whose name matches, ignoring case, makes the create return -1. A removed tag's
    // name can be used again, but its slot stays: with firstHandle 100, the third tag created gets
    // 102 even if the first was removed.
    for (const auto& t : tags)
      if (!t.removed && tree_equal(t.name, name)) return -1;
    tags.push_back({name, value, quality, writable, false, false});
    return static_cast<TagHandle>(tags.size() - 1 + firstHandle);
  }
  BOOL RemoveTag(TagHandle tag) override {
    std::lock_guard lock(mutex);
    // The handle is recorded even when it names no tag, so a test also sees removes of unknown
    // handles.
    removedTags.push_back(tag);
    if (auto* t = Find(tag)) t->removed = true;
    return 1;
  }
  BOOL UpdateTag(TagHandle tag, const VARIANT& value, unsigned short quality) override {
    std::lock_guard lock(mutex);
    updates.push_back({tag, value, quality});
    return 1;
  }
  BOOL SuspendTagUpdates(TagHandle tag, BOOL suspend) override {
    std::lock_guard lock(mutex);
    suspendCalls.push_back({tag, suspend});
    updatesAtSuspendCall.push_back(updates.size());
    // Only a known handle has its flag changed, and any nonzero suspend counts as true.
    if (auto* t = Find(tag)) t->suspended = suspend != 0;
    return 1;
  }
  // The last argument is neither checked nor recorded.
  BOOL SetItemLevelAlarm(TagHandle tag, int level, float limit, DWORD severity, BOOL) override {
    std::lock_guard lock(mutex);
    alarms.push_back({tag, level, limit, severity});
    return 1;
  }
  BOOL UserAEMessage(const char* text, DWORD severity) override {
    std::lock_guard lock(mutex);
    messages.emplace_back(text, severity);
    return 1;
  }
  void LogMessage(std::string_view text) override {
    std::lock_guard lock(mutex);
    logMessages.emplace_back(text);
  }
  void LogDeviceEvent(std::string_view deviceName, std::int32_t code, std::int32_t error,
                      std::string_view text, std::string_view extra) override {
    std::lock_guard lock(mutex);
    deviceLines.push_back({std::string(deviceName), code, error, std::string(text), std::string(extra)});
  }
  platform::Waitable& ConfigLoadedEvent() override { return configLoaded; }

  Tag* Find(TagHandle tag) {
    // A handle below firstHandle, or past the last tag created, gives nullptr. With the base at
    // 100, handle 101 maps to index 1. Removed tags are still returned.
    const auto i = static_cast<std::size_t>(tag - firstHandle);
    return tag >= firstHandle && i < tags.size() ? &tags[i] : nullptr;
  }
  static bool tree_equal(const std::string& a, const std::string& b) { return platform::EqualsNoCase(a, b); }

  std::mutex mutex;
  // Changing this after tags exist shifts Find's mapping for every earlier handle.
  TagHandle firstHandle = 100;
  std::vector<Tag> tags;
  std::vector<Update> updates;
  std::vector<std::pair<TagHandle, BOOL>> suspendCalls;
  std::vector<std::size_t> updatesAtSuspendCall;  // how many updates came before each suspend call
  std::vector<Alarm> alarms;
  std::vector<std::pair<std::string, DWORD>> messages;
  std::vector<std::string> logMessages;
  std::vector<DeviceLine> deviceLines;
  std::vector<TagHandle> removedTags;
  platform::Event configLoaded{true, false};
};

}  // namespace talvern::server::testing
