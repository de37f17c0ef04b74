#pragma once
// frmMessage: a small window without buttons showing one line while the program searches.
#include <QWidget>
#include <string>

class QLabel;

namespace talvern::logger {

class frmMessage : public QWidget {
 public:
  explicit frmMessage(QWidget* owner);
  void SetMsg(const std::string& s);

  QLabel* Label1;
};

}  // namespace talvern::logger
