/*
 * Paints a 32 by 32 icon at run time: a coloured disc with one bold white letter centred on it,
 * returned as a QIcon.
 */
#include "widgets/program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace talvern::widgets {

QIcon LetterIcon(QChar letter, const QColor& colour) {
  QPixmap pixmap(32, 32);
  // A new pixmap's contents are undefined; a transparent fill keeps the corners outside the disc
  // see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour);
  painter.setPen(Qt::NoPen);
  // The one-pixel margin keeps the disc's smoothed edge inside the pixmap.
  painter.drawEllipse(1, 1, 30, 30);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(18);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(letter));
  // Painting must end before the pixmap is handed to the icon.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace talvern::widgets
