#pragma once
// The configuration loader: walks the CommDevices tree once at start and creates a communication
// device per key with a Serial value, an item per item definition below it, and a kit tag per item
// with its level alarms and on-call state. Nothing is written back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "server/comm/comm_server.h"

namespace talvern::server {

// ParseConfigValue results.
inline constexpr int kValueSetting = 0;
inline constexpr int kValueSerial = 2;
inline constexpr int kValueItem = 3;

inline constexpr std::int32_t kSlotsUsedUp = -100;
inline constexpr std::int32_t kLastSlotBlockStart = 980;
inline constexpr std::size_t kScanFieldLimit = 100;

class CConfigReader {
 public:
  // target: the core's device list; core: kit and log; currentDevice: the device that items of
  // this level's key are attached to (none at the top).
  CConfigReader(CommDeviceList& target, ICommCore& core, CommServer* currentDevice = nullptr);

  // Visits root\path and every key below it, depth first. Returns 0.
  int LoadCommDevices(platform::HKEY root, std::string_view path, int depth);
  // The device created from the last visited key (none when it had no Serial value).
  CommServer* CreatedDevice() const { return created_; }

  // Applies one value to the templates: 2 for Serial, 3 for an item definition (the item template
  // then holds it; an empty item name leaves `name` empty), else 0.
  static int ParseConfigValue(CTagItem& item, CommServer& device, std::string_view valueName,
                              std::string_view data, platform::DWORD type);

  // Field parsers of an item definition. Each starts at `start` and returns the position of the '~'
  // that ends its field, or 0 when the field ended the text (which ends the chain).
  static std::size_t ParseRequestField(CTagItem& item, std::string_view text);
  static std::size_t ParseResponseCode(CTagItem& item, std::string_view text, std::size_t start);
  static std::size_t ParseDeviceType(CTagItem& item, std::string_view text, std::size_t start);
  static std::size_t ParseSuspended(CTagItem& item, std::string_view text, std::size_t start);
  static std::size_t ParseAccessFlags(CTagItem& item, std::string_view text, std::size_t start);
  static std::size_t ParseAlarmSettings(CTagItem& item, std::string_view text, std::size_t start);
  // Copies the field from `start` up to its '~' (at most up to text position 100), "\r" turned into
  // a carriage return. Returns the position of the '~', or 0.
  static std::size_t ScanTagField(std::string_view text, std::size_t start, std::string& field);

  // A driver object by the template's device type, copied from the template.
  static TagItemPtr CreateTagForType(const CTagItem& itemTemplate);
  // The slots the key of such an item reserves from its baseSlot: every slot the item's driver
  // reads or writes for its device type and response code.
  static int SlotBlockFor(const CTagItem& item);
  // Gives the template a stop event, appends a copy of it to the list and returns the copy.
  static CommServer* AddCommDevice(CommDeviceList& list, CommServer& deviceTemplate);

 private:
  platform::ScopedKey VisitKey(platform::HKEY parent, std::string_view path,
                               std::unique_ptr<CommServer>& deviceTemplate);
  // The item made from the template, or none.
  TagItemPtr CreateItem(CTagItem& itemTemplate, std::string_view keyName, int& blockSize);

  CommDeviceList& target_;
  ICommCore& core_;
  CommServer* current_;
  CommServer* created_ = nullptr;
};

// The text form of a stored value: a REG_DWORD as its decimal number, anything else up to its first
// zero byte.
std::string ConfigValueText(std::string_view data, platform::DWORD type);

}  // namespace talvern::server
