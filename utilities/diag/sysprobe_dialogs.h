#pragma once
// Sysprobe's windows: the main dialog with its seven tabs over one list, the Device Settings dialog
// and the About box. Controls carry their resource numbers as object names.
#include <QDialog>
#include <QTimer>
#include <memory>

#include "utilities/diag/background_test.h"
#include "utilities/diag/device_settings.h"
#include "utilities/diag/network_tests.h"
#include "utilities/diag/output_lines.h"
#include "utilities/diag/system_checks.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;

namespace talvern::diag {

class CDeviceSettingsDlg : public QDialog {
 public:
  explicit CDeviceSettingsDlg(QWidget* parent = nullptr);
  void SetValues(const SettingsDialogValues& values);
  SettingsDialogValues Values() const;

 private:
  QLineEdit* host_;
  QLineEdit* request_;
  QLineEdit* port_;
  QLineEdit* password_;
};

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CSysprobeDlg : public QDialog {
 public:
  enum Tab { kWinsockTab, kSysInfoTab, kProtocolTab, kNetworkTab, kWebTab, kSettingsTab, kCommTab };

  // `probe`: what starting the socket layer gave (the tests set the old-version case).
  explicit CSysprobeDlg(const WinsockProbe& probe = ProbeWinsock(), QWidget* parent = nullptr);
  ~CSysprobeDlg() override;

  const OutputLines& Output() const { return out_; }
  DeviceSettings& Settings() { return settings_; }
  bool WinsockAvailableFlag() const { return winsockAvailable_; }
  // The host name the protocol list resolves (this machine's by default).
  void SetHostName(const std::string& name) { hostName_ = name; }
  void SelectTab(int index);
  bool NetworkTimerActive() const { return timer_.isActive(); }
  // The web page or comm-port test is still running on its own thread.
  bool BackgroundTestRunning() const { return backgroundRunning_; }
  const LoopbackTest& Loopback() const { return loopback_; }

  void OnSettings();
  void OnRestartLoopback();
  void ShowAbout();

  // While an automation client holds the proxy, OK, Cancel and close only hide the dialog; its
  // release then ends a dialog that was closed meanwhile.
  void SetAutoProxy(bool held);
  bool AutoProxyHeld() const { return autoProxy_; }
  void done(int result) override;

 private:
  void OnSelchangeTab(int index);
  void OnTimer();
  void PumpSockets();
  void StopNetworkTests();
  // Runs a test that waits on its peer off the window's thread; its lines come in as it goes.
  void RunInBackground(BackgroundTest::Body body);

  OutputLines out_;
  DeviceSettings settings_;
  LoopbackTest loopback_{out_};
  SettingsExchange exchange_{out_};
  BackgroundTest background_;
  int backgroundRun_ = 0;  // lines of an earlier run that arrive late are dropped
  bool backgroundRunning_ = false;
  QTabBar* tabs_;
  QListWidget* list_;
  QPushButton* restart_;
  QTimer timer_;      // timer 1: one self-test pass a second
  QTimer pump_;       // collects socket events while a network test runs
  std::string hostName_;
  WinsockProbe probe_;
  bool winsockAvailable_ = false;
  int changes_ = 0;
  bool filling_ = false;
  bool autoProxy_ = false;
  bool closedWhileHeld_ = false;
};

}  // namespace talvern::diag
