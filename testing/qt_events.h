#pragma once
// Lets a Qt test's own thread serve its events until a condition holds: replies over the bus and
// timers of the code under test arrive only while events are processed.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

namespace talvern::testing {

// True once `done()` holds; false when a minute went by without it (the test then fails on its
// own expectations instead of hanging).
template <typename Done>
bool RunEventsUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

}  // namespace talvern::testing
