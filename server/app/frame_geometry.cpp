/*
 * Places the tray menu and the version box relative to the cursor.
 */
#include "server/app/frame_geometry.h"

#include <algorithm>

namespace talvern::server {

QPoint TrayMenuTopLeft(const QRect& frameRect, const QPoint& cursor, const QSize& menuSize) {
  if (frameRect.left() < 10) return {cursor.x(), cursor.y() - menuSize.height()};
  if (frameRect.top() < 10) return {cursor.x() - menuSize.width() / 2, cursor.y()};
  return {cursor.x() - menuSize.width(), cursor.y() - menuSize.height()};
}

QPoint VersionBoxTopLeft(const QPoint& cursor) {
  // For a cursor at (30, 400), x is 20 and y is 220.
  const int x = cursor.x() < 50 ? 20 : cursor.x() - 375;
  const int y = cursor.y() < 50 ? 10 : cursor.y() - 180;
  return {std::max(x, 0), std::max(y, 0)};
}

}  // namespace talvern::server
