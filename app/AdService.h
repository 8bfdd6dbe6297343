// The advertisement server as the windows use it: every server operation runs on the
// advertisement worker thread, and its result comes back on the user-interface thread,
// so a slow or unreachable server never freezes a window. Jobs run one at a time in the
// order they were asked for.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "AdServer.h"
#include "AdSettings.h"
#include "AdWorker.h"

namespace lapora {

class TAdService {
 public:
  explicit TAdService(const TAdSettings& settings);
  // Closes the server (waiting for a job that still runs) and stops the worker.
  ~TAdService();
  TAdService(const TAdService&) = delete;
  TAdService& operator=(const TAdService&) = delete;

  using TFailed = std::function<void(const QString& message)>;

  // Runs job on the worker, then done(result) on this thread. An error that the job raises
  // goes to failed, by default the application's error handler; done is then not called.
  template <class R>
  void Run(std::function<R(TAdServer&)> job, std::function<void(R)> done,
           TFailed failed = DefaultFailed()) {
    if (FClosed) return;
    ++FPending;
    TAdServer* server = FServer.get();
    FWorker.Run<R>(
        &FReceiver, [server, job = std::move(job)] { return job(*server); },
        [this, done = std::move(done)](R result) {
          --FPending;
          done(std::move(result));
        },
        [this, failed = std::move(failed)](const QString& message) {
          --FPending;
          failed(message);
        });
  }

  // Closes tbl_Hdetes, tbl_Hdetes_sum and the connection, waiting for the worker; later
  // requests are ignored. For leaving the program.
  void Close();

  const TAdSettings& Settings() const { return FServer->Settings; }
  // The number of jobs whose results have not come back yet.
  int Pending() const { return FPending; }

  static TFailed DefaultFailed();

 private:
  QObject FReceiver;  // results are delivered through its (UI) thread; outlives FWorker
  std::unique_ptr<TAdServer> FServer;  // used on the worker thread only
  TAdWorker FWorker;
  int FPending = 0;
  bool FClosed = false;
};

}  // namespace lapora
