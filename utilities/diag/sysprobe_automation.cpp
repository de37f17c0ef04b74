/*
 * Describes the single automation class once and uses that description to register it, to serve it
 * for the dialog and to recognise a start by the bus or a client. While a client holds the served
 * object, the dialog's SetAutoProxy flag is true.
 */
#include "utilities/diag/sysprobe_automation.h"

#include "utilities/diag/sysprobe_dialogs.h"

namespace talvern::diag {

const platform::SingleUseClass& ApplicationClass() {
  // A function-local static built on first use, so every caller shares one description.
  static const platform::SingleUseClass cls{
      kApplicationProgId,
      {0x8C2E5A71, 0x4B93, 0x4D0F, {0xA6, 0x1E, 0x37, 0xD4, 0x90, 0x2B, 0x5C, 0x68}},
      "Sysprobe Application",
      "/Automation",
      "CreateObject",
      kApplicationObjectPath};
  return cls;
}

bool StartedForAutomation(const QStringList& arguments) {
  // Starts at 1 to skip the program path.
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!argument.startsWith('/') && !argument.startsWith('-')) continue;
    // Compared without case, so "-embedding" and "/AUTOMATION" both match; other arguments are
    // passed over.
    const QString name = argument.mid(1);
    if (name.compare("Automation", Qt::CaseInsensitive) == 0 || name.compare("Embedding", Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

bool RegisterApplicationClass(const std::string& exePath) {
  return platform::RegisterSingleUseClass(ApplicationClass(), exePath);
}

std::unique_ptr<platform::CSingleUseClassServer> ServeApplicationClass(CSysprobeDlg& dialog) {
  // The callbacks hold the dialog by reference, so it must outlive the server.
  auto server = std::make_unique<platform::CSingleUseClassServer>(
      ApplicationClass(), [&dialog] { dialog.SetAutoProxy(true); }, [&dialog] { dialog.SetAutoProxy(false); });
  // Null when the class object cannot be registered.
  if (!server->RegisterClassObject()) return nullptr;
  return server;
}

}  // namespace talvern::diag
