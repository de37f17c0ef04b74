// TAKyrelOPC: the OPC server of the Kyrel instruments, a tray program without a visible window.
#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/app/opc_server_app.h"
#include "server/core/opc_server_core.h"

namespace {

// The server serves without a desktop as well: with no display it runs on the offscreen platform
// (no tray, so no icon).
void ChooseWindowPlatform() {
  auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
  if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ChooseWindowPlatform();
  QApplication qapp(argc, argv);
  // Hidden windows and dialogs closing never end the server; only its own ways do.
  qapp.setQuitOnLastWindowClosed(false);
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  // The application object first, then the core; the core (and every communication device with
  // it) goes first at the end.
  talvern::server::COPCServerApp app;
  int exitCode = 0;
  {
    talvern::server::COPCServerCore core(talvern::server::TaOpcKit());
    if (app.InitInstance(core, arguments)) QApplication::exec();
    exitCode = app.ExitInstance();
  }
  return exitCode;
}
