// Re-entrant mutual exclusion with try-enter, and its scope guard.
#pragma once

#include <mutex>

namespace brindex {

// Re-entrant per thread. The ForWriting argument is accepted for symmetry with
// read/write locks and has no effect.
class TqwCriticalSection {
 public:
  void Enter(bool /*ForWriting*/ = true) { FMutex.lock(); }
  void Leave(bool /*ForWriting*/ = true) { FMutex.unlock(); }
  bool TryEnter(bool /*ForWriting*/ = true) { return FMutex.try_lock(); }

  // For std::lock_guard and std::unique_lock.
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for a scope.
using TqwLock = std::lock_guard<TqwCriticalSection>;

}  // namespace brindex
