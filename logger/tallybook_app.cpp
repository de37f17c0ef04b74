/*
 * Gives the application its name and a letter icon, which windows show unless they set their own.
 */
#include "logger/tallybook_app.h"

#include <QApplication>

#include "logger/logger_texts.h"
#include "widgets/program_icon.h"

namespace talvern::logger {

QIcon ProgramIcon() { return widgets::LetterIcon('T', QColor(150, 80, 20)); }

void SetUpApplication() {
  QApplication::setApplicationName(texts::kProgramName);
  QApplication::setWindowIcon(ProgramIcon());
}

}  // namespace talvern::logger
