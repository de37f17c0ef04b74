// Tallybook: the data logger. Without a display, run it with QT_QPA_PLATFORM=offscreen and the
// command-line keys filelog=, servername= and tags= to log unattended.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "logger/client_kit.h"
#include "logger/command_line.h"
#include "logger/frm_data_logger.h"
#include "logger/tallybook_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  talvern::logger::SetUpApplication();
  talvern::logger::frmDataLogger window(talvern::logger::LibraryClientKit());
  window.Load(talvern::logger::JoinArguments(argc, argv));
  window.show();
  const int code = app.exec();
  if (window.KitCallStillWaiting()) {
    // That call cannot be cut short, and the kit and Qt must not be torn down under it: end here.
    // The log files are closed after every line; the bus connection closes with the process.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
