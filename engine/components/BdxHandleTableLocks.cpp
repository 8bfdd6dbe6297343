// Table locks of the handle interface: a read or write lock that the caller takes on an
// open table and holds across calls, on the table's own nesting lock counters, so that the
// engine's reads and writes under it go on as usual.
#include <chrono>
#include <thread>

#include "BdxBaseTable.h"
#include "BdxHandleSupport.h"
#include "BdxLocks.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

constexpr auto kLockPatience = std::chrono::milliseconds(500);

// A table keeps its write lock for a while after its own last change; under a read lock
// held across calls that lock would stay and keep every other reader out. Ending an
// upgrade lowers the table lock to what its counters need: a read lock.
void GiveUpKeptWriteLock(TBdxRelation& Relation) {
  auto* table = dynamic_cast<TBdxBaseTable*>(&Relation);
  if (!table || table->CountWriteLocks() > 0) return;
  bool kept = false;
  {
    TqwLock hold(table->LockingMutex());
    kept = table->LockFile() && table->LockFile()->TableLock() >= tltUpgrade;
  }
  if (kept && table->BeginUpgrade(false) == 0) table->EndUpgrade();
}

}  // namespace

extern "C" {

int32_t BdxRltnLockTable(int32_t RltnHdl, int32_t LockType) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int, TBdxRelation& relation) {
    session.Services().ClearLastError();
    if (LockType != BDX_LOCK_READ && LockType != BDX_LOCK_WRITE) return BDX_E_INVALID_ACCESS;
    // Other sessions keep their table locks a moment after their last use (their unlock
    // threads give them up within the catalog's unlock interval of 50 ms): a refused lock
    // is tried again for a short while, then answered.
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    int16_t result = 0;
    while ((result = LockType == BDX_LOCK_READ ? relation.BeginRead(false)
                                               : relation.BeginWrite(false)) == -104 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (result < 0) return EngineResult(result);
    if (LockType == BDX_LOCK_READ) GiveUpKeptWriteLock(relation);
    return BDX_OK;
  });
}

int32_t BdxRltnUnlockTable(int32_t RltnHdl, int32_t LockType) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int, TBdxRelation& relation) {
    session.Services().ClearLastError();
    if (LockType != BDX_LOCK_READ && LockType != BDX_LOCK_WRITE) return BDX_E_INVALID_ACCESS;
    if (LockType == BDX_LOCK_READ) {
      if (relation.CountReadLocks() == 0) return BDX_E_NOT_IN_CONTEXT;
      return EngineResult(relation.EndRead());
    }
    if (relation.CountWriteLocks() == 0) return BDX_E_NOT_IN_CONTEXT;
    return EngineResult(relation.EndWrite());
  });
}

}  // extern "C"
