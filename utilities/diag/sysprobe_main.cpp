// Sysprobe: diagnostics of this PC, its network path to a device server and a comm port.
#include <QApplication>
#include <QMessageBox>

#include "utilities/diag/sysprobe_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const talvern::diag::WinsockProbe probe = talvern::diag::ProbeWinsock();
  if (!probe.startupOk) {
    QMessageBox::critical(nullptr, "Sysprobe", "Sockets Failed");
    return 1;
  }
  talvern::diag::CSysprobeDlg dialog(probe);
  dialog.exec();
  return 0;
}
