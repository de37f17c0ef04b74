/*
 * Lists the OPC Data Access servers registered on this machine. It scans every CLSID subkey under
 * HKEY_CLASSES_ROOT and keeps only the classes with any of three DA category keys under
 * Implemented Categories. For each kept class it reads the default value of its ProgID subkey. A
 * class whose key cannot be read is skipped rather than ending the scan. The result is sorted and
 * has duplicates removed, both without regard to case.
 */
#include "kits/opcclient/server_list.h"

#include <algorithm>
#include <cstring>

#include "kits/opcserver/opc_types.h"
#include "platform/com/c_locale_text.h"
#include "platform/registry/registry.h"

namespace talvern::opcclient {

using namespace talvern::platform;

namespace {
// Opening succeeds only when the subkey exists, and ScopedKey closes it on return.
bool HasKey(HKEY root, const std::string& path) {
  ScopedKey key;
  return RegOpenKeyEx(root, path, KEY_READ, key.out()) == ERROR_SUCCESS;
}
}  // namespace

std::vector<std::string> RegisteredDaServers() {
  std::vector<std::string> found;
  ScopedKey classes;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID", KEY_READ, classes.out()) != ERROR_SUCCESS) return found;
  for (DWORD i = 0;; ++i) {
    char name[256] = {};
    DWORD length = sizeof name;
    const LSTATUS s = RegEnumKeyEx(classes.get(), i, name, &length, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    // An entry that cannot be read is skipped; the index still advances, so the loop reaches
    // ERROR_NO_MORE_ITEMS.
    if (s != ERROR_SUCCESS) continue;
    const std::string categories = std::string(name) + "\\Implemented Categories\\";
    const bool isDa = HasKey(classes.get(), categories + opc::kCatidOpcDa10) ||
                      HasKey(classes.get(), categories + opc::kCatidOpcDa20) ||
                      HasKey(classes.get(), categories + opc::kCatidOpcDa30);
    if (!isDa) continue;
    ScopedKey progKey;
    if (RegOpenKeyEx(classes.get(), std::string(name) + "\\ProgID", KEY_READ, progKey.out()) != ERROR_SUCCESS) {
      continue;
    }
    char progId[301] = {};
    // One byte is held back so the text stays zero-terminated even when the value fills the
    // buffer.
    DWORD size = sizeof progId - 1;
    DWORD type = 0;
    if (RegQueryValueEx(progKey.get(), "", &type, reinterpret_cast<BYTE*>(progId), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      continue;
    }
    // strnlen stops at the first terminator, so a stored trailing zero is not kept in the text.
    std::string text(progId, strnlen(progId, size));
    if (!text.empty()) found.push_back(text);
  }
  // Without ASCII case in every locale: strcasecmp follows the locale's case rules.
  auto less = [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; };
  auto same = [](const std::string& a, const std::string& b) { return EqualsNoCase(a, b); };
  std::sort(found.begin(), found.end(), less);
  // unique works only on neighbours, so it relies on the sort above; ProgIDs that differ only in
  // case leave a single entry.
  found.erase(std::unique(found.begin(), found.end(), same), found.end());
  return found;
}

}  // namespace talvern::opcclient
