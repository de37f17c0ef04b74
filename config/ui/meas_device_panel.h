#pragma once
// The measurement device panel: model, comm standard, unit address and item set of one instrument.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "config/store/meas_device_writer.h"
#include "config/store/message_boxes.h"
#include "config/ui/up_down_control.h"

namespace talvern::setbench {

class CMeasDeviceDlg : public QWidget {
 public:
  explicit CMeasDeviceDlg(QWidget* parent);

  void SetCaption(const QString& caption);
  // Mode 0 every family, 1 single-point families, 2 multipoint families.
  void RefillModels(int mode);
  void RefillTagSets();
  void ModelChange();
  void MarkModified();
  void EnableForEditing(bool enable);
  // For a node whose key cannot be read: the device's fields emptied (the others at the panel's
  // first values) and the panel taking no input, so that nothing is applied in the node's name.
  void ShowNoDevice(const QString& node);
  // The panel's data for the writer; none when the item set, comm standard, communication device
  // or model is empty.
  std::optional<MeasDeviceInput> DeviceData() const;
  // Hands the data to the frame's writer.
  MeasDeviceResult AddDevice();
  long UnitAddress() const { return upDown->value(); }

  QComboBox* commList;      // 1003
  QComboBox* modelList;     // 1004
  QLineEdit* unitAddress;   // 1005
  CUpDownCtrl* upDown;      // 1006
  QComboBox* commStd;       // 1015
  QComboBox* tagSetList;    // 1039 "Property List"
  QPushButton* apply;

  bool modified = false;
  bool addMode = false;
  // The stored device shown (set when a device node is shown, cleared by Add): only that device may
  // be rewritten over its own key.
  QString shownComm;
  QString shownDevice;
  QString goneNode;  // the node the panel shows as not readable ("COM5\\KPMD01"), after it said so
  std::function<MeasDeviceResult(const MeasDeviceInput&)> addDevice;  // the frame's writer
  std::function<void()> onApply;                                      // the frame's save routine
  MessageBoxes* boxes = nullptr;  // asks about unsaved values when the panel is hidden

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* caption_;
  bool filling_ = false;
  long storeError_ = 0;  // of the last Add Device
};

// The model's short name: the text without leading blanks, cut before its first blank, or before a
// '/' or '(' that comes earlier; a text without a blank is taken whole.
std::string ModelShortName(const std::string& modelText);

}  // namespace talvern::setbench
