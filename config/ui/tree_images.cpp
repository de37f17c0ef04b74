/*
 * Draws one 16x16 device-tree icon per call. The index picks a colour from an eight-entry table
 * and a shape: an ellipse for 1, 6 and 7, a small square for 2, and a wide box otherwise.
 */
#include "config/ui/tree_images.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace talvern::setbench {

QIcon TreeImage(int index) {
  // Communication devices are boxes, measurement devices round, items small squares; the colour
  // tells the kind.
  static const std::array<QColor, 8> kColours{QColor(70, 110, 170), QColor(60, 150, 80), QColor(200, 150, 40),
                                              QColor(140, 90, 170), QColor(190, 80, 60), QColor(40, 150, 160),
                                              QColor(60, 150, 80), QColor(60, 150, 80)};
  // An out-of-range index, such as -1 or 8, falls back to entry 0's colour and box shape.
  if (index < 0 || index >= static_cast<int>(kColours.size())) index = 0;
  QPixmap pixmap(16, 16);
  // A transparent fill leaves everything outside the shape see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setBrush(kColours[static_cast<std::size_t>(index)]);
  painter.setPen(Qt::black);
  if (index == 1 || index >= 6)
    painter.drawEllipse(2, 2, 11, 11);
  else if (index == 2)
    painter.drawRect(4, 4, 7, 7);
  else
    painter.drawRect(1, 3, 13, 9);
  return QIcon(pixmap);
}

}  // namespace talvern::setbench
