// Keyrig: creates the server's registry keys with full access for a group. With "Group=" on the
// command line it runs without a window (and without a display); otherwise a dialog asks.
#include <QApplication>
#include <iostream>

#include "utilities/regsetup/keyrig_dialogs.h"
#include "utilities/regsetup/server_keys.h"

namespace {

int Setup(const std::string& group) {
  std::vector<std::string> errors;
  talvern::keyrig::CreateServerKeys(group, &errors);
  for (const std::string& e : errors) std::cerr << "Keyrig: " << e << '\n';
  return errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvern::keyrig;
  if (auto group = GroupFromCommandLine(JoinArguments(argc, argv))) return Setup(*group);
  QApplication app(argc, argv);
  CGroupNameDlg dialog;
  const auto group = AskGroupName(dialog);
  if (!group) return 0;  // Cancel writes nothing
  return Setup(*group);
}
