#pragma once
// A list box that a program writes a running log into: it keeps the newest line in view, unless
// the user has scrolled away from the end to read older lines.
#include <QListWidget>

class QModelIndex;

namespace talvern::widgets {

class RunningLogList : public QListWidget {
 public:
  explicit RunningLogList(QWidget* parent = nullptr);
  ~RunningLogList() override;

 protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

 private:
  void RowsRemoved();

  // The last line was in view when the user last left the view: the newest line will be. Back at
  // the end, or with the list emptied, it follows again.
  bool atEnd_ = true;
  bool removing_ = false;
  int valueBeforeRemoval_ = 0;
};

}  // namespace talvern::widgets
