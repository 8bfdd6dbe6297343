// The engine's cursor over one relation (a table or a query's result relation), as the
// handle interface hands it to the dataset components: an accessor of its own plus what a
// user sets on top of it (an index or a sort order, a range, a master record it is linked
// to, filters as conditions, word filters or bookmark lists, and record marks), rebuilt
// into the accessor's access whenever one of them changes.
//
// Results are the handle interface's codes: navigation 1 (First, Last) or 0 on success,
// -11 off either end, -201 on another failure; the write path -31, -25, -57, -20; blob
// transfers -10 and -100. A failure that the engine reports records the last error in the
// services. No operation raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxAccessor.h"
#include "BdxBookmarkList.h"
#include "BdxSqlCalculation.h"
#include "BdxSqlDatabase.h"

namespace brindex {

class TBdxCursor;

enum TBdxFilterKind : uint8_t { tfkNone, tfkIncremental, tfkStatic, tfkBookmarks };

// The kinds SetUserSqlFilter takes.
constexpr int kFilterStatic = 1;
constexpr int kFilterBookmarksReplace = 3;
constexpr int kFilterBookmarksIntersect = 6;
constexpr int kFilterBookmarksAppend = 7;
constexpr int kFilterIncremental = 15;

// Locate's mode bits.
constexpr int kLocateMove = 5;  // in the low four bits: move onto the hit
constexpr int kLocateCaseInsensitive = 16;
constexpr int kLocateUseJokers = 32;
constexpr int kLocateLocalFormats = 64;

// The cursor's accessor: it keeps its own position and then tells the cursor.
class TBdxCursorAccessor : public TBdxAccessor {
 public:
  TBdxCursorAccessor(TBdxRelation& Relation, std::u16string Tag, TBdxCursor& Cursor)
      : TBdxAccessor(Relation, std::move(Tag)), FCursor(&Cursor) {}
  void RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) override;
  void RelationChanged() override;
  void RelationEmptied() override;

 private:
  TBdxCursor* FCursor;
};

class TBdxCursor {
 public:
  // Codes of the handle interface.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kNotFound = -11;
  static constexpr int32_t kNoIndex = -16;
  static constexpr int32_t kDeleteFailed = -20;
  static constexpr int32_t kAppendFailed = -25;
  static constexpr int32_t kEditFailed = -31;
  static constexpr int32_t kNotEditing = -57;
  static constexpr int32_t kBadField = -10;
  static constexpr int32_t kBlobFailed = -100;
  static constexpr int32_t kFailed = -201;
  static constexpr int32_t kLocateFailed = 212;
  static constexpr int32_t kUserBookmarkCapacity = 10000;
  // Told (DeletedRecordNo, MovedRecordNo) after the accessor kept its position.
  using TChangeProc = std::function<void(int32_t DeletedRecordNo, int32_t MovedRecordNo)>;

  // A cursor over the open relation RltnIdx of Session (EBdxEngine 88 when there is none),
  // its accessor tagged Tag, before the first record.
  TBdxCursor(TBdxSqlDatabase& Session, int RltnIdx, std::u16string Tag);
  ~TBdxCursor();
  TBdxCursor(const TBdxCursor&) = delete;
  TBdxCursor& operator=(const TBdxCursor&) = delete;

  TBdxAccessor& Accessor() { return *FAccessor; }
  TBdxRelation& Relation() { return FAccessor->Relation(); }
  int RltnIdx() const { return FRltnIdx; }
  int32_t RltnHdl() const { return FDFNo; }
  const TBdxRelationIdxSet& TableSelFiles() const { return FTableSelFiles; }
  bool IsDirty() const { return FDirtyFlag; }
  void SetChangeProc(TChangeProc Proc) { FOnChangeProc = std::move(Proc); }

  // --- Life ----------------------------------------------------------------------------
  // Marks the relation (and those it links to) as read, clears the active filter and
  // rebuilds the access.
  int32_t Open();
  // Ends an edit, drops filters, range, marks and link, and goes before the first record.
  int32_t Close();
  // A new cursor on the same relation with the same order, range, link and filters,
  // before the first record; null when they cannot be set up again (last error set).
  std::unique_ptr<TBdxCursor> CreateClone(std::u16string Tag);

  // --- Navigation ----------------------------------------------------------------------
  int32_t First();
  int32_t Last();
  int32_t Next();
  // MoveBy(0) reads the current row again.
  int32_t MoveBy(int32_t Delta);
  // The current record image (Size at least the record size, else -103). Memo and blob
  // columns of a record being edited or appended whose value is pending carry the block
  // reference kPendingBlob.
  int32_t GetRecord(uint8_t* Buffer, int32_t Size);
  static constexpr int32_t kPendingBlob = -1;
  // The field as text (memos and blobs whole); 1 when a store column has content.
  int32_t GetRecordField(int FieldNo, std::u16string& Text);
  int32_t GetRecordCount();
  int32_t GetRowCount() { return GetRecordCount(); }
  // The accessor's record number (a result relation's row number).
  int32_t GetRecordNo();
  // -1 before the first row (0); below -1 -11; else n when record n is valid through
  // the cursor's access, otherwise back to the previous record and -11.
  int32_t SetRecordNo(int32_t RecordNo);
  int32_t GetSequenceNo();
  int32_t SetSequenceNo(int32_t SequenceNo);
  bool IsSequenced();
  bool CanModify();
  // With CheckNet, other sessions' changes are taken in first; drops the cached record;
  // a dirty cursor rebuilds its access and answers 1, else 0.
  int32_t Refresh(bool CheckNet);

  // --- Order, range, link ------------------------------------------------------------
  // A named index (empty: record order); -16 when it does not exist or cannot be opened.
  // Nothing happens when the order does not change.
  int32_t SetIndex(const std::u16string& IndexName, bool Reverse);
  // An index specification (column names separated by ",");
  // an index with that order is found or made; -6 when none can be had.
  int32_t SetSortOrder(const std::u16string& Specification);
  const std::u16string& Sorting() const { return FSorting; }
  // Bounds as texts of the key columns of the current order (separated by ";"), an empty
  // text leaving that side open; an exclusive bound leaves out the rows of its key.
  int32_t SetUserRange(const std::u16string& Lower, const std::u16string& Upper,
                       bool LowerExclusive = false, bool UpperExclusive = false);
  int32_t ClearUserRange();
  // Shows only the records whose columns of the index IndexName equal the columns
  // ParentFieldNos of the parent's current record. Static: the parent's record at the
  // time of linking; else the link follows the parent on every Refresh. Null unlinks.
  int32_t SetLink(TBdxCursor* Parent, const std::u16string& IndexName,
                  std::vector<int> ParentFieldNos, bool Static);
  int32_t FParentTableHdl = 0;
  int32_t FPrimaryTableHdl = 0;
  int32_t FTableHdl = 0;

  // --- Filters -------------------------------------------------------------------------
  // A condition text (Syntax 1 BrindexSQL, 0 the procedural language) installed by Kind
  // (kFilter...) as the user filter, or with Active at once as the active filter. An
  // empty text removes that filter. -44 when the text cannot be prepared.
  int32_t SetUserSqlFilter(const std::u16string& Condition, int Syntax, bool Active, int Kind,
                           TBdxPrepareOptions Options = 0);
  // Records in which every word of Words occurs (letter case ignored) in one of the
  // columns (names separated by ";", empty: every text and memo column).
  int32_t SetWordFilter(const std::u16string& Words, const std::u16string& Columns, bool Active);
  int32_t ActivateFilter();
  int32_t DeactivateFilter();
  TBdxFilterKind UserFilterKind() const { return FUserFilterKind; }
  TBdxFilterKind ActiveFilterKind() const { return FActiveFilterKind; }
  // The first record (in the best order for the condition) that also is valid through
  // the cursor's access; with kLocateMove in the low bits the cursor goes there. 1 found,
  // 0 not, 212 when the condition cannot be prepared or the search fails.
  int32_t Locate(const std::u16string& Condition, int Syntax, int Mode);

  // --- Writing -------------------------------------------------------------------------
  int32_t Edit();
  int32_t EditConfirm();
  int32_t EditCancel();
  int32_t Append();
  int32_t AppendConfirm();
  int32_t AppendCancel();
  int32_t DeleteRecord();
  // The record image of an edit (memo and blob references stay the record's own).
  int32_t SetRecord(const uint8_t* Buffer, int32_t Size);
  int32_t SetFieldAsString(int FieldNo, const std::string& Value);
  int32_t SetFieldAsStringW(int FieldNo, const std::u16string& Value);
  // Reading a memo or blob of the current record: the size in bytes and the blob type.
  int32_t InitGetBlob(int FieldNo, int32_t MaxSize, int32_t& BlobType);
  // Up to Size bytes from Start; the count copied.
  int32_t GetBlobChunk(int32_t Start, int32_t Size, void* Buffer);
  // Size bytes from the start, then the reading ends.
  int32_t PerformGetBlob(void* Buffer, int32_t Size);
  int32_t DoneGetBlob();
  // Writing a memo, blob or wide memo of the record being edited or appended.
  int32_t InitSetBlob(int FieldNo, int32_t Size);
  int32_t SetBlobChunk(const void* Buffer, int32_t Size);
  int32_t DoneSetBlob();
  int32_t SetBlob(int FieldNo, const void* Data, int32_t Size);

  // --- Record marks (the user bookmark list) -------------------------------------------
  int32_t Mark();
  int32_t Unmark();
  int32_t ToggleMark();
  bool IsMarked();
  // Goes to the Position-th mark (1-based).
  int32_t GotoMark(int32_t Position);
  int32_t ClearMarks();
  // In the cursor's sort order, else by record number.
  int32_t SortMarks();
  int32_t ExchangeMarks(TBdxCursor& Other);
  // Deletes every marked record; the number deleted, or the first failure.
  int32_t DeleteMarkedRecords();
  const TBdxBookmarkList& Marks() const { return FUserBookmarks; }

  // --- Bulk operations -------------------------------------------------------------------
  // Replaces every occurrence of Search by Replace in the text column FieldNo of every
  // record visible through the cursor; the number of records changed, or a failure.
  int32_t SearchAndReplace(int FieldNo, const std::u16string& Search,
                           const std::u16string& Replace);
  // Appends every record visible through the cursor to Target's relation, columns matched
  // by name; the number appended, or a failure.
  int32_t ExportInto(TBdxCursor& Target);

 private:
  friend class TBdxCursorAccessor;
  struct TCondition {
    std::unique_ptr<TBdxSqlCondition> Sql;
    std::unique_ptr<TBdxCondition> Procedural;
    std::u16string Text;
    int Syntax = 1;
    TBdxPrepareOptions Options = 0;
    bool Holds();
  };

  TBdxServices& Services() { return FSession->Services(); }
  // The condition bound to Source; raises the parser's and binding's errors.
  std::unique_ptr<TCondition> MakeCondition(const std::u16string& Text, int Syntax,
                                            TBdxPrepareOptions Options, TBdxSqlRowSource& Source);
  static std::u16string WordConditionText(TBdxRelation& Relation, const std::u16string& Words,
                                          const std::u16string& Columns);
  // Rebuilds the access from the order, link, range and filters (raises EBdxEngine).
  void Rebuild();
  // Rebuild with a failure recorded and answered as a negated code.
  int32_t RebuildResult();
  void ApplyLink();
  // The records of the accessor's current access that pass Keep.
  std::vector<int32_t> Collect(const std::function<bool()>& Keep);
  void SortList(std::vector<int32_t>& List);
  // After a post: static filters follow the record; the cursor stays visible.
  void AfterPost(bool Appended);
  bool ValidThroughAccess(int32_t RecordNo);
  int32_t NavigationResult(int16_t Result, int32_t Success);
  int32_t Failure(const std::exception& Error, int32_t Code);
  // Notices of the accessor.
  void OnRecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo);
  void OnRelationChanged() { FDirtyFlag = true; }
  void OnRelationEmptied();

  TBdxSqlDatabase* FSession;
  int FRltnIdx;
  int32_t FDFNo;
  std::unique_ptr<TBdxCursorAccessor> FAccessor;
  TChangeProc FOnChangeProc;
  bool FDirtyFlag = false;
  // Master-detail link.
  TBdxCursor* FParent = nullptr;
  std::u16string FLinkIndexName;
  std::vector<int> FLinkFields;
  int32_t FParentRecNo = -1;
  bool FStaticLink = false;
  std::vector<uint8_t> FLinkRecord;  // the detail record holding the parent's key values
  // Order.
  std::u16string FSorting;
  std::u16string FIndexName;
  bool FReverse = false;
  // Filters.
  TBdxFilterKind FActiveFilterKind = tfkNone;
  std::unique_ptr<TCondition> FActiveCondition;
  std::u16string FActiveWordFilter, FActiveWordFilterColumns;
  std::unique_ptr<TCondition> FActiveWordCondition;
  TBdxFilterKind FUserFilterKind = tfkNone;
  std::unique_ptr<TCondition> FUserCondition;
  std::u16string FUserWordFilter, FUserWordFilterColumns;
  TBdxBookmarkList FUserBookmarks{kUserBookmarkCapacity};
  std::u16string FUserRangeLower, FUserRangeUpper;
  bool FHasUserRange = false;
  bool FUserLowerExclusive = false, FUserUpperExclusive = false;
  // Relations this cursor reads, relations it holds read locks on.
  TBdxRelationIdxSet FTableSelFiles;
  bool IsRelTable = false;
  TBdxRelationIdxSet LockedFiles;
  // Blob transfers.
  int32_t FGetBlobSize = 0;
};

}  // namespace brindex
