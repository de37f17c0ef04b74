/*
 * Maps command ids and control help requests to help contexts, maps contexts to HTML page names,
 * and opens the page from the help folder. WinHelp, HelpRequest and ShowTopics all end in Open,
 * which passes the page to the replaceable opener or else to the desktop and shows a warning when
 * it could not be shown. AppHelp hands out one shared router, made on first use.
 */
#include "config/ui/help_router.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "config/store/periphery_texts.h"
#include "config/store/setbench_texts.h"
#include "platform/desktop/desktop_open.h"

namespace talvern::setbench {
namespace {

constexpr unsigned kHelpContextCommand = 1;
constexpr int kControlHelpContext = 30000;

struct CommandContext {
  int command;
  int context;
};
constexpr CommandContext kCommandContexts[] = {
    {57600, 1}, {57601, 2}, {57603, 3}, {57635, 4}, {57634, 5}, {57637, 6}, {57607, 7}, {57664, 8}, {57609, 9},
};

}  // namespace

int HelpContextForCommand(int commandId) {
  for (const auto& entry : kCommandContexts)
    if (entry.command == (commandId & 0xFFFF)) return entry.context;
  return 0;
}

// For example, -1 gives 30000 and so terminal_server.html, while 150 gives 0 and so index.html.
int HelpContextForControl(int controlId) { return controlId < 100 ? kControlHelpContext : 0; }

QString HelpPageForContext(int context) {
  switch (context) {
    case 1: return "new.html";
    case 2: return "open.html";
    case 3: return "save.html";
    case 4: return "cut.html";
    case 5: return "copy.html";
    case 6: return "paste.html";
    case 7: return "print.html";
    case 8: return "about.html";
    case 9: return "print_preview.html";
    case kControlHelpContext: return "terminal_server.html";
    default: return "index.html";
  }
}

QString HelpRouter::HelpFolder() {
  const QDir program(QCoreApplication::applicationDirPath());
  // The same search as IconFolder: "help" beside the executable, then the installed folder, else
  // the path beside the program.
  for (const QString& relative : {QStringLiteral("help"), QStringLiteral("../share/talvern/help")}) {
    const QFileInfo folder(program.filePath(relative));
    if (folder.isDir()) return folder.canonicalFilePath();
  }
  return program.filePath("help");
}

void HelpRouter::WinHelp(unsigned long data, unsigned command) {
  // Any command other than 1 is ignored.
  if (command != kHelpContextCommand) return;
  ShowContext(HelpContextForCommand(static_cast<int>(data & 0xFFFF)));
}

void HelpRouter::ShowContext(int context) { Open(HelpPageForContext(context)); }

void HelpRouter::HelpRequest(int controlId) { ShowContext(HelpContextForControl(controlId)); }

void HelpRouter::ShowTopics() { Open(HelpPageForContext(0)); }

void HelpRouter::Open(const QString& page) {
  const QString path = QDir(HelpFolder()).filePath(page);
  const QUrl url = QUrl::fromLocalFile(path);
  // Without a launcher or a browser for the page the desktop opens nothing and says why only on
  // standard error; the user is told here instead.
  auto ended = [path](bool opened) {
    if (!opened)
      QMessageBox::warning(QApplication::activeWindow(), text::kAppTitle, QString(text::kHelpNotOpened).arg(path));
  };
  // An opener that is set, as tests set it, replaces the desktop.
  if (opener)
    opener(url, ended);
  else
    platform::OpenWithDesktop(path, ended);
}

HelpRouter& AppHelp() {
  // A function-local static, created on the first call.
  static HelpRouter router;
  return router;
}

}  // namespace talvern::setbench
