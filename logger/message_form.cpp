/*
 * A frameless, fixed-size tool window holding one centred, word-wrapped label whose text SetMsg
 * replaces.
 */
#include "logger/message_form.h"

#include <QLabel>

namespace talvern::logger {

frmMessage::frmMessage(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName("frmMessage");
  setFixedSize(420, 60);
  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  Label1->setGeometry(4, 4, 412, 52);
}

void frmMessage::SetMsg(const std::string& s) { Label1->setText(QString::fromStdString(s)); }

}  // namespace talvern::logger
