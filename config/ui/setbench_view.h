#pragma once
// The form view: hosts the four editor panels, one shown at a time, loads the tree on its first
// update and fills the panels from the registry.
#include <QLineEdit>
#include <QWidget>
#include <array>

#include "config/ui/comm_device_panel.h"
#include "config/ui/custom_item_panel.h"
#include "config/ui/meas_device_panel.h"
#include "config/ui/tag_list_panel.h"

namespace talvern::setbench {

class CMainFrame;

class CSetbenchViewer : public QWidget {
 public:
  CSetbenchViewer(CMainFrame* frame, QWidget* parent);

  // Creates the tree, then loads the configuration into it (the frame clears it before a reload).
  void OnInitialUpdate();
  void ShowCommDevice(const QString& nodeText, const QString& secondText, int notificationCode);
  void ShowMeasurementDevice(const QString& deviceName, const QString& commDeviceName);

  CTagListDlg* tagList;
  CCommDeviceDlg* commDevice;
  CMeasDeviceDlg* measDevice;
  CCustomItemDlg* customItem;

  // The four panels, for what is done to every one of them.
  std::array<QWidget*, 4> Panels() const { return {tagList, commDevice, measDevice, customItem}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  CMainFrame* frame_;
  QLineEdit* focusEdit_;  // 1020: takes the focus outside the visible area
};

}  // namespace talvern::setbench
