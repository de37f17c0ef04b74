/*
 * Edits the alarm settings of one item. Each of the three check boxes turns on the low, high or
 * bad-quality part and enables only that part's edits. The constructor fills the widgets from a
 * kept copy of AlarmEditorValues, and Values() returns that copy with the check states and edit
 * texts as they stand.
 */
#include "config/ui/alarm_editor_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpressionValidator>

#include "config/store/setbench_texts.h"
#include "widgets/caption_fit.h"

namespace talvern::setbench {
namespace {

// The object name lets tests and lookups find each edit, and the initial text is decoded as UTF-8.
QLineEdit* Edit(QWidget* parent, const char* name, const std::string& text) {
  auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
  edit->setObjectName(name);
  return edit;
}

}  // namespace

CAlarmEditorDlg::CAlarmEditorDlg(const AlarmEditorValues& values, QWidget* parent)
    : QDialog(parent), values_(values) {
  setObjectName("dialog156");
  setWindowTitle(text::kCaptionAlarmEditor);
  widgets::OpenWideEnoughForCaption(this);
  lowEnable = new QCheckBox("Alarm Low Enable", this);
  lowEnable->setObjectName("lowEnable");
  highEnable = new QCheckBox("Alarm High Enable", this);
  highEnable->setObjectName("highEnable");
  badEnable = new QCheckBox("Bad Quality Level ", this);
  badEnable->setObjectName("badEnable");
  lowLimit = Edit(this, "lowLimit", values.lowLimit);
  lowSeverity = Edit(this, "lowSeverity", values.lowSeverity);
  highLimit = Edit(this, "highLimit", values.highLimit);
  highSeverity = Edit(this, "highSeverity", values.highSeverity);
  badValue = Edit(this, "badValue", values.badValue);
  // Severity edits accept digits only, and an empty text too, since the pattern allows zero
  // digits.
  for (QLineEdit* severity : {lowSeverity, highSeverity})
    severity->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), severity));

  auto* grid = new QGridLayout(this);
  grid->addWidget(lowEnable, 0, 0);
  grid->addWidget(lowLimit, 0, 1);
  grid->addWidget(new QLabel("Severity", this), 0, 2);
  grid->addWidget(lowSeverity, 0, 3);
  grid->addWidget(highEnable, 1, 0);
  grid->addWidget(highLimit, 1, 1);
  grid->addWidget(new QLabel("Severity", this), 1, 2);
  grid->addWidget(highSeverity, 1, 3);
  grid->addWidget(badEnable, 2, 0);
  grid->addWidget(badValue, 2, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The button box spans all four columns of the last row.
  grid->addWidget(buttons, 3, 0, 1, 4);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  lowEnable->setChecked(values.lowOn);
  highEnable->setChecked(values.highOn);
  badEnable->setChecked(values.badOn);
  // Any toggle re-evaluates every edit, not only the ones belonging to that box.
  for (QCheckBox* box : {lowEnable, highEnable, badEnable})
    connect(box, &QCheckBox::toggled, this, [this] { EnableEdits(); });
  // The check states were set before the toggles were connected, so the edits get their first
  // enable state here.
  EnableEdits();
}

void CAlarmEditorDlg::EnableEdits() {
  lowLimit->setEnabled(lowEnable->isChecked());
  lowSeverity->setEnabled(lowEnable->isChecked());
  highLimit->setEnabled(highEnable->isChecked());
  highSeverity->setEnabled(highEnable->isChecked());
  badValue->setEnabled(badEnable->isChecked());
}

AlarmEditorValues CAlarmEditorDlg::Values() const {
  // As typed: through 8 bits a refused "5€" came back as "5?".
  AlarmEditorValues values = values_;
  values.lowOn = lowEnable->isChecked();
  values.highOn = highEnable->isChecked();
  values.badOn = badEnable->isChecked();
  // toStdString encodes UTF-8, the same encoding Edit decoded, so untouched texts come back byte
  // for byte.
  values.lowLimit = lowLimit->text().toStdString();
  values.lowSeverity = lowSeverity->text().toStdString();
  values.highLimit = highLimit->text().toStdString();
  values.highSeverity = highSeverity->text().toStdString();
  values.badValue = badValue->text().toStdString();
  return values;
}

}  // namespace talvern::setbench
