#pragma once
// Routes help requests to the HTML pages that ship with the tool: a command id to its page, a
// control's help request to the panel page, everything else to the contents page.
#include <QString>
#include <QUrl>
#include <functional>

namespace talvern::setbench {

// Help context of a command id; 0 when the command has none (the default topic).
int HelpContextForCommand(int commandId);
// Help context of a control's help request: 30000 below id 100 (static texts count as -1), else 0.
int HelpContextForControl(int controlId);
// The page file of a help context; the contents page for 0 and unknown contexts.
QString HelpPageForContext(int context);

class HelpRouter {
 public:
  // The help folder: "help" beside the program, else share/talvern/help of the installation.
  static QString HelpFolder();

  // Windows-help style entry point: only the context command (1) does anything.
  void WinHelp(unsigned long data, unsigned command);
  void ShowContext(int context);
  void ShowTopics();
  // A help request of a control (F1 in a dialog or a message box): the control help context.
  void HelpRequest(int controlId);

  // Opens a page and tells `ended` whether the desktop could show it, now or later; the program
  // hands it to the desktop, tests record it. A page that could not be shown is named in a message
  // box.
  std::function<void(const QUrl&, std::function<void(bool opened)> ended)> opener;

 private:
  void Open(const QString& page);
};

HelpRouter& AppHelp();

}  // namespace talvern::setbench
