// The thread of an open catalog that gives up table locks which relations keep after their
// lock counters reached zero (the delayed release), so that writers of other sessions and
// processes get their turn. It runs from catalog open to catalog close.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace brindex {

class TBdxCatalog;

class TBdxUnlockThread {
 public:
  // The pause between two rounds over the catalog's relations.
  static constexpr int kRoundMs = 5;

  explicit TBdxUnlockThread(TBdxCatalog& Catalog);
  ~TBdxUnlockThread();  // Terminate and wait
  TBdxUnlockThread(const TBdxUnlockThread&) = delete;
  TBdxUnlockThread& operator=(const TBdxUnlockThread&) = delete;

  // Asks the thread to stop and waits for it; safe to call twice.
  void Terminate();

 private:
  void Run();

  TBdxCatalog& FCatalog;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FTerminated = false;  // guarded by FMutex
  std::thread FThread;
};

}  // namespace brindex
