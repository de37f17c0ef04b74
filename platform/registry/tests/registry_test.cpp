/*
 * Exercises the registry calls against real hive files, checking each result number and what ends
 * up on disk. Create, QueryBytes, ValueNames and SubkeyNames wrap the common call sequences, Slurp
 * and Spit read and write raw files, and MachineHive reads the machine hive's path from
 * TALVERN_MACHINE_HIVE. Most tests build keys through the API and then read them back. Others
 * change the hive file behind the API's back (chmod, a symbolic link, foreign or damaged content,
 * a folder in its place) and then expect a specific refusal or diagnosis. One test forks writer
 * processes, and two group calls into batches.
 */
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

#include <sqlite3.h>

#include <cstdio>

#include "testing/test_environment.h"

namespace talvern::platform {
namespace {

// Creates or opens path with full access and a null disposition pointer, so the API must accept
// one. A failure is recorded against the path, but the function still returns whatever
// RegCreateKeyEx left in key, which starts out null.
HKEY Create(HKEY parent, std::string_view path, std::string_view keyClass = "") {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(parent, path, keyClass, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS) << path;
  return key;
}

// Reads a value in two calls: a null data buffer first learns the size, then a string of exactly
// that size receives the bytes. Any failure of the first call gives the "<missing>" marker, so an
// absent value and a failing key look the same here.
std::string QueryBytes(HKEY key, std::string_view name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueEx(key, name, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  EXPECT_EQ(RegQueryValueEx(key, name, type, reinterpret_cast<BYTE*>(data.data()), &size), ERROR_SUCCESS);
  return data;
}

// Walks indexes from zero until ERROR_NO_MORE_ITEMS. The name is built from the returned length
// rather than from a terminating zero, and length is reset to the full 100 bytes before each call
// because the call overwrites it.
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

// The same walk over subkeys, which come back in case-insensitive name order rather than creation
// order.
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

// Later checks compare files on disk with this path, so the variable must be set in the
// environment.
std::string MachineHive() { return std::getenv("TALVERN_MACHINE_HIVE"); }

TEST(Registry, values_enumerate_in_first_creation_order) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Order"));
  // Creates the four values in this order; the enumeration order below depends on it.
  for (const char* name : {"Serial", "_tagA", "PortNumber", "_tagB"}) RegSetDword(key.get(), name, 1);
  // Changes both the type (DWORD to REG_SZ) and the data while spelling the name in a different
  // case.
  RegSetString(key.get(), "_TAGA", "overwritten", true);  // keeps its place and first spelling
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"Serial", "_tagA", "PortNumber", "_tagB"}));

  // The lower-case name still finds "Serial".
  ASSERT_EQ(RegDeleteValue(key.get(), "serial"), ERROR_SUCCESS);
  RegSetDword(key.get(), "Serial", 2);  // deleted then written again: last
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"_tagA", "PortNumber", "_tagB", "Serial"}));

  char name[100];
  DWORD length = sizeof name;
  // Four values occupy indexes 0 to 3, so index 4 is the end.
  EXPECT_EQ(RegEnumValue(key.get(), 4, name, &length, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // The 11 characters of "overwritten" plus the terminator asked for by true give 12 bytes.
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
  // Index 2 in that order is Com10, and its class comes from the Create loop.
  ASSERT_EQ(RegEnumKeyEx(devices.get(), 2, name, &nameLength, keyClass, &classLength), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, nameLength), "Com10");
  EXPECT_EQ(std::string(keyClass, classLength), "OPCCommDev");

  // values starts at 9 so that a call that leaves it untouched would show up.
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
  // Index 0 is the 100-character name, which needs 101 characters with its zero and so overflows
  // the 100-byte buffer.
  EXPECT_EQ(RegEnumValue(key.get(), 0, name, &nameLength, &type, data, &dataSize), ERROR_MORE_DATA);
  // Both lengths are in/out, so they are restored before every call.
  nameLength = sizeof name, dataSize = sizeof data;
  // The name "Long" fits, but its 61 data bytes exceed the 60-byte buffer, and the needed size
  // comes back in dataSize.
  EXPECT_EQ(RegEnumValue(key.get(), 1, name, &nameLength, &type, data, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 61u);
  nameLength = sizeof name, dataSize = sizeof data;
  // An overflow at the earlier indexes does not shift later ones: index 2 is still "Short", whose
  // "ok" plus the zero makes 3 bytes.
  ASSERT_EQ(RegEnumValue(key.get(), 2, name, &nameLength, &type, data, &dataSize), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, nameLength), "Short");
  EXPECT_EQ(dataSize, 3u);
  EXPECT_EQ(type, REG_SZ);

  char keyName[30], keyClass[30];
  DWORD keyNameLength = sizeof keyName, classLength = sizeof keyClass;
  // Upper-cased, the 30-'k' name sorts before "Z", so it is index 0, and it needs 31 characters
  // with its zero.
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, keyName, &keyNameLength, keyClass, &classLength), ERROR_MORE_DATA);
  keyNameLength = sizeof keyName, classLength = sizeof keyClass;
  // The name "Z" fits, but its 30-character class needs 31.
  EXPECT_EQ(RegEnumKeyEx(key.get(), 1, keyName, &keyNameLength, keyClass, &classLength), ERROR_MORE_DATA);
  keyNameLength = sizeof keyName;
  // Passing no class buffer makes the same entry succeed, which shows the class alone caused the
  // overflow.
  EXPECT_EQ(RegEnumKeyEx(key.get(), 1, keyName, &keyNameLength, nullptr, nullptr), ERROR_SUCCESS);
  keyNameLength = sizeof keyName, classLength = sizeof keyClass;
  // Only two subkeys exist, so index 2 is the end.
  EXPECT_EQ(RegEnumKeyEx(key.get(), 2, keyName, &keyNameLength, keyClass, &classLength), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, query_gives_the_needed_size_when_the_buffer_is_short_or_absent) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Query"));
  RegSetString(key.get(), "Version", "2.1.0", true);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(key.get(), "Version", &type, nullptr, &size), ERROR_SUCCESS);
  // Five characters of "2.1.0" plus the terminator make 6.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_SZ);

  BYTE small[5];
  size = sizeof small;
  // A 5-byte buffer is one byte short; the call still reports the full 6.
  EXPECT_EQ(RegQueryValueEx(key.get(), "Version", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  BYTE exact[6];
  size = sizeof exact;
  ASSERT_EQ(RegQueryValueEx(key.get(), "Version", &type, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(exact), size), std::string("2.1.0\0", 6));
  EXPECT_EQ(RegQueryValueEx(key.get(), "Missing", &type, exact, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is rejected rather than written blindly.
  EXPECT_EQ(RegQueryValueEx(key.get(), "Version", &type, exact, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Registry, data_reads_back_byte_for_byte) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Bytes"));
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  };
  // The cases cover a REG_SZ with and without its terminator, empty data, embedded zeros, the
  // default value named "", and a REG_DWORD only 2 bytes long, which the API stores as given
  // without checking it against the type.
  const std::vector<Case> cases = {
      {"Terminated", REG_SZ, std::string("COM1\0", 5)},
      {"Unterminated", REG_SZ, "COM1"},
      {"Empty", REG_SZ, ""},
      {"Zeros inside", REG_BINARY, std::string("\0\xff\0", 3)},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},  // the default value
      {"Short dword", REG_DWORD, "ab"},
  };
  // ASSERT stops the whole test at the first write that fails.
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
  // The expected bytes show the DWORD stored least significant byte first.
  EXPECT_EQ(QueryBytes(key.get(), "Dword"), std::string("\x04\x03\x02\x01", 4));
}

TEST(Registry, names_compare_without_case_and_keep_their_first_spelling) {
  HKEY created = nullptr;
  DWORD disposition = 0;
  // Creates three levels at once, all with class OPCKEY.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics\\KyrelOPC", "OPCKEY",
                           KEY_ALL_ACCESS, &created, &disposition),
            ERROR_SUCCESS);
  ScopedKey first(created);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // A different case and a trailing backslash reach the same key, so the disposition reports it as
  // opened. The class "other" is not applied to existing keys.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\talvern electronics\\kyrelopc\\", "other",
                           KEY_ALL_ACCESS, &created, &disposition),
            ERROR_SUCCESS);
  ScopedKey second(created);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegSetDword(second.get(), "StayActive", 1);
  // A write through the second handle is visible through the first, looked up in upper case.
  EXPECT_EQ(QueryBytes(first.get(), "STAYACTIVE"), std::string("\1\0\0\0", 4));

  // Keys created on the way get the class too; the spelling of the first creation stays.
  ScopedKey software(Create(HKEY_LOCAL_MACHINE, "software"));
  char name[30], keyClass[30];
  DWORD nameLength = sizeof name, classLength = sizeof keyClass;
  // Talvern Electronics is index 0 only because Software\Classes has not been created in this
  // hive; that key would sort first.
  ASSERT_EQ(RegEnumKeyEx(software.get(), 0, name, &nameLength, keyClass, &classLength), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, nameLength), "Talvern Electronics");
  EXPECT_EQ(std::string(keyClass, classLength), "OPCKEY");
}

TEST(Registry, delete_key_refuses_a_key_with_subkeys_and_delete_tree_takes_it_all) {
  // Creating the deepest path also creates Tree and COM1 on the way.
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1\\Dev01"));
  ScopedKey com1(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1"));
  RegSetDword(com1.get(), "Value", 5);

  // COM1 still holds Dev01, so a plain delete is refused.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(com1.get(), "Missing"), ERROR_FILE_NOT_FOUND);
  // Deletes relative to an open handle, with the name in a different case.
  ASSERT_EQ(RegDeleteKey(com1.get(), "DEV01"), ERROR_SUCCESS);
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1\\Dev02\\Deeper"));

  // Takes COM1 with Dev02 and Deeper beneath it, named in lower case.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tree\\com1"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

  // The handle still open on the deleted key fails its calls instead of reaching another key.
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\COM1"));
  // COM1 was created again at the same path, yet the old handle fails with ERROR_KEY_DELETED. The
  // handle follows the deleted key, not its path.
  EXPECT_EQ(RegSetDword(com1.get(), "Value", 6), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(com1.get(), "Value", nullptr, nullptr, &size), ERROR_KEY_DELETED);
  char name[30];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(com1.get(), 0, name, &length, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST(Registry, classes_root_is_a_view_of_machine_software_classes) {
  ScopedKey progId(Create(HKEY_CLASSES_ROOT, "TalvernOPC.Kyrel\\OPC"));
  // The empty name sets the key's default value.
  RegSetString(progId.get(), "", "TALVERN Kyrel OPC Server", true);
  ScopedKey same;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\TalvernOPC.Kyrel\\OPC", KEY_READ, same.out()),
            ERROR_SUCCESS);
  // 24 characters plus the terminator make 25 bytes.
  EXPECT_EQ(QueryBytes(same.get(), ""), std::string("TALVERN Kyrel OPC Server\0", 25));
  // The classes root lists only what lies below Software\Classes.
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::string>{"TalvernOPC.Kyrel"}));
}

TEST(Registry, reading_a_missing_hive_sees_an_empty_registry_and_creates_nothing) {
  HKEY key = nullptr;
  // With no hive file, opening for reading reports the key as missing.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Enumerating the classes root ends at once with ERROR_NO_MORE_ITEMS instead of failing.
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT).size(), 0u);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // None of these reads created the hive file.
  EXPECT_FALSE(std::filesystem::exists(MachineHive()));
}

TEST(Registry, user_hive_defaults_below_the_config_folder_and_is_created_with_it) {
  // Without TALVERN_USER_HIVE, the user hive goes below XDG_CONFIG_HOME.
  unsetenv("TALVERN_USER_HIVE");
  const std::string config = testing::TestDir() + "/elsewhere";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ScopedKey(Create(HKEY_CURRENT_USER, "Software\\Setbench\\Recent File List"));
  EXPECT_TRUE(std::filesystem::exists(config + "/talvern/user.hive"));
  // The user's own settings are readable by that user alone.
  struct stat st {};
  ASSERT_EQ(stat((config + "/talvern/user.hive").c_str(), &st), 0);
  // The hive file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((config + "/talvern").c_str(), &st), 0);
  // The folder is created private as well.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Writing the user hive leaves the machine hive untouched.
  EXPECT_FALSE(std::filesystem::exists(MachineHive()));
}

TEST(Registry, read_only_hive_refuses_writing_and_still_reads) {
  {
    // The block scope closes the key before the file's mode is changed.
    ScopedKey server(Create(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", "OPC"));
    RegSetDword(server.get(), "Logging", 1);
  }
  // A mode without write bits is honoured even by root, who would pass access().
  ASSERT_EQ(chmod(MachineHive().c_str(), 0444), 0);
  HKEY key = nullptr;
  // Asking for write access on an existing key fails at open time.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  // Creating an existing key with write access is refused too.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", "OPC", KEY_ALL_ACCESS, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // Making a new key writes to the hive even with KEY_READ, so it is refused.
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
  // The hive is writable here, so the refusal comes from the rights the handle was opened with.
  EXPECT_EQ(RegSetDword(reader.get(), "x", 1), ERROR_ACCESS_DENIED);
  // A value that does not exist still gives ERROR_ACCESS_DENIED rather than ERROR_FILE_NOT_FOUND,
  // because access is checked first.
  EXPECT_EQ(RegDeleteValue(reader.get(), "x"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(reader.get(), "Child", "", KEY_ALL_ACCESS, &child, nullptr), ERROR_ACCESS_DENIED);
}

TEST(Registry, several_processes_and_threads_write_one_hive_at_once) {
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Shared"));
  // With 3 processes, 3 threads and 40 writes each, the hive must end with 360 values and 360
  // subkeys.
  constexpr int kProcesses = 3, kThreads = 3, kWrites = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child is forked before it starts any threads. It leaves through _exit so that the
    // parent's atexit handlers and static destructors do not run in it. Exit code 10 means the
    // open failed and 11 means at least one write failed.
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
            // Names such as "p2t1v39" are unique per process, thread and index, so no two writes
            // collide and the counts can be exact.
            const std::string name = "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(i);
            if (RegSetDword(shared, name, static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
            HKEY own = nullptr;
            // The subkey takes the same name as the value, since values and subkeys are counted
            // separately.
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
  // Counted after every child has been reaped, so only committed writes are seen.
  EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kThreads * kWrites));
  EXPECT_EQ(subKeys, static_cast<DWORD>(kProcesses * kThreads * kWrites));
}

TEST(Registry, a_batch_takes_effect_whole_or_not_at_all) {
  ASSERT_EQ(RegBeginBatch(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // The classes root lies in the machine hive, so this nests inside the first batch.
  ASSERT_EQ(RegBeginBatch(HKEY_CLASSES_ROOT), ERROR_SUCCESS);  // same hive: nests
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Kept"));
  ScopedKey(Create(HKEY_CLASSES_ROOT, "Kept.Class"));
  // Ending the inner level does not commit yet; the outer end on the next line does.
  ASSERT_EQ(RegEndBatch(HKEY_CLASSES_ROOT, true), ERROR_SUCCESS);
  ASSERT_EQ(RegEndBatch(HKEY_LOCAL_MACHINE, true), ERROR_SUCCESS);
  // No batch is open any more, so the extra end is rejected.
  EXPECT_EQ(RegEndBatch(HKEY_LOCAL_MACHINE, true), ERROR_INVALID_PARAMETER);

  ASSERT_EQ(RegBeginBatch(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  ScopedKey(Create(HKEY_LOCAL_MACHINE, "Software\\Dropped"));
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Kept"), ERROR_SUCCESS);
  // Ending with false undoes both the new Dropped key and the deletion of Kept.
  ASSERT_EQ(RegEndBatch(HKEY_LOCAL_MACHINE, false), ERROR_SUCCESS);

  ScopedKey software;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, software.out()), ERROR_SUCCESS);
  // Classes exists because Kept.Class was created through the classes root and committed.
  EXPECT_EQ(SubkeyNames(software.get()), (std::vector<std::string>{"Classes", "Kept"}));
}

// Uses lstat, so a link reports its own mode. The mask keeps the setuid, setgid and sticky bits
// with the permissions, so exact comparisons also catch stray special bits.
mode_t ModeOf(const std::string& path, gid_t* group = nullptr) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  if (group) *group = st.st_gid;
  return st.st_mode & 07777;
}

TEST(Registry, grants_open_the_hive_and_its_journal_but_never_its_folder) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics", "OPCKEY"));
  const std::string folder = std::filesystem::path(MachineHive()).parent_path();
  // The name of SQLite's rollback journal beside the hive.
  const std::string journal = MachineHive() + "-journal";
  ASSERT_EQ(chmod(MachineHive().c_str(), 0600), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);  // as an earlier grant left it
  // The group of the process's real group id, which must resolve to a name.
  const group* own = getgrgid(getgid());
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(RegGrantGroupAccess(key.get(), own->gr_name), ERROR_SUCCESS);
  gid_t gid = 0;
  // The grant sets the hive to exactly 0660 and hands it to that group.
  EXPECT_EQ(ModeOf(MachineHive(), &gid), 0660u);
  EXPECT_EQ(gid, getgid());
  EXPECT_EQ(ModeOf(journal, &gid) & 0660, 0660u);
  EXPECT_EQ(gid, getgid());
  // The grant also tightens the folder from 0777 to 0755.
  EXPECT_EQ(ModeOf(folder), 0755u);

  ASSERT_EQ(RegGrantGroupAccess(key.get(), "Everyone"), ERROR_SUCCESS);
  // "Everyone" opens the hive to read and write by every user.
  EXPECT_EQ(ModeOf(MachineHive()) & 0666, 0666u);
  EXPECT_EQ(ModeOf(journal) & 0666, 0666u);
  EXPECT_EQ(ModeOf(folder), 0755u);
  // A sharing writer needs no right to the folder once the journal is there.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  EXPECT_EQ(RegSetDword(key.get(), "Shared", 1), ERROR_SUCCESS);
  // Restores the folder so the remaining calls and later file handling run under the usual mode.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

  // A group name that does not resolve gives ERROR_NONE_MAPPED.
  EXPECT_EQ(RegGrantGroupAccess(key.get(), "no-such-group-here"), ERROR_NONE_MAPPED);
  EXPECT_EQ(RegGrantGroupAccess(key.get(), ""), ERROR_INVALID_PARAMETER);
}

// Reads a whole file in binary, in 4096-byte chunks; a file that cannot be opened gives an empty
// string.
std::string Slurp(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string out;
  if (!file) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  std::fclose(file);
  return out;
}

// Truncates or creates the file. The ASSERT returns only from this helper, not from the test that
// called it.
void Spit(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

TEST(Registry, a_link_or_a_foreign_database_is_never_opened_as_the_hive) {
  const std::string other = testing::TestDir() + "/precious.file";
  Spit(other, "not yours");
  std::filesystem::create_directories(std::filesystem::path(MachineHive()).parent_path());
  // The hive path becomes a symbolic link to an unrelated file.
  ASSERT_EQ(symlink(other.c_str(), MachineHive().c_str()), 0);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software", "", KEY_ALL_ACCESS, &key, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &key), ERROR_ACCESS_DENIED);
  // Neither call wrote through the link.
  EXPECT_EQ(Slurp(other), "not yours");
  std::string why;
  EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE, &why), ERROR_ACCESS_DENIED);
  EXPECT_NE(why.find("link"), std::string::npos) << why;
  // Removes the link itself; the target stays.
  std::filesystem::remove(MachineHive());

  // Another program's SQLite database keeps its own tables only.
  sqlite3* db = nullptr;
  // A genuine SQLite database holding one table of its own.
  ASSERT_EQ(sqlite3_open(MachineHive().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE orders(id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The registry refuses the database instead of adding its tables to it.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software", "", KEY_ALL_ACCESS, &key, nullptr), ERROR_BADDB);
  EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE, &why), ERROR_BADDB);
  EXPECT_NE(why.find("another program"), std::string::npos) << why;
  ASSERT_EQ(sqlite3_open(MachineHive().c_str(), &db), SQLITE_OK);
  int tables = 0;
  // The callback stores the single count row, so tables holds the number of schema entries.
  sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", [](void* n, int, char** v, char**) {
    *static_cast<int*>(n) = std::atoi(v[0]);
    return 0;
  }, &tables, nullptr);
  sqlite3_close(db);
  // Only the original table remains.
  EXPECT_EQ(tables, 1);
}

TEST(Registry, check_names_what_is_wrong_with_a_damaged_hive) {
  // A null why pointer is accepted, and a hive that does not exist yet is reported as not found.
  EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE, nullptr), ERROR_FILE_NOT_FOUND);
  {
    ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics\\KyrelOPC\\CommDevices"));
    // 400 values of 50 characters make the file grow past four 4096-byte pages, so a middle page
    // can be damaged.
    for (int i = 0; i < 400; ++i) RegSetString(key.get(), "_tag" + std::to_string(i), std::string(50, 'x'), true);
  }
  // Preset so that the assertion below shows the check clears why on success.
  std::string why = "unchanged";
  ASSERT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE, &why), ERROR_SUCCESS);
  EXPECT_EQ(why, "");
  const std::string sound = Slurp(MachineHive());
  ASSERT_GT(sound.size(), 4u * 4096);
  std::string corruptPage = sound;
  // Overwrites bytes 8192 to 12287, the third 4096-byte block, with 0xff.
  for (std::size_t i = 2 * 4096; i < 3 * 4096; ++i) corruptPage[i] = '\xff';
  const struct {
    const char* what;
    std::string content;  // empty: a folder in its place
  } cases[] = {
      {"garbage", std::string(8192, 'g')},
      {"truncated", sound.substr(0, sound.size() / 2)},
      {"corrupted page", corruptPage},
      {"folder", ""},
  };
  for (const auto& c : cases) {
    // remove_all also clears the folder left by an earlier case, and removing the journal keeps
    // stale rollback data out of the next case.
    std::filesystem::remove_all(MachineHive());
    std::filesystem::remove(MachineHive() + "-journal");
    if (c.content.empty()) std::filesystem::create_directory(MachineHive());
    else Spit(MachineHive(), c.content);
    why.clear();
    EXPECT_NE(RegCheckHive(HKEY_LOCAL_MACHINE, &why), ERROR_SUCCESS) << c.what;
    // Every diagnosis must name the hive's path.
    EXPECT_NE(why.find(MachineHive()), std::string::npos) << c.what << ": " << why;
  }
}

TEST(Registry, names_that_could_not_travel_in_a_reg_file_are_refused) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software"));
  const struct {
    std::string key;
    std::string value;
  } refused[] = {
      {std::string(256, 'k'), ""}, {"line\nbreak", ""}, {"carriage\rreturn", ""}, {std::string("zero\0in", 7), ""},
      {"", std::string(16384, 'v')}, {"", "line\nbreak"}, {"", "carriage\rreturn"},
  };
  for (const auto& r : refused) {
    HKEY sub = nullptr;
    // An entry with a key name tests a key; an entry with an empty key tests its value name.
    if (!r.key.empty())
      EXPECT_EQ(RegCreateKeyEx(key.get(), r.key, "", KEY_ALL_ACCESS, &sub, nullptr), ERROR_INVALID_PARAMETER)
          << r.key.size();
    else
      EXPECT_EQ(RegSetDword(key.get(), r.value, 1), ERROR_INVALID_PARAMETER) << r.value.size();
  }
  // A line break in the class is refused as well, even with null result and disposition pointers.
  EXPECT_EQ(RegCreateKeyEx(key.get(), "a", "class\n", KEY_ALL_ACCESS, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  // None of the refused calls left anything behind.
  EXPECT_TRUE(SubkeyNames(key.get()).empty());
  EXPECT_TRUE(ValueNames(key.get()).empty());
  // 255 characters is the longest key name accepted, and 16383 the longest value name.
  ScopedKey longest(Create(key.get(), std::string(255, 'k')));
  EXPECT_EQ(RegSetDword(key.get(), std::string(16383, 'v'), 1), ERROR_SUCCESS);
}

TEST(Registry, enumeration_goes_on_from_where_it_stood_and_sees_changes_in_between) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, "Software\\List"));
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    RegSetDword(key.get(), name, 0);
    ScopedKey(Create(key.get(), name));
  }
  // Create on an existing key opens it, giving a second handle on the same key.
  ScopedKey other(Create(HKEY_LOCAL_MACHINE, "Software\\List"));
  char name[16];
  DWORD length = sizeof name;
  // Resets length on each call. It relies on the zero the call writes after the name, and gives
  // "-" for any failure.
  auto valueAt = [&](DWORD index) {
    length = sizeof name;
    return RegEnumValue(key.get(), index, name, &length, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? std::string(name)
                                                                                                   : std::string("-");
  };
  auto keyAt = [&](DWORD index) {
    length = sizeof name;
    return RegEnumKeyEx(key.get(), index, name, &length, nullptr, nullptr) == ERROR_SUCCESS ? std::string(name)
                                                                                          : std::string("-");
  };
  // Asking for index 1 twice gives "b" both times: an index counts from the first entry each time
  // and is not a cursor.
  EXPECT_EQ(valueAt(0) + valueAt(1) + valueAt(1) + valueAt(2), "abbc");
  EXPECT_EQ(keyAt(0) + keyAt(1) + keyAt(1) + keyAt(2), "abbc");
  // A change through another handle moves the later entries up, as counting from the first would.
  ASSERT_EQ(RegDeleteValue(other.get(), "a"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKey(other.get(), "a"), ERROR_SUCCESS);
  // After "a" is deleted, b to e sit at indexes 0 to 3, so index 3 is "e" and index 4 is past the
  // end.
  EXPECT_EQ(valueAt(3) + valueAt(0) + valueAt(4), "eb-");
  EXPECT_EQ(keyAt(3) + keyAt(0) + keyAt(4), "eb-");

  // The same walk inside one read transaction.
  ASSERT_EQ(RegBeginReadBatch(key.get()), ERROR_SUCCESS);
  // Inside the read batch, the walk sees the same four entries and then the end.
  EXPECT_EQ(valueAt(0) + valueAt(1) + valueAt(2) + valueAt(3) + valueAt(4), "bcde-");
  EXPECT_EQ(RegSetDword(key.get(), "f", 1), ERROR_SUCCESS);  // a write inside it still works
  // Values keep creation order, so the new "f" appears at index 4.
  EXPECT_EQ(valueAt(4), "f");
  ASSERT_EQ(RegEndBatch(key.get(), true), ERROR_SUCCESS);
  // After the batch ends, the write made inside it is visible through the other handle.
  EXPECT_EQ(ValueNames(other.get()), (std::vector<std::string>{"b", "c", "d", "e", "f"}));
}

}  // namespace
}  // namespace talvern::platform
