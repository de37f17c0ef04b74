#pragma once
// Registry entries of the automation class TAConfigOPCX, its type library and the application
// identifier, under HKEY_CLASSES_ROOT, as the RegServer and UnregServer switches write and remove them.
#include <filesystem>
#include <string>

namespace talvern::server {

// The bus service file of the class: $XDG_DATA_HOME/dbus-1/services/TAKyrelOPC.TAConfigOPCX.service
// (~/.local/share when unset); empty when neither that nor HOME is set.
std::filesystem::path AutomationServiceFile();
// Writes every entry and the service file; true when all were written.
bool RegisterAutomationClass(const std::string& exePath);
// Removes the entries and the service file; true when none is left (entries already missing count as removed).
bool UnregisterAutomationClass();

}  // namespace talvern::server
