/*
 * Writes and removes the HKEY_CLASSES_ROOT entries that make the automation class creatable: the
 * application identifier, both ProgIDs, the class identifier key with its local server, and type
 * library 1.0, plus a bus service file. Four file-local helpers each create or open one key with
 * full access and report success as a bool. The key-path builders derive the CLSID, TypeLib and
 * AppID paths from the formatted GUIDs, so registering and unregistering name the same keys.
 * Registration attempts every write even after one fails and ANDs the results. Unregistration
 * deletes whole trees.
 */
#include "server/app/automation_registration.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/paths/windows_path.h"
#include "platform/bus/service_file.h"
#include "platform/registry/registry.h"
#include "server/app/app_texts.h"

namespace talvern::server {

using namespace talvern::platform;

namespace {

// Creates the key if it is absent, otherwise opens it, then writes its default (unnamed) value.
// ScopedKey releases the handle on either return.
bool SetDefault(const std::string& path, const std::string& text) {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetString(key.get(), "", text, true) == ERROR_SUCCESS;
}

// Same as SetDefault, but writes a named value beside the key's default one, such as "AppID" on
// the class key.
bool SetNamed(const std::string& path, const std::string& name, const std::string& text) {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetString(key.get(), name, text, true) == ERROR_SUCCESS;
}

// A key whose presence alone carries the meaning, such as "Programmable", needs no value.
bool CreateEmpty(const std::string& path) {
  ScopedKey key;
  return RegCreateKeyEx(HKEY_CLASSES_ROOT, path, "", KEY_ALL_ACCESS, key.out(), nullptr) == ERROR_SUCCESS;
}

// Removes the key with all its subkeys. An absent key counts as success, so unregistering twice,
// or before any registration, still reports true.
bool Delete(const std::string& path) {
  const LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, path);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}


// Shared by register and unregister, so both address the same paths.
std::string ClassKey() { return "CLSID\\" + FormatGuid(kAutomationClsid); }
std::string TypeLibKey() { return "TypeLib\\" + FormatGuid(kAutomationTypeLib); }
std::string AppIdKey() { return "AppID\\" + FormatGuid(kAppId); }
std::string AppIdExeKey() { return std::string("AppID\\") + kAppIdExeKey; }

}  // namespace

std::filesystem::path AutomationServiceFile() { return platform::BusServiceFile(kAutomationProgId); }

bool RegisterAutomationClass(const std::string& exePath) {
  const std::string clsid = FormatGuid(kAutomationClsid);
  const std::string appId = FormatGuid(kAppId);
  const std::string versioned = kAutomationVersionedProgId;
  const std::string independent = kAutomationProgId;
  const std::string classKey = ClassKey();
  const std::string typeLibVersion = TypeLibKey() + "\\1.0";
  // `&=` does not short-circuit: every later entry is still written after a failed one, and the
  // result is then false.
  bool ok = true;
  // Application identifier.
  ok &= SetDefault(AppIdKey(), kAppIdName);
  ok &= SetNamed(AppIdExeKey(), "AppID", appId);
  // The class under both ProgIDs and its class identifier.
  ok &= SetDefault(versioned, kAutomationClassName);
  ok &= SetDefault(versioned + "\\CLSID", clsid);
  ok &= SetDefault(independent, kAutomationClassName);
  ok &= SetDefault(independent + "\\CLSID", clsid);
  // CurVer leads from the version-independent ProgID to the versioned one.
  ok &= SetDefault(independent + "\\CurVer", versioned);
  ok &= SetDefault(classKey, kAutomationClassName);
  ok &= SetDefault(classKey + "\\ProgID", versioned);
  ok &= SetDefault(classKey + "\\VersionIndependentProgID", independent);
  ok &= CreateEmpty(classKey + "\\Programmable");
  ok &= SetDefault(classKey + "\\LocalServer32", exePath);
  ok &= SetNamed(classKey, "AppID", appId);
  ok &= SetDefault(classKey + "\\TypeLib", FormatGuid(kAutomationTypeLib));
  // The type library, described by the executable that carries it.
  ok &= SetDefault(typeLibVersion, kTypeLibName);
  // Locale 0, platform win32: the executable itself is the type library file.
  ok &= SetDefault(typeLibVersion + "\\0\\win32", exePath);
  ok &= SetDefault(typeLibVersion + "\\FLAGS", "0");
  ok &= SetDefault(typeLibVersion + "\\HELPDIR", MapWindowsPath("D:\\"));
  // The bus service file, so that a client's call starts the server as COM would.
  return platform::WriteBusServiceFile(kAutomationProgId, exePath) && ok;
}

bool UnregisterAutomationClass() {
  bool ok = true;
  ok &= Delete(AppIdKey());
  ok &= Delete(AppIdExeKey());
  ok &= Delete(kAutomationVersionedProgId);
  ok &= Delete(kAutomationProgId);
  ok &= Delete(ClassKey());
  // Deleting the TypeLib key removes every version beneath it, not only 1.0.
  ok &= Delete(TypeLibKey());
  // The call stands before `&& ok`, so the service file is removed even when a registry deletion
  // failed.
  return platform::RemoveBusServiceFile(kAutomationProgId) && ok;
}

}  // namespace talvern::server
