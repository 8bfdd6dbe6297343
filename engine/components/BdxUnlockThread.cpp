// The unlock rounds: one worker thread per process walks the open catalogs every few
// milliseconds.
#include "BdxUnlockThread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxCatalog.h"

namespace brindex {
namespace {

// The process's worker. It is never destroyed: catalogs may still close while static
// objects are torn down at exit, and an idle worker thread ends with the process.
class UnlockWorker {
 public:
  static UnlockWorker& Instance() {
    static UnlockWorker* worker = new UnlockWorker;
    return *worker;
  }

  void Add(TBdxCatalog* Catalog) {
    std::lock_guard<std::mutex> hold(FMutex);
    FCatalogs.push_back(Catalog);
    if (!FThread) FThread = std::make_unique<std::thread>([this] { Run(); });
    FWake.notify_all();
  }

  void Remove(TBdxCatalog* Catalog) {
    // A round in progress holds FMutex: after this no round reaches the catalog.
    std::lock_guard<std::mutex> hold(FMutex);
    FCatalogs.erase(std::remove(FCatalogs.begin(), FCatalogs.end(), Catalog), FCatalogs.end());
  }

 private:
  UnlockWorker() {
    // The mutex is held across fork, so that the child's copy is not left locked by a
    // round; the child has no worker thread and owns none of the parent's catalogs.
    pthread_atfork([] { Instance().FMutex.lock(); }, [] { Instance().FMutex.unlock(); },
                   [] {
                     UnlockWorker& worker = Instance();
                     worker.FCatalogs.clear();
                     // The parent's thread, which does not exist here.
                     worker.FParentThread = worker.FThread.release();
                     worker.FMutex.unlock();
                   });
  }

  void Run() {
    std::unique_lock<std::mutex> hold(FMutex);
    for (;;) {
      if (FCatalogs.empty()) {
        FWake.wait(hold, [this] { return !FCatalogs.empty(); });
        continue;
      }
      FWake.wait_for(hold, std::chrono::milliseconds(TBdxUnlockThread::kRoundMs));
      const int64_t tick = TBdxBaseTable::TickCount();
      for (TBdxCatalog* catalog : FCatalogs) catalog->ReleaseStaleLocks(tick);
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::vector<TBdxCatalog*> FCatalogs;   // guarded by FMutex
  std::unique_ptr<std::thread> FThread;  // guarded by FMutex; runs for the process's life
  std::thread* FParentThread = nullptr;  // in a forked child: the object, never joined
};

}  // namespace

TBdxUnlockThread::TBdxUnlockThread(TBdxCatalog& Catalog) : FCatalog(&Catalog) {
  UnlockWorker::Instance().Add(FCatalog);
}

TBdxUnlockThread::~TBdxUnlockThread() {
  Terminate();
}

void TBdxUnlockThread::Terminate() {
  if (!FCatalog) return;
  UnlockWorker::Instance().Remove(FCatalog);
  FCatalog = nullptr;
}

}  // namespace brindex
