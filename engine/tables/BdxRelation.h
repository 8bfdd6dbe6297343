// A relation: one open table (or result) of one session. It knows the columns, reads and
// writes whole records by record number, reads and writes values inside record buffers,
// reaches memo and blob values, keeps and walks indexes, takes the table's locks and tells
// its listeners about changes. Everything above the storage layer works on relations.
//
// Results: operations answer 0 or a non-negative value on success and the negated engine
// error code on failure, after recording the error in the services (the caller raises it
// when it wants an exception). Operations that return objects or texts raise EBdxEngine.
//
// A relation is used by one thread at a time. Concrete relations: TBdxBaseTable (a
// physical table), TBdxVirtualRelation (a second name for an open relation), and the
// result sets of the SQL layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxConstraintDefs.h"
#include "BdxDefinitions.h"
#include "BdxIndexFile.h"
#include "BdxServices.h"
#include "BdxTableHeader.h"

namespace brindex {

class TBdxRelation;

// How a reader walks a relation.
enum TBdxAccessType : uint8_t { tatRecordNo, tatBookmarks, tatIndex, tatNone };

// Options of FindIndex.
enum TBdxIndexFindOption : uint8_t {
  tifoExact = 1,           // the index definition must equal the requested order
  tifoNoOpen = 2,          // indexes not yet open are skipped
  tifoCreate = 4,          // make a temporary index when none fits
  tifoNoReverse = 8,       // no backward walk
  tifoIncludeSpecial = 16  // the record-number order counts
};
using TBdxIndexFindOptions = uint8_t;

// Access rights (FRights).
constexpr uint32_t rgtAppend = 0x01;
constexpr uint32_t rgtEdit = 0x02;
constexpr uint32_t rgtDelete = 0x04;
constexpr uint32_t rgtIndex = 0x08;
constexpr uint32_t rgtWriteMask = 0x0F;     // none of these: read-only
constexpr uint32_t rgtExclusive = 0x100;    // open the files exclusively
constexpr uint32_t rgtSecureFlush = 0x200;  // flush the files after every change
constexpr uint32_t rgtSharedReadOnly = 0x400;
constexpr uint32_t rgtNewTable = 0x10F;  // the rights of a newly created table

// The most index slots of a table (numbers 0 to 50 from level 4, 0 to 15 below).
constexpr int kMaxIndexNo = 50;
constexpr int kMaxIndexNoOld = 15;

// The access id of FindSortInfo and DecodeAccessName for the two special orders.
constexpr int kAccessBookmarks = -2;
constexpr int kAccessRecordNo = -1;
// FindIndex's answer for "the record-number order already fits" when asked as an access id.
constexpr int kNativeAccessId = 100;

// Progress of long operations: position and total; answering 1 asks to stop.
using TBdxProgress = std::function<int(int32_t Position, int32_t Total)>;

// The values of memo and blob columns that come with a record change (the write path).
// Items with a column number of 0 or less are skipped.
struct TBdxBlobData {
  int32_t FieldNo = 0;      // 1-based column number
  std::string AnsiData;     // the value of a memo (8-bit text) or blob (bytes) column
  std::u16string WideData;  // the value of a wide memo column
};
using TBdxBlobDataList = std::vector<TBdxBlobData>;

// Told about changes of a relation by the relation it is registered with. Listeners are
// not owned by the relation and are called in registration order.
class IRelationListener {
 public:
  virtual ~IRelationListener() = default;
  virtual std::u16string GetListenerName() = 0;
  // DeletedRecordNo no longer exists; when MovedRecordNo > 0 the record that had that
  // number now carries DeletedRecordNo.
  virtual void RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) = 0;
  virtual void RecordChanged(int32_t RecordNo) = 0;
  // Records were appended, other sessions' changes applied, or notifications re-enabled.
  virtual void RelationChanged() = 0;
  virtual void RelationEmptied() = 0;
  // Asked before the index is deleted; a listener that uses it clears Allowed.
  virtual void CanRemoveIndex(int IndexNo, bool& Allowed) = 0;
  virtual void IndexRemoved(int IndexNo) = 0;
  virtual bool IsEditingRecord(int32_t RecordNo) = 0;
};

// One finding of a table check.
struct TBdxCheckFinding {
  std::u16string TableName;
  int ObjectKind = 0;  // 3 index, 4 store
  std::u16string ObjectName;
  int Severity = 0;  // 0 note, 1 warning, 2 error
  std::string Message;
};

class TBdxRelation {
 public:
  // Callbacks of the database layer for referential integrity. A negative answer (an
  // error recorded in the services) fails the change.
  // A foreign key of this table checked for a record image about to be stored.
  using TReferentialCheck = std::function<int16_t(
      TBdxRelation& Relation, const TBdxForeignKeyDef& KeyDef, const uint8_t* Record)>;
  // The integrity rules of a change: before it (After false) and after it (the cascading
  // actions). NewRecord is null for a deletion, OldRecord null for an insertion.
  using TIntegrityRules = std::function<int16_t(TBdxRelation& Relation, const uint8_t* NewRecord,
                                                const uint8_t* OldRecord, bool After)>;

  explicit TBdxRelation(TBdxServices& Services);
  virtual ~TBdxRelation();
  TBdxRelation(const TBdxRelation&) = delete;
  TBdxRelation& operator=(const TBdxRelation&) = delete;

  // --- Life cycle -------------------------------------------------------------------
  // Opens the files; a failure leaves the relation closed.
  int16_t Open(bool Force = false);
  virtual int16_t Setup(bool Force = false);
  virtual int16_t Close();
  virtual int16_t OpenForTranslate() { return Open(true); }
  virtual int16_t CloseForTranslate() { return Close(); }
  virtual int16_t ClearDat();
  virtual int16_t Flush(int32_t NewFileSize = -1);
  virtual int16_t Undo();
  void SetRights(uint32_t Rights) { FRights = Rights; }
  uint32_t Rights() const { return FRights; }
  void ActivateEditLocks(bool Value) { FUseEditLocks = Value; }
  bool UseEditLocks() const { return FUseEditLocks; }
  // False raises the disable count; True lowers it and at 0 sends RelationChanged.
  void EnableNotifications(bool Enabled);
  void SetRltnIdx(int RltnIdx) { FRltnIdx = RltnIdx; }
  int RltnIdx() const { return FRltnIdx; }
  int32_t GetRltnHdl() const;
  TBdxServices& Services() const { return *FServices; }

  // --- Metadata ---------------------------------------------------------------------
  const TBdxColumnDefs& ColumnDefs() const { return FColumnDefs; }
  int GetColumnCount() const { return FColumnDefs.Count(); }
  // 1-based; EBdxEngine 83 for a number out of range.
  const TBdxColumnDef& GetColumnDef(int ColumnNo) const;
  const TBdxDataType* GetDataType(int FieldNo) const { return GetColumnDef(FieldNo).DataType(); }
  const std::u16string& GetFieldName(int FieldNo) const { return GetColumnDef(FieldNo).Name(); }
  int32_t GetFieldPos(int FieldNo) const { return GetColumnDef(FieldNo).Position(); }
  int32_t GetFieldSize(int FieldNo) const { return GetColumnDef(FieldNo).Size(); }
  // The column's specification text (type and size as a column list shows it).
  std::u16string GetFieldSpec(int FieldNo) const;
  bool GetHasNullByte(int FieldNo) const { return GetColumnDef(FieldNo).HasNullByte(); }
  bool GetCalculated(int FieldNo) const {
    return (GetColumnDef(FieldNo).Options() & cdoCalculated) != 0;
  }
  // 1-based column number of the name, 0 when there is none.
  virtual int FindColumn(const std::u16string& Name, bool CaseSensitive = false) const;
  virtual bool GetActive() = 0;
  virtual bool GetReadOnly() { return (FRights & rgtWriteMask) == 0; }
  virtual bool GetExclusive() { return (FRights & rgtExclusive) != 0; }
  virtual std::u16string GetFullName() = 0;
  virtual std::u16string GetName() { return FStdName; }
  virtual int GetLevel() = 0;
  virtual int32_t GetRecordSize() { return FColumnDefs.GetRecordSize(); }
  virtual int32_t GetRecordCount() = 0;
  virtual int32_t GetCapacity() { return kDefaultCapacity; }
  virtual int GetConstraintCount() { return 0; }
  virtual const TBdxCheckDef* GetConstraint(int /*Index*/) { return nullptr; }
  virtual int GetIntegrityRuleCount() { return 0; }
  virtual const TBdxForeignKeyDef* GetIntegrityRule(int /*Index*/) { return nullptr; }
  // The standard name (file name without directory and ".bdxt"/".dat").
  static std::u16string CalcStdTableName(const std::u16string& FileName);
  // Same table: the standard names compare equal (letter case ignored).
  virtual bool IsSameTableName(const std::u16string& Name);
  std::u16string GetLinkedTableName(int FieldNo) const;
  std::u16string GetEnumString(int FieldNo, int Value) const;
  int GetEnumValue(int FieldNo, const std::u16string& Text) const;
  int32_t GetMaxIndSize() { return GetLevel() >= 6 ? 4096 : GetLevel() >= 4 ? 1024 : 256; }
  int GetMaxIndLevelCount() { return GetLevel() >= 5 ? 256 : 10; }
  int GetMaxIndexExpressionLength() { return 255; }
  static bool CanIndexColumnType(int16_t ColumnType) { return IsIndexableType(ColumnType); }
  virtual std::u16string GetDirectory() { return {}; }
  virtual TqwCryptor* GetCryptor() { return nullptr; }
  virtual const TBdxSortDef& GetNativeSortDef() const;
  bool HasMemo() const { return FHasMemo; }
  bool HasBlob() const { return FHasBlob; }
  int RecordIdFieldNo() const { return FRecordIdFieldNo; }
  uint8_t CalculationPurposes() const { return FCalculationPurposes; }
  const TBdxRelationIdxSet& BaseRelations() const { return FBaseRelations; }

  // --- Records ----------------------------------------------------------------------
  // Record-number order; kNoRecord (-19) at the ends.
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Reads the record into RecBuffer (GetRecordSize() bytes).
  virtual int16_t ReadRecord(int32_t RecNo, uint8_t* RecBuffer) = 0;
  uint8_t* RecBuffer() { return FRecBuffer.data(); }

  // The write path of a relation. A relation that cannot change answers error 187.
  virtual int16_t InitRecord(uint8_t* RecBuffer, bool Preset);
  virtual int32_t AppendRecord(uint8_t* RecBuffer, const TBdxBlobDataList* Blobs);
  virtual int16_t ReplaceRecord(uint8_t* /*RecBuffer*/, const uint8_t* /*OrigRecBuffer*/,
                                int32_t /*RecNo*/, const TBdxBlobDataList* /*Blobs*/) {
    return 0;
  }
  virtual int16_t DeleteRecord(uint8_t* RecBuffer, int32_t RecNo);
  virtual int16_t BerechneFormeln(uint8_t* ARecordPtr, uint8_t Purposes);
  virtual int16_t SetAutoNum(uint8_t* RecBuffer);
  virtual int16_t AdjustRecordId(uint8_t* RecBuffer);
  virtual int16_t CancelAutoNum(int32_t RecordId);
  virtual int32_t ReadNextRecordId();
  int32_t GetRecordId(const uint8_t* RecBuffer) const;
  void SetRecordId(uint8_t* RecBuffer, int32_t RecordId) const;
  // The record number of a record id through the record-id index; 0 when none.
  int32_t FindRecordId(int32_t RecordId);
  int32_t ReadRecordId(int32_t RecordNo);

  // --- Values in a record buffer (FieldNo 1-based; a setter's Undefined stores NULL) ---
  bool IsNull(const uint8_t* Buffer, int FieldNo) const;
  void SetNull(uint8_t* Buffer, int FieldNo) const;
  bool GetAnsiString(const uint8_t* Buffer, int FieldNo, std::string& Value) const;
  bool GetWideString(const uint8_t* Buffer, int FieldNo, std::u16string& Value) const;
  bool GetBoolean(const uint8_t* Buffer, int FieldNo, bool& Value) const;
  bool GetUInt8(const uint8_t* Buffer, int FieldNo, uint8_t& Value) const;
  bool GetInt16(const uint8_t* Buffer, int FieldNo, int16_t& Value) const;
  bool GetInt32(const uint8_t* Buffer, int FieldNo, int32_t& Value) const;
  bool GetInt64(const uint8_t* Buffer, int FieldNo, int64_t& Value) const;
  bool GetDouble(const uint8_t* Buffer, int FieldNo, double& Value) const;
  bool GetTicks(const uint8_t* Buffer, int FieldNo, int64_t& Value) const;
  bool GetTimeStamp(const uint8_t* Buffer, int FieldNo, TBdxTimeStamp& Value) const;
  bool GetLink(const uint8_t* Buffer, int FieldNo, int32_t& Value) const;
  bool GetGuid(const uint8_t* Buffer, int FieldNo, TGUID& Value) const;
  void SetAnsiString(uint8_t* Buffer, int FieldNo, const std::string& Value,
                     bool Undefined = false) const;
  void SetWideString(uint8_t* Buffer, int FieldNo, const std::u16string& Value,
                     bool Undefined = false) const;
  void SetBoolean(uint8_t* Buffer, int FieldNo, bool Value, bool Undefined = false) const;
  void SetUInt8(uint8_t* Buffer, int FieldNo, uint8_t Value, bool Undefined = false) const;
  void SetInt16(uint8_t* Buffer, int FieldNo, int16_t Value, bool Undefined = false) const;
  void SetInt32(uint8_t* Buffer, int FieldNo, int32_t Value, bool Undefined = false) const;
  void SetInt64(uint8_t* Buffer, int FieldNo, int64_t Value, bool Undefined = false) const;
  void SetDouble(uint8_t* Buffer, int FieldNo, double Value, bool Undefined = false) const;
  void SetTicks(uint8_t* Buffer, int FieldNo, int64_t Value, bool Undefined = false) const;
  void SetTimeStamp(uint8_t* Buffer, int FieldNo, const TBdxTimeStamp& Value,
                    bool Undefined = false) const;
  void SetLink(uint8_t* Buffer, int FieldNo, int32_t Value, bool Undefined = false) const;
  void SetGuid(uint8_t* Buffer, int FieldNo, const TGUID& Value, bool Undefined = false) const;
  // The column's value as a reference into Buffer (valid while Buffer is).
  void GetValue(const uint8_t* Buffer, int FieldNo, TBdxDataValue& Value) const;
  // Converts Value (of ValueType) into the column's image.
  void SetValue(uint8_t* Buffer, int FieldNo, const TBdxDataValue& Value,
                const TBdxDataType* ValueType) const;
  // As SetValue for a value of the column's own type.
  void PutValue(uint8_t* Buffer, int FieldNo, const TBdxDataValue& Value) const;
  // Text forms. Memo and blob columns give their reference as "#block". A text that does
  // not convert raises EBdxEngine (a date: "%s is not a valid date time"; an enumeration:
  // "%s is not a valid enumeration value").
  std::string GetAsStringA(const uint8_t* Buffer, int FieldNo) const;
  std::u16string GetAsStringW(const uint8_t* Buffer, int FieldNo) const;
  void SetAsStringA(uint8_t* Buffer, int FieldNo, const std::string& Value) const;
  void SetAsStringW(uint8_t* Buffer, int FieldNo, const std::u16string& Value) const;
  // The column image copied to Buffer (at most BufferLength bytes) as GenericType (0: as
  // stored; 1: wide text), Indicator -1 for NULL else the bytes. 0 or -103 (too small).
  int16_t GetRecordField(const uint8_t* ARecordPtr, int FieldNo, int GenericType, void* Buffer,
                         int32_t BufferLength, int32_t& Indicator) const;
  // Copies the image of FromField of Source (a record of FromRelation) to ToField of Dest.
  void CopyField(const TBdxRelation& FromRelation, const uint8_t* Source, int FromField,
                 uint8_t* Dest, int ToField) const;
  bool RecordFieldsEqual(const uint8_t* Record1, const uint8_t* Record2, int FieldNo) const;
  // The value of column FieldNo taken from an entry of index IndexNo: a reference into the
  // relation's work record (valid until the next call). 0, or -6 when the index has no
  // such key column.
  int16_t GetValueFromIndex(int IndexNo, const uint8_t* IndexInfo, int FieldNo,
                            TBdxDataValue& Value);
  int32_t GetBlockIdx(const uint8_t* Buffer, int FieldNo) const;
  void SetBlockIdx(uint8_t* Buffer, int FieldNo, int32_t BlockIdx) const;

  // --- Memo and blob values (taken from the block reference in the record) ------------
  virtual int32_t GetMemoLength(const uint8_t* ARecordPtr, int FieldNo);
  virtual int16_t ReadMemoString(const uint8_t* ARecordPtr, int FieldNo, std::string& MemoStr,
                                 int32_t MaxLen = -1, bool SupressCrLf = false);
  // A memo (or wide memo) as UTF-16 text, decoded with the column's code page.
  int16_t ReadMemoText(const uint8_t* ARecordPtr, int FieldNo, std::u16string& Text);
  virtual int32_t GetBlobLength(const uint8_t* ARecordPtr, int FieldNo);
  virtual int32_t GetBlobType(const uint8_t* ARecordPtr, int FieldNo);
  virtual int16_t ReadBlobData(const uint8_t* ARecordPtr, int FieldNo, std::string& Data);
  virtual int16_t ReadBlobDataWide(const uint8_t* ARecordPtr, int FieldNo, std::u16string& Data);
  virtual int16_t WriteMemoString(uint8_t* ARecordPtr, int FieldNo, const std::string& MemoStr);
  virtual int16_t WriteBlobData(uint8_t* ARecordPtr, int FieldNo, const std::string& Data);
  virtual int16_t WriteBlobDataWide(uint8_t* ARecordPtr, int FieldNo, const std::u16string& Data);

  // --- Indexes -----------------------------------------------------------------------
  virtual int GetFirstIndexNo() { return 0; }
  virtual int GetLastIndexNo() { return FLastIndexNo; }
  virtual int GetIndexCount();
  // The index file of slot n; null when the slot is empty.
  virtual TBdxIndexFile* GetIndexFile(int Index) = 0;
  // -3 primary, -2 record-id specification, -1 record-id column, 1-9 link columns.
  int GetSysIndexNo(int IndexType) const;
  // The slot of the index of that name (letter case ignored), -1 when none.
  int GetIndexNo(const std::u16string& IndexName);
  virtual std::u16string GetRealIndexName(int IndexNo);
  virtual int16_t CheckIndexOpen(int IndexNo);
  virtual int16_t NewIndex(const std::u16string& IndexName, const TBdxSortDef& IndexDef,
                           int32_t Capacity, const TBdxProgress& ProgFun);
  virtual int16_t RemoveInd(int IndexNo);
  virtual int16_t MoveIndex(int IndexNoFrom, int IndexNoTo);
  virtual std::u16string CalcIndexFileName(const std::u16string& IndexName);
  virtual void IndexAdded(int /*IndexNo*/) {}
  virtual TqwFileSystem* GetIndexFileSystem();
  virtual uint8_t* GetIndexWorkInfo(int IndexNo, int Which);
  // The index's key as a specification text.
  std::u16string GetIndexSpecification(int IndexNo, bool Readable, bool FieldNumbers, int WithSize,
                                       bool Reverse);
  // Parses a specification into IndexDef (EBdxEngine 98 when invalid).
  void CalcIndexDefinition(const std::u16string& IndexSpecification, bool Unique,
                           TBdxSortDef& IndexDef);
  TBdxIndexKind GetIndexKind(const std::u16string& IndexName);
  // The index that serves an order (Part of the order's columns, see BdxRelation.cpp):
  // its number, -1 when none fits; Reverse tells whether to walk it backwards.
  virtual int FindIndex(const TBdxSortDef& IndexDef, TBdxIndexFindOptions Options, bool& Reverse);
  int FindIndex(const std::u16string& SortOrder, TBdxIndexFindOptions Options, bool& Reverse);
  // Walk primitives: 0 found, 1 at the end, -1 the given entry is gone, < -1 an error.
  // They open the index on demand; IndexInfo holds an entry of the open index
  // (GetIndexFile(n)->IndSize() bytes, known once CheckIndexOpen(n) succeeded).
  virtual int16_t FindFirstIndexInfo(int IndexNo, uint8_t* IndexInfo);
  virtual int16_t FindLastIndexInfo(int IndexNo, uint8_t* IndexInfo);
  virtual int16_t FindNextIndexInfo(int IndexNo, uint8_t* IndexInfo);
  virtual int16_t FindPrevIndexInfo(int IndexNo, uint8_t* IndexInfo);
  // 0 none, 3 found with an equal key, 1 found a greater key.
  virtual int16_t FindSortInfo(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo);
  // As FindSortInfo, for searches in ascending order: the index starts from the entry it
  // returned last when that decides the answer (the same entry FindSortInfo finds).
  virtual int16_t FindSortInfoNear(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo);
  virtual int16_t GetNativeSortInfo(int32_t RecNo, uint8_t* IndexInfo);
  // The record number of the first record whose key equals that of RecBuffer; 0 none.
  int32_t LocateRecord(const uint8_t* RecBuffer, int IndexNo);
  // Fills IndexInfo with the entry of the record in RecBuffer.
  int32_t CalcIndexInfo(int IndexNo, const uint8_t* RecBuffer, uint8_t* IndexInfo,
                        int32_t RecordNo);
  // Makes a range bound of an entry whose first LevelCount key columns hold the values: the
  // columns after them count as their least (Upper: greatest) values. A partial bound's
  // record number becomes the mark of PartialBoundMark.
  int16_t CompleteIndexInfo(uint8_t* IndexInfo, int IndexNo, int LevelCount, bool Upper);
  int16_t StringToIndex(int IndexNo, int32_t RecordNo, char16_t Separator,
                        const std::u16string& Str, uint8_t* IndexInfo);
  int16_t CalcRangeInfo(TBdxAccessType AccessType, int IndexNo, const std::u16string& IndStr,
                        uint8_t* IndexInfo, char16_t Separator, bool First);
  // 1 when Test lies outside [Lower, Upper] (a null bound does not restrict), else 0.
  int16_t TestFilterRange(int IndexNo, const uint8_t* Lower, const uint8_t* Upper,
                          const uint8_t* Test, uint32_t Options);
  bool IsSameIndexKey(int IndexNo, const uint8_t* Info1, const uint8_t* Info2);
  bool IsSameIndexInfo(int IndexNo, const uint8_t* Info1, const uint8_t* Info2);
  // The 1-based key column where the keys first differ; 0 when equal.
  int FindSortKeyDiff(int IndexNo, const uint8_t* Info1, const uint8_t* Info2);
  std::u16string IndString(const uint8_t* RecBuffer, int IndexNo);
  bool IndexLess(int IndexNo, const uint8_t* Info1, const uint8_t* Info2, bool& Unique);
  // Reorders a list of record numbers by an order text; 0 or < 0.
  int16_t SortBookmarks(const std::u16string& IndexExpression, std::vector<int32_t>& Bookmarks);
  // Inserts RecNo into a list ordered by index IndexNo; 0 or < 0.
  int16_t InsertRecordIntoBookmarks(int32_t RecNo, std::vector<int32_t>& Bookmarks, int IndexNo);
  // "Markierung" -2, "Nummer" -1, else the index of that name (-1 when unknown... see .cpp).
  int DecodeAccessName(const std::u16string& Access);
  // Whether the index file of slot n is open; its item count.
  bool IndexIsOpen(int IndexNo);

  // --- Locks ---------------------------------------------------------------------------
  virtual int16_t BeginRead(bool Wait = true) = 0;
  virtual int16_t EndRead() = 0;
  virtual int16_t BeginUpgrade(bool Wait = true) = 0;
  virtual int16_t EndUpgrade() = 0;
  virtual int16_t BeginWrite(bool Wait = true) = 0;
  virtual int16_t EndWrite() = 0;
  virtual int16_t BeginExclusive() = 0;
  virtual int16_t EndExclusive() = 0;
  int16_t WaitRead() { return BeginRead(true); }
  int16_t WaitUpgrade() { return BeginUpgrade(true); }
  int16_t WaitWrite() { return BeginWrite(true); }
  int16_t CheckRead() { return BeginRead(false); }
  int16_t CheckUpgrade() { return BeginUpgrade(false); }
  int16_t CheckWrite() { return BeginWrite(false); }
  int16_t CheckExclusive() { return BeginExclusive(); }
  virtual int NetUsers() { return 1; }
  virtual int CountReadLocks() { return 0; }
  virtual int CountWriteLocks() { return 0; }
  // True when another session changed the table since this one last looked.
  virtual bool CheckUpdate() { return false; }
  virtual int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor);
  virtual int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo);
  virtual int16_t EndEdit(int32_t RecordNo);
  virtual int16_t UpdateTable(int32_t RecordCount, int IndexCount, int64_t TableChangeCount);

  // --- Listeners -----------------------------------------------------------------------
  void AddAccessor(IRelationListener* Accessor);
  void RemoveAccessor(IRelationListener* Accessor);
  int GetCountAccessors() const { return static_cast<int>(FClientAccessors.size()); }
  const std::vector<IRelationListener*>& Accessors() const { return FClientAccessors; }

  // --- Check -----------------------------------------------------------------------------
  // Checks stores and indexes, appending each finding as a row of ReportRelation (first
  // five columns: table, object kind, object name, severity, message). Returns the
  // number of findings or < 0.
  virtual int32_t Check(TBdxRelation* ReportRelation, const TBdxProgress& ProgFun);
  virtual bool CanRealDelete() { return false; }

  TReferentialCheck FOnCheckReferentialIntegrity;
  TIntegrityRules FOnExecuteInsertIntegrityRules;
  TIntegrityRules FOnExecuteUpdateIntegrityRules;
  TIntegrityRules FOnExecuteDeleteIntegrityRules;

  bool IsRelFile = false;
  bool HasLinkField = false;
  bool Temporary = false;
  bool DirectLinkSet = false;

 protected:
  // The concrete part of Open and Close.
  virtual void OpenFiles(bool Force) = 0;
  virtual void CloseFiles() {}
  // Clears the column list and the derived flags.
  virtual void ClearColumns();
  // Sets the memo, blob and record-id flags and the calculation purposes from the columns.
  virtual void ScanColumns();
  virtual void DoIndexRemoved(int /*IndexNo*/) {}
  // Records the error and answers its negated code.
  int16_t Fail(const std::exception& Error) { return FServices->SetLastError(Error); }
  int16_t Fail(int16_t Code, const FormatArgs& Args = {}) {
    return FServices->SetLastError(Code, Args);
  }
  int16_t NotSupported(const char* Operation) { return Fail(187, FormatArgs{Operation}); }
  // A walk step (first, last, next, previous) on index IndexNo under a read lock.
  int16_t WalkIndex(int IndexNo, uint8_t* IndexInfo, int Which);
  // FindSortInfo through a search step (Find or FindNear).
  int16_t SearchSortInfo(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo, int Which);
  // The index file of slot n, opened; raises EBdxEngine when it cannot be.
  TBdxIndexFile& OpenedIndex(int IndexNo);

  // Notifications (not sent while disabled).
  void NotifyRecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo);
  void NotifyRecordChanged(int32_t RecordNo);
  void NotifyRelationChanged();
  void NotifyRelationEmptied();
  bool NotifyCanRemoveIndex(int IndexNo);
  void NotifyIndexRemoved(int IndexNo);

  int FNotificationDisableCount = 0;
  std::vector<IRelationListener*> FClientAccessors;
  TBdxServices* FServices;
  std::u16string FStdName;
  TBdxColumnDefs FColumnDefs;
  uint32_t FRights = 0;
  bool FUseEditLocks = true;
  int FRecordIdFieldNo = 0;
  bool FHasMemo = false;
  bool FHasBlob = false;
  uint8_t FCalculationPurposes = 0;
  std::vector<uint8_t> FRecBuffer;
  std::string FMemoBytes;  // ReadMemoText's stored bytes, kept for their capacity
  int FInrIndexNo = -1;
  int FIdIndexNo = -1;
  int FPrimIndexNo = -1;
  std::vector<int> FLinkIndexNos;  // sys_In1 ... of the link columns
  int FLastIndexNo = -1;
  TBdxRelationIdxSet FBaseRelations;
  bool FUpdating = false;
  int FRltnIdx = 0;
  int FEditLockCount = 0;

 private:
  TBdxSortDef FNativeSortDef{u"Table_Default"};
};

}  // namespace brindex
