#pragma once
// Where a box opens: in the middle of the window it belongs to, where the user is looking. A box
// whose owner is out of sight (hidden, minimised or off the screen) would open in the screen's
// corner nearest the owner, so it opens in the middle of the screen.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace talvern::widgets {

// Where a window's frame (its title bar and borders included) goes when it should stand at
// `topLeft` but lie whole on `area`, the screen's available area: moved as little as needed. A
// frame larger than the area keeps its top left corner, and so its title bar, on the area.
QPoint FrameTopLeftOnArea(const QPoint& topLeft, const QSize& frameSize, const QRect& area);

// The frame a window manager draws around a window not framed yet: a title bar of `titleHeight`
// and thin borders.
QMargins EstimatedFrameMargins(int titleHeight);

// Where a box's frame of `frameSize` goes: centred on `ownerFrame` (the owner's frame while the
// owner is visible), else on `area`, and lying whole on `area`.
QPoint CentredFrameTopLeft(const QSize& frameSize, const std::optional<QRect>& ownerFrame, const QRect& area);

// From now on `box` opens centred on its owner while the owner is in sight (shown, and standing
// on a screen), else on the available area of the screen; every opening places it anew.
void OpenCentredOnOwner(QWidget* box);

}  // namespace talvern::widgets
