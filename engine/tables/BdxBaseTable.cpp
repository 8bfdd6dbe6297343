// The base table's life cycle (Open, NewFile, Close), its files and their names, and the
// record and memo/blob reads. Indexes: BdxBaseTableIndexes.cpp; locks and other sessions'
// changes: BdxBaseTableLocks.cpp; the table check: BdxBaseTableCheck.cpp.
#include "BdxBaseTable.h"

#include "BdxBPlusDataFile.h"
#include "BdxHeapDataFile.h"
#include "BdxTableExchange.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

bool EndsWithNoCase(const std::u16string& Text, std::u16string_view Suffix) {
  return Text.size() >= Suffix.size() &&
         SameName(Text.substr(Text.size() - Suffix.size()), std::u16string(Suffix));
}

// A new table keeps its records in a B+ tree by record id when it is of level 6 or
// above, its first column is a record-id column named exactly "_XXX", and its record fits
// the limit of 16384 bytes and the tree's pages; every other table is a heap.
bool WantsBPlusDataFile(const TBdxColumnDefs& Columns, int Level) {
  constexpr int32_t kMaxBPlusRecordSize = 16384;
  const int32_t size = Columns.GetRecordSize();
  return Level >= 6 && Columns.Count() > 0 && Columns[0].ColumnType() == ctRecordId &&
         Columns[0].Name() == u"_XXX" && size <= kMaxBPlusRecordSize &&
         size <= TBdxBPlusDataFile::MaxRecordSize();
}

}  // namespace

TBdxBaseTable::TBdxBaseTable(TBdxServices& Services) : TBdxRelation(Services) {}

TBdxBaseTable::~TBdxBaseTable() {
  Close();
}

void TBdxBaseTable::SetFileName(std::u16string FileName) {
  FFileName = std::move(FileName);
  FStdName = CalcStdTableName(FFileName);
  // Below level 6 tables carry the extension ".dat"; the header corrects the level.
  FLevel = EndsWithNoCase(FFileName, u".dat") ? 5 : 6;
}

std::u16string TBdxBaseTable::GetDirectory() {
  size_t separator = FFileName.find_last_of(u"\\/");
  return separator == std::u16string::npos ? std::u16string() : FFileName.substr(0, separator);
}

std::u16string TBdxBaseTable::BaseFileName() const {
  size_t dot = FFileName.rfind(u'.');
  size_t separator = FFileName.find_last_of(u"\\/");
  if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator)) {
    return FFileName;
  }
  return FFileName.substr(0, dot);
}

std::u16string TBdxBaseTable::StoreFileName(bool ForBlob) const {
  if (FLevel >= 6) return BaseFileName() + (ForBlob ? u".bdxb" : u".bdxm");
  return BaseFileName() + (ForBlob ? u".blb" : u".mmo");
}

std::u16string TBdxBaseTable::CalcIndexFileName(const std::u16string& IndexName) {
  return TBdxIndexFile::IndexFileName(BaseFileName(), IndexName, FLevel);
}

TBdxEncryption* TBdxBaseTable::RecordCipher() {
  const TqwEncryptionMethod method = FCryptor.EncryptionMethod();
  return method == emNone || method == emProtection ? nullptr : FCryptor.Encryption();
}

const TqwCryptor* TBdxBaseTable::IndexCryptor() {
  return RecordCipher() ? &FCryptor : nullptr;
}

std::unique_ptr<TBdxClientStorage> TBdxBaseTable::MakeStorage(const std::u16string& Name,
                                                              const TqwCryptor* Cryptor) {
  auto storage = std::make_unique<TBdxClientStorage>(FServices->PageManager(), *FFileSystem,
                                                     FServices->FSessionHdl, Cryptor);
  storage->FName = Name;
  return storage;
}

std::unique_ptr<TBdxMemoFile> TBdxBaseTable::MakeMemoStore() {
  auto memo = std::make_unique<TBdxMemoFile>(MakeStorage(StoreFileName(false), nullptr));
  memo->SetVersion(static_cast<int16_t>(FLevel));
  memo->SetEncryption(RecordCipher());
  return memo;
}

std::unique_ptr<TBdxBlobFile> TBdxBaseTable::MakeBlobStore() {
  auto blob = std::make_unique<TBdxBlobFile>(MakeStorage(StoreFileName(true), nullptr),
                                             FServices->DefBlobBlockSize);
  blob->SetVersion(static_cast<int16_t>(FLevel));
  blob->SetEncryption(RecordCipher());
  return blob;
}

std::unique_ptr<TBdxDataFile> TBdxBaseTable::MakeDataFile() {
  return MakeDataFileFor(FServices->PageManager(), *FFileSystem, FServices->FSessionHdl, FFileName,
                         GetReadOnly(), GetExclusive(), FServices);
}

void TBdxBaseTable::ClearColumns() {
  TBdxRelation::ClearColumns();
  FKeyDefs.Clear();
  FChecks.Clear();
  FForeignKeyDefs.Clear();
}

void TBdxBaseTable::TakeDefinitions(const TBdxTableDefs& Defs) {
  FColumnDefs = Defs.ColumnDefs;
  FChecks = Defs.CheckDefs;
  FKeyDefs = Defs.KeyDefs;
  FForeignKeyDefs = Defs.ForeignKeyDefs;
  FTypes = Defs.Types;
  FCollationName = Defs.CollationName;
  FCapacity = Defs.Capacity;
  FLastIndexNo = IndexNameSlots(FLevel) - 1;
}

const TBdxCheckDef* TBdxBaseTable::GetConstraint(int Index) {
  return Index >= 0 && Index < FChecks.Count() ? &FChecks[Index] : nullptr;
}

const TBdxForeignKeyDef* TBdxBaseTable::GetIntegrityRule(int Index) {
  return Index >= 0 && Index < FForeignKeyDefs.Count() ? &FForeignKeyDefs[Index] : nullptr;
}

// Opening.

std::unique_ptr<TBdxLockFile> TBdxBaseTable::NewLockFile() const {
  TqwFileSystem* lockFileSystem = FServices->FLockFileSystem;
  if (!lockFileSystem) return nullptr;
  auto lockFile = std::make_unique<TBdxLockFile>(*lockFileSystem);
  int32_t sessionId = FServices->FSessionHdl;
  lockFile->SetSessionId(TBdxLockFile::MakeSessionId(sessionId, FServices->FStation));
  lockFile->SetSessionName(Utf16ToCodePage(FServices->FIDName, kSystemCodePage));
  return lockFile;
}

void TBdxBaseTable::LogInLockFile() {
  std::unique_ptr<TBdxLockFile> lockFile = NewLockFile();
  if (!lockFile) return;
  // A writer that died holding the write lock may have left a flush half done: whoever
  // clears its slot puts the page journal back before anybody reads the files.
  lockFile->SetOnHijack([this](TBdxLockFile&) { RecoverJournal(); });
  try {
    lockFile->LogIn(BaseFileName(), FLevel, IsRelFile);
  } catch (const EBdxEngine& error) {
    if (error.Code() == 115) throw EBdxEngine(115, FormatArgs{lockFile->FileName()});
    throw;
  }
  FLockFile = std::move(lockFile);
  FChangeCount = -1;
}

void TBdxBaseTable::OpenFiles(bool Force) {
  CloseFiles();
  FFileSystem = FServices->DetermineFileSystem(GetDirectory());
  if (!FFileSystem) throw EBdxEngine(37, FFileName);
  TBdxTableExchange exchange(*FFileSystem, JournalFileSystem(), FFileName);
  // A rewrite or a renaming that died between its renames may have left the table file
  // under another name: its exchange list says so.
  if (!FFileSystem->FileExists(FFileName) && !exchange.Pending()) throw EBdxEngine(37, FFileName);
  FStdName = CalcStdTableName(FFileName);
  IsRelFile = FLevel >= 6 ? FStdName.find(u"!rel_") != std::u16string::npos
                          : EndsWithNoCase(FFileName, u".rel");
  // A live rewrite holds the lock file until its files are exchanged: logging in waits.
  LogInLockFile();
  if (exchange.Pending()) FinishExchange(exchange);
  if (!FFileSystem->FileExists(FFileName)) throw EBdxEngine(37, FFileName);
  FChecks.Clear();
  FForeignKeyDefs.Clear();
  CheckSilent(BeginRead(true));
  RecoverJournal();
  struct ReadScope {
    TBdxBaseTable& Table;
    bool Active = true;
    ~ReadScope() {
      if (Active) Table.EndRead();
    }
  } readScope{*this};

  FDataFile = MakeDataFile();
  TBdxTableDefs defs;
  try {
    FDataFile->Open(GetReadOnly(), GetExclusive(), &FCryptor, defs);
  } catch (const EBdxPageManager&) {
    throw EBdxEngine(115, FFileName);
  }
  FLevel = FDataFile->Version();
  TakeDefinitions(defs);

  FBaseRelations.reset();
  if (FRltnIdx >= 0 && FRltnIdx < 256) FBaseRelations.set(static_cast<size_t>(FRltnIdx));
  FRecBuffer.assign(static_cast<size_t>(FDataFile->RecordSize()), 0);
  ScanColumns();
  OpenStores(Force);

  readScope.Active = false;
  EndRead();
  RollbackUnfinishedTransaction();
  FUnlockTime.store(TickCount(), std::memory_order_relaxed);
}

void TBdxBaseTable::OpenStores(bool Force) {
  const bool readOnly = GetReadOnly();
  if (FHasMemo) {
    auto memo = MakeMemoStore();
    if (FFileSystem->FileExists(StoreFileName(false)) &&
        memo->Open(readOnly, GetExclusive()) == 0) {
      Memo = std::move(memo);
    } else if (!Force) {
      throw EBdxEngine(31, StoreFileName(false));
    }
  }
  if (FHasBlob) {
    auto blob = MakeBlobStore();
    if (FFileSystem->FileExists(StoreFileName(true)) && blob->Open(readOnly, GetExclusive()) == 0) {
      Blob = std::move(blob);
    } else if (!Force) {
      if (Memo) Memo->Close();
      Memo.reset();
      throw EBdxEngine(111, FStdName);
    }
  }
}

void TBdxBaseTable::CloseFiles() {
  // What is still in the caches goes out through the journal like every other flush.
  if (GetActive() && !GetReadOnly()) Flush();
  for (auto& file : FIndexFiles) {
    if (file) file->Close(!GetReadOnly());
    file.reset();
  }
  if (Memo) {
    if (!GetReadOnly()) Memo->Flush();
    Memo->Close();
  }
  Memo.reset();
  if (Blob) {
    if (!GetReadOnly()) Blob->Flush();
    Blob->Close();
  }
  Blob.reset();
  if (FDataFile) {
    try {
      if (FDataFile->IsOpen() && !GetReadOnly()) FDataFile->Flush();
    } catch (const std::exception&) {
      FDataFile->Close();
      FDataFile.reset();
      throw;
    }
    FDataFile->Close();
  }
  FDataFile.reset();
  {
    TqwLock lock(FLockingMutex);
    FReadLocks = FUpgradeLocks = FWriteLocks = FExclusiveLocks = 0;
    FUnlockAction = false;
    FEditLockCount = 0;
    FIndexesKnown = false;
    // A write lock kept by a transaction counts as a change for the other sessions when it
    // goes (logging out alone would only recount the locks).
    if (FLockFile && FLockFile->TableLock() >= tltUpgrade) {
      try {
        FLockFile->UnlockTable(FLockFile->TableLock(), tltNone);
      } catch (const std::exception&) {
        // Logging out recounts the locks of the live sessions.
      }
    }
    // An unfinished transaction keeps its log: the next open rolls it back.
    if (FTransactionLog) FTransactionLog->Close();
    FTransactionLog.reset();
    FLockFile.reset();  // logs out
  }
  if (FJournal) FJournal->Close();
  FJournal.reset();
}

void TBdxBaseTable::FinishExchange(TBdxTableExchange& Exchange) {
  // Under the table's write lock: sessions that open the table at the same time wait
  // here and then find the files sorted out.
  if (FLockFile && !FLockFile->LockTable(tltNone, tltWrite, false)) throw EBdxEngine(104);
  TBdxTableExchange::TOutcome outcome;
  try {
    outcome = Exchange.Recover();
  } catch (...) {
    if (FLockFile) FLockFile->UnlockTable(tltWrite, tltNone);
    throw;
  }
  if (FLockFile) FLockFile->UnlockTable(tltWrite, tltNone);
  static const char* const kOutcomes[] = {"nothing to do", "the work files were removed",
                                          "the old files were put back",
                                          "the new files were put in place"};
  FServices->Write(2, "restructure",
                   "an interrupted rewrite of " + Utf16ToUtf8(FFileName) + ": " +
                       kOutcomes[static_cast<int>(outcome)]);
}

// Creating a table.

int16_t TBdxBaseTable::NewFile(const TBdxTableDefs& Defs, int Level, TqwEncryptionMethod Method) {
  try {
    CloseFiles();
    FFileSystem = FServices->DetermineFileSystem(GetDirectory());
    if (!FFileSystem) throw EBdxEngine(37, FFileName);
    FLevel = Level;
    FCryptor.SetEncryptionMethod(Method);
    if (WantsBPlusDataFile(Defs.ColumnDefs, Level)) {
      FDataFile = std::make_unique<TBdxBPlusDataFile>(FServices->PageManager(), *FFileSystem,
                                                      FServices->FSessionHdl, FFileName, FServices);
    } else {
      FDataFile = std::make_unique<TBdxHeapDataFile>(FServices->PageManager(), *FFileSystem,
                                                     FServices->FSessionHdl, FFileName, FServices);
    }
    FDataFile->NewFile(Level, &FCryptor, Defs);
    FRights = rgtNewTable;
    FStdName = CalcStdTableName(FFileName);
    TakeDefinitions(Defs);
    FRecBuffer.assign(static_cast<size_t>(FDataFile->RecordSize()), 0);
    ScanColumns();
    if (FHasMemo) {
      auto memo = MakeMemoStore();
      if (memo->NewFile() < 0) throw EBdxEngine(31, StoreFileName(false));
      Memo = std::move(memo);
    }
    if (FHasBlob) {
      auto blob = MakeBlobStore();
      if (blob->NewFile() < 0) throw EBdxEngine(111, FStdName);
      Blob = std::move(blob);
    }
    LogInLockFile();
    CheckSilent(Flush());
    FUnlockTime.store(TickCount(), std::memory_order_relaxed);
    return 0;
  } catch (const std::exception& error) {
    int16_t result = Fail(error);
    try {
      if (FDataFile) FDataFile->Undo();
      for (auto* store : {static_cast<TBdxBlockedBinaryFile*>(Memo.get()),
                          static_cast<TBdxBlockedBinaryFile*>(Blob.get())}) {
        if (store) store->Undo();
      }
      FRights = 0;  // nothing to flush
      CloseFiles();
    } catch (const std::exception&) {
    }
    return result;
  }
}

TqwFileSystem* TBdxBaseTable::JournalFileSystem() const {
  return FServices->FLockFileSystem ? FServices->FLockFileSystem : FFileSystem;
}

void TBdxBaseTable::RecoverJournal() {
  TqwFileSystem* fileSystem = JournalFileSystem();
  if (!fileSystem || !FFileSystem) return;
  if (!TBdxPageJournal::Recover(*fileSystem, TBdxPageJournal::JournalFileName(FFileName),
                                *FFileSystem)) {
    return;
  }
  FServices->Write(2, "journal",
                   "an unfinished flush of " + Utf16ToUtf8(FFileName) + " was undone");
  // The files went back under whatever this table caches of them.
  FJournalRestored = true;
}

TBdxPageJournal& TBdxBaseTable::Journal() {
  if (!FJournal) {
    TqwFileSystem* fileSystem = JournalFileSystem();
    if (!fileSystem) throw EBdxEngine(37, FFileName);
    FJournal =
        std::make_unique<TBdxPageJournal>(*fileSystem, TBdxPageJournal::JournalFileName(FFileName));
  }
  return *FJournal;
}

int16_t TBdxBaseTable::Flush(int32_t /*NewFileSize*/) {
  if (!GetActive() || GetReadOnly()) return 0;
  try {
    // The log entries of the changes go to the log's file before the changes reach the
    // table's files; the journal records how much of the log the files then hold.
    int64_t logLength = -1;
    if (FTransactionLog) {
      if (FTransactionLog->WritePending() < 0) throw EBdxEngine(3, FTransactionLog->FileName());
      logLength = FTransactionLog->WrittenSize();
    }
    // The files of the table are written together: a process that dies on the way leaves
    // a journal that puts them all back as they were before this flush.
    Journal().Flush(
        [&] {
          FDataFile->Flush();
          if (Memo && Memo->Flush() < 0) throw EBdxEngine(3, StoreFileName(false));
          if (Blob && Blob->Flush() < 0) throw EBdxEngine(3, StoreFileName(true));
          for (auto& file : FIndexFiles) {
            if (file && file->IsOpen && file->Flush() < 0) throw EBdxEngine(3, file->FileName());
          }
        },
        logLength);
    FUnpublished = false;
    ++FFlushCounter;
    return 0;
  } catch (const std::exception& error) {
    FWriteError = true;
    return Fail(error);
  }
}

int16_t TBdxBaseTable::Undo() {
  if (!GetActive()) return 0;
  try {
    FDataFile->Undo();
    if (Memo) Memo->Undo();
    if (Blob) Blob->Undo();
    for (auto& file : FIndexFiles) {
      if (file && file->IsOpen) file->Undo();
    }
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxBaseTable::ClearDat() {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if ((FRights & rgtDelete) == 0) return Fail(34);
  int16_t result = BeginWrite(true);
  if (result < 0) return result;
  try {
    FDataFile->Clear();
    if (Memo) Memo->Empty();
    if (Blob) Blob->Empty();
    for (auto& file : FIndexFiles) {
      if (file && file->IsOpen) file->Clear_Index();
    }
    result = Flush();
  } catch (const std::exception& error) {
    result = Fail(error);
  }
  EndWrite();
  if (result >= 0) NotifyRelationEmptied();
  return result;
}

// Records.

int32_t TBdxBaseTable::GetFirstRecordNo() {
  return FDataFile ? FDataFile->GetFirstRecordNo() : kNoRecord;
}
int32_t TBdxBaseTable::GetNextRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetNextRecordNo(RecNo) : kNoRecord;
}
int32_t TBdxBaseTable::GetPrevRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetPrevRecordNo(RecNo) : kNoRecord;
}
int32_t TBdxBaseTable::GetLastRecordNo() {
  return FDataFile ? FDataFile->GetLastRecordNo() : kNoRecord;
}

int16_t TBdxBaseTable::ReadRecord(int32_t RecNo, uint8_t* RecBuffer) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  // The read lock's bookkeeping under one hold of the locking mutex instead of two: this
  // runs for every record a scan reads. The read itself only waits for the page manager,
  // which flushes take under this mutex too.
  TqwLock hold(FLockingMutex);
  int16_t result = BeginCountedHeld(tltRead, true, FReadLocks);
  if (result < 0) return result;
  try {
    FDataFile->ReadRecord(RecNo, RecBuffer);
  } catch (const std::exception& error) {
    result = Fail(error);
  }
  EndReadHeld();
  return result;
}

// Memo and blob values: the block reference comes from the record.

namespace {

int16_t StoreError(TBdxServices& Services, int32_t Result, const std::u16string& TableName) {
  return Services.SetLastError(static_cast<int16_t>(-Result), FormatArgs{TableName});
}

}  // namespace

int32_t TBdxBaseTable::GetMemoLength(const uint8_t* ARecordPtr, int FieldNo) {
  if (GetColumnDef(FieldNo).ColumnType() == ctWideMemo)
    return GetBlobLength(ARecordPtr, FieldNo) / 2;
  if (!Memo) return Fail(31, FormatArgs{StoreFileName(false)});
  int32_t length = Memo->CalcMemoLength(GetBlockIdx(ARecordPtr, FieldNo));
  return length < 0 ? StoreError(*FServices, length, FStdName) : length;
}

int16_t TBdxBaseTable::ReadMemoString(const uint8_t* ARecordPtr, int FieldNo, std::string& MemoStr,
                                      int32_t MaxLen, bool SupressCrLf) {
  MemoStr.clear();
  if (!Memo) return Fail(31, FormatArgs{StoreFileName(false)});
  int16_t result = Memo->ReadMemo(GetBlockIdx(ARecordPtr, FieldNo), MemoStr,
                                  MaxLen < 0 ? -1 : MaxLen, SupressCrLf);
  return result < 0 ? StoreError(*FServices, result, FStdName) : 0;
}

int32_t TBdxBaseTable::GetBlobLength(const uint8_t* ARecordPtr, int FieldNo) {
  if (!Blob) return Fail(111, FormatArgs{FStdName});
  int32_t length = Blob->CalcBlobLength(GetBlockIdx(ARecordPtr, FieldNo));
  return length < 0 ? StoreError(*FServices, length, FStdName) : length;
}

int32_t TBdxBaseTable::GetBlobType(const uint8_t* ARecordPtr, int FieldNo) {
  if (!Blob) return Fail(111, FormatArgs{FStdName});
  int32_t type = Blob->ReadBlobType(GetBlockIdx(ARecordPtr, FieldNo));
  return type < 0 ? StoreError(*FServices, type, FStdName) : type;
}

int16_t TBdxBaseTable::ReadBlobData(const uint8_t* ARecordPtr, int FieldNo, std::string& Data) {
  Data.clear();
  if (!Blob) return Fail(111, FormatArgs{FStdName});
  int16_t result = Blob->ReadString(GetBlockIdx(ARecordPtr, FieldNo), Data);
  return result < 0 ? StoreError(*FServices, result, FStdName) : 0;
}

int16_t TBdxBaseTable::ReadBlobDataWide(const uint8_t* ARecordPtr, int FieldNo,
                                        std::u16string& Data) {
  Data.clear();
  if (!Blob) return Fail(111, FormatArgs{FStdName});
  int16_t result = Blob->ReadWideString(GetBlockIdx(ARecordPtr, FieldNo), Data);
  return result < 0 ? StoreError(*FServices, result, FStdName) : 0;
}

int16_t TBdxBaseTable::WriteMemoString(uint8_t* ARecordPtr, int FieldNo,
                                       const std::string& MemoStr) {
  if (!Memo) return Fail(31, FormatArgs{StoreFileName(false)});
  int32_t block = Memo->WriteString(GetBlockIdx(ARecordPtr, FieldNo), MemoStr);
  if (block < 0) return StoreError(*FServices, block, FStdName);
  SetBlockIdx(ARecordPtr, FieldNo, block);
  return 0;
}

int16_t TBdxBaseTable::WriteBlobData(uint8_t* ARecordPtr, int FieldNo, const std::string& Data) {
  if (!Blob) return Fail(111, FormatArgs{FStdName});
  int32_t block = Blob->WriteString(GetBlockIdx(ARecordPtr, FieldNo), Data);
  if (block < 0) return StoreError(*FServices, block, FStdName);
  SetBlockIdx(ARecordPtr, FieldNo, block);
  return 0;
}

int16_t TBdxBaseTable::WriteBlobDataWide(uint8_t* ARecordPtr, int FieldNo,
                                         const std::u16string& Data) {
  if (!Blob) return Fail(111, FormatArgs{FStdName});
  int32_t block = Blob->WriteWideString(GetBlockIdx(ARecordPtr, FieldNo), Data);
  if (block < 0) return StoreError(*FServices, block, FStdName);
  SetBlockIdx(ARecordPtr, FieldNo, block);
  return 0;
}

}  // namespace brindex
