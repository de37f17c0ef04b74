/*
 * Writes and deletes single entries under the communication devices' key and keeps the device tree
 * in step. Node paths from the tree (communication device, measurement device, item) become key
 * paths and item value names. A write that changes both a device and its communication device's
 * count runs inside one batch, committed or rolled back as a whole. A key found missing is
 * reported as no longer stored instead of being created. Tree nodes are added or removed only
 * after the store change succeeded, so a failure leaves the tree as it was.
 */
#include "config/store/custom_item_writer.h"

#include <algorithm>
#include <vector>

#include "config/store/alarm_field.h"
#include "config/store/comm_device_writer.h"
#include "config/store/device_gone.h"
#include "config/store/setbench_texts.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

// Buffer size in bytes for reading a definition in UpdateTagValue; any read that does not succeed
// stops the update.
constexpr DWORD kMaxStoredDefinition = 100;
constexpr std::size_t kMaxDefinitionChars = tree::kMaxValueDataBytes - 1;

// The name is appended as given, so a nested name such as "COM3\User" reaches the measurement
// device's key.
std::string CommDevicePath(const std::string& name) { return std::string(tree::kCommDevicesBasePath) + name; }

// The texts of the node and of up to two ancestors, outermost first.
std::vector<std::string> NodePath(const DeviceTree& tree, DeviceTree::Node node) {
  // Stops after three texts; an item node gives {comm device, device, item}.
  std::vector<std::string> path{tree.Text(node)};
  for (DeviceTree::Node up = tree.Parent(node); up && path.size() < 3; up = tree.Parent(up))
    path.insert(path.begin(), tree.Text(up));
  return path;
}

int NodeLevel(const DeviceTree& tree, DeviceTree::Node node) {
  // A root node is level 1, its child level 2, and an item level 3.
  int level = 1;
  for (DeviceTree::Node up = tree.Parent(node); up; up = tree.Parent(up)) ++level;
  return level;
}

// The item node of that name, compared as the store compares value names.
DeviceTree::Node FindItemNode(const DeviceTree& tree, DeviceTree::Node device, const std::string& name) {
  // Unlike DeviceTree::FindChild, which compares exactly, this ignores case, so "Temp" finds a
  // node "TEMP".
  for (DeviceTree::Node node : tree.Children(device))
    if (tree::EqualsNoCase(tree.Text(node), name)) return node;
  return nullptr;
}

}  // namespace

bool IsCustomItemNameTaken(const DeviceTree& tree, const std::string& commDeviceName, const std::string& deviceName,
                           const std::string& itemName) {
  const DeviceTree::Node root = tree.FindRoot(commDeviceName);
  const DeviceTree::Node device = root ? tree.FindChild(root, deviceName) : nullptr;
  // A communication device or device not shown in the tree counts as no name taken.
  return device && FindItemNode(tree, device, itemName);
}

long WriteCustomItem(DeviceTree& tree, MessageBoxes& boxes, const std::string& commDeviceName,
                     const std::string& deviceName, const std::string& itemName, const std::string& definition) {
  const DeviceTree::Node root = tree.FindRoot(commDeviceName);
  if (!root) {
    boxes.Show(text::kCustomNoCommDevice, text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return -1;
  }
  // An item never makes its device: a device deleted meanwhile (here or in another window) used to
  // come back as a key holding only the item, with none of its device's settings.
  const auto deviceGone = [&] {
    boxes.Show(NoLongerStoredText(StoredThing::MeasDevice, commDeviceName + "\\" + deviceName), text::kAppTitle,
               MsgButtons::Ok, MsgIcon::Exclamation);
    return -1;
  };
  ScopedKey comm;
  // The communication device's key is only opened, never created, so a missing key becomes the
  // no-longer-stored refusal.
  LSTATUS status = RegOpenKeyEx(HKEY_LOCAL_MACHINE, CommDevicePath(commDeviceName), KEY_ALL_ACCESS, comm.out());
  if (status == ERROR_FILE_NOT_FOUND) return deviceGone();
  if (status != ERROR_SUCCESS) {
    ShowSystemError(boxes, status);
    return status;
  }
  // An empty item name is stored as "Dummy", and an empty definition as "dummy".
  const std::string name = itemName.empty() ? "Dummy" : itemName;
  // The batch on the communication device's key lets the item value and the count update commit
  // together.
  status = RegBeginBatch(comm.get());
  if (status == ERROR_SUCCESS) {
    ScopedKey device;
    status = RegOpenKeyEx(comm.get(), deviceName, KEY_ALL_ACCESS, device.out());
    // A missing device key rolls the batch back before the refusal, so nothing of the item is left
    // behind.
    if (status == ERROR_FILE_NOT_FOUND) {
      RegEndBatch(comm.get(), false);
      return deviceGone();
    }
    if (status == ERROR_SUCCESS)
      status = RegSetString(device.get(), std::string(tree::kItemPrefix) + name,
                            definition.empty() ? std::string("dummy") : definition, false);
    // The device key is closed before the count is summed and the batch ends.
    device.reset();
    if (status == ERROR_SUCCESS) UpdateContinuousCount(commDeviceName, comm.get());
    // The batch commits only on success; a failing commit becomes the result.
    const LSTATUS ended = RegEndBatch(comm.get(), status == ERROR_SUCCESS);
    if (status == ERROR_SUCCESS) status = ended;
  }
  if (status != ERROR_SUCCESS) {
    ShowSystemError(boxes, status);
    return status;
  }
  // An existing device node is reused. An item node whose name differs only in case is kept, so
  // the tree keeps showing the earlier spelling.
  DeviceTree::Node device = tree.FindChild(root, deviceName);
  if (!device) device = tree.AddNode(root, deviceName, kImageMeasDevice);
  if (!FindItemNode(tree, device, name)) tree.AddNode(device, name, kImageItem);
  tree.Select(device);
  return ERROR_SUCCESS;
}

TagUpdate UpdateTagValue(DeviceTree& tree, MessageBoxes& boxes, const std::string& tail) {
  DeviceTree::Node node = tree.Selected();
  // With nothing selected, or a selected node without text, the first root stands in; an empty
  // tree gives NotFound without a message.
  if (!node || tree.Text(node).empty()) {
    const auto roots = tree.Children(nullptr);
    if (roots.empty()) return TagUpdate::NotFound;
    node = roots.front();
  }
  // For an item node COM3 / User / Temp, the value name is the item prefix plus "Temp" and the key
  // path is "COM3\User".
  std::vector<std::string> path = NodePath(tree, node);
  const std::string valueName = std::string(tree::kItemPrefix) + path.back();
  path.pop_back();
  std::string keyPath;
  for (const auto& part : path) keyPath += (keyPath.empty() ? "" : "\\") + part;

  const auto gone = [&](StoredThing thing, const std::string& name) {
    boxes.Show(NoLongerStoredText(thing, name), text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return TagUpdate::NotFound;
  };
  ScopedKey key;
  LSTATUS status = RegOpenKeyEx(HKEY_LOCAL_MACHINE, CommDevicePath(keyPath), KEY_ALL_ACCESS, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return gone(StoredThing::MeasDevice, keyPath);
  if (status != ERROR_SUCCESS) {
    ShowSystemError(boxes, status);
    return TagUpdate::Failed;
  }
  std::string stored(kMaxStoredDefinition, '\0');
  DWORD type = 0, size = kMaxStoredDefinition;
  status = RegQueryValueEx(key.get(), valueName, &type, reinterpret_cast<BYTE*>(stored.data()), &size);
  if (status == ERROR_FILE_NOT_FOUND)
    return gone(StoredThing::Item, keyPath + "\\" + tree.Text(node));
  // Any other read failure, or a value that is not a string, gives NotFound without a message.
  if (status != ERROR_SUCCESS || type != REG_SZ) return TagUpdate::NotFound;
  // The text is cut at the first zero so the terminator, and anything after it, never reaches
  // ReplaceAlarmTail.
  stored.resize(size);
  if (const auto zero = stored.find('\0'); zero != std::string::npos) stored.resize(zero);

  const std::string updated = ReplaceAlarmTail(stored, tail);
  // An empty result from ReplaceAlarmTail means the tail could not be placed, so nothing is
  // written.
  if (updated.empty()) return TagUpdate::NotFound;
  if (updated.size() > kMaxDefinitionChars) {
    boxes.Show(text::kDefinitionTooLong, text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return TagUpdate::Refused;
  }
  status = RegSetString(key.get(), valueName, updated, false);
  if (status != ERROR_SUCCESS) {
    ShowSystemError(boxes, status);
    return TagUpdate::Failed;
  }
  return TagUpdate::Written;
}

long DeleteRegistryEntry(const std::string& name, const std::string& subname) {
  // With an empty subname the key `name` itself is deleted from the base key; otherwise the entry
  // is deleted inside name's key.
  const std::string path = subname.empty() ? std::string(tree::kCommDevicesBasePath) : CommDevicePath(name);
  ScopedKey key;
  const LSTATUS opened = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key.out());
  if (opened != ERROR_SUCCESS) return opened;
  const std::string entry = subname.empty() ? name : subname;
  if (entry.empty()) return ERROR_INVALID_PARAMETER;
  // A leading '_' marks a value rather than a subkey.
  if (entry.front() == '_') return RegDeleteValue(key.get(), entry);
  // The whole subtree goes: a device's leftovers must not reappear under a new device of that name.
  return RegDeleteTree(key.get(), entry);
}

long DeleteCommDeviceWithoutDevices(const std::string& name, std::vector<std::string>* stored) {
  // The list is cleared first, so the caller sees only the names found by this call.
  stored->clear();
  ScopedKey base;
  LSTATUS status = RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kCommDevicesBasePath, KEY_ALL_ACCESS, base.out());
  if (status != ERROR_SUCCESS) return status;
  // The look and the deletion are one transaction: a device stored meanwhile waits or is seen.
  status = RegBeginBatch(base.get());
  if (status != ERROR_SUCCESS) return status;
  {
    ScopedKey comm;
    // Read access is enough here. A missing key fails to open, and then the batch ends rolled back
    // and that status is returned.
    status = RegOpenKeyEx(base.get(), name, KEY_READ, comm.out());
    if (status == ERROR_SUCCESS) *stored = SubkeyNames(comm.get());
  }
  // The key and its subtree are deleted only when the store lists no subkey at all.
  if (status == ERROR_SUCCESS && stored->empty()) status = RegDeleteTree(base.get(), name);
  const LSTATUS ended = RegEndBatch(base.get(), status == ERROR_SUCCESS);
  // A failure before the end of the batch takes priority over the end's own result.
  return status == ERROR_SUCCESS ? ended : status;
}

DeleteOutcome DeleteDevice(DeviceTree& tree, MessageBoxes& boxes) {
  DeleteOutcome outcome;
  const DeviceTree::Node node = tree.Selected();
  if (!node) return outcome;
  outcome.level = NodeLevel(tree, node);
  const std::vector<std::string> path = NodePath(tree, node);
  long status = ERROR_SUCCESS;
  if (outcome.level == 1) {
    // The tree's own children are checked first; the store is asked next, for devices the tree
    // does not show.
    if (!tree.Children(node).empty()) {
      boxes.Show(text::kDevicesFirst, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
      return outcome;
    }
    // The tree may not show every device the store holds (another window may have added one).
    std::vector<std::string> stored;
    status = DeleteCommDeviceWithoutDevices(path[0], &stored);
    if (!stored.empty()) {
      std::string named = text::kDevicesStoredNotShown;
      std::string devices;
      for (const auto& name : stored) devices += (devices.empty() ? "" : ", ") + name;
      // The lengths 6 and 9 are those of "{comm}" and "{devices}". The stored names are joined
      // with ", ", as in "User, Panel".
      named.replace(named.find("{comm}"), 6, path[0]);
      named.replace(named.find("{devices}"), 9, devices);
      boxes.Show(std::string(text::kDevicesFirst) + "\n\n" + named, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
      return outcome;
    }
  } else if (outcome.level == 2) {
    status = DeleteRegistryEntry(path[0], path[1]);
  } else {
    // For an item the key is the device's, "comm\device", and the entry is the item's value name.
    status = DeleteRegistryEntry(path[0] + "\\" + path[1], std::string(tree::kItemPrefix) + path[2]);
  }
  // An entry that is gone already needs no deleting; the node goes with it.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    ShowSystemError(boxes, status);
    return outcome;
  }
  // Also when the device's key was gone already: the count may still include it.
  if (outcome.level == 2) UpdateContinuousCount(path[0], nullptr);
  // Removing the node also clears the selection when it was the selected node or one of its
  // ancestors.
  tree.RemoveNode(node);
  outcome.deleted = true;
  return outcome;
}

}  // namespace talvern::setbench
