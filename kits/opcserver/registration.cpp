// Registration of the server class: its COM-style entries in HKEY_CLASSES_ROOT and the bus
// service file through which a client's call starts the server.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kits/opcserver/bus/opc_bus.h"
#include "kits/opcserver/server_kit.h"
#include "platform/bus/service_file.h"
#include "platform/registry/registry.h"

namespace talvern::opc {

using namespace talvern::platform;

namespace {

// Each of these gets its own key under Implemented Categories.
const char* const kCategories[] = {kCatidOpcDa10, kCatidOpcDa20, kCatidOpcDa30, kCatidOpcAe10};

bool SetDefault(HKEY root, const std::string& path, const std::string& text) {
  ScopedKey key;
  if (RegCreateKeyEx(root, path, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) return false;
  return RegSetString(key.get(), "", text, true) == ERROR_SUCCESS;
}

// The service file is named after the bus name the ProgID becomes.
std::string ServiceName(const std::string& progId) {
  return opcbus::BusNameForProgId(QString::fromStdString(progId)).toStdString();
}


}  // namespace

std::string ProgIdOfClass(const CLSID& classId) {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\" + platform::FormatGuid(classId) + "\\ProgID", KEY_READ, key.out()) !=
      ERROR_SUCCESS) {
    return {};
  }
  // The query may fill at most all but the last byte, so the zero-filled buffer always ends in a
  // terminator.
  char buffer[260] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  // A missing value or one that is not a string gives an empty ProgID, as a missing key does.
  if (RegQueryValueEx(key.get(), "", &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return std::string(buffer, strnlen(buffer, size));
}

bool WriteClassRegistration(const CLSID& classId, const std::string& progId, const std::string& description,
                            const std::string& exePath) {
  const std::string clsid = platform::FormatGuid(classId);
  const std::string classKey = "CLSID\\" + clsid;
  // The chain stops at the first failed write; ok then stays false and the category loop below
  // creates no keys.
  bool ok = SetDefault(HKEY_CLASSES_ROOT, progId, description) &&
            SetDefault(HKEY_CLASSES_ROOT, progId + "\\CLSID", clsid) &&
            SetDefault(HKEY_CLASSES_ROOT, classKey, description) &&
            SetDefault(HKEY_CLASSES_ROOT, classKey + "\\ProgID", progId) &&
            SetDefault(HKEY_CLASSES_ROOT, classKey + "\\LocalServer32", exePath);
  for (const char* category : kCategories) {
    ScopedKey key;
    ok = ok && RegCreateKeyEx(HKEY_CLASSES_ROOT, classKey + "\\Implemented Categories\\" + category, "",
                              KEY_ALL_ACCESS, key.out(), nullptr) == ERROR_SUCCESS;
  }
  // The service file is written first and so even when the registry writes failed; the result is
  // false if either part failed.
  return platform::WriteBusServiceFile(ServiceName(progId), exePath) && ok;
}

bool RemoveClassRegistration(const CLSID& classId, const std::string& progId) {
  const LSTATUS a = RegDeleteTree(HKEY_CLASSES_ROOT, progId);
  const LSTATUS b = RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + platform::FormatGuid(classId));
  // A key that is already absent counts as removed, so unregistering twice still succeeds.
  auto gone = [](LSTATUS s) { return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND; };
  // The service file is removed first, whatever the registry results were.
  return platform::RemoveBusServiceFile(ServiceName(progId)) && gone(a) && gone(b);
}

}  // namespace talvern::opc
