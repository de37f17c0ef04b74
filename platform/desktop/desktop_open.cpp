#include "platform/desktop/desktop_open.h"

#include <QProcess>

namespace talvern::platform {

void OpenWithDesktop(const QString& path, std::function<void(bool opened)> ended) {
  // Owned by no window: deleting a running process kills it, and with it a viewer that the opener
  // still waits for. It deletes itself once the opener has ended.
  auto* opener = new QProcess;
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, ended](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    ended(false);
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::finished, opener, [opener, ended](int code, QProcess::ExitStatus status) {
    ended(status == QProcess::NormalExit && code == 0);
    opener->deleteLater();
  });
  opener->start(QStringLiteral("xdg-open"), {path});
}

}  // namespace talvern::platform
