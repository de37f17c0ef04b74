#pragma once
// The registry, as the programs of this system expect it, kept in SQLite hives.
// Calls, arguments and result numbers follow the Win32 registry API so that the system's own code
// reads as it would on Windows; names compare case-insensitively and keep their case.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32_errors.h"

namespace talvern::platform {

using BYTE = std::uint8_t;
using REGSAM = DWORD;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights: anything beyond reading asks for write access to the hive.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Dispositions of RegCreateKeyEx.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct RegistryKey;              // an open key; opaque
using HKEY = RegistryKey*;

// The predefined roots. HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\Software\Classes.
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_CLASSES_ROOT;

// Creates the key and any missing keys on the way, all with the given class; reports in
// *disposition whether it was created or opened. Fails with 5 when the hive cannot be written.
LSTATUS RegCreateKeyEx(HKEY parent, std::string_view subKey, std::string_view keyClass,
                       REGSAM access, HKEY* result, DWORD* disposition);
// An empty subKey opens a new handle on the parent itself.
LSTATUS RegOpenKeyEx(HKEY parent, std::string_view subKey, REGSAM access, HKEY* result);
LSTATUS RegCloseKey(HKEY key);

// Query into the caller's buffer of *size bytes. data null: only the type and size are returned.
// Too small a buffer gives ERROR_MORE_DATA with the needed size in *size.
LSTATUS RegQueryValueEx(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* size);
// Data is stored byte for byte: a REG_SZ with or without its terminating zero keeps its length.
LSTATUS RegSetValueEx(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValue(HKEY key, std::string_view name);
// Refuses (5) a key that has subkeys.
LSTATUS RegDeleteKey(HKEY parent, std::string_view subKey);
// Deletes the key and everything below it.
LSTATUS RegDeleteTree(HKEY parent, std::string_view subKey);

// Enumeration by index; values in first-creation order, subkeys in case-insensitive name order.
// *nameLength: in, the buffer's size in characters with room for the zero; out, the characters
// written without it. A name that does not fit gives ERROR_MORE_DATA. The end is ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                     DWORD* dataSize);
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, char* keyClass,
                     DWORD* classLength);
LSTATUS RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values);

// Grants a local group full access to a key's hive (the setup tool's right); "Everyone" means
// every local user. Recorded on the key and applied to the hive file.
LSTATUS RegGrantGroupAccess(HKEY key, std::string_view group);

// Groups this thread's registry calls on the hive of `key` into one transaction, so that they take
// effect together or not at all (the .reg importer uses it). Needs write access to the hive. Calls
// may nest, also through two roots of one hive; the outermost RegEndBatch commits, unless any level
// ended with commit false, in which case everything since the first RegBeginBatch is undone. Other
// threads of this process wait for the hive until the batch ends; other processes get the busy
// time-out.
LSTATUS RegBeginBatch(HKEY key);
// Holds this thread's reads of the hive of `key` in one read transaction until RegEndBatch, so a
// long walk sees one state of the hive and pays for one transaction. Writers of other processes
// wait (busy time-out) until it ends. A missing hive gives ERROR_FILE_NOT_FOUND and no batch.
LSTATUS RegBeginReadBatch(HKEY key);
LSTATUS RegEndBatch(HKEY key, bool commit);

// The file that holds the hive of a predefined root or an open key.
std::string RegHivePath(HKEY root);
// Checks the whole hive of `root` before a program relies on it: 0 when sound, ERROR_FILE_NOT_FOUND
// when it does not exist yet (an empty registry), else the failure with *why naming the file and
// what is wrong with it (damaged, not a registry store, a link, a folder).
LSTATUS RegCheckHive(HKEY root, std::string* why);

// Convenience for code that only needs whole values.
LSTATUS RegSetString(HKEY key, std::string_view name, std::string_view text, bool withTerminator);
LSTATUS RegSetDword(HKEY key, std::string_view name, DWORD value);

// Closes a key when it goes out of scope.
class ScopedKey {
 public:
  ScopedKey() = default;
  explicit ScopedKey(HKEY key) : key_(key) {}
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ScopedKey(ScopedKey&& other) noexcept : key_(other.release()) {}
  ScopedKey& operator=(ScopedKey&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ScopedKey() { reset(); }
  HKEY get() const { return key_; }
  HKEY* out() { reset(); return &key_; }
  HKEY release() { HKEY k = key_; key_ = nullptr; return k; }
  void reset(HKEY key = nullptr) {
    if (key_) RegCloseKey(key_);
    key_ = key;
  }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace talvern::platform
