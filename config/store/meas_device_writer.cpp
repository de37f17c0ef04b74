/*
 * Turns the measurement device panel's input into a device key under its communication device,
 * with names formed from the model short name and hexadecimal address. Checks against the stored
 * subkeys and the device tree then refuse a second RS232 device, a used address or an add of a
 * device already stored. Only after every check does one registry batch write the device's values,
 * the item definitions of its set and its continuous count, committing only when each step
 * succeeded. The tree is kept in step, and a node this call added is removed again when the store
 * fails. Each refusal or failure shows its message and sets the edit-pending flag.
 */
#include "config/store/meas_device_writer.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "config/store/device_gone.h"
#include "config/store/edit_pending.h"
#include "config/store/setbench_texts.h"
#include "kits/devices/devices.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

constexpr char kSignalConditioner[] = "qSGC";
constexpr DWORD kNameBuffer = 256;

// Pads to at least two decimal digits and never truncates: 5 gives "05", 26 gives "26", 300 gives
// "300".
std::string TwoDigits(long n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02ld", n);
  return buffer;
}

// Reads the leading decimal digits and stops at the first non-digit: "12a" gives 12, while "a12"
// and the empty string give 0.
long DigitsValue(std::string_view text) {
  long n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The number a name ends with (at most three digits): a single-point device has none.
long TrailingDigitsValue(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 3 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  return DigitsValue(text.substr(start));
}

}  // namespace

long TrailingUnitNumber(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.back()))) return 0;
  // DigitsValue stops at a non-digit, so three characters starting with a letter read as 0 and the
  // last two are tried: "AB12" reads "B12" as 0, then "12" as 12.
  const long three = DigitsValue(text.size() >= 3 ? text.substr(text.size() - 3) : text);
  if (three != 0) return three;
  return DigitsValue(text.size() >= 2 ? text.substr(text.size() - 2) : text);
}

SplitDeviceName SplitMeasDeviceName(const std::string& name) {
  // Three characters are split off only when they read as non-zero: "ABC105" gives "ABC" and 105,
  // while "ABC12" reads "C12" as 0 and gives "ABC" and 12.
  const std::size_t take = (name.size() >= 3 && DigitsValue(std::string_view(name).substr(name.size() - 3)) != 0)
                               ? 3
                               : std::min<std::size_t>(2, name.size());
  return {name.substr(0, name.size() - take), DigitsValue(std::string_view(name).substr(name.size() - take))};
}

MeasDeviceNames FormMeasDeviceNames(const MeasDeviceInput& input) {
  MeasDeviceNames names;
  // The address is parsed as hexadecimal but the suffix is written in decimal: "1A" gives address
  // 26 and suffix "26". An unparsable address reads as 0.
  names.address = std::strtol(input.hexAddress.c_str(), nullptr, 16);
  const bool conditioner = input.shortName == kSignalConditioner;
  // Address 0 gets no suffix, except for kSignalConditioner, whose suffix and request address are
  // always two decimal digits ("00" at address 0).
  const std::string suffix = (names.address != 0 || conditioner) ? TwoDigits(names.address) : "";
  names.requestAddress = conditioner ? TwoDigits(names.address) : (names.address != 0 ? input.hexAddress : "");
  names.keyName = input.shortName + suffix;
  // Short name "WNODA" at "02" with set "S1" gives "WNODA02", which is rebuilt as "WnodaS102".
  if (names.keyName.find("WNODA") != std::string::npos)
    names.keyName = "Wnoda" + input.tagSetText + suffix;
  else if (names.keyName.find("WNODB") != std::string::npos)
    names.keyName = "Wnodb" + input.tagSetText + suffix;
  // ownKey takes the shown key's own spelling, so the case-sensitive comparisons with tree texts
  // match it.
  if (!input.shownKey.empty() && tree::EqualsNoCase(input.shownKey, names.keyName)) names.ownKey = input.shownKey;
  return names;
}

int IsUnitAddressFree(const DeviceTree& tree, const std::string& commDeviceName, long address,
                      const std::string& ownKey) {
  const DeviceTree::Node root = tree.FindRoot(commDeviceName);
  if (!root) return 1;
  for (DeviceTree::Node child : tree.Children(root)) {
    const std::string text = tree.Text(child);
    // Address 0 also matches every other node without a trailing unit number, so two single-point
    // devices clash.
    if (text != ownKey && TrailingUnitNumber(text) == address) return 0;
  }
  return 1;
}

bool MixesSingleAndMultipoint(const DeviceTree& tree, const std::string& commDeviceName, long address,
                              const std::string& ownKey) {
  const DeviceTree::Node root = tree.FindRoot(commDeviceName);
  if (!root) return false;
  for (DeviceTree::Node child : tree.Children(root)) {
    const std::string text = tree.Text(child);
    if (text == ownKey) continue;
    // A node "ABC" (single-point) against address 5 is a mix.
    if ((TrailingDigitsValue(text) == 0) != (address == 0)) return true;
  }
  return false;
}

void RemoveTagValues(HKEY key) {
  // Names are collected first and deleted after the enumeration, because deleting by index while
  // enumerating would shift later values down and skip some.
  std::vector<std::string> doomed;
  for (DWORD index = 0; index < tree::kMaxEnumerated; ++index) {
    std::array<char, kNameBuffer> name{};
    DWORD length = kNameBuffer;
    const LSTATUS read = RegEnumValue(key, index, name.data(), &length, nullptr, nullptr, nullptr);
    if (read == ERROR_NO_MORE_ITEMS) break;
    // A value that cannot be read, such as one whose name overflows the buffer, is skipped and the
    // next index is tried.
    if (read != ERROR_SUCCESS) continue;
    const std::string valueName(name.data(), length);
    // Exactly "_tag": other spellings are not item definitions the tool wrote.
    if (valueName.compare(0, 4, tree::kItemPrefix) == 0) doomed.push_back(valueName);
  }
  for (const auto& name : doomed) RegDeleteValue(key, name);
}

int WriteDeviceTags(HKEY deviceKey, const std::string& commDeviceName, const std::string& keyName,
                    const std::string& requestAddress, const std::string& modelText,
                    const std::string& tagSetText, DeviceTree& tree, MessageBoxes& boxes, LSTATUS* failure) {
  devices::CDevices record;
  bool writeDefinitions = false;
  // Definitions are written only for a model the devices kit finds and a non-custom item set that
  // is among the model's first 100 set names.
  if (devices::DeviceFind(record, modelText) >= 0 && tagSetText.find("Custom") == std::string::npos) {
    for (int index = 0; index < 100; ++index) {
      std::string name;
      devices::DeviceTagSet(record, name, index);
      if (name == tagSetText) {
        writeDefinitions = true;
        break;
      }
    }
  }
  const DeviceTree::Node root = tree.FindRoot(commDeviceName);
  // Without the communication device's node nothing is written and the tree is left alone.
  if (!root) return -1;
  DeviceTree::Node device = tree.FindChild(root, keyName);
  if (!device) {
    device = tree.AddNode(root, keyName, kImageMeasDevice);
  } else {
    // The registry's old items were removed: so are their nodes.
    for (DeviceTree::Node item : tree.Children(device)) tree.RemoveNode(item);
  }

  int result = -1;
  // Without definitions, the device node has still been added or emptied, and -1 is returned.
  if (!writeDefinitions) return result;
  const bool conditioner = modelText.find(kSignalConditioner) != std::string::npos;
  int bound = 1;
  // bound starts at 1 so the first definition is always asked for. Each DeviceCmds call sets the
  // bound for the next round, and an empty definition ends the loop.
  for (int index = 0; index < bound; ++index) {
    std::string definition;
    bound = devices::DeviceCmds(record, definition, index);
    if (definition.empty()) break;
    std::string itemDefinition;
    if (!conditioner) {
      itemDefinition = "*" + requestAddress + definition;
    } else {
      // A definition "RD" + separator + "5" with request address "07" becomes "RD007" + separator
      // + "5". An empty request address uses "00".
      const std::size_t tilde = definition.find(tree::kFieldSeparator);
      const std::string address = requestAddress.empty() ? "00" : requestAddress;
      itemDefinition = definition.substr(0, tilde) + "0" + address +
                       (tilde == std::string::npos ? "" : definition.substr(tilde));
    }
    const LSTATUS status =
        RegSetString(deviceKey, std::string(tree::kItemPrefix) + record.itemName, itemDefinition, false);
    // Without `failure`, a failed write only shows its message and the item's node is still added.
    // With it, the status goes to the caller and -1 ends the writing.
    if (status != ERROR_SUCCESS) {
      if (!failure) {
        ShowSystemError(boxes, status);
      } else {
        *failure = status;
        return -1;
      }
    }
    tree.AddNode(device, record.itemName, kImageItem);
    tree.Select(device);
    // The count of the last definition written is returned, and -1 remains when none was.
    result = record.continuousCount;
  }
  return result;
}

MeasDeviceResult AddMeasurementDevice(const MeasDeviceInput& input, WriterFrameState& frame, DeviceTree& tree,
                                      MessageBoxes& boxes) {
  MeasDeviceResult result;
  frame.lastKindIndex = 0;
  const MeasDeviceNames names = FormMeasDeviceNames(input);
  result.keyName = names.keyName;

  ScopedKey comm;
  if (const LSTATUS opened = RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                                          std::string(tree::kCommDevicesBasePath) + input.commDeviceName,
                                          KEY_ALL_ACCESS, comm.out());
      opened != ERROR_SUCCESS) {
    // Used to return quietly, as if the device had been stored.
    ShowKeyNotOpened(boxes, opened, StoredThing::CommDevice, input.commDeviceName);
    // result 1 together with storeError tells the caller that the communication device could not
    // be opened; nothing was written.
    EditPendingFlag(1);
    result.result = 1;
    result.storeError = opened;
    return result;
  }
  // Only a device that reached its communication device goes on to the custom item panel.
  result.userDefined = input.shortName == "User";

  // A WNODA device under a communication device whose stored kind is the DWORD 4 only gets an
  // extra message, and the add goes on.
  if (names.keyName.find("WNODA") != std::string::npos || names.keyName.rfind("Wnoda", 0) == 0) {
    DWORD type = 0, kind = 0, size = sizeof kind;
    if (RegQueryValueEx(comm.get(), tree::kCommDevice, &type, reinterpret_cast<BYTE*>(&kind), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && kind == 4)
      boxes.Show(text::kWnodaManual, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
  }

  // Every check comes before the first write; rewriting a device does not count the device itself.
  bool refused = false;
  bool hasOtherDevice = false;
  bool storedAlready = false;
  for (const auto& name : SubkeyNames(comm.get())) {
    // When adding, every stored subkey counts as another device; when rewriting, all but the
    // device's own key do.
    if (names.ownKey.empty() || !tree::EqualsNoCase(name, names.ownKey)) hasOtherDevice = true;
    if (names.ownKey.empty() && tree::EqualsNoCase(name, names.keyName)) storedAlready = true;
  }
  if (hasOtherDevice) {
    if (input.commStd.find("RS232") != std::string::npos) {
      refused = true;
    } else if (!IsUnitAddressFree(tree, input.commDeviceName, names.address, names.ownKey)) {
      EditPendingFlag(1);
      boxes.Show(text::kAddressInUse, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
      // result stays 0, so the caller learns of the clash only from addressInUse.
      result.addressInUse = true;
      return result;
    }
  }
  if (!refused && storedAlready) {
    // The tree need not show every stored device (another window or the server's automation
    // object may have added it since the tree was read): an Add used to replace it whole.
    std::string message = text::kMeasDeviceStoredNotShown;
    // 8 and 6 are the lengths of the placeholders {device} and {comm}.
    message.replace(message.find("{device}"), 8, names.keyName);
    message.replace(message.find("{comm}"), 6, input.commDeviceName);
    boxes.Show(message, text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    EditPendingFlag(1);
    result.userDefined = false;  // not this window's device: no custom item panel for it
    result.result = 1;
    return result;
  }

  if (!refused) {
    // The device key with all of its values is one transaction, with the communication device's
    // count: a failing store leaves the device as it was, not half written.
    const DeviceTree::Node root = tree.FindRoot(input.commDeviceName);
    // hadNode lets a failure remove only a node this call added, never one shown before.
    const bool hadNode = root && tree.FindChild(root, names.keyName);
    LSTATUS status = RegBeginBatch(comm.get());
    const bool batched = status == ERROR_SUCCESS;
    ScopedKey device;
    DWORD disposition = 0;
    if (status == ERROR_SUCCESS)
      status = RegCreateKeyEx(comm.get(), names.keyName, tree::kClassDevice, KEY_ALL_ACCESS, device.out(),
                              &disposition);
    // The device shown is rewritten only where it is still stored: made anew it would come back
    // from a deletion in another window.
    const bool gone = status == ERROR_SUCCESS && !names.ownKey.empty() && disposition == REG_CREATED_NEW_KEY;
    // The vanished device is reported as not found, so the batch below ends without committing.
    if (gone) status = ERROR_FILE_NOT_FOUND;
    if (status == ERROR_SUCCESS) {
      HKEY k = device.get();
      // Old item definitions go first, so the key holds only the definitions of the set written
      // below.
      RemoveTagValues(k);
      for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
               {tree::kComm, tree::kDefaultCommSettings},
               {tree::kTagSet, input.tagSetText},
               {tree::kDeviceFamily, names.keyName},
               {tree::kDevice, input.modelText}})
        if (status == ERROR_SUCCESS) status = RegSetString(k, name, value, false);
      if (status == ERROR_SUCCESS) {
        const int count = WriteDeviceTags(k, input.commDeviceName, names.keyName, names.requestAddress,
                                          input.modelText, input.tagSetText, tree, boxes, &status);
        // A count of -1 becomes a huge unsigned number and, like any count of 200 or more, is not
        // stored.
        if (status == ERROR_SUCCESS && static_cast<unsigned>(count) < 200u)
          status = RegSetDword(k, tree::kContinuousCount, static_cast<DWORD>(count));
      }
      if (status == ERROR_SUCCESS) {
        // A Modbus device stores the Modbus marker and no CommStd. Any other device drops that
        // marker and stores its CommStd.
        if (input.commStd == tree::kModbus) {
          status = RegSetString(k, tree::kModbus, tree::kModbus, false);
        } else {
          RegDeleteValue(k, tree::kModbus);
          status = RegSetString(k, tree::kCommStd, input.commStd, false);
        }
      }
    }
    device.reset();
    if (status == ERROR_SUCCESS) UpdateContinuousCount(input.commDeviceName, comm.get());
    if (batched) {
      // The batch commits only on success, and an error from ending it becomes the store's
      // failure.
      const LSTATUS ended = RegEndBatch(comm.get(), status == ERROR_SUCCESS);
      if (status == ERROR_SUCCESS) status = ended;
    }
    if (status != ERROR_SUCCESS) {
      if (root && !hadNode)
        if (const DeviceTree::Node added = tree.FindChild(root, names.keyName)) tree.RemoveNode(added);
      if (gone)
        boxes.Show(NoLongerStoredText(StoredThing::MeasDevice, input.commDeviceName + "\\" + names.ownKey),
                   text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
      else
        ShowSystemError(boxes, status);
      EditPendingFlag(1);
      result.result = 1;
      result.storeError = status;
      return result;
    }
    result.written = true;
  } else {
    // A refused device still updates the communication device's count, with nothing else written.
    UpdateContinuousCount(input.commDeviceName, comm.get());
  }
  comm.reset();

  if (refused) {
    boxes.Show(text::kNotAdded, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    EditPendingFlag(1);
    result.result = 1;
  }
  return result;
}

}  // namespace talvern::setbench
