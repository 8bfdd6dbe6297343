// The virtual relation: a copy of the base relation's shape and a listener of it.
#include "BdxVirtualRelation.h"

namespace brindex {

// Stores only the base relation and the name, which also becomes the standard name; the column
// list, index numbers and record buffer are copied only by Setup.
TBdxVirtualRelation::TBdxVirtualRelation(TBdxServices& Services, TBdxRelation& BaseRelation,
                                         std::u16string Name)
    : TBdxRelation(Services), FBaseRelation(&BaseRelation), FName(std::move(Name)) {
  FStdName = FName;
}

// Unregisters from the base relation, so that it no longer notifies a listener that is going away.
TBdxVirtualRelation::~TBdxVirtualRelation() {
  CloseFiles();
}

void TBdxVirtualRelation::OpenFiles(bool /*Force*/) {
  Setup(false);
}

// Reads the shape from the base relation each time it runs, asking for the system index numbers by
// -1, -2 and -3. ScanColumns works on the fresh copy. FRegistered keeps a repeated call from
// registering twice. The result is always 0.
int16_t TBdxVirtualRelation::Setup(bool /*Force*/) {
  FColumnDefs = FBaseRelation->ColumnDefs();
  FRights = FBaseRelation->Rights();
  ScanColumns();
  FRecordIdFieldNo = FBaseRelation->RecordIdFieldNo();
  FInrIndexNo = FBaseRelation->GetSysIndexNo(-1);
  FIdIndexNo = FBaseRelation->GetSysIndexNo(-2);
  FPrimIndexNo = FBaseRelation->GetSysIndexNo(-3);
  FBaseRelations = FBaseRelation->BaseRelations();
  FRecBuffer.assign(static_cast<size_t>(FBaseRelation->GetRecordSize()), 0);
  if (!FRegistered) {
    FBaseRelation->AddAccessor(this);
    FRegistered = true;
  }
  return 0;
}

// Can be called repeatedly; only the first call after a registration removes the accessor.
void TBdxVirtualRelation::CloseFiles() {
  if (FRegistered) FBaseRelation->RemoveAccessor(this);
  FRegistered = false;
}

bool TBdxVirtualRelation::IsSameTableName(const std::u16string& Name) {
  return SameName(Name, FName);
}

// As an accessor of the base, it answers for its own listeners: true as soon as any of them edits
// RecordNo.
bool TBdxVirtualRelation::IsEditingRecord(int32_t RecordNo) {
  for (IRelationListener* listener : Accessors()) {
    if (listener->IsEditingRecord(RecordNo)) return true;
  }
  return false;
}

}  // namespace brindex
