#pragma once
// The communications device panel: kind, address, port, serial bus and settings of one device.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>

#include "config/ui/up_down_control.h"

namespace talvern::setbench {

class CCommDeviceDlg : public QWidget {
 public:
  explicit CCommDeviceDlg(QWidget* parent);

  void SetCaption(const QString& caption);
  QString Caption() const { return caption_->text(); }
  // The selection handler of the kind list, and the update the frame runs after it set a kind.
  void KindChange();
  void KindUpdate();
  void MarkModified();
  void EnableApply(bool enable) { apply->setEnabled(enable); }
  // For a node whose key cannot be read: the fields emptied and the panel taking no input, so that
  // nothing of the device shown before can be applied in the node's name.
  void ShowNoDevice(const QString& node);

  QComboBox* kindList;     // 1003
  QComboBox* addressBox;   // 1032
  QLineEdit* portEdit;     // 1033
  CUpDownCtrl* upDown;     // 1038
  QRadioButton* rs232;     // 1034
  QRadioButton* rs485;     // 1035
  QLineEdit* settings;     // 1041
  QPushButton* change;     // opens the Communications Settings dialog
  QPushButton* apply;      // 1053

  bool modified = false;
  bool newDevice = false;
  // The key of the stored device the panel was filled from; an edit is written there and nowhere
  // else. Empty while the panel holds a new device or none.
  QString shownKey;
  QString goneNode;  // the node the panel shows as not readable, after it said so
  QString rememberedAddress;  // the address text as it was when the address box took the focus
  std::function<int()> onApply;  // the frame's save routine; 0 when the values were taken

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddressToList();
  void ShownOrHidden();
  QLabel* caption_;
  bool filling_ = false;
};

}  // namespace talvern::setbench
