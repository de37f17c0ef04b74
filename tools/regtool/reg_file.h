#pragma once
// Registry files in the text form of the registry editor ("REGEDIT4" or "Windows Registry Editor
// Version 5.00"): reading them into the registry and writing keys out to them.
//
// Beyond the editor's form, a key's class travels as a comment line ";class=NAME" right after the
// key's section line; other readers skip it as a comment. The store keeps 8-bit (Latin-1) text and
// the files are UTF-8: paths, names, classes and quoted texts go between the two (store_text.h),
// while hex data of string types holds the stored bytes as they are; a REG_SZ whose stored data
// lacks the terminating zero (or holds a line break or an inner zero) is written as hex(1) so that
// it reads back exact.
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace talvern::regfile {

// Splits "HKLM\Software\..." (also HKEY_LOCAL_MACHINE, HKCU, HKEY_CURRENT_USER, HKCR,
// HKEY_CLASSES_ROOT; any case) into its root and the path below it. The long name of the root
// goes to *rootName when given.
bool SplitRootedKey(std::string_view path, platform::HKEY* root, std::string* subKey,
                    std::string* rootName = nullptr);

// Reads the whole file first; on any fault in it, or any failed write, nothing is changed and
// `error` names the line ("line 7: ..."). Every hive touched is written in one transaction.
bool ImportRegText(std::string_view text, std::string& error);
bool ImportRegFile(const std::string& path, std::string& error);

// Writes the key (UTF-8, as typed) with its values and everything below it.
bool ExportRegText(std::string_view key, std::string& text, std::string& error);
bool ExportRegFile(std::string_view key, const std::string& path, std::string& error);

// The name, type and whole data of the key's value at `index`; ERROR_NO_MORE_ITEMS past the last.
platform::LSTATUS ReadValueAt(platform::HKEY key, platform::DWORD index, std::string* name, platform::DWORD* type,
                              std::string* data);

// The system's message for a registry result ("Access is denied.").
std::string RegistryErrorText(platform::LSTATUS status);

}  // namespace talvern::regfile
