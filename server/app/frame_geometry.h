#pragma once
// Where the tray menu and the version box appear, from the cursor position.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace talvern::server {

// The frame's left edge below 10: the menu's bottom-left corner at the cursor; else its top edge
// below 10: centred on the cursor with its top at it; else its bottom-right corner at the cursor.
QPoint TrayMenuTopLeft(const QRect& frameRect, const QPoint& cursor, const QSize& menuSize);

// Left 20 when the cursor's x is below 50, else x - 375; top 10 when y is below 50, else y - 180;
// negative values become 0.
QPoint VersionBoxTopLeft(const QPoint& cursor);

// Where a window's frame (its title bar and borders included) goes when it should stand at
// `topLeft` but lie whole on `area`, the screen's available area: moved as little as needed. A
// frame larger than the area keeps its top left corner, and so its title bar, on the area.
QPoint FrameTopLeftOnArea(const QPoint& topLeft, const QSize& frameSize, const QRect& area);

// The frame a window manager draws around a window not framed yet: a title bar of `titleHeight`
// and thin borders.
QMargins EstimatedFrameMargins(int titleHeight);

}  // namespace talvern::server
