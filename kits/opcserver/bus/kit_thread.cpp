/*
 * Runs one process-wide Qt event loop on its own thread and lets other threads run work there,
 * either blocking with RunSync or queued with Post. Instance starts the thread on first use and
 * waits until the loop's context object exists; work is invoked on that object, so it runs on the
 * kit thread. Hooks gathered by AddShutdownHook run on the kit thread after the loop quits, before
 * the loop and context pointers are cleared. Shutdown takes life_ exclusively, so it waits while a
 * RunSync or Post holds it shared between its check and its invoke.
 */
#include "kits/opcserver/bus/kit_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <cstdlib>
#include <future>

#include "kits/opcserver/bus/opc_bus.h"

namespace talvern::opcbus {

namespace {
void ShutdownAtExit() { KitThread::Instance().Shutdown(); }
}  // namespace

KitThread& KitThread::Instance() {
  // Never destroyed: the thread is closed by Shutdown at exit or when the host's application
  // object goes, whichever comes first.
  static KitThread* instance = [] {
    auto* k = new KitThread();
    k->Start();
    return k;
  }();
  return *instance;
}

void KitThread::Start() {
  std::promise<void> ready;
  auto done = ready.get_future();
  // ready is captured by reference, which holds only because Start waits on done before it
  // returns.
  thread_ = std::thread([this, &ready] {
    threadId_ = std::this_thread::get_id();
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "talvern-opc-kit";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);  // kept for the life of the process
    } else {
      // When the host owns the application object, its post routines also run Shutdown, so the
      // thread stops when that object goes.
      qAddPostRoutine(ShutdownAtExit);
    }
    RegisterBusTypes();
    QEventLoop loop;
    QObject context;
    loop_ = &loop;
    context_ = &context;
    ready.set_value();
    loop.exec();
    std::function<void()> hooks;
    {
      std::lock_guard lock(hooksMutex_);
      hooks = std::move(hooks_);
    }
    if (hooks) hooks();
    context_ = nullptr;
    loop_ = nullptr;
  });
  done.wait();
  started_ = true;
}

bool KitThread::IsKitThread() const { return std::this_thread::get_id() == threadId_; }

void KitThread::RunSync(const std::function<void()>& fn) {
  // On the kit thread fn runs directly, since a blocking queued call there would wait on its own
  // loop forever.
  if (IsKitThread()) {
    fn();
    return;
  }
  std::shared_lock lock(life_);
  // After Shutdown, or before the context exists, the work is dropped without running.
  if (stopped_ || !context_) return;
  QMetaObject::invokeMethod(context_, fn, Qt::BlockingQueuedConnection);
}

void KitThread::Post(std::function<void()> fn) {
  if (IsKitThread()) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
    return;
  }
  std::shared_lock lock(life_);
  if (stopped_ || !context_) return;
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void KitThread::AddShutdownHook(std::function<void()> hook) {
  static std::once_flag atExit;
  // Registered after the first bus connection exists, so it runs before Qt's bus statics go.
  std::call_once(atExit, [] { std::atexit(ShutdownAtExit); });
  std::lock_guard lock(hooksMutex_);
  if (!hooks_) {
    hooks_ = std::move(hook);
  } else {
    hooks_ = [first = std::move(hooks_), second = std::move(hook)] {
      first();
      second();
    };
  }
}

void KitThread::Shutdown() {
  {
    std::unique_lock lock(life_);
    if (stopped_ || !started_) return;
    stopped_ = true;
    QMetaObject::invokeMethod(context_, [this] { loop_->quit(); }, Qt::QueuedConnection);
  }
  // A thread cannot join itself, so Shutdown called on the kit thread detaches it instead.
  if (IsKitThread()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace talvern::opcbus
