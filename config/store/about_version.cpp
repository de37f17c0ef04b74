#include "config/store/about_version.h"

#include <algorithm>
#include <array>

#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {

std::string AboutVersionLine() {
  using namespace platform;
  std::string line = "Setbench ";
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kCommDevicesKey, KEY_READ, key.out()) != ERROR_SUCCESS) return line;
  std::array<BYTE, 20> data{};
  DWORD size = data.size(), type = 0;
  if (RegQueryValueEx(key.get(), tree::kVersion, &type, data.data(), &size) != ERROR_SUCCESS || type != REG_SZ)
    return line;
  // A stored text without its terminator may fill all 20 bytes: it shows 19 characters at most.
  const auto* begin = reinterpret_cast<const char*>(data.data());
  line.append(begin, std::find(begin, begin + std::min<DWORD>(size, 19), '\0'));
  return line;
}

}  // namespace talvern::setbench
