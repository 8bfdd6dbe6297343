// The dataset's cursor over a table handle of the engine: each operation is the handle
// interface's table operation of that name. The object owns the handle and deletes it.
#pragma once

#include <cstdint>
#include <string>

#include "BdxTableHandle.h"

namespace brindex::bdxdataset {

// The engine-backed implementation of the dataset's cursor interface, one object per open table
// handle.
class TBdxHandleTable : public TBdxTableHandle {
 public:
  // Takes over TableHdl (> 0).
  explicit TBdxHandleTable(int32_t TableHdl) : FHandle(TableHdl) {}
  // Deletes the handle, so the number from Handle() is invalid once the object is gone.
  ~TBdxHandleTable() override;
  // Copying is refused because two copies would both delete the same handle.
  TBdxHandleTable(const TBdxHandleTable&) = delete;
  TBdxHandleTable& operator=(const TBdxHandleTable&) = delete;

  // The raw engine number, still owned by this object; callers must not delete it.
  int32_t Handle() const override { return FHandle; }
  int32_t GetNumFields() override;
  int32_t GetFieldSpec(int32_t Number, TBdxFieldSpec& Spec) override;
  int32_t GetRecordSize() override;
  int32_t GetRltnVersion() override;
  int32_t CanModify() override;
  int32_t First() override;
  int32_t Last() override;
  int32_t MoveBy(int32_t Delta) override;
  int32_t GetRecord(uint8_t* Buffer, int32_t Size) override;
  int32_t GetRecordNo() override;
  int32_t SetRecNo(int32_t RecordId) override;
  int32_t GetRowCount() override;
  int32_t RelationRecordCount() override;
  int32_t GetSequenceNo() override;
  int32_t SetSequenceNo(int32_t SequenceNo) override;
  int32_t IsSequenced() override;
  int32_t InitGetBlob(int32_t FieldNo, int32_t& BlobType) override;
  int32_t PerformGetBlob(uint8_t* Buffer, int32_t Size) override;
  int32_t Refresh() override;
  int32_t SetSQLFilter(const std::string& Text, int32_t Flags) override;
  int32_t ActivateFilter(bool On) override;
  int32_t LocateRec3(const std::string& Condition, int32_t Flags) override;
  int32_t CompareBookmarks(int32_t A, int32_t B) override;
  int32_t Append() override;
  int32_t Edit() override;
  // Takes the whole record buffer of Size bytes rather than field-by-field changes.
  int32_t Post(const uint8_t* Record, int32_t Size) override;
  int32_t Cancel() override;
  int32_t DeleteRecord() override;
  int32_t SetBlob(int32_t FieldNo, const uint8_t* Data, int32_t Size) override;
  int32_t SetChangeCallback(TBdxChangeCallback Callback, void* Context) override;

 private:
  // Set once in the constructor and never changed, so the object refers to one handle for its
  // whole life.
  int32_t FHandle;
};

}  // namespace brindex::bdxdataset
