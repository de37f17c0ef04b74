#pragma once
// dlgFileSave ("Enter Filename to store Logged Data"): writes both running logs to a text file.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace talvern::logger {

class frmDataLogger;

class dlgFileSave : public QDialog {
 public:
  explicit dlgFileSave(frmDataLogger& main);

  // The folder File1 lists, as a Windows path.
  const std::string& Folder() const { return folder_; }
  void RefreshFiles();
  void File1Click(int row);
  void OKButtonClick();

  QLabel* Label1;
  QLineEdit* Text1;
  QListWidget* File1;
  QPushButton* OKButton;
  QPushButton* CancelButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  frmDataLogger& main_;
  std::string folder_;
};

}  // namespace talvern::logger
