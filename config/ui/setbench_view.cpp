/*
 * Fills the form view's four stacked editor panels from the machine's registry. The viewer creates
 * the panels hidden at the origin, resizes all of them with the view, and moves the focus to an
 * off-screen line edit whenever the view is shown. ShowCommDevice and ShowMeasurementDevice open
 * the device's key under tree::kCommDevicesBasePath, read its values through ReadText and
 * ReadDword, and set the panel's controls, leaving most of them disabled. When the key cannot be
 * opened, the panel shows no device and the failure is reported once while that node stays shown.
 * OnInitialUpdate leaves creating and loading the tree to the frame.
 */
#include "config/ui/setbench_view.h"

#include <QResizeEvent>
#include <array>

#include "config/store/device_gone.h"
#include "config/store/meas_device_writer.h"
#include "config/store/setbench_texts.h"
#include "config/ui/advanced_props_dialog.h"
#include "config/ui/combo_select.h"
#include "config/ui/latin1_text.h"
#include "config/ui/main_frame.h"
#include "config/ui/readable_look.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

// A text value read into a buffer of `size` bytes; none when missing, not text or too long.
std::optional<QString> ReadText(HKEY key, const char* name, DWORD size, LSTATUS* status = nullptr) {
  // The value always lands in this 128-byte array, and `size` only narrows how much
  // RegQueryValueEx may write. A value longer than the allowed length fails the read and gives no
  // text.
  std::array<BYTE, 128> data{};
  DWORD type = 0;
  DWORD length = std::min<DWORD>(size, data.size());
  const LSTATUS read = RegQueryValueEx(key, name, &type, data.data(), &length);
  // The status is passed out before the type check, so a caller can tell a failed read (any status
  // other than ERROR_SUCCESS) from a value of another type (ERROR_SUCCESS, but no text).
  if (status) *status = read;
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(data.data());
  // The text ends at the first NUL within the bytes read, or at `length` when there is none. For
  // example, "COM3" stored with its NUL reads back 5 bytes and gives a 4-character string. Each
  // byte becomes one Latin-1 character.
  return QString::fromLatin1(begin, static_cast<int>(std::find(begin, begin + length, '\0') - begin));
}

// Gives a value only when the read succeeds, its type is REG_DWORD and it fills exactly
// sizeof(DWORD) bytes; anything else counts as missing.
std::optional<DWORD> ReadDword(HKEY key, const char* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}


}  // namespace

CSetbenchViewer::CSetbenchViewer(CMainFrame* frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  setObjectName("view151");
  // The window's own background, and disabled controls that still read: a device is shown with its
  // controls disabled, and the engineer reads it there.
  setAutoFillBackground(true);
  setPalette(WithReadableDisabledText(palette()));
  // An off-screen line edit at x = -200 that takes the focus in showEvent, so no visible panel
  // control receives it when the view appears.
  focusEdit_ = new QLineEdit(this);
  focusEdit_->setObjectName("1020");
  focusEdit_->move(-200, 0);
  tagList = new CTagListDlg(this);
  commDevice = new CCommDeviceDlg(this);
  measDevice = new CMeasDeviceDlg(this);
  customItem = new CCustomItemDlg(this);
  // All four panels overlap at the origin and fill the view (see resizeEvent). Each starts hidden,
  // and a Show method makes the one it fills visible.
  for (QWidget* panel : Panels()) {
    panel->move(0, 0);
    panel->setAutoFillBackground(true);
    panel->hide();
  }
  // The three editing panels start disabled; the item list panel is left enabled.
  commDevice->setEnabled(false);
  measDevice->setEnabled(false);
  customItem->setEnabled(false);
}

void CSetbenchViewer::resizeEvent(QResizeEvent* event) {
  // Every panel is resized, hidden or not, so a panel shown later already fits the view.
  for (QWidget* panel : Panels()) panel->resize(event->size());
  QWidget::resizeEvent(event);
}

void CSetbenchViewer::showEvent(QShowEvent* event) {
  focusEdit_->setFocus();
  // The edit is moved back to x = -200 on each show, so taking the focus never brings it into
  // sight.
  focusEdit_->move(-200, 0);
  QWidget::showEvent(event);
}

void CSetbenchViewer::OnInitialUpdate() {
  frame_->CreateDeviceTree();
  frame_->LoadTree();
}

// For a panel in new-device mode, only the address box is enabled. Otherwise the panel is filled
// from the node's key and locked. Either way the panel is then shown, the other three are hidden,
// and the caption becomes text::kCommPanelCaption plus `secondText`.
void CSetbenchViewer::ShowCommDevice(const QString& nodeText, const QString& secondText, int notificationCode) {
  CCommDeviceDlg* panel = commDevice;
  // Said once while the panel shows the node, which the tree shows again whenever it takes the
  // focus back (after a menu, say).
  const bool toldAlready = panel->isVisible() && panel->goneNode == nodeText && notificationCode != kNotifyFeatures;
  panel->goneNode.clear();
  panel->upDown->setEnabled(false);
  panel->rs232->setEnabled(false);
  panel->rs485->setEnabled(false);
  LSTATUS opened = ERROR_SUCCESS;
  if (panel->newDevice) {
    panel->kindList->setEnabled(false);
    panel->addressBox->setEnabled(true);
  } else {
    // Whether the address box takes the node text depends on the RS232 box as the previously shown
    // device left it. A stored locator further down may replace it.
    if (!panel->rs232->isChecked()) panel->addressBox->setEditText(nodeText);
    ScopedKey key;
    opened = RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + Latin1(nodeText), KEY_READ,
                          key.out());
    if (opened == ERROR_SUCCESS) {
      LSTATUS status = 0;
      const auto serial = ReadText(key.get(), tree::kSerial, 61, &status);
      // Any failed read of the serial value, a missing one included, shows the system text for
      // that status. A text value instead sets the RS232 or RS485 choice.
      if (status != ERROR_SUCCESS) {
        frame_->Boxes().Show(SystemErrorText(status), "Error", MsgButtons::Ok, MsgIcon::Information);
      } else if (serial) {
        // "RS232" counts only past index 0: a value that starts with it, or lacks it, checks
        // RS485.
        const bool rs232 = serial->indexOf("RS232") > 0;
        panel->rs232->setChecked(rs232);
        panel->rs485->setChecked(!rs232);
      }
      if (const auto device = ReadText(key.get(), tree::kDevice, 61)) {
        // A device text containing "CommPort" selects "PC CommPort". Any other text selects the
        // first entry that starts with it, or index -1 when none does.
        if (device->contains("CommPort"))
          panel->kindList->setCurrentIndex(panel->kindList->findText("PC CommPort"));
        else
          panel->kindList->setCurrentIndex(panel->kindList->findText(*device, Qt::MatchStartsWith));
      }
      // A missing kind reads as 4. The serial-port kind forces "PC CommPort" and clears the
      // address; any other kind puts a stored locator into the address box.
      const DWORD kind = ReadDword(key.get(), tree::kCommDevice).value_or(4);
      if (kind == static_cast<DWORD>(tree::kKindSerialPort)) {
        panel->kindList->setCurrentIndex(panel->kindList->findText("PC CommPort"));
        panel->addressBox->setEditText("");
      } else if (const auto locator = ReadText(key.get(), tree::kLocator, 61)) {
        panel->addressBox->setEditText(*locator);
      }
      // The port text always shows the number, 1000 when missing. The spin box follows only for 1
      // to 199, with its signals blocked so no valueChanged handler runs.
      const DWORD port = ReadDword(key.get(), tree::kPortNumber).value_or(1000);
      panel->portEdit->setText(QString::number(port));
      if (port >= 1 && port <= 199) {
        const QSignalBlocker quiet(panel->upDown);
        panel->upDown->setValue(static_cast<int>(port));
      }
      // The settings text is the serial value up to its first blank. For example, "9600,o,7,1
      // RS232" gives "9600,o,7,1" and, with "RS232" at index 11, checks RS232. With no blank or no
      // value, the text is empty.
      const QString settings = serial ? *serial : QString();
      const int blank = settings.indexOf(' ');
      panel->settings->setText(blank >= 0 ? settings.left(blank) : QString());
      panel->shownKey = nodeText;
    } else {
      // The panel used to keep the device shown before under this node's caption, and Apply wrote
      // those values into that device.
      panel->ShowNoDevice(nodeText);
    }
    // For an existing device, kind and address stay locked and the panel starts unmodified,
    // whether or not the key opened.
    panel->kindList->setEnabled(false);
    panel->addressBox->setEnabled(false);
    panel->modified = false;
  }
  panel->show();
  panel->EnableApply(false);
  tagList->hide();
  measDevice->hide();
  customItem->hide();
  panel->kindList->setFocus();
  // On a failed open, the caption is still set and the failure is reported unless it was already
  // told. The method then returns before the advanced properties.
  if (opened != ERROR_SUCCESS) {
    panel->SetCaption(QString(text::kCommPanelCaption) + secondText);
    if (!toldAlready) ShowKeyNotOpened(frame_->Boxes(), opened, StoredThing::CommDevice, Latin1(nodeText));
    return;  // nor are its advanced properties shown
  }
  if (notificationCode == kNotifyFeatures)
    OpenAdvancedProperties(this, frame_->Boxes(), std::string(tree::kCommDevicesBasePath) + Latin1(nodeText),
                           secondText);
  panel->SetCaption(QString(text::kCommPanelCaption) + secondText);
}

// Model and address come first from the device name via SplitMeasDeviceName; stored values of the
// device key then override the standard, the model and the item set. The panel's `modified` flag
// is saved here and restored at the end, so filling the controls leaves it as it was.
void CSetbenchViewer::ShowMeasurementDevice(const QString& deviceName, const QString& commDeviceName) {
  CMeasDeviceDlg* panel = measDevice;
  const QString path = commDeviceName + "\\" + deviceName;
  const bool toldAlready = panel->isVisible() && panel->goneNode == path;
  panel->goneNode.clear();
  panel->commList->setEnabled(false);
  panel->modelList->setEnabled(false);
  const bool wasModified = panel->modified;
  panel->shownComm = commDeviceName;
  panel->shownDevice = deviceName;
  panel->show();
  ScopedKey device;
  const LSTATUS opened = RegOpenKeyEx(
      HKEY_LOCAL_MACHINE, std::string(tree::kCommDevicesBasePath) + Latin1(commDeviceName) + "\\" + Latin1(deviceName),
      KEY_READ, device.out());
  // On a failed open, the panel shows no device for the combined path, and the focus is not moved
  // to it.
  if (opened != ERROR_SUCCESS) {
    // Filled from the node's name alone, the panel offered a device that is gone, and under the first
    // of the other communication devices when its own was gone too.
    panel->ShowNoDevice(path);
    if (!toldAlready) ShowKeyNotOpened(frame_->Boxes(), opened, StoredThing::MeasDevice, Latin1(path));
    return;  // the focus stays in the tree: given to the panel that then takes no input, it went astray
  }
  panel->commStd->setFocus();

  const SplitDeviceName split = SplitMeasDeviceName(Latin1(deviceName));
  SelectStartingWith(panel->modelList, QString::fromLatin1(split.model.c_str()));
  // ModelChange runs for the model taken from the name, before the stored values below adjust the
  // lists.
  panel->ModelChange();
  {
    const QSignalBlocker quiet(panel->upDown);
    // The spin box gets only the low 16 bits of the address, while the unit address text shows the
    // whole number.
    panel->upDown->setValue(static_cast<int>(split.address & 0xFFFF));
  }
  panel->unitAddress->setText(QString::number(split.address));
  panel->unitAddress->setEnabled(false);
  panel->upDown->setEnabled(false);
  panel->tagSetList->setEnabled(false);

  // The list is refilled in enumeration order with each name inserted sorted, and the loop stops
  // at this panel's own device. A name too long for the 30-byte buffer returns ERROR_MORE_DATA and
  // is skipped. Any other failure, the end of the keys included, ends the loop.
  panel->commList->clear();
  bool mayChangeStd = true;
  ScopedKey base;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tree::kCommDevicesBasePath, KEY_READ, base.out()) == ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      std::array<char, 30> name{};
      DWORD length = name.size();
      const LSTATUS read = RegEnumKeyEx(base.get(), index, name.data(), &length, nullptr, nullptr);
      if (read == ERROR_MORE_DATA) continue;
      if (read != ERROR_SUCCESS) break;
      const QString text = QString::fromLatin1(name.data(), static_cast<int>(length));
      AddSorted(panel->commList, text);
      if (text == commDeviceName) {
        panel->commList->setCurrentIndex(panel->commList->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
        // The standard stays changeable only under a communication device whose name contains
        // "CommPort". It also stays changeable when the base key cannot be opened or its own
        // device is never reached.
        if (!text.contains("CommPort")) mayChangeStd = false;
        break;
      }
    }
  }
  // Defaults to RS485 for a nonzero address and RS232 for zero. A Modbus value of any text then
  // picks MODBUS, and a stored standard picks the first entry starting with it. Each later rule
  // wins, but only when its entry exists.
  panel->commStd->setCurrentIndex(panel->commStd->findText(split.address != 0 ? "RS485" : "RS232"));
  if (ReadText(device.get(), tree::kModbus, 31)) {
    const int modbus = panel->commStd->findText("MODBUS");
    if (modbus >= 0) panel->commStd->setCurrentIndex(modbus);
  }
  if (const auto std = ReadText(device.get(), tree::kCommStd, 31)) {
    const int found = panel->commStd->findText(*std, Qt::MatchStartsWith);
    if (found >= 0) panel->commStd->setCurrentIndex(found);
  }
  panel->commStd->setEnabled(mayChangeStd);
  // The stored model comes before the stored item set: the model guessed from the key name (a bare
  // "KPMD" reads as model "KP") showed another model's item sets, in which the stored one was not.
  if (const auto model = ReadText(device.get(), tree::kDevice, 50)) {
    const int found = panel->modelList->findText(*model, Qt::MatchStartsWith);
    // RefillTagSets runs only when the stored model moves the selection, so the item-set list
    // belongs to that model before the stored set is looked up.
    if (found >= 0 && found != panel->modelList->currentIndex()) {
      panel->modelList->setCurrentIndex(found);
      panel->RefillTagSets();
    }
    // The edit text shows the stored model even when no entry starts with it.
    panel->modelList->setEditText(*model);
  }
  // The first item set is chosen, or none for an empty list. A stored set that starts an entry
  // then replaces it.
  panel->tagSetList->setCurrentIndex(panel->tagSetList->count() ? 0 : -1);
  if (const auto set = ReadText(device.get(), tree::kTagSet, 50)) {
    const int found = panel->tagSetList->findText(*set, Qt::MatchStartsWith);
    if (found >= 0) panel->tagSetList->setCurrentIndex(found);
  }
  panel->modified = wasModified;
  panel->EnableForEditing(false);
}

}  // namespace talvern::setbench
