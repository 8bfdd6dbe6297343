// A table handle of the tests' own: rows in memory served as engine records of a string
// column NAME and a memo NOTE, with the table operations a dataset calls; it counts the memo
// transfers and records the filter and locate texts it was sent.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BdxData.h"
#include "BdxDataSet.h"

namespace brindex::bdxdataset {

// Serves both as the level passed to GetDataType for the NAME type and as the relation version
// reported by GetRltnVersion, so the record layout and the reported version always agree.
constexpr int kLevel = 6;

// One row held in memory; Id is what GetRecordNo reports and what SetRecNo searches for.
struct TRow {
  int32_t Id;
  std::string Name;  // windows-1250 bytes
  std::string Note;  // empty: no memo block
};

// A cursor over rows in memory that speaks the table operations.
class TFakeHandle : public TBdxTableHandle {
 public:
  // Rows, or Generated rows made when read (id n, NAME "name n", NOTE "note n").
  explicit TFakeHandle(std::vector<TRow> Rows, int Generated = 0)
      : FRows(std::move(Rows)), FGenerated(Generated) {
    // The record layout is NAME as the string type lays it out, followed by a 4-byte memo block
    // number, so FRecordSize is the string's data size plus 4, and GetFieldSpec gives NOTE that
    // offset and length.
    FNameType = GetDataType(ctString, true, 40, kLevel);
    FRecordSize = FNameType->GetDataSize() + 4;
  }
  // Counts memo transfers, so a test can check how many times a dataset actually fetched memo
  // bytes.
  int PerformGetBlobCalls = 0;
  std::string FilterText;
  int32_t FilterFlags = 0;
  bool FilterOn = false;
  std::string Located;
  int32_t LocateFlags = 0;

  int32_t Handle() const override { return 1; }
  int32_t GetNumFields() override { return 2; }
  // Number 1 gets NAME at offset 0, and any other number gets NOTE, which starts where NAME's
  // bytes end and is 4 bytes long.
  int32_t GetFieldSpec(int32_t Number, TBdxFieldSpec& Spec) override {
    // Text in a Hungarian collation: code page 1250.
    Spec = Number == 1
               ? TBdxFieldSpec{"NAME", 1, 0x20, 40, 0, 0, FNameType->GetDataSize(), "", "", 1250}
               : TBdxFieldSpec{"NOTE", 7, 0x20, 0, 0, FNameType->GetDataSize(), 4, "", "", 1250};
    return 0;
  }
  int32_t GetRecordSize() override { return FRecordSize; }
  int32_t GetRltnVersion() override { return kLevel; }
  int32_t CanModify() override { return 0; }
  int32_t First() override { return Goto(0); }
  int32_t Last() override { return Goto(Count() - 1); }
  int32_t MoveBy(int32_t Delta) override {
    int target = FPos + Delta;
    // A move out of range returns -11 and leaves the current row where it was.
    if (target < 0 || target >= Count()) return -11;
    return Goto(target);
  }
  int32_t GetRecord(uint8_t* Buffer, int32_t Size) override {
    // The caller must ask for exactly FRecordSize bytes and a row must already be current,
    // otherwise -11 is returned.
    if (Size != FRecordSize || FPos < 0) return -11;
    std::memset(Buffer, 0, static_cast<size_t>(Size));
    TBdxDataValue value;
    FNameType->SetReference(value, Buffer);
    FNameType->SetAnsiString(value, RowAt(FPos).Name);
    // The memo block is 0 when the note is empty and otherwise position + 1, so the third row with
    // a note gets block 3.
    int32_t block = RowAt(FPos).Note.empty() ? 0 : FPos + 1;
    std::memcpy(Buffer + FNameType->GetDataSize(), &block, 4);
    return 0;
  }
  // Before any move, FPos is -1 and the record number reads as 0.
  int32_t GetRecordNo() override { return FPos < 0 ? 0 : RowAt(FPos).Id; }
  int32_t SetRecNo(int32_t Id) override {
    // Generated rows have id = position + 1, so id 5 goes to position 4; on success the id itself
    // is returned.
    if (FGenerated > 0) return Goto(Id - 1) == 0 ? Id : -11;
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (FRows[i].Id == Id) return Goto(static_cast<int>(i)) == 0 ? Id : -11;
    }
    return -11;
  }
  int32_t GetRowCount() override { return Count(); }
  int32_t RelationRecordCount() override { return 100; }
  int32_t GetSequenceNo() override { return FPos + 1; }
  int32_t SetSequenceNo(int32_t No) override { return Goto(No - 1) == 0 ? No : -11; }
  int32_t IsSequenced() override { return 1; }
  // Returns the note length of the current row as the blob size, so a row must be current; the
  // first argument is ignored.
  int32_t InitGetBlob(int32_t, int32_t& BlobType) override {
    BlobType = 0;
    return static_cast<int32_t>(RowAt(FPos).Note.size());
  }
  int32_t PerformGetBlob(uint8_t* Buffer, int32_t Size) override {
    ++PerformGetBlobCalls;
    // Copies Size bytes of the current note, so Size must not exceed what InitGetBlob returned.
    std::memcpy(Buffer, RowAt(FPos).Note.data(), static_cast<size_t>(Size));
    return Size;
  }
  int32_t Refresh() override { return 0; }
  // Only records the text and flags; no rows are hidden, and ActivateFilter likewise only stores
  // its switch.
  int32_t SetSQLFilter(const std::string& Text, int32_t Flags) override {
    FilterText = Text;
    FilterFlags = Flags;
    return 0;
  }
  int32_t ActivateFilter(bool On) override {
    FilterOn = On;
    return 0;
  }
  // Stores the condition and always lands on the third row, returning 1, or -11 when there are
  // fewer than three rows.
  int32_t LocateRec3(const std::string& Condition, int32_t Flags) override {
    Located = Condition;
    LocateFlags = Flags;
    return Goto(2) == 0 ? 1 : -11;
  }
  int32_t CompareBookmarks(int32_t A, int32_t B) override { return A < B ? -1 : A > B ? 1 : 0; }
  // Every write operation fails with -30, in line with CanModify returning 0.
  int32_t Append() override { return -30; }
  int32_t Edit() override { return -30; }
  int32_t Post(const uint8_t*, int32_t) override { return -30; }
  int32_t Cancel() override { return 0; }
  int32_t DeleteRecord() override { return -30; }

 private:
  // The only place FPos changes; a position out of range is rejected with -11.
  int32_t Goto(int Position) {
    if (Position < 0 || Position >= Count()) return -11;
    FPos = Position;
    return 0;
  }
  int Count() const { return FGenerated > 0 ? FGenerated : static_cast<int>(FRows.size()); }
  // Returns a copy; a generated row is built on demand, e.g. position 4 gives {5, "name 5", "note
  // 5"}.
  TRow RowAt(int Position) const {
    if (FGenerated == 0) return FRows[static_cast<size_t>(Position)];
    std::string number = std::to_string(Position + 1);
    return TRow{Position + 1, "name " + number, "note " + number};
  }

  std::vector<TRow> FRows;
  int FGenerated;
  const brindex::TBdxDataType* FNameType;
  int32_t FRecordSize;
  // -1 means no current row until First, Last, SetRecNo, SetSequenceNo or LocateRec3 succeeds.
  int FPos = -1;
};

class TFakeDataSet : public TBdxDataSet {
 public:
  explicit TFakeDataSet(std::vector<TRow> Rows, int Generated = 0)
      : FRows(std::move(Rows)), FGenerated(Generated) {}
  ~TFakeDataSet() override { Close(); }
  // The cast holds because OpenTableHandle makes only TFakeHandle objects.
  TFakeHandle* Fake() const { return static_cast<TFakeHandle*>(TableHandle()); }

 protected:
  // Each open builds a fresh handle from a copy of the rows, so its counters, recorded texts and
  // position all start anew.
  std::unique_ptr<TBdxTableHandle> OpenTableHandle() override {
    return std::make_unique<TFakeHandle>(FRows, FGenerated);
  }

 private:
  std::vector<TRow> FRows;
  int FGenerated;
};

}  // namespace brindex::bdxdataset
