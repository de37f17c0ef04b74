#pragma once
// How the panels draw values that are shown but not edited: readable against what they stand on.
#include <QColor>
#include <QPalette>

class QLineEdit;

namespace talvern::setbench {

// The least contrast of a text against its background that still reads well.
inline constexpr double kMinTextContrast = 4.5;

// Contrast ratio of two colours by their relative luminance: 1 (equal) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The text colour itself when it reaches the contrast on the background; otherwise that colour
// moved toward black or white, whichever stands out more, just far enough.
QColor ReadableOn(const QColor& text, const QColor& background, double minimum = kMinTextContrast);

// The palette with its disabled texts readable on their disabled backgrounds, so that a device
// shown with its controls disabled can still be read.
QPalette WithReadableDisabledText(QPalette palette);

// Draws a read-only edit as one: on the window's background and without taking the focus.
void ShowAsReadOnly(QLineEdit* edit);

}  // namespace talvern::setbench
