/*
 * Builds the panel that edits one communications device: its kind, address, port or up-down
 * number, serial bus and settings text. User-driven signals mark the panel modified and enable
 * Apply, while filling_ keeps the panel's own changes in KindChange and ShowNoDevice from counting
 * as edits. Apply calls the frame's onApply and clears modified only when it returns 0. The
 * address box keeps a sorted list of the addresses entered, and it compares the text on leaving
 * with rememberedAddress, which the event filter takes on focus-in.
 */
#include "config/ui/comm_device_panel.h"

#include <QButtonGroup>
#include <QHideEvent>
#include <QShowEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "config/ui/comm_settings_dialog.h"
#include "config/ui/readable_look.h"
#include "kits/devices/devices.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

constexpr char kPcCommPort[] = "PC CommPort";

// A case-sensitive search that only counts a match after the first character.
bool ContainsAfterFirst(const QString& text, const char* what) {
  // The test is "> 0", so a match at index 0 does not count. For example, "W" matches inside
  // "Serlink (XNS-W)" but not at the start of a text that begins with W.
  return text.indexOf(QLatin1String(what), 0, Qt::CaseSensitive) > 0;
}

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

CCommDeviceDlg::CCommDeviceDlg(QWidget* parent) : QWidget(parent) {
  setObjectName("panel146");
  setWindowTitle("Communications Device Editor");
  // The caption label and the window title start with the same text, and SetCaption keeps them
  // equal.
  caption_ = Named(new QLabel(windowTitle(), this), "caption");
  kindList = Named(new QComboBox(this), "1003");
  addressBox = Named(new QComboBox(this), "1032");
  addressBox->setEditable(true);
  portEdit = Named(new QLineEdit(this), "1033");
  // Digits only, in every locale: a number validator took the desktop's group separator, and the
  // grouped "2.003" went on to be stored as port 2.
  portEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), portEdit));
  upDown = Named(new CUpDownCtrl(this), "1038");
  rs232 = Named(new QRadioButton("RS-232 ", this), "1034");
  rs485 = Named(new QRadioButton("RS-485/Multipoint", this), "1035");
  settings = Named(new QLineEdit(this), "1041");
  ShowAsReadOnly(settings);
  change = Named(new QPushButton("Change", this), "change");
  apply = Named(new QPushButton("Apply", this), "1053");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption_);
  // Only the address, which may be a long host name, grows with the window; the other controls keep
  // their natural sizes, side by side.
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  addressBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  form->addRow("Communication Device", kindList);
  form->addRow("URL or TCPIP Address", addressBox);
  form->addRow("Socket/Port Number", AttachUpDown(portEdit, upDown));
  auto* bus = new QGroupBox("Serial Bus", this);
  auto* busLayout = new QHBoxLayout(bus);
  busLayout->addWidget(rs232);
  busLayout->addWidget(rs485);
  auto* busRow = new QHBoxLayout;
  busRow->addWidget(bus);
  busRow->addStretch();
  form->addRow(busRow);
  settings->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* settingsLine = new QHBoxLayout;
  settingsLine->addWidget(settings);
  settingsLine->addWidget(change);
  form->addRow("Comm. Settings", settingsLine);
  layout->addLayout(form);
  layout->addWidget(apply, 0, Qt::AlignLeft);
  layout->addStretch();

  rs232->setChecked(true);
  addressBox->addItem(tree::kDefaultLocator);
  addressBox->setEditText(tree::kDefaultLocator);
  portEdit->setText("2000");
  // Fixed kinds come first, then the device families, then the terminal server and the PC comm
  // port. KindChange relies on the comm port being last and on "Serlink (Port 1000)" being index
  // 0.
  for (const char* kind : {"Serlink (Port 1000)", "Kyrel with LX", "Meters with LX option", "Serlink (XNS-W)",
                           "Serlink (XNS-2)"})
    kindList->addItem(kind);
  // Families are enumerated until one comes back with an empty name. Only those flagged
  // single-point or multipoint are listed, and a zero or negative flag value is skipped.
  for (int index = 0;; ++index) {
    std::string name;
    const int flags = devices::DeviceFamilyLong(name, index);
    if (name.empty()) break;
    if (flags > 0 && (flags & (devices::kSinglePointFamily | devices::kMultipointFamily)))
      kindList->addItem(QString::fromLatin1(name.c_str()));
  }
  kindList->addItem("Term Serv (TCP)");
  kindList->addItem(kPcCommPort);
  // No kind is selected until a device is shown.
  kindList->setCurrentIndex(-1);
  upDown->setRange(1, 199);
  // The kind text is still empty here, so the valueChanged handler below ignores this value.
  upDown->setValue(2);
  modified = false;

  connect(kindList, qOverload<int>(&QComboBox::activated), this, [this] { KindChange(); });
  connect(upDown, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
    // Only kinds whose text contains "Port" copy the up-down number into the port: value 5 sets
    // port "5" for the PC comm port. filling_ keeps KindChange's setValue(2) from counting as an
    // edit.
    if (filling_ || !kindList->currentText().contains("Port")) return;
    portEdit->setText(QString::number(value));
    MarkModified();
  });
  connect(rs232, &QRadioButton::clicked, this, [this] { MarkModified(); });
  connect(rs485, &QRadioButton::clicked, this, [this] { MarkModified(); });
  connect(portEdit, &QLineEdit::textEdited, this, [this] { MarkModified(); });
  // Any settings change, including one made when the frame fills the panel, sets modified but
  // leaves Apply's state alone.
  connect(settings, &QLineEdit::textChanged, this, [this] { modified = true; });
  connect(change, &QPushButton::clicked, this, [this] {
    const QString old = settings->text();
    // EditCommSettings returns the old text on Cancel, so a cancelled dialog marks nothing.
    const QString edited = EditCommSettings(old, this);
    settings->setText(edited);
    if (edited != old) MarkModified();
  });
  connect(apply, &QPushButton::clicked, this, [this] {
    // A nonzero result returns before anything is cleared, so modified and Apply stay as they
    // were. With no onApply set, the values count as taken.
    if (onApply && onApply() != 0) return;  // refused: the values stay for correction
    modified = false;
    apply->setEnabled(false);
  });
  connect(addressBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // Only a text that differs from the one held at focus-in counts as an edit, so tabbing through
    // the box marks nothing.
    if (addressBox->currentText() != rememberedAddress) {
      MarkModified();
      AddressToList();
      rememberedAddress = addressBox->currentText();
    }
  });
  addressBox->installEventFilter(this);
  connect(addressBox->lineEdit(), &QLineEdit::textEdited, this, [this] { MarkModified(); });
}

void CCommDeviceDlg::ShownOrHidden() {
  kindList->setFocus();
  // Whenever the program shows or hides the panel, the kind list takes the focus, the current
  // address joins the list and Apply is enabled.
  AddressToList();
  apply->setEnabled(true);
}

void CCommDeviceDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, such as a restored window, and are skipped.
  if (!event->spontaneous()) ShownOrHidden();
}

void CCommDeviceDlg::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // isHidden is true only when this widget itself was hidden, not when an ancestor window was.
  if (isHidden()) ShownOrHidden();  // hidden by the program, not with its window
}

bool CCommDeviceDlg::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the box compares with this, so passing through it without typing is no edit.
  if (watched == addressBox && event->type() == QEvent::FocusIn) rememberedAddress = addressBox->currentText();
  return QWidget::eventFilter(watched, event);
}

void CCommDeviceDlg::SetCaption(const QString& caption) {
  caption_->setText(caption);
  setWindowTitle(caption);
}

void CCommDeviceDlg::MarkModified() {
  modified = true;
  apply->setEnabled(true);
}

void CCommDeviceDlg::ShowNoDevice(const QString& node) {
  filling_ = true;
  kindList->setCurrentIndex(-1);
  addressBox->setEditText(QString());
  portEdit->clear();
  settings->clear();
  // Auto-exclusive buttons refuse to uncheck the last checked one, so exclusivity is dropped
  // around the uncheck to leave both clear.
  for (QRadioButton* bus : {rs232, rs485}) {
    bus->setAutoExclusive(false);
    bus->setChecked(false);
    bus->setAutoExclusive(true);
  }
  filling_ = false;
  shownKey.clear();
  goneNode = node;
  modified = false;
  apply->setEnabled(false);
  // The whole panel is disabled, and filling in the next device has to enable it again.
  setEnabled(false);
}

void CCommDeviceDlg::AddressToList() {
  const QString text = addressBox->currentText();
  // The match is exact and case-sensitive, so "Host" and "host" become two entries. Empty text is
  // never added.
  if (!text.isEmpty() && addressBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
    addressBox->addItem(text);
    // Sorting can change the current index, so the typed text is put back afterwards.
    addressBox->model()->sort(0);
    addressBox->setEditText(text);
  }
}

void CCommDeviceDlg::KindChange() {
  filling_ = true;
  // The last entry is the PC comm port: port "2", no address, and the up-down enabled at 2. Index
  // 0 gets port 1000, and every other kind gets 2000.
  if (kindList->currentIndex() == kindList->count() - 1) {
    portEdit->setText("2");
    addressBox->setEnabled(false);
    upDown->setEnabled(true);
    upDown->setValue(2);
  } else {
    portEdit->setText(kindList->currentIndex() == 0 ? "1000" : "2000");
    addressBox->setEnabled(true);
    upDown->setEnabled(false);
  }
  filling_ = false;
}

void CCommDeviceDlg::KindUpdate() {
  // KindChange sets the defaults first, and the kind's text then overrides them. "CommPort"
  // enables the up-down instead of the address. XNS2, XNS-2 or W after the first character gives
  // port 2000, and any other XNS gives 1000. All other kinds keep KindChange's port.
  KindChange();
  const QString kind = kindList->currentText();
  const bool commPort = ContainsAfterFirst(kind, "CommPort");
  addressBox->setEnabled(!commPort);
  upDown->setEnabled(commPort);
  if (ContainsAfterFirst(kind, "XNS2") || ContainsAfterFirst(kind, "XNS-2") || ContainsAfterFirst(kind, "W"))
    portEdit->setText("2000");
  else if (ContainsAfterFirst(kind, "XNS"))
    portEdit->setText("1000");
}

}  // namespace talvern::setbench
