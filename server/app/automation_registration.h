#pragma once
// Registry entries of the automation class TAConfigOPCX, its type library and the application
// identifier, under HKEY_CLASSES_ROOT, as the RegServer and UnregServer switches write and remove them.
#include <string>

namespace talvern::server {

// Writes every entry; true when all were written.
bool RegisterAutomationClass(const std::string& exePath);
// Removes the entries; true when none is left (entries already missing count as removed).
bool UnregisterAutomationClass();

}  // namespace talvern::server
