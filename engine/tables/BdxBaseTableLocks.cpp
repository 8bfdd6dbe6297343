// The base table's locking protocol over its lock file, the delayed release of the table
// lock, record edit locks, and applying other sessions' changes (UpdateTable).
//
// Whenever the lock-file table lock is taken afresh (from none), the lock file's change
// count is compared with the one this table last saw; a difference means another session
// released an upgrade or write lock meanwhile, and UpdateTable rereads what it caches.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "BdxBaseTable.h"

namespace brindex {

namespace {

// About one EndRead in 3000 lets go of the table lock at once, so that sessions waiting
// for a write lock get their turn even while this one keeps reading.
constexpr int kEarlyReleaseOdds = 3000;
constexpr auto kEarlyReleasePause = std::chrono::milliseconds(4);  // the lock retry interval

// A cheap draw (xorshift): it runs on every EndRead.
bool DrawEarlyRelease() {
  thread_local uint32_t state = std::random_device{}() | 1u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state % kEarlyReleaseOdds == 0;
}

}  // namespace

int64_t TBdxBaseTable::TickCount() {
  // Milliseconds are all the delayed release needs; the coarse clock costs a few
  // nanoseconds where the precise one costs tens, on every EndRead.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

TBdxTableLockType TBdxBaseTable::NeededLock() const {
  if (FWriteLocks > 0) return tltWrite;
  if (FUpgradeLocks > 0) return tltUpgrade;
  if (FReadLocks > 0) return tltRead;
  return tltNone;
}

bool TBdxBaseTable::RaiseTableLock(TBdxTableLockType Needed, bool Wait) {
  if (!FLockFile) return true;
  const TBdxTableLockType held = FLockFile->TableLock();
  if (held >= Needed) return true;
  if (!FLockFile->LockTable(held, Needed, !Wait)) return false;
  FUnlockAction = true;
  if (held == tltNone || FJournalRestored) NoticeChanges();
  return true;
}

void TBdxBaseTable::LowerTableLock(bool KeepRead) {
  if (!FLockFile) return;
  TBdxTableLockType needed = NeededLock();
  if (needed == tltNone && KeepRead) needed = tltRead;
  const TBdxTableLockType held = FLockFile->TableLock();
  // Inside a transaction the write lock stays with the table between changes, so that a
  // run of statements does not go to the lock file twice for each of them; every change
  // is in the files already (PublishChange). ReleaseStaleLocks gives it up when it turns
  // stale or another session waits, and the end of the transaction gives it up at once.
  if (KeepRead && held >= tltUpgrade && FTransactionLog && needed < held) {
    FUnlockAction = true;
    return;
  }
  if (held > needed) {
    // Nobody may read what a kept write lock left in the caches only; a flush that fails
    // keeps the lock (raised), and the next attempt tries again.
    if (held == tltWrite && FUnpublished) CheckSilent(Flush());
    FLockFile->UnlockTable(held, needed);
    // Releasing an upgrade or write lock counted a change: this table's own.
    if (held >= tltUpgrade) FChangeCount = FLockFile->SessionChangeCount();
  }
  FUnlockAction = FLockFile->TableLock() != tltNone;
}

void TBdxBaseTable::NoticeChanges() {
  if (FNoticing || !FLockFile) return;
  const int64_t changeCount = FLockFile->TableChangeCount();
  const int indexCount = FLockFile->TableIndexCount();
  if (FJournalRestored) {
    // A dead writer's unfinished flush was undone under this table's caches.
    FJournalRestored = false;
    if (GetActive()) {
      FNoticing = true;
      int16_t result = UpdateTable(-1, indexCount, changeCount);
      FNoticing = false;
      CheckSilent(result);
      return;
    }
  }
  if (FChangeCount < 0) {
    FChangeCount = changeCount;
    FIndexCountSeen = indexCount;
    return;
  }
  if (changeCount == FChangeCount && indexCount == FIndexCountSeen) return;
  FNoticing = true;
  int16_t result = UpdateTable(-1, indexCount, changeCount);
  FNoticing = false;
  CheckSilent(result);
}

int16_t TBdxBaseTable::BeginRead(bool Wait) {
  return BeginCounted(tltRead, Wait, FReadLocks);
}

int16_t TBdxBaseTable::EndRead() {
  TqwLock lock(FLockingMutex);
  return EndReadHeld();
}

int16_t TBdxBaseTable::EndReadHeld() {
  if (FReadLocks == 0) return 0;
  // Repeatable read keeps the last read lock of a table that is not being written.
  if (FServices->FIsolationLevel == tilRepeatableRead && FReadLocks == 1 && FWriteLocks == 0) {
    return 0;
  }
  --FReadLocks;
  FUnlockTime.store(TickCount(), std::memory_order_relaxed);
  // Letting go and pausing only helps when somebody waits: without waiters the held lock
  // stays, and the reader does not sleep for nothing.
  if (FLockFile && DrawEarlyRelease()) {
    try {
      if (FLockFile->ReadLockWaiters() > 0) {
        LowerTableLock(false);
        std::this_thread::sleep_for(kEarlyReleasePause);
      }
    } catch (const std::exception& error) {
      return Fail(error);
    }
  }
  return 0;
}

int16_t TBdxBaseTable::BeginCounted(TBdxTableLockType Needed, bool Wait, int& Counter) {
  TqwLock lock(FLockingMutex);
  return BeginCountedHeld(Needed, Wait, Counter);
}

int16_t TBdxBaseTable::BeginCountedHeld(TBdxTableLockType Needed, bool Wait, int& Counter) {
  // Counted before the lock is raised: a lock taken afresh first applies the other
  // sessions' changes (NoticeChanges), whose reads end with EndRead, and an EndRead that
  // lowers the lock to what the counters need must already count this one. Counted after,
  // an early release there gave the lock up, and the caller went on reading and writing
  // the files with no lock at all.
  ++Counter;
  try {
    if (!RaiseTableLock(std::max(Needed, NeededLock()), Wait)) {
      --Counter;
      return Fail(104);
    }
  } catch (const std::exception& error) {
    --Counter;
    return Fail(error);
  }
  return 0;
}

int16_t TBdxBaseTable::EndCounted(int& Counter) {
  TqwLock lock(FLockingMutex);
  if (Counter == 0) return 0;
  --Counter;
  FUnlockTime.store(TickCount(), std::memory_order_relaxed);
  try {
    LowerTableLock(true);
  } catch (const std::exception& error) {
    return Fail(error);
  }
  return 0;
}

int16_t TBdxBaseTable::BeginUpgrade(bool Wait) {
  return BeginCounted(tltUpgrade, Wait, FUpgradeLocks);
}

int16_t TBdxBaseTable::EndUpgrade() {
  return EndCounted(FUpgradeLocks);
}

int16_t TBdxBaseTable::BeginWrite(bool Wait) {
  return BeginCounted(tltWrite, Wait, FWriteLocks);
}

int16_t TBdxBaseTable::EndWrite() {
  return EndCounted(FWriteLocks);
}

int16_t TBdxBaseTable::BeginExclusive() {
  TqwLock lock(FLockingMutex);
  if (FExclusiveLocks == 0 && FLockFile) {
    try {
      if (!FLockFile->LockExclusive()) return Fail(104);
    } catch (const std::exception& error) {
      return Fail(error);
    }
  }
  ++FExclusiveLocks;
  return 0;
}

int16_t TBdxBaseTable::EndExclusive() {
  TqwLock lock(FLockingMutex);
  if (FExclusiveLocks == 0) return 0;
  if (--FExclusiveLocks == 0 && FLockFile) FLockFile->UnlockExclusive();
  return 0;
}

void TBdxBaseTable::ReleaseStaleLocks(int64_t Tick, int64_t Interval) {
  if (!FLockingMutex.TryEnter()) return;  // busy in its own thread: next round
  try {
    // A lock held beyond what the counters need goes down to what they need: a write lock
    // kept between changes of a transaction also while a read lock is held.
    if (FUnlockAction && FLockFile && FLockFile->TableLock() > NeededLock() &&
        FExclusiveLocks == 0) {
      // A write lock kept between changes also goes as soon as somebody waits for it.
      bool release = Tick - FUnlockTime.load(std::memory_order_relaxed) >= Interval;
      if (!release && FLockFile->TableLock() >= tltUpgrade)
        release = FLockFile->ReadLockWaiters() > 0;
      if (release) LowerTableLock(false);
    }
  } catch (const std::exception&) {
    // The next round tries again.
  }
  FLockingMutex.Leave();
}

int TBdxBaseTable::NetUsers() {
  if (!FLockFile) return 1;
  TqwLock lock(FLockingMutex);
  TBdxTableUsage usage;
  FLockFile->GetLockInfo(usage);
  return usage.SessionCount;
}

bool TBdxBaseTable::CheckUpdate() {
  TqwLock lock(FLockingMutex);
  return FLockFile && FLockFile->CheckUpdate();
}

// Record edit locks. FEditLocks holds the record the edit lock is on while
// FEditLockCount > 0.

int16_t TBdxBaseTable::CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  TqwLock lock(FLockingMutex);
  if (!FUseEditLocks) {
    ++FEditLockCount;
    return 0;
  }
  for (IRelationListener* listener : Accessors()) {
    if (listener != ExcludedAccessor && listener->IsEditingRecord(RecordNo)) return Fail(105);
  }
  if (FEditLockCount > 0) {
    if (FEditLocks != RecordNo) return Fail(105);
    ++FEditLockCount;
    return 0;
  }
  try {
    if (FLockFile && !FLockFile->LockRecord(RecordNo)) return Fail(105);
  } catch (const std::exception& error) {
    return Fail(error);
  }
  FEditLocks = RecordNo;
  ++FEditLockCount;
  return 0;
}

int16_t TBdxBaseTable::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  TqwLock lock(FLockingMutex);
  try {
    if (FLockFile) FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
  } catch (const std::exception& error) {
    return Fail(error);
  }
  if (FEditLockCount > 0 && FEditLocks == RecNoFrom) FEditLocks = RecNoTo;
  return 0;
}

int16_t TBdxBaseTable::EndEdit(int32_t RecordNo) {
  TqwLock lock(FLockingMutex);
  if (FEditLockCount == 1 && FUseEditLocks && FLockFile) {
    try {
      FLockFile->UnlockRecord(RecordNo);
    } catch (const std::exception& error) {
      return Fail(error);
    }
  }
  if (FEditLockCount > 0) --FEditLockCount;
  if (FEditLockCount == 0) FEditLocks = 0;
  return 0;
}

// Other sessions' changes.

void TBdxBaseTable::PickUpIndexNames() {
  const std::vector<std::u16string> before = FDataFile->IndexNames();
  FDataFile->ReadIndexNames();
  const std::vector<std::u16string>& names = FDataFile->IndexNames();
  auto listed = [](const std::vector<std::u16string>& Names, const std::u16string& Name) {
    return std::any_of(Names.begin(), Names.end(),
                       [&](const std::u16string& name) { return SameName(name, Name); });
  };
  // Indexes another session deleted (or renamed): listed before and no longer. An index
  // that was never listed (a read-only relation's temporary one) stays.
  for (int i = 0; i <= FLastIndexNo; ++i) {
    TBdxIndexFile* file = GetIndexFile(i);
    if (!file || listed(names, file->Name()) || !listed(before, file->Name())) continue;
    file->Close(false);
    FIndexFiles[static_cast<size_t>(i)].reset();
    for (int* indexNo : {&FInrIndexNo, &FIdIndexNo, &FPrimIndexNo}) {
      if (*indexNo == i) *indexNo = -1;
    }
    NotifyIndexRemoved(i);
    DoIndexRemoved(i);
  }
  // And those it made.
  for (const std::u16string& name : names) {
    if (IsFullTextIndexName(name)) {
      if (std::none_of(FFullTextIndexes.begin(), FFullTextIndexes.end(),
                       [&](const std::u16string& known) { return SameName(known, name); })) {
        FFullTextIndexes.push_back(name);
      }
    } else if (GetIndexNo(name) < 0) {
      InitIndex(name, nullptr);
    }
  }
}

int16_t TBdxBaseTable::UpdateTable(int32_t /*RecordCount*/, int IndexCount,
                                   int64_t TableChangeCount) {
  if (!GetActive()) return 0;
  int16_t result = BeginRead(true);
  if (result < 0) return result;
  FUpdating = true;
  try {
    FDataFile->Invalidate();
    // Not only when their number changed: one index dropped and another made (or one
    // renamed) leave the number as it was.
    PickUpIndexNames();
    for (auto& file : FIndexFiles) {
      if (file && file->IsOpen && file->Update() < 0) throw EBdxEngine(91, file->Name());
    }
    if (Memo && Memo->Update() < 0) throw EBdxEngine(112, FStdName);
    if (Blob && Blob->Update() < 0) throw EBdxEngine(113, FStdName);
    FChangeCount = TableChangeCount;
    FIndexCountSeen = IndexCount;
    int32_t from = 0, to = 0;
    while (FLockFile && FLockFile->ReadRecordMove(from, to)) {
      if (from < 1 || to < 1) {
        throw EBdxEngine(52, FormatArgs{"record move from " + std::to_string(from) + " to " +
                                        std::to_string(to)});
      }
      NotifyRecordDeleted(to, from);
    }
  } catch (const std::exception& error) {
    result = Fail(error);
  }
  FUpdating = false;
  EndRead();
  if (result >= 0) NotifyRelationChanged();
  return result;
}

}  // namespace brindex
