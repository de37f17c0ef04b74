#include "widgets/caption_fit.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QWidget>

namespace talvern::widgets {
namespace {

// The frame's buttons beside the caption: the window icon, minimise, maximise and close, each
// about a title line square with a little space between.
constexpr int kFrameButtons = 4;
constexpr int kButtonPadding = 6;
// Borders and the space the window manager keeps at both ends of the title.
constexpr int kTitleEnds = 2 * 12;

class CaptionFitter : public QObject {
 public:
  explicit CaptionFitter(QWidget* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes after the window took its first size and before it is mapped.
    if (event->type() == QEvent::Show && !event->spontaneous()) {
      auto* window = static_cast<QWidget*>(watched);
      const int needed = CaptionFrameWidth(window->windowTitle());
      if (window->width() < needed) window->resize(needed, window->height());
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int CaptionFrameWidth(const QString& caption) {
  // Qt knows the desktop's title-bar font where the platform theme names one; else this is the
  // application's font.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(caption) + kFrameButtons * (metrics.height() + kButtonPadding) + kTitleEnds;
}

void OpenWideEnoughForCaption(QWidget* window) { new CaptionFitter(window); }

}  // namespace talvern::widgets
