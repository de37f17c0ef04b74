/*
 * Builds the about dialog as a two-column grid. The application icon spans the first two rows on
 * the left, with the version line and a description beside it. An OK button spans the bottom row
 * and accepts, closing the dialog.
 */
#include "config/ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include "config/store/about_version.h"
#include "config/ui/setbench_app.h"
#include "widgets/caption_fit.h"

namespace talvern::setbench {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("dialog100");
  setWindowTitle("About TALVERN OPC Server");
  widgets::OpenWideEnoughForCaption(this);
  auto* layout = new QGridLayout(this);
  // Room between the icon and the text, and as much again beside the text's end.
  constexpr int kGap = 12;
  QMargins margins = layout->contentsMargins();
  margins.setRight(margins.right() + kGap);
  layout->setContentsMargins(margins);
  layout->setHorizontalSpacing(kGap);
  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  // Aligned top-left so the 32-pixel icon stays beside the first line instead of centring across
  // both rows.
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignLeft | Qt::AlignTop);
  // The version text is read as Latin-1 bytes.
  auto* version = new QLabel(QString::fromLatin1(AboutVersionLine().c_str()), this);
  version->setObjectName("1111");
  layout->addWidget(version, 0, 1);
  layout->addWidget(new QLabel("Configuration tool of the TALVERN Kyrel OPC Server", this), 1, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons, 2, 0, 1, 2);
}

}  // namespace talvern::setbench
