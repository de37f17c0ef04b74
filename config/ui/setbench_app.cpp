#include "config/ui/setbench_app.h"

#include <QApplication>
#include <QFileInfo>

#include "config/store/setbench_texts.h"
#include "config/ui/main_frame.h"

namespace talvern::setbench {

namespace {

// The switches of the standard command line; any other argument beginning with '/' is a path.
bool IsSwitch(const QString& argument) {
  if (argument.startsWith('-')) return true;
  if (!argument.startsWith('/')) return false;
  static const QStringList kSwitches{"p", "pt", "dde", "automation", "embedding", "unregister", "unregserver"};
  return kSwitches.contains(argument.mid(1), Qt::CaseInsensitive);
}

}  // namespace

QString DocumentArgument(const QStringList& arguments) {
  // Arguments after the document (the printer, driver and port of /pt) name no file.
  for (int i = 1; i < arguments.size(); ++i)
    if (!IsSwitch(arguments[i])) return arguments[i];
  return {};
}

int RunSetbench(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(text::kAppTitle);
  QApplication::setOrganizationName("TALVERN Electronics");

  // A document named on the command line (or by the desktop for a .tpc file) holds no data: it
  // only has to exist, as the program ends when it cannot be opened.
  if (const QString document = DocumentArgument(QApplication::arguments());
      !document.isEmpty() && !QFileInfo(document).isFile())
    return 1;

  CMainFrame frame;
  frame.View()->OnInitialUpdate();
  frame.show();
  return app.exec();
}

}  // namespace talvern::setbench
