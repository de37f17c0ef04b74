/*
 * Edits a serial settings text through four fixed lists. The constructor starts from 9600, Odd, 7
 * and 1. For a text longer than six characters, it then takes the baud only on a whole-text match
 * and each later comma part by its first letter. SettingsText joins the four lists back together
 * with a lower-case parity letter.
 */
#include "config/ui/comm_settings_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QStringList>

#include "config/ui/combo_select.h"
#include "widgets/caption_fit.h"

namespace talvern::setbench {
namespace {

QComboBox* List(QWidget* parent, const char* name, const QStringList& entries) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItems(entries);
  return box;
}

// Selects the first entry beginning with the text, without regard to case.
void SelectPrefix(QComboBox* box, const QString& text) {
  // When no entry matches, the selection stays as it was.
  for (int i = 0; i < box->count(); ++i)
    if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      box->setCurrentIndex(i);
      return;
    }
}

}  // namespace

CCommSettingsDlg::CCommSettingsDlg(const QString& settings, QWidget* parent) : QDialog(parent) {
  setObjectName("dialog149");
  setWindowTitle("Communications Settings");
  widgets::OpenWideEnoughForCaption(this);
  baud = List(this, "baud", {"300", "600", "1200", "2400", "4800", "9600", "19200"});
  parity = List(this, "parity", {"None", "Odd", "Even"});
  dataBits = List(this, "dataBits", {"7", "8"});
  stopBits = List(this, "stopBits", {"1", "2"});
  auto* form = new QFormLayout(this);
  form->addRow("Baud Rate", baud);
  form->addRow("Parity", parity);
  form->addRow("Data Bits", dataBits);
  form->addRow("Stop Bits", stopBits);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  SelectPrefix(baud, "9600");
  SelectPrefix(parity, "o");
  SelectPrefix(dataBits, "7");
  SelectPrefix(stopBits, "1");
  // Short texts, an empty one included, keep the defaults. "19200,e,8,2" selects 19200, Even, 8
  // and 2, and any missing part keeps its default.
  if (settings.size() > 6) {
    const QStringList parts = settings.split(',');
    // MatchFixedString compares the whole text without regard to case, so "960" matches nothing
    // and the baud stays at its default.
    const int exact = baud->findText(parts.value(0), Qt::MatchFixedString);
    if (exact >= 0) baud->setCurrentIndex(exact);
    QComboBox* const byComma[] = {parity, dataBits, stopBits};
    for (int i = 0; i < 3; ++i)
      if (!parts.value(i + 1).isEmpty()) SelectPrefix(byComma[i], parts.value(i + 1).left(1));
  }
}

QString CCommSettingsDlg::SettingsText() const {
  const QChar first = parity->currentText().isEmpty() ? QChar('o') : parity->currentText().front().toUpper();
  // Any parity other than None or Even becomes "o". With Even selected and the defaults otherwise,
  // the result is "9600,e,7,1".
  const QString letter = first == 'N' ? "n" : first == 'E' ? "e" : "o";
  return baud->currentText() + "," + letter + "," + dataBits->currentText() + "," + stopBits->currentText();
}

QString EditCommSettings(const QString& settings, QWidget* parent) {
  CCommSettingsDlg dialog(settings, parent);
  // Cancel keeps the text as it was (the dialog used to rebuild it on either button).
  return dialog.exec() == QDialog::Accepted ? dialog.SettingsText() : settings;
}

}  // namespace talvern::setbench
