/*
 * Implements the Prompts seam with Qt's static modal boxes, each shown over parent_, converting
 * the std::string arguments to QString and any typed answer back to std::string.
 */
#include "logger/prompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace talvern::logger {

void DialogPrompts::Message(const std::string& title, const std::string& text) {
  QMessageBox::information(parent_, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
}

// Only the Yes button gives true; No, and a box closed any other way, give false.
bool DialogPrompts::AskYesNo(const std::string& title, const std::string& text) {
  return QMessageBox::question(parent_, QString::fromStdString(title), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> DialogPrompts::Input(const std::string& title, const std::string& prompt,
                                                const std::string& defaultText) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent_, QString::fromStdString(title), QString::fromStdString(prompt),
                                               QLineEdit::Normal, QString::fromStdString(defaultText), &ok);
  // ok stays false when the box is cancelled, so cancelling yields nothing, while an accepted
  // empty field yields an empty string.
  if (!ok) return std::nullopt;
  return answer.toStdString();
}

void DialogPrompts::Beep() { QApplication::beep(); }

}  // namespace talvern::logger
