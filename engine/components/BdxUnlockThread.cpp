// The unlock thread: a round every few milliseconds until the catalog closes.
#include "BdxUnlockThread.h"

#include <chrono>

#include "BdxBaseTable.h"
#include "BdxCatalog.h"

namespace brindex {

TBdxUnlockThread::TBdxUnlockThread(TBdxCatalog& Catalog)
    : FCatalog(Catalog), FThread([this] { Run(); }) {}

TBdxUnlockThread::~TBdxUnlockThread() {
  Terminate();
}

void TBdxUnlockThread::Terminate() {
  {
    std::lock_guard<std::mutex> hold(FMutex);
    FTerminated = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TBdxUnlockThread::Run() {
  std::unique_lock<std::mutex> hold(FMutex);
  while (!FTerminated) {
    // Waiting on the condition lets Terminate end the pause at once.
    if (FWake.wait_for(hold, std::chrono::milliseconds(kRoundMs), [this] { return FTerminated; })) {
      break;
    }
    hold.unlock();
    FCatalog.ReleaseStaleLocks(TBdxBaseTable::TickCount());
    hold.lock();
  }
}

}  // namespace brindex
