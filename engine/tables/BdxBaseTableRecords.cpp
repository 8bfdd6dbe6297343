// The write path of a base table: new record images and record ids, appending, replacing
// and deleting records with their checks, memo and blob values, index upkeep,
// notifications, edit locks and the move journal for other sessions.
//
// Order of a change (each step runs only after the one before succeeded):
//   1. upgrade lock; 2. the checks (nothing written yet, so a failed check leaves the table
//   untouched); 3. write lock; 4. memo and blob values as new chains; 5. index entries;
//   6. the data file; 7. the old chains freed; 8. the transaction log; 9. the change made
//   visible to other sessions, listeners told.
// A failure in 4 to 6 undoes what the change did before it: entries added are removed
// again and new chains freed, so that no index entry points at no record, no record is
// missing from an index, and no store blocks leak.
#include <algorithm>

#include "BdxBaseTable.h"
#include "BdxIndexKey.h"
#include "BdxLockScope.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// The packed date 0001-01-01 that non-nullable date and time-stamp columns start with.
constexpr int32_t kFirstOfYearOne = 545;

}  // namespace

// Record images and record ids.

int16_t TBdxBaseTable::InitRecord(uint8_t* RecBuffer, bool Preset) {
  try {
    std::fill(RecBuffer, RecBuffer + GetRecordSize(), uint8_t{0});
    for (int fieldNo = 1; fieldNo <= GetColumnCount(); ++fieldNo) {
      const TBdxColumnDef& column = GetColumnDef(fieldNo);
      const int16_t type = column.ColumnType();
      if (!column.Nullable() && (type == ctDate || type == ctTimeStamp)) {
        SetTimeStamp(RecBuffer, fieldNo, TBdxTimeStamp{kFirstOfYearOne, 0});
      }
    }
  } catch (const std::exception& error) {
    return Fail(error);
  }
  if (Preset && FRecordIdFieldNo != 0) return SetAutoNum(RecBuffer);
  return 0;
}

int16_t TBdxBaseTable::SetAutoNum(uint8_t* RecBuffer) {
  if (FRecordIdFieldNo == 0) return Fail(64, FormatArgs{FStdName});
  if ((FRights & rgtAppend) == 0) return Fail(160, FormatArgs{FStdName});
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  try {
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    StartLogging();
    SetRecordId(RecBuffer, FDataFile->ObtainNewRecordId());
    PublishChange();
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxBaseTable::AdjustRecordId(uint8_t* RecBuffer) {
  if (FRecordIdFieldNo == 0 || !GetActive()) return 0;
  try {
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    StartLogging();
    const int32_t id = GetRecordId(RecBuffer);
    // The next id must stay above every id in use; the largest id leaves no next one.
    if (id >= FDataFile->ReadNextRecordId() && id < INT32_MAX) {
      FDataFile->WriteNextRecordId(id + 1);
      PublishChange();
    }
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxBaseTable::CancelAutoNum(int32_t RecordId) {
  if (!GetActive() || GetReadOnly()) return 0;
  try {
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    StartLogging();
    FDataFile->RevokeRecordId(RecordId);
    PublishChange();
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int32_t TBdxBaseTable::ReadNextRecordId() {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  try {
    LockScope read([&] { return BeginRead(true); }, [&] { EndRead(); });
    return FDataFile->ReadNextRecordId();
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// Indexes of a change.

void TBdxBaseTable::KnowIndexes() {
  if (!FIndexesKnown) CheckSilent(Setup(true));
}

std::vector<TBdxIndexFile*> TBdxBaseTable::OpenedIndexes() {
  KnowIndexes();
  std::vector<TBdxIndexFile*> files;
  if (NoIndexFiles()) return files;
  for (int indexNo = 0; indexNo <= FLastIndexNo && indexNo < kMaxIndexNo; ++indexNo) {
    TBdxIndexFile* file = FIndexFiles[static_cast<size_t>(indexNo)].get();
    if (!file) continue;
    CheckSilent(CheckIndexOpen(indexNo));
    files.push_back(file);
  }
  return files;
}

void TBdxBaseTable::CheckRecordRules(const uint8_t* Record, int32_t RecNo) {
  KnowIndexes();
  const int lastIndexNo = NoIndexFiles() ? -1 : FLastIndexNo;
  for (int indexNo = 0; indexNo <= lastIndexNo && indexNo < kMaxIndexNo; ++indexNo) {
    TBdxIndexFile* file = FIndexFiles[static_cast<size_t>(indexNo)].get();
    if (!file) continue;
    if (CheckIndexOpen(indexNo) < 0) throw EBdxEngine(95, file->Name());
    if (!file->MustBeUnique()) continue;
    const size_t size = static_cast<size_t>(file->IndSize());
    std::vector<uint8_t> sought(size), found(size);
    brindex::CalcIndexInfo(Record, file->IndexDef(), FColumnDefs, FLevel, sought.data(), 0,
                           FRltnIdx);
    found = sought;
    const int16_t result = file->Suche_Index(found.data());
    if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result), file->Name());
    if (result != 0) continue;
    const int32_t other = TqwMemory::ReadInt32(found.data(), 0);
    if (other != RecNo && file->Comparer().CompareKeys(sought.data(), int32_t(size), found.data(),
                                                       int32_t(size)) == 0) {
      throw EBdxEngine(30, FormatArgs{GetIndexSpecification(indexNo, true, false, 0, false)});
    }
  }
  for (int i = 0; i < FChecks.Count(); ++i) {
    const TBdxCheckDef& check = FChecks[i];
    auto* condition = const_cast<TBdxCondition*>(check.Condition());
    if (!condition) continue;
    if (!condition->Evaluate(FRltnIdx, Record)) throw EBdxEngine(167, condition->Source());
  }
  if (FOnCheckReferentialIntegrity) {
    for (int i = 0; i < FForeignKeyDefs.Count(); ++i) {
      CheckSilent(FOnCheckReferentialIntegrity(*this, FForeignKeyDefs[i], Record));
    }
  }
}

void TBdxBaseTable::AddIndexEntries(const uint8_t* Record, int32_t RecNo) {
  std::vector<TBdxIndexFile*> files = OpenedIndexes();
  std::vector<uint8_t> entry;
  for (size_t i = 0; i < files.size(); ++i) {
    TBdxIndexFile& file = *files[i];
    entry.assign(static_cast<size_t>(file.IndSize()), 0);
    brindex::CalcIndexInfo(Record, file.IndexDef(), FColumnDefs, FLevel, entry.data(), RecNo,
                           FRltnIdx);
    if (file.Add_Index(entry.data(), file.IndSize()) >= 0) continue;
    for (size_t j = 0; j < i; ++j) {
      TBdxIndexFile& added = *files[j];
      entry.assign(static_cast<size_t>(added.IndSize()), 0);
      brindex::CalcIndexInfo(Record, added.IndexDef(), FColumnDefs, FLevel, entry.data(), RecNo,
                             FRltnIdx);
      added.Loesche_Index(entry.data());
    }
    throw EBdxEngine(4, file.Name());
  }
}

void TBdxBaseTable::RemoveIndexEntries(const uint8_t* Record, int32_t RecNo) {
  std::vector<uint8_t> entry;
  for (TBdxIndexFile* file : OpenedIndexes()) {
    entry.assign(static_cast<size_t>(file->IndSize()), 0);
    brindex::CalcIndexInfo(Record, file->IndexDef(), FColumnDefs, FLevel, entry.data(), RecNo,
                           FRltnIdx);
    if (file->Loesche_Index(entry.data()) < 0) {
      FServices->Write(2, "index",
                       "cannot remove an entry from index " + Utf16ToUtf8(file->Name()));
    }
  }
}

void TBdxBaseTable::RestoreIndexEntries(const uint8_t* Record, int32_t RecNo) noexcept {
  try {
    std::vector<uint8_t> entry;
    for (TBdxIndexFile* file : OpenedIndexes()) {
      entry.assign(static_cast<size_t>(file->IndSize()), 0);
      brindex::CalcIndexInfo(Record, file->IndexDef(), FColumnDefs, FLevel, entry.data(), RecNo,
                             FRltnIdx);
      // An index that kept the entry (its removal failed) takes no second one.
      if (file->Add_Index(entry.data(), file->IndSize()) < 0) {
        FServices->Write(2, "index",
                         "cannot restore an entry of index " + Utf16ToUtf8(file->Name()));
      }
    }
  } catch (const std::exception&) {
    FServices->Write(2, "index", "cannot restore the index entries of a record");
  }
}

size_t TBdxBaseTable::MoveEntries(const std::vector<TBdxIndexFile*>& Files, const uint8_t* Record,
                                  int32_t From, int32_t To) noexcept {
  std::vector<uint8_t> entry;
  for (size_t i = 0; i < Files.size(); ++i) {
    TBdxIndexFile& file = *Files[i];
    try {
      entry.assign(static_cast<size_t>(file.IndSize()), 0);
      brindex::CalcIndexInfo(Record, file.IndexDef(), FColumnDefs, FLevel, entry.data(), From,
                             FRltnIdx);
      if (file.ChangeRecordNo(entry.data(), To) < 0) return i;
    } catch (const std::exception&) {
      return i;
    }
  }
  return Files.size();
}

void TBdxBaseTable::FillGapWithLast(const uint8_t* Image, const uint8_t* Moved, int32_t RecNo,
                                    int32_t Last) {
  const std::vector<TBdxIndexFile*> files = OpenedIndexes();
  if (FDataFile->WriteRecord(RecNo, Moved) < 0) throw EBdxEngine(3, FStdName);
  const size_t moved = MoveEntries(files, Moved, Last, RecNo);
  if (moved == files.size() && FDataFile->DeleteRecord(Last) >= 0) return;
  // Undone in reverse: the indexes that took the move file the entries under Last again,
  // and the gap takes the deleted record back.
  const std::vector<TBdxIndexFile*> done(files.begin(), files.begin() + std::ptrdiff_t(moved));
  if (MoveEntries(done, Moved, RecNo, Last) != done.size()) {
    FServices->Write(2, "index", "cannot move an entry back in " + Utf16ToUtf8(FStdName));
  }
  if (FDataFile->WriteRecord(RecNo, Image) < 0) {
    FServices->Write(
        2, "table",
        "cannot put back record " + std::to_string(RecNo) + " of " + Utf16ToUtf8(FStdName));
  }
  if (moved < files.size()) throw EBdxEngine(4, files[moved]->Name());
  throw EBdxEngine(3, FStdName);
}

// Memo and blob values of a change.

std::vector<int> TBdxBaseTable::StoreColumns(const uint8_t* Record) const {
  std::vector<int> columns;
  for (int fieldNo = 1; fieldNo <= GetColumnCount(); ++fieldNo) {
    if (IsStoreColumnType(GetColumnDef(fieldNo).ColumnType()) && GetBlockIdx(Record, fieldNo) > 0) {
      columns.push_back(fieldNo);
    }
  }
  return columns;
}

void TBdxBaseTable::StoreBlobs(uint8_t* Record, const TBdxBlobDataList* Blobs,
                               std::vector<int>& Written) {
  if (!Blobs) return;
  for (const TBdxBlobData& item : *Blobs) {
    if (item.FieldNo <= 0) continue;
    const int16_t type = GetColumnDef(item.FieldNo).ColumnType();
    // The value goes into a chain of its own: the record's old chain stays readable until
    // the new image is stored.
    SetBlockIdx(Record, item.FieldNo, 0);
    int16_t result = 0;
    if (type == ctMemo) {
      result = WriteMemoString(Record, item.FieldNo, item.AnsiData);
    } else if (type == ctBlob) {
      result = WriteBlobData(Record, item.FieldNo, item.AnsiData);
    } else if (type == ctWideMemo) {
      result = WriteBlobDataWide(Record, item.FieldNo, item.WideData);
    } else {
      continue;
    }
    CheckSilent(result);
    Written.push_back(item.FieldNo);
  }
}

void TBdxBaseTable::ReleaseBlobs(uint8_t* Record, const std::vector<int>& Columns) noexcept {
  for (int fieldNo : Columns) {
    try {
      const int32_t block = GetBlockIdx(Record, fieldNo);
      if (block <= 0) continue;
      TBdxBlockedBinaryFile* store = GetColumnDef(fieldNo).ColumnType() == ctMemo
                                         ? static_cast<TBdxBlockedBinaryFile*>(Memo.get())
                                         : static_cast<TBdxBlockedBinaryFile*>(Blob.get());
      if (store && store->WriteString(block, {}) < 0) {
        FServices->Write(2, "store", "cannot free the value of column " + std::to_string(fieldNo));
      }
      SetBlockIdx(Record, fieldNo, 0);
    } catch (const std::exception&) {
      // A store that cannot free keeps the chain; its check reports the lost blocks.
    }
  }
}

TBdxRedoBlobList TBdxBaseTable::CollectBlobs(const uint8_t* Record,
                                             const std::vector<int>& Columns) {
  TBdxRedoBlobList blobs;
  for (int fieldNo : Columns) {
    TBdxRedoBlob blob;
    blob.ColumnNo = fieldNo;
    const int16_t type = GetColumnDef(fieldNo).ColumnType();
    if (GetBlockIdx(Record, fieldNo) > 0) {
      if (type == ctWideMemo) {
        std::u16string text;
        CheckSilent(ReadBlobDataWide(Record, fieldNo, text));
        blob.Wide = true;
        blob.Data.resize(text.size() * 2);
        for (size_t i = 0; i < text.size(); ++i) {
          blob.Data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
          blob.Data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
      } else {
        std::string data;
        CheckSilent(type == ctMemo ? ReadMemoString(Record, fieldNo, data)
                                   : ReadBlobData(Record, fieldNo, data));
        blob.Data.assign(data.begin(), data.end());
      }
    } else {
      blob.Wide = type == ctWideMemo;
    }
    blobs.push_back(std::move(blob));
  }
  return blobs;
}

TBdxBlobDataList TBdxBaseTable::ToBlobData(const std::map<int32_t, TBdxRedoBlob>& Blobs) {
  TBdxBlobDataList list;
  for (const auto& [columnNo, blob] : Blobs) {
    TBdxBlobData item;
    item.FieldNo = columnNo;
    if (blob.Wide) {
      item.WideData.resize(blob.Data.size() / 2);
      for (size_t i = 0; i < item.WideData.size(); ++i) {
        item.WideData[i] = static_cast<char16_t>(blob.Data[2 * i] | (blob.Data[2 * i + 1] << 8));
      }
    } else {
      item.AnsiData.assign(blob.Data.begin(), blob.Data.end());
    }
    list.push_back(std::move(item));
  }
  return list;
}

bool TBdxBaseTable::CacheOverBudget() const {
  return FServices->PageManager().IsOverBudget();
}

void TBdxBaseTable::PublishChange() {
  // Another session reads the files after it takes the table lock that this change holds
  // back; with a lock file the pages must be in the files before that lock is released.
  // A transaction keeps its write lock between changes, and LowerTableLock flushes before
  // it lets go: its pages wait, as they do without a lock file, for the commit, the close
  // or the release, unless the cache is over its budget: modified tiles cannot be given
  // up, and a long transaction would otherwise fill the cache with them, every tile load
  // walking them all. The change is whole and logged here, so a flush now keeps a crash
  // rolling back to the state before it; the journal records how much of the log the
  // files hold, so that the roll-back passes over the changes that never reached them.
  // A roll-back flushes between its log entries (UndoModifications): undoing a deletion
  // takes two changes, and files that hold only the first cannot be rolled back again.
  if (FRollingBack) {
    FUnpublished = true;
    return;
  }
  const bool keepsWriteLock = FLockFile && Logging() && FLockFile->TableLock() == tltWrite;
  if ((FLockFile && !keepsWriteLock) || (FRights & rgtSecureFlush) != 0 || CacheOverBudget()) {
    CheckSilent(Flush());
  } else {
    FUnpublished = true;
  }
}

// The three changes.

int32_t TBdxBaseTable::AppendRecord(uint8_t* RecBuffer, const TBdxBlobDataList* Blobs) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (GetReadOnly()) return Fail(160, FormatArgs{FStdName});
  int32_t recNo = 0;
  try {
    // The four lock steps under one hold of the locking mutex (the others are re-entries),
    // as ReadRecord does: a run of inserts appends one record after another.
    TqwLock hold(FLockingMutex);
    LockScope upgrade([&] { return BeginUpgrade(true); }, [&] { EndUpgrade(); });
    if (!FDataFile->CanAppend()) throw EBdxEngine(171, FStdName);
    const int32_t newNo = FDataFile->RecordCount() + 1;
    if (!FRollingBack) CheckRecordRules(RecBuffer, newNo);
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    StartLogging();
    std::vector<int> written;
    try {
      StoreBlobs(RecBuffer, Blobs, written);
      AddIndexEntries(RecBuffer, newNo);
      try {
        recNo = FDataFile->InsertRecord(RecBuffer);
        if (recNo < 0) throw EBdxEngine(static_cast<int16_t>(recNo == -59 ? 171 : 3), FStdName);
      } catch (...) {
        RemoveIndexEntries(RecBuffer, newNo);
        throw;
      }
    } catch (...) {
      ReleaseBlobs(RecBuffer, written);
      throw;
    }
    for (IBdxFullTextIndex* index : FFullTextIndexObjects) index->ApplyChanges(false);
    if (Logging()) CheckSilent(FTransactionLog->LogInsert(recNo));
    PublishChange();
  } catch (const std::exception& error) {
    return Fail(error);
  }
  if (FOnRecordChange) FOnRecordChange(mtAppend, recNo);
  NotifyRelationChanged();
  return recNo;
}

int16_t TBdxBaseTable::ReplaceRecord(uint8_t* RecBuffer, const uint8_t* OrigRecBuffer,
                                     int32_t RecNo, const TBdxBlobDataList* Blobs) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if ((FRights & rgtEdit) == 0) return Fail(160, FormatArgs{FStdName});
  try {
    LockScope upgrade([&] { return BeginUpgrade(true); }, [&] { EndUpgrade(); });
    if (RecNo < 1 || RecNo > FDataFile->RecordCount()) throw EBdxEngine(19);
    if (!FRollingBack) {
      CheckRecordRules(RecBuffer, RecNo);
      if (FOnExecuteUpdateIntegrityRules) {
        CheckSilent(FOnExecuteUpdateIntegrityRules(*this, RecBuffer, OrigRecBuffer, false));
      }
    }
    // The stored image is the truth about the old entries and chains.
    std::vector<uint8_t> old(static_cast<size_t>(FDataFile->RecordSize()));
    FDataFile->ReadRecord(RecNo, old.data());
    std::vector<int> replaced;
    if (Blobs) {
      for (const TBdxBlobData& item : *Blobs) {
        if (item.FieldNo > 0 && IsStoreColumnType(GetColumnDef(item.FieldNo).ColumnType())) {
          replaced.push_back(item.FieldNo);
        }
      }
    }
    TBdxRedoBlobList oldBlobs;
    if (WillLog()) oldBlobs = CollectBlobs(old.data(), replaced);
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    StartLogging();
    std::vector<int> written;
    try {
      StoreBlobs(RecBuffer, Blobs, written);
      if (FDataFile->WriteRecord(RecNo, RecBuffer) < 0) throw EBdxEngine(3, FStdName);
    } catch (...) {
      ReleaseBlobs(RecBuffer, written);
      throw;
    }
    // The old chains of the replaced values are no longer referenced.
    ReleaseBlobs(old.data(), replaced);
    std::vector<uint8_t> oldEntry, newEntry;
    for (TBdxIndexFile* file : OpenedIndexes()) {
      const size_t size = static_cast<size_t>(file->IndSize());
      oldEntry.assign(size, 0);
      newEntry.assign(size, 0);
      brindex::CalcIndexInfo(old.data(), file->IndexDef(), FColumnDefs, FLevel, oldEntry.data(),
                             RecNo, FRltnIdx);
      brindex::CalcIndexInfo(RecBuffer, file->IndexDef(), FColumnDefs, FLevel, newEntry.data(),
                             RecNo, FRltnIdx);
      if (oldEntry == newEntry) continue;
      if (file->Loesche_Index(oldEntry.data()) < 0 ||
          file->Add_Index(newEntry.data(), int32_t(size)) < 0) {
        // The index no longer matches the table: the table check reports it and a
        // rebuild repairs it.
        FServices->Write(2, "index", "cannot update index " + Utf16ToUtf8(file->Name()));
      }
    }
    for (IBdxFullTextIndex* index : FFullTextIndexObjects) index->ApplyChanges(false);
    if (Logging()) CheckSilent(FTransactionLog->LogUpdate(RecNo, old.data(), oldBlobs));
    PublishChange();
  } catch (const std::exception& error) {
    return Fail(error);
  }
  if (FOnRecordChange) FOnRecordChange(mtEdit, RecNo);
  NotifyRecordChanged(RecNo);
  if (!FRollingBack && FOnExecuteUpdateIntegrityRules) {
    int16_t result = FOnExecuteUpdateIntegrityRules(*this, RecBuffer, OrigRecBuffer, true);
    if (result < 0) return result;
  }
  return 0;
}

int16_t TBdxBaseTable::DeleteRecord(uint8_t* RecBuffer, int32_t RecNo) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (GetReadOnly()) return Fail(160, FormatArgs{FStdName});
  int32_t count = 0;
  try {
    LockScope upgrade([&] { return BeginUpgrade(true); }, [&] { EndUpgrade(); });
    const int32_t last = FDataFile->RecordCount();
    if (RecNo < 1 || RecNo > last) throw EBdxEngine(19);
    CheckSilent(CheckEdit(RecNo, nullptr));
    EndEdit(RecNo);
    if (!FRollingBack && FOnExecuteDeleteIntegrityRules) {
      CheckSilent(FOnExecuteDeleteIntegrityRules(*this, nullptr, RecBuffer, false));
    }
    // The stored image names the entries and chains to remove; RecBuffer is the caller's
    // copy of it.
    std::vector<uint8_t> image(static_cast<size_t>(FDataFile->RecordSize()));
    FDataFile->ReadRecord(RecNo, image.data());
    const std::vector<int> stores = StoreColumns(image.data());
    TBdxRedoBlobList blobs;
    std::vector<uint8_t> logged;
    if (WillLog()) {
      blobs = CollectBlobs(image.data(), stores);
      logged = image;
    }
    LockScope write([&] { return BeginWrite(true); }, [&] { EndWrite(); });
    StartLogging();
    std::vector<uint8_t> moved;
    const bool heap = !FDataFile->CanDelete();
    if (heap && RecNo < last) {
      moved.resize(image.size());
      FDataFile->ReadRecord(last, moved.data());
    }
    RemoveIndexEntries(image.data(), RecNo);
    try {
      if (!heap) {
        if (FDataFile->DeleteRecord(RecNo) < 0) throw EBdxEngine(19);
      } else if (!moved.empty()) {
        FillGapWithLast(image.data(), moved.data(), RecNo, last);
      } else if (FDataFile->DeleteRecord(last) < 0) {
        throw EBdxEngine(3, FStdName);
      }
    } catch (...) {
      RestoreIndexEntries(image.data(), RecNo);
      throw;
    }
    // Freed last: until here a failure leaves the record whole.
    ReleaseBlobs(image.data(), stores);
    for (IBdxFullTextIndex* index : FFullTextIndexObjects) index->ApplyChanges(false);
    if (Logging()) CheckSilent(FTransactionLog->LogDelete(RecNo, logged.data(), blobs));
    count = FDataFile->RecordCount();
    if (FLockFile && heap && RecNo <= count) {
      TqwLock lock(FLockingMutex);
      if (FEditLockCount > 0 && FEditLocks == count + 1) CheckSilent(SwitchEdit(count + 1, RecNo));
      FLockFile->AddRecordMove(count + 1, RecNo);
    }
    PublishChange();
  } catch (const std::exception& error) {
    return Fail(error);
  }
  if (FOnRecordChange) FOnRecordChange(mtDelete, RecNo);
  NotifyRecordDeleted(RecNo, RecNo <= count ? count + 1 : 0);
  if (!FRollingBack && FOnExecuteDeleteIntegrityRules) {
    int16_t result = FOnExecuteDeleteIntegrityRules(*this, nullptr, RecBuffer, true);
    if (result < 0) return result;
  }
  return 0;
}

}  // namespace brindex
