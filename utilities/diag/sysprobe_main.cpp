// Sysprobe: diagnostics of this PC, its network path to a device server and a comm port.
#include <QApplication>

#include "utilities/diag/sysprobe_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  talvern::diag::CSysprobeDlg dialog;
  dialog.exec();
  return 0;
}
