#pragma once
// A test that waits on its peer (the web page, the comm port) runs on a thread of its own, so the
// window stays responsive: its lines go out through `deliver` in the order it adds them, and a stop
// ends its waits at once. One test at a time.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync/event.h"
#include "utilities/diag/output_lines.h"

namespace talvern::diag {

class BackgroundTest {
 public:
  // Runs on the test's thread; every wait inside it includes `stop`.
  using Body = std::function<void(OutputLines& out, platform::Waitable& stop)>;
  // Called on the test's thread for each line, and once more with `finished` set after the last.
  using Deliver = std::function<void(const std::string& line, bool finished)>;

  BackgroundTest() = default;
  ~BackgroundTest() { Stop(); }
  BackgroundTest(const BackgroundTest&) = delete;
  BackgroundTest& operator=(const BackgroundTest&) = delete;

  // Stops a test still running, then starts `body`.
  void Start(Body body, Deliver deliver);
  // Sets the stop and waits for the thread, which then ends within one step of its test.
  void Stop();

 private:
  std::unique_ptr<platform::Event> stop_;
  std::thread thread_;
};

}  // namespace talvern::diag
