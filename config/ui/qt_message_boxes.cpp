/*
 * Shows a modal QMessageBox for the store's MessageBoxes interface: Latin-1 texts are converted,
 * the icon and button set are mapped to Qt's, and the button pressed is mapped back to an answer.
 */
#include "config/ui/qt_message_boxes.h"

#include <QMessageBox>

#include "config/store/setbench_texts.h"
#include "widgets/box_placement.h"

namespace talvern::setbench {

MsgAnswer QtMessageBoxes::Show(const std::string& text, const std::string& caption, MsgButtons buttons,
                               MsgIcon icon) {
  QMessageBox box(owner_);
  // The owner may not be shown yet (the first start's notice) or ever (the document class).
  widgets::OpenCentredOnOwner(&box);
  box.setText(QString::fromLatin1(text.c_str()));
  box.setWindowTitle(QString::fromLatin1(caption.empty() ? text::kAppTitle : caption.c_str()));
  // Any icon other than Information and Exclamation shows none.
  box.setIcon(icon == MsgIcon::Information   ? QMessageBox::Information
              : icon == MsgIcon::Exclamation ? QMessageBox::Warning
                                             : QMessageBox::NoIcon);
  switch (buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoDefaultNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::No);
      break;
    case MsgButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    // Any other result, Ok included, is answered as Ok.
    default: return MsgAnswer::Ok;
  }
}

}  // namespace talvern::setbench
