#pragma once
// The Communications Settings dialog: baud rate, parity, data bits and stop bits of a serial
// settings text such as "9600,o,7,1".
#include <QComboBox>
#include <QDialog>
#include <QString>

namespace talvern::setbench {

class CCommSettingsDlg : public QDialog {
 public:
  CCommSettingsDlg(const QString& settings, QWidget* parent);

  // The text the four lists give: baud, parity letter, data bits, stop bits.
  QString SettingsText() const;

  QComboBox* baud;
  QComboBox* parity;
  QComboBox* dataBits;
  QComboBox* stopBits;
};

// Opens the dialog on the text; the new text after OK, the old one after Cancel.
QString EditCommSettings(const QString& settings, QWidget* parent);

}  // namespace talvern::setbench
