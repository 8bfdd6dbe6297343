// The cursor of a dataset as the dataset sees it: the table operations of the handle
// interface on one table handle (a query's result or a table), each returning 0 or a
// positive value on success and a negative result code on failure. The dataset never sees
// engine objects; it reaches its rows only through this interface.
#pragma once

#include <cstdint>
#include <string>

namespace brindex::bdxdataset {

// One column of the cursor.
struct TBdxFieldSpec {
  std::string Name;        // up to 40 characters
  int32_t EngineType = 0;  // column type code; the high byte is kept
  int32_t Options = 0;     // bit 0 internally calculated, bit 5 not required, bit 6 auto
  int32_t Size = 0;
  int32_t Precision = 0;
  int32_t BufferPosition = 0;  // of the value inside the record
  int32_t BufferSize = 0;
  std::string Specification;  // up to 2000 characters (value list, auto-number format …)
  std::string Calculation;    // up to 255 characters
  int32_t CodePage = 0;       // of the 8-bit characters of text and memo columns, else 0
};

// Told after a row was deleted (DeletedRecordNo) and, when MovedRecordNo > 0, that the
// row MovedRecordNo now carries the number DeletedRecordNo.
using TBdxChangeCallback = void (*)(void* Context, int32_t SessHdl, int32_t TableHdl,
                                    int32_t DeletedRecordNo, int32_t MovedRecordNo);

class TBdxTableHandle {
 public:
  virtual ~TBdxTableHandle() = default;

  virtual int32_t Handle() const = 0;
  virtual int32_t GetNumFields() = 0;
  virtual int32_t GetFieldSpec(int32_t Number, TBdxFieldSpec& Spec) = 0;  // Number from 1
  virtual int32_t GetRecordSize() = 0;
  virtual int32_t GetRltnVersion() = 0;
  virtual int32_t CanModify() = 0;
  // Moves: 0, or -11 when there is no such row.
  virtual int32_t First() = 0;
  virtual int32_t Last() = 0;
  virtual int32_t MoveBy(int32_t Delta) = 0;
  virtual int32_t GetRecord(uint8_t* Buffer, int32_t Size) = 0;
  virtual int32_t GetRecordNo() = 0;
  virtual int32_t SetRecNo(int32_t RecordId) = 0;  // the record id positioned on
  virtual int32_t GetRowCount() = 0;
  virtual int32_t RelationRecordCount() = 0;
  virtual int32_t GetSequenceNo() = 0;
  virtual int32_t SetSequenceNo(int32_t SequenceNo) = 0;
  virtual int32_t IsSequenced() = 0;
  // Blob transfer of the current row: the size (and the blob type), then the bytes.
  virtual int32_t InitGetBlob(int32_t FieldNo, int32_t& BlobType) = 0;
  virtual int32_t PerformGetBlob(uint8_t* Buffer, int32_t Size) = 0;
  virtual int32_t Refresh() = 0;
  virtual int32_t SetSQLFilter(const std::string& Text, int32_t Flags) = 0;
  virtual int32_t ActivateFilter(bool On) = 0;
  virtual int32_t LocateRec3(const std::string& Condition, int32_t Flags) = 0;
  virtual int32_t CompareBookmarks(int32_t A, int32_t B) = 0;
  // The write path: append a new empty row, edit the current one, write the record bytes
  // and post, cancel, delete the current row.
  virtual int32_t Append() = 0;
  virtual int32_t Edit() = 0;
  virtual int32_t Post(const uint8_t* Record, int32_t Size) = 0;
  virtual int32_t Cancel() = 0;
  virtual int32_t DeleteRecord() = 0;
  // The new value of a memo or blob column of the row being edited or appended, stored by
  // the next Post (memo: 8-bit text; wide memo: UTF-16LE; blob: the data).
  virtual int32_t SetBlob(int32_t /*FieldNo*/, const uint8_t* /*Data*/, int32_t /*Size*/) {
    return -19;
  }
  // A cursor whose rows never change under it may ignore the callback.
  virtual int32_t SetChangeCallback(TBdxChangeCallback, void*) { return 0; }
};

}  // namespace brindex::bdxdataset
