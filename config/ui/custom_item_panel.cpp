/*
 * Builds the panel that defines a custom item from an equation in Equations(), a name, a request,
 * type values, access boxes and per-equation read and write arguments. One form holds the rows of
 * all three tabs, and ShowPage hides every row outside the selected tab using the ranges in
 * pageRows_. Argument texts live in readStore_ and writeStore_: StoreArguments must run before
 * anything refills the edits, and CarryArguments moves the texts into a new equation's slots.
 * Apply checks the texts, builds the definition, hands it to writeItem and resets the panel
 * disabled.
 */
#include "config/ui/custom_item_panel.h"

#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "config/store/setbench_texts.h"
#include "config/ui/latin1_text.h"
#include "config/ui/readable_look.h"

namespace talvern::setbench {
namespace {

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

CCustomItemDlg::CCustomItemDlg(QWidget* parent) : QWidget(parent) {
  setObjectName("panel173");
  setWindowTitle(text::kCaptionCustomItem);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(text::kCaptionCustomItem, this));
  tabs = Named(new QTabBar(this), "tabs");
  tabs->setExpanding(false);
  tabs->setDrawBase(false);
  for (const char* tab : {"Main", "Read Parse", "Write Parse"}) tabs->addTab(tab);
  // The tab page: one form for the rows of every tab, so the argument rows stand inside the page on
  // the same left edge as the fields above them. Only the fields of long texts grow.
  auto* pane = new QFrame(this);
  pane->setObjectName("page");
  pane->setFrameShape(QFrame::StyledPanel);
  pageForm_ = new QFormLayout(pane);
  pageForm_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  auto* tabbed = new QVBoxLayout;
  tabbed->setSpacing(0);
  tabbed->addWidget(tabs, 0, Qt::AlignLeft);
  tabbed->addWidget(pane);
  layout->addLayout(tabbed);

  equationList = Named(new QComboBox(pane), "equation");
  itemName = Named(new QLineEdit(pane), "itemName");
  itemName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  responseType = Named(new QSpinBox(pane), "responseType");
  deviceType = Named(new QSpinBox(pane), "deviceType");
  readable = Named(new QCheckBox("Readable", pane), "readable");
  writable = Named(new QCheckBox("Writable", pane), "writable");
  onCall = Named(new QCheckBox("On Call", pane), "onCall");
  readOnce = Named(new QCheckBox("Read Once", pane), "readOnce");
  pageForm_->addRow("Select Equation", equationList);
  pageForm_->addRow("OPC Item Name", itemName);
  pageForm_->addRow("Response Type", responseType);
  pageForm_->addRow("Device Type", deviceType);
  auto* access = new QHBoxLayout;
  for (QCheckBox* box : {readable, writable, onCall, readOnce}) access->addWidget(box);
  access->addStretch();
  pageForm_->addRow(access);
  // Each tab's rows form a half-open range of form rows. If Main adds five rows, it holds rows 0
  // to 4, and Read Parse starts at row 5.
  pageRows_[kMain] = {0, pageForm_->rowCount()};

  request = Named(new QLineEdit(pane), "request");
  readExpression = Named(new QLineEdit(pane), "readExpression");
  ShowAsReadOnly(readExpression);
  pageForm_->addRow("Read Request String", request);
  pageForm_->addRow("Read Parse Format", readExpression);
  pageRows_[kReadParse] = {pageRows_[kMain].second, pageForm_->rowCount()};

  writeExpression = Named(new QLineEdit(pane), "writeExpression");
  ShowAsReadOnly(writeExpression);
  pageForm_->addRow("Write Equation", writeExpression);
  pageRows_[kWriteParse] = {pageRows_[kReadParse].second, pageForm_->rowCount()};

  // The argument rows come after every tab range, so ShowPage shows or hides them one by one.
  for (int i = 0; i < kArgumentsPerSide; ++i) {
    argumentLabels[i] = new QLabel(pane);
    argumentEdits[i] = new QLineEdit(pane);
    argumentEdits[i]->setObjectName(QString("argument%1").arg(i + 1));
    argumentEdits[i]->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    argumentEdits[i]->installEventFilter(this);
    pageForm_->addRow(argumentLabels[i], argumentEdits[i]);
  }
  apply = Named(new QPushButton("Apply", this), "Apply");
  layout->addWidget(apply, 0, Qt::AlignLeft);
  layout->addStretch();

  // The name edit silently stops at the limit. Only the argument edits, which carry the event
  // filter, report the limit with a message.
  itemName->setMaxLength(static_cast<int>(kMaxCustomItemNameChars));
  for (const EquationRow& row : Equations()) equationList->addItem(row.listText);
  equationList->setCurrentIndex(0);
  // EvaluateApply marks modified only when deviceName is non-empty, so this first EquationChange
  // leaves modified false.
  deviceName.clear();  // the first equation change must not count as an edit
  EquationChange();
  deviceName = "User01";
  // Reset(true) returns to the Main tab with the controls enabled and both argument stores empty.
  Reset(true);
  modified = false;

  connect(equationList, qOverload<int>(&QComboBox::activated), this, [this] { EquationChange(); });
  connect(tabs, &QTabBar::currentChanged, this, [this](int page) { TabChange(page); });
  connect(itemName, &QLineEdit::textEdited, this, [this] { EvaluateApply(); });
  connect(request, &QLineEdit::textEdited, this, [this] { EvaluateApply(); });
  for (QSpinBox* type : {responseType, deviceType})
    connect(type, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
      // ApplyRow sets filling_ while it changes ranges and values, so those changes do not enable
      // Apply.
      if (!filling_) EvaluateApply();
    });
  for (int i = 0; i < kArgumentsPerSide; ++i) {
    QLineEdit* edit = argumentEdits[i];
    connect(edit, &QLineEdit::textEdited, this, [this] { EvaluateApply(); });
    // Text arguments stay as typed (through 8 bits they came back with '?' for what did not fit).
    connect(edit, &QLineEdit::editingFinished, this, [this, i, edit] {
      // Only arguments whose descriptor is a number are passed through ClampArgument when the edit
      // is left, and its result replaces the text.
      if (static_cast<std::size_t>(i) < descriptors_.size() && descriptors_[i].kind == ArgumentKind::Number)
        edit->setText(FromLatin1(ClampArgument(descriptors_[i], Latin1(edit->text()))));
    });
  }
  connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
}

void CCustomItemDlg::ApplyRow(Side side, bool applyAccess) {
  const int index = equationList->currentIndex();
  const EquationRow& row = EquationAt(index);
  filling_ = true;
  // The first equation gets a single-space request, which counts as non-empty for EvaluateApply.
  // Apply trims it back to empty before building.
  if (&row == &Equations()[0]) request->setText(" ");
  responseType->setRange(static_cast<int>(row.responseMin), static_cast<int>(row.responseMax));
  responseType->setValue(static_cast<int>(row.responseMin));
  // A range of one value: the equation fixes the device type.
  deviceType->setRange(static_cast<int>(row.deviceType), static_cast<int>(row.deviceType));
  deviceType->setValue(static_cast<int>(row.deviceType));
  // Tab changes pass false, so the access boxes keep what the user set on them.
  if (applyAccess) {
    const auto states = AccessBoxes(row.access);
    const std::array<QCheckBox*, 4> checks{readable, writable, onCall, readOnce};
    for (std::size_t i = 0; i < checks.size(); ++i) {
      checks[i]->setChecked(states[i].checked);
      checks[i]->setEnabled(states[i].enabled);
    }
  }
  request->setEnabled(row.requestEditable);
  readExpression->setText(row.readExpression);
  writeExpression->setText(row.writeExpression);
  // The counts always follow the current row. descriptors_ changes only for the read side when the
  // request is editable, or for the write side when it has arguments; otherwise it keeps the
  // previous list.
  readCount_ = ParseArgumentList(row.readArguments).size();
  writeCount_ = ParseArgumentList(row.writeArguments).size();
  if (side == Side::Read && row.requestEditable) descriptors_ = ParseArgumentList(row.readArguments);
  if (side == Side::Write && writeCount_ > 0) descriptors_ = ParseArgumentList(row.writeArguments);
  filling_ = false;
}

void CCustomItemDlg::StoreArguments() {
  // The Main tab shows no arguments, so there is nothing to store.
  auto* store = page_ == kReadParse ? &readStore_ : page_ == kWriteParse ? &writeStore_ : nullptr;
  if (!store) return;
  // Only the edits the tab shows: a hidden one still held the text of another item or equation.
  const std::size_t count = page_ == kReadParse ? readCount_ : writeCount_;
  for (std::size_t i = 0; i < count && i < argumentEdits.size(); ++i) (*store)[i] = argumentEdits[i]->text();
}

void CCustomItemDlg::CarryArguments(int equation) {
  // CarriedArgumentSlots gives, for each new slot, the old slot to copy from, or a negative value.
  // For example, {1, -1} puts old slot 1 into new slot 0 and empties new slot 1.
  const EquationRow& before = EquationAt(storedEquation_);
  const EquationRow& after = EquationAt(equation);
  const auto carry = [](std::array<QString, kArgumentsPerSide>& store, const char* fromList, const char* toList) {
    const auto from = CarriedArgumentSlots(fromList, toList);
    std::array<QString, kArgumentsPerSide> carried{};
    for (std::size_t i = 0; i < from.size(); ++i)
      if (from[i] >= 0) carried[i] = store[static_cast<std::size_t>(from[i])];
    store = carried;
  };
  carry(readStore_, before.readArguments, after.readArguments);
  carry(writeStore_, before.writeArguments, after.writeArguments);
  storedEquation_ = equation;
}

void CCustomItemDlg::ShowPage(int page) {
  {
    // Blocking the signals stops setCurrentIndex from re-entering TabChange through
    // currentChanged.
    const QSignalBlocker quiet(tabs);
    tabs->setCurrentIndex(page);
  }
  for (int shown = kMain; shown <= kWriteParse; ++shown)
    for (int row = pageRows_[shown].first; row < pageRows_[shown].second; ++row)
      pageForm_->setRowVisible(row, shown == page);
  // The parse tabs enable the main controls again, including after Reset(false) disabled them.
  if (page != kMain)
    for (QWidget* control : std::initializer_list<QWidget*>{equationList, itemName, responseType, deviceType})
      control->setEnabled(true);
  // Main has a count of 0, so every argument row is hidden there.
  const std::size_t count = page == kReadParse ? readCount_ : page == kWriteParse ? writeCount_ : 0;
  const auto& store = page == kWriteParse ? writeStore_ : readStore_;
  for (std::size_t i = 0; i < argumentEdits.size(); ++i) {
    // A row appears only when both the tab's argument count and the current descriptor list reach
    // it.
    const bool shown = i < count && i < descriptors_.size();
    pageForm_->setRowVisible(argumentEdits[i], shown);
    if (!shown) continue;
    argumentLabels[i]->setText(QString::fromLatin1(descriptors_[i].label.c_str()));
    argumentEdits[i]->setMaxLength(ArgumentEditLimit(descriptors_[i]));
    argumentEdits[i]->setText(store[i]);
  }
}

void CCustomItemDlg::EquationChange() {
  // The old equation's typed arguments are stored, then moved to the new equation's slots, and
  // only then is the new row applied.
  StoreArguments();
  CarryArguments(equationList->currentIndex());
  // The chosen equation's access letters take effect at once: they used to wait for the next tab
  // change, so an Apply right after the choice stored the access of the equation before.
  ApplyRow(Side::Read, true);
  // page_ is set before ShowPage, so the next StoreArguments treats the panel as on Main and
  // stores nothing.
  page_ = kMain;
  ShowPage(kMain);
  EvaluateApply();
}

void CCustomItemDlg::TabChange(int page) {
  StoreArguments();
  ApplyRow(page == kReadParse ? Side::Read : Side::Write, false);
  ShowPage(page);
  // page_ is updated last, so the StoreArguments above wrote into the tab being left.
  page_ = page;
}

void CCustomItemDlg::EvaluateApply() {
  // Apply needs both a device name and a non-empty request, and modified is set only when both are
  // present.
  apply->setEnabled(false);
  if (!deviceName.isEmpty() && !request->text().isEmpty()) {
    apply->setEnabled(true);
    modified = true;
  }
}

void CCustomItemDlg::SetMainEnabled(bool enable) {
  for (QWidget* control : std::initializer_list<QWidget*>{equationList, itemName, responseType, deviceType, tabs})
    control->setEnabled(enable);
  if (!enable) apply->setEnabled(false);
}

void CCustomItemDlg::Reset(bool enable) {
  setEnabled(true);
  page_ = kMain;
  ShowPage(kMain);
  // Disabling the main controls also disables Apply.
  SetMainEnabled(enable);
  setEnabled(enable);
  // A new item starts with empty arguments: the edits used to keep the last item's texts.
  readStore_.fill({});
  writeStore_.fill({});
  for (QLineEdit* edit : argumentEdits) edit->clear();
  // The stores now belong to the current equation, so a later CarryArguments maps from this
  // equation.
  storedEquation_ = equationList->currentIndex();
}

void CCustomItemDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // the window restored, not the panel shown: keep the item typed in
  // The list shows the equation that is applied: the panel used to apply the first equation
  // whatever the list showed.
  equationList->setCurrentIndex(0);
  // The stored arguments are carried from the last equation into equation 0's slots, matching the
  // list selection set above.
  CarryArguments(0);
  ApplyRow(Side::Read, true);
  page_ = kMain;
  ShowPage(kMain);
  apply->setEnabled(false);
}

bool CCustomItemDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only keys that produce printable text count, so Backspace and the arrow keys always pass.
    const bool printable = !key->text().isEmpty() && key->text().front().isPrint();
    // A full edit with no selection swallows the key and shows the limit message. With a
    // selection, the key replaces the selected text and passes.
    if (edit && printable && !edit->hasSelectedText() && edit->text().size() >= edit->maxLength()) {
      if (boxes) boxes->Show(text::kFieldLimit, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool CCustomItemDlg::Apply() {
  StoreArguments();
  const EquationRow& row = EquationAt(equationList->currentIndex());
  // The store and the server keep 8-bit text: other characters used to become '?' unseen.
  const QString name = EmptyIfWideWhiteSpaceOnly(itemName->text());
  const QString requestText = EmptyIfWideWhiteSpaceOnly(request->text());
  // Each text is paired with a caption that names it in the refusal message.
  std::vector<std::pair<std::string, QString>> texts{{"OPC Item Name", name}, {"Read Request String", requestText}};
  const auto arguments = [&](const char* tab, const char* list, const std::array<QString, kArgumentsPerSide>& store) {
    const std::vector<ArgumentDescriptor> descriptors = ParseArgumentList(list);
    for (std::size_t i = 0; i < descriptors.size(); ++i)
      texts.emplace_back(std::string(tab) + ": " + descriptors[i].label, store[i]);
  };
  // Arguments are checked only for the sides whose access box is on, but both stores go into the
  // fields below.
  if (readable->isChecked()) arguments("Read Parse", row.readArguments, readStore_);
  if (writable->isChecked()) arguments("Write Parse", row.writeArguments, writeStore_);
  if (const std::string refusal = UnstorableTextRefusal(texts); !refusal.empty()) {
    if (boxes) boxes->Show(refusal, text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return false;
  }
  CustomItemFields fields;
  fields.equation = equationList->currentIndex();
  fields.itemName = Latin1(name);
  fields.request = Latin1(requestText);
  fields.responseType = std::to_string(responseType->value());
  fields.deviceType = std::to_string(deviceType->value());
  fields.readable = readable->isChecked();
  fields.writable = writable->isChecked();
  fields.onCall = onCall->isChecked();
  fields.readOnce = readOnce->isChecked();
  for (std::size_t i = 0; i < kArgumentsPerSide; ++i) {
    fields.readArguments[i] = Latin1(readStore_[i]);
    fields.writeArguments[i] = Latin1(writeStore_[i]);
  }
  // The duplicate check is made only when a name is typed and isDuplicate is set.
  fields.duplicateName = !itemName->text().isEmpty() && isDuplicate && isDuplicate(itemName->text());
  const CustomItemBuild build = BuildCustomItemDefinition(fields);
  if (!build.missing.empty() || !build.refusal.empty()) {
    // Missing fields take precedence and are shown after kCompleteList. Otherwise the refusal text
    // is shown.
    const std::string message = build.missing.empty() ? build.refusal : text::kCompleteList + build.missing;
    if (boxes) boxes->Show(message, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
    return false;
  }
  // A failed write has shown its message; the item stays in the panel.
  if (!writeItem || writeItem(build.definition) != 0) return false;
  // Saved before anything is disabled: disabling the focused Apply moved the focus on to the tree,
  // whose focus ran the panel switch, which asked about the item just saved. The view takes the
  // focus instead, so the panel goes on showing the stored item.
  modified = false;
  // If the focus is inside the panel, it goes to the parent before Apply is disabled.
  if (isAncestorOf(QApplication::focusWidget()) && parentWidget()) parentWidget()->setFocus();
  apply->setEnabled(false);
  Reset(false);
  return true;
}

}  // namespace talvern::setbench
