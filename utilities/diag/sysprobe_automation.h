#pragma once
// Sysprobe as a minimal automation server: the class "Sysprobe.Application", one object per
// process. The object has no methods; while a client holds it the dialog only hides on close.
#include <QStringList>
#include <memory>
#include <string>

#include "platform/bus/single_use_class.h"

namespace talvern::diag {

class CSysprobeDlg;

inline constexpr char kApplicationProgId[] = "Sysprobe.Application";
inline constexpr char kApplicationObjectPath[] = "/Application";

const platform::SingleUseClass& ApplicationClass();
// /Automation or /Embedding (either may start with '-'), as the bus or a client starts the program.
bool StartedForAutomation(const QStringList& arguments);
// The class's HKEY_CLASSES_ROOT entries and service file, kept current on a stand-alone start.
bool RegisterApplicationClass(const std::string& exePath);
// Serves the class for `dialog`; null when the name cannot be taken.
std::unique_ptr<platform::CSingleUseClassServer> ServeApplicationClass(CSysprobeDlg& dialog);

}  // namespace talvern::diag
