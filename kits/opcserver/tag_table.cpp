/*
 * Keeps tags in a vector indexed by handle minus one, plus a map from lowercased name to handle,
 * all under one mutex. Every change stamps the tag with the next value of one table-wide counter.
 * CollectChanges compares that number with each item's lastSeen to deliver only what is new.
 * Update also tracks the lo and hi level alarms and reports their transitions as events. Removal
 * leaves a null slot and the vector never shrinks, so handles are not reused.
 */
#include "kits/opcserver/tag_table.h"

#include <algorithm>
#include <set>

#include "platform/com/c_locale_text.h"

namespace talvern::opc {

using namespace talvern::platform;

TagTable::Tag* TagTable::Find(TagHandle tag) {
  // Handles start at 1; zero, negatives, handles past the end and removed slots all give null.
  if (tag <= 0 || static_cast<size_t>(tag) > tags_.size()) return nullptr;
  return tags_[tag - 1].get();
}
const TagTable::Tag* TagTable::Find(TagHandle tag) const {
  if (tag <= 0 || static_cast<size_t>(tag) > tags_.size()) return nullptr;
  return tags_[tag - 1].get();
}

std::uint64_t TagTable::Touch(Tag& t) {
  // Pre-increment makes the first stamp 1, so a new item's lastSeen of 0 always sees its tag as
  // changed.
  t.changed = ++changes_;
  return t.changed;
}

TagHandle TagTable::Create(std::string_view name, const VARIANT& value, std::uint16_t quality,
                           bool writable) {
  if (name.empty()) return kNoTag;
  std::lock_guard lock(mutex_);
  const std::string key = AsciiLower(name);
  // The check ignores ASCII case: an existing "Temp" blocks "TEMP".
  if (byName_.count(key)) return kNoTag;
  auto t = std::make_unique<Tag>();
  // The third tag created gets handle 3 even if earlier tags were removed.
  t->state.handle = static_cast<TagHandle>(tags_.size() + 1);
  t->state.name = std::string(name);
  t->state.value = value;
  t->state.quality = quality;
  t->state.time = FileTimeNow();
  t->state.writable = writable;
  Touch(*t);
  byName_[key] = t->state.handle;
  tags_.push_back(std::move(t));
  return tags_.back()->state.handle;
}

bool TagTable::Remove(TagHandle tag) {
  std::lock_guard lock(mutex_);
  Tag* t = Find(tag);
  if (!t) return false;
  byName_.erase(AsciiLower(t->state.name));
  tags_[tag - 1].reset();
  // Bumps the counter without stamping a tag, so ChangeCount readers notice the removal.
  ++changes_;
  return true;
}

namespace {
bool AsDouble(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_I1: *out = v.cVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: *out = v.dblVal; return true;
    // A true boolean compares as -1.0 against the limits.
    case VT_BOOL: *out = v.boolVal ? -1.0 : 0.0; return true;
    default: return false;  // text and others raise no level alarm
  }
}
}  // namespace

bool TagTable::Update(TagHandle tag, const VARIANT& value, std::uint16_t quality,
                      std::vector<AlarmEvent>* events) {
  std::lock_guard lock(mutex_);
  Tag* t = Find(tag);
  if (!t) return false;
  t->state.value = value;
  t->state.quality = quality;
  t->state.time = FileTimeNow();
  Touch(*t);
  double x = 0.0;
  // Non-numeric values are stored but leave the alarm state as it was.
  if (!AsDouble(value, &x)) return true;
  for (auto [alarm, level] : {std::pair{&t->lo, kLevelLo}, std::pair{&t->hi, kLevelHi}}) {
    if (!alarm->set || !alarm->enabled) continue;
    // Hi trips strictly above the limit and lo strictly below; a value equal to the limit is
    // normal.
    const bool beyond = (level == kLevelHi) ? x > alarm->limit : x < alarm->limit;
    // Only transitions produce events: a value staying beyond the limit over several updates
    // yields one event.
    if (beyond == alarm->active) continue;
    alarm->active = beyond;
    // With no events list the alarm state still changes, so that transition is never reported.
    if (events) {
      events->push_back({t->state.name, level, beyond, alarm->severity, x, alarm->limit, t->state.time});
    }
  }
  return true;
}

bool TagTable::StoreWrite(TagHandle tag, const VARIANT& value) {
  std::lock_guard lock(mutex_);
  Tag* t = Find(tag);
  if (!t) return false;
  t->state.value = value;
  // Quality stays as the last Update left it.
  t->state.time = FileTimeNow();
  Touch(*t);
  return true;
}

bool TagTable::Suspend(TagHandle tag, bool suspend) {
  std::lock_guard lock(mutex_);
  Tag* t = Find(tag);
  if (!t) return false;
  t->state.suspended = suspend;
  Touch(*t);
  return true;
}

bool TagTable::SetLevelAlarm(TagHandle tag, int level, float limit, DWORD severity, bool enabled) {
  if (level != kLevelLo && level != kLevelHi) return false;
  std::lock_guard lock(mutex_);
  Tag* t = Find(tag);
  if (!t) return false;
  Alarm& a = (level == kLevelHi) ? t->hi : t->lo;
  a.set = true;
  a.enabled = enabled;
  a.limit = limit;
  a.severity = severity;
  // Re-enabling then starts from normal, so a value still beyond the limit raises a fresh event on
  // the next Update.
  if (!enabled) a.active = false;
  return true;
}

std::optional<TagSnapshot> TagTable::Get(TagHandle tag) const {
  std::lock_guard lock(mutex_);
  const Tag* t = Find(tag);
  if (!t) return std::nullopt;
  return t->state;
}

TagHandle TagTable::FindActive(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = byName_.find(AsciiLower(name));
  if (it == byName_.end()) return kNoTag;
  const Tag* t = Find(it->second);
  // A suspended tag keeps its map entry, so Create still refuses its name.
  return (t && !t->state.suspended) ? it->second : kNoTag;
}

std::vector<std::string> TagTable::ActiveNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(tags_.size());
  for (const auto& t : tags_) {
    if (t && !t->state.suspended) names.push_back(t->state.name);
  }
  return names;
}

void TagTable::Browse(std::string_view branch, std::vector<std::string>* branches,
                      std::vector<std::string>* leaves) const {
  // The dot belongs to the prefix, so branch "a" matches "a.b" but not "ab.c".
  const std::string prefix = branch.empty() ? std::string() : AsciiLower(branch) + ".";
  std::set<std::string, bool (*)(const std::string&, const std::string&)> subs(
      [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  std::vector<std::string> items;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : tags_) {
      if (!t || t->state.suspended) continue;
      const std::string& name = t->state.name;
      if (name.size() <= prefix.size() || AsciiLower(name.substr(0, prefix.size())) != prefix) continue;
      const std::string rest = name.substr(prefix.size());
      const auto dot = rest.find('.');
      // Text without a dot is a leaf. Otherwise its first segment is a sub-branch, merged
      // case-insensitively: "A.x.1" and "A.X.2" under "A" give one branch.
      if (dot == std::string::npos) {
        items.push_back(rest);
      } else {
        subs.insert(rest.substr(0, dot));
      }
    }
  }
  if (branches) branches->assign(subs.begin(), subs.end());
  if (leaves) {
    std::sort(items.begin(), items.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    *leaves = std::move(items);
  }
}

std::uint64_t TagTable::ChangeCount() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void TagTable::CollectChanges(std::vector<WatchedItem>& items,
                              std::vector<std::pair<std::size_t, TagValue>>* changed) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    WatchedItem& w = items[i];
    const Tag* t = Find(w.tag);
    // lastSeen is not advanced for a suspended tag, so its last change is still delivered once it
    // is resumed.
    if (!t || t->state.suspended || t->changed <= w.lastSeen) continue;
    w.lastSeen = t->changed;
    changed->emplace_back(i, TagValue{t->state.value, t->state.quality, t->state.time});
  }
}

}  // namespace talvern::opc
