#pragma once
// The application object of TAKyrelOPC: the start-up steps in their order, the registration
// switches, and the end of the run.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvern::server {

class AutomationBus;
class CMainFrame;
class COPCServerCore;
class FrameServer;

class COPCServerApp {
 public:
  COPCServerApp();
  ~COPCServerApp();

  // The start-up steps; false ends the process at once (a registration switch always does).
  // arguments: the command line after the program name.
  bool InitInstance(COPCServerCore& core, const std::vector<std::string>& arguments);
  // After the message loop (or a false InitInstance); returns the exit code.
  int ExitInstance();

  // The tray's "Shutdown" path (clients asked to leave, devices stopped, the loop ends with 0), for
  // the other ways of ending the server on purpose: SIGTERM, SIGINT and the automation Quit.
  // User-interface thread.
  void Shutdown();

  std::uint32_t StayActive() const { return stayActive_; }
  CMainFrame* MainFrame() const { return frame_.get(); }

 private:
  // The registration switches, and without one the automation class's bus name; false when the
  // run ends here.
  bool InitComServer(COPCServerCore& core, const std::string& exePath, const std::string& commandLine);
  // A start that cannot go on: said on standard error, in the log and (with a display) in a box.
  void RefuseStart(COPCServerCore& core, const std::string& line, bool showBox);
  // One of the server's bus names is another's (or there is no bus).
  void RefuseName(COPCServerCore& core, const std::string& busName, const std::string& why);

  std::uint32_t stayActive_ = 0;
  bool startFailed_ = false;  // the store or a bus name could not be had
  std::unique_ptr<FrameServer> frameServer_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<AutomationBus> automation_;
};

// The executable's full path.
std::string ExecutablePath();

}  // namespace talvern::server
