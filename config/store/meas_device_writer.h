#pragma once
// Writes a measurement device key with the item definitions of its item set.
#include <string>
#include <string_view>

#include "config/store/comm_device_writer.h"
#include "config/store/device_tree.h"
#include "config/store/message_boxes.h"
#include "platform/registry/registry.h"

namespace talvern::setbench {

// What the measurement device panel hands over.
struct MeasDeviceInput {
  std::string commDeviceName;
  std::string shortName;    // model short name
  std::string hexAddress;   // two upper-case hexadecimal digits, "00" for RS-232
  std::string commStd;      // "RS232", "RS485", "MODBUS", ...
  std::string modelText;    // full model text (the model list's text)
  std::string tagSetText;   // the item-set list's text
  std::string shownKey;     // the stored device the panel shows and rewrites; empty when adding
};

struct MeasDeviceResult {
  int result = 0;            // 1: refused with "Warning: Measurement Device was not added."
  bool written = false;
  bool addressInUse = false;
  bool userDefined = false;  // the caller switches to the custom item panel
  long storeError = 0;       // the store failed: its message was shown and the edit stays pending
  std::string keyName;
};

// The device's key name and the address part of its requests.
struct MeasDeviceNames {
  long address = 0;
  std::string keyName;
  std::string requestAddress;
  // The key the checks leave out: the device's own key only when it rewrites the device shown,
  // never when it adds one (an added device that exists already must not overwrite it).
  std::string ownKey;
};
MeasDeviceNames FormMeasDeviceNames(const MeasDeviceInput& input);

// The unit address a device node's name ends with: its last three characters as a decimal number,
// or its last two when that gives 0.
long TrailingUnitNumber(std::string_view nodeText);

// A device key name split into model and unit address, as the measurement device panel shows it:
// the last three characters when they start with a non-zero number, else the last two.
struct SplitDeviceName {
  std::string model;
  long address = 0;
};
SplitDeviceName SplitMeasDeviceName(const std::string& name);

// 1 when no device node of the communication device (other than `ownKey`) ends with the address.
int IsUnitAddressFree(const DeviceTree& tree, const std::string& commDeviceName, long address,
                      const std::string& ownKey = {});

// True when adding the device would put single-point (address 0) and multipoint devices together.
bool MixesSingleAndMultipoint(const DeviceTree& tree, const std::string& commDeviceName, long address,
                              const std::string& ownKey);

// Deletes every item definition (`_tag...` value) of the key.
void RemoveTagValues(platform::HKEY key);

// Writes the items of the chosen set and adds their nodes; the count for ContinuousCount, or -1.
// With `failure` the first failed write is stored there and ends the writing without a message.
int WriteDeviceTags(platform::HKEY deviceKey, const std::string& commDeviceName, const std::string& keyName,
                    const std::string& requestAddress, const std::string& modelText,
                    const std::string& tagSetText, DeviceTree& tree, MessageBoxes& boxes,
                    platform::LSTATUS* failure = nullptr);

// Checks run before anything is written; a refused device leaves the registry as it was.
MeasDeviceResult AddMeasurementDevice(const MeasDeviceInput& input, WriterFrameState& frame, DeviceTree& tree,
                                      MessageBoxes& boxes);

}  // namespace talvern::setbench
