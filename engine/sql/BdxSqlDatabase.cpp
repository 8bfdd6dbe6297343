// The relation set over caller-opened relations: slots, lookup by table name and the
// temporaries of query results.
#include "BdxSqlDatabase.h"

#include "BdxError.h"
#include "BdxSqlCatalog.h"
#include "qwText.h"

namespace brindex {

// Only slots 1 to 254 are used. FRelations holds plain pointers that need no release, and
// FTemporaries holds the owners, so resetting the owners is the whole cleanup.
TBdxSqlRelationSet::~TBdxSqlRelationSet() {
  // Temporaries may read the caller's relations: free them first, newest first.
  for (int i = kMaxRelations; i >= 1; --i) FTemporaries[static_cast<size_t>(i)].reset();
}

// Scans upward, so the lowest free index wins. 0 means all 254 slots are taken, which Add and
// AddTemporary turn into engine error 94.
int TBdxSqlRelationSet::FreeSlot() const {
  for (int i = 1; i <= kMaxRelations; ++i) {
    if (!FRelations[static_cast<size_t>(i)]) return i;
  }
  return 0;
}

// A relation set to index 5, with slot 5 free, stays at 5. If slot 5 is taken and 3 is the lowest
// free slot, the relation moves to 3 and is told so through SetRltnIdx.
int TBdxSqlRelationSet::Add(TBdxRelation& Relation) {
  int index = Relation.RltnIdx();
  if (index < 1 || index > kMaxRelations || FRelations[static_cast<size_t>(index)]) {
    index = FreeSlot();
    if (index == 0) throw EBdxEngine(94);
    Relation.SetRltnIdx(index);
  }
  FRelations[static_cast<size_t>(index)] = &Relation;
  return index;
}

// Only the caller's relations are searched, never temporaries, and nothing is opened here. With no
// match it answers what SetLastError gives for error 88 with the name.
int TBdxSqlRelationSet::OpenTable(const std::u16string& Name) {
  for (int i = 1; i <= kMaxRelations; ++i) {
    TBdxRelation* relation = FRelations[static_cast<size_t>(i)];
    if (relation && !FTemporaries[static_cast<size_t>(i)] && relation->IsSameTableName(Name)) {
      return i;
    }
  }
  return FServices->SetLastError(88, FormatArgs{Utf16ToUtf8(Name)});
}

TBdxRelation* TBdxSqlRelationSet::GetRelation(int RltnIdx) {
  if (RltnIdx < 1 || RltnIdx > kMaxRelations) return nullptr;
  return FRelations[static_cast<size_t>(RltnIdx)];
}

// The counter rises before use and never resets, so base Sum gives Sum_1, then Sum_2.
std::u16string TBdxSqlRelationSet::TemporaryName(const std::u16string& BaseName) {
  return BaseName + u"_" + Utf8ToUtf16(std::to_string(++FTemporaryCount));
}

// The index is set on the relation before it is stored; the raw pointer in FRelations sits beside
// the owning pointer in FTemporaries.
int TBdxSqlRelationSet::AddTemporary(std::unique_ptr<TBdxRelation> Relation) {
  int index = FreeSlot();
  if (index == 0) throw EBdxEngine(94);
  Relation->SetRltnIdx(index);
  FRelations[static_cast<size_t>(index)] = Relation.get();
  FTemporaries[static_cast<size_t>(index)] = std::move(Relation);
  return index;
}

void TBdxSqlRelationSet::RemoveTemporary(int RltnIdx) {
  if (RltnIdx < 1 || RltnIdx > kMaxRelations || !FTemporaries[static_cast<size_t>(RltnIdx)]) return;
  FTemporaries[static_cast<size_t>(RltnIdx)].reset();
  FRelations[static_cast<size_t>(RltnIdx)] = nullptr;
}

// --- Over a catalog -----------------------------------------------------------------------

TBdxServices& TBdxSqlCatalogDatabase::Services() {
  return FCatalog->Services();
}

int TBdxSqlCatalogDatabase::OpenTable(const std::u16string& Name) {
  return FCatalog->TryOpenTable(Name, u"", false, true, FCatalog->SqlOpenRights());
}

TBdxRelation* TBdxSqlCatalogDatabase::GetRelation(int RltnIdx) {
  return FCatalog->GetRelation(RltnIdx);
}

// Temporaries are the catalog's: they take its slots, count as its relations and are
// found by name like any other.
std::u16string TBdxSqlCatalogDatabase::TemporaryName(const std::u16string& BaseName) {
  return FCatalog->TemporaryName(BaseName);
}

int TBdxSqlCatalogDatabase::AddTemporary(std::unique_ptr<TBdxRelation> Relation) {
  return FCatalog->AddTemporary(std::move(Relation));
}

void TBdxSqlCatalogDatabase::RemoveTemporary(int RltnIdx) {
  FCatalog->RemoveTemporary(RltnIdx);
}

void TBdxSqlCatalogDatabase::HoldRelation(int RltnIdx, bool Hold) {
  FCatalog->HoldRelation(RltnIdx, Hold);
}

}  // namespace brindex
