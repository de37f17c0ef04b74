/*
 * Builds the version box and the About box from shared helpers for the icon, plain-text labels and
 * the OK button. Each control's object name is its dialog number in decimal.
 */
#include "server/app/info_boxes.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/app/app_texts.h"
#include "widgets/box_placement.h"
#include "widgets/program_icon.h"

namespace talvern::server {

namespace {

QString Id(int number) { return QString::number(number); }

QLabel* IconLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("icon");
  label->setPixmap(ServerIcon().pixmap(32, 32));
  return label;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text shows a version string or a path containing markup characters literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// With hides true, OK only hides the box, so the frame's kept version box can be shown again. With
// hides false, accept ends the About box's modal exec.
QPushButton* OkButton(QDialog* dialog, bool hides) {
  auto* ok = new QPushButton(kOk, dialog);
  ok->setObjectName(Id(kOkButtonId));
  ok->setDefault(true);
  // The lambda captures the dialog itself, and the connection's context is that dialog, so it ends
  // with the dialog.
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, hides] {
    if (hides) {
      dialog->hide();
    } else {
      dialog->accept();
    }
  });
  return ok;
}

}  // namespace

QIcon ServerIcon() { return widgets::LetterIcon('K', QColor(0, 90, 160)); }

CVersionDlg::CVersionDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(Id(kVersionDialogId));
  setWindowTitle(kVersionCaption);
  // Modeless: the frame shows and raises the box without blocking its event loop.
  setModal(false);
  version_ = new QLineEdit(this);
  version_->setObjectName(Id(kVersionEditId));
  version_->setReadOnly(true);
  location_ = new QLineEdit(this);
  location_->setObjectName(Id(kFileLocationEditId));
  location_->setReadOnly(true);

  auto* grid = new QGridLayout(this);
  // The box has a fixed size of its own; the layout only arranges within it.
  grid->setSizeConstraint(QLayout::SetNoConstraint);
  QLabel* standards = PlainLabel(kStandardsLabel, this);
  standards->setWordWrap(true);
  // The icon spans rows 0 and 1 of column 0, beside the product and standards texts.
  grid->addWidget(IconLabel(this), 0, 0, 2, 1);
  grid->addWidget(PlainLabel(kProductLabel, this), 0, 1);
  grid->addWidget(standards, 1, 1);
  grid->addWidget(version_, 2, 1);
  grid->addWidget(PlainLabel(kFileLocationLabel, this), 3, 0);
  grid->addWidget(location_, 3, 1);
  grid->addWidget(OkButton(this, true), 4, 1, Qt::AlignRight);
}

// Each call replaces both texts, so reopening the kept box shows the current version.
void CVersionDlg::SetTexts(const QString& versionText, const QString& executablePath) {
  version_->setText(QString(kVersionPrefix) + versionText);
  location_->setText(executablePath);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(Id(kAboutDialogId));
  setWindowTitle(kAboutCaption);
  setModal(true);
  // Its owner is the hidden frame.
  widgets::OpenCentredOnOwner(this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(IconLabel(this), 0, 0, 2, 1);
  grid->addWidget(PlainLabel(kAboutProduct, this), 0, 1);
  grid->addWidget(PlainLabel(QString(), this), 1, 1);
  // The About box puts its OK button on row 0, column 2, at the product text's right.
  grid->addWidget(OkButton(this, false), 0, 2);
}

}  // namespace talvern::server
