// One user's view of a relation: the current record, the order in which records are
// visited (record numbers, a bookmark list or an index, forwards or backwards), a range, a
// filter, a copy of the current record and the state of an edit. Many accessors read one
// relation at once without disturbing each other; as listeners of the relation they keep
// their positions right when records are deleted, moved or changed by themselves, by
// another accessor or by another session.
//
// Results: 0 on success, -19 when there is no such record (the position stays), -110 when
// the filter raised an engine error, other negated engine errors (recorded in the
// services). Operations that return a pointer or say so raise EBdxEngine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxBookmarkList.h"
#include "BdxRelation.h"
#include "BdxSqlRowSource.h"

namespace brindex {

class TBdxSearchCondition;

enum TBdxEditState : uint8_t { esBrowse, esAppend, esEdit };

// What TakeOver copies of the other accessor.
enum TBdxTakeOverMode : uint8_t {
  ttmPosition,  // record, sequence number and order information (same order assumed)
  ttmOrder,     // also the order, range and reverse flag
  ttmAll,       // also the bookmark list and a copy of the filter predicate
};

class TBdxAccessor : public IRelationListener, public TBdxSqlRowSource {
 public:
  static constexpr int kAccessRecordNo = 100;
  static constexpr int kAccessBookmarks = 101;
  static constexpr int kNoIndex = 255;
  static constexpr int16_t kNoRecord = -19;
  static constexpr int16_t kFilterError = -110;
  // Counting with a range or a filter walks the order only below this many records.
  static constexpr int32_t kMaxCountedRecords = 10000;
  static constexpr int32_t kInitialBookmarkCapacity = 1000;
  // A filter predicate over the current record image: true when it passes. An exception
  // counts as error -110.
  using TFilterPredicate = std::function<bool(TBdxAccessor& Accessor, const uint8_t* Record)>;

  // Registers with Relation (before the first record, record order, browse state).
  TBdxAccessor(TBdxRelation& Relation, std::u16string Tag);
  ~TBdxAccessor() override;
  TBdxAccessor(const TBdxAccessor&) = delete;
  TBdxAccessor& operator=(const TBdxAccessor&) = delete;

  // A new accessor on the same relation with the same unidirectional flag, before the
  // first record.
  static std::unique_ptr<TBdxAccessor> CreateClone(TBdxAccessor& Accessor);
  // Copies the other accessor's state (same relation).
  void TakeOver(TBdxAccessor& Accessor, TBdxTakeOverMode Mode);

  TBdxRelation& Relation() const { return *FRelation; }
  const std::u16string& Tag() const { return FTag; }
  void SetTag(std::u16string Tag) { FTag = std::move(Tag); }
  bool Unidirectional() const { return FUnidirectional; }
  void SetUnidirectional(bool Value) { FUnidirectional = Value; }

  // --- Navigation --------------------------------------------------------------------
  int16_t First();
  int16_t Last();
  int16_t Next();
  int16_t Prior();
  // Delta times Next or Prior, stopping at the first failure; 0 re-validates the current
  // record (it stays when it is still in the relation, the order, the range and passes
  // the filter, else the next valid one, else the last).
  int16_t MoveBy(int32_t Delta);
  // -1 before the first record; 0 the new record of the work buffer; n > 0 that record
  // (sequence number unknown). Below -1 or above the record count: -19, position kept.
  int16_t GotoRecord(int32_t RecordNo);
  int16_t GotoSequenceNo(int32_t SequenceNo);
  // The position in the current order (1-based), computed when unknown; -1 before the
  // first record or when it cannot be found, -2 on a new record.
  int32_t GetSequenceNo();
  void ToBoT();
  int32_t RecordNo() const { return FRecordNo; }
  int32_t CurrentSequenceNo() const { return FSequenceNo; }
  // Whether the current record was deleted since the accessor moved onto it.
  bool IsRecordDeleted() const { return FRecordDeleted; }
  // The records of the order inside the range passing the filter; -1 when unknown (with
  // a range or filter on a relation of kMaxCountedRecords records or more).
  int32_t GetRecordCount();

  // --- Order, range and filter ----------------------------------------------------------
  // 100 record order, 101 the bookmark list, else an index number (EBdxEngine 95 naming
  // the index when the relation cannot open it). Clears the range.
  void SetAccess(int AccessId, bool Reverse);
  TBdxAccessType AccessType() const { return FAccessType; }
  int IndexNo() const { return FIndexNo; }
  bool Reverse() const { return FReverse; }
  // The size of an index information (and range bound) of the order in use.
  int32_t IndexInfoSize() const { return static_cast<int32_t>(FIndexInfo.size()); }
  // The key image and record reference of the current record in the order in use.
  const uint8_t* CurrentIndexInfo() const { return FIndexInfo.data(); }
  // Bounds as index informations of the order in use (IndexInfoSize() bytes; in record and
  // bookmark order a 32-bit record number). A null bound, or one whose record reference
  // is 0, does not restrict. IndexNo must be the order's index (255 in record order);
  // -15 (invalid access) otherwise.
  int16_t SetRange(int IndexNo, const uint8_t* LowerBound, const uint8_t* UpperBound);
  // Bounds from texts (key columns separated by Separator; a record number in record
  // order); an empty text leaves that side open. An exclusive bound leaves out the rows
  // whose key (its given columns) equals it.
  int16_t SetRangeFromText(const std::u16string& Lower, const std::u16string& Upper,
                           char16_t Separator = u';', bool LowerExclusive = false,
                           bool UpperExclusive = false);
  void ClearRange();
  // Copies the bounds (IndexInfoSize() bytes each); false when there is no range.
  bool GetRange(std::vector<uint8_t>& LowerBound, std::vector<uint8_t>& UpperBound) const;
  bool HasRange() const { return FHasLower || FHasUpper; }
  // Replaces the filter (the old one is freed). The condition must be prepared with this
  // accessor as the row source of its relation.
  void SetFilter(std::unique_ptr<TBdxSearchCondition> Filter);
  void SetFilter(TFilterPredicate Filter);
  bool HasFilter() const { return FCondition != nullptr || static_cast<bool>(FPredicate); }
  TBdxSearchCondition* FilterCondition() const { return FCondition.get(); }

  // --- Position stack (the session's value stack) ---------------------------------------
  void Push();
  void Pop();

  // --- Current record --------------------------------------------------------------------
  // The current record image (the work buffer when the work record is current), read on
  // demand; an empty record before the first record. Raises EBdxEngine when the read fails.
  const uint8_t* GetRecordPtr();
  // The same without raising: 0 or the negated error.
  int16_t GetRecordPtr(const uint8_t*& Record);
  // The buffer that Set... operations write to while editing (null in browse state).
  uint8_t* WorkBuffer() { return FEditState == esBrowse ? nullptr : FWorkBuffer.data(); }
  int32_t WorkRecordNo() const { return FWorkRecordNo; }
  TBdxEditState EditState() const { return FEditState; }
  // Whether an edit holds a value for a memo, blob or wide memo column not yet stored.
  bool HasPendingBlob(int FieldNo) const { return FindPendingBlob(FieldNo) != nullptr; }

  // --- Typed reads of the current record (FieldNo 1-based) ---------------------------------
  // The field as text; memo, blob and wide memo columns give their whole content. 1 when
  // such a column has content, else 0; negative on error.
  int16_t GetAsString(int FieldNo, std::u16string& Text);
  int16_t GetMemo(int FieldNo, std::string& Text, int32_t MaxLength = -1);
  int16_t GetWideMemo(int FieldNo, std::u16string& Text);
  int16_t GetBlob(int FieldNo, std::string& Data);
  // Chunked transfer: -55 while one is active, -56 without one.
  int16_t InitGetBlob(int FieldNo);
  // Copies up to Size bytes from Offset; answers the count copied (0 at the end).
  int32_t GetBlobChunk(int32_t Offset, void* Buffer, int32_t Size);
  int16_t DoneGetBlob();
  // The size in bytes of the active read transfer (0 without one).
  int32_t GetBlobTransferSize() const {
    return FGetBlobActive ? static_cast<int32_t>(FGetBlobData.size()) : 0;
  }
  int32_t GetBlobSize(int FieldNo);
  int32_t GetBlobType(int FieldNo);
  // The value as a reference into the record buffer (valid until the accessor moves).
  int16_t GetValue(int FieldNo, TBdxDataValue& Value);
  // The column image into Buffer (GenericType 0 as stored, 1 wide text); Indicator -1 for
  // NULL. 0 or -103 when the buffer is too small.
  int16_t GetFieldValue(int FieldNo, int GenericType, void* Buffer, int32_t BufferLength,
                        int32_t& Indicator);
  // An integer column (or a boolean, byte, small integer, link) as 32 bits; false for NULL.
  int16_t GetLongValue(int FieldNo, int32_t& Value, bool& IsNull);
  // 32 bits at a byte offset of the current record image.
  int32_t ReadInt32(int32_t Offset);

  // --- The write path ------------------------------------------------------------------
  // Edit copies the current record into the work buffer and takes its edit lock; Append
  // starts a new record (InitRecord with a record id) current as record 0; Post stores it
  // (ReplaceRecord or AppendRecord with the pending memo and blob values) and returns to
  // browse state on the stored record; Cancel drops it. -57 when not editing.
  int16_t Edit();
  int16_t Append();
  // Replaces the record being edited or appended by Record (a record image); its memo and
  // blob references stay the record's own, their values come through SetBlob. -57 when
  // not editing.
  int16_t SetWorkRecord(const uint8_t* Record);
  // Appends a record image at once (with the pending memo and blob values given).
  int32_t AppendRecord(const uint8_t* Record, const TBdxBlobDataList* Blobs = nullptr);
  // Starts appending a copy of the current record (memo and blob values copied too).
  int16_t AppendDuplicate();
  int16_t Post();
  int16_t Cancel();
  // Deletes the current record; the accessor then stands in the gap (IsRecordDeleted()).
  int16_t DeleteRecord();
  int16_t SetValue(int FieldNo, const TBdxDataValue& Value, const TBdxDataType* ValueType);
  // The column image from Buffer (as GetFieldValue with GenericType 0); IsNull stores NULL.
  int16_t PutFieldValue(int FieldNo, const void* Buffer, int32_t Length, bool IsNull);
  int16_t SetAsStringA(int FieldNo, const std::string& Value);
  int16_t SetAsStringW(int FieldNo, const std::u16string& Value);
  int16_t SetNull(int FieldNo);
  int16_t SetMemo(int FieldNo, const std::string& Text);
  int16_t SetWideMemo(int FieldNo, const std::u16string& Text);
  int16_t SetBlob(int FieldNo, const std::string& Data);
  int16_t InitSetBlob(int FieldNo);
  int16_t SetBlobChunk(const void* Buffer, int32_t Size);
  int16_t DoneSetBlob();
  int16_t WriteInt32(int32_t Offset, int32_t Value);

  // --- Searching and bookmark lists --------------------------------------------------------
  // The first record whose index key equals that of SearchRecord (a record image holding
  // the sought values); with Move the accessor goes there. The record number, 0 when none.
  int32_t LocateRecord(int IndexNo, const uint8_t* SearchRecord, bool Move = true);
  // As LocateRecord with the key given as text (columns separated by Separator); a partial
  // key finds the first record whose leading key columns are equal.
  int32_t LocateRecord2(int IndexNo, const std::u16string& Key, char16_t Separator = u';',
                        bool Move = true);
  // From the current position on, the first record (in this accessor's order) that is in
  // the bookmark list of Other as well; 0 or -19.
  int16_t FindFirstCommonRecord(TBdxAccessor& Other);
  TBdxBookmarkList& Bookmarks() { return FBookmarks; }
  void SetBookmarks(const std::vector<int32_t>& Bookmarks);
  void AppendBookmarks(const std::vector<int32_t>& Bookmarks);
  // Keeps the bookmarks that are also in Bookmarks (the order of this list stays).
  void IntersectBookmarks(const std::vector<int32_t>& Bookmarks);
  // Orders the bookmark list by an order text (column names as in an index
  // specification); 0 or negative.
  int16_t SortBookmarks(const std::u16string& OrderText);
  void ExchangeBookmarks(TBdxAccessor& Other);

  // --- TBdxSqlRowSource ------------------------------------------------------------------
  TBdxRelation& GetRelation() override { return *FRelation; }
  int GetRltnIdx() override { return FRelation->RltnIdx(); }
  int32_t GetRecordNo() override { return FRecordNo; }
  const uint8_t* GetRecordBuffer() override { return GetRecordPtr(); }

  // --- IRelationListener -----------------------------------------------------------------
  std::u16string GetListenerName() override { return FTag; }
  void RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) override;
  void RecordChanged(int32_t RecordNo) override;
  void RelationChanged() override;
  void RelationEmptied() override;
  void CanRemoveIndex(int IndexNo, bool& Allowed) override;
  void IndexRemoved(int IndexNo) override;
  bool IsEditingRecord(int32_t RecordNo) override {
    return FEditState == esEdit && RecordNo == FWorkRecordNo;
  }

 private:
  // One step of the order without the filter. Forward/backward in the order's own sense
  // (the reverse flag is applied by the caller). FromEnd starts at the first (last) entry.
  int16_t Step(bool Forward, bool FromEnd);
  // Discards what Push stored (kPushedBlocks blocks).
  void DropPushed();
  static constexpr int kPushedBlocks = 9;
  int16_t StepRecordNo(bool Forward, bool FromEnd);
  int16_t StepBookmarks(bool Forward, bool FromEnd);
  int16_t StepIndex(bool Forward, bool FromEnd);
  // Repeats Step until a record passes the filter; restores the position on failure.
  int16_t Move(bool Forward, bool FromEnd);
  // 1 passes, 0 does not, -110 the filter raised.
  int16_t Passes();
  // Whether the current record lies in the range (and the bookmark list in that order).
  bool InOrder();
  void SetOrderInfoSize();
  // Record order forwards without range and filter: sequence numbers are record numbers.
  bool PlainRecordOrderNow() const {
    return FAccessType == tatRecordNo && !FReverse && !HasRange() && !HasFilter();
  }
  // Makes FIndexInfo describe FRecordNo (reads the record in index order).
  int16_t ComputeIndexInfo();
  int16_t ReadCurrent();
  void MarkMoved() { FCurrentValid = false; }
  int16_t WithRead(const std::function<int16_t()>& Body);
  int16_t NotEditing();
  int16_t CheckFieldNo(int FieldNo);
  void SetPendingBlob(int FieldNo, std::string Ansi, std::u16string Wide);
  const TBdxBlobData* FindPendingBlob(int FieldNo) const;
  void ClearEdit();

  TBdxRelation* FRelation;
  std::u16string FTag;
  TBdxBookmarkList FBookmarks{kInitialBookmarkCapacity};
  int32_t FBookmarkPos = -1;  // slot of the current record in the list, -1 unknown
  bool FUnidirectional = false;
  std::vector<uint8_t> FCurrentBuffer;
  std::vector<uint8_t> FWorkBuffer;
  std::vector<uint8_t> FOriginalBuffer;  // the stored image of the record being edited
  int32_t FRecordNo = -1;
  int32_t FSequenceNo = -1;
  int32_t FWorkRecordNo = -1;
  TBdxAccessType FAccessType = tatRecordNo;
  int FIndexNo = kNoIndex;
  std::vector<uint8_t> FIndexInfo;
  bool FIndexInfoValid = false;
  std::vector<uint8_t> FLowerBound, FUpperBound;
  bool FHasLower = false, FHasUpper = false;
  bool FReverse = false;
  std::unique_ptr<TBdxSearchCondition> FCondition;
  TFilterPredicate FPredicate;
  bool FCurrentValid = false;
  TBdxEditState FEditState = esBrowse;
  bool FRecordDeleted = false;
  bool FEditLocked = false;
  int32_t FSavedRecordNo = -1;  // where Cancel of an append returns to
  TBdxBlobDataList FPendingBlobs;
  // Chunked blob transfers.
  bool FGetBlobActive = false;
  std::string FGetBlobData;
  int FSetBlobField = 0;
  std::string FSetBlobData;
};

}  // namespace brindex
