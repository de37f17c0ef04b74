// The automation class's registry entries and the reads of the Server settings key, in this test's
// own hive.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/guid.h"
#include "platform/paths/windows_path.h"
#include "platform/registry/registry.h"
#include "server/app/app_texts.h"
#include "server/app/automation_registration.h"
#include "server/app/server_settings.h"
#include "server/config/config_tree.h"

namespace talvern::server {
namespace {

using namespace talvern::platform;

// The text of a value under HKEY_CLASSES_ROOT, or "<missing>".
std::string ClassesText(const std::string& path, const std::string& name = "") {
  // Opens the key for reading and takes its value only when it is REG_SZ. The size passed is one
  // less than the buffer, so the zeroed last byte still ends the string if the stored text has no
  // terminator.
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, KEY_READ, key.out()) != ERROR_SUCCESS) return "<missing>";
  char buffer[600] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (RegQueryValueEx(key.get(), name, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return "<missing>";
  }
  return std::string(buffer);
}

bool ClassesKeyExists(const std::string& path) {
  ScopedKey key;
  return RegOpenKeyEx(HKEY_CLASSES_ROOT, path, KEY_READ, key.out()) == ERROR_SUCCESS;
}

TEST(AutomationRegistration, writes_the_class_type_library_and_application_entries_and_removes_them) {
  // The path only has to come back verbatim in LocalServer32 and in the type library's win32
  // entry.
  const std::string exe = "/opt/talvern/bin/TAKyrelOPC";
  const std::string clsid = FormatGuid(kAutomationClsid);
  const std::string lib = FormatGuid(kAutomationTypeLib);
  const std::string appId = FormatGuid(kAppId);
  ASSERT_TRUE(RegisterAutomationClass(exe));

  // Both the versioned and the version-independent ProgID name the class and point at its CLSID.
  // CurVer links the second to the first.
  EXPECT_EQ(ClassesText("TAKyrelOPC.TAConfigOPCX.1"), "TAConfigOPCX Class");
  EXPECT_EQ(ClassesText("TAKyrelOPC.TAConfigOPCX.1\\CLSID"), clsid);
  EXPECT_EQ(ClassesText("TAKyrelOPC.TAConfigOPCX"), "TAConfigOPCX Class");
  EXPECT_EQ(ClassesText("TAKyrelOPC.TAConfigOPCX\\CLSID"), clsid);
  EXPECT_EQ(ClassesText("TAKyrelOPC.TAConfigOPCX\\CurVer"), "TAKyrelOPC.TAConfigOPCX.1");
  const std::string cls = "CLSID\\" + clsid;
  EXPECT_EQ(ClassesText(cls), "TAConfigOPCX Class");
  EXPECT_EQ(ClassesText(cls + "\\ProgID"), "TAKyrelOPC.TAConfigOPCX.1");
  EXPECT_EQ(ClassesText(cls + "\\VersionIndependentProgID"), "TAKyrelOPC.TAConfigOPCX");
  EXPECT_TRUE(ClassesKeyExists(cls + "\\Programmable"));
  EXPECT_EQ(ClassesText(cls + "\\LocalServer32"), exe);
  // AppID is a named value on the CLSID key, not a subkey, hence the second argument.
  EXPECT_EQ(ClassesText(cls, "AppID"), appId);
  EXPECT_EQ(ClassesText(cls + "\\TypeLib"), lib);
  EXPECT_EQ(ClassesText("TypeLib\\" + lib + "\\1.0"), "TA OPC 1.0 Type Library");
  EXPECT_EQ(ClassesText("TypeLib\\" + lib + "\\1.0\\0\\win32"), exe);
  EXPECT_EQ(ClassesText("TypeLib\\" + lib + "\\1.0\\FLAGS"), "0");
  // HELPDIR is compared through MapWindowsPath, so the drive path is checked in the form this
  // platform stores it.
  EXPECT_EQ(ClassesText("TypeLib\\" + lib + "\\1.0\\HELPDIR"), MapWindowsPath("D:\\"));
  EXPECT_EQ(ClassesText("AppID\\" + appId), "TAKyrelOPC");
  EXPECT_EQ(ClassesText("AppID\\TAKyrelOPC.exe", "AppID"), appId);

  // Every fixed identity is distinct.
  const GUID ids[] = {kOpcServerClsid, kAutomationClsid, kAutomationTypeLib, kAppId, kAutomationIid};
  // Each identity is compared with every later one, which makes ten pairs for five identities.
  for (std::size_t i = 0; i < std::size(ids); ++i)
    for (std::size_t j = i + 1; j < std::size(ids); ++j) EXPECT_NE(ids[i], ids[j]);

  ASSERT_TRUE(UnregisterAutomationClass());
  // Every top-level key that was written must be gone, not merely emptied of its values.
  for (const std::string& gone : {std::string("TAKyrelOPC.TAConfigOPCX.1"), std::string("TAKyrelOPC.TAConfigOPCX"),
                                  cls, "TypeLib\\" + lib, "AppID\\" + appId, std::string("AppID\\TAKyrelOPC.exe")}) {
    EXPECT_FALSE(ClassesKeyExists(gone)) << gone;
  }
  // Removing what is not there is no failure.
  EXPECT_TRUE(UnregisterAutomationClass());
}

void SetServerValue(const char* name, DWORD type, const void* data, DWORD size) {
  ScopedKey key;
  // Created with class "OPC", so a first write makes the same key ReadShowTrayIcon would create.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, "OPC", KEY_ALL_ACCESS, key.out(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key.get(), name, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

TEST(ServerSettings, tray_icon_only_for_a_non_zero_dword) {
  // No Server key at all: the read creates the key (class "OPC") and shows no icon.
  EXPECT_FALSE(ReadShowTrayIcon());
  {
    ScopedKey key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kServerKey, KEY_READ, key.out()), ERROR_SUCCESS);
    char cls[40] = {};
    DWORD clsLen = sizeof cls;
    char name[40] = {};
    DWORD nameLen = sizeof name;
    ScopedKey parent;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kProductKey, KEY_READ, parent.out()), ERROR_SUCCESS);
    // The class is read by enumerating index 0 under the product key; that entry must be Server,
    // with class OPC.
    ASSERT_EQ(RegEnumKeyEx(parent.get(), 0, name, &nameLen, cls, &clsLen), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Server");
    EXPECT_STREQ(cls, "OPC");
  }

  const DWORD one = 1, zero = 0, seven = 7;
  // Any non-zero DWORD counts: 7 shows the icon and 0 does not.
  SetServerValue("ShowTrayIcon", REG_DWORD, &seven, 4);
  EXPECT_TRUE(ReadShowTrayIcon());
  SetServerValue("ShowTrayIcon", REG_DWORD, &zero, 4);
  EXPECT_FALSE(ReadShowTrayIcon());
  // A string "1" and a four-byte binary 1 are both refused on their type alone.
  SetServerValue("ShowTrayIcon", REG_SZ, "1", 2);
  EXPECT_FALSE(ReadShowTrayIcon());
  SetServerValue("ShowTrayIcon", REG_BINARY, &one, 4);
  EXPECT_FALSE(ReadShowTrayIcon());
}

}  // namespace
}  // namespace talvern::server
