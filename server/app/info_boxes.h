#pragma once
// The version box (modeless, kept by the main frame) and the About box (modal). Controls carry
// their dialog numbers as object names.
#include <QDialog>
#include <QString>

class QLineEdit;

namespace talvern::server {

// The product's icon, drawn rather than loaded, for the tray and both boxes.
QIcon ServerIcon();

class CVersionDlg : public QDialog {
 public:
  explicit CVersionDlg(QWidget* parent);
  // "Version " + version text, and the executable's full path.
  void SetTexts(const QString& versionText, const QString& executablePath);

 private:
  QLineEdit* version_;
  QLineEdit* location_;
};

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent);
};

}  // namespace talvern::server
