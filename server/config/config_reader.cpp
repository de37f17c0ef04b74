/*
 * Builds communication devices and their tag items from a registry subtree, reading it once and
 * writing nothing back. LoadCommDevices walks the keys depth first with an explicit stack.
 * VisitKey enumerates each key's values and passes each one to ParseConfigValue, which fills a
 * fresh device template and item template. A key with a Serial value becomes a device appended to
 * the target list, and later keys attach their items to it. Each item definition becomes a core
 * tag through CreateItem, which takes shared slots from the current device's NextDeviceSlot; that
 * counter moves on once per key.
 */
#include "server/config/config_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "server/config/config_tree.h"
#include "server/protocol/tag_driver_a.h"
#include "server/protocol/tag_driver_b.h"
#include "server/protocol/tag_driver_c.h"
#include "server/protocol/tag_driver_d.h"

namespace talvern::server {

using namespace platform;

namespace {

// Upper bound of ClampSeverity; the lower bound is 0.
constexpr std::int32_t kMaxSeverity = 1000;
// Quality each tag is created with in CreateItem.
constexpr int kQualityUncertainAtStart = 64;
// Slots reserved by a key holding a device-type-22 item, used in place of the driver C count.
constexpr int kCustomItemSlotBlock = 15;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Assumes IsHex(c) already holds; any character from 'a' up is read as a lowercase digit.
int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Escapes of a stored request: "\r" and "\x" with two hex digits; any other backslash pair stays.
std::string DecodeStoredRequest(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size();) {
    // A lone backslash at the very end has no pair and is copied by the plain branch below.
    if (field[i] == '\\' && i + 1 < field.size()) {
      const char next = field[i + 1];
      if (next == 'r') {
        out += '\r';
        i += 2;
        continue;
      }
      // "\x" needs two hex digits inside the field, so "\x4" or "\xZZ" is copied literally by the
      // next branch.
      if (next == 'x' && i + 3 < field.size() && IsHex(field[i + 2]) && IsHex(field[i + 3])) {
        out += static_cast<char>(HexValue(field[i + 2]) * 16 + HexValue(field[i + 3]));
        i += 4;
        continue;
      }
      // Other pairs stay as two characters, so a stored "\n" stays a backslash and an 'n'.
      out += field.substr(i, 2);
      i += 2;
      continue;
    }
    out += field[i++];
  }
  return out;
}

// Values outside [-kNotSet, kNotSet] become kNotSet, meaning no limit, not the nearest bound;
// CreateItem sets an alarm only for limits below kNotSet.
std::int32_t ClampLimit(std::int64_t n) {
  return (n > tree::kNotSet || n < -static_cast<std::int64_t>(tree::kNotSet))
             ? tree::kNotSet
             : static_cast<std::int32_t>(n);
}

// Examples: 1500 becomes 1000, and -5 becomes 0.
std::int32_t ClampSeverity(std::int64_t n) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, kMaxSeverity));
}

// The communication-device setting a numeric rule fills.
std::int32_t* NumericSetting(CommSettings& s, std::string_view name) {
  // Pairs a rule name with a pointer to the CommSettings member it fills, so one table serves
  // every numeric setting.
  struct Field {
    const char* name;
    std::int32_t CommSettings::*member;
  };
  static constexpr Field kFields[] = {
      {tree::kCommDevice, &CommSettings::CommDevice},
      {tree::kPortNumber, &CommSettings::PortNumber},
      {tree::kReadInterval, &CommSettings::ReadInterval},
      {tree::kResponseWaitTime, &CommSettings::ResponseWaitTime},
      {tree::kHostResolveTimeout, &CommSettings::HostResolveTimeout},
      {tree::kInitializeWaitTime, &CommSettings::InitializeWaitTime},
      {tree::kReadTOConst, &CommSettings::ReadTOConst},
      {tree::kReadTOFactor, &CommSettings::ReadTOFactor},
      {tree::kReadIntTO, &CommSettings::ReadIntTO},
      {tree::kWriteTOFactor, &CommSettings::WriteTOFactor},
      {tree::kWriteTOConst, &CommSettings::WriteTOConst},
      {tree::kForceProtocolIndex, &CommSettings::ForceProtocolIndex},
      {tree::kForceQuality, &CommSettings::ForceQuality},
      {tree::kDisableComm, &CommSettings::DisableComm},
      {tree::kBufSize, &CommSettings::BufSize},
      {tree::kXNSRecovery, &CommSettings::XNSRecovery},
      {tree::kFailCount, &CommSettings::FailCount},
      {tree::kDeferCount, &CommSettings::DeferCount},
      {tree::kAccessMode, &CommSettings::AccessMode},
      {tree::kAccessTimeMinimal, &CommSettings::AccessTimeMinimal},
  };
  // The name is matched case-insensitively, first match wins; a name missing from the table yields
  // nullptr and the value is not stored.
  for (const auto& f : kFields)
    if (tree::EqualsNoCase(name, f.name)) return &(s.*(f.member));
  return nullptr;
}

// "CommDevices\\Dev1\\Key" gives "Key"; a path with no backslash is returned whole.
std::string_view KeyOwnName(std::string_view path) {
  const auto slash = path.find_last_of('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A parser's field begins one character past the '~' that ended the previous field.
std::size_t NextStart(std::size_t tilde) { return tilde + 1; }

}  // namespace

// Data of a REG_DWORD shorter than 4 bytes falls through to the text path below.
std::string ConfigValueText(std::string_view data, DWORD type) {
  if (type == REG_DWORD && data.size() >= 4) {
    std::int32_t n;
    // The bytes are read in native order as a signed number, so 0xFFFFFFFF prints as "-1".
    std::memcpy(&n, data.data(), 4);
    return std::to_string(n);
  }
  const auto zero = data.find('\0');
  return std::string(zero == std::string_view::npos ? data : data.substr(0, zero));
}

CConfigReader::CConfigReader(CommDeviceList& target, ICommCore& core, CommServer* currentDevice)
    : target_(target), core_(core), current_(currentDevice) {}

// ---------------------------------------------------------------------------------------------
// Values

int CConfigReader::ParseConfigValue(CTagItem& item, CommServer& device, std::string_view valueName,
                                    std::string_view data, DWORD type) {
  const std::string text = ConfigValueText(data, type);

  // Serial and CommStd both write rs485, so whichever value is enumerated later decides it.
  if (tree::EqualsNoCase(valueName, tree::kSerial)) {
    device.Serial = text.substr(0, tree::kMaxSerialChars);
    device.rs485 = device.Serial.find("485") != std::string::npos ? 1 : 0;
    return kValueSerial;
  }
  // An item definition is '~'-separated: request~response code~device type~suspended~access
  // flags~alarms. Each parser starts after the previous separator, and a 0 return skips every
  // field after it.
  if (tree::StartsWithNoCase(valueName, tree::kItemPrefix)) {
    item.name = std::string(valueName.substr(std::strlen(tree::kItemPrefix)));
    if (item.name.empty()) return kValueItem;
    std::size_t pos = ParseRequestField(item, text);
    if (pos != 0) pos = ParseResponseCode(item, text, NextStart(pos));
    if (pos != 0) pos = ParseDeviceType(item, text, NextStart(pos));
    if (pos != 0) pos = ParseSuspended(item, text, NextStart(pos));
    if (pos != 0) pos = ParseAccessFlags(item, text, NextStart(pos));
    if (pos != 0) ParseAlarmSettings(item, text, NextStart(pos));
    return kValueItem;
  }
  // A name with a numeric rule is reported as a setting even when it has no member in
  // NumericSetting.
  if (auto rule = tree::FindNumericRule(valueName)) {
    if (std::int32_t* setting = NumericSetting(device, valueName))
      *setting = tree::ApplyNumericRule(*rule, text);
    return kValueSetting;
  }
  if (tree::EqualsNoCase(valueName, tree::kLocator)) {
    device.Locator = text;
  } else if (tree::EqualsNoCase(valueName, tree::kCommStd)) {
    // The first two characters are skipped: "RS485" reads 485 (>300, so rs485 = 1) and "RS232"
    // reads 232 (rs485 = 0).
    const std::string_view rest = text.size() > 2 ? std::string_view(text).substr(2) : "";
    device.rs485 = tree::LeadingDecimal(rest) > 300 ? 1 : 0;
  } else if (tree::EqualsNoCase(valueName, tree::kDevice)) {
    // Only the exact text "XNS", or any text containing "1000", clears keepConnection.
    const bool dropsConnection = text == "XNS" || text.find("1000") != std::string::npos;
    device.keepConnection = dropsConnection ? 0 : 1;
  }
  return kValueSetting;
}

std::size_t CConfigReader::ScanTagField(std::string_view text, std::size_t start, std::string& field) {
  field.clear();
  std::size_t i = start;
  // kScanFieldLimit bounds the absolute position in `text`, not the field length. Reaching it
  // before a '~' returns 0, even when a '~' follows later. Only "\r" is decoded here; "\x" escapes
  // are left as they are.
  while (i < text.size() && i < kScanFieldLimit && text[i] != tree::kFieldSeparator) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
      field += '\r';
      i += 2;
    } else {
      field += text[i++];
    }
  }
  return (i < text.size() && text[i] == tree::kFieldSeparator) ? i : 0;
}

std::size_t CConfigReader::ParseRequestField(CTagItem& item, std::string_view text) {
  const std::size_t tilde = text.find(tree::kFieldSeparator);
  // With no '~', substr takes the whole text as the request, and 0 is returned below.
  std::string request = DecodeStoredRequest(text.substr(0, tilde));

  // Equation parts follow the first '&' that has a character behind it.
  std::size_t amp = request.find('&');
  while (amp != std::string::npos && amp + 1 >= request.size()) amp = std::string::npos;
  if (amp != std::string::npos) {
    const std::string parts = request.substr(amp + 1);
    request.erase(amp);
    std::size_t begin = 0;
    // Up to three '&'-separated parts, each led by a digit choosing its slot. "CMD&1x*2&2x/2"
    // leaves request "CMD", readEquation "x*2" and writeEquation "x/2". Empty parts and other
    // digits are skipped.
    for (int n = 0; n < 3 && begin <= parts.size(); ++n) {
      const std::size_t end = std::min(parts.find('&', begin), parts.size());
      const std::string_view part = std::string_view(parts).substr(begin, end - begin);
      if (!part.empty()) {
        const std::string body(part.substr(1));
        if (part[0] == '1') item.readEquation = body;
        else if (part[0] == '2') item.writeEquation = body;
        else if (part[0] == '3') item.equationPart3 = body;
      }
      begin = end + 1;
    }
  }
  // The limit is applied after the equations are cut off, so they never count against it.
  if (request.size() > kRequestLimit) request.resize(kRequestLimit);
  item.request = std::move(request);
  return tilde == std::string_view::npos ? 0 : tilde;
}

std::size_t CConfigReader::ParseResponseCode(CTagItem& item, std::string_view text, std::size_t start) {
  std::string field;
  const std::size_t end = ScanTagField(text, start, field);
  const std::int64_t n = tree::LeadingDecimal(field);
  // An empty field gives 0, a number outside 0..9999 gives 1, and "11" gives 11.
  item.responseCode = field.empty() ? 0 : (n < 0 || n > 9999) ? 1 : static_cast<int>(n);
  return end;
}

std::size_t CConfigReader::ParseDeviceType(CTagItem& item, std::string_view text, std::size_t start) {
  std::string field;
  const std::size_t end = ScanTagField(text, start, field);
  const std::int64_t n = tree::LeadingDecimal(field);
  // Out-of-range numbers fall back to 0, which CreateTagForType maps to driver A.
  item.deviceType = (n < 0 || n > 9999) ? 0 : static_cast<int>(n);
  return end;
}

std::size_t CConfigReader::ParseSuspended(CTagItem& item, std::string_view text, std::size_t start) {
  std::string field;
  const std::size_t end = ScanTagField(text, start, field);
  const std::int64_t n = tree::LeadingDecimal(field);
  // Only 1..9999 suspends; 0, negatives and larger numbers leave the item active.
  item.suspended = (n >= 1 && n <= 9999) ? 1 : 0;
  return end;
}

std::size_t CConfigReader::ParseAccessFlags(CTagItem& item, std::string_view text, std::size_t start) {
  std::string field;
  const std::size_t end = ScanTagField(text, start, field);
  // Looks for the letter in either case among the first `within` characters only. With "RW" both
  // flags are set; in "abW" the 'W' sits at index 2 and is not seen.
  const auto has = [&field](std::size_t within, char upper) {
    const std::string_view head = std::string_view(field).substr(0, within);
    return head.find(upper) != std::string_view::npos ||
           head.find(static_cast<char>(upper - 'A' + 'a')) != std::string_view::npos;
  };
  item.writable = has(2, 'W') ? 1 : 0;
  item.readable = has(2, 'R') ? 1 : 0;
  item.flagM = has(3, 'M') ? 1 : 0;
  return end;
}

std::size_t CConfigReader::ParseAlarmSettings(CTagItem& item, std::string_view text, std::size_t start) {
  std::string field;
  const std::size_t end = ScanTagField(text, start, field);
  // Severities are reset before the length check, but limits and badValue are only set when their
  // letter appears.
  item.lowSeverity = tree::kDefaultSeverity;
  item.highSeverity = tree::kDefaultSeverity;
  if (field.size() > tree::kMaxAlarmFieldChars) return end;

  const auto numberAfter = [&field](std::size_t letter) {
    return tree::LeadingDecimal(std::string_view(field).substr(letter + 1));
  };
  // 'L' counts only as the first character and in either case. S, H, T and B are uppercase and
  // found at their first occurrence. "L-500H2500S1500" gives lowLimit -500, highLimit 2500 and
  // lowSeverity 1000 (clamped); CreateItem later scales limits by 0.001.
  if (!field.empty() && (field[0] == 'L' || field[0] == 'l')) item.lowLimit = ClampLimit(numberAfter(0));
  if (auto p = field.find('S'); p != std::string::npos) item.lowSeverity = ClampSeverity(numberAfter(p));
  if (auto p = field.find('H'); p != std::string::npos) item.highLimit = ClampLimit(numberAfter(p));
  if (auto p = field.find('T'); p != std::string::npos) item.highSeverity = ClampSeverity(numberAfter(p));
  if (auto p = field.find('B'); p != std::string::npos) item.badValue = ClampLimit(numberAfter(p));
  return end;
}

// ---------------------------------------------------------------------------------------------
// Objects

TagItemPtr CConfigReader::CreateTagForType(const CTagItem& itemTemplate) {
  TagItemPtr item;
  // ParseDeviceType keeps deviceType in 0..9999: 0–9 selects A, 10–19 B, 20–29 C, and 30 or more
  // D.
  if (itemTemplate.deviceType < 10) item = std::make_shared<CTagDriverA>();
  else if (itemTemplate.deviceType < 20) item = std::make_shared<CTagDriverB>();
  else if (itemTemplate.deviceType < 30) item = std::make_shared<CTagDriverC>();
  else item = std::make_shared<CTagDriverD>();
  // A failed copy into the driver yields no item, so CreateItem drops the definition.
  if (FAILED(item->CopyTagItem(itemTemplate, 0))) return nullptr;
  return item;
}

int CConfigReader::SlotBlockFor(const CTagItem& item) {
  // Type 22 is tested before the 20–29 range, so it takes the fixed block instead of the driver C
  // count.
  if (item.deviceType == 22) return kCustomItemSlotBlock;
  if (item.deviceType >= 20 && item.deviceType <= 29) return CTagDriverC::SlotsUsed(item.responseCode);
  if (item.deviceType >= 30) return kDriverDSlotBlock;
  return kDefaultSlotBlock;
}

CommServer* CConfigReader::AddCommDevice(CommDeviceList& list, CommServer& deviceTemplate) {
  // The list owns the shared copy; the raw pointer returned stays valid only while the list keeps
  // that copy.
  auto device = std::make_shared<CommServer>(deviceTemplate);
  device->CreateStopEvent();
  CommServer* added = device.get();
  list.Append(std::move(device));
  return added;
}

// ---------------------------------------------------------------------------------------------
// The walk

// The walk keeps a stack of the keys it is inside instead of recursing, so a tree of any depth
// fits the stack; the templates of a key live on the heap until the walk leaves the key, as a
// recursive walk would release them after the key's subkeys.
int CConfigReader::LoadCommDevices(HKEY root, std::string_view path, int depth) {
  // Each reader lives on the heap or is *this, so Level::reader and the child pointer stay valid
  // when the vector reallocates.
  struct Level {
    CConfigReader* reader;  // the reader that visited this level's key
    ScopedKey key;
    std::unique_ptr<CommServer> deviceTemplate;
    std::unique_ptr<CConfigReader> child;  // the one reader of this key's subkeys
    int depth;
    DWORD next = 0;
  };
  // One read transaction for the whole walk: one state of the tree, one transaction's cost.
  const bool batch = RegBeginReadBatch(root) == ERROR_SUCCESS;
  std::vector<Level> levels;
  // A key that does not open pushes no level, so its subkeys are never visited and its templates
  // are released at once.
  const auto visit = [&](CConfigReader& reader, HKEY parent, std::string_view name, int levelDepth) {
    std::unique_ptr<CommServer> deviceTemplate;
    ScopedKey key = reader.VisitKey(parent, name, deviceTemplate);
    if (!key) return;
    // The child reader starts with the device this key just created, or the one the visiting
    // reader already held.
    auto child = std::make_unique<CConfigReader>(target_, core_, reader.created_);
    levels.push_back(Level{&reader, std::move(key), std::move(deviceTemplate), std::move(child), levelDepth});
  };
  visit(*this, root, path, depth);
  while (!levels.empty()) {
    Level& level = levels.back();
    char subName[tree::kMaxKeyNameChars];
    DWORD subLength = sizeof subName;
    char keyClass[tree::kMaxKeyClassChars];
    DWORD classLength = sizeof keyClass;
    // Enumeration indexes are capped at kMaxEnumerated; past the cap the level is treated as
    // exhausted and popped.
    const LSTATUS status = level.next < tree::kMaxEnumerated
                               ? RegEnumKeyEx(level.key.get(), level.next++, subName, &subLength, keyClass, &classLength)
                               : ERROR_NO_MORE_ITEMS;
    if (status == ERROR_NO_MORE_ITEMS) {
      levels.pop_back();
      continue;
    }
    // The index was already advanced, so a subkey that fails to enumerate is skipped, not retried.
    if (status != ERROR_SUCCESS) continue;
    // A subkey without a Serial value hands its own subkeys the device of the nearest preceding
    // sibling that had one: the child reader keeps its created device from sibling to sibling.
    CConfigReader& child = *level.child;
    child.current_ = level.reader->created_;
    // `level` is not used after this call, whose push_back can move the vector's elements.
    visit(child, level.key.get(), std::string_view(subName, subLength), level.depth - 1);
  }
  if (batch) RegEndBatch(root, true);
  // Every path returns 0; failures only show as keys or items that were not created.
  return 0;
}

ScopedKey CConfigReader::VisitKey(HKEY parent, std::string_view path, std::unique_ptr<CommServer>& deviceTemplate) {
  auto itemTemplate = std::make_unique<CTagItem>();
  itemTemplate->ResetTagItem();
  deviceTemplate = std::make_unique<CommServer>();
  deviceTemplate->SetCore(&core_);
  deviceTemplate->SetTemplateFlag(true);  // its release only logs, also for a key that does not open
  ScopedKey key;
  if (RegOpenKeyEx(parent, path, KEY_READ, key.out()) != ERROR_SUCCESS) return key;
  // Once a Serial value is seen, the kind stays kValueSerial; otherwise it follows the last value
  // parsed.
  int keyKind = kValueSetting;
  bool lastValueRead = false;
  // Grows through CreateItem to the largest block any item of this key needs.
  int blockSize = kDefaultSlotBlock;
  std::vector<TagItemPtr> keyItems;
  const std::string_view keyName = KeyOwnName(path);

  for (DWORD index = 0; index < tree::kMaxEnumerated; ++index) {
    char name[tree::kMaxValueNameChars];
    DWORD nameLength = sizeof name;
    BYTE data[tree::kMaxValueDataBytes];
    DWORD dataSize = sizeof data;
    DWORD type = REG_NONE;
    const LSTATUS status = RegEnumValue(key.get(), index, name, &nameLength, &type, data, &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) {
      // Mended: a key whose last value is one of its items takes its block too, or the next key's
      // instrument would share it. The configuration tool leaves keys so: a device it saves again
      // gets its item definitions written anew, after its plain values.
      if (current_ != nullptr && (lastValueRead || !keyItems.empty())) {
        // The unsigned cast makes kSlotsUsedUp (-100) compare as huge, so a used-up device stays
        // used up. From 970 with a block of 15 the counter reaches 985; the next key then sets it
        // to kSlotsUsedUp, which CreateItem refuses.
        if (static_cast<std::uint32_t>(current_->NextDeviceSlot) < kLastSlotBlockStart)
          current_->NextDeviceSlot += blockSize;
        else
          current_->NextDeviceSlot = kSlotsUsedUp;
      }
      break;
    }
    if (status != ERROR_SUCCESS) continue;

    lastValueRead = true;
    const std::string_view valueName(name, nameLength);
    const std::string_view valueData(reinterpret_cast<const char*>(data), dataSize);
    // This name is compared case-sensitively, and its number is summed into the template before
    // the normal parse below.
    if (valueName == tree::kContinuousCount && type == REG_DWORD && dataSize >= 4) {
      std::int32_t n;
      std::memcpy(&n, data, 4);
      deviceTemplate->continuousCount += n;
    }
    const int result = ParseConfigValue(*itemTemplate, *deviceTemplate, valueName, valueData, type);
    if (keyKind != kValueSerial) keyKind = result;
    // Items are created only when a device is current. Until the key's values end, NextDeviceSlot
    // does not move, so every item of a key gets the same base slot.
    if (result == kValueItem && current_ != nullptr) {
      if (TagItemPtr item = CreateItem(*itemTemplate, keyName, blockSize)) keyItems.push_back(std::move(item));
      itemTemplate->ResetTagItem();
      lastValueRead = false;
    }
  }
  // Each item knows the whole block its key took, which a rewrite of the item must fit.
  for (const TagItemPtr& item : keyItems) item->slotBlock = blockSize;

  if (keyKind == kValueSerial) {
    deviceTemplate->deviceName = std::string(keyName);
    // created_ changes only for a key with Serial; otherwise the earlier device stays for the
    // following siblings' subkeys.
    created_ = AddCommDevice(target_, *deviceTemplate);
  }
  return key;
}

TagItemPtr CConfigReader::CreateItem(CTagItem& itemTemplate, std::string_view keyName, int& blockSize) {
  VARIANT tagValue;
  tagValue.vt = VT_R8;
  // The initial value is badValue scaled by 0.001 (B2500 gives 2.5), or 0 when no bad value was
  // set; it is set even on a template without a name.
  tagValue.dblVal = itemTemplate.badValue != tree::kNotSet ? itemTemplate.badValue * 0.001 : 0.0;
  itemTemplate.SetValue(tagValue);
  if (itemTemplate.name.empty()) return nullptr;

  // The tag name is device.key.item, for example "Dev1.Tank.Level".
  const std::string fullName = current_->deviceName + "." + std::string(keyName) + "." + itemTemplate.name;

  // Every slot an item's driver uses is reserved, so that derived items read their own device's
  // fields and no reply writes into the next device's block. Only keys whose items use more than
  // the first 3 slots take more, so a device holds as many plain instruments as it can.
  const int block = std::max(blockSize, SlotBlockFor(itemTemplate));
  // A device whose slot block does not fit the shared tables gets no items rather than slots
  // outside them.
  const std::int32_t base = current_->NextDeviceSlot;
  // Covers kSlotsUsedUp as well, since any negative base is refused; blockSize then stays
  // unchanged for this item.
  if (base < 0 || base + block > kSlotCount) {
    core_.LogMessage("No shared slots left for item " + fullName);
    return nullptr;
  }

  const TagHandle handle =
      core_.CreateTag(fullName.c_str(), tagValue, kQualityUncertainAtStart, itemTemplate.writable ? 1 : 0);
  // Going through intptr_t sign-extends a negative handle before it is stored as unsigned.
  itemTemplate.tagHandle = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
  if (itemTemplate.suspended != 0) {
    core_.SuspendTagUpdates(handle, 1);
    itemTemplate.polled = 1;
  }
  if (itemTemplate.highLimit < tree::kNotSet)
    core_.SetItemLevelAlarm(handle, opc::kLevelHi, static_cast<float>(itemTemplate.highLimit * 0.001),
                            static_cast<DWORD>(itemTemplate.highSeverity), 1);
  if (itemTemplate.lowLimit < tree::kNotSet)
    core_.SetItemLevelAlarm(handle, opc::kLevelLo, static_cast<float>(itemTemplate.lowLimit * 0.001),
                            static_cast<DWORD>(itemTemplate.lowSeverity), 1);

  itemTemplate.commDevice = current_;
  itemTemplate.baseSlot = base;
  itemTemplate.slotBlock = block;
  // Writing the block back lets later items of the key start from it, and the loop in VisitKey
  // then gives every item the final size.
  blockSize = block;

  // Response codes 11 and 12 start the item at -1000000 and 1000000 in place of the bad value.
  if (itemTemplate.responseCode == 11) itemTemplate.SetValueNumber(-1000000.0);
  else if (itemTemplate.responseCode == 12) itemTemplate.SetValueNumber(1000000.0);
  if (itemTemplate.deviceType == 10 && itemTemplate.responseCode == 50) {
    VARIANT text;
    // For device type 10 with response code 50 the initial value becomes text; if the conversion
    // fails, the number is kept.
    if (SUCCEEDED(VariantChangeType(&text, &tagValue, 0, VT_BSTR))) itemTemplate.SetValue(text);
  }

  // The driver copy receives the full dotted name, not the bare item name.
  itemTemplate.name = fullName;
  TagItemPtr item = CreateTagForType(itemTemplate);
  if (!item) return nullptr;
  // Equations are parsed here, once; a command that could overflow the request is refused.
  if (auto* custom = dynamic_cast<CTagDriverC*>(item.get()))
    if (const std::string problem = custom->LoadEquations(); !problem.empty())
      core_.LogMessage("Item " + fullName + ": " + problem);
  // An item whose equations report a problem is still added; the problem is only logged.
  current_->AddItem(item);
  return item;
}

}  // namespace talvern::server
