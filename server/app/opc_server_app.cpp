#include "server/app/opc_server_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <cstdio>

#include "platform/registry/registry.h"

#include "platform/sync/thread.h"
#include "server/app/app_texts.h"
#include "server/app/automation_registration.h"
#include "server/app/command_line.h"
#include "server/app/core_frame_server.h"
#include "server/app/info_boxes.h"
#include "server/app/main_frame.h"
#include "server/automation/automation_bus.h"
#include "server/core/opc_server_core.h"

namespace talvern::server {

std::string ExecutablePath() { return QCoreApplication::applicationFilePath().toStdString(); }

COPCServerApp::COPCServerApp() = default;
COPCServerApp::~COPCServerApp() = default;

bool COPCServerApp::InitInstance(COPCServerCore& core, const std::vector<std::string>& arguments) {
  platform::SetCurrentThreadPriority(platform::THREAD_PRIORITY_HIGHEST);
  // Every window of the server, a refused start's box included, shows the product's icon.
  QApplication::setWindowIcon(ServerIcon());
  // A damaged store would otherwise give a server that serves nothing and says nothing.
  std::string why;
  const platform::LSTATUS store = platform::RegCheckHive(platform::HKEY_LOCAL_MACHINE, &why);
  if (store != platform::ERROR_SUCCESS && store != platform::ERROR_FILE_NOT_FOUND) {
    RefuseStart(core, "The configuration store cannot be used: " + why, false);
    return false;
  }
  const std::string exePath = ExecutablePath();
  // The OPC class is registered on every start, whatever the command line says.
  core.UpdateRegistry(kOpcServerClsid, kProgId, kServerDescription, exePath.c_str());
  if (!InitComServer(core, exePath, JoinCommandLine(arguments))) return false;
  QCoreApplication::setOrganizationName(QString::fromLatin1("Talvern Electronics"));

  stayActive_ = ReadStayActive();
  core.SetStayActive(stayActive_);
  // The bus names are owned before the load, so that no client's call during it starts another
  // server; a second server ends here, before it loads or opens anything.
  if (!core.InitServer(kOpcServerClsid, kKitUpdateRateMs)) {
    RefuseName(core, kProgId, automation_->WhyNotOwned(kProgId));
    return false;
  }
  core.SetupCommAndTags();
  core.ConfigLoaded().Set();

  // The frame's view hands the frame to the core as the target of its quit timer and host lookups,
  // before any polling thread starts.
  frameServer_ = std::make_unique<CoreFrameServer>(core);
  frame_ = std::make_unique<CMainFrame>(*frameServer_);
  core.SetVendorInfo(kVendorInfo);
  core.StartCommThreads();
  // OPC and automation calls are served only now (those of the load have waited): a call never
  // meets a half-loaded configuration or a device without thread.
  core.ServeClients();
  automation_->SetReady();
  // The frame is not shown: unmapped, it stays out of the task switcher and off the screen.
  return true;
}

void COPCServerApp::Shutdown() {
  if (frame_) frame_->OnCommand(kCmdShutdown);
  else QCoreApplication::quit();
}

bool COPCServerApp::InitComServer(COPCServerCore& core, const std::string& exePath, const std::string& commandLine) {
  switch (FindRegistrationSwitch(commandLine)) {
    case RegistrationSwitch::kUnregServer:
      core.UnregisterServer(kOpcServerClsid, kProgId);
      UnregisterAutomationClass();
      return false;
    case RegistrationSwitch::kRegServer:
      RegisterAutomationClass(exePath);
      return false;
    case RegistrationSwitch::kNone:
      break;
  }
  // Quit must not close the frame as a window manager would: that asks the connected clients'
  // question of a person who may not be there, and the server never ends.
  automation_ = std::make_unique<AutomationBus>(core, ReadQuitGuard(), [this] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { Shutdown(); }, Qt::QueuedConnection);
  });
  std::string why;
  if (!automation_->Start(&why)) {
    RefuseName(core, kAutomationProgId, why);
    return false;
  }
  return true;
}

void COPCServerApp::RefuseStart(COPCServerCore& core, const std::string& line, bool showBox) {
  std::fprintf(stderr, "TAKyrelOPC: %s\n", line.c_str());
  core.Log().LogFatal(line);
  startFailed_ = true;
  // Only where someone can see it: without a display nobody would answer, and the start must end.
  const QString platform = QGuiApplication::platformName();
  if (!showBox || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kProductLabel), QString::fromStdString(line),
                  QMessageBox::Ok);
  box.setObjectName("startRefused");
  box.exec();
}

void COPCServerApp::RefuseName(COPCServerCore& core, const std::string& busName, const std::string& why) {
  RefuseStart(core, "The bus name " + busName + " cannot be had: " + why + ". " + kSecondServerEnds, true);
}

// The automation objects go before the core they work on; a refused start (a damaged store, a bus
// name that is another's) ends with 1.
int COPCServerApp::ExitInstance() {
  automation_.reset();
  return startFailed_ ? 1 : 0;
}

}  // namespace talvern::server
