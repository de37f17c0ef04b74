/*
 * Shows the frameless start window, centred on its screen, with the product name, a version read
 * from the per-user registry and two pictures looked up beside the program. A one-second timer
 * counts ticks and closes the dialog with accept. Keys and clicks on the frame close it only after
 * the first tick, so input in the first second cannot dismiss it.
 */
#include "logger/splash_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <array>

#include "logger/logger_texts.h"
#include "platform/registry/registry.h"

namespace talvern::logger {

using namespace talvern::platform;

std::string VersionText() {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tallybook\\App", KEY_READ, key.out()) == ERROR_SUCCESS) {
    std::array<char, 256> buffer{};
    // One byte is held back so the buffer still ends in a zero after the longest value.
    DWORD size = buffer.size() - 1;
    DWORD type = 0;
    if (RegQueryValueEx(key.get(), "Version", &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // The text is cut at its first zero within the returned size, so a stored terminator is not
      // copied into the result.
      return std::string(buffer.data(), strnlen(buffer.data(), size));
    }
  }
  // A missing key, a failed read or a value that is not text all give the default version.
  return texts::kDefaultVersion;
}

QString SplashPicture(const QString& name) {
  const QDir program(QCoreApplication::applicationDirPath());
  // The first folder that holds the file wins.
  for (const QString& folder : {QStringLiteral("pictures"), QStringLiteral("../share/talvern/pictures")})
    if (QFileInfo::exists(program.filePath(folder + "/" + name))) return program.filePath(folder + "/" + name);
  // With neither folder holding the file, the path beside the program is returned anyway, and
  // QPixmap loads nothing from it.
  return program.filePath("pictures/" + name);
}

frmSplash::frmSplash(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("frmSplash");
  setFixedSize(480, 280);
  Frame1 = new QFrame(this);
  Frame1->setObjectName("Frame1");
  Frame1->setFrameShape(QFrame::Box);
  Frame1->setGeometry(0, 0, 480, 280);
  Frame1->installEventFilter(this);
  imgLogo = new QLabel(Frame1);
  imgLogo->setObjectName("imgLogo");
  imgLogo->setGeometry(24, 28, 64, 64);
  imgLogo->setPixmap(QPixmap(SplashPicture("mark.xpm")));
  imgInstrument = new QLabel(Frame1);
  imgInstrument->setObjectName("imgInstrument");
  imgInstrument->setGeometry(24, 120, 128, 88);
  imgInstrument->setPixmap(QPixmap(SplashPicture("meter.xpm")));
  auto* title = new QLabel(texts::kProgramName, Frame1);
  title->setObjectName("lblProductName");
  title->setGeometry(100, 40, 356, 40);
  title->setAlignment(Qt::AlignCenter);
  QFont big = title->font();
  big.setPointSize(big.pointSize() * 2);
  title->setFont(big);
  lblVersion = new QLabel(QString::fromStdString("Version " + VersionText()), Frame1);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setGeometry(176, 100, 280, 24);
  lblVersion->setAlignment(Qt::AlignRight);
  lblPlatform = new QLabel(texts::kSplashPlatform, Frame1);
  lblPlatform->setObjectName("lblPlatform");
  lblPlatform->setGeometry(176, 130, 280, 24);
  lblPlatform->setAlignment(Qt::AlignRight);
  lblWarning = new QLabel(texts::kSplashWarning, Frame1);
  lblWarning->setObjectName("lblWarning");
  lblWarning->setGeometry(24, 240, 432, 24);
  // Centring uses the fixed size set above; without a screen the dialog stays where Qt places it.
  if (const QScreen* screen = this->screen()) move(screen->geometry().center() - rect().center());
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Tick(); });
  Timer1->start();
}

void frmSplash::Timer1Tick() {
  // The check comes before the increment, so ticks 0 to 5 only count and accept happens on the
  // seventh tick, about seven seconds after start.
  if (ticks_ >= 6) accept();
  ++ticks_;
}

void frmSplash::CloseWhenTicked() {
  // ticks_ stays 0 until the first timer tick, so a key or click in the first second is ignored.
  if (ticks_ > 0) accept();
}

// A key going down does nothing (not even Escape); only its release counts.
void frmSplash::keyPressEvent(QKeyEvent*) {}

void frmSplash::keyReleaseEvent(QKeyEvent* event) {
  CloseWhenTicked();
  QDialog::keyReleaseEvent(event);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
  // Frame1 covers the whole 480 by 280 window, so a press that reaches it counts as a click on the
  // splash; the event still goes on to the base filter.
  if (watched == Frame1 && event->type() == QEvent::MouseButtonPress) CloseWhenTicked();
  return QDialog::eventFilter(watched, event);
}

}  // namespace talvern::logger
