#pragma once
// "Features: Advanced Properties": one tuning value of a communication device at a time.
#include <QDialog>
#include <string>

#include "config/store/message_boxes.h"

class QLineEdit;
class QListWidget;

namespace talvern::setbench {

class CAdvancedPropsDlg : public QDialog {
 public:
  // OK: writes what was edited, then closes.
  void accept() override;
  // keyPath: the device key below HKEY_LOCAL_MACHINE; name: the device as shown.
  CAdvancedPropsDlg(const std::string& keyPath, const QString& name, MessageBoxes& boxes, QWidget* parent);

  QLineEdit* deviceName;
  QListWidget* propertyList;
  QLineEdit* valueEdit;
  int changes() const { return changes_; }


 private:
  void OnSelectionChange();
  void WriteBack();

  std::string keyPath_;
  MessageBoxes& boxes_;
  int shownRow_ = -1;
  int changes_ = 0;  // edits the engineer typed since the row was shown
};

// Runs the dialog modally for the device.
void OpenAdvancedProperties(QWidget* parent, MessageBoxes& boxes, const std::string& keyPath, const QString& name);

}  // namespace talvern::setbench
