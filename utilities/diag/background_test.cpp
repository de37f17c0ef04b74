#include "utilities/diag/background_test.h"

namespace talvern::diag {

void BackgroundTest::Start(Body body, Deliver deliver) {
  Stop();
  stop_ = std::make_unique<platform::Event>(true, false);
  thread_ = std::thread([body = std::move(body), deliver = std::move(deliver), stop = stop_.get()] {
    OutputLines out;  // this thread's own: the window's list is only touched on its thread
    out.onAdded = [&deliver](const std::string& line) { deliver(line, false); };
    body(out, *stop);
    deliver({}, true);
  });
}

void BackgroundTest::Stop() {
  if (stop_) stop_->Set();
  if (thread_.joinable()) thread_.join();
  stop_.reset();
}

}  // namespace talvern::diag
