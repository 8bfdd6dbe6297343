// Accessor sets: slots by relation index, the order of addition, the primary accessor and
// the saved states of nested evaluations.
#include "BdxAccessorSet.h"

#include <algorithm>

#include "BdxError.h"
#include "qwText.h"

namespace brindex {

TBdxAccessorSet::TBdxAccessorSet(IBdxRelationCatalog* Catalog, bool IsDefault)
    : FCatalog(Catalog), FIsDefault(IsDefault) {}

// This builds a non-default set holding one owned accessor.
std::unique_ptr<TBdxAccessorSet> TBdxAccessorSet::CreateWithAccessor(
    IBdxRelationCatalog* Catalog, std::unique_ptr<TBdxAccessor> Accessor) {
  auto set = std::make_unique<TBdxAccessorSet>(Catalog, false);
  set->AddAccessor(std::move(Accessor));
  return set;
}

TBdxAccessorSet::~TBdxAccessorSet() {
  Clear();
}

// The slot is the accessor's relation index, from 1 to kMaxAccessors, so slot 0 is never used. An
// owned accessor out of range is deleted before the throw. Placing the same accessor twice does
// nothing. A different accessor at a taken index replaces the old one, deleting it if owned, and
// keeps its place in FOrder. A new index goes to the end of FOrder, and the first accessor placed
// becomes primary.
void TBdxAccessorSet::Place(TBdxAccessor& Accessor, bool Owned) {
  const int index = Accessor.GetRltnIdx();
  if (index < 1 || index > kMaxAccessors) {
    if (Owned) delete &Accessor;
    throw EBdxEngine(87);
  }
  if (FSlots[index].Accessor == &Accessor) return;
  if (FSlots[index].Accessor) {
    FreeSlot(index);
  } else {
    FOrder.push_back(index);
  }
  FSlots[index] = TSlot{&Accessor, Owned};
  if (FPrimaryRltnIdx == 0) FPrimaryRltnIdx = index;
}

TBdxAccessor& TBdxAccessorSet::AddAccessor(std::unique_ptr<TBdxAccessor> Accessor) {
  // Ownership leaves the unique_ptr before Place, which deletes the accessor itself if the index
  // is rejected.
  TBdxAccessor& accessor = *Accessor.release();
  Place(accessor, true);
  return accessor;
}

void TBdxAccessorSet::AddBorrowedAccessor(TBdxAccessor& Accessor) {
  Place(Accessor, false);
}

TBdxAccessor* TBdxAccessorSet::GetAccessor(int RltnIdx) const {
  return RltnIdx >= 1 && RltnIdx <= kMaxAccessors ? FSlots[RltnIdx].Accessor : nullptr;
}

TBdxAccessor* TBdxAccessorSet::GetAccessorAt(int Position) const {
  // Position counts in the order of addition, not by relation index.
  return Position >= 0 && Position < Count() ? FSlots[FOrder[Position]].Accessor : nullptr;
}

int32_t TBdxAccessorSet::PrimaryRltnHdl() const {
  return FCatalog && FPrimaryRltnIdx ? FCatalog->GetRltnHdl(FPrimaryRltnIdx) : 0;
}

void TBdxAccessorSet::SetPrimaryRltnIdx(int RltnIdx) {
  if (GetAccessor(RltnIdx)) FPrimaryRltnIdx = RltnIdx;
}

void TBdxAccessorSet::FreeSlot(int RltnIdx) {
  TSlot slot = FSlots[RltnIdx];
  FSlots[RltnIdx] = TSlot{};
  // The slot is emptied before the delete. FOrder and the primary index are left for callers to
  // adjust.
  if (slot.Owned) delete slot.Accessor;
}

void TBdxAccessorSet::DeleteAccessor(int RltnIdx) {
  if (!GetAccessor(RltnIdx)) return;
  FreeSlot(RltnIdx);
  FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), RltnIdx), FOrder.end());
  // The primary role passes to the earliest remaining entry in FOrder, or to 0 when the set is
  // empty.
  if (FPrimaryRltnIdx == RltnIdx) FPrimaryRltnIdx = FOrder.empty() ? 0 : FOrder.front();
}

void TBdxAccessorSet::Clear() {
  for (int index : FOrder) FreeSlot(index);
  FOrder.clear();
  FPrimaryRltnIdx = 0;
  FEasyStates.clear();
}

// The set is emptied without deleting anything: owned accessors come back as unique_ptrs, and
// borrowed ones are simply dropped. Saved states are kept, unlike in Clear.
std::vector<std::unique_ptr<TBdxAccessor>> TBdxAccessorSet::ForgetAll() {
  std::vector<std::unique_ptr<TBdxAccessor>> owned;
  for (int index : FOrder) {
    if (FSlots[index].Owned) owned.emplace_back(FSlots[index].Accessor);
    FSlots[index] = TSlot{};
  }
  FOrder.clear();
  FPrimaryRltnIdx = 0;
  return owned;
}

void TBdxAccessorSet::Populate(int PrimaryRltnIdx, const std::u16string& AccessorTag) {
  Clear();
  TBdxAccessorSet* defaults = FCatalog ? FCatalog->GetDefaultAccessors() : nullptr;
  if (!defaults) return;
  // The sorted copy makes the new accessors arrive in ascending relation index, whatever the
  // default set's order. Each one gets the default's relation and the given tag, and is positioned
  // with First.
  std::vector<int> order = defaults->FOrder;
  std::sort(order.begin(), order.end());
  for (int index : order) {
    auto accessor =
        std::make_unique<TBdxAccessor>(defaults->GetAccessor(index)->Relation(), AccessorTag);
    accessor->First();
    AddAccessor(std::move(accessor));
  }
  // If PrimaryRltnIdx has no accessor, the first one added, the lowest index, stays primary.
  SetPrimaryRltnIdx(PrimaryRltnIdx);
}

void TBdxAccessorSet::Initialize() {
  TBdxAccessorSet* defaults = FCatalog ? FCatalog->GetDefaultAccessors() : nullptr;
  if (!defaults || defaults == this) return;
  for (int index : FOrder) {
    if (TBdxAccessor* source = defaults->GetAccessor(index)) {
      // Each accessor takes over the position of the default accessor with the same index; indexes
      // missing from the defaults are left as they are.
      FSlots[index].Accessor->TakeOver(*source, ttmPosition);
    }
  }
}

TBdxRelationIdxSet TBdxAccessorSet::GetRelationIdxSet() const {
  TBdxRelationIdxSet set;
  for (int index : FOrder) set.set(static_cast<size_t>(index));
  return set;
}

void TBdxAccessorSet::SetOrder(const std::vector<int>& Order) {
  // Order must be a permutation of the current indexes, checked by comparing sorted copies. For
  // example, {3,1,2} is accepted for {1,2,3}, while {1,1,2} throws 87.
  std::vector<int> mine = FOrder, given = Order;
  std::sort(mine.begin(), mine.end());
  std::sort(given.begin(), given.end());
  if (mine != given) throw EBdxEngine(87);
  FOrder = Order;
}

int TBdxAccessorSet::RltnPosFromRltnIdx(int RltnIdx) const {
  auto it = std::find(FOrder.begin(), FOrder.end(), RltnIdx);
  return it == FOrder.end() ? -1 : static_cast<int>(it - FOrder.begin());
}

void TBdxAccessorSet::PushEasyState() {
  for (int index : FOrder) FSlots[index].Accessor->Push();
  // Every accessor is pushed in FOrder order, then the primary index and order are saved as one
  // state.
  FEasyStates.push_back(TEasyState{FPrimaryRltnIdx, FOrder});
}

void TBdxAccessorSet::PopEasyState() {
  if (FEasyStates.empty()) throw EBdxEngine(87);
  TEasyState state = std::move(FEasyStates.back());
  FEasyStates.pop_back();
  FPrimaryRltnIdx = state.PrimaryRltnIdx;
  FOrder = std::move(state.Order);
  // The accessors pushed in order: restore in reverse.
  for (auto it = FOrder.rbegin(); it != FOrder.rend(); ++it) {
    // A slot that was emptied since the push is skipped.
    if (TBdxAccessor* accessor = FSlots[*it].Accessor) accessor->Pop();
  }
}

TBdxSqlRowSources TBdxAccessorSet::RowSources() const {
  TBdxSqlRowSources sources;
  // Sources are collected by ascending relation index, not in FOrder order.
  for (int index = 1; index <= kMaxAccessors; ++index) {
    if (FSlots[index].Accessor) sources.push_back(FSlots[index].Accessor);
  }
  return sources;
}

bool TBdxAccessorSet::FindField(const std::u16string& FieldName, bool DeepSearch, int& FieldNo,
                                int& RltnIdx, bool CaseSensitive) const {
  FieldNo = 0;
  RltnIdx = 0;
  auto search = [&](int index) {
    TBdxAccessor* accessor = GetAccessor(index);
    if (!accessor) return false;
    int field = accessor->Relation().FindColumn(FieldName, CaseSensitive);
    if (field <= 0) return false;
    FieldNo = field;
    RltnIdx = index;
    return true;
  };
  // The primary accessor is searched first, and DeepSearch then tries the others in FOrder order;
  // the first match wins. On no match both outputs stay 0.
  if (search(FPrimaryRltnIdx)) return true;
  if (!DeepSearch) return false;
  for (int index : FOrder) {
    if (index != FPrimaryRltnIdx && search(index)) return true;
  }
  return false;
}

}  // namespace brindex
