// A physical table: the data file, the memo and blob stores and the index files of one
// table, opened for one session and coordinated with other sessions through the table's
// lock file.
//
// States: made closed; Open (or NewFile) opens the data file and stores; Setup opens the
// indexes (any index still closed is opened on first use); Close closes everything.
// A failed Open leaves the relation closed with no lock held.
//
// Locks: every lock operation runs inside FLockingMutex. The counters FReadLocks,
// FUpgradeLocks, FWriteLocks and FExclusiveLocks nest; the lock-file table lock follows the
// strongest counter, except that a read lock stays held (FUnlockAction) after the counters
// reach zero, until ReleaseStaleLocks (the catalog's unlock thread) gives it up. Writers
// fall back to that held read lock when they end; inside a transaction they keep the write
// lock until the transaction ends, it turns stale or another session waits for it.
//
// The record changes (append, replace, delete, record ids, computed columns, transaction
// log) are the write path of the table and live in their own units.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxBlobFile.h"
#include "BdxDataFile.h"
#include "BdxFullTextHook.h"
#include "BdxLocks.h"
#include "BdxPageJournal.h"
#include "BdxRelation.h"
#include "qwCriticalSection.h"

namespace brindex {

class TBdxTableExchange;

enum TBdxRecordChangeType : uint8_t { mtEdit, mtDelete, mtAppend };

// Whether an index name of the header names a full-text index (".ift", ".bdxf").
bool IsFullTextIndexName(const std::u16string& Name);

// The shape a table is rewritten into by TBdxBaseTable::Restructure.
struct TBdxTableStructure {
  // Columns, checks, candidate keys, foreign keys, types, collation and capacity.
  TBdxTableDefs Defs;
  // One entry per column of Defs.ColumnDefs: the 1-based number of the current column
  // whose values the column takes over (converted to its type), or 0 for a new column,
  // which starts with its initial value (a new record-id column numbers the records).
  std::vector<int> CarryOver;
  int Level = 6;
  TqwEncryptionMethod Method = emNone;
  std::u16string Password;
};

class TBdxBaseTable : public TBdxRelation {
 public:
  using TRecordChange = std::function<void(TBdxRecordChangeType Change, int32_t RecordNo)>;

  explicit TBdxBaseTable(TBdxServices& Services);
  ~TBdxBaseTable() override;

  // The table file's name within the data file system (set before Open or NewFile).
  void SetFileName(std::u16string FileName);
  const std::u16string& FileName() const { return FFileName; }
  // The password of an encrypted table.
  void SetKey(std::u16string Key) { FCryptor.SetKey(std::move(Key)); }
  TqwFileSystem* FileSystem() const { return FFileSystem; }

  // --- Life cycle --------------------------------------------------------------------
  int16_t Setup(bool Force = false) override;
  // Creates the table from its file name, FLevel, the cipher, collation, capacity and
  // columns set before (SetDefinition): the table file, the memo store with a memo
  // column, the blob store with a blob or wide memo column. The table stays open with
  // the rights 0x10F; a failure discards everything and closes it.
  int16_t NewFile(const TBdxTableDefs& Defs, int Level, TqwEncryptionMethod Method);
  int16_t ClearDat() override;
  int16_t Flush(int32_t NewFileSize = -1) override;
  int16_t Undo() override;
  // Lets go of the lock-file table lock that the counters no longer need when it was
  // released at least Interval ms before Tick (a steady-clock millisecond count). Called
  // by the catalog's unlock thread; never waits for a relation busy in another thread.
  void ReleaseStaleLocks(int64_t Tick, int64_t Interval);
  // Milliseconds of the monotonic clock, as ReleaseStaleLocks expects them.
  static int64_t TickCount();

  // --- Metadata ---------------------------------------------------------------------
  bool GetActive() override { return FDataFile && FDataFile->IsOpen(); }
  std::u16string GetFullName() override { return FFileName; }
  int GetLevel() override { return FLevel; }
  int32_t GetRecordSize() override { return FDataFile ? FDataFile->RecordSize() : 0; }
  int32_t GetRecordCount() override { return FDataFile ? FDataFile->RecordCount() : 0; }
  int32_t GetCapacity() override { return FCapacity; }
  int GetConstraintCount() override { return FChecks.Count(); }
  const TBdxCheckDef* GetConstraint(int Index) override;
  int GetIntegrityRuleCount() override { return FForeignKeyDefs.Count(); }
  const TBdxForeignKeyDef* GetIntegrityRule(int Index) override;
  std::u16string GetDirectory() override;
  TqwCryptor* GetCryptor() override { return &FCryptor; }
  const std::u16string& CollationName() const { return FCollationName; }
  const TBdxCandidateKeyDefs& KeyDefs() const { return FKeyDefs; }
  TBdxDataFile* DataFile() const { return FDataFile.get(); }
  TBdxMemoFile* MemoFile() const { return Memo.get(); }
  TBdxBlobFile* BlobFile() const { return Blob.get(); }

  // --- Records ----------------------------------------------------------------------
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  int16_t ReadRecord(int32_t RecNo, uint8_t* RecBuffer) override;

  // --- Record changes (BdxBaseTableRecords.cpp) --------------------------------------
  // Each answers 0 (AppendRecord: the new record number) or the negated engine error code
  // after recording it. A change takes the upgrade lock, runs its checks, takes the write
  // lock, and releases both in reverse order, also on failure.
  int16_t InitRecord(uint8_t* RecBuffer, bool Preset) override;
  int16_t SetAutoNum(uint8_t* RecBuffer) override;
  int16_t AdjustRecordId(uint8_t* RecBuffer) override;
  int16_t CancelAutoNum(int32_t RecordId) override;
  int32_t ReadNextRecordId() override;
  int32_t AppendRecord(uint8_t* RecBuffer, const TBdxBlobDataList* Blobs) override;
  int16_t ReplaceRecord(uint8_t* RecBuffer, const uint8_t* OrigRecBuffer, int32_t RecNo,
                        const TBdxBlobDataList* Blobs) override;
  int16_t DeleteRecord(uint8_t* RecBuffer, int32_t RecNo) override;
  // Fills the computed columns whose purposes meet Purposes (BdxBaseTableFormulas.cpp).
  int16_t BerechneFormeln(uint8_t* ARecordPtr, uint8_t Purposes) override;

  // --- Transactions (BdxBaseTableTransactions.cpp) -----------------------------------
  // While the session's isolation level is not tilNone, the first write lock opens the
  // table's transaction log and every change is logged. Commit erases the log; Undo walks
  // it backwards, restoring the table, and erases it. Both answer 0 or < 0.
  int16_t CommitModifications();
  int16_t UndoModifications();
  bool HasTransactionLog() const { return FTransactionLog != nullptr; }
  bool RollingBack() const { return FRollingBack; }
  // The open full-text indexes receive every change (none are made by this engine yet).
  void AddFullTextIndex(IBdxFullTextIndex* Index) { FFullTextIndexObjects.push_back(Index); }

  // --- Memo and blob values ---------------------------------------------------------
  int32_t GetMemoLength(const uint8_t* ARecordPtr, int FieldNo) override;
  int16_t ReadMemoString(const uint8_t* ARecordPtr, int FieldNo, std::string& MemoStr,
                         int32_t MaxLen = -1, bool SupressCrLf = false) override;
  int32_t GetBlobLength(const uint8_t* ARecordPtr, int FieldNo) override;
  int32_t GetBlobType(const uint8_t* ARecordPtr, int FieldNo) override;
  int16_t ReadBlobData(const uint8_t* ARecordPtr, int FieldNo, std::string& Data) override;
  int16_t ReadBlobDataWide(const uint8_t* ARecordPtr, int FieldNo, std::u16string& Data) override;
  int16_t WriteMemoString(uint8_t* ARecordPtr, int FieldNo, const std::string& MemoStr) override;
  int16_t WriteBlobData(uint8_t* ARecordPtr, int FieldNo, const std::string& Data) override;
  int16_t WriteBlobDataWide(uint8_t* ARecordPtr, int FieldNo, const std::u16string& Data) override;

  // --- Indexes ------------------------------------------------------------------------
  int GetLastIndexNo() override { return FLastIndexNo; }
  TBdxIndexFile* GetIndexFile(int Index) override;
  int16_t CheckIndexOpen(int IndexNo) override;
  int FindIndex(const TBdxSortDef& IndexDef, TBdxIndexFindOptions Options, bool& Reverse) override;
  using TBdxRelation::FindIndex;
  int16_t NewIndex(const std::u16string& IndexName, const TBdxSortDef& IndexDef, int32_t Capacity,
                   const TBdxProgress& ProgFun) override;
  // An index from a specification text (unique when asked) / from a definition whose name
  // names the index. The slot number or < 0.
  int16_t CreateIndex(const std::u16string& IndexName, const std::u16string& Specification,
                      bool Unique, int32_t Capacity, const TBdxProgress& ProgFun);
  int16_t CreateIndex(const TBdxSortDef& IndexDef, int32_t Capacity, const TBdxProgress& ProgFun);
  // A user index: a name of another kind is error 176.
  int16_t CreateUserIndex(const std::u16string& IndexName, const std::u16string& IndexSpec,
                          const TBdxProgress& ProgFun, int32_t Capacity, bool Unique);
  // A temporary index "tmpNNN" for the order; its slot number or < 0.
  int16_t CreateTempIndex(std::unique_ptr<TBdxSortDef> IndexDef);
  int16_t DeleteIndex(int IndexNo);
  int16_t RemoveInd(int IndexNo) override { return DeleteIndex(IndexNo); }
  int16_t MoveIndex(int IndexNoFrom, int IndexNoTo) override;
  // Builds (or with Repair clears and refills) the index file of a slot from the records.
  int16_t ErzeugeIndexFile(int IndexNo, int32_t Capacity, bool Repair, const TBdxProgress& ProgFun);
  int16_t RegenIndex(int IndexNo) { return ErzeugeIndexFile(IndexNo, FCapacity, true, nullptr); }
  // Removes temporary indexes nobody uses and lost automatic ones; the number removed.
  int CleanUpIndexes();
  std::u16string CalcIndexFileName(const std::u16string& IndexName) override;
  TqwFileSystem* GetIndexFileSystem() override { return FFileSystem; }

  // --- Locks ----------------------------------------------------------------------------
  int16_t BeginRead(bool Wait = true) override;
  int16_t EndRead() override;
  int16_t BeginUpgrade(bool Wait = true) override;
  int16_t EndUpgrade() override;
  int16_t BeginWrite(bool Wait = true) override;
  int16_t EndWrite() override;
  int16_t BeginExclusive() override;
  int16_t EndExclusive() override;
  int NetUsers() override;
  int CountReadLocks() override { return FReadLocks; }
  int CountWriteLocks() override { return FWriteLocks; }
  bool CheckUpdate() override;
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override;
  int16_t EndEdit(int32_t RecordNo) override;
  int16_t UpdateTable(int32_t RecordCount, int IndexCount, int64_t TableChangeCount) override;
  // The table's lock file (null without a lock file system). Callers hold LockingMutex()
  // while they use it: the unlock thread releases table locks through it.
  TBdxLockFile* LockFile() const { return FLockFile.get(); }
  TqwCriticalSection& LockingMutex() { return FLockingMutex; }
  // Whether the lock-file table lock is still held after the counters reached zero.
  bool UnlockPending() const { return FUnlockAction; }

  // --- Structure changes (BdxBaseTableStructure.cpp) ------------------------------------
  // Each needs a writable table that no other session has open (104 otherwise) and
  // answers 0 or the negated engine error code. The changes that alter the record layout,
  // the level, the collation, the capacity or the cipher rewrite the table into new files
  // (records, memo and blob values, user and automatic indexes) and replace the old files
  // only once the new ones are complete: a failure before that leaves the table as it
  // was. Temporary indexes are dropped. The table is open and set up afterwards.
  //
  // The table's current shape, every column carried over.
  TBdxTableStructure CurrentStructure() const;
  int16_t Restructure(const TBdxTableStructure& Structure, const TBdxProgress& ProgFun = nullptr);
  // Appends a column checked by the column rules of the table's level.
  int16_t AddColumn(const TBdxColumnSpec& Spec, const TBdxProgress& ProgFun = nullptr);
  // Adds a check constraint; every record must satisfy it (167 names the first that
  // does not), a second check of the same name is error 71.
  int16_t AddCheck(const std::u16string& Name, const std::u16string& Condition,
                   const TBdxProgress& ProgFun = nullptr);
  int16_t SetLevel(int Level, const TBdxProgress& ProgFun = nullptr);
  int16_t SetCapacity(int32_t Capacity, const TBdxProgress& ProgFun = nullptr);
  // The table's default collation: text columns without a collation of their own follow.
  int16_t SetCollationName(const std::u16string& CollationName,
                           const TBdxProgress& ProgFun = nullptr);
  int16_t SetEncryptionMethod(TqwEncryptionMethod Method, const std::u16string& Password,
                              const TBdxProgress& ProgFun = nullptr);
  // Header-only changes.
  // The id the next appended record gets (a table with a record-id column, else 64).
  int16_t SetNextRecordId(int32_t RecordId);
  // Next record id := the largest record id in the record-id index + 1 (the column's start
  // value for an empty table).
  int16_t RecalcAutoInc();
  // Renames the table file and all its stores and index files (NewFileName: the new table
  // file name; an existing file of that name is error 72). Files renamed before a failure
  // get their old names back.
  int16_t Rename(const std::u16string& NewFileName);
  // Renames a user or temporary index and its file.
  int16_t RenameIndex(int IndexNo, const std::u16string& NewName);

  // --- Check ------------------------------------------------------------------------------
  int32_t Check(TBdxRelation* ReportRelation, const TBdxProgress& ProgFun) override;
  // The same check with the findings returned instead of appended to a relation.
  int32_t Check(std::vector<TBdxCheckFinding>& Findings, const TBdxProgress& ProgFun);

  TRecordChange FOnRecordChange;

 protected:
  void OpenFiles(bool Force) override;
  void CloseFiles() override;
  void ClearColumns() override;
  // Rolls back a transaction log that an earlier run left behind (the process that wrote
  // it died: a live writer holds its log open exclusively), then rebuilds the indexes.
  virtual void RollbackUnfinishedTransaction();

 private:
  // The cipher that transforms records and store blocks; null for plain tables.
  TBdxEncryption* RecordCipher();
  const TqwCryptor* IndexCryptor();
  std::unique_ptr<TBdxDataFile> MakeDataFile();
  // The columns, constraints, keys, collation and capacity of a header (FLevel set).
  void TakeDefinitions(const TBdxTableDefs& Defs);
  void OpenStores(bool Force);
  std::unique_ptr<TBdxClientStorage> MakeStorage(const std::u16string& Name,
                                                 const TqwCryptor* Cryptor);
  // The file names of the stores by level.
  std::u16string StoreFileName(bool Blob) const;
  // A store object of the table (not opened or created yet).
  std::unique_ptr<TBdxMemoFile> MakeMemoStore();
  std::unique_ptr<TBdxBlobFile> MakeBlobStore();
  std::u16string BaseFileName() const;
  // A lock-file connection of this session, not logged in (null without lock files).
  std::unique_ptr<TBdxLockFile> NewLockFile() const;
  void LogInLockFile();
  // Finishes or undoes, under the table's write lock, a rewrite that a process left
  // unfinished (its exchange list is there).
  void FinishExchange(TBdxTableExchange& Exchange);
  // Where the page journal and the redo log live: the lock files' file system, or the
  // table's own.
  TqwFileSystem* JournalFileSystem() const;
  // The table's page journal, made on first use (error 37 without a file system for it).
  TBdxPageJournal& Journal();
  // Puts back a page journal that a writer which died during a flush left behind.
  void RecoverJournal();
  // An index object for a name in the first free slot (its number) or in Slot.
  int InitIndex(const std::u16string& IndexName, const TBdxSortDef* IndexDef, int Slot = -1);
  int FreeIndexSlot() const;
  void WriteIndexNames();
  void MakeSystemIndexes(bool Force);
  int16_t DropIndex(int IndexNo);
  // Deletes the index files of this table that it does not list (from level 4 on, where
  // an index file's name carries the table's). The caller holds the write lock.
  void RemoveUnlistedIndexFiles();
  int16_t OpenIndexFile(int IndexNo);
  void BuildIndexEntries(TBdxIndexFile& File, const TBdxProgress& ProgFun);
  void BindForeignKeys(bool Force);
  // Prepares the check constraints for this relation (errors surface when a check runs).
  void PrepareChecks();
  // Restructure's parts: the rewrite into Fresh, and the exchange of the files.
  void CopyRecords(TBdxBaseTable& Fresh, const std::vector<int>& CarryOver,
                   const TBdxProgress& ProgFun);
  void CarryValue(const uint8_t* OldRecord, int OldFieldNo, TBdxBaseTable& Fresh,
                  uint8_t* NewRecord, int NewFieldNo);
  void CopyIndexes(TBdxBaseTable& Fresh, const std::vector<int>& CarryOver);
  // Every file of the table that exists (table, stores, indexes), by name.
  std::vector<std::u16string> TableFiles();
  // Closes, and opens and sets up again, keeping the rights.
  int16_t Reopen();
  // Raises the lock-file lock to Needed (waiting unless not Wait); false when refused.
  bool RaiseTableLock(TBdxTableLockType Needed, bool Wait);
  // Lowers the lock-file lock to what the counters need (read while held for later).
  void LowerTableLock(bool KeepRead);
  // Lowers a write lock that a finished transaction kept to what the counters need.
  int16_t GiveUpKeptWriteLock();
  // Rereads the header's index names: drops the indexes another session deleted and makes
  // objects for those it created.
  void PickUpIndexNames();
  // After taking the lock-file lock afresh: applies other sessions' changes.
  void NoticeChanges();
  TBdxTableLockType NeededLock() const;
  // Raises the lock-file lock to at least Needed and counts Counter up (104 when refused);
  // counts it down again and lowers the lock to what remains (a read lock stays held).
  int16_t BeginCounted(TBdxTableLockType Needed, bool Wait, int& Counter);
  int16_t EndCounted(int& Counter);
  // BeginCounted and EndRead for a caller that holds FLockingMutex already.
  int16_t BeginCountedHeld(TBdxTableLockType Needed, bool Wait, int& Counter);
  int16_t EndReadHeld();

  // The write path (BdxBaseTableRecords.cpp). These raise EBdxEngine.
  // Uniqueness, check constraints and foreign keys of a record image numbered RecNo.
  void CheckRecordRules(const uint8_t* Record, int32_t RecNo);
  // Stores the values of Blobs as new chains, setting the references in Record; the
  // columns written are added to Written (also when a later item fails).
  void StoreBlobs(uint8_t* Record, const TBdxBlobDataList* Blobs, std::vector<int>& Written);
  // Frees the chains of the listed store columns of Record and clears their references.
  void ReleaseBlobs(uint8_t* Record, const std::vector<int>& Columns) noexcept;
  // All store columns of the table that hold a value in Record.
  std::vector<int> StoreColumns(const uint8_t* Record) const;
  // The values of the listed store columns of Record, for the transaction log.
  TBdxRedoBlobList CollectBlobs(const uint8_t* Record, const std::vector<int>& Columns);
  // Adds the entries of Record under RecNo to every index in slot order; on a failure the
  // entries already added are removed and error 4 names the index.
  void AddIndexEntries(const uint8_t* Record, int32_t RecNo);
  // Removes the entries of Record under RecNo from every index; the names of indexes that
  // could not give one up are noted (they no longer match the table until rebuilt).
  void RemoveIndexEntries(const uint8_t* Record, int32_t RecNo);
  // Puts the entries of Record under RecNo back into every index after a failed deletion;
  // the names of indexes that cannot take one are noted, as when removing.
  void RestoreIndexEntries(const uint8_t* Record, int32_t RecNo) noexcept;
  // Re-files the entries of Record from number From to number To in Files, in order, until
  // one fails: answers how many took the move.
  size_t MoveEntries(const std::vector<TBdxIndexFile*>& Files, const uint8_t* Record, int32_t From,
                     int32_t To) noexcept;
  // A heap deletion: the last record Moved (at Last) fills the gap at RecNo that Image
  // leaves, its entries are re-filed under RecNo, and the last slot goes. On a failure
  // (error 4 naming the index that refused the move, or 3) the gap holds Image again and
  // Moved's entries name Last; the caller puts Image's entries back.
  void FillGapWithLast(const uint8_t* Image, const uint8_t* Moved, int32_t RecNo, int32_t Last);
  // Makes the index objects when Setup has not run yet: a change keeps every index.
  void KnowIndexes();
  // The index files of every slot that holds one, opened (error 95 when one cannot be).
  std::vector<TBdxIndexFile*> OpenedIndexes();
  // Whether no slot holds an index file: one pass over the slots without a branch, which
  // spares a table without indexes the slot by slot walk on every change.
  bool NoIndexFiles() const {
    uintptr_t any = 0;
    for (const auto& file : FIndexFiles) any |= reinterpret_cast<uintptr_t>(file.get());
    return any == 0;
  }
  // Writes what a change left in the caches when other sessions may read the files, or
  // when the cache is over its budget.
  void PublishChange();
  bool CacheOverBudget() const;
  // The transaction log: opened by the first write lock of a transaction.
  void StartLogging();
  bool Logging() const { return FTransactionLog != nullptr && !FRollingBack; }
  // Whether a change made now is logged (its old values must be collected first).
  bool WillLog() const {
    return !FRollingBack && !Temporary && FServices->FIsolationLevel != tilNone;
  }
  void UndoLogEntry(TBdxRedoLog& Log);
  // Whether a file of the table holds changes that are not flushed yet.
  bool HasUnflushedChanges();
  // Whether every unflushed change in the caches belongs to the running transaction, so
  // that its roll-back may drop them (see UndoModifications).
  bool CachesHoldOnlyTheTransaction() const;
  std::unique_ptr<TBdxRedoLog> MakeRedoLog();
  static TBdxBlobDataList ToBlobData(const std::map<int32_t, TBdxRedoBlob>& Blobs);

  std::u16string FFileName;
  TqwFileSystem* FFileSystem = nullptr;
  int FLevel = 6;
  int32_t FCapacity = kDefaultCapacity;
  std::u16string FCollationName;
  TqwCryptor FCryptor;
  TBdxCandidateKeyDefs FKeyDefs;
  TBdxCheckDefs FChecks;
  TBdxForeignKeyDefs FForeignKeyDefs;
  TBdxTypeDefs FTypes;
  std::unique_ptr<TBdxDataFile> FDataFile;
  std::vector<std::u16string> FFullTextIndexes;
  bool FRollingBack = false;
  bool FIndexesKnown = false;  // Setup made the index objects of the index names
  std::unique_ptr<TBdxRedoLog> FTransactionLog;
  std::vector<IBdxFullTextIndex*> FFullTextIndexObjects;
  int FFlushCounter = 0;
  // FFlushCounter when the transaction log began with every file flushed (>= 0: the
  // caches hold only the transaction's unflushed changes); -1 when a file held unflushed
  // changes then, or the log was left behind by another table object.
  int FLogFlushCounter = -1;
  std::unique_ptr<TBdxPageJournal> FJournal;  // made by the first flush
  bool FJournalRestored = false;              // cached pages may be older than the files
  std::unique_ptr<TBdxMemoFile> Memo;
  std::unique_ptr<TBdxBlobFile> Blob;
  std::array<std::unique_ptr<TBdxIndexFile>, kMaxIndexNo> FIndexFiles;
  int FEditLocks = 0;
  TqwCriticalSection FLockingMutex;  // guards the counters, FUnlock* and the lock file
  int FLockingMutexCounter = 0;
  std::unique_ptr<TBdxLockFile> FLockFile;
  int FReadLocks = 0;
  int FUpgradeLocks = 0;
  int FWriteLocks = 0;
  int FExclusiveLocks = 0;
  bool FUnlockAction = false;
  bool FUnlockActive = false;
  // When the last table lock ended (TickCount). Written under FLockingMutex, except while
  // the table opens; read by ReleaseStaleLocks under it. The mutex orders what matters,
  // so relaxed stores do: a sequentially consistent one was a full barrier on every
  // record a scan reads.
  std::atomic<int64_t> FUnlockTime{0};
  bool FWriteError = false;
  // Changes of a transaction that keeps the write lock wait in the caches: they are
  // flushed before the lock goes (LowerTableLock), at the commit, or over the budget.
  bool FUnpublished = false;
  int64_t FChangeCount = -1;  // the lock file's change count as this table last saw it
  int FIndexCountSeen = 0;
  bool FNoticing = false;  // UpdateTable is running
};

}  // namespace brindex
