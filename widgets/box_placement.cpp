#include "widgets/box_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace talvern::widgets {
namespace {

void PlaceBox(QWidget* box) {
  QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
  // A window may be shown yet placed off the screen, where nobody sees it.
  const bool ownerInSight = owner && owner->isVisible() && !owner->isMinimized() &&
                            QGuiApplication::screenAt(owner->frameGeometry().center()) != nullptr;
  QScreen* screen = ownerInSight ? owner->screen() : box->screen();
  if (!screen) return;
  // Before its first showing the box has no frame yet: count the one the window manager will draw.
  const QWindow* window = box->windowHandle();
  QMargins frame = window ? window->frameMargins() : QMargins();
  const bool framed = !frame.isNull();
  if (!framed) frame = EstimatedFrameMargins(box->style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const std::optional<QRect> ownerFrame = ownerInSight ? std::optional(owner->frameGeometry()) : std::nullopt;
  QPoint topLeft = CentredFrameTopLeft(box->size().grownBy(frame), ownerFrame, screen->availableGeometry());
  // A window never framed is moved by its inner area; the window manager then puts the frame
  // around it.
  if (!framed) topLeft += QPoint(frame.left(), frame.top());
  box->move(topLeft);
}

class OwnerCentring : public QObject {
 public:
  explicit OwnerCentring(QWidget* box) : QObject(box) { box->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes before the box is mapped, so the window manager gets the place with
    // the window. A box may take its final size in its own show handling (a message box does):
    // until the showing is done, a new size places it again.
    switch (event->type()) {
      case QEvent::Show:
        if (event->spontaneous()) break;
        showing_ = true;
        PlaceBox(static_cast<QWidget*>(watched));
        break;
      case QEvent::Resize:
        if (showing_) PlaceBox(static_cast<QWidget*>(watched));
        break;
      case QEvent::ShowToParent:
        showing_ = false;
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool showing_ = false;
};

}  // namespace

QPoint FrameTopLeftOnArea(const QPoint& topLeft, const QSize& frameSize, const QRect& area) {
  const int x = std::max(std::min(topLeft.x(), area.x() + area.width() - frameSize.width()), area.x());
  const int y = std::max(std::min(topLeft.y(), area.y() + area.height() - frameSize.height()), area.y());
  return {x, y};
}

QMargins EstimatedFrameMargins(int titleHeight) {
  constexpr int kBorder = 4;
  return {kBorder, titleHeight + kBorder, kBorder, kBorder};
}

QPoint CentredFrameTopLeft(const QSize& frameSize, const std::optional<QRect>& ownerFrame, const QRect& area) {
  const QRect around = ownerFrame.value_or(area);
  const QPoint centred(around.x() + (around.width() - frameSize.width()) / 2,
                       around.y() + (around.height() - frameSize.height()) / 2);
  return FrameTopLeftOnArea(centred, frameSize, area);
}

void OpenCentredOnOwner(QWidget* box) { new OwnerCentring(box); }

}  // namespace talvern::widgets
