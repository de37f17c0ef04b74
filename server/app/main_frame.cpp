#include "server/app/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWindow>

#include "platform/paths/program_path.h"
#include "server/app/app_texts.h"
#include "server/app/frame_geometry.h"
#include "server/app/frame_server.h"
#include "server/app/info_boxes.h"
#include "server/app/server_settings.h"
#include "server/app/server_view.h"
#include "widgets/box_placement.h"

namespace talvern::server {

namespace {

QAction* AddCommand(QMenu& menu, const char* text, int command) {
  QAction* action = menu.addAction(QString::fromLatin1(text));
  action->setObjectName(QString::number(command));
  action->setData(command);
  return action;
}

}  // namespace

CMainFrame::CMainFrame(FrameServer& server, FrameSeams seams) : server_(server), seams_(std::move(seams)) {
  if (!seams_.runMenu) {
    seams_.runMenu = [](QMenu& menu, const QPoint& topLeft) { return menu.exec(topLeft); };
  }
  if (!seams_.confirmAbort) {
    seams_.confirmAbort = [this] { return MakeAbortQuestion(this)->exec() == QMessageBox::Yes; };
  }
  if (!seams_.trayAvailable) seams_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!seams_.startProgram) {
    seams_.startProgram = [](const QString& program, const QString& dir) {
      return QProcess::startDetached(program, {}, dir);
    };
  }
  setObjectName("CMainFrame");
  setWindowTitle(QString::fromLatin1(kAppIdName));
  // Out of sight: a small tool window off-screen, no taskbar entry. It is never shown either: a
  // mapped frame was listed by the window manager's task switcher and left a sliver on screen.
  setWindowFlags(Qt::Tool);
  setGeometry(-100, -50, 10, 10);

  QMenu* help = menuBar()->addMenu(QString::fromLatin1(kMenuHelp));
  QAction* about = help->addAction(QString::fromLatin1(kMenuAbout));
  about->setObjectName(QString::number(kCmdAppAbout));
  connect(about, &QAction::triggered, this, &CMainFrame::ShowAbout);

  view_ = new COPCServerView(this, server_, seams_.disconnectWait);
  setCentralWidget(view_);

  quitTimer_.setObjectName(QString::number(kQuitTimerId));
  quitTimer_.setInterval(kQuitTimerMs);
  quitTimer_.setSingleShot(true);
  connect(&quitTimer_, &QTimer::timeout, this, &CMainFrame::OnQuitTimer);

  // No tray on this desktop (or none at all): no icon, the server serves all the same.
  if (ReadShowTrayIcon() && seams_.trayAvailable()) {
    tray_ = new QSystemTrayIcon(ServerIcon(), this);
    tray_->setObjectName("trayIcon");
    tray_->setToolTip(QString::fromLatin1(kTrayTip));
    // Queued: the tray reports the click from inside its own mouse event, and "Hide Icon" or
    // "Shutdown" chosen from a menu run there deleted the icon under that event (a crash).
    connect(
        tray_, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
          if (reason == QSystemTrayIcon::Context) OnTrayNotify(Qt::RightButton);
        },
        Qt::QueuedConnection);
    tray_->show();
  }
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::TrayIconAdded() const { return tray_ != nullptr; }

void CMainFrame::RemoveTrayIcon() {
  if (!tray_) return;
  tray_->hide();
  // Later: whatever event of the icon is under way when its command comes finishes first.
  tray_->deleteLater();
  tray_ = nullptr;
}

QMenu* CMainFrame::MakeTrayMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName("135");
  AddCommand(*menu, kMenuHideIcon, kCmdHideIcon);
  AddCommand(*menu, kMenuConfig, kCmdConfig);
  AddCommand(*menu, kMenuShutdown, kCmdShutdown);
  AddCommand(*menu, kMenuVersion, kCmdVersion);
  return menu;
}

void CMainFrame::OnTrayNotify(Qt::MouseButton releasedButton) {
  if (releasedButton != Qt::RightButton || destroyed_) return;
  QMenu* menu = MakeTrayMenu();
  const QPoint topLeft = TrayMenuTopLeft(frameGeometry(), QCursor::pos(), menu->sizeHint());
  QAction* chosen = seams_.runMenu(*menu, topLeft);
  const int command = chosen ? chosen->data().toInt() : 0;
  // Goes once the event loop is back, never while an event of its own may still be delivered.
  menu->deleteLater();
  if (command != 0) OnCommand(command);
}

void CMainFrame::OnCommand(int command) {
  switch (command) {
    case kCmdHideIcon:
      // Back only at the next start.
      RemoveTrayIcon();
      break;
    case kCmdConfig: {
      const QString dir = QString::fromStdString(platform::ProgramDirectory());
      seams_.startProgram(QString::fromStdString(platform::ProgramPath(kConfigTool)), dir);
      break;
    }
    case kCmdShutdown:
      DestroyFrame();
      break;
    case kCmdVersion: {
      const QPoint at = VersionBoxTopLeft(QCursor::pos());
      OnShowVersion(at.x(), at.y());
      break;
    }
    default:
      break;
  }
}

void CMainFrame::OnShowVersion(int x, int y) {
  if (destroyed_) return;
  if (!versionBox_) versionBox_ = new CVersionDlg(this);
  versionBox_->SetTexts(QString::fromStdString(server_.VersionText()), QCoreApplication::applicationFilePath());
  versionBox_->resize(kVersionBoxWidth, kVersionBoxHeight);
  // The position is the frame's, as for any window: placed by its inner area, a box near a tray
  // at the top of the screen had its title bar above the screen, where no one can see or drag
  // it. The whole frame lies on the screen's available area, shifted as little as needed.
  const QWindow* window = versionBox_->windowHandle();
  QMargins frame = window ? window->frameMargins() : QMargins();
  if (frame.isNull()) frame = widgets::EstimatedFrameMargins(versionBox_->style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const QPoint wanted(x, y);
  QScreen* screen = QGuiApplication::screenAt(wanted);
  if (!screen) screen = versionBox_->screen();
  versionBox_->move(widgets::FrameTopLeftOnArea(wanted, versionBox_->size().grownBy(frame), screen->availableGeometry()));
  versionBox_->show();
  versionBox_->raise();
}

CVersionDlg* CMainFrame::VersionBox() const { return versionBox_.data(); }

void CMainFrame::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

std::unique_ptr<QMessageBox> CMainFrame::MakeAbortQuestion(QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QString::fromLatin1(kAbortCaption),
                                           QString::fromLatin1(kAbortQuestion),
                                           QMessageBox::Yes | QMessageBox::No, parent);
  box->setObjectName("abortQuestion");
  widgets::OpenCentredOnOwner(box.get());
  return box;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Closing by hand while clients are connected must be confirmed; "Shutdown" never asks.
  if (!destroyed_ && server_.ClientCount() > 0 && !seams_.confirmAbort()) {
    event->ignore();
    return;
  }
  event->accept();
  DestroyFrame();
}

void CMainFrame::DestroyFrame() {
  if (destroyed_) return;
  destroyed_ = true;
  quitTimer_.stop();
  view_->OnDestroy();
  RemoveTrayIcon();
  server_.StopServing();
  if (versionBox_) {
    versionBox_->reject();
    delete versionBox_.data();
  }
  hide();
  QCoreApplication::exit(0);
}

void CMainFrame::StartQuitTimer() {
  QMetaObject::invokeMethod(this, [this] { quitTimer_.start(); }, Qt::QueuedConnection);
}

void CMainFrame::OnQuitTimer() {
  // A client that connected during the last second keeps the server alive.
  if (destroyed_ || server_.ClientCount() != 0) return;
  RemoveTrayIcon();
  // Ends the message loop only: no window is closed, so no disconnect request and no kit stop.
  QCoreApplication::exit(0);
}

void CMainFrame::PostHostLookupDone(std::uintptr_t lookupHandle, std::size_t bufferLength, int error) {
  QMetaObject::invokeMethod(
      this, [this, lookupHandle, bufferLength, error] { server_.NotifyHostResolved(lookupHandle, bufferLength, error); },
      Qt::QueuedConnection);
}

}  // namespace talvern::server
