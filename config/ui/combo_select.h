#pragma once
#include <QComboBox>
#include <QString>

namespace talvern::setbench {

// Selects the first entry beginning with `text` (any case), searching from the entry after the
// first and wrapping round to it, as a list box's prefix selection does. -1 when none matched.
inline int SelectStartingWith(QComboBox* box, const QString& text) {
  const int count = box->count();
  for (int step = 1; step <= count; ++step) {
    const int i = step % count;
    if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      box->setCurrentIndex(i);
      return i;
    }
  }
  return -1;
}

// Inserts keeping the list in alphabetical order (a sorted list box).
inline void AddSorted(QComboBox* box, const QString& text, const QVariant& data = {}) {
  int i = 0;
  while (i < box->count() && QString::compare(box->itemText(i), text, Qt::CaseInsensitive) <= 0) ++i;
  box->insertItem(i, text, data);
}

}  // namespace talvern::setbench
