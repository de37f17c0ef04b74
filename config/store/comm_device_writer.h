#pragma once
// Writes one communication device key and the services around it that the other writers share.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/store/device_tree.h"
#include "config/store/message_boxes.h"
#include "platform/registry/registry.h"

namespace talvern::setbench {

// Main-frame state that the writers read and change.
struct WriterFrameState {
  bool devicesWritten = false;  // a communication device was written during this run
  int lastKindIndex = 0;
  std::string lastKindText;
};

// The communications device panel's values.
struct CommDeviceFields {
  std::string kindText;
  std::string addressText;
  std::string portText;
  std::string settingsText;
  std::int32_t readInterval = 1000;
  std::int32_t responseWaitTime = 2500;
};

// Kind index: 0 a new device, 1 an existing one; the writer raises it to 3 (single-point family)
// or 4 (multipoint family).
struct CommDeviceWrite {
  int kindIndex = 0;
  CommDeviceFields fields;
  bool rs232Checked = false;
  long itemData = 0;  // of the selected kind entry; becomes the new node's item data
  // An edit's key: the stored device the panel was filled from. The key the fields name (the address,
  // the port) is another device's where the panel still held that device's values.
  std::string storedKey;
};

struct CommDeviceWriteResult {
  std::string keyName;
  int kindIndex = 0;             // refined
  bool written = false;          // values stored
  bool gone = false;             // an existing device was no longer stored: nothing was written
  DeviceTree::Node node = nullptr;  // the new root node (new devices only)
};

// A text that is not a dotted IPv4 address is returned as it is.
std::string NormalizeIpAddress(std::string_view text);

// The key name the panel's values give: "COM" and the port for a PC serial port, else the address
// with '.' turned into '_'.
std::string CommDeviceKeyName(const CommDeviceFields& fields);
bool IsSerialKind(std::string_view kindText);

// Empty when the panel's values can be stored; else the message that says what is wrong.
std::string ValidateCommDeviceFields(const CommDeviceFields& fields);

// Opens (or creates with the class "OPCEntry") every key of the path below HKEY_LOCAL_MACHINE up to
// its last backslash; returns the last one (the caller closes it), or null after showing "Reg Error".
platform::HKEY CreateKeyPath(std::string_view path, MessageBoxes& boxes);

// The root node whose text is the name, or the name with '.' turned into '_'.
DeviceTree::Node FindCommDeviceItem(const DeviceTree& tree, const std::string& name);

// The names of the subkeys of a key, in the store's order.
std::vector<std::string> SubkeyNames(platform::HKEY key);

// Sums the ContinuousCount of the device's measurement devices (1 for one without) into its own.
void UpdateContinuousCount(const std::string& commDeviceName, platform::HKEY key);

// Writes the key and, for a new device, adds its root node and selects it. A new device whose key
// exists already, or a key that cannot be created, is refused with a message and gets no node. An
// existing device is written into `storedKey` (when given) and only while that key is stored.
CommDeviceWriteResult WriteCommDeviceKey(const CommDeviceWrite& write, WriterFrameState& frame,
                                         DeviceTree& tree, MessageBoxes& boxes);

}  // namespace talvern::setbench
