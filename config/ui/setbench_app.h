#pragma once
// The tool's start: application object, command line, main frame and the first document.
#include <QIcon>
#include <QString>
#include <QStringList>

namespace talvern::setbench {

// The tool's icon: its windows' and its About box's.
QIcon ApplicationIcon();

// Runs the tool; the exit code of the program.
int RunSetbench(int argc, char** argv);

// The document named on a command line (program name first): the first argument that is not one
// of the known switches; empty when there is none.
QString DocumentArgument(const QStringList& arguments);

}  // namespace talvern::setbench
