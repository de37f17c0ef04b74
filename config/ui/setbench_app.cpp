#include "config/ui/setbench_app.h"

#include <QApplication>
#include <QFileInfo>

#include "config/store/setbench_texts.h"
#include "config/ui/main_frame.h"

namespace talvern::setbench {

int RunSetbench(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(text::kAppTitle);
  QApplication::setOrganizationName("TALVERN Electronics");

  // A document named on the command line (or by the desktop for a .tpc file) holds no data: it
  // only has to exist, as the program ends when it cannot be opened.
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.startsWith('-') || argument.startsWith('/')) continue;
    if (!QFileInfo(argument).isFile()) return 1;
  }

  CMainFrame frame;
  frame.View()->OnInitialUpdate();
  frame.show();
  return app.exec();
}

}  // namespace talvern::setbench
