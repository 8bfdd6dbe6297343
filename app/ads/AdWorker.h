// A background thread for the advertisement server's slow calls (reachability probes,
// connects, queries), so that the window keeps answering while they run. Jobs run one at a
// time in the order they were posted; each result is handed back on the receiver's thread
// through its event loop.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>

namespace lapora {

class TAdWorker {
 public:
  TAdWorker();
  // Runs the jobs still queued, then stops the thread. Results not yet delivered are
  // dropped with the receiver's pending events when the receiver goes.
  ~TAdWorker();
  TAdWorker(const TAdWorker&) = delete;
  TAdWorker& operator=(const TAdWorker&) = delete;

  // Runs job on the worker thread, then done(result) on the receiver's thread; when the job
  // raises, failed(message) runs there instead. The receiver must outlive the worker.
  template <class R>
  void Run(QObject* receiver, std::function<R()> job, std::function<void(R)> done,
           std::function<void(const QString&)> failed) {
    Post([receiver, job = std::move(job), done = std::move(done),
          failed = std::move(failed)]() mutable {
      try {
        auto result = std::make_shared<R>(job());
        QMetaObject::invokeMethod(
            receiver, [done, result] { done(std::move(*result)); }, Qt::QueuedConnection);
      } catch (const std::exception& error) {
        QString message = QString::fromUtf8(error.what());
        QMetaObject::invokeMethod(
            receiver, [failed, message] { failed(message); }, Qt::QueuedConnection);
      }
    });
  }

  // Runs job on the worker thread and waits for it (for shutting down); an error that it
  // raises is raised again here.
  void RunAndWait(const std::function<void()>& job);

  bool IsWorkerThread() const { return QThread::currentThread() == &FThread; }

 private:
  void Post(std::function<void()> job);

  QThread FThread;
  std::unique_ptr<QObject> FContext;  // lives in FThread; its events are the jobs
};

}  // namespace lapora
