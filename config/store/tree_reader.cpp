/*
 * Walks a registry tree of device settings depth-first, turning it into CCommDevice records and,
 * when a DeviceTree is given, into display nodes. LoadCommDevices hands each key value to
 * ParseConfigValue, which sets a device field or, for an item value, splits its '~'-separated
 * definition into the context's shared tag. A key holding a Serial value becomes a record in the
 * owner's list and a top-level node. Its subkeys are then walked with a fresh context pointing at
 * that record, and at depth 2 each key becomes a measurement node whose items are filed into the
 * record.
 */
#include "config/store/tree_reader.h"

#include <algorithm>
#include <array>

#include "config/store/setbench_texts.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

constexpr DWORD kValueNameBuffer = 31;  // names of up to 30 characters
// With the 31-byte name buffer, a value whose name passes 30 characters or whose data passes 61
// bytes fails its enumeration read.
constexpr DWORD kValueDataBuffer = 61;
constexpr DWORD kKeyNameBuffer = 30;    // names of up to 29 characters
// Upper bound on the values read from one key, however many it holds.
constexpr DWORD kMaxValues = 1000;
// Levels below a measurement device make no nodes and file no items; a tree nested deeper than
// this is not walked further, so a hostile tree cannot exhaust the stack.
constexpr int kDeepestDepth = -60;

// Runs before the first item and after each one; an item whose definition has no device-type field
// keeps the 16 set here.
void ResetTag(CTagRecord& tag) {
  tag.responseCode = 0;
  tag.deviceType = 16;
  tag.value = 0.0;
  tag.itemName.clear();
}

// Clamps in 64 bits before narrowing, so a read interval of 99999 becomes 30000 and one of 100
// becomes 250, with no overflow on the way.
std::int32_t Clamp(std::int64_t n, std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, low, high));
}

// The text of one numeric field, or nothing when the field is empty; returns the ending '~' or 0.
std::size_t NumericField(std::string_view text, std::size_t position, std::string_view& field) {
  // Keeps substr from throwing when the position lies beyond the text; the field is then empty.
  if (position > text.size()) position = text.size();
  const std::size_t end = text.find(tree::kFieldSeparator, position);
  field = text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
  return end == std::string_view::npos ? 0 : end;
}

bool InRange(std::int64_t n) { return n >= 0 && n <= 9999; }

}  // namespace

// Starts the shared tag in its reset state, so the first item gets the same defaults as later
// ones.
CConfigReader::CConfigReader() { ResetTag(tag); }

// Kinds 2 and 5 share one image; any other kind, including the 0 stored for an out-of-range
// CommDevice value, gets the generic image.
int CommDeviceImage(std::int32_t kind) {
  switch (kind) {
    case 2:
    case 5: return kImageCommKind5;
    case 6: return kImageSinglePoint;
    case 7: return kImageMultipoint;
    default: return kImageCommDevice;
  }
}

std::size_t ParseTagRequest(CTagRecord& tag, std::string_view text, std::size_t position) {
  const std::size_t end = text.find(tree::kFieldSeparator, position);
  const std::string_view field = text.substr(
      std::min(position, text.size()), end == std::string_view::npos ? std::string_view::npos : end - position);
  std::string request;
  // A backslash followed by r becomes one carriage return. The 99-character cap counts converted
  // characters, so four typed characters such as AB\r store three.
  for (std::size_t i = 0; i < field.size() && request.size() < CTagRecord::kMaxRequestChars; ++i) {
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == 'r') {
      request += '\r';
      ++i;
    } else {
      request += field[i];  // any other backslash stays as it is
    }
  }
  tag.request = request;
  return end == std::string_view::npos ? 0 : end;
}

std::size_t ParseTagResponseCode(CTagRecord& tag, std::string_view text, std::size_t position) {
  std::string_view field;
  const std::size_t end = NumericField(text, position, field);
  if (!field.empty()) {
    const std::int64_t n = tree::LeadingDecimal(field);
    // Zero and out-of-range values both become 1, so "0", "-5" and "12000" give 1 while "42" gives
    // 42; an empty field leaves the reset value 0.
    tag.responseCode = (n == 0 || !InRange(n)) ? 1 : static_cast<std::int32_t>(n);
  }
  return end;
}

std::size_t ParseTagDeviceType(CTagRecord& tag, std::string_view text, std::size_t position) {
  std::string_view field;
  const std::size_t end = NumericField(text, position, field);
  if (!field.empty()) {
    const std::int64_t n = tree::LeadingDecimal(field);
    // Unlike the response code, an out-of-range device type becomes 0; onCall follows the same
    // rule below.
    tag.deviceType = InRange(n) ? static_cast<std::int32_t>(n) : 0;
  }
  return end;
}

std::size_t ParseTagOnCall(CTagRecord& tag, std::string_view text, std::size_t position) {
  std::string_view field;
  const std::size_t end = NumericField(text, position, field);
  if (!field.empty()) {
    const std::int64_t n = tree::LeadingDecimal(field);
    tag.onCall = InRange(n) ? static_cast<std::int32_t>(n) : 0;
  }
  return end;
}

int ParseConfigValue(CTagRecord& tag, CCommDevice& device, std::string_view name, std::string_view data) {
  // Item values are matched by a case-insensitive prefix, and the rest of the name is the item's
  // short name. Each later field is read only when the one before it ended with '~'.
  if (tree::StartsWithNoCase(name, tree::kItemPrefix)) {
    tag.itemName = std::string(name.substr(std::char_traits<char>::length(tree::kItemPrefix)));
    std::size_t end = ParseTagRequest(tag, data, 0);
    if (end) end = ParseTagResponseCode(tag, data, end + 1);
    if (end) end = ParseTagDeviceType(tag, data, end + 1);
    if (end) ParseTagOnCall(tag, data, end + 1);
    // Returned for every item value, whether or not it is well formed, so the caller files it and
    // resets the tag.
    return 3;
  }
  if (tree::EqualsNoCase(name, tree::kLocator)) {
    device.locator = std::string(data);
  } else if (tree::EqualsNoCase(name, tree::kDevice)) {
    device.kindText = std::string(data);
  } else if (tree::EqualsNoCase(name, tree::kSerial)) {
    // Serial is the only value whose result marks the key as a communication device; a longer
    // serial is cut to 30 characters.
    device.serial = std::string(data.substr(0, CCommDevice::kMaxSerialChars));
    return 2;
  } else if (tree::EqualsNoCase(name, tree::kCommDevice)) {
    const std::int64_t n = tree::LeadingDecimal(data);
    // Kinds outside 0..255 become 0 rather than being clamped.
    device.kind = (n < 0 || n > 255) ? 0 : static_cast<std::int32_t>(n);
  } else if (tree::EqualsNoCase(name, tree::kReadInterval)) {
    // Timing values are clamped, not refused: the read interval to 250..30000, the others to
    // 0..30000.
    device.readInterval = Clamp(tree::LeadingDecimal(data), 250, 30000);
  } else if (tree::EqualsNoCase(name, tree::kHostResolveTimeout)) {
    device.hostResolveTimeout = Clamp(tree::LeadingDecimal(data), 0, 30000);
  } else if (tree::EqualsNoCase(name, tree::kInitializeWaitTime)) {
    device.initializeWaitTime = Clamp(tree::LeadingDecimal(data), 0, 30000);
  } else if (tree::EqualsNoCase(name, tree::kResponseWaitTime)) {
    device.responseWaitTime = Clamp(tree::LeadingDecimal(data), 0, 30000);
  }
  return 0;
}

int LoadCommDevices(CConfigReader& context, HKEY parent, std::string_view keyName, int depth) {
  ScopedKey key;
  const LSTATUS opened = RegOpenKeyEx(parent, keyName, KEY_READ, key.out());
  if (opened != ERROR_SUCCESS) {
    const std::string system = SystemErrorText(opened);
    // A message appears only when a MessageBoxes is given and the system text is not empty. Mode 1
    // swaps that text for the first-use notice. Either way the mode returns to 0, so only the
    // first failure can give the notice.
    if (!system.empty() && context.boxes) {
      if (context.messageMode == 1)
        context.boxes->Show(text::kFirstUse, text::kCaptionNotification, MsgButtons::Ok, MsgIcon::Information);
      else
        context.boxes->Show(system, text::kCaptionError, MsgButtons::Ok, MsgIcon::Information);
    }
    context.messageMode = 0;
    return 0;
  }
  // The key's own name, without the path that led to it.
  std::string ownName(keyName);
  while (!ownName.empty() && ownName.back() == '\\') ownName.pop_back();
  // Trailing backslashes are stripped first, so "CommDevices\Line1\" gives "Line1".
  if (const auto slash = ownName.rfind('\\'); slash != std::string::npos) ownName.erase(0, slash + 1);

  // Delete mode removes only this key, and only when it has no subkeys. It reads no values and
  // walks nothing below, and the handle is closed before the delete.
  if (context.deleteMode) {
    DWORD subKeys = 0;
    RegQueryInfoKey(key.get(), &subKeys, nullptr);
    key.reset();
    if (subKeys == 0) RegDeleteKey(parent, keyName);
    return 0;
  }

  const bool measurementLevel = depth == 2;
  if (measurementLevel && context.tree && context.currentCommNode) {
    // The find calls are case-sensitive. A match in the parent record's Device text or in the
    // key's own name gives the single-point image.
    const bool mux = (context.currentRecord &&
                      context.currentRecord->kindText.find("Multiplexer") != std::string::npos) ||
                     ownName.find("Mux") != std::string::npos;
    context.currentMeasNode =
        context.tree->AddNode(context.currentCommNode, ownName, mux ? kImageSinglePoint : kImageMeasDevice);
  }

  CCommDevice record;
  int state = 0;
  for (DWORD index = 0; index < kMaxValues; ++index) {
    std::array<char, kValueNameBuffer> name{};
    std::array<BYTE, kValueDataBuffer> data{};
    DWORD nameLength = kValueNameBuffer;
    DWORD dataSize = kValueDataBuffer;
    DWORD type = REG_NONE;
    const LSTATUS read = RegEnumValue(key.get(), index, name.data(), &nameLength, &type, data.data(), &dataSize);
    if (read == ERROR_NO_MORE_ITEMS) break;
    if (read != ERROR_SUCCESS) continue;  // too long or unreadable: skipped
    std::string valueText;
    // DWORD values are turned into decimal text, so ParseConfigValue sees all data as text; 500
    // stored as a number reads as "500".
    if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
      DWORD n = 0;
      std::copy_n(data.data(), sizeof n, reinterpret_cast<BYTE*>(&n));
      valueText = std::to_string(n);
    } else {
      // Stored texts may or may not carry their terminator: take the bytes up to the first zero.
      const auto* begin = reinterpret_cast<const char*>(data.data());
      valueText.assign(begin, std::find(begin, begin + std::min<DWORD>(dataSize, kValueDataBuffer), '\0'));
    }
    const std::string_view valueName(name.data(), std::min<DWORD>(nameLength, kValueNameBuffer - 1));
    const int result = ParseConfigValue(context.tag, record, valueName, valueText);
    // Once a Serial value has given 2 the state stays 2, so the order of values within the key
    // does not matter.
    if (state != 2) state = result;
    // Items are filed only at depth 2 under a record; anywhere else they are parsed and dropped.
    // The full name joins the record's key, this key and the item with dots, cut to 39 characters,
    // e.g. "Line1.Meter.Volts".
    if (result == 3) {
      if (measurementLevel && context.currentRecord) {
        const std::string item = context.tag.itemName;
        if (!item.empty() && context.tree && context.currentMeasNode)
          context.tree->AddNode(context.currentMeasNode, item, kImageItem);
        std::string full = context.currentRecord->keyName + "." + ownName + "." + item;
        if (full.size() > CTagRecord::kMaxItemNameChars) full.resize(CTagRecord::kMaxItemNameChars);
        context.tag.itemName = full;
        if (!item.empty()) context.currentRecord->items.push_back(context.tag);
      }
      ResetTag(context.tag);
    }
  }

  DeviceTree::Node commNode = context.currentCommNode;
  CCommDevice* madeRecord = nullptr;
  // Without a Serial value the key makes no record and no node, and its children keep the
  // inherited communication node.
  if (state == 2) {
    record.keyName = ownName;
    if (context.tree) commNode = context.tree->AddNode(nullptr, ownName, CommDeviceImage(record.kind));
    if (context.list) {
      context.list->push_back(record);
      // std::list keeps this address valid while later records are appended, and children file
      // their items through it.
      madeRecord = &context.list->back();
    }
  }
  context.madeRecord = madeRecord;

  // Children get a fresh context: delete mode and message mode are off and the tag is reset.
  // currentRecord is this key's record or null, so only children of a key holding Serial can file
  // items.
  CConfigReader below;
  below.list = context.list;
  below.tree = context.tree;
  below.boxes = context.boxes;
  below.currentCommNode = commNode;
  below.currentMeasNode = context.currentMeasNode;
  below.currentRecord = madeRecord;
  for (DWORD index = 0;; ++index) {
    std::array<char, kKeyNameBuffer> name{};
    DWORD nameLength = kKeyNameBuffer;
    const LSTATUS read = RegEnumKeyEx(key.get(), index, name.data(), &nameLength, nullptr, nullptr);
    if (read == ERROR_MORE_DATA) continue;  // a name too long for a device key: skip it, keep its siblings
    if (read != ERROR_SUCCESS) break;
    // Starting from 4, keys are opened down to depth -60, 65 levels in all; any deeper child stops
    // the loop.
    if (depth - 1 < kDeepestDepth) break;
    // The child call overwrites below.currentMeasNode at depth 2, so each sibling must start again
    // from this level's measurement node.
    below.currentMeasNode = context.currentMeasNode;
    LoadCommDevices(below, key.get(), std::string_view(name.data(), nameLength), depth - 1);
  }
  return 0;
}

}  // namespace talvern::setbench
