#pragma once
// The one application object of a Qt test program, made on first use (windows need it, and a
// program may make only one).
#include <QApplication>

namespace talvern::testing {

inline QApplication& QtApp() {
  static int argc = 1;
  static char name[] = "talvern_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace talvern::testing
