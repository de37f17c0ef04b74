#pragma once
// The tool's reader of the configuration tree: fills the device tree and builds one CCommDevice
// record per communication device. It has limits and clamps of its own, unlike the server's loader.
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "config/store/device_tree.h"
#include "config/store/message_boxes.h"
#include "platform/registry/registry.h"

namespace talvern::setbench {

// The tool's record of one item.
struct CTagRecord {
  std::int32_t responseCode = 0;
  std::string request;       // at most kMaxRequestChars
  std::int32_t deviceType = 0;
  std::int32_t onCall = 0;
  double value = 0.0;
  std::string itemName;      // the full name, at most kMaxItemNameChars

  static constexpr std::size_t kMaxRequestChars = 99;
  static constexpr std::size_t kMaxItemNameChars = 39;
};

// The tool's record of one communication device.
struct CCommDevice {
  std::string keyName = "Serlink";
  std::string kindText = "none";   // Device
  std::string locator = "Serlink";
  std::string serial;              // at most kMaxSerialChars
  std::int32_t kind = 4;           // CommDevice
  std::int32_t responseWaitTime = 1000;
  std::int32_t hostResolveTimeout = 10000;
  std::int32_t initializeWaitTime = 1000;
  std::int32_t readInterval = 500;
  std::list<CTagRecord> items;

  static constexpr std::size_t kMaxSerialChars = 30;
};

using CommDeviceList = std::list<CCommDevice>;  // stable addresses: the walk files items into them

struct CConfigReader {
  bool deleteMode = false;
  CCommDevice* madeRecord = nullptr;      // the record made at this level
  CommDeviceList* list = nullptr;         // the owner's records
  CCommDevice* currentRecord = nullptr;   // the record the items of this level are filed under
  DeviceTree* tree = nullptr;             // none: no nodes
  MessageBoxes* boxes = nullptr;          // none: failures are silent
  DeviceTree::Node currentCommNode = nullptr;
  DeviceTree::Node currentMeasNode = nullptr;
  int messageMode = 0;                    // 1: a missing key shows the first-use notification
  CTagRecord tag;                         // the item being read

  CConfigReader();
};

// Depth 4 for the CommDevices key: 3 marks communication devices, 2 measurement devices.
int LoadCommDevices(CConfigReader& context, platform::HKEY parent, std::string_view keyName, int depth);

// 2 for Serial, 3 for an item definition, else 0.
int ParseConfigValue(CTagRecord& tag, CCommDevice& device, std::string_view name, std::string_view data);

// Each stores its field of an item definition that begins at `position` and returns the position of
// the '~' ending it, or 0 when none follows.
std::size_t ParseTagRequest(CTagRecord& tag, std::string_view text, std::size_t position);
std::size_t ParseTagResponseCode(CTagRecord& tag, std::string_view text, std::size_t position);
std::size_t ParseTagDeviceType(CTagRecord& tag, std::string_view text, std::size_t position);
std::size_t ParseTagOnCall(CTagRecord& tag, std::string_view text, std::size_t position);

// Node image of a communication device by its CommDevice kind.
int CommDeviceImage(std::int32_t kind);

}  // namespace talvern::setbench
