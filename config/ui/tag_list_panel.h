#pragma once
// The item list panel's frame-facing part: it is shown for an item node with the item's path.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace talvern::setbench {

class CTagListDlg : public QWidget {
 public:
  explicit CTagListDlg(QWidget* parent) : QWidget(parent) {
    setObjectName("panel144");
    auto* layout = new QVBoxLayout(this);
    path_ = new QLabel(this);
    path_->setObjectName("path");
    layout->addWidget(path_);
    layout->addStretch();
  }
  // Shows the item's full path; 1 when the item is known.
  int FillTagLists(const QString& /*topWithSlash*/, const QString& /*top*/, const QString& fullPath,
                   const QString& /*basePath*/) {
    path_->setText(fullPath);
    return 1;
  }

 private:
  QLabel* path_;
};

}  // namespace talvern::setbench
