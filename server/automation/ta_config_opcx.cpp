#include "server/automation/ta_config_opcx.h"

#include <algorithm>
#include <utility>

#include "server/config/config_reader.h"
#include "server/config/config_tree.h"
#include "server/core/opc_server_core.h"

namespace talvern::server {

using platform::E_FAIL;
using platform::FAILED;
using platform::E_INVALIDARG;
using platform::S_OK;

namespace {

constexpr unsigned short kAddedTagQuality = 192;

AutomationResult Failure(HRESULT hr, std::string message) { return {hr, std::move(message)}; }

AutomationResult CheckWidth(const char* property, const std::string& text, std::size_t width) {
  if (text.size() <= width) return {};
  return Failure(E_INVALIDARG, std::string(property) + ": " + std::to_string(text.size()) +
                                   " characters do not fit, at most " + std::to_string(width));
}

// The eight settings DeviceOperation 2 and 3 carry between the object and a device.
void CopyDeviceSettings(CommSettings& to, const CommSettings& from) {
  to.Locator = from.Locator;
  to.Serial = from.Serial;
  to.CommDevice = from.CommDevice;
  to.reserved = from.reserved;
  to.ResponseWaitTime = from.ResponseWaitTime;
  to.HostResolveTimeout = from.HostResolveTimeout;
  to.InitializeWaitTime = from.InitializeWaitTime;
  to.ReadInterval = from.ReadInterval;
}

}  // namespace

CTAConfigOPCX::CTAConfigOPCX(COPCServerCore& core, std::uint32_t quitGuard, std::function<void()> postQuit)
    : core_(core), quitGuard_(quitGuard), postQuit_(std::move(postQuit)) {}

AutomationResult CTAConfigOPCX::SetRequest(const std::string& text) {
  auto result = CheckWidth("Request", text, kAutomationRequestChars);
  if (result.Ok()) item_.request = text;
  return result;
}

AutomationResult CTAConfigOPCX::SetItemName(const std::string& text) {
  auto result = CheckWidth("ItemName", text, kAutomationItemNameChars);
  if (result.Ok()) item_.name = text;
  return result;
}

AutomationResult CTAConfigOPCX::SetDeviceName(const std::string& text) {
  auto result = CheckWidth("DeviceName", text, kAutomationDeviceNameChars);
  if (result.Ok()) deviceName_ = text;
  return result;
}

AutomationResult CTAConfigOPCX::SetCommDeviceName(const std::string& text) {
  auto result = CheckWidth("CommDeviceName", text, kAutomationCommNameChars);
  if (result.Ok()) {
    commDeviceName_ = text;
    device_.deviceName = text;
  }
  return result;
}

AutomationResult CTAConfigOPCX::SetSerial(const std::string& text) {
  auto result = CheckWidth("Serial", text, kAutomationSerialChars);
  if (result.Ok()) device_.Serial = text;
  return result;
}

AutomationResult CTAConfigOPCX::SetLocator(const std::string& text) {
  auto result = CheckWidth("Locator", text, kAutomationLocatorChars);
  if (result.Ok()) device_.Locator = text;
  return result;
}

std::string CTAConfigOPCX::FullItemName() const {
  return commDeviceName_ + "." + deviceName_ + "." + item_.name;
}

CommServerPtr CTAConfigOPCX::FindDevice(std::string_view name) const {
  const auto devices = core_.Devices().Get();
  for (const auto& device : devices) {
    if (tree::EqualsNoCase(device->deviceName, name)) return device;
  }
  return nullptr;
}

AutomationResult CTAConfigOPCX::EditDevicesWithItem(const std::string& fullName,
                                                   const std::function<void(CommServer&)>& edit) {
  // Only the devices that hold the item wait for their polling thread: one whose thread is stuck
  // (a port that does not open) holds up no operation on the others' items. Item names never
  // change once an item is in a list, so they can be looked at from here.
  bool any = false;
  const auto devices = core_.Devices().Get();
  for (const auto& device : devices) {
    const auto items = device->ItemsSnapshot();
    if (std::none_of(items.begin(), items.end(), [&](const TagItemPtr& i) { return i->name == fullName; }))
      continue;
    any = true;
    CommServer& d = *device;
    if (!d.RunBetweenItems([&] { edit(d); }, kAutomationEditWaitMs))
      return Failure(E_FAIL, "communication device \"" + d.deviceName +
                                 "\" is busy: its polling thread finished no item in time; nothing was changed there");
  }
  if (!any) return Failure(platform::OPC_E_UNKNOWNITEMID, "no item named \"" + fullName + "\"");
  return {};
}

// ---------------------------------------------------------------------------------------------
// TagOperation

AutomationResult CTAConfigOPCX::TagOperation(std::int32_t code) {
  switch (code) {
    case 1: return AddTag();
    case 2: return CopyFromTag();
    case 3: return CopyToTags();
    case 4: return RemoveTags();
    case 5: {
      const HRESULT hr = item_.ResetTagItem();
      if (FAILED(hr)) return Failure(hr, "the item's value cannot be made a number; nothing was reset");
      return {};
    }
    default:
      return Failure(E_INVALIDARG, "TagOperation " + std::to_string(code) + ": the operation must be 1 to 5");
  }
}

AutomationResult CTAConfigOPCX::AddTag() {
  if (item_.name.empty()) return {};
  // Clients find tags by walking the branches of their names, split at '.': an empty part, or a
  // measurement device that would be two branches, gives an item that is listed but never reached.
  if (deviceName_.empty() || deviceName_.find('.') != std::string::npos)
    return Failure(E_INVALIDARG,
                   "DeviceName \"" + deviceName_ + "\": a measurement-device name must not be empty or hold '.'");
  if (item_.name.front() == '.' || item_.name.back() == '.' || item_.name.find("..") != std::string::npos)
    return Failure(E_INVALIDARG, "ItemName \"" + item_.name + "\": no part of an item name between '.' may be empty");
  const std::string fullName = FullItemName();
  const std::string devicePart = fullName.substr(0, fullName.find('.'));
  // Mended: a tag that no device would serve is not made.
  const CommServerPtr device = FindDevice(devicePart);
  if (!device) return Failure(E_INVALIDARG, "no communication device named \"" + devicePart + "\"");

  const TagHandle handle = core_.CreateTag(fullName.c_str(), item_.Value(), kAddedTagQuality, opc::FALSE);
  item_.tagHandle = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
  if (item_.suspended != 0) core_.SuspendTagUpdates(handle, opc::TRUE);

  auto copy = std::make_shared<CRunTimeTagItem>();
  const HRESULT hr = copy->CopyTagItem(item_, 0);
  if (FAILED(hr)) return Failure(hr, "the item's value cannot be copied");
  copy->name = fullName;
  copy->commDevice = device.get();
  // A new item has no slot of its own; a failed exchange must not mark slot 0 of another item.
  copy->resultSlot = -1;
  device->AddItem(std::move(copy));
  return {};
}

AutomationResult CTAConfigOPCX::CopyFromTag() {
  const std::string fullName = FullItemName();
  bool found = false;
  HRESULT copyResult = S_OK;
  auto result = EditDevicesWithItem(fullName, [&](CommServer& device) {
    for (const auto& item : device.ItemsSnapshot()) {
      if (item->name != fullName) continue;
      // Mended: the object's item keeps its own short name, so that further operations on it
      // still find the item.
      const std::string ownName = item_.name;
      const HRESULT hr = item_.CopyTagItem(*item, 1);
      if (FAILED(hr)) copyResult = hr;
      item_.name = ownName;
      found = true;
    }
  });
  if (!result.Ok()) return result;
  if (!found) return Failure(platform::OPC_E_UNKNOWNITEMID, "no item named \"" + fullName + "\"");
  if (FAILED(copyResult)) return Failure(copyResult, "the item's value cannot be copied");
  return {};
}

AutomationResult CTAConfigOPCX::CopyToTags() {
  const std::string fullName = FullItemName();
  // A loaded item's key took a slot block for the drivers of its items; a driver that uses more
  // slots would write into the next instrument's block. Run-time items have no driver.
  const int needed = CConfigReader::SlotBlockFor(item_);
  const auto devices = core_.Devices().Get();
  for (const auto& device : devices) {
    for (const auto& old : device->ItemsSnapshot()) {
      if (old->name != fullName || dynamic_cast<const CRunTimeTagItem*>(old.get()) != nullptr) continue;
      const int keyBlock = std::max(old->slotBlock, kDefaultSlotBlock);
      if (needed > keyBlock)
        return Failure(E_INVALIDARG, "device type " + std::to_string(item_.deviceType) + " with response code " +
                                         std::to_string(item_.responseCode) + " uses " + std::to_string(needed) +
                                         " shared slots, the block of " + commDeviceName_ + "." + deviceName_ +
                                         " holds " + std::to_string(keyBlock) + "; nothing was changed");
    }
  }
  bool found = false;
  HRESULT copyResult = S_OK;
  auto result = EditDevicesWithItem(fullName, [&](CommServer& device) {
    for (const auto& old : device.ItemsSnapshot()) {
      if (old->name != fullName) continue;
      found = true;
      // A fresh item takes the old one's place, so neither the polling thread nor a kit callback
      // ever sees one half rewritten. Items of our own stay without a driver; the others get the
      // driver of their (new) device type, as the loader would give it.
      TagItemPtr replacement;
      if (dynamic_cast<const CRunTimeTagItem*>(old.get()) != nullptr) {
        replacement = std::make_shared<CRunTimeTagItem>();
        const HRESULT hr = replacement->CopyTagItem(item_, 0);
        if (FAILED(hr)) replacement.reset();
      } else {
        replacement = CConfigReader::CreateTagForType(item_);
      }
      if (!replacement) {
        copyResult = E_FAIL;
        continue;
      }
      // What ties the item to its kit tag, its device and its slots stays.
      replacement->name = old->name;
      replacement->tagHandle = old->tagHandle;
      replacement->commDevice = old->commDevice;
      replacement->baseSlot = old->baseSlot;
      replacement->slotBlock = old->slotBlock;
      replacement->resultSlot = old->resultSlot;
      replacement->qualitySlot = old->qualitySlot;
      replacement->auxRequest = old->auxRequest;
      replacement->lastRawWord = old->lastRawWord;
      replacement->lastRawWordRead = old->lastRawWordRead;
      replacement->derivedQuality = old->derivedQuality;
      device.ReplaceItem(old.get(), std::move(replacement));
    }
  });
  if (!result.Ok()) return result;
  if (!found) return Failure(platform::OPC_E_UNKNOWNITEMID, "no item named \"" + fullName + "\"");
  if (FAILED(copyResult)) return Failure(copyResult, "the item's value cannot be copied");
  return {};
}

AutomationResult CTAConfigOPCX::RemoveTags() {
  const std::string fullName = FullItemName();
  bool found = false;
  auto result = EditDevicesWithItem(fullName, [&](CommServer& device) {
    for (const auto& item : device.ItemsSnapshot()) {
      if (item->name != fullName) continue;
      found = true;
      device.TakeOutItem(item.get());
      core_.RemoveTag(static_cast<TagHandle>(item->tagHandle));
    }
  });
  if (!result.Ok()) return result;
  if (!found) return Failure(platform::OPC_E_UNKNOWNITEMID, "no item named \"" + fullName + "\"");
  return {};
}

// ---------------------------------------------------------------------------------------------
// DeviceOperation

AutomationResult CTAConfigOPCX::DeviceOperation(std::int32_t code) {
  if (code < 1 || code > 3)
    return Failure(E_INVALIDARG, "DeviceOperation " + std::to_string(code) + ": the operation must be 1 to 3");
  if (code == 1) return AddDevice();
  const CommServerPtr device = FindDevice(commDeviceName_);
  if (!device) return Failure(E_INVALIDARG, "no communication device named \"" + commDeviceName_ + "\"");
  CommServer& d = *device;
  const bool done = d.RunBetweenItems(
      [&] {
        if (code == 2) CopyDeviceSettings(device_, d);
        else CopyDeviceSettings(d, device_);
      },
      kAutomationEditWaitMs);
  if (!done)
    return Failure(E_FAIL, "communication device \"" + d.deviceName +
                               "\" is busy: its polling thread finished no item in time; nothing was changed");
  return {};
}

AutomationResult CTAConfigOPCX::AddDevice() {
  // The name is the first part of every item name of the device: with a '.' in it, or empty, no
  // item could ever be added under it.
  if (commDeviceName_.empty() || commDeviceName_.find('.') != std::string::npos)
    return Failure(E_INVALIDARG, "CommDeviceName \"" + commDeviceName_ +
                                     "\": a communication-device name must not be empty or hold '.'; nothing was added");
  // Mended: a name that differs only in case from a device's made a second device that no later
  // operation could reach, as every lookup by name finds the first one.
  if (!core_.AddCommDeviceAtRunTime(commDeviceName_)) {
    const CommServerPtr existing = FindDevice(commDeviceName_);
    return Failure(E_INVALIDARG, "CommDeviceName \"" + commDeviceName_ + "\": the communication device \"" +
                                     (existing ? existing->deviceName : commDeviceName_) +
                                     "\" exists (names compare without case); nothing was added");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

bool CTAConfigOPCX::Quit(std::uint32_t guard) {
  if (guard != quitGuard_) return false;
  if (postQuit_) postQuit_();
  return true;
}

std::int32_t CTAConfigOPCX::ClientCount() { return core_.NumbrClientConnections(); }

}  // namespace talvern::server
