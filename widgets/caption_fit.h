#pragma once
// A window's caption is drawn by the window manager in its title bar, beside the frame's buttons;
// a window opened narrower than that cuts its own caption.
#include <QString>

class QWidget;

namespace talvern::widgets {

// Width a window's frame needs to show `caption` whole: the caption in the title-bar font, bold
// as window managers draw the active title, with room for the frame's buttons and borders.
int CaptionFrameWidth(const QString& caption);

// From now on `window` opens at least as wide as its caption needs, whatever its caption is by
// then; it only widens, and the user may still make it narrower afterwards.
void OpenWideEnoughForCaption(QWidget* window);

}  // namespace talvern::widgets
