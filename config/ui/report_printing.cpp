#include "config/ui/report_printing.h"

#include <QPainter>
#include <QPrinter>

namespace talvern::setbench {

bool PrintReportLines(QPrinter& printer, const std::vector<PrintedLine>& lines) {
  // Positions count from the paper's corner, as the page limit counts the paper's height.
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QFontMetrics metrics = painter.fontMetrics();
  const int lineHeight = metrics.height();
  const int pageLimit = static_cast<int>(printer.paperRect(QPrinter::DevicePixel).height()) - 4 * lineHeight;
  const std::vector<PrintedPlace> places = LayOutPrintedLines(lines.size(), lineHeight, pageLimit);
  int page = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (places[i].page != page) {
      printer.newPage();
      page = places[i].page;
    }
    // The line's y is its top, as the report's coordinates were laid out.
    painter.drawText(lines[i].x, places[i].y + metrics.ascent(), QString::fromStdString(lines[i].text));
  }
  return painter.end();
}

}  // namespace talvern::setbench
