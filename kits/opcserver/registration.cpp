// Registration of the server class: its COM-style entries in HKEY_CLASSES_ROOT and the bus
// service file through which a client's call starts the server.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "kits/opcserver/bus/opc_bus.h"
#include "kits/opcserver/server_kit.h"
#include "platform/registry/registry.h"

namespace talvern::opc {

using namespace talvern::platform;

namespace {

const char* const kCategories[] = {kCatidOpcDa10, kCatidOpcDa20, kCatidOpcDa30, kCatidOpcAe10};

bool SetDefault(HKEY root, const std::string& path, const std::string& text) {
  ScopedKey key;
  if (RegCreateKeyEx(root, path, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) return false;
  return RegSetString(key.get(), "", text, true) == ERROR_SUCCESS;
}

std::filesystem::path ServiceFile(const std::string& progId) {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local/share";
  } else {
    return {};
  }
  const std::string name = opcbus::BusNameForProgId(QString::fromStdString(progId)).toStdString();
  return base / "dbus-1" / "services" / (name + ".service");
}

// The bus parses Exec as a shell would, so a path with blanks or quotes is quoted.
std::string QuoteExec(const std::string& path) {
  if (path.find_first_of(" \t\"'\\") == std::string::npos) return path;
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string ProgIdOfClass(const CLSID& classId) {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\" + platform::FormatGuid(classId) + "\\ProgID", KEY_READ, key.out()) !=
      ERROR_SUCCESS) {
    return {};
  }
  char buffer[260] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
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
  const auto file = ServiceFile(progId);
  if (file.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::trunc);
  out << "[D-BUS Service]\nName=" << file.stem().string() << "\nExec=" << QuoteExec(exePath) << "\n";
  out.close();
  return ok && !out.fail();
}

bool RemoveClassRegistration(const CLSID& classId, const std::string& progId) {
  const LSTATUS a = RegDeleteTree(HKEY_CLASSES_ROOT, progId);
  const LSTATUS b = RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + platform::FormatGuid(classId));
  std::error_code ec;
  const auto file = ServiceFile(progId);
  if (!file.empty()) std::filesystem::remove(file, ec);
  auto gone = [](LSTATUS s) { return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND; };
  return gone(a) && gone(b) && !ec;
}

}  // namespace talvern::opc
