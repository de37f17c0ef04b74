#pragma once
// The hidden main frame: a 10 x 10 tool window off-screen that is never shown; the tray icon is the
// server's only visible part. The frame runs the tray menu, owns the quit timer and the version
// box, and relays host-lookup completions to the server on the user-interface thread.
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/core/core_host.h"

class QAction;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;

namespace talvern::server {

class CAboutDlg;
class COPCServerView;
class CVersionDlg;
class FrameServer;

// Points where tests replace what would need a person or another program.
struct FrameSeams {
  // Shows the tray menu at the position and returns the chosen entry (null: none).
  std::function<QAction*(QMenu& menu, const QPoint& topLeft)> runMenu;
  // The close confirmation; true when the user answers Yes.
  std::function<bool()> confirmAbort;
  // Starts a program without a shell; the result is not reported to anyone.
  std::function<bool(const QString& program, const QString& workingDirectory)> startProgram;
  // The view's wait after the disconnect request.
  std::function<void(int ms)> disconnectWait;
  // Whether the desktop has a tray to put the icon in.
  std::function<bool()> trayAvailable;
};

class CMainFrame : public QMainWindow, public ICoreHost {
 public:
  CMainFrame(FrameServer& server, FrameSeams seams = {});
  ~CMainFrame() override;

  // Tray icon present (ShowTrayIcon set and a tray available).
  bool TrayIconAdded() const;
  // Right button: the tray menu; everything else is ignored.
  void OnTrayNotify(Qt::MouseButton releasedButton);
  // Carries out a tray-menu command by its number.
  void OnCommand(int command);
  void OnShowVersion(int x, int y);
  void ShowAbout();
  CVersionDlg* VersionBox() const;
  COPCServerView* View() const { return view_; }

  // The "Shutdown" path: the view's disconnect request and wait, then the frame's teardown (tray
  // icon, polling threads, kit, version box) and the end of the message loop. Runs once.
  void DestroyFrame();
  bool Destroyed() const { return destroyed_; }

  // From any thread: starts the one-second quit timer on the user-interface thread.
  void StartQuitTimer() override;
  // From any thread: hands a host-lookup completion to the server on the user-interface thread.
  void PostHostLookupDone(std::uintptr_t lookupHandle, std::size_t bufferLength, int error) override;
  QTimer& QuitTimer() { return quitTimer_; }

  // The default confirmation box, for the default seam and for tests that look at its texts.
  static std::unique_ptr<QMessageBox> MakeAbortQuestion(QWidget* parent);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnQuitTimer();
  void RemoveTrayIcon();
  QMenu* MakeTrayMenu();

  FrameServer& server_;
  FrameSeams seams_;
  COPCServerView* view_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QPointer<CVersionDlg> versionBox_;
  QTimer quitTimer_;
  bool destroyed_ = false;
};

}  // namespace talvern::server
