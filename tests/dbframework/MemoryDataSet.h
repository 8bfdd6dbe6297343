// A dataset over rows kept in memory (ID integer, NAME string, NOTE memo), for the tests of
// the framework and of the data-aware controls. It counts the rows it fetches and the memo
// streams it opens, so tests can see what a control read.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBDataSet.h"
#include "DBError.h"
#include "DBStream.h"

namespace dbframework::testing {

// One stored row; a Note with no value is a null NOTE.
struct TMemoryRow {
  int32_t Id = 0;
  std::string Name;
  std::optional<std::string> Note;
  int32_t Key = 0;  // the row's bookmark, stable over inserts and deletes
};

// A cursor position FPos walks either FRows or generated rows; each record buffer holds a row's ID
// and NAME, the null bits, the calculated fields and the row's Key as its bookmark.
class TMemoryDataSet : public TDataSet {
 public:
  static constexpr int kNameSize = 40;

  explicit TMemoryDataSet(std::vector<TMemoryRow> Rows = {}) : FRows(std::move(Rows)) {
    // Keys are numbered from 1 in row order, and later inserts continue from FLastKey.
    for (TMemoryRow& row : FRows) row.Key = ++FLastKey;
  }
  // Count read-only rows made when read: ID n, NAME "name n", NOTE "note n".
  explicit TMemoryDataSet(int GeneratedRows) : FGenerated(GeneratedRows) { ReadOnlyData = true; }
  // Closing here runs while this class's overrides and members still exist, which is no longer
  // true once the base destructor runs.
  ~TMemoryDataSet() override { Close(); }

  std::vector<TMemoryRow>& Rows() { return FRows; }
  // Fetches of rows (GetRecord calls that filled a buffer) and memo streams opened.
  int Fetches = 0;
  // The count goes up only for read streams, not for writers.
  int NoteReads = 0;
  bool ReadOnlyData = false;
  int FailingPosts = 0;  // so many posts fail before one succeeds

  int RecordCount() override {
    CheckActive();
    return RowCount();
  }
  // Returns -1 while inserting or with no active buffer; otherwise the row's 1-based position,
  // found by its key.
  int RecNo() override {
    CheckActive();
    TRecordBuffer buffer = ActiveBuffer();
    if (!buffer || State() == dsInsert) return -1;
    int position = PositionOf(KeyOf(buffer));
    return position < 0 ? -1 : position + 1;
  }
  bool CanModify() override { return !ReadOnlyData; }
  // A bookmark is valid only if it has four bytes and its key is still among the rows.
  bool BookmarkValid(const TBookmark& Bookmark) override {
    return Bookmark.size() == 4 && PositionOf(BookmarkKey(Bookmark)) >= 0;
  }
  int CompareBookmarks(const TBookmark& A, const TBookmark& B) override {
    // Two empty bookmarks are equal, and an empty one sorts first; other bookmarks compare by
    // current position, so the order follows inserts and deletes.
    if (A.empty() || B.empty()) return A.empty() == B.empty() ? 0 : A.empty() ? -1 : 1;
    int a = PositionOf(BookmarkKey(A)), b = PositionOf(BookmarkKey(B));
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // FieldNo below 1 marks a calculated field, which is read from the calculated area of the
  // buffer.
  bool GetFieldData(const TField& Field, void* Data) override {
    TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) return false;
    if (Field.FieldNo < 1) return GetCalcFieldData(Field, buffer, Data);
    // Bit FieldNo of the first byte is set when the field has a value: 0x2 for ID, 0x4 for NAME,
    // 0x8 for NOTE.
    bool present = (buffer[kNulls] & (1 << Field.FieldNo)) != 0;
    // A null Data asks only whether the field has a value; NOTE (FieldNo 3) reports that it has
    // one but copies nothing, since its text comes through CreateBlobStream.
    if (!present || !Data) return present;
    if (Field.FieldNo == 1) std::memcpy(Data, buffer + kId, 4);
    // kNameSize + 1 bytes are copied so that the terminating zero comes along.
    if (Field.FieldNo == 2) std::memcpy(Data, buffer + kName, kNameSize + 1);
    return true;
  }
  // A null Data clears the field's bit, making the field null; the old bytes are zeroed before any
  // copy.
  void SetFieldData(TField& Field, const void* Data) override {
    TRecordBuffer buffer = GetActiveRecBuf();
    if (Field.FieldNo < 1) return SetCalcFieldData(Field, buffer, Data);
    uint8_t bit = static_cast<uint8_t>(1 << Field.FieldNo);
    // The old bytes are zeroed before the copy.
    buffer[kNulls] = Data ? (buffer[kNulls] | bit) : (buffer[kNulls] & ~bit);
    if (Field.FieldNo == 1) std::memset(buffer + kId, 0, 4);
    if (Field.FieldNo == 2) std::memset(buffer + kName, 0, kNameSize + 1);
    if (Data && Field.FieldNo == 1) std::memcpy(buffer + kId, Data, 4);
    if (Data && Field.FieldNo == 2) std::memcpy(buffer + kName, Data, kNameSize + 1);
  }

  // Write modes need edit or insert state and return a TNoteWriter; read mode counts one
  // NoteReads.
  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override {
    TRecordBuffer buffer = GetActiveRecBuf();
    if (Mode != bmRead) {
      if (State() != dsEdit && State() != dsInsert) DatabaseError(msg::NotEditing, this);
      return std::make_unique<TNoteWriter>(*this, Field);
    }
    ++NoteReads;
    std::string note;
    // While editing the active buffer, a note already written but not yet posted is what gets
    // read; otherwise the stored note is read, and a null note gives an empty stream.
    if (FPendingNote && (State() == dsEdit || State() == dsInsert) && buffer == ActiveBuffer())
      note = *FPendingNote;
    else if (int position = PositionOf(KeyOf(buffer)); position >= 0 && RowAt(position).Note)
      note = *RowAt(position).Note;
    return std::make_unique<TBytesStream>(std::vector<uint8_t>(note.begin(), note.end()));
  }

 protected:
  // Buffer layout: null bits, ID, NAME, calculated fields, bookmark key, bookmark flag.
  static constexpr size_t kNulls = 0, kId = 1, kName = 5, kData = kName + kNameSize + 1;

  // FPos starts before the first row; the key goes after the calculated fields, and each buffer
  // gets 4 key bytes and 1 flag byte after it.
  void InternalOpen() override {
    FOpen = true;
    FPos = -1;
    SetBookmarkSize(4);
    InitFields();
    SetCalcFieldsOffset(kData);
    FKeyOffset = kData + CalcFieldsSize();
    SetRecordBufferSize(FKeyOffset + 5);
  }
  void InternalClose() override { FOpen = false; }
  bool IsCursorOpen() const override { return FOpen; }
  // The true on ID marks it required, which is what makes a post without an ID fail.
  void InternalInitFieldDefs() override {
    FieldDefs().Add("ID", ftInteger, 0, true);
    FieldDefs().Add("NAME", ftString, kNameSize);
    FieldDefs().Add("NOTE", ftMemo);
  }
  // First and Last put the cursor just outside the rows, so the next gmNext or gmPrior fetch lands
  // on the first or last row.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = RowCount(); }
  // gmNext and gmPrior move FPos, clamped to -1..count, and any other mode keeps FPos; outside the
  // rows the result is BOF or EOF and the buffer is left untouched.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool) override {
    int count = RowCount();
    if (Mode == gmNext) FPos = std::min(FPos + 1, count);
    if (Mode == gmPrior) FPos = std::max(FPos - 1, -1);
    if (FPos < 0) return grBOF;
    if (FPos >= count) return grEOF;
    // Only buffers actually filled are counted.
    ++Fetches;
    const TMemoryRow row = RowAt(FPos);
    std::memset(Buffer, 0, kData);
    Buffer[kNulls] = static_cast<uint8_t>(0x2 | 0x4 | (row.Note ? 0x8 : 0));
    std::memcpy(Buffer + kId, &row.Id, 4);
    // Names are cut to 40 bytes, and the memset leaves the terminating zero.
    std::memcpy(Buffer + kName, row.Name.data(), std::min<size_t>(row.Name.size(), kNameSize));
    std::memcpy(Buffer + FKeyOffset, &row.Key, 4);
    Buffer[FKeyOffset + 4] = bfCurrent;
    return grOK;
  }
  // If the buffer's key is not among the rows, FPos stays where it was.
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    int position = PositionOf(KeyOf(Buffer));
    if (position >= 0) FPos = position;
  }
  void InternalGotoBookmark(const TBookmark& Bookmark) override {
    int position = PositionOf(BookmarkKey(Bookmark));
    if (position < 0) DatabaseError(msg::BookmarkNotFound, this);
    FPos = position;
  }
  // RecNo is 1-based, while FPos is 0-based.
  bool InternalGotoRecNo(int RecNo) override {
    if (RecNo < 1 || RecNo > RowCount()) return false;
    FPos = RecNo - 1;
    return true;
  }
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Bookmark) override {
    std::memcpy(Bookmark.data(), Buffer + FKeyOffset, 4);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Bookmark) override {
    std::memcpy(Buffer + FKeyOffset, Bookmark.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
    return static_cast<TBookmarkFlag>(Buffer[FKeyOffset + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    Buffer[FKeyOffset + 4] = static_cast<uint8_t>(Value);
  }
  // Zeroing the fields and the key gives a new record whose fields are all null.
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, kData);
    std::memset(Buffer + FKeyOffset, 0, 4);
  }
  void InternalEdit() override { FPendingNote.reset(); }
  void InternalInsert() override {
    FPendingNote.reset();
    // Append shows up as a bfEOF flag on the active buffer; otherwise the new row goes at FPos, in
    // front of the current row.
    bool append = GetBookmarkFlag(ActiveBuffer()) == bfEOF;
    FInsertAt = append || FPos < 0 ? static_cast<int>(FRows.size()) : FPos;
  }
  void InternalPost() override {
    // The counter drops before each throw, so N failing posts are followed by one that succeeds.
    if (FailingPosts > 0) {
      --FailingPosts;
      throw EDatabaseError("Record is locked");
    }
    TRecordBuffer buffer = ActiveBuffer();
    TMemoryRow row;
    // An edit starts from the stored row so that its Key and Note carry over.
    if (State() == dsEdit) row = FRows[static_cast<size_t>(PositionOf(KeyOf(buffer)))];
    std::memcpy(&row.Id, buffer + kId, 4);
    row.Name = std::string(reinterpret_cast<const char*>(buffer + kName),
                           strnlen(reinterpret_cast<const char*>(buffer + kName), kNameSize));
    // An empty written note is stored as null.
    if (FPendingNote) row.Note = FPendingNote->empty() ? std::nullopt : FPendingNote;
    if (State() == dsEdit) {
      FPos = PositionOf(row.Key);
      FRows[static_cast<size_t>(FPos)] = row;
    } else {
      row.Key = ++FLastKey;
      // An insert gets a fresh key and goes at FInsertAt, capped at the row count, and FPos then
      // points at it.
      FPos = std::min(FInsertAt, static_cast<int>(FRows.size()));
      FRows.insert(FRows.begin() + FPos, row);
    }
    FPendingNote.reset();
  }
  void InternalCancel() override { FPendingNote.reset(); }
  void InternalDelete() override {
    int position = PositionOf(KeyOf(ActiveBuffer()));
    if (position >= 0) FRows.erase(FRows.begin() + position);
    FPos = position;  // the row after it, or past the end
  }

 private:
  // The written bytes become the pending note only when the stream is destroyed, and Post then
  // stores them in the row.
  class TNoteWriter : public TBytesStream {
   public:
    TNoteWriter(TMemoryDataSet& DataSet, TField&) : FDataSet(DataSet) {}
    ~TNoteWriter() override { FDataSet.FPendingNote = std::string(Bytes().begin(), Bytes().end()); }

   private:
    TMemoryDataSet& FDataSet;
  };

  int32_t KeyOf(TRecordBuffer Buffer) const {
    int32_t key = 0;
    // Reads the 4-byte key stored after the calculated fields.
    if (Buffer) std::memcpy(&key, Buffer + FKeyOffset, 4);
    return key;
  }
  static int32_t BookmarkKey(const TBookmark& Bookmark) {
    int32_t key = 0;
    if (Bookmark.size() == 4) std::memcpy(&key, Bookmark.data(), 4);
    return key;
  }
  // When rows are generated, their count overrides FRows.
  int RowCount() const { return FGenerated > 0 ? FGenerated : static_cast<int>(FRows.size()); }
  // A generated row is made from its position p: ID, key and number are p + 1, so position 41 is
  // ID 42 with "name 42" and "note 42".
  TMemoryRow RowAt(int Position) const {
    if (FGenerated == 0) return FRows[static_cast<size_t>(Position)];
    std::string number = std::to_string(Position + 1);
    return TMemoryRow{Position + 1, "name " + number, "note " + number, Position + 1};
  }
  int PositionOf(int32_t Key) const {
    if (Key == 0) return -1;
    // A generated row's key equals its position + 1, so no search is needed; stored rows are
    // searched one by one.
    if (FGenerated > 0) return Key <= FGenerated ? Key - 1 : -1;
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (FRows[i].Key == Key) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<TMemoryRow> FRows;
  int FGenerated = 0;
  int32_t FLastKey = 0;
  bool FOpen = false;
  int FPos = -1;
  int FInsertAt = 0;
  size_t FKeyOffset = 0;
  std::optional<std::string> FPendingNote;
};

// Rows "name 1" .. "name N" with IDs 1 .. N and a note on every row.
inline std::vector<TMemoryRow> NumberedRows(int Count) {
  // Keys are left unset here; the TMemoryDataSet constructor assigns them.
  std::vector<TMemoryRow> rows(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    rows[size_t(i)].Id = i + 1;
    rows[size_t(i)].Name = "name " + std::to_string(i + 1);
    rows[size_t(i)].Note = "note " + std::to_string(i + 1);
  }
  return rows;
}

}  // namespace dbframework::testing
