// TAKyrelOPC: the OPC server of the Kyrel instruments, a tray program without a visible window.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/open_file_limit.h"
#include "platform/sync/termination_signal.h"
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
  // Each communication device holds several descriptors: the usual soft limit ended the polling
  // threads of the newest devices of a large plant.
  talvern::platform::RaiseOpenFileLimit();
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
    // A service manager's SIGTERM (or a terminal's SIGINT) ends the server as the tray's
    // "Shutdown" does: clients are asked to leave, devices stop and log, the kit closes. Watched
    // from before the start, so a signal during the load ends the server once its loop runs.
    std::unique_ptr<QSocketNotifier> terminationNotifier;
    if (const int fd = talvern::platform::WatchTerminationSignals(); fd >= 0) {
      terminationNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      QObject::connect(terminationNotifier.get(), &QSocketNotifier::activated, [fd, &app] {
        talvern::platform::TakeTerminationSignal(fd);
        app.Shutdown();
      });
    }
    if (app.InitInstance(core, arguments)) QApplication::exec();
    exitCode = app.ExitInstance();
  }
  return exitCode;
}
