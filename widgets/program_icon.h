#pragma once
// The programs' icons, drawn rather than loaded so that no picture file has to travel with them.
#include <QChar>
#include <QColor>
#include <QIcon>

namespace talvern::widgets {

// A filled disc in `colour` with `letter` on it in white, 32 x 32 pixels.
QIcon LetterIcon(QChar letter, const QColor& colour);

}  // namespace talvern::widgets
