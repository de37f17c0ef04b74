/*
 * Reads the ShowTrayIcon switch from the Server settings key. The key is created or opened with
 * full access, and its value is read into a fixed buffer. The number is built from the first four
 * bytes of that buffer.
 */
#include "server/app/server_settings.h"

#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::server {

using namespace talvern::platform;

namespace {

// The settings' buffer is 100 bytes; only a REG_DWORD counts.
bool QueryDword(HKEY key, const char* name, std::uint32_t* value) {
  BYTE buffer[100] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  // If the query fails, the type is not REG_DWORD or fewer than four bytes come back, *value is
  // left untouched and the result is false.
  if (RegQueryValueEx(key, name, &type, buffer, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size < sizeof(DWORD)) {
    return false;
  }
  *value = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
           static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
  return true;
}

}  // namespace

bool ReadShowTrayIcon() {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, tree::kClassServer, KEY_ALL_ACCESS, key.out(),
                     nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::uint32_t value = 0;
  return QueryDword(key.get(), tree::kShowTrayIcon, &value) && value != 0;
}

}  // namespace talvern::server
