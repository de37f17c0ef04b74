#pragma once
#include <QApplication>

namespace talvern::widgets::testing {

// The one application object of the test program, made on first use.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "widgets_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace talvern::widgets::testing
