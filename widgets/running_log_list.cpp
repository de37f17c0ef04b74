#include "widgets/running_log_list.h"

#include <QScrollBar>

namespace talvern::widgets {

RunningLogList::RunningLogList(QWidget* parent) : QListWidget(parent) {
  QScrollBar* bar = verticalScrollBar();
  // Whoever moved the view (the user, or this list itself), it is at the end or it is not.
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!removing_) atEnd_ = value >= bar->maximum();
  });
  // The view grew or shrank, or laid out lines added while it was scrolled away.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (atEnd_ && !removing_) bar->setValue(maximum);
  });
  connect(model(), &QAbstractItemModel::rowsRemoved, this, &RunningLogList::RowsRemoved);
  connect(model(), &QAbstractItemModel::modelReset, this, [this] { atEnd_ = true; });
}

// The model and the scroll bar are children that outlive this part of the object: the base
// destructor deletes them, and the model resets on its way out.
RunningLogList::~RunningLogList() {
  disconnect(model(), nullptr, this, nullptr);
  disconnect(verticalScrollBar(), nullptr, this, nullptr);
}

void RunningLogList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListWidget::rowsInserted(parent, start, end);
  // Laid out and shown at once, also while the program adds lines without returning to the event
  // loop (a test that blocks and repaints).
  if (atEnd_ && isVisible()) scrollToBottom();
}

void RunningLogList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  // Taking away the current line (a capped log drops its oldest) moves the current line and
  // scrolls the view to it; that is no move of the user's.
  removing_ = true;
  valueBeforeRemoval_ = verticalScrollBar()->value();
  QListWidget::rowsAboutToBeRemoved(parent, start, end);
}

void RunningLogList::RowsRemoved() {
  removing_ = false;
  if (atEnd_)
    scrollToBottom();
  else
    verticalScrollBar()->setValue(valueBeforeRemoval_);
}

}  // namespace talvern::widgets
