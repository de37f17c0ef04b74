// Keyrig: creates the server's registry keys with full access for a group. With "Group=" on the
// command line it runs without a window (and without a display); otherwise a dialog asks.
#include <QApplication>

#include "utilities/regsetup/keyrig_dialogs.h"
#include "utilities/regsetup/server_keys.h"

int main(int argc, char** argv) {
  using namespace talvern::keyrig;
  if (auto group = GroupFromCommandLine(JoinArguments(argc, argv))) return RunSetup(*group).ExitCode();
  QApplication app(argc, argv);
  CGroupNameDlg dialog;
  return SetupFromDialog(dialog);
}
