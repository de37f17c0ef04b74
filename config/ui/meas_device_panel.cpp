/*
 * Builds the panel that edits one measurement device: its communications device, a model from the
 * device families, a comm standard, a unit address mirrored from an up-down control, and an item
 * set filled from the chosen model. Changing the model refills the item sets and decides which of
 * standard and address may be edited, and each user edit goes through MarkModified, which enables
 * Apply. Apply runs the frame's onApply and stays modified when the store reports an error, which
 * AddDevice records in storeError_. A program hide asks whether to save modified values, and a
 * program show enables the model list only for an add.
 */
#include "config/ui/meas_device_panel.h"

#include <QFormLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdio>

#include "config/store/edit_pending.h"
#include "config/store/setbench_texts.h"
#include "config/ui/combo_select.h"
#include "config/ui/latin1_text.h"
#include "config/ui/readable_look.h"
#include "kits/devices/devices.h"

namespace talvern::setbench {
namespace {

// Sets the object name and hands the widget back, so that each control is created and named in one
// line.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}


}  // namespace

std::string ModelShortName(const std::string& modelText) {
  const std::size_t start = modelText.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const std::string text = modelText.substr(start);
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return text;
  // find_first_of gives npos when there is no '/' or '(', so min keeps the blank; for "  AB/C D"
  // the text is "AB/C D", the blank is at 4 and '/' at 2, giving "AB".
  const std::size_t cut = std::min(blank, text.find_first_of("/("));
  return text.substr(0, cut);
}

CMeasDeviceDlg::CMeasDeviceDlg(QWidget* parent) : QWidget(parent) {
  setObjectName("panel133");
  caption_ = Named(new QLabel("Measurement Device", this), "caption");
  commList = Named(new QComboBox(this), "1003");
  commList->setEditable(true);
  commList->setEnabled(false);
  modelList = Named(new QComboBox(this), "1004");
  modelList->setEditable(true);
  modelList->setInsertPolicy(QComboBox::NoInsert);
  unitAddress = Named(new QLineEdit("1", this), "1005");
  ShowAsReadOnly(unitAddress);
  upDown = Named(new CUpDownCtrl(this), "1006");
  commStd = Named(new QComboBox(this), "1015");
  tagSetList = Named(new QComboBox(this), "1039");
  apply = Named(new QPushButton("Apply", this), "Apply");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption_);
  // Only the model, whose full text may be long, grows with the window; the rest keep their
  // natural sizes.
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  modelList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Filled for each device shown: they fit what they hold then, not what they held first.
  commList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  tagSetList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  form->addRow("Communications Device", commList);
  form->addRow("Meter/Measurement Device", modelList);
  form->addRow("Comm. Standard", commStd);
  form->addRow("Unit Address", AttachUpDown(unitAddress, upDown));
  form->addRow("Property List", tagSetList);
  layout->addLayout(form);
  layout->addWidget(apply, 0, Qt::AlignLeft);
  layout->addStretch();

  // Set while the lists are filled, so the up-down control's value changes do not count as user
  // edits.
  filling_ = true;
  // The families are read by index until the first empty name; "User Defined" follows them with
  // flags 0.
  for (int index = 0;; ++index) {
    std::string name;
    const int flags = devices::DeviceFamilyLong(name, index);
    if (name.empty()) break;
    AddSorted(modelList, QString::fromLatin1(name.c_str()), flags);
  }
  AddSorted(modelList, "User Defined", 0);
  modelList->setCurrentIndex(0);
  upDown->setRange(0, 255);
  upDown->setValue(1);
  AddSorted(commStd, "RS232");
  AddSorted(commStd, "RS485");
  commStd->setCurrentIndex(0);
  filling_ = false;
  // A freshly built panel holds no edits, so hiding it asks nothing.
  modified = false;

  // The address edit is read-only, so the up-down control is its only input and its value is
  // copied as text.
  connect(upDown, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
    unitAddress->setText(QString::number(value));
    if (!filling_) MarkModified();
  });
  // activated comes only from the user's choice, so each one refills the item sets and counts as
  // an edit.
  connect(modelList, qOverload<int>(&QComboBox::activated), this, [this] {
    ModelChange();
    MarkModified();
  });
  // Typing into the model's edit field only picks from the list: the text goes back to the entry.
  connect(modelList->lineEdit(), &QLineEdit::textEdited, this, [this] {
    if (modelList->currentIndex() < 0) modelList->setCurrentIndex(0);
    modelList->setEditText(modelList->itemText(modelList->currentIndex()));
    const QString model = modelList->currentText();
    // Models containing "WNODB" get RS485 and "WNODA" RS232 with the standard locked; other models
    // unlock it here, and ModelChange may lock it again for single-point families.
    const bool web = model.contains("WNODB") || model.contains("WNODA");
    if (web) commStd->setCurrentIndex(commStd->findText(model.contains("WNODB") ? "RS485" : "RS232"));
    commStd->setEnabled(!web);
    ModelChange();
    MarkModified();
  });
  connect(modelList->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    if (modelList->currentIndex() < 0) modelList->setCurrentIndex(0);
    MarkModified();
  });
  connect(commStd, qOverload<int>(&QComboBox::activated), this, [this] { MarkModified(); });
  connect(tagSetList, qOverload<int>(&QComboBox::activated), this, [this] { MarkModified(); });
  // Reset first, so that only an error from this onApply call keeps the values marked modified.
  connect(apply, &QPushButton::clicked, this, [this] {
    storeError_ = 0;
    if (onApply) onApply();
    if (storeError_ != 0) {  // the store failed and said so: the values stay for another try
      MarkModified();
      return;
    }
    modified = false;
    if (EditPendingFlag(2)) {
      EditPendingFlag(0);
      modelList->setEnabled(false);
      commStd->setEnabled(false);
    }
    // After a successful store the item set and Apply stay disabled until the next edit or
    // EnableForEditing.
    tagSetList->setEnabled(false);
    apply->setEnabled(false);
  });
}

void CMeasDeviceDlg::SetCaption(const QString& caption) {
  caption_->setText(caption);
  setWindowTitle(caption);
}

void CMeasDeviceDlg::MarkModified() {
  modified = true;
  apply->setEnabled(true);
}

// Disabling only turns off Apply; address, up-down and item set keep whatever state they had.
void CMeasDeviceDlg::EnableForEditing(bool enable) {
  apply->setEnabled(enable);
  if (enable) {
    unitAddress->setEnabled(true);
    upDown->setEnabled(true);
    tagSetList->setEnabled(true);
  }
}

void CMeasDeviceDlg::ShowNoDevice(const QString& node) {
  // filling_ keeps the up-down reset to 1 from marking the panel modified.
  filling_ = true;
  commList->clear();
  modelList->setCurrentIndex(-1);
  modelList->setEditText(QString());
  tagSetList->clear();
  commStd->setCurrentIndex(commStd->findText("RS232"));
  upDown->setValue(1);
  unitAddress->setText("1");
  filling_ = false;
  // With these cleared DeviceData passes no shown device, and the disabled panel takes no input
  // for the node.
  shownComm.clear();
  shownDevice.clear();
  goneNode = node;
  modified = false;
  addMode = false;
  apply->setEnabled(false);
  setEnabled(false);
}

void CMeasDeviceDlg::RefillModels(int mode) {
  modelList->clear();
  for (int index = 0;; ++index) {
    std::string name;
    const int flags = devices::DeviceFamilyLong(name, index);
    if (name.empty()) break;
    // Unlike the constructor, a negative flags value also ends the list.
    if (flags < 0) break;
    const bool wanted = mode == 0 || (mode == 1 && (flags & devices::kSinglePointFamily)) ||
                        (mode == 2 && (flags & devices::kMultipointFamily));
    if (!wanted) continue;
    AddSorted(modelList, QString::fromLatin1(name.c_str()), flags);
    // Mode 2 makes index 0 current after each addition, so the first entry in the list ends up
    // selected.
    if (mode == 2) modelList->setCurrentIndex(0);
  }
  // Offered in every mode: without it a user-defined device could not be added.
  AddSorted(modelList, "User Defined", 0);
}

void CMeasDeviceDlg::RefillTagSets() {
  tagSetList->clear();
  const QString model = modelList->currentText();
  // Any model containing "User" gets a single "Custom Item" set; an unknown model leaves the list
  // empty.
  if (model.contains("User")) {
    tagSetList->addItem("Custom Item");
    tagSetList->setCurrentIndex(0);
    return;
  }
  devices::CDevices record;
  if (devices::DeviceFind(record, Latin1(model)) < 0) return;
  QString last;
  // At most 10 sets are read; the last one read, not the last in sorted order, becomes current.
  for (int index = 0; index < 10; ++index) {
    std::string name;
    devices::DeviceTagSet(record, name, index);
    if (name.empty()) break;
    last = QString::fromLatin1(name.c_str());
    AddSorted(tagSetList, last);
  }
  tagSetList->setCurrentIndex(tagSetList->findText(last, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void CMeasDeviceDlg::ModelChange() {
  // The item sets are refilled only when a model entry is current.
  if (modelList->currentIndex() >= 0) RefillTagSets();
  const QString model = modelList->currentText();
  auto selectStd = [this](const char* text) { commStd->setCurrentIndex(commStd->findText(text)); };
  if (model.contains("WNODB")) {
    selectStd("RS485");
    commStd->setEnabled(false);
    upDown->setEnabled(true);
    unitAddress->setEnabled(true);
  } else if (model.contains("WNODA")) {
    selectStd("RS232");
    commStd->setEnabled(false);
    upDown->setEnabled(false);
    unitAddress->setEnabled(false);
  } else {
    devices::CDevices record;
    if (devices::DeviceFind(record, Latin1(model)) < 0) {
      commStd->setEnabled(true);
      upDown->setEnabled(true);
      unitAddress->setEnabled(true);
    } else if (record.flags & devices::kMultipointFamily) {
      selectStd("RS485");
      commStd->setEnabled(true);
      upDown->setEnabled(true);
      unitAddress->setEnabled(true);
    } else if (record.flags & devices::kSinglePointFamily) {
      selectStd("RS232");
      commStd->setEnabled(false);
      upDown->setEnabled(false);
      unitAddress->setEnabled(false);
    }
  }
}

std::optional<MeasDeviceInput> CMeasDeviceDlg::DeviceData() const {
  const QString std = commStd->currentText();
  if (tagSetList->currentText().isEmpty() || std.isEmpty() || commList->currentText().isEmpty() ||
      modelList->currentText().isEmpty())
    return std::nullopt;
  // RS232 always gives address 0.
  const long address = (!std.isEmpty() && std != "RS232") ? unitAddress->text().toLong() : 0;
  char hex[8];
  // Only the low byte is written, as two uppercase hex digits: 26 gives "1A", 300 gives 300 & 0xFF
  // = 44, "2C", and a text that does not parse gives "00".
  std::snprintf(hex, sizeof hex, "%02lX", address & 0xFF);
  std::string model = Latin1(modelList->currentText());
  // For an all-blank model find_first_not_of gives npos, and min with the size erases the whole
  // text.
  model.erase(0, std::min(model.size(), model.find_first_not_of(' ')));
  // The shown device goes to the writer only while the comm list still names the comm it was shown
  // under; otherwise it goes empty.
  const std::string shown = commList->currentText() == shownComm ? Latin1(shownDevice) : std::string();
  return MeasDeviceInput{Latin1(commList->currentText()), ModelShortName(model), hex, Latin1(std), model,
                         Latin1(tagSetList->currentText()), shown};
}

void CMeasDeviceDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show, such as the window being restored, changes nothing.
  if (event->spontaneous()) return;
  EditPendingFlag(0);
  // The model list is editable only on the show that follows an add; addMode is cleared below so
  // it holds for that show only.
  modelList->setEnabled(addMode);
  if (commList->currentText().isEmpty() && commList->count() > 0) commList->setCurrentIndex(0);
  addMode = false;
}

void CMeasDeviceDlg::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // isHidden is false when the parent window was hidden, which leaves the panel's edits and state
  // as they are.
  if (!isHidden()) return;  // hidden with its window, not by the program
  EditPendingFlag(0);
  if (modified && boxes &&
      boxes->Show(text::kValuesEdited, "Measurement Device Editor", MsgButtons::YesNo, MsgIcon::None) ==
          MsgAnswer::Yes) {
    EditPendingFlag(0);
    // "saved" only for a device that was written; a refusal has shown its own message.
    if (AddDevice().written) boxes->Show(text::kSaved, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
  }
  // These are cleared whatever the answer, so declined values are dropped.
  addMode = false;
  modified = false;
  apply->setEnabled(false);
  tagSetList->setEnabled(false);
  modelList->setEnabled(false);
}

MeasDeviceResult CMeasDeviceDlg::AddDevice() {
  const auto data = DeviceData();
  // Without complete data or a writer, the default result is returned, the writer is not called
  // and storeError_ keeps its value.
  if (!data || !addDevice) return {};
  const MeasDeviceResult result = addDevice(*data);
  storeError_ = result.storeError;
  return result;
}

}  // namespace talvern::setbench
