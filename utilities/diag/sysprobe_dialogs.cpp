/*
 * Builds the diagnostics window and its two small dialogs in Qt. CSysprobeDlg runs one check per
 * tab: a tab change clears the list and stops whatever ran, then starts the new tab's check. The
 * check runs either on the dialog's thread, driven by a 1 s tick and a 20 ms socket pump, or on a
 * background worker whose lines come back through queued calls. A run counter ties those lines to
 * the run that made them, and closing is deferred while an automation client holds the program.
 */
#include "utilities/diag/sysprobe_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "platform/sysinfo/system_info.h"
#include "utilities/diag/comm_port_test.h"
#include "utilities/diag/device_web.h"
#include "utilities/diag/diag_texts.h"
#include "widgets/caption_fit.h"
#include "widgets/running_log_list.h"

namespace talvern::diag {
namespace {

constexpr int kTimerPeriodMs = 1000;
// Socket pump period; PumpSockets stops it once neither socket test is active.
constexpr int kPumpPeriodMs = 20;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The program's icon: the dialog's and its About box's.
QIcon ProgramIcon() { return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon); }

// The locale's group separator, handed to the system-information lines.
std::string ThousandsSeparator() { return QLocale::system().groupSeparator().toStdString(); }

}  // namespace

CDeviceSettingsDlg::CDeviceSettingsDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(text::kSettingsTitle);
  widgets::OpenWideEnoughForCaption(this);
  auto* layout = new QVBoxLayout(this);
  const auto addEdit = [&](const char* label, const char* id) {
    layout->addWidget(new QLabel(label, this));
    auto* edit = new QLineEdit(this);
    edit->setObjectName(id);
    layout->addWidget(edit);
    return edit;
  };
  host_ = addEdit(text::kHostLabel, "1005");
  request_ = addEdit(text::kRequestLabel, "1006");
  port_ = addEdit(text::kPortLabel, "1007");
  password_ = addEdit(text::kPasswordLabel, "1008");
  // Masks the password as it is typed.
  password_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void CDeviceSettingsDlg::SetValues(const SettingsDialogValues& v) {
  request_->setText(Q(v.request));
  host_->setText(Q(v.host));
  port_->setText(Q(v.port));
  password_->setText(Q(v.password));
}

SettingsDialogValues CDeviceSettingsDlg::Values() const {
  // Same field order as the values OnSettings passes in: host, request, port, password.
  return {host_->text().toStdString(), request_->text().toStdString(), port_->text().toStdString(),
          password_->text().toStdString()};
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(text::kAboutTitle);
  auto* layout = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  layout->addWidget(icon);
  layout->addWidget(new QLabel(text::kAboutVersion, this));
  layout->addWidget(new QLabel(text::kAboutNotice, this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

CSysprobeDlg::CSysprobeDlg(const WinsockProbe& probe, QWidget* parent) : QDialog(parent), probe_(probe) {
  setWindowTitle(text::kDialogTitle);
  setWindowIcon(ProgramIcon());
  hostName_ = platform::LocalHostName();

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabBar(this);
  tabs_->setObjectName("1000");
  layout->addWidget(tabs_);
  list_ = new widgets::RunningLogList(this);
  list_->setObjectName("1002");
  layout->addWidget(list_);

  auto* row = new QHBoxLayout;
  auto* settings = new QPushButton("Settings", this);
  settings->setObjectName("1004");
  restart_ = new QPushButton("Restart", this);
  restart_->setObjectName("1003");
  // Restart is hidden yet still wired to OnRestartLoopback below.
  restart_->hide();
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->hide();
  row->addWidget(settings);
  row->addWidget(restart_);
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  layout->addWidget(new QLabel(text::kNotice, this));

  // No system menu here: the About entry sits in the dialog's context menu.
  auto* about = new QAction(text::kAboutMenu, this);
  connect(about, &QAction::triggered, this, &CSysprobeDlg::ShowAbout);
  addAction(about);
  // Right-clicking the dialog shows its actions, here only About.
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // These callbacks must be set before the Winsock check below writes its first lines.
  out_.onAdded = [this](const std::string& line) { list_->addItem(Q(line)); };
  out_.onCleared = [this] { list_->clear(); };
  out_.onRepaint = [this] { list_->repaint(); };

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(settings, &QPushButton::clicked, this, &CSysprobeDlg::OnSettings);
  connect(restart_, &QPushButton::clicked, this, &CSysprobeDlg::OnRestartLoopback);
  connect(&timer_, &QTimer::timeout, this, &CSysprobeDlg::OnTimer);
  connect(&pump_, &QTimer::timeout, this, &CSysprobeDlg::PumpSockets);

  // The Winsock check runs while the tabs go in, after "Protocol List": its lines come first.
  filling_ = true;
  for (int i = 0; i < 7; ++i) {
    tabs_->addTab(text::kTabs[i]);
    // The Winsock lines are written once, at the protocol tab's position, and their result decides
    // whether that tab can list protocols.
    if (i == kProtocolTab) winsockAvailable_ = WinsockAvailable(ShowWinsockInfo(out_, probe));
  }
  filling_ = false;
  // Every tab caption whole, without the scroll arrows that would hide the last tabs: the dialog
  // opens at least as wide as the tab bar needs, also where a window's first size is capped to a
  // part of a small screen.
  tabs_->setMinimumWidth(tabs_->sizeHint().width());
  // Selected before currentChanged is connected, so startup neither reruns a check nor clears the
  // lines written above.
  tabs_->setCurrentIndex(kWinsockTab);
  connect(tabs_, &QTabBar::currentChanged, this, &CSysprobeDlg::OnSelchangeTab);
}

// Stops the timers, sockets and worker before the members go away.
CSysprobeDlg::~CSysprobeDlg() { StopNetworkTests(); }

void CSysprobeDlg::SelectTab(int index) {
  // Reselecting the current tab reruns its check, since setCurrentIndex would emit nothing.
  if (tabs_->currentIndex() == index)
    OnSelchangeTab(index);
  else
    tabs_->setCurrentIndex(index);
}

void CSysprobeDlg::StopNetworkTests() {
  timer_.stop();
  pump_.stop();
  loopback_.Stop();
  exchange_.Stop();
  background_.Stop();
  // Bumping the run number makes any queued line from the stopped worker fall away.
  ++backgroundRun_;
  backgroundRunning_ = false;
}

void CSysprobeDlg::RunInBackground(BackgroundTest::Body body) {
  const int run = ++backgroundRun_;
  backgroundRunning_ = true;
  background_.Start(std::move(body), [this, run](const std::string& line, bool finished) {
    // The worker calls this on its own thread; the queued call moves the line, held by value, onto
    // the dialog's thread.
    QMetaObject::invokeMethod(
        this,
        [this, run, line, finished] {
          // Lines from a stopped or replaced run are dropped.
          if (run != backgroundRun_) return;
          // The finished call carries no line to show.
          if (finished)
            backgroundRunning_ = false;
          else
            out_.AddLine(line);
        },
        Qt::QueuedConnection);
  });
}

void CSysprobeDlg::OnSelchangeTab(int index) {
  if (filling_) return;
  // Counts tab changes; only the default case shows the count.
  ++changes_;
  out_.Clear();
  StopNetworkTests();
  const auto waitLine = [this](const char* line) {
    out_.AddLine(line);
    out_.Repaint();
  };
  switch (index) {
    case kWinsockTab:
      ShowWinsockInfo(out_, probe_);
      break;
    case kSysInfoTab:
      ShowSysInfo(out_, ThousandsSeparator());
      break;
    case kProtocolTab:
      if (winsockAvailable_)
        ShowProtocolList(out_, hostName_);
      else
        out_.AddLine(text::kNoWinsock);
      break;
    case kNetworkTab:
      waitLine(text::kLoopbackWait);
      // The timers start only when listening worked; otherwise the reason line stays shown.
      if (loopback_.Start()) {
        timer_.start(kTimerPeriodMs);
        pump_.start(kPumpPeriodMs);
      }
      break;
    case kWebTab:
      waitLine(text::kHttpWait);
      // The host is copied in, so a later settings change cannot reach a running test.
      RunInBackground([host = settings_.host](OutputLines& out, platform::Waitable& stop) {
        TestDeviceWeb(out, host, WebLimits{}, &stop);
      });
      break;
    case kSettingsTab:
      waitLine(text::kSettingsWait);
      exchange_.Start(settings_.host, settings_.password);
      // No tick timer here: the exchange runs on the pump alone.
      pump_.start(kPumpPeriodMs);
      break;
    case kCommTab:
      waitLine(text::kCommWait);
      RunInBackground([settings = settings_](OutputLines& out, platform::Waitable& stop) {
        TestCommPort(out, settings, &stop);
      });
      break;
    default:
      out_.AddLine("count " + std::to_string(changes_));
      break;
  }
}

void CSysprobeDlg::OnTimer() {
  // Stops after the sixth pass; the pump keeps going while the client exists.
  if (!loopback_.Tick()) timer_.stop();
}

void CSysprobeDlg::PumpSockets() {
  loopback_.Pump();
  exchange_.Pump();
  if (!loopback_.Active() && !exchange_.Active()) pump_.stop();
}

void CSysprobeDlg::OnRestartLoopback() {
  if (loopback_.Restart()) {
    timer_.start(kTimerPeriodMs);
    pump_.start(kPumpPeriodMs);
  }
}

void CSysprobeDlg::OnSettings() {
  CDeviceSettingsDlg dialog(this);
  dialog.SetValues({settings_.host, settings_.request, settings_.port, settings_.password});
  SettingsDialogValues values;
  if (dialog.exec() == QDialog::Accepted) values = dialog.Values();  // Cancel: empty host, nothing applied
  ApplySettingsDialog(values, &settings_);
}

void CSysprobeDlg::SetAutoProxy(bool held) {
  autoProxy_ = held;
  // A close asked for while the object was held is carried out when the client lets go.
  if (held || !closedWhileHeld_) return;
  closedWhileHeld_ = false;
  // That deferred close always ends with Accepted, whatever was chosen.
  QDialog::done(Accepted);
}

void CSysprobeDlg::done(int result) {
  if (!autoProxy_) {
    QDialog::done(result);
    return;
  }
  // While held, closing only hides the dialog and remembers it.
  closedWhileHeld_ = true;
  hide();
}

void CSysprobeDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace talvern::diag
