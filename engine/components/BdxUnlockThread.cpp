// The unlock rounds: one worker thread per process walks the open catalogs every few
// milliseconds.
#include "BdxUnlockThread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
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
    Rounds& rounds = *FRounds;
    std::lock_guard<std::mutex> hold(rounds.FMutex);
    rounds.FCatalogs.push_back(Catalog);
    // A worker between rounds reaches the new catalog at its next round; only an idle one
    // is woken.
    if (!rounds.FRunning) {
      std::thread([&rounds] { Run(rounds); }).detach();
      rounds.FRunning = true;
    } else if (rounds.FIdle) {
      rounds.FWake.notify_all();
    }
  }

  void Remove(TBdxCatalog* Catalog) {
    // A round in progress holds the mutex: after this no round reaches the catalog.
    Rounds& rounds = *FRounds;
    std::lock_guard<std::mutex> hold(rounds.FMutex);
    std::erase(rounds.FCatalogs, Catalog);
  }

 private:
  // What the worker thread shares with the catalogs. A forked child gets a new one: the
  // parent's condition variable may record the parent's waiting worker, which does not
  // exist in the child, and a notify or wait on it there can block for good.
  struct Rounds {
    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<TBdxCatalog*> FCatalogs;  // guarded by FMutex
    bool FRunning = false;  // guarded by FMutex; the thread runs for the process's life
    bool FIdle = false;     // guarded by FMutex: the thread waits for a catalog
  };

  // Rounds go on for this long after the last catalog closed, so that a program that opens
  // and closes sessions one after the other does not wake the thread for each of them.
  static constexpr int64_t kIdleAfterMs = 1000;

  UnlockWorker() : FRounds(new Rounds) {
    // The mutex is held across fork, so that no round is in progress when the child is
    // made; the child leaves the parent's rounds (locked, never used again) behind.
    pthread_atfork([] { Instance().FRounds->FMutex.lock(); },
                   [] { Instance().FRounds->FMutex.unlock(); },
                   [] { Instance().FRounds = new Rounds; });
  }

  static void Run(Rounds& rounds) {
    std::unique_lock<std::mutex> hold(rounds.FMutex);
    int64_t lastBusy = TBdxBaseTable::TickCount();
    for (;;) {
      if (rounds.FCatalogs.empty() && TBdxBaseTable::TickCount() - lastBusy >= kIdleAfterMs) {
        rounds.FIdle = true;
        rounds.FWake.wait(hold, [&rounds] { return !rounds.FCatalogs.empty(); });
        rounds.FIdle = false;
      }
      rounds.FWake.wait_for(hold, std::chrono::milliseconds(TBdxUnlockThread::kRoundMs));
      const int64_t tick = TBdxBaseTable::TickCount();
      if (!rounds.FCatalogs.empty()) lastBusy = tick;
      for (TBdxCatalog* catalog : rounds.FCatalogs) catalog->ReleaseStaleLocks(tick);
    }
  }

  Rounds* FRounds;  // never freed: the worker thread uses it for the process's life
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
