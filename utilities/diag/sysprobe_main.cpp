// Sysprobe: diagnostics of this PC, its network path to a device server and a comm port.
#include <QApplication>
#include <QMessageBox>

#include "utilities/diag/sysprobe_automation.h"
#include "utilities/diag/sysprobe_dialogs.h"

int main(int argc, char** argv) {
  using namespace talvern::diag;
  QApplication app(argc, argv);
  const WinsockProbe probe = ProbeWinsock();
  if (!probe.startupOk) {
    QMessageBox::critical(nullptr, "Sysprobe", "Sockets Failed");
    return 1;
  }
  CSysprobeDlg dialog(probe);
  std::unique_ptr<talvern::platform::CSingleUseClassServer> server;
  if (StartedForAutomation(QApplication::arguments()))
    server = ServeApplicationClass(dialog);
  else
    // Kept current on every stand-alone start, as the program may have moved; a user who may not
    // write the machine's classes still gets the dialog.
    RegisterApplicationClass(QApplication::applicationFilePath().toStdString());

  // Not exec(): a held proxy hides the dialog on close, and hiding would end a modal loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
  dialog.show();
  return app.exec();
}
