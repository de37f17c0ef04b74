#pragma once
// How the Setbench UI tests fill in a form: as a user would, through the widgets' own signals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace talvern::setbench::form_input {

// Picks the entry with exactly this text and announces it as a user's choice.
inline void Choose(QComboBox* box, const QString& text) {
  const int index = box->findText(text, Qt::MatchExactly);
  ASSERT_GE(index, 0) << text.toStdString();
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Replaces the text by typing it and ends the edit; `focusFirst` gives the box the focus before,
// for forms that act on where the focus is.
inline void Type(QLineEdit* edit, const QString& text, bool focusFirst = false) {
  if (focusFirst) edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  // Key by key with the character each key gives, beyond ASCII too, as a keyboard layout sends them.
  for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  emit edit->editingFinished();
}

}  // namespace talvern::setbench::form_input
