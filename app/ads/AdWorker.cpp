// The advertisement worker thread.
#include "AdWorker.h"

namespace lapora {

// FContext is moved to the thread before the thread starts, so every job queued to it runs on
// FThread.
TAdWorker::TAdWorker() : FContext(std::make_unique<QObject>()) {
  FThread.setObjectName("lapora-ads");
  FContext->moveToThread(&FThread);
  FThread.start();
}

TAdWorker::~TAdWorker() {
  // A quit posted behind the jobs lets them finish first.
  QMetaObject::invokeMethod(
      FContext.get(), [this] { FThread.quit(); }, Qt::QueuedConnection);
  // wait returns once the queued quit has run. FContext is destroyed only after its thread has
  // stopped.
  FThread.wait();
  FContext.reset();
}

void TAdWorker::Post(std::function<void()> job) {
  QMetaObject::invokeMethod(FContext.get(), std::move(job), Qt::QueuedConnection);
}

void TAdWorker::RunAndWait(const std::function<void()>& job) {
  // A blocking queued call made from the worker thread to itself would deadlock, so such a job
  // runs directly.
  if (IsWorkerThread()) {
    job();
    return;
  }
  // error is captured by reference. This works because the caller blocks until the lambda has run.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      FContext.get(),
      [&] {
        try {
          job();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

}  // namespace lapora
