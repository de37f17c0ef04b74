/*
 * Measures contrast from the relative luminance of sRGB colours and uses it to move disabled text
 * colours toward black or white until they reach a minimum, and draws read-only edits on the
 * window colour.
 */
#include "config/ui/readable_look.h"

#include <QLineEdit>
#include <cmath>

namespace talvern::setbench {
namespace {

// Turns an sRGB channel from 0 to 1 into linear light before it is weighted.
double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

// Share 0 gives from, 1 gives to; the result keeps from's alpha.
QColor Mix(const QColor& from, const QColor& to, double share) {
  const QColor a = from.toRgb(), b = to.toRgb();
  auto channel = [share](float x, float y) { return x + (y - x) * share; };
  return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()), channel(a.blueF(), b.blueF()),
                          a.alphaF());
}

// Shading of a control's face (a button's gradient) and smoothed glyph edges take a little off the
// contrast that is drawn: aim a little above the least.
constexpr double kHeadroom = 0.5;

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // Adding 0.05 to both keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& text, const QColor& background, double minimum) {
  if (ContrastRatio(text, background) >= minimum) return text;
  const QColor extreme = ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background)
                             ? QColor(Qt::black)
                             : QColor(Qt::white);
  // The text moves toward the extreme in twentieths and the first step that reaches the minimum
  // wins; when none up to 19/20 does, the extreme is returned even if it still falls short.
  for (int step = 1; step < 20; ++step) {
    const QColor moved = Mix(text, extreme, step / 20.0);
    if (ContrastRatio(moved, background) >= minimum) return moved;
  }
  return extreme;
}

QPalette WithReadableDisabledText(QPalette palette) {
  const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
      {QPalette::Text, QPalette::Base}, {QPalette::WindowText, QPalette::Window}, {QPalette::ButtonText, QPalette::Button}};
  // Each disabled text role is checked against its matching background at 4.5 + 0.5 = 5.
  for (const auto& [text, background] : pairs)
    palette.setColor(QPalette::Disabled, text,
                     ReadableOn(palette.color(QPalette::Disabled, text), palette.color(QPalette::Disabled, background),
                                kMinTextContrast + kHeadroom));
  return palette;
}

void ShowAsReadOnly(QLineEdit* edit) {
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::NoFocus);
  QPalette look = edit->palette();
  // All three groups are set, so the field matches its surroundings whether the window is active
  // or not.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    look.setColor(group, QPalette::Base, look.color(group, QPalette::Window));
  edit->setPalette(look);
}

}  // namespace talvern::setbench
