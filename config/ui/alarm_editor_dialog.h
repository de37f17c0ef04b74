#pragma once
// The Alarm Editor: low and high level alarms with their severities and the value that replaces a
// bad reading.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "config/store/alarm_field.h"

namespace talvern::setbench {

class CAlarmEditorDlg : public QDialog {
 public:
  CAlarmEditorDlg(const AlarmEditorValues& values, QWidget* parent);
  // The check boxes and edits as they stand.
  AlarmEditorValues Values() const;

  QCheckBox* lowEnable;
  QLineEdit* lowLimit;
  QLineEdit* lowSeverity;
  QCheckBox* highEnable;
  QLineEdit* highLimit;
  QLineEdit* highSeverity;
  QCheckBox* badEnable;
  QLineEdit* badValue;

 private:
  void EnableEdits();
  AlarmEditorValues values_;
};

}  // namespace talvern::setbench
