#pragma once
// The rows of "Features: Advanced Properties": eighteen tuning values of a communication device
// key, shown and written one at a time through the registry value wrappers.
#include <array>
#include <string>

#include "platform/registry/registry.h"

namespace talvern::setbench {

struct AdvancedRow {
  const char* name;
  platform::DWORD type;  // REG_SZ or REG_DWORD
  bool rangeChecked;
  long minimum;
  long maximum;
};

extern const std::array<AdvancedRow, 18> kAdvancedRows;

// The text the value edit shows for a row of the device key (a path below HKEY_LOCAL_MACHINE).
std::string ShowAdvancedRow(const std::string& deviceKeyPath, const AdvancedRow& row);

// Checks the edited text and writes it; the message to show when refused or failed, else "".
std::string WriteAdvancedRow(const std::string& deviceKeyPath, const AdvancedRow& row, const std::string& edited);

}  // namespace talvern::setbench
