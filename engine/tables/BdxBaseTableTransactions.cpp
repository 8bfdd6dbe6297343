// Transactions of a base table: the transaction log that the first write lock of a
// transaction opens, commit and roll-back, and the roll-back of a log that a dead process
// left behind.
//
// A change writes its log entry after it is made in the page caches; the entries reach
// the log's file before any flush of the table's pages (Flush), and the page journal
// makes each flush all-or-nothing and records how much of the log the files hold. A
// process that dies leaves the files as they were after some whole flush: the roll-back
// at open (after the journal is put back) cuts the log to that length, since the changes
// logged after it stayed in the dead process's caches. It still passes over an insertion
// beyond the record count, or a deletion whose record stands at its number (a journal
// without a recorded length); afterwards the indexes are rebuilt from the restored
// records, which also mends an index whose new file a process died building.
//
// A transaction whose log began with every file flushed owns whatever the caches hold
// unflushed. Its roll-back drops the modified tiles, which returns the files to the state
// of its last flush, and cuts the log to the length the journal recorded then; only the
// entries before that length are undone one by one (none when nothing was flushed). Until
// the first of them, nothing is written, so a process that dies meanwhile leaves the
// files and a log that the journal's recorded length cuts to where they stand.
#include "BdxBaseTable.h"
#include "BdxLockScope.h"

namespace brindex {

std::unique_ptr<TBdxRedoLog> TBdxBaseTable::MakeRedoLog() {
  TqwFileSystem* fileSystem = JournalFileSystem();
  if (!fileSystem) return nullptr;
  return std::make_unique<TBdxRedoLog>(*fileSystem, FFileName, FLevel, IsRelFile,
                                       FDataFile->RecordSize());
}

void TBdxBaseTable::StartLogging() {
  if (FTransactionLog || !WillLog()) return;
  std::unique_ptr<TBdxRedoLog> log = MakeRedoLog();
  if (!log) return;
  if (log->NewFile() < 0) throw EBdxEngine(3, log->FileName());
  // None of the new log's changes is in the files yet; a length a former log left in the
  // journal would make a roll-back after a crash skip changes that did reach them (a
  // length beyond the log, as it is until this is written, is passed over).
  try {
    Journal().RecordLogLength(TBdxRedoLog::kHeaderSize);
  } catch (...) {
    log->Erase();
    throw;
  }
  FTransactionLog = std::move(log);
  FLogFlushCounter = HasUnflushedChanges() ? -1 : FFlushCounter;
}

bool TBdxBaseTable::HasUnflushedChanges() {
  if (FDataFile && FDataFile->IsModified()) return true;
  if (Memo && Memo->IsOpen() && Memo->Storage().IsModified()) return true;
  if (Blob && Blob->IsOpen() && Blob->Storage().IsModified()) return true;
  for (auto& file : FIndexFiles) {
    if (file && file->IsModified()) return true;
  }
  return false;
}

bool TBdxBaseTable::CachesHoldOnlyTheTransaction() const {
  // Full-text indexes keep their own structures: they take the changes back one by one.
  return FLogFlushCounter >= 0 && !FWriteError && FFullTextIndexObjects.empty();
}

int16_t TBdxBaseTable::CommitModifications() {
  if (!FTransactionLog) return 0;
  // The changes reach the files before the log that could undo them goes.
  int16_t result = Flush();
  if (result < 0) return result;
  FTransactionLog->Erase();
  FTransactionLog.reset();
  FLogFlushCounter = -1;
  return GiveUpKeptWriteLock();
}

int16_t TBdxBaseTable::GiveUpKeptWriteLock() {
  TqwLock lock(FLockingMutex);
  try {
    LowerTableLock(true);
  } catch (const std::exception& error) {
    return Fail(error);
  }
  return 0;
}

int16_t TBdxBaseTable::UndoModifications() {
  if (!FTransactionLog) return 0;
  int16_t result = 0;
  bool reread = false;  // the cached changes were dropped
  FRollingBack = true;
  try {
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    if (CachesHoldOnlyTheTransaction()) {
      // The changes since the last flush are dropped; the entries that reached the files
      // before it are undone one by one.
      CheckSilent(Undo());
      FUnpublished = false;
      reread = true;
      const int64_t inFiles = Journal().LogLength();
      if (inFiles < TBdxRedoLog::kHeaderSize || inFiles > FTransactionLog->Position() ||
          FTransactionLog->CutTo(inFiles) < 0) {
        throw EBdxEngine(3, FTransactionLog->FileName());
      }
    }
    while (FTransactionLog->ReadPriorAction()) {
      UndoLogEntry(*FTransactionLog);
      // Whole entries only: the journal then records the log up to the entry undone.
      if (CacheOverBudget()) CheckSilent(Flush());
    }
    CheckSilent(Flush());
  } catch (const std::exception& error) {
    result = Fail(error);
    // What the roll-back changed since its last flush never reaches the files: it may end
    // inside an entry (a deletion is undone by two changes), and the length of the log
    // that the journal records still counts the entries it undid since then. The files
    // keep the state of the last flush, which that length describes, so that the next
    // open undoes the rest, the stopped entry included.
    if (Undo() >= 0) {
      FUnpublished = false;
      reread = true;
    }
  }
  FRollingBack = false;
  FLogFlushCounter = -1;
  // A roll-back that stopped keeps its log: the next open tries again.
  if (result >= 0) {
    FTransactionLog->Erase();
  } else {
    FTransactionLog->Close();
  }
  FTransactionLog.reset();
  // The records went back without a change of their own: the listeners read them again.
  if (reread) NotifyRelationChanged();
  int16_t lowered = GiveUpKeptWriteLock();
  return result < 0 ? result : lowered;
}

void TBdxBaseTable::UndoLogEntry(TBdxRedoLog& Log) {
  const int32_t recNo = Log.LastActionRecordNo();
  const int32_t count = FDataFile->RecordCount();
  const size_t size = static_cast<size_t>(FDataFile->RecordSize());
  std::vector<uint8_t> current(size);
  switch (Log.LastActionKind()) {
    case takInsert: {
      if (recNo < 1 || recNo > count) return;  // the insertion never reached the file
      FDataFile->ReadRecord(recNo, current.data());
      CheckSilent(DeleteRecord(current.data(), recNo));
      return;
    }
    case takUpdate: {
      if (recNo < 1 || recNo > count) throw EBdxEngine(19);
      FDataFile->ReadRecord(recNo, current.data());
      std::vector<uint8_t> old = Log.LastActionRecBuffer();
      if (old.size() != size) throw EBdxEngine(2, Log.FileName());
      // The old image takes over the current chains; the logged values replace those of
      // the changed columns.
      for (int fieldNo = 1; fieldNo <= GetColumnCount(); ++fieldNo) {
        if (IsStoreColumnType(GetColumnDef(fieldNo).ColumnType())) {
          SetBlockIdx(old.data(), fieldNo, GetBlockIdx(current.data(), fieldNo));
        }
      }
      TBdxBlobDataList blobs = ToBlobData(Log.LastActionBlobs());
      CheckSilent(ReplaceRecord(old.data(), current.data(), recNo, &blobs));
      return;
    }
    case takDelete: {
      std::vector<uint8_t> image = Log.LastActionRecBuffer();
      if (image.size() != size || recNo < 1) throw EBdxEngine(2, Log.FileName());
      if (recNo <= count) {
        FDataFile->ReadRecord(recNo, current.data());
        if (current == image) return;  // the deletion never reached the file
      }
      TBdxBlobDataList blobs = ToBlobData(Log.LastActionBlobs());
      for (int fieldNo = 1; fieldNo <= GetColumnCount(); ++fieldNo) {
        if (IsStoreColumnType(GetColumnDef(fieldNo).ColumnType())) {
          SetBlockIdx(image.data(), fieldNo, 0);
        }
      }
      if (recNo > count) {
        int32_t appended = AppendRecord(image.data(), &blobs);
        CheckSilent(appended < 0 ? int16_t(appended) : int16_t{0});
        return;
      }
      // The record moved into the gap returns to the end with its own values; then the
      // slot takes the deleted record again.
      int32_t appended = AppendRecord(current.data(), nullptr);
      CheckSilent(appended < 0 ? int16_t(appended) : int16_t{0});
      std::vector<uint8_t> bare = current;
      for (int fieldNo = 1; fieldNo <= GetColumnCount(); ++fieldNo) {
        if (IsStoreColumnType(GetColumnDef(fieldNo).ColumnType())) {
          SetBlockIdx(bare.data(), fieldNo, 0);
        }
      }
      if (FDataFile->WriteRecord(recNo, bare.data()) < 0) throw EBdxEngine(3, FStdName);
      CheckSilent(ReplaceRecord(image.data(), bare.data(), recNo, &blobs));
      return;
    }
    default:
      throw EBdxEngine(2, Log.FileName());
  }
}

void TBdxBaseTable::RollbackUnfinishedTransaction() {
  if (GetReadOnly()) return;  // a writer that opens the table rolls it back
  std::unique_ptr<TBdxRedoLog> log = MakeRedoLog();
  if (!log) return;
  TqwFileSystem* fileSystem = JournalFileSystem();
  if (!fileSystem->FileExists(log->FileName())) return;
  // A live transaction holds its log open exclusively: then the open fails.
  if (log->Open() < 0) return;
  // Changes logged after the length the journal recorded never reached the files (their
  // transaction kept them in its caches): only the ones before it are undone.
  const int64_t inFiles =
      TBdxPageJournal::RecordedLogLength(*fileSystem, TBdxPageJournal::JournalFileName(FFileName));
  if (inFiles >= TBdxRedoLog::kHeaderSize && log->CutTo(inFiles) < 0) {
    throw EBdxEngine(3, log->FileName());
  }
  FTransactionLog = std::move(log);
  FLogFlushCounter = -1;  // its changes may have reached the files
  KnowIndexes();
  LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
  CheckSilent(UndoModifications());
  // The indexes are rebuilt from the restored records (see the note at the top).
  for (int indexNo = 0; indexNo <= FLastIndexNo && indexNo < kMaxIndexNo; ++indexNo) {
    if (GetIndexFile(indexNo)) CheckSilent(ErzeugeIndexFile(indexNo, FCapacity, true, nullptr));
  }
  CheckSilent(Flush());
}

}  // namespace brindex
