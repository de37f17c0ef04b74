// Tallybook: the data logger. Without a display, run it with QT_QPA_PLATFORM=offscreen and the
// command-line keys filelog=, servername= and tags= to log unattended.
#include <QApplication>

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
  return app.exec();
}
