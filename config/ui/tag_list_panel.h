#pragma once
// The item list panel: the fields of one item definition as names and values, and the "Alarms"
// button that edits the definition's alarm field.
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "config/store/custom_item_writer.h"
#include "config/store/item_list_rows.h"
#include "config/store/message_boxes.h"

namespace talvern::setbench {

class CTagListDlg : public QWidget {
 public:
  explicit CTagListDlg(QWidget* parent);

  // Lists the fields of the item `fullPath` ("comm\device\item"); 0 when its value was read, else
  // the failing registry result (1 when the base key could not be opened).
  int FillTagLists(const QString& topWithSlash, const QString& top, const QString& fullPath,
                   const QString& basePath);
  // Edits the alarm field of the item shown.
  void OnAlarms();

  QListWidget* names;
  QListWidget* values;
  QPushButton* alarms;
  MessageBoxes* boxes = nullptr;
  std::function<TagUpdate(const std::string& tail)> updateTagValue;  // the frame's writer

 private:
  void SelectRow(int row);
  void ShowRows();
  ItemListRows rows_;
};

}  // namespace talvern::setbench
