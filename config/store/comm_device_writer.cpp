/*
 * Validates and stores communication devices under the device base key of HKEY_LOCAL_MACHINE and
 * keeps the device tree in step. ValidateCommDeviceFields checks the port, the address and the
 * derived key name. WriteCommDeviceKey opens or creates the base key, then creates the device key
 * and writes its values inside one registry batch. It refuses a new device that is already stored
 * and an edited one that has vanished. WriterFrameState carries the last kind chosen and whether
 * anything was written. The Locator holds the normalized address, while the key name keeps the
 * address as typed with dots turned into underscores.
 */
#include "config/store/comm_device_writer.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "config/store/device_gone.h"
#include "config/store/setbench_texts.h"
#include "config/store/typed_text.h"
#include "kits/devices/devices.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

constexpr char kPcCommPort[] = "PC CommPort";
constexpr char kAddressField[] = "URL or TCPIP Address";
constexpr std::size_t kMaxKeyPathParts = 10;
constexpr DWORD kCountNameBuffer = 95;  // subkey names of up to 94 characters

bool LooksLikeDottedAddress(std::string_view text) {
  if (text.empty()) return false;
  int dots = 0;
  for (std::size_t i = 1; i < text.size() && dots < 4; ++i)
    if (text[i] == '.') ++dots;
  if (dots != 3) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '.' || IsAsciiDigit(c); });
}

std::string StripLeadingZeros(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == '0') ++i;
  return std::string(text.substr(i));
}

std::string Replace(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

long PortValue(const std::string& portText) { return static_cast<long>(tree::LeadingDecimal(portText)); }

std::string ComName(const std::string& portText) { return "COM" + std::to_string(PortValue(portText)); }

DWORD ReadDword(HKEY key, const char* name, bool& present) {
  DWORD type = 0, value = 0, size = sizeof value;
  // Present only for a REG_DWORD of exactly four bytes; anything else reads as absent and as 0.
  present = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value;
  return present ? value : 0;
}

// A stored number: REG_DWORD, or decimal text as the server also reads it.
std::optional<std::int32_t> ReadStoredNumber(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  // The first query only asks for the size, which the REG_SZ branch then uses for its buffer.
  // Other value types count as not stored, so the caller keeps its own value.
  if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type == REG_DWORD) {
    bool present = false;
    const DWORD value = ReadDword(key, name, present);
    return present ? std::optional<std::int32_t>(static_cast<std::int32_t>(value)) : std::nullopt;
  }
  if (type != REG_SZ) return std::nullopt;
  std::string text(size, '\0');
  if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  text.resize(std::min<std::size_t>(size, text.size()));
  return static_cast<std::int32_t>(tree::LeadingDecimal(text));
}

}  // namespace

std::string NormalizeIpAddress(std::string_view original) {
  // Text that is not four dotted digit groups, such as a host name, comes back unchanged.
  if (!LooksLikeDottedAddress(original)) return std::string(original);
  std::size_t start = 0;
  while (start < original.size() && (original[start] == '0' || original[start] == ' ')) ++start;
  const std::string_view text = original.substr(start);

  std::size_t dot = text.find('.');
  std::string result = dot == 0 ? "1." : std::string(text.substr(0, dot + 1));
  std::size_t position = dot + 1;
  // For the two middle octets, an empty one becomes "1" and one of zeros alone becomes "0". The
  // last octet becomes "0" when it is empty or all zeros.
  for (int octet = 0; octet < 2; ++octet) {
    dot = text.find('.', position);
    const std::string_view part = text.substr(position, dot - position);
    if (part.empty()) {
      result += "1.";
    } else {
      const std::string digits = StripLeadingZeros(part);
      result += (digits.empty() ? "0" : digits) + ".";
    }
    position = dot + 1;
  }
  const std::string last = StripLeadingZeros(text.substr(position));
  result += last.empty() ? "0" : last;
  return result;
}

bool IsSerialKind(std::string_view kindText) { return kindText.find(kPcCommPort) != std::string_view::npos; }

std::string CommDeviceKeyName(const CommDeviceFields& fields) {
  if (IsSerialKind(fields.kindText)) return ComName(fields.portText);
  const std::string name = Replace(fields.addressText, '.', '_');
  return name.empty() ? ComName(fields.portText) : name;
}

std::string ValidateCommDeviceFields(const CommDeviceFields& fields) {
  // Digits only: the leading digits of a grouped "2.003" were stored as port 2.
  if (!fields.portText.empty() && !IsDigitsOnly(fields.portText)) {
    std::string message = text::kPortNotDigits;
    message.replace(message.find("{port}"), 6, fields.portText);
    return message;
  }
  const long port = PortValue(fields.portText);
  if (port < 1 || port > 59999) return text::kBadPort;
  // A serial kind needs nothing beyond its port, since its key name comes from the port alone.
  if (IsSerialKind(fields.kindText)) return {};
  // White space alone is no address: it became a device key that the tree shows without a name.
  if (IsWhiteSpaceOnly(fields.addressText)) return text::kNoAddress;
  if (std::string refusal = ControlCharacterRefusal(kAddressField, fields.addressText); !refusal.empty())
    return refusal;
  const std::string keyName = CommDeviceKeyName(fields);
  // A backslash would turn the name into a path of nested keys.
  if (keyName.size() >= tree::kMaxKeyNameChars || keyName.find('\\') != std::string::npos)
    return text::kBadKeyName;
  if (LooksLikeDottedAddress(fields.addressText)) {
    std::size_t position = 0;
    while (position <= fields.addressText.size()) {
      const std::size_t dot = fields.addressText.find('.', position);
      const std::string part = fields.addressText.substr(position, dot - position);
      if (tree::LeadingDecimal(part) > 255) return text::kBadOctet;
      if (dot == std::string::npos) break;
      position = dot + 1;
    }
  }
  return {};
}

HKEY CreateKeyPath(std::string_view path, MessageBoxes& boxes) {
  HKEY last = nullptr;
  std::size_t from = 0;
  // Only parts followed by a backslash are created, each as the prefix up to it, at most ten. For
  // example, "A\\B\\" creates "A" and then "A\\B".
  for (std::size_t n = 1; n <= kMaxKeyPathParts; ++n) {
    const std::size_t slash = path.find('\\', from);
    if (slash == std::string_view::npos) break;
    const std::string_view part = path.substr(0, slash);
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LSTATUS status =
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, part, tree::kClassEntry, KEY_ALL_ACCESS, &key, &disposition);
    // Each handle is closed as the next level opens, so only the deepest stays open. The caller
    // owns it.
    if (last) RegCloseKey(last);
    last = nullptr;
    if (status != ERROR_SUCCESS) {
      // The prefix that failed is appended to the system error text.
      boxes.Show(SystemErrorText(status) + std::string(part), text::kRegError, MsgButtons::Ok,
                 MsgIcon::Information);
      return nullptr;
    }
    last = key;
    from = slash + 1;
  }
  return last;
}

DeviceTree::Node FindCommDeviceItem(const DeviceTree& tree, const std::string& name) {
  const std::string underscored = Replace(name, '.', '_');
  // Only top-level nodes are searched. A node matches either the name as typed or its underscored
  // key form.
  for (DeviceTree::Node node : tree.Children(nullptr)) {
    const std::string text = tree.Text(node);
    if (!text.empty() && (text == name || text == underscored)) return node;
  }
  return nullptr;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    std::array<char, 256> name{};
    DWORD length = name.size();
    // Enumeration ends at the first index that cannot be read, whatever the cause.
    if (RegEnumKeyEx(key, index, name.data(), &length, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

void UpdateContinuousCount(const std::string& commDeviceName, HKEY key) {
  ScopedKey opened;
  // Without a handle, the device key is opened here and closed on return; if it cannot be opened,
  // nothing changes.
  if (!key) {
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + commDeviceName,
                     KEY_ALL_ACCESS, opened.out()) != ERROR_SUCCESS)
      return;
    key = opened.get();
  }
  DWORD sum = 0;
  for (DWORD index = 0;; ++index) {
    std::array<char, kCountNameBuffer> name{};
    DWORD length = kCountNameBuffer;
    if (RegEnumKeyEx(key, index, name.data(), &length, nullptr, nullptr) != ERROR_SUCCESS) break;
    ScopedKey device;
    bool present = false;
    DWORD count = 0;
    if (RegOpenKeyEx(key, std::string_view(name.data(), length), KEY_READ, device.out()) == ERROR_SUCCESS)
      count = ReadDword(device.get(), tree::kContinuousCount, present);
    // A child without a readable count counts as 1, so children with 2, none and 5 sum to 8. With
    // no children the stored value is left as it was.
    sum += present ? count : 1;
  }
  if (sum != 0) RegSetDword(key, tree::kContinuousCount, sum);
}

CommDeviceWriteResult WriteCommDeviceKey(const CommDeviceWrite& write, WriterFrameState& frame,
                                         DeviceTree& tree, MessageBoxes& boxes) {
  CommDeviceWriteResult result;
  const CommDeviceFields& fields = write.fields;
  // A kindIndex of 0 marks a new device; any other value marks an edit.
  const bool isNew = write.kindIndex == 0;
  int kindIndex = write.kindIndex;

  frame.lastKindText = fields.kindText;
  devices::CDevices record;
  // Family flags override the chosen index. When both are set, 4 wins because it is checked last.
  if (devices::DeviceFind(record, fields.kindText) >= 0) {
    if (record.flags & devices::kSinglePointFamily) kindIndex = 3;
    if (record.flags & devices::kMultipointFamily) kindIndex = 4;
  }
  bool serial = IsSerialKind(fields.kindText);
  // An edit keeps its stored key name even after an address change, so a key is never renamed
  // here.
  result.keyName = isNew || write.storedKey.empty() ? CommDeviceKeyName(fields) : write.storedKey;
  result.kindIndex = kindIndex;

  ScopedKey base;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kCommDevicesBasePath, KEY_ALL_ACCESS, base.out()) != ERROR_SUCCESS)
    base.reset(CreateKeyPath(tree::kCommDevicesBasePath, boxes));
  if (!base) return result;

  // The key and all of its values are one transaction: a failing store leaves no half-written
  // device for the server to load.
  LSTATUS status = RegBeginBatch(base.get());
  if (status != ERROR_SUCCESS) {
    ShowSystemError(boxes, status);
    return result;
  }
  ScopedKey key;
  DWORD disposition = 0;
  status = RegCreateKeyEx(base.get(), result.keyName, tree::kClassCommDevice, KEY_ALL_ACCESS, key.out(),
                          &disposition);
  if (status != ERROR_SUCCESS) {
    RegEndBatch(base.get(), false);
    ShowSystemError(boxes, status);
    return result;
  }
  if (isNew && disposition != REG_CREATED_NEW_KEY) {
    key.reset();
    RegEndBatch(base.get(), false);
    // Stored already but not in the tree: refuse rather than show a node without its values.
    boxes.Show(text::kDuplicate, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    return result;
  }
  if (!isNew && disposition == REG_CREATED_NEW_KEY) {
    // Deleted since the tree was read (in another window): an edit must not make it anew.
    key.reset();
    RegEndBatch(base.get(), false);
    boxes.Show(NoLongerStoredText(StoredThing::CommDevice, result.keyName), text::kAppTitle, MsgButtons::Ok,
               MsgIcon::Exclamation);
    result.gone = true;
    return result;
  }

  // An existing device keeps the timing it was given (by hand or by the advanced properties).
  std::int32_t responseWaitTime = fields.responseWaitTime;
  std::int32_t readInterval = fields.readInterval;
  if (!isNew) {
    // A stored REG_DWORD or decimal REG_SZ replaces the field's value; a missing or other value
    // leaves it.
    responseWaitTime = ReadStoredNumber(key.get(), tree::kResponseWaitTime).value_or(responseWaitTime);
    readInterval = ReadStoredNumber(key.get(), tree::kReadInterval).value_or(readInterval);
  }

  DWORD commDevice = 4;
  // Any kind text containing "Comm" takes this branch and is treated as serial for the tree image.
  if (fields.kindText.find("Comm") != std::string::npos) {
    commDevice = tree::kKindSerialPort;
    serial = true;
  } else {
    // Indexes 0 and 1 share a value, and clamping keeps any index inside the table.
    static constexpr std::array<DWORD, 5> kByIndex{4, 4, 5, 6, 7};
    commDevice = kByIndex[static_cast<std::size_t>(std::clamp(kindIndex, 0, 4))];
    frame.lastKindIndex = kindIndex;
  }
  std::string tail;
  // Example: index 4 always gets " RS232 fixed", and a serial port with RS232 unchecked gets "
  // RS485 variable".
  if (kindIndex >= 2)
    tail = " RS232 fixed";
  else if (commDevice == static_cast<DWORD>(tree::kKindSerialPort))
    tail = write.rs232Checked ? " RS232 variable" : " RS485 variable";
  else
    tail = write.rs232Checked ? " RS232 fixed" : " RS485 fixed";
  const std::string settings = fields.settingsText.empty() ? tree::kDefaultCommSettings : fields.settingsText;
  const std::string locator = (!fields.addressText.empty() && commDevice != 3)
                                  ? NormalizeIpAddress(fields.addressText)
                                  : ComName(fields.portText);

  HKEY k = key.get();
  // Once one write fails, status is no longer success and the remaining writes are skipped.
  for (const auto& write : std::initializer_list<std::function<LSTATUS()>>{
           [&] { return RegSetDword(k, tree::kCommDevice, commDevice); },
           [&] { return RegSetString(k, tree::kSerial, settings + tail, false); },
           [&] { return RegSetString(k, tree::kDevice, fields.kindText, false); },
           [&] { return RegSetString(k, tree::kLocator, locator, false); },
           [&] { return RegSetDword(k, tree::kResponseWaitTime, static_cast<DWORD>(responseWaitTime)); },
           [&] { return RegSetDword(k, tree::kReadInterval, static_cast<DWORD>(readInterval)); },
           [&] { return RegSetDword(k, tree::kPortNumber, static_cast<DWORD>(PortValue(fields.portText))); }}) {
    if (status == ERROR_SUCCESS) status = write();
  }
  // The device key is closed before the batch ends. The batch is committed only if every write
  // succeeded, and a failure to end it is reported like a failed write.
  key.reset();
  const LSTATUS ended = RegEndBatch(base.get(), status == ERROR_SUCCESS);
  if (status == ERROR_SUCCESS) status = ended;
  if (status != ERROR_SUCCESS) {
    ShowSystemError(boxes, status);
    return result;
  }
  result.written = true;
  frame.devicesWritten = true;

  // Only a new device gets a tree node, and its image follows the kind index unless it was found
  // serial.
  if (isNew) {
    int image = kImageCommDevice;
    if (!serial) {
      if (kindIndex == 2) image = kImageCommKind5;
      if (kindIndex == 3) image = kImageSinglePoint;
      if (kindIndex == 4) image = kImageMultipoint;
      if (kindIndex >= 2) frame.lastKindIndex = kindIndex;
    }
    result.node = tree.AddNode(nullptr, result.keyName, image);
    tree.SetItemData(result.node, write.itemData);
    tree.Select(result.node);
  }
  return result;
}

}  // namespace talvern::setbench
