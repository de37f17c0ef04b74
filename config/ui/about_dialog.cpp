#include "config/ui/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

#include "config/store/about_version.h"

namespace talvern::setbench {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("dialog100");
  setWindowTitle("About TALVERN OPC Server");
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  layout->addWidget(icon, 0, 0, 2, 1);
  auto* version = new QLabel(QString::fromLatin1(AboutVersionLine().c_str()), this);
  version->setObjectName("1111");
  layout->addWidget(version, 0, 1);
  layout->addWidget(new QLabel("Configuration tool of the TALVERN Kyrel OPC Server", this), 1, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons, 2, 0, 1, 2);
}

}  // namespace talvern::setbench
