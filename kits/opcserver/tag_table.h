#pragma once
// The kit's tag table: every tag the server created, its value, quality, time stamp, rights,
// suspension and level alarms, with the change counters that groups use to find what is new.
// Thread-safe; never calls out while holding its lock.
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kits/opcserver/opc_types.h"

namespace talvern::opc {

struct TagSnapshot {
  TagHandle handle = kNoTag;
  std::string name;
  VARIANT value;
  std::uint16_t quality = 0;
  std::uint64_t time = 0;  // FILETIME ticks, UTC
  bool writable = false;
  bool suspended = false;
};

// What a data change carries: no name, so collecting a change set copies no text per item.
struct TagValue {
  VARIANT value;
  std::uint16_t quality = 0;
  std::uint64_t time = 0;
};

// A level alarm that changed state on an update.
struct AlarmEvent {
  std::string source;  // the tag's name
  int level = 0;       // kLevelLo or kLevelHi
  bool active = false; // true: limit exceeded; false: back to normal
  DWORD severity = 0;
  double value = 0.0;
  float limit = 0.0f;
  std::uint64_t time = 0;
};

// What a group remembers of one of its items.
struct WatchedItem {
  TagHandle tag = kNoTag;
  std::uint64_t lastSeen = 0;  // change number last delivered; 0 delivers the first time
  std::uint32_t clientHandle = 0;
};

class TagTable {
 public:
  // Names compare case-insensitively (ASCII), as OPC item identifiers do; -1 when the name is
  // empty or taken.
  TagHandle Create(std::string_view name, const VARIANT& value, std::uint16_t quality, bool writable);
  bool Remove(TagHandle tag);
  // Stores value and quality stamped with the current time and evaluates the level alarms.
  bool Update(TagHandle tag, const VARIANT& value, std::uint16_t quality,
              std::vector<AlarmEvent>* events);
  // A client's accepted write: value stored with the current time, quality kept.
  bool StoreWrite(TagHandle tag, const VARIANT& value);
  bool Suspend(TagHandle tag, bool suspend);
  bool SetLevelAlarm(TagHandle tag, int level, float limit, DWORD severity, bool enabled);

  std::optional<TagSnapshot> Get(TagHandle tag) const;
  // The tag of that name when it exists and is not suspended, else -1.
  TagHandle FindActive(std::string_view name) const;
  // Names of all active tags, in order of creation.
  std::vector<std::string> ActiveNames() const;
  // Children of a branch ("" is the root): sub-branch names and leaf item names, sorted.
  void Browse(std::string_view branch, std::vector<std::string>* branches,
              std::vector<std::string>* leaves) const;

  // Increases with every change of any tag; lets a group skip a tick when nothing happened.
  std::uint64_t ChangeCount() const;
  // Appends (index in items, snapshot) for every active watched tag changed since it was last
  // seen, and marks it seen.
  void CollectChanges(std::vector<WatchedItem>& items,
                      std::vector<std::pair<std::size_t, TagValue>>* changed) const;

 private:
  struct Alarm {
    bool set = false;
    bool enabled = false;
    bool active = false;
    float limit = 0.0f;
    DWORD severity = 0;
  };
  struct Tag {
    TagSnapshot state;
    std::uint64_t changed = 0;
    Alarm lo, hi;
  };
  Tag* Find(TagHandle tag);
  const Tag* Find(TagHandle tag) const;
  std::uint64_t Touch(Tag& t);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Tag>> tags_;  // index = handle - 1; removed tags leave a hole
  // Names compare without ASCII case in every locale (tolower would follow the locale's rules):
  // the name with its ASCII capitals made small -> handle.
  std::unordered_map<std::string, TagHandle> byName_;
  std::uint64_t changes_ = 0;
};

}  // namespace talvern::opc
