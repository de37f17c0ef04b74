#include "platform/registry/registry.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_environment.h"

namespace talvern::platform {
namespace {

HKEY Create(HKEY parent, std::string_view path, std::string_view keyClass = "") {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(parent, path, keyClass, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS) << path;
  return key;
}

std::string QueryBytes(HKEY key, std::string_view name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueEx(key, name, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  EXPECT_EQ(RegQueryValueEx(key, name, type, reinterpret_cast<BYTE*>(data.data()), &size), ERROR_SUCCESS);
  return data;
}

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[100];
    DWORD length = sizeof name;
    const LSTATUS rc = RegEnumValue(key, i, name, &length, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[100];
    DWORD length = sizeof name;
    const LSTATUS rc = RegEnumKeyEx(key, i, name, &length, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    names.emplace_back(name, length);
  }
  return names;
}

std::string MachineHive() { return std::getenv("TALVERN_MACHINE_HIVE"); }

TEST(Registry, values_enumerate_in_first_creation_order) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Order"));
  for (const char* name : {"Serial", "_tagA", "PortNumber", "_tagB"}) RegSetDword(key.get(), name, 1);
  RegSetString(key.get(), "_TAGA", "overwritten", true);  // keeps its place and first spelling
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"Serial", "_tagA", "PortNumber", "_tagB"}));

  ASSERT_EQ(RegDeleteValue(key.get(), "serial"), ERROR_SUCCESS);
  RegSetDword(key.get(), "Serial", 2);  // deleted then written again: last
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"_tagA", "PortNumber", "_tagB", "Serial"}));

  char name[100];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumValue(key.get(), 4, name, &length, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(QueryBytes(key.get(), "_taga"), std::string("overwritten\0", 12));
}

TEST(Registry, subkeys_enumerate_in_case_insensitive_order_with_their_case_and_class) {
  ScopedKey devices(Create(HKEY_LOCAL_MACHINE, "Software\\CommDevices"));
  // Compared upper-cased, as the registry does: '_' sorts after the letters.
  for (const char* name : {"_spare", "zeta", "COM2", "192_168_0_5", "alpha", "Com10"})
    ScopedKey(Create(devices.get(), name, "OPCCommDev"));
  EXPECT_EQ(SubkeyNames(devices.get()),
            (std::vector<std::string>{"192_168_0_5", "alpha", "Com10", "COM2", "zeta", "_spare"}));

  char name[30], keyClass[30];
  DWORD nameLength = sizeof name, classLength = sizeof keyClass;
  ASSERT_EQ(RegEnumKeyEx(devices.get(), 2, name, &nameLength, keyClass, &classLength), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, nameLength), "Com10");
  EXPECT_EQ(std::string(keyClass, classLength), "OPCCommDev");

  DWORD subKeys = 0, values = 9;
  ASSERT_EQ(RegQueryInfoKey(devices.get(), &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 6u);
  EXPECT_EQ(values, 0u);
}

TEST(Registry, too_small_buffers_give_more_data_and_leave_later_indexes_readable) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Buffers"));
  const std::string longName(100, 'n');  // the loader's 100-character buffer cannot hold it
  RegSetString(key.get(), longName, "x", true);
  RegSetString(key.get(), "Long", std::string(60, 'd'), true);  // 61 bytes with the zero
  RegSetString(key.get(), "Short", "ok", true);
  ScopedKey(Create(key.get(), std::string(30, 'k'), "OPCDevices"));
  ScopedKey(Create(key.get(), "Z", std::string(30, 'c')));

  char name[100];
  BYTE data[60];
  DWORD nameLength = sizeof name, dataSize = sizeof data, type = 0;
  EXPECT_EQ(RegEnumValue(key.get(), 0, name, &nameLength, &type, data, &dataSize), ERROR_MORE_DATA);
  nameLength = sizeof name, dataSize = sizeof data;
  EXPECT_EQ(RegEnumValue(key.get(), 1, name, &nameLength, &type, data, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 61u);
  nameLength = sizeof name, dataSize = sizeof data;
  ASSERT_EQ(RegEnumValue(key.get(), 2, name, &nameLength, &type, data, &dataSize), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, nameLength), "Short");
  EXPECT_EQ(dataSize, 3u);
  EXPECT_EQ(type, REG_SZ);

  char keyName[30], keyClass[30];
  DWORD keyNameLength = sizeof keyName, classLength = sizeof keyClass;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, keyName, &keyNameLength, keyClass, &classLength), ERROR_MORE_DATA);
  keyNameLength = sizeof keyName, classLength = sizeof keyClass;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 1, keyName, &keyNameLength, keyClass, &classLength), ERROR_MORE_DATA);
  keyNameLength = sizeof keyName;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 1, keyName, &keyNameLength, nullptr, nullptr), ERROR_SUCCESS);
  keyNameLength = sizeof keyName, classLength = sizeof keyClass;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 2, keyName, &keyNameLength, keyClass, &classLength), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, query_gives_the_needed_size_when_the_buffer_is_short_or_absent) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Query"));
  RegSetString(key.get(), "Version", "2.1.0", true);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(key.get(), "Version", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_SZ);

  BYTE small[5];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key.get(), "Version", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  BYTE exact[6];
  size = sizeof exact;
  ASSERT_EQ(RegQueryValueEx(key.get(), "Version", &type, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(exact), size), std::string("2.1.0\0", 6));
  EXPECT_EQ(RegQueryValueEx(key.get(), "Missing", &type, exact, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(key.get(), "Version", &type, exact, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Registry, data_reads_back_byte_for_byte) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Bytes"));
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"Terminated", REG_SZ, std::string("COM1\0", 5)},
      {"Unterminated", REG_SZ, "COM1"},
      {"Empty", REG_SZ, ""},
      {"Zeros inside", REG_BINARY, std::string("\0\xff\0", 3)},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},  // the default value
      {"Short dword", REG_DWORD, "ab"},
  };
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueEx(key.get(), c.name, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                            static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(QueryBytes(key.get(), c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  RegSetDword(key.get(), "Dword", 0x01020304);
  EXPECT_EQ(QueryBytes(key.get(), "Dword"), std::string("\x04\x03\x02\x01", 4));
}

TEST(Registry, names_compare_without_case_and_keep_their_first_spelling) {
  HKEY created = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics\\KyrelOPC", "OPCKEY",
                           KEY_ALL_ACCESS, &created, &disposition),
            ERROR_SUCCESS);
  ScopedKey first(created);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\talvern electronics\\kyrelopc\\", "other",
                           KEY_ALL_ACCESS, &created, &disposition),
            ERROR_SUCCESS);
  ScopedKey second(created);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegSetDword(second.get(), "StayActive", 1);
  EXPECT_EQ(QueryBytes(first.get(), "STAYACTIVE"), std::string("\1\0\0\0", 4));

  // Keys created on the way get the class too; the spelling of the first creation stays.
  ScopedKey software(Create(HKEY_LOCAL_MACHINE, "software"));
  char name[30], keyClass[30];
  DWORD nameLength = sizeof name, classLength = sizeof keyClass;
  ASSERT_EQ(RegEnumKeyEx(software.get(), 0, name, &nameLength, keyClass, &classLength), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, nameLength), "Talvern Electronics");
  EXPECT_EQ(std::string(keyClass, classLength), "OPCKEY");
}

TEST(Registry, delete_key_refuses_a_key_with_subkeys_and_delete_tree_takes_it_all) {
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1\\Dev01"));
  ScopedKey com1(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1"));
  RegSetDword(com1.get(), "Value", 5);

  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(com1.get(), "Missing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegDeleteKey(com1.get(), "DEV01"), ERROR_SUCCESS);
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1\\Dev02\\Deeper"));

  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tree\\com1"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

  // The handle still open on the deleted key fails its calls instead of reaching another key.
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1"));
  EXPECT_EQ(RegSetDword(com1.get(), "Value", 6), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(com1.get(), "Value", nullptr, nullptr, &size), ERROR_KEY_DELETED);
  char name[30];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(com1.get(), 0, name, &length, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST(Registry, classes_root_is_a_view_of_machine_software_classes) {
  ScopedKey progId(Create(HKEY_CLASSES_ROOT, "TalvernOPC.Kyrel\\OPC"));
  RegSetString(progId.get(), "", "TALVERN Kyrel OPC Server", true);
  ScopedKey same;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\TalvernOPC.Kyrel\\OPC", KEY_READ, same.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(same.get(), ""), std::string("TALVERN Kyrel OPC Server\0", 25));
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::string>{"TalvernOPC.Kyrel"}));
}

TEST(Registry, reading_a_missing_hive_sees_an_empty_registry_and_creates_nothing) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT).size(), 0u);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(MachineHive()));
}

TEST(Registry, user_hive_defaults_below_the_config_folder_and_is_created_with_it) {
  unsetenv("TALVERN_USER_HIVE");
  const std::string config = testing::TestDir() + "/elsewhere";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ScopedKey(Create(HKEY_CURRENT_USER, "Software\\Setbench\\Recent File List"));
  EXPECT_TRUE(std::filesystem::exists(config + "/talvern/user.hive"));
  EXPECT_FALSE(std::filesystem::exists(MachineHive()));
}

TEST(Registry, read_only_hive_refuses_writing_and_still_reads) {
  {
    ScopedKey server(Create(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", "OPC"));
    RegSetDword(server.get(), "Logging", 1);
  }
  // A mode without write bits is honoured even by root, who would pass access().
  ASSERT_EQ(chmod(MachineHive().c_str(), 0444), 0);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", "OPC", KEY_ALL_ACCESS, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\New", "OPC", KEY_READ, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, "Logging", 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software"), ERROR_ACCESS_DENIED);

  ScopedKey reader;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", KEY_READ, reader.out()), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(reader.get(), "Logging"), std::string("\1\0\0\0", 4));
  ScopedKey existing;  // creating an existing key for reading only opens it
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", "OPC", KEY_READ, existing.out(), nullptr),
            ERROR_SUCCESS);
}

TEST(Registry, a_key_opened_for_reading_refuses_changes) {
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\ReadOnly"));
  ScopedKey reader;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\ReadOnly", KEY_READ, reader.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegSetDword(reader.get(), "x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(reader.get(), "x"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(reader.get(), "Child", "", KEY_ALL_ACCESS, &child, nullptr), ERROR_ACCESS_DENIED);
}

TEST(Registry, several_processes_and_threads_write_one_hive_at_once) {
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Shared"));
  constexpr int kProcesses = 3, kThreads = 3, kWrites = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child writes from several threads through one shared handle and its own keys.
      HKEY shared = nullptr;
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_ALL_ACCESS, &shared) != ERROR_SUCCESS) _exit(10);
      std::vector<std::thread> threads;
      std::atomic<int> failures{0};
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < kWrites; ++i) {
            const std::string name = "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(i);
            if (RegSetDword(shared, name, static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
            HKEY own = nullptr;
            if (RegCreateKeyEx(shared, name, "OPCEntry", KEY_ALL_ACCESS, &own, nullptr) != ERROR_SUCCESS) ++failures;
            else RegCloseKey(own);
          }
        });
      for (auto& thread : threads) thread.join();
      _exit(failures == 0 ? 0 : 11);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ScopedKey shared;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_READ, shared.out()), ERROR_SUCCESS);
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKey(shared.get(), &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kThreads * kWrites));
  EXPECT_EQ(subKeys, static_cast<DWORD>(kProcesses * kThreads * kWrites));
}

TEST(Registry, a_batch_takes_effect_whole_or_not_at_all) {
  ASSERT_EQ(RegBeginBatch(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  ASSERT_EQ(RegBeginBatch(HKEY_CLASSES_ROOT), ERROR_SUCCESS);  // same hive: nests
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Kept"));
  ScopedKey(Create(HKEY_CLASSES_ROOT, "Kept.Class"));
  ASSERT_EQ(RegEndBatch(HKEY_CLASSES_ROOT, true), ERROR_SUCCESS);
  ASSERT_EQ(RegEndBatch(HKEY_LOCAL_MACHINE, true), ERROR_SUCCESS);
  EXPECT_EQ(RegEndBatch(HKEY_LOCAL_MACHINE, true), ERROR_INVALID_PARAMETER);

  ASSERT_EQ(RegBeginBatch(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Dropped"));
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Kept"), ERROR_SUCCESS);
  ASSERT_EQ(RegEndBatch(HKEY_LOCAL_MACHINE, false), ERROR_SUCCESS);

  ScopedKey software;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, software.out()), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(software.get()), (std::vector<std::string>{"Classes", "Kept"}));
}

TEST(Registry, group_grant_is_applied_to_the_hive_file) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics", "OPCKEY"));
  ASSERT_EQ(chmod(MachineHive().c_str(), 0600), 0);
  const group* own = getgrgid(getgid());
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(RegGrantGroupAccess(key.get(), own->gr_name), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(MachineHive().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getgid());
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  ASSERT_EQ(RegGrantGroupAccess(key.get(), "Everyone"), ERROR_SUCCESS);
  ASSERT_EQ(stat(MachineHive().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0666, 0666u);
  ASSERT_EQ(stat(std::filesystem::path(MachineHive()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);

  EXPECT_EQ(RegGrantGroupAccess(key.get(), "no-such-group-here"), ERROR_NONE_MAPPED);
  EXPECT_EQ(RegGrantGroupAccess(key.get(), ""), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace talvern::platform
