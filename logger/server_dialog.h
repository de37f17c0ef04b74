#pragma once
// Dialog ("Select Server"): the OPC servers registered on this machine; a click connects to one.
#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace talvern::logger {

class frmDataLogger;

class Dialog : public QDialog {
 public:
  // Loading the dialog runs the first server search.
  explicit Dialog(frmDataLogger& main);

  void SetupServerList();
  // A click on the entry at that row (the user's, or one the start-up machine makes).
  void List1Click(int row);
  void ReaccessList1();
  std::int32_t CheckItems();

  std::int32_t ServerListReady = 0;
  std::int32_t NoClick = 0;
  std::int16_t mynumitems = 0;
  std::int32_t FoundList = 0;

  QLabel* Label1;
  QListWidget* List1;
  QPushButton* OKButton;
  QPushButton* CancelButton;
  QLineEdit* Text1;

  const std::string& SelectedServer() const { return selectedServer_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  frmDataLogger& main_;
  std::string selectedServer_;
};

}  // namespace talvern::logger
