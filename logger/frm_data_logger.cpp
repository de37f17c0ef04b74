/*
 * Builds the logger's main window at fixed twip positions and runs it from two timers. Each Timer1
 * tick reads every item in List3 through the connection object into List4. Every logDivider_-th
 * tick also logs the first two items to List5 and List6, and the first item to the log file as
 * well. Timer2 drives the start-up machine: stages 0 to 3 find the server, wait for its item list
 * to settle and select the tags. Adding 10 to StartupStage hands the next tick to a branch that
 * logs and stops, and stage 17 waits after a server picked by hand.
 */
#include "logger/frm_data_logger.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

#include "logger/command_line.h"
#include "logger/file_save_dialog.h"
#include "logger/kit_text.h"
#include "logger/locale_text.h"
#include "logger/log_files.h"
#include "logger/log_format.h"
#include "logger/logger_texts.h"
#include "logger/message_form.h"
#include "logger/property_list_dialog.h"
#include "logger/server_dialog.h"
#include "logger/splash_form.h"
#include "widgets/running_log_list.h"

namespace talvern::logger {

namespace {

// Control places in twips (15 to a pixel), as designed for a client area 5160 high. The value list
// and the two log lists are wider than first drawn (615 and 2655), which cut off a reading and a
// log line's quality text; everything right of them moves over by the same amounts.
constexpr int kTwipsPerPixel = 15;
constexpr int kValueLeft = 3000;
constexpr int kValueWidth = 1500;
constexpr int kLogWidth = 4200;
// In twips, the first log list starts at 4605, the second at 9030, and the client area is 13380
// wide, which is 892 pixels at 15 twips a pixel.
constexpr int kLog1Left = kValueLeft + kValueWidth + 105;
constexpr int kLog2Left = kLog1Left + kLogWidth + 225;
constexpr int kClientWidth = kLog2Left + kLogWidth + 150;
constexpr int kClientHeight = 5160;
constexpr int kListTop = 600;
constexpr int kListHeight = 3960;
constexpr int kStatusTop = 4680;

int Px(int twips) { return twips / kTwipsPerPixel; }
QRect TwipsRect(int left, int top, int width, int height) { return QRect(Px(left), Px(top), Px(width), Px(height)); }

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Runs one step of a handler; a failure skips that step only.
template <typename Fn>
void Step(Fn&& fn) {
  try {
    fn();
  } catch (const LoggerError&) {
  }
}

// Marks a handler as running for as long as it runs.
class Running {
 public:
  // The destructor clears the flag even when the handler leaves by an exception, so one failed
  // tick cannot block every later one.
  explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
  ~Running() { flag_ = false; }

 private:
  bool& flag_;
};

// The client area tells the window when its height changes.
class ClientArea : public QWidget {
 public:
  explicit ClientArea(frmDataLogger* owner) : QWidget(owner), owner_(owner) {}

 protected:
  // Turns the pixel height back into twips for LayoutControls; the designed 344 pixels give 5160.
  void resizeEvent(QResizeEvent*) override { owner_->LayoutControls(height() * kTwipsPerPixel); }

 private:
  frmDataLogger* owner_;
};

template <typename List = QListWidget>
QListWidget* MakeList(QWidget* parent, const char* name) {
  auto* list = new List(parent);
  list->setObjectName(name);
  return list;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(place);
  return label;
}

}  // namespace

frmDataLogger::frmDataLogger(ClientKit& kit, Prompts* prompts) : kit_(kit) {
  setObjectName("frmDataLogger");
  setWindowTitle(texts::kCaptionInactive);
  if (!prompts) ownPrompts_ = std::make_unique<DialogPrompts>(this);
  prompts_ = prompts ? prompts : ownPrompts_.get();

  auto* area = new ClientArea(this);
  area->setObjectName("ClientArea");
  Label3 = MakeLabel(area, "Label3", texts::kLabelItems, TwipsRect(120, 240, 2175, 255));
  Label4 = MakeLabel(area, "Label4", texts::kLabelValue, TwipsRect(kValueLeft, 240, kValueWidth, 255));
  Label1 = MakeLabel(area, "Label1", texts::kLabelLogUnassigned, TwipsRect(kLog1Left, 240, kLogWidth - 120, 255));
  Label2 = MakeLabel(area, "Label2", texts::kLabelLogUnassigned, TwipsRect(kLog2Left, 240, kLogWidth, 255));
  List3 = MakeList(area, "List3");
  List4 = MakeList(area, "List4");
  // The two running logs keep their newest line in view.
  List5 = MakeList<widgets::RunningLogList>(area, "List5");
  List6 = MakeList<widgets::RunningLogList>(area, "List6");
  txtStatus = new QLineEdit(texts::kStatusInitial, area);
  txtStatus->setObjectName("txtStatus");
  Text1 = new QLineEdit(area);
  Text1->setObjectName("Text1");
  Text1->hide();
  List3->viewport()->installEventFilter(this);
  connect(List3, &QListWidget::itemClicked, this, [this] { List3Click(); });
  setCentralWidget(area);

  QMenu* file = menuBar()->addMenu(texts::kMenuFile);
  mnuFileSaveLogAs = file->addAction(texts::kMenuSaveLogAs, this, [this] { MenuSaveLogAs(); });
  mnuFileSaveLogAs->setObjectName("mnuFileSaveLogAs");
  mnuFileExit = file->addAction(texts::kMenuExit, this, [this] { close(); });
  mnuFileExit->setObjectName("mnuFileExit");
  QMenu* access = menuBar()->addMenu(texts::kMenuAccess);
  mnuAccessServer = access->addAction(texts::kMenuServer, this, [this] { MenuServer(); });
  mnuAccessServer->setObjectName("mnuAccessServer");
  mnuAccessProperties = access->addAction(texts::kMenuProperties, this, [this] { MenuProperties(); });
  mnuAccessProperties->setObjectName("mnuAccessProperties");
  mnuAccessProperties->setEnabled(false);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Tick(); });
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Tick(); });

  // The window is sized for the client area plus the menu bar, and the controls are placed for the
  // designed height before any resize arrives.
  area->resize(Px(kClientWidth), Px(kClientHeight));
  LayoutControls(kClientHeight);
  resize(Px(kClientWidth), Px(kClientHeight) + menuBar()->sizeHint().height());
}

frmDataLogger::~frmDataLogger() = default;

// The command-line settings are stored before the splash runs. The unattended start begins only
// after the splash returns, and only when the command line named tags.
void frmDataLogger::Load(const std::string& commandLine) {
  const CommandLine cl = ParseCommandLine(commandLine);
  logPath_ = cl.logPath;
  logToFile_ = cl.logToFile;
  StartupServer = cl.startupServer;
  startupTag_ = cl.startupTag;
  tagsGiven_ = cl.tagsGiven;
  if (ShowSplash) {
    ShowSplash();
  } else {
    frmSplash splash(this);
    splash.exec();
  }
  logDivider_ = 10;
  if (tagsGiven_) StartupOPCLogging();
}

void frmDataLogger::StartupLog(const std::string& s) { AppendLine(logPath_, s); }

void frmDataLogger::ReportKitFailure(const LoggerError& e) {
  if (e.number() != kErrKitMissing && e.number() != kErrEntryMissing) return;
  txtStatus->setText(QString::fromStdString(e.what()));
  StartupLog(e.what());
}

// The dialog is made on the first call and the same one is returned afterwards, so state kept in
// it, such as its server list and flags, lasts between uses.
Dialog& frmDataLogger::ServerDialog() {
  if (!serverDialog_) serverDialog_ = new Dialog(*this);
  return *serverDialog_;
}

dlgPropertyList& frmDataLogger::PropertyDialog() {
  if (!propertyDialog_) propertyDialog_ = new dlgPropertyList(*this);
  return *propertyDialog_;
}

dlgFileSave& frmDataLogger::SaveDialog() {
  if (!saveDialog_) saveDialog_ = new dlgFileSave(*this);
  return *saveDialog_;
}

frmMessage& frmDataLogger::MessageForm() {
  if (!messageForm_) messageForm_ = new frmMessage(this);
  return *messageForm_;
}

// Only heights follow the window. A client area 6000 twips high gives d = 840, lists 4800 high and
// the status line at 5520; the status line always spans 13110 twips, out to the second log list's
// right edge.
void frmDataLogger::LayoutControls(int clientHeightTwips) {
  const int d = clientHeightTwips - kClientHeight;
  // A window made smaller than its design keeps lists of no height rather than negative ones.
  const int listHeight = std::max(0, kListHeight + d);
  List3->setGeometry(TwipsRect(120, kListTop, 2775, listHeight));
  List4->setGeometry(TwipsRect(kValueLeft, kListTop, kValueWidth, listHeight));
  List5->setGeometry(TwipsRect(kLog1Left, kListTop, kLogWidth, listHeight));
  List6->setGeometry(TwipsRect(kLog2Left, kListTop, kLogWidth, listHeight));
  txtStatus->setGeometry(TwipsRect(120, kStatusTop + d, kLog2Left + kLogWidth - 120, 375));
}

// The caller's name is trimmed in place. A name already shown (compared trimmed) returns 1. A name
// new to TagNames needs one of the 31 slots, and the connection must have room for another item,
// before the name goes into List3.
std::int32_t frmDataLogger::AddTagToList(std::string& tagname) {
  tagname = Trimmed(tagname);
  for (int i = 0; i < List3->count(); ++i) {
    if (Trimmed(ToKitText(List3->item(i)->text())) == tagname) {
      txtStatus->setText(texts::kStatusDuplicate);
      prompts_->Beep();
      return 1;
    }
  }
  const bool known = std::find(TagNames.begin(), TagNames.begin() + TagCount, tagname) != TagNames.begin() + TagCount;
  // Refused here, before any list or table changes, so that the lists and the connection's handle
  // table keep the same items in the same order.
  if (!known && TagCount >= kMaxTagNames) {
    txtStatus->setText(texts::kStatusNameTableFull);
    return 2;
  }
  if (OPCSource && !OPCSource->HasRoomForItem()) {
    txtStatus->setText(texts::kStatusHandleTableFull);
    return 2;
  }
  List3->addItem(FromKitText(tagname));
  if (!known) TagNames[static_cast<std::size_t>(TagCount++)] = tagname;
  return 0;
}

void frmDataLogger::AddLogLine(QListWidget* list, const std::string& line) {
  // At 1000 lines the oldest line is removed and deleted before the new one is added at the
  // bottom.
  if (list->count() >= kMaxLogLines) delete list->takeItem(0);
  list->addItem(QString::fromStdString(line));
}

void frmDataLogger::Timer1Tick() {
  if (inTimer1_) return;
  Running running(inTimer1_);
  const QDateTime now = Clock();
  const double t = SecondsSinceMidnight(now);
  // The day counter goes up once per midnight. A tick after 85000 s (23:36:40) arms nearMidnight_,
  // and the first tick under 1000 s (00:16:40) after it counts the new day and disarms it.
  if (t < 1000 && nearMidnight_) {
    nearMidnight_ = false;
    ++dayCounter_;
  }
  if (t > 85000) nearMidnight_ = true;
  List4->clear();
  const std::string timeText = TimeText(now);
  // The window waits for the sample's answers at most SampleAnswerLimit; a server that does not
  // answer in that time reads as not connected, and the window goes on serving its events.
  std::vector<OPCConnect::Reading> readings;
  // With no connection object this step fails, readings stays empty, and every row shows an empty
  // VARIANT with quality 0.
  Step([&] {
    if (!OPCSource) throw NoConnectionObject();
    readings = OPCSource->ReadOPCEntries(List3->count(), SampleAnswerLimit);
  });
  for (int i = 0; i < List3->count(); ++i) {
    VARIANT value;
    std::int32_t quality = 0;
    if (static_cast<std::size_t>(i) < readings.size() && !readings[static_cast<std::size_t>(i)].failed) {
      value = readings[static_cast<std::size_t>(i)].value;
      quality = readings[static_cast<std::size_t>(i)].quality;
    }
    List4->addItem(QString::fromStdString(VariantText(value)));
    // Only the first two items are logged, and only on ticks where sampleTick_ is 0; with
    // logDivider_ at 10 that is every tenth tick.
    if (sampleTick_ != 0 || i > 1) continue;
    const std::string line = LogLine(timeText, LogValueText(value), QualityText(quality));
    if (i == 0) {
      AddLogLine(List5, line);
      // Only the first item's lines reach the file, passed through DataLine together with the day
      // counter.
      if (logToFile_) AppendLine(logPath_, DataLine(dayCounter_, line));
    } else {
      AddLogLine(List6, line);
    }
  }
  if (++sampleTick_ >= logDivider_) sampleTick_ = 0;
}

// The clicked row is passed as the item index to WriteOPCItemCl, which is why AddTagToList keeps
// List3 and the connection's handle table in the same order.
void frmDataLogger::List3Click() {
  const int row = List3->currentRow();
  if (row < 0) return;
  const std::string title = List3->item(row)->text().toStdString();
  auto write = [&](double value, std::int32_t async) {
    try {
      if (!OPCSource) throw NoConnectionObject();
      OPCSource->WriteOPCItemCl(platform::MakeDouble(value), row, async);
    } catch (const LoggerError& e) {
      prompts_->Message(texts::kWriteErrorTitle,
                        std::string(e.what()) + " " + std::to_string(e.number()) + " " + std::to_string(e.lastError()));
    }
  };
  // A set-point item asks for a value, converts the answer to a double with VariantChangeType and
  // writes it with async 1. An answer that does not convert, or that converts to -10000, writes
  // nothing and shows nothing.
  if (title.find(texts::kSetPointTag) != std::string::npos) {
    const auto answer = prompts_->Input(title, texts::kSetPointPrompt, texts::kSetPointDefault);
    if (!answer || answer->empty()) {
      prompts_->Message(title, texts::kSetPointMissing);
      return;
    }
    VARIANT text = platform::MakeText(*answer);
    VARIANT number;
    if (platform::FAILED(platform::VariantChangeType(&number, &text, 0, platform::VT_R8))) return;
    if (number.dblVal == -10000.0) return;
    write(number.dblVal, 1);
  } else if (title.find(texts::kHardResetTag) != std::string::npos) {
    // A failed reset is reported as a failed set point is.
    if (prompts_->AskYesNo(title, texts::kHardResetQuestion)) write(1.0, 0);
  } else {
    prompts_->Message(title, texts::kOnlyWrites);
  }
}

bool frmDataLogger::eventFilter(QObject* watched, QEvent* event) {
  // A right-button release over an item copies its text to the status line; the event always goes
  // on to QMainWindow.
  if (watched == List3->viewport() && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && List3->currentItem()) {
    txtStatus->setText(List3->currentItem()->text());
  }
  return QMainWindow::eventFilter(watched, event);
}

void frmDataLogger::MenuServer() {
  // A new pick (one that could not connect leaves "&Server" enabled) ends the wait for the last
  // pick's items; its own wait starts afresh once the dialog closes.
  if (StartupStage == 17) Timer2->stop();
  // The message form shows while the server dialog runs modally. Afterwards the picked server's
  // name is read from the hidden Text1, and WaitTime and LastTime are reset so stage 17 starts its
  // wait from nothing.
  MessageForm().SetMsg(texts::kSearchMessage);
  MessageForm().show();
  ServerDialog().exec();
  MessageForm().hide();
  StartupServer = ToKitText(Text1->text());
  WaitTime = 0;
  LastTime = 0.0f;
  Timer2->setInterval(1);
  Timer2->start();
  StartupStage = 17;
}

void frmDataLogger::MenuProperties() { PropertyDialog().exec(); }

void frmDataLogger::MenuSaveLogAs() { SaveDialog().exec(); }

void frmDataLogger::closeEvent(QCloseEvent* event) {
  if (serverDialog_) serverDialog_->hide();
  // Bounded like a sample: a server that does not answer must not hold up the program's end.
  if (OPCSource) OPCSource->CloseConnection(SampleAnswerLimit);
  for (QWidget* other : std::initializer_list<QWidget*>{propertyDialog_, saveDialog_, messageForm_}) {
    if (other) other->hide();
  }
  Timer1->stop();
  Timer2->stop();
  event->accept();
}

// ---- start-up machine ----

void frmDataLogger::StartupOPCLogging() {
  // The 1 ms interval makes stage 0 run on an early pass of the event loop; stage 0 itself then
  // slows Timer2 to once a second.
  StartupLog("data logger started at " + NowText(Clock()));
  StartupStage = 0;
  Timer2->stop();
  Timer2->setInterval(1);
  Timer2->start();
}

std::int32_t frmDataLogger::ItemCount() {
  if (!OPCSource) throw NoConnectionObject();
  return OPCSource->GetNumItems();
}

void frmDataLogger::Timer2Tick() {
  if (inTimer2_) return;
  Running running(inTimer2_);
  switch (StartupStage) {
    case 0: Stage0(); break;
    case 1: Stage1(); break;
    case 2: Stage2(); break;
    case 3: Stage3(); break;
    case 17: Stage17(); break;
    // This branch is reached by any stage other than 0 to 3 and 17, such as the +10 ones. Stage
    // 11, for example, is logged as a path failure at stage 1 before Timer2 stops.
    default:
      LastTime = 0.0f;
      StartupLog("Stage: " + std::to_string(StartupStage) + " Path Failure at stage: " +
                 std::to_string(StartupStage - 10) + " at time " + NowText(Clock()));
      Timer2->stop();
      break;
  }
}

void frmDataLogger::Stage0() {
  // The first tick starts the server search and switches Timer2 to 1 s; later ticks poll the
  // dialog for ServerListReady.
  if (WaitTime == 0) {
    StartupLog("Started request for list of OPC Servers: " + NowText(Clock()));
    Timer2->stop();
    Timer2->setInterval(1000);
    MessageForm().SetMsg(texts::kSearchMessage);
    MessageForm().show();
    // Loading the dialog runs its first search.
    if (ServerDialogLoaded()) {
      ServerDialog().SetupServerList();
    } else {
      ServerDialog();
    }
    MessageForm().hide();
    ++WaitTime;
    Timer2->start();
    return;
  }
  Dialog& dialog = ServerDialog();
  if (dialog.ServerListReady) {
    StartupLog("Server list found: " + NowText(Clock()));
    dialog.NoClick = 1;
    int matched = -1;
    for (int row = 0; row < dialog.List1->count(); ++row) {
      dialog.List1->setCurrentRow(row);
      // A server matches only when its row text, converted to kit text, equals StartupServer
      // exactly.
      if (ToKitText(dialog.List1->item(row)->text()) == StartupServer) {
        StartupLog("Server " + StartupServer + " matched at : " + NowText(Clock()));
        matched = row;
        break;
      }
    }
    dialog.NoClick = 0;
    WaitTime = 0;
    if (matched >= 0) {
      dialog.List1->setCurrentRow(matched);
      dialog.List1Click(matched);
      StartupStage += 1;
    } else {
      StartupStage += 10;
    }
  }
  // With no list ready, the tick at which WaitTime reaches 3, about three seconds after the
  // search, fails the stage as 10 and stops Timer2.
  if (WaitTime > 2) {
    StartupStage += 10;
    StartupLog("Failed to get list of OPC Servers: " + NowText(Clock()));
    Timer2->stop();
  }
  ++WaitTime;
}

void frmDataLogger::Stage1() {
  // More than 50 ticks without items, about 50 s at the 1 s interval, fail the stage.
  if (WaitTime > 50) {
    StartupStage += 10;
    StartupLog("Failed to obtain tag list: " + NowText(Clock()));
  }
  Step([&] {
    const std::int32_t count = ItemCount();
    if (count > 0) {
      WaitTime = 0;
      StartupLog("Stage: " + std::to_string(StartupStage) + " Found Tag List " + NowText(Clock()) +
                 " cnt= " + std::to_string(count));
      StartupStage += 1;
    }
  });
  // Every tenth tick asks the dialog to fetch the list again. Timer2 is stopped around the call,
  // so the next tick comes a full interval after it returns.
  if (WaitTime % 10 == 0) {
    StartupLog("Try again to Get tag list at " + NowText(Clock()));
    Timer2->stop();
    Step([&] { ServerDialog().ReaccessList1(); });
    Timer2->start();
  }
  ++WaitTime;
}

bool frmDataLogger::ItemListSettled(const std::function<void()>& stillChanging) {
  const auto t = static_cast<float>(SecondsSinceMidnight(Clock()));
  if (LastTime == 0.0f) LastTime = t;
  Dialog& dialog = ServerDialog();
  // Seconds since midnight fall back when midnight passes, and a drop of more than 100 s below
  // LastTime is taken as that.
  if (t + 100 < LastTime) {
    // Midnight passed while waiting: list what there is and stop here.
    Step([&] { dialog.CheckItems(); });
    Timer2->stop();
    return false;
  }
  // Worked case: with LastTime 100, a tick at t 102.5 that finds 40 items while FoundList is 0 is
  // not steady, so FoundList becomes 40 and LastTime 102.5. At t 105 the count is still 40, so the
  // list is settled.
  if (t <= LastTime + 2) return false;
  bool steady = false;
  Step([&] { steady = dialog.FoundList != 0 && dialog.FoundList == ItemCount(); });
  if (steady) return true;
  if (t > LastTime + 5) stillChanging();
  Step([&] {
    const std::int32_t count = ItemCount();
    if (dialog.FoundList != count) {
      dialog.FoundList = count;
      LastTime = t;
    }
  });
  return false;
}

// Here stillChanging adds 10, so a list still changing 5 s after its last change fails the start
// at stage 12.
void frmDataLogger::Stage2() {
  StartupLog("Stage: " + std::to_string(StartupStage) + " add from list " + startupTag_);
  if (!ItemListSettled([&] { StartupStage += 10; })) return;
  Step([&] { ServerDialog().CheckItems(); });
  StartupStage += 1;
}

// The command-line tag is selected first, then each remembered name in TagNames. Adding 10 leaves
// stage 13, so the next tick goes to the default branch, which logs it and stops Timer2.
void frmDataLogger::Stage3() {
  Step([&] { StartupLog("num of opc items: " + std::to_string(ItemCount())); });
  dlgPropertyList& items = PropertyDialog();
  items.SelectFromList2(startupTag_);
  for (std::int32_t k = 0; k < TagCount; ++k) items.SelectFromList2(TagNames[static_cast<std::size_t>(k)]);
  StartupLog("Stage: " + std::to_string(StartupStage) + " Add " + startupTag_ + " Tag to active log " +
             NowText(Clock()));
  StartupStage += 10;
}

// Timer2 stops once the list settles, or once it still changes after 5 s, and StartupStage is left
// at 17.
void frmDataLogger::Stage17() {
  if (!ItemListSettled([&] { Timer2->stop(); })) return;
  Timer2->stop();
  Step([&] { ServerDialog().CheckItems(); });
}

}  // namespace talvern::logger
