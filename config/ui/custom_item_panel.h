#pragma once
// The custom item editor: an item whose request, types, access and equation arguments are typed in,
// on the tabs "Main", "Read Parse" and "Write Parse".
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "config/store/custom_item_definition.h"
#include "config/store/message_boxes.h"

namespace talvern::setbench {

class CCustomItemDlg : public QWidget {
 public:
  explicit CCustomItemDlg(QWidget* parent);

  enum Page { kMain = 0, kReadParse = 1, kWriteParse = 2 };

  // With the flag on the panel takes a new item; off, nothing in it takes input.
  void Reset(bool enable);
  void EquationChange();
  void TabChange(int page);
  // True when the item was stored; a refusal or a failed write has shown its message.
  bool Apply();

  QTabBar* tabs;
  QComboBox* equationList;
  QLineEdit* itemName;
  QSpinBox* responseType;
  QSpinBox* deviceType;
  QCheckBox* readable;
  QCheckBox* writable;
  QCheckBox* onCall;
  QCheckBox* readOnce;
  QLineEdit* request;
  QLineEdit* readExpression;
  QLineEdit* writeExpression;
  std::array<QLabel*, kArgumentsPerSide> argumentLabels{};
  std::array<QLineEdit*, kArgumentsPerSide> argumentEdits{};
  QPushButton* apply;

  bool modified = false;
  QString deviceName = "User01";
  QString commDeviceName;
  MessageBoxes* boxes = nullptr;
  // The frame's writer (0 when stored) and its look for the item name in the target device.
  std::function<long(const std::string& definition)> writeItem;
  std::function<bool(const QString& name)> isDuplicate;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Side { Read, Write };
  void ApplyRow(Side side, bool applyAccess);
  void StoreArguments();
  // The stores take the arguments of the equation chosen from those of the equation before.
  void CarryArguments(int equation);
  void ShowPage(int page);
  void EvaluateApply();
  void SetMainEnabled(bool enable);

  QFormLayout* pageForm_;  // the tab page "page": the rows of every tab, those of the tab shown visible
  std::array<std::pair<int, int>, 3> pageRows_{};  // rows [first, end) of each tab
  // As typed: text beyond 8 bits is refused by Apply, not turned into '?' on the way.
  std::array<QString, kArgumentsPerSide> readStore_{};
  std::array<QString, kArgumentsPerSide> writeStore_{};
  int storedEquation_ = 0;  // the equation whose arguments the stores hold
  std::vector<ArgumentDescriptor> descriptors_;
  std::size_t readCount_ = 0;
  std::size_t writeCount_ = 0;
  int page_ = kMain;
  bool filling_ = false;
};

}  // namespace talvern::setbench
