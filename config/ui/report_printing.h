#pragma once
// Draws the printed configuration report on a printer, breaking pages itself.
#include <vector>

#include "config/report/configuration_report.h"

class QPrinter;

namespace talvern::setbench {

// False when the printer could not be started.
bool PrintReportLines(QPrinter& printer, const std::vector<PrintedLine>& lines);

}  // namespace talvern::setbench
