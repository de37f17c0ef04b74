#include "config/ui/setbench_app.h"

#include <QApplication>
#include <QFileInfo>
#include <memory>

#include "config/store/setbench_texts.h"
#include "config/ui/automation_document.h"
#include "config/ui/main_frame.h"
#include "widgets/program_icon.h"

namespace talvern::setbench {

namespace {

// The switches of the standard command line; any other argument beginning with '/' is a path.
bool IsSwitch(const QString& argument) {
  if (argument.startsWith('-')) return true;
  if (!argument.startsWith('/')) return false;
  static const QStringList kSwitches{"p", "pt", "dde", "automation", "embedding", "unregister", "unregserver"};
  return kSwitches.contains(argument.mid(1), Qt::CaseInsensitive);
}

bool HasSwitch(const QStringList& arguments, const QStringList& names) {
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if ((argument.startsWith('/') || argument.startsWith('-')) && names.contains(argument.mid(1), Qt::CaseInsensitive))
      return true;
  }
  return false;
}

// Started for a client of the document class: no window and no configuration until the client
// creates a document; the process ends when the client releases it.
int RunAsAutomationServer(QApplication& app) {
  std::unique_ptr<CMainFrame> frame;
  CDocumentServer server(
      [&frame] {
        frame = std::make_unique<CMainFrame>();
        frame->View()->OnInitialUpdate();
      },
      [&frame, &app] {
        frame.reset();
        app.quit();
      });
  if (!server.RegisterClassObject()) return 1;
  return app.exec();
}

}  // namespace

QIcon ApplicationIcon() { return widgets::LetterIcon('S', QColor(30, 120, 70)); }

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
  QApplication::setWindowIcon(ApplicationIcon());

  const QStringList arguments = QApplication::arguments();
  if (HasSwitch(arguments, {"unregister", "unregserver"})) return UnregisterDocumentClass() ? 0 : 1;
  if (HasSwitch(arguments, {"automation", "embedding"})) return RunAsAutomationServer(app);
  // Kept current on every start, as the class may have moved with the program; a user who may
  // not write the machine's classes still gets the tool.
  RegisterDocumentClass(QApplication::applicationFilePath().toStdString());

  // A document named on the command line (or by the desktop for a .tpc file) holds no data: it
  // only has to exist, as the program ends when it cannot be opened.
  const QString document = DocumentArgument(QApplication::arguments());
  if (!document.isEmpty() && !QFileInfo(document).isFile()) return 1;

  CMainFrame frame;
  // An opened profile names the document (caption, recent files) as any document does.
  if (!document.isEmpty()) frame.Periphery()->SetPathName(document);
  frame.View()->OnInitialUpdate();
  frame.show();
  return app.exec();
}

}  // namespace talvern::setbench
