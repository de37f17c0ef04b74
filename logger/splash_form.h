#pragma once
// frmSplash: the start window with the program's version; it closes itself on its seventh tick,
// or on a key or a click from its first tick on.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QFrame;
class QLabel;
class QTimer;

namespace talvern::logger {

// The per-user version setting (HKEY_CURRENT_USER\Software\Tallybook\App, value Version), or the
// program's own version when it is absent.
std::string VersionText();

// A picture shipped beside the program ("pictures"), else in the installed data folder.
QString SplashPicture(const QString& name);

class frmSplash : public QDialog {
 public:
  explicit frmSplash(QWidget* parent = nullptr);

  void Timer1Tick();
  std::int32_t SplashTicks() const { return ticks_; }

  QFrame* Frame1;
  QLabel* imgLogo;        // the product mark
  QLabel* imgInstrument;  // an instrument
  QLabel* lblVersion;
  QLabel* lblPlatform;
  QLabel* lblWarning;
  QTimer* Timer1;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CloseWhenTicked();
  std::int32_t ticks_ = 0;
};

}  // namespace talvern::logger
