#pragma once
// dlgPropertyList ("Select Properties to Monitor"): the connected server's items; a click puts one
// on display and on the log.
#include <QDialog>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;

namespace talvern::logger {

class frmDataLogger;

class dlgPropertyList : public QDialog {
 public:
  explicit dlgPropertyList(frmDataLogger& main);

  void List2Click(int row);
  void SelectFromList2(const std::string& s);

  QLabel* Label2;
  QListWidget* List2;
  QPushButton* OKButton;
  QPushButton* CancelButton;

 private:
  frmDataLogger& main_;
  bool selecting_ = false;
};

}  // namespace talvern::logger
