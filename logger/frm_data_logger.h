#pragma once
// frmDataLogger: the data logger's main window. It owns the connection object, samples the items
// on display once a second, keeps the running logs of the first two items, writes the first one's
// lines to the log file, and runs the start-up machine that connects and picks items unattended.
#include <QDateTime>
#include <QMainWindow>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger/client_kit.h"
#include "logger/logger_error.h"
#include "logger/opc_connect.h"
#include "logger/prompts.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace talvern::logger {

class Dialog;
class dlgPropertyList;
class dlgFileSave;
class frmMessage;

class frmDataLogger : public QMainWindow {
 public:
  static constexpr int kMaxTagNames = 31;
  static constexpr int kMaxLogLines = 1000;

  // prompts: the boxes the window shows; null for Qt's own.
  explicit frmDataLogger(ClientKit& kit, Prompts* prompts = nullptr);
  ~frmDataLogger() override;

  // The window's start: command line, splash, and the unattended start when asked for.
  void Load(const std::string& commandLine);

  void StartupLog(const std::string& s);
  // 0 added, 1 shown already, 2 not added because a table is full (the status line says which).
  std::int32_t AddTagToList(std::string& tagname);
  void StartupOPCLogging();

  // Handlers, public so the dialogs and tests can drive them as the events would.
  void Timer1Tick();
  void Timer2Tick();
  void List3Click();
  void MenuServer();
  void MenuProperties();
  void MenuSaveLogAs();
  // The client area's height changed (in twips).
  void LayoutControls(int clientHeightTwips);
  // A failure of the kit itself (library or function missing) goes to the status line and the log.
  void ReportKitFailure(const LoggerError& e);

  // State shared with the dialogs and the start-up machine.
  std::int32_t StartupStage = 0;
  std::int32_t WaitTime = 0;
  std::int32_t TagCount = 0;
  std::unique_ptr<OPCConnect> OPCSource;
  float LastTime = 0.0f;
  std::array<std::string, kMaxTagNames> TagNames;
  std::string StartupServer;

  // Controls.
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QListWidget* List3;
  QListWidget* List4;
  QListWidget* List5;
  QListWidget* List6;
  QLineEdit* txtStatus;
  QLineEdit* Text1;
  QTimer* Timer1;
  QTimer* Timer2;
  QAction* mnuFileSaveLogAs;
  QAction* mnuFileExit;
  QAction* mnuAccessServer;
  QAction* mnuAccessProperties;

  // The other windows, made on first use.
  Dialog& ServerDialog();
  bool ServerDialogLoaded() const { return serverDialog_ != nullptr; }
  dlgPropertyList& PropertyDialog();
  dlgFileSave& SaveDialog();
  frmMessage& MessageForm();

  ClientKit& Kit() { return kit_; }
  Prompts& Ask() { return *prompts_; }

  // The longest the window waits for a sample's answers: half the sampling period, so the window
  // serves its events for at least the other half while the server does not answer.
  std::chrono::milliseconds SampleAnswerLimit{500};
  // A kit call still waits for a server that does not answer; the program then ends without it.
  bool KitCallStillWaiting() const { return OPCSource && OPCSource->CallStillWaiting(); }

  // Seams for tests: the clock, and the splash (shown modally by default).
  std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
  std::function<void()> ShowSplash;

  // Read-only views of the command-line settings.
  const std::string& LogPath() const { return logPath_; }
  bool LogToFile() const { return logToFile_; }
  bool TagsGiven() const { return tagsGiven_; }
  const std::string& StartupTag() const { return startupTag_; }
  std::int32_t DayCounter() const { return dayCounter_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Stage0();
  void Stage1();
  void Stage2();
  void Stage3();
  void Stage17();
  // One tick of the wait for the server's item list to hold the same count 2 s apart; true once it
  // does. Midnight while waiting checks the items there are and stops Timer2; `stillChanging` runs
  // when the list still changes more than 5 s after it last did.
  bool ItemListSettled(const std::function<void()>& stillChanging);
  void AddLogLine(QListWidget* list, const std::string& line);
  std::int32_t ItemCount();  // GetNumItems of the connection object; raises when there is none

  ClientKit& kit_;
  std::unique_ptr<Prompts> ownPrompts_;
  Prompts* prompts_;
  Dialog* serverDialog_ = nullptr;
  dlgPropertyList* propertyDialog_ = nullptr;
  dlgFileSave* saveDialog_ = nullptr;
  frmMessage* messageForm_ = nullptr;

  std::int32_t sampleTick_ = 0;
  bool logToFile_ = false;
  std::string logPath_;
  std::int32_t logDivider_ = 10;
  bool tagsGiven_ = false;
  std::string startupTag_;
  std::int32_t dayCounter_ = 0;
  bool nearMidnight_ = false;
  // A tick that arrives while the previous one still runs (inside a message-loop pass) is skipped.
  bool inTimer1_ = false;
  bool inTimer2_ = false;
};

}  // namespace talvern::logger
