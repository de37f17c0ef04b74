#include "config/ui/up_down_control.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSpinBox>
#include <QStylePainter>

namespace talvern::setbench {
namespace {

// Any width at which the style gives the spin box's number field room of its own.
constexpr int kProbeWidth = 100;

// Where the style puts the up button of a spin box that has room for its number.
QRect UpButton(const QStyle* style, QStyleOptionSpinBox option, const QWidget* widget) {
  option.rect = QRect(0, 0, kProbeWidth, option.rect.height());
  return style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, widget);
}

}  // namespace

CUpDownCtrl::CUpDownCtrl(QWidget* parent) : QSpinBox(parent) {
  // The spin box's own number stays hidden: only its buttons are drawn and take clicks.
  lineEdit()->hide();
  lineEdit()->setFocusPolicy(Qt::NoFocus);
  setFocusProxy(nullptr);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CUpDownCtrl::sizeHint() const {
  QStyleOptionSpinBox option;
  QSpinBox::initStyleOption(&option);
  option.rect.setHeight(buddy_ ? buddy_->sizeHint().height() : QSpinBox::sizeHint().height());
  // The buttons with the frame on their right, and as much on their left as the style gives them above.
  const QRect up = UpButton(style(), option, this);
  return {kProbeWidth - up.left() + up.top(), option.rect.height()};
}

QSize CUpDownCtrl::minimumSizeHint() const { return sizeHint(); }

void CUpDownCtrl::keyPressEvent(QKeyEvent* event) {
  // Only the stepping keys: anything typed would go to the hidden number.
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      QSpinBox::keyPressEvent(event);
      return;
    default:
      event->ignore();
  }
}

void CUpDownCtrl::paintEvent(QPaintEvent* event) {
  QSpinBox::paintEvent(event);
  if (!hasFocus()) return;
  QStylePainter painter(this);
  QStyleOptionFocusRect focus;
  focus.initFrom(this);
  focus.rect = rect().adjusted(2, 2, -2, -2);
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

QHBoxLayout* AttachUpDown(QLineEdit* edit, CUpDownCtrl* upDown) {
  upDown->SetBuddy(edit);
  // A number: the edit keeps its natural width, and the two never part.
  edit->setSizePolicy(QSizePolicy::Preferred, edit->sizePolicy().verticalPolicy());
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(edit);
  row->addWidget(upDown);
  return row;
}

}  // namespace talvern::setbench
