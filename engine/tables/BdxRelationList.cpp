// The relation handle registry.
#include "BdxRelationList.h"

#include "BdxRelation.h"

namespace brindex {

// A function-local static gives one list per process; it is built on the first call, and C++11
// makes that first construction thread-safe.
TRelationList& TRelationList::Instance() {
  static TRelationList list;
  return list;
}

TBdxRelation* TRelationList::GetRelation(int32_t RltnHdl) {
  // The range check runs before the lock is taken, so handle 0 and any handle of 25600 or above
  // yield null without touching the array.
  if (!InRange(RltnHdl)) return nullptr;
  TqwLock lock(FCriticalSection);
  return FRelations[static_cast<size_t>(RltnHdl)];
}

TBdxRelation* TRelationList::GetSessionRelation(int32_t SessHdl, int RltnIdx) {
  // Session 1 to 100 and index 0 to 255 are accepted. For example, session 2 with index 3 gives
  // handle 259. Session 1 with index 0 gives handle 0, which InRange rejects, so the result is
  // null.
  if (SessHdl < 1 || SessHdl > kMaxSessions || RltnIdx < 0 || RltnIdx >= kRelationsPerSession) {
    return nullptr;
  }
  return GetRelation(CalcRltnHdl(SessHdl, RltnIdx));
}

bool TRelationList::SetRelation(int32_t RltnHdl, TBdxRelation* Relation) {
  if (!InRange(RltnHdl)) return false;
  TqwLock lock(FCriticalSection);
  FRelations[static_cast<size_t>(RltnHdl)] = Relation;
  return true;
}

bool TRelationList::IsValidRelation(const TBdxRelation* Relation) {
  if (!Relation) return false;
  TqwLock lock(FCriticalSection);
  // A linear scan over all 25600 slots, made while holding the lock.
  for (const TBdxRelation* item : FRelations) {
    if (item == Relation) return true;
  }
  return false;
}

bool TRelationList::IsValidRltnHdl(int32_t RltnHdl) {
  // The bound is kMaxValidHandle, which is 99 x 256 + 64 = 25408, not the slot count.
  if (RltnHdl <= 0 || RltnHdl > kMaxValidHandle) return false;
  TqwLock lock(FCriticalSection);
  TBdxRelation* relation = FRelations[static_cast<size_t>(RltnHdl)];
  return relation && relation->GetActive();
}

}  // namespace brindex
