// The dataset's cursor over an engine table handle.
#include "BdxHandleTable.h"

#include "BdxHandleInterface.h"

namespace brindex::bdxdataset {

// The deletion's result is not checked, since a destructor has nowhere to report it.
TBdxHandleTable::~TBdxHandleTable() {
  BdxTableDelete(FHandle);
}

// Like every value-returning method here, returns the engine's result unchanged, negative for an
// error, for the caller to turn into an exception.
int32_t TBdxHandleTable::GetNumFields() {
  return BdxTableGetNumFields(FHandle);
}

int32_t TBdxHandleTable::GetFieldSpec(int32_t Number, TBdxFieldSpec& Spec) {
  BdxFieldSpec spec{};
  // The engine fills a plain structure, which is copied member by member into the component's
  // spec.
  int32_t result = BdxTableGetFieldSpec(FHandle, Number, &spec);
  if (result < 0) return result;
  Spec.Name = spec.Name;
  Spec.EngineType = spec.EngineType;
  Spec.Options = spec.Options;
  Spec.Size = spec.Size;
  Spec.Precision = spec.Precision;
  Spec.BufferPosition = spec.BufferPosition;
  Spec.BufferSize = spec.BufferSize;
  Spec.Specification = spec.Specification;
  Spec.Calculation = spec.Calculation;
  // The code page is a second call; if it fails, its negative result is returned while Spec
  // already holds the other values.
  int32_t codePage = BdxTableGetFieldCodePage(FHandle, Number);
  if (codePage < 0) return codePage;
  Spec.CodePage = codePage;
  return result;
}

int32_t TBdxHandleTable::GetRecordSize() {
  return BdxTableGetRecordSize(FHandle);
}
int32_t TBdxHandleTable::GetRltnVersion() {
  return BdxTableGetRltnVersion(FHandle);
}
int32_t TBdxHandleTable::CanModify() {
  return BdxTableCanModify(FHandle);
}
int32_t TBdxHandleTable::First() {
  return BdxTableFirst(FHandle);
}
int32_t TBdxHandleTable::Last() {
  return BdxTableLast(FHandle);
}
int32_t TBdxHandleTable::MoveBy(int32_t Delta) {
  return BdxTableMoveBy(FHandle, Delta);
}

int32_t TBdxHandleTable::GetRecord(uint8_t* Buffer, int32_t Size) {
  return BdxTableGetRecord(FHandle, Buffer, Size);
}

int32_t TBdxHandleTable::GetRecordNo() {
  return BdxTableGetRecordNo(FHandle);
}
// RecordId goes to the engine as given; no range check is made here.
int32_t TBdxHandleTable::SetRecNo(int32_t RecordId) {
  return BdxTableSetRecNo(FHandle, RecordId);
}
int32_t TBdxHandleTable::GetRowCount() {
  return BdxTableGetRowCount(FHandle);
}

int32_t TBdxHandleTable::RelationRecordCount() {
  // The count comes from the relation behind the cursor, not from the cursor itself; a negative
  // result of the relation lookup is returned as it is and no count is asked.
  int32_t relation = BdxTableGetRltnHdl(FHandle);
  return relation < 0 ? relation : BdxRltnRecordCount(relation);
}

int32_t TBdxHandleTable::GetSequenceNo() {
  return BdxTableGetSequenceNo(FHandle);
}

int32_t TBdxHandleTable::SetSequenceNo(int32_t SequenceNo) {
  return BdxTableSetSequenceNo(FHandle, SequenceNo);
}

int32_t TBdxHandleTable::IsSequenced() {
  return BdxTableIsSequenced(FHandle);
}

// BlobType is an output of the engine call, filled through the reference.
int32_t TBdxHandleTable::InitGetBlob(int32_t FieldNo, int32_t& BlobType) {
  return BdxTableInitGetBlob(FHandle, FieldNo, 0, &BlobType);
}

int32_t TBdxHandleTable::PerformGetBlob(uint8_t* Buffer, int32_t Size) {
  return BdxTablePerformGetBlob(FHandle, Buffer, Size);
}

int32_t TBdxHandleTable::Refresh() {
  return BdxTableRefresh(FHandle, 1);
}

int32_t TBdxHandleTable::SetSQLFilter(const std::string& Text, int32_t Flags) {
  return BdxTableSetSQLFilter(FHandle, Text.c_str(), Flags);
}

int32_t TBdxHandleTable::ActivateFilter(bool On) {
  return BdxTableActivateFilter(FHandle, On);
}

// Condition and Flags are passed straight to the engine; this class adds no parsing of its own.
int32_t TBdxHandleTable::LocateRec3(const std::string& Condition, int32_t Flags) {
  return BdxTableLocateRec3(FHandle, Condition.c_str(), Flags);
}

int32_t TBdxHandleTable::CompareBookmarks(int32_t A, int32_t B) {
  return BdxTableCompareBookmarks(FHandle, A, B);
}

int32_t TBdxHandleTable::Append() {
  return BdxTableAppend(FHandle);
}
int32_t TBdxHandleTable::Edit() {
  return BdxTableEdit(FHandle);
}

// The dataset hands the whole edited record; the handle stores it, then posts.
int32_t TBdxHandleTable::Post(const uint8_t* Record, int32_t Size) {
  // The record is stored first; when that fails Post is not called and the store's negative result
  // is returned.
  int32_t result = BdxTableSetRecord(FHandle, Record, Size);
  return result < 0 ? result : BdxTablePost(FHandle);
}

int32_t TBdxHandleTable::Cancel() {
  return BdxTableCancel(FHandle);
}
int32_t TBdxHandleTable::DeleteRecord() {
  return BdxTableDeleteRecord(FHandle);
}

int32_t TBdxHandleTable::SetBlob(int32_t FieldNo, const uint8_t* Data, int32_t Size) {
  return BdxTableSetBlob(FHandle, FieldNo, Data, Size);
}

// Callback and Context go to the engine as given; this object keeps no copy of either.
int32_t TBdxHandleTable::SetChangeCallback(TBdxChangeCallback Callback, void* Context) {
  return BdxTableSetChangeCallback(FHandle, Callback, Context);
}

}  // namespace brindex::bdxdataset
