#include "config/store/advanced_properties.h"

#include <cstdint>
#include <string_view>

#include "config/store/device_gone.h"
#include "config/store/message_boxes.h"
#include "config/store/registry_value.h"
#include "config/store/periphery_texts.h"
#include "config/store/setbench_texts.h"
#include "config/store/typed_text.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {

using namespace platform;

const std::array<AdvancedRow, 18> kAdvancedRows{{
    {tree::kLocator, REG_SZ, false, 0, 0},
    {tree::kReadInterval, REG_DWORD, true, 0, 300000},
    {tree::kPortNumber, REG_DWORD, true, 1, 59999},
    {tree::kHostResolveTimeout, REG_DWORD, true, 100, 30000},
    {tree::kInitializeWaitTime, REG_DWORD, true, 500, 30000},
    {tree::kResponseWaitTime, REG_DWORD, true, 50, 30000},
    {tree::kForceProtocolIndex, REG_SZ, true, -1, 100},
    {tree::kForceQuality, REG_DWORD, true, 0, 1},
    {tree::kDisableComm, REG_SZ, true, 0, 1},
    {tree::kReadTOConst, REG_DWORD, true, 0, 1000},
    {tree::kReadTOFactor, REG_DWORD, true, 0, 1000},
    {tree::kReadIntTO, REG_DWORD, true, 0, 1000},
    {tree::kWriteTOFactor, REG_DWORD, true, 0, 1000},
    {tree::kWriteTOConst, REG_DWORD, true, 0, 1000},
    {tree::kCommStd, REG_DWORD, true, 0, 1},
    {tree::kBufSize, REG_DWORD, true, 20, 500},
    {tree::kXNSRecovery, REG_DWORD, true, 0, 2},
    {tree::kDeferCount, REG_SZ, true, 0, 2},
}};

namespace {

std::string FullPath(const std::string& keyPath, const AdvancedRow& row) { return keyPath + "\\" + row.name; }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// An optional sign and decimal digits, nothing else: "12abc", "1.5" and "abc" used to be read as
// their leading number (0 for "abc") and stored as that.
bool IsWholeDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return IsDigitsOnly(text);
}

}  // namespace

std::string ShowAdvancedRow(const std::string& deviceKeyPath, const AdvancedRow& row) {
  if (row.type == REG_SZ) return CRegistryString(FullPath(deviceKeyPath, row), "0", false, HKEY_LOCAL_MACHINE).get();
  if (row.type == REG_DWORD) {
    const DWORD value = CRegistryDword(FullPath(deviceKeyPath, row), 0, false, HKEY_LOCAL_MACHINE).get();
    return std::to_string(static_cast<long>(static_cast<std::int32_t>(value)));
  }
  return text::kAdvancedNoType;
}

std::string WriteAdvancedRow(const std::string& deviceKeyPath, const AdvancedRow& row, const std::string& edited) {
  const std::string value = Trim(edited);
  // White space alone is as empty: a Locator of no-break spaces named no host.
  if (IsWhiteSpaceOnly(value)) return text::kEnteredIncorrectly;
  const bool numberRow = row.rangeChecked || row.type == REG_DWORD;
  if (numberRow && !IsWholeDecimal(value)) return text::kEnteredIncorrectly;
  if (!numberRow)
    if (std::string refusal = ControlCharacterRefusal(row.name, value); !refusal.empty()) return refusal;
  // Saturated at 32 bits, so a number beyond a DWORD is out of tolerance, not wrapped into range.
  const std::int64_t number = tree::LeadingDecimal(value);
  if (row.rangeChecked && (number < row.minimum || number > row.maximum)) return text::kAdvancedTolerance;
  if (row.type != REG_SZ && row.type != REG_DWORD) return text::kAdvancedNoWriteType;
  // The device's key is looked for and written in one transaction: the wrapper makes a missing key,
  // and a device deleted in another window came back as a key holding only this value.
  LSTATUS written = RegBeginBatch(HKEY_LOCAL_MACHINE);
  if (written != ERROR_SUCCESS) return SystemErrorText(written);
  {
    ScopedKey device;
    written = RegOpenKeyEx(HKEY_LOCAL_MACHINE, deviceKeyPath, KEY_READ, device.out());
  }
  if (written == ERROR_SUCCESS) {
    if (row.type == REG_SZ)
      written = CRegistryString(FullPath(deviceKeyPath, row), "0", false, HKEY_LOCAL_MACHINE).assign(value);
    else
      written = CRegistryDword(FullPath(deviceKeyPath, row), 0, false, HKEY_LOCAL_MACHINE)
                    .assign(static_cast<DWORD>(number));
  }
  const LSTATUS ended = RegEndBatch(HKEY_LOCAL_MACHINE, written == ERROR_SUCCESS);
  if (written == ERROR_FILE_NOT_FOUND)
    return NoLongerStoredText(StoredThing::CommDevice, deviceKeyPath.substr(deviceKeyPath.rfind('\\') + 1));
  if (written == ERROR_SUCCESS) written = ended;
  // A write the store refused would otherwise pass for saved.
  return written == ERROR_SUCCESS ? std::string() : SystemErrorText(written);
}

}  // namespace talvern::setbench
