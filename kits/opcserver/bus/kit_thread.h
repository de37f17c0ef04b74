#pragma once
// The thread on which a kit's bus objects live. The host may or may not run a Qt event loop (the
// server has a QApplication, a test or the data logger may have none), so each kit keeps its own
// thread with its own QEventLoop. When the process has no QCoreApplication yet, the kit creates one
// on its thread and keeps it for the life of the process.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

class QObject;
class QEventLoop;

namespace talvern::opcbus {

class KitThread {
 public:
  // The process's kit thread of this library; started on first use.
  static KitThread& Instance();

  bool IsKitThread() const;
  // Runs fn on the kit thread and waits for it; runs it at once when called on the kit thread.
  void RunSync(const std::function<void()>& fn);
  void Post(std::function<void()> fn);
  // Work to do on the kit thread before it ends (closing bus connections).
  void AddShutdownHook(std::function<void()> hook);
  // Closes down at process end, before Qt's own statics go; idempotent.
  void Shutdown();

 private:
  KitThread() = default;
  void Start();
  void Run();

  std::shared_mutex life_;   // guards context_/stopped_ against the thread's end
  std::mutex hooksMutex_;
  std::thread thread_;
  std::thread::id threadId_;
  QObject* context_ = nullptr;
  QEventLoop* loop_ = nullptr;
  std::function<void()> hooks_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace talvern::opcbus
