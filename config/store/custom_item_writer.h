#pragma once
// Single entries of the configuration tree changed from the tool: a custom item, the alarm part of
// an item definition, and the deletion of a device or an item, with the device tree kept in step.
#include <string>
#include <vector>

#include "config/store/device_tree.h"
#include "config/store/message_boxes.h"

namespace talvern::setbench {

// Stores the item below the device of the communication device and adds its nodes. Nothing is
// written for a communication device that is not in the tree, and the nodes are added only after
// the device key and the value were stored together. 0 when stored, else the failing result (-1
// for a refusal with a message of its own).
long WriteCustomItem(DeviceTree& tree, MessageBoxes& boxes, const std::string& commDeviceName,
                     const std::string& deviceName, const std::string& itemName, const std::string& definition);

// Whether the device the item goes to holds an item of this name already, the names compared as the
// store compares value names (without regard to case): storing it would overwrite that item.
bool IsCustomItemNameTaken(const DeviceTree& tree, const std::string& commDeviceName, const std::string& deviceName,
                           const std::string& itemName);

enum class TagUpdate { Written, NotFound, Refused, Failed };

// Replaces everything from the fifth '~' of the selected item's definition on with the tail.
TagUpdate UpdateTagValue(DeviceTree& tree, MessageBoxes& boxes, const std::string& tail);

// Deletes the value `subname` (a name beginning with '_') of the key `name` below the
// communication devices' key, or the key `subname` (`name` when `subname` is empty) with everything
// below it. 0, or the failing result.
long DeleteRegistryEntry(const std::string& name, const std::string& subname);

// Deletes the communication device's key only when it holds no device; else names them in
// *stored and deletes nothing. 0, or the failing result.
long DeleteCommDeviceWithoutDevices(const std::string& name, std::vector<std::string>* stored);

struct DeleteOutcome {
  int level = 0;         // of the selected node: 1 communication device, 2 measurement device, 3 item
  bool deleted = false;  // the registry entry and the node are gone
};

// Deletes the selected node's registry entry and then its node; a failure shows the system's
// message and keeps both.
DeleteOutcome DeleteDevice(DeviceTree& tree, MessageBoxes& boxes);

}  // namespace talvern::setbench
