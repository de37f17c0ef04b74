/*
 * Shows one communication device's advanced tuning values, one property at a time. The list is
 * filled from kAdvancedRows, and selecting a row reads that row's value from the store under
 * keyPath_ into valueEdit. Edits are written back when the selection moves on or OK is pressed.
 * changes_ counts typed edits since the row was shown, and shownRow_ remembers which row those
 * edits belong to, so OnSelectionChange must write back before it moves shownRow_. Refusals and
 * store errors are shown through the shared MessageBoxes.
 */
#include "config/ui/advanced_props_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "config/store/advanced_properties.h"
#include "config/store/periphery_texts.h"
#include "config/store/setbench_texts.h"
#include "config/ui/latin1_text.h"
#include "config/ui/readable_look.h"
#include "widgets/caption_fit.h"

namespace talvern::setbench {

CAdvancedPropsDlg::CAdvancedPropsDlg(const std::string& keyPath, const QString& name, MessageBoxes& boxes,
                                     QWidget* parent)
    : QDialog(parent), keyPath_(keyPath), boxes_(boxes) {
  setObjectName("dialog186");
  setWindowTitle(text::kAdvancedCaption);
  widgets::OpenWideEnoughForCaption(this);
  // The device's name is shown disabled, as on the panels, and must read as well as there.
  setPalette(WithReadableDisabledText(palette()));
  auto* layout = new QVBoxLayout(this);
  auto* deviceLabel = new QLabel("Communications Device", this);
  deviceName = new QLineEdit(name, this);
  deviceName->setObjectName("deviceName");
  deviceName->setEnabled(false);
  auto* listLabel = new QLabel("Feature Editable Properties", this);
  propertyList = new QListWidget(this);
  propertyList->setObjectName("propertyList");
  auto* valueLabel = new QLabel("Value of selected Property", this);
  valueEdit = new QLineEdit(this);
  valueEdit->setObjectName("valueEdit");
  deviceLabel->setBuddy(deviceName);
  listLabel->setBuddy(propertyList);
  valueLabel->setBuddy(valueEdit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  for (QWidget* widget : std::initializer_list<QWidget*>{deviceLabel, deviceName, listLabel, propertyList, valueLabel,
                                                         valueEdit, buttons})
    layout->addWidget(widget);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Each row's type is kept on its item under Qt::UserRole as an unsigned number. The list keeps
  // the order of kAdvancedRows, so a list row index picks the same entry in both.
  for (const AdvancedRow& row : kAdvancedRows) {
    auto* item = new QListWidgetItem(row.name, propertyList);
    item->setData(Qt::UserRole, static_cast<uint>(row.type));
  }
  // About ten rows high, scaled by the height the first row asks for.
  propertyList->setMinimumHeight(propertyList->sizeHintForRow(0) * 10);
  // Only what the engineer types counts as a change: showing a row is no edit, so visiting a row
  // that holds no value writes nothing.
  connect(valueEdit, &QLineEdit::textEdited, this, [this] { ++changes_; });
  // currentRowChanged arrives after the new row is current, so OnSelectionChange reads the new
  // index while shownRow_ still names the row the edits were typed for.
  connect(propertyList, &QListWidget::currentRowChanged, this, &CAdvancedPropsDlg::OnSelectionChange);
}

void CAdvancedPropsDlg::WriteBack() {
  // No row has been shown yet, so there is nowhere to write.
  if (shownRow_ < 0) return;
  const AdvancedRow& row = kAdvancedRows[static_cast<size_t>(shownRow_)];
  // The store keeps 8-bit text: the value used to go in as UTF-8 bytes, which the server misreads.
  const QString value = EmptyIfWideWhiteSpaceOnly(valueEdit->text());
  // Text that cannot be held in 8 bits gets a refusal and skips the write. Otherwise the store's
  // own message, if any, takes its place, and a non-empty message of either kind is shown.
  std::string message = UnstorableTextRefusal({{row.name, value}});
  if (message.empty()) message = WriteAdvancedRow(keyPath_, row, Latin1(value));
  if (!message.empty()) boxes_.Show(message, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
}

void CAdvancedPropsDlg::OnSelectionChange() {
  // The typed value goes into the row that was shown, before shownRow_ moves to the new one.
  if (changes_ != 0) WriteBack();
  changes_ = 0;
  shownRow_ = propertyList->currentRow();
  // The index is -1 when the list has no current row. Checking both ends keeps any index outside
  // kAdvancedRows away from the lookup.
  if (shownRow_ < 0 || shownRow_ >= static_cast<int>(kAdvancedRows.size())) {
    valueEdit->clear();
    return;
  }
  valueEdit->setText(FromLatin1(ShowAdvancedRow(keyPath_, kAdvancedRows[static_cast<size_t>(shownRow_)])));
}

void CAdvancedPropsDlg::accept() {
  // OK writes the edits of the row still shown, since no selection change has written them. Cancel
  // goes through reject and writes nothing more, though rows written on earlier selection changes
  // stay written.
  if (changes_ != 0) WriteBack();
  changes_ = 0;
  QDialog::accept();
}

void OpenAdvancedProperties(QWidget* parent, MessageBoxes& boxes, const std::string& keyPath, const QString& name) {
  // The dialog lives on the stack and exec returns only once it is closed.
  CAdvancedPropsDlg dialog(keyPath, name, boxes, parent);
  dialog.exec();
}

}  // namespace talvern::setbench
