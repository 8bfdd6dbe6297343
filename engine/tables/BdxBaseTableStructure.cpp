// Structure changes of a base table: a rewrite into new files for changes of the record
// layout, level, collation, capacity or cipher, and the header-only changes (next record
// id, renaming the table or an index).
//
// A rewrite builds the complete new table under a work name next to the old one (records
// with their memo and blob values, then the indexes), closes both, and exchanges the files
// (TBdxTableExchange): a failure, or a crash at any step, leaves the old table or the new
// one, put right by the next opening of the table.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BdxIndexKey.h"
#include "BdxLockScope.h"
#include "BdxRelationList.h"
#include "BdxTableExchange.h"
#include "qwText.h"

namespace brindex {

namespace {

using TFileMoves = TBdxFileMoves;

// Tells the column types that hold text: fixed, variable and memo, each in its plain and wide
// form. SetCollationName uses it to pick the columns whose data type follows the table's
// collation.
bool IsTextColumnType(int16_t Type) {
  return Type == ctChar || Type == ctString || Type == ctMemo || Type == ctWideString ||
         Type == ctWideMemo;
}

}  // namespace

// Describes the table as it stands, so that a caller can change one part and pass the rest
// unchanged to Restructure. CarryOver maps each new column i to old column i, e.g. 1, 2, 3 for a
// table of three columns.
TBdxTableStructure TBdxBaseTable::CurrentStructure() const {
  TBdxTableStructure structure;
  structure.Defs.Capacity = FCapacity;
  structure.Defs.CollationName = FCollationName;
  structure.Defs.Types = FTypes;
  structure.Defs.ColumnDefs = FColumnDefs;
  structure.Defs.CheckDefs = FChecks;
  structure.Defs.KeyDefs = FKeyDefs;
  structure.Defs.ForeignKeyDefs = FForeignKeyDefs;
  for (int i = 1; i <= FColumnDefs.Count(); ++i) structure.CarryOver.push_back(i);
  structure.Level = FLevel;
  structure.Method = FCryptor.EncryptionMethod();
  structure.Password = FCryptor.Key();
  return structure;
}

// Lists the table's files on disk, the data file first. Then come the memo and blob store files
// and the index files, each only where the file exists.
std::vector<std::u16string> TBdxBaseTable::TableFiles() {
  std::vector<std::u16string> files{FFileName};
  for (bool blob : {false, true}) {
    if (FFileSystem->FileExists(StoreFileName(blob))) files.push_back(StoreFileName(blob));
  }
  std::vector<std::u16string> indexNames;
  for (auto& file : FIndexFiles) {
    if (file) indexNames.push_back(file->Name());
  }
  if (FDataFile) {
    // Index names the data file records but GetIndexNo does not know still belong to the table, so
    // their files move with it. Full-text index names are left out.
    for (const std::u16string& name : FDataFile->IndexNames()) {
      if (GetIndexNo(name) < 0 && std::find(FFullTextIndexes.begin(), FFullTextIndexes.end(),
                                            name) == FFullTextIndexes.end()) {
        indexNames.push_back(name);
      }
    }
  }
  for (const std::u16string& name : indexNames) {
    const std::u16string fileName = CalcIndexFileName(name);
    if (FFileSystem->FileExists(fileName)) files.push_back(fileName);
  }
  return files;
}

// FRights is saved and put back around Close, so the table opens again with the same rights. The
// steps stop at the first negative result.
int16_t TBdxBaseTable::Reopen() {
  const uint32_t rights = FRights;
  int16_t result = Close();
  FRights = rights;
  if (result >= 0) result = Open(false);
  if (result >= 0) result = Setup(false);
  return result;
}

// Rewriting.

void TBdxBaseTable::CarryValue(const uint8_t* OldRecord, int OldFieldNo, TBdxBaseTable& Fresh,
                               uint8_t* NewRecord, int NewFieldNo) {
  // Copies one field from an old record into a record of the work table, choosing the way by
  // whether each side is a store column (memo, wide memo, blob) or a plain field.
  const TBdxColumnDef& from = GetColumnDef(OldFieldNo);
  const TBdxColumnDef& to = Fresh.GetColumnDef(NewFieldNo);
  const int16_t fromType = from.ColumnType();
  const int16_t toType = to.ColumnType();
  const bool fromStore = IsStoreColumnType(fromType);
  const bool toStore = IsStoreColumnType(toType);
  // A null stays null only where the new column is nullable or a store column. Otherwise the new
  // field keeps what InitRecord gave it.
  if (IsNull(OldRecord, OldFieldNo)) {
    if (to.Nullable() || toStore) Fresh.SetNull(NewRecord, NewFieldNo);
    return;
  }
  // Between two plain fields the value passes through TBdxDataValue, and SetValue converts it from
  // the old column's data type.
  if (!fromStore && !toStore) {
    TBdxDataValue value;
    GetValue(OldRecord, OldFieldNo, value);
    Fresh.SetValue(NewRecord, NewFieldNo, value, from.DataType());
    return;
  }
  // Blob data is never converted. Blob to blob copies the bytes; blob to any other kind, or the
  // reverse, raises error 44 naming the columns as "old->new".
  if (fromType == ctBlob || toType == ctBlob) {
    if (fromType != toType) {
      throw EBdxEngine(44, FormatArgs{Utf16ToUtf8(from.Name()) + "->" + Utf16ToUtf8(to.Name())});
    }
    std::string data;
    CheckSilent(ReadBlobData(OldRecord, OldFieldNo, data));
    CheckSilent(Fresh.WriteBlobData(NewRecord, NewFieldNo, data));
    return;
  }
  // Memo text: the same bytes when both sides use the same code page, else through UTF-16.
  if (fromType == ctMemo && toType == ctMemo &&
      TBdxCollation::Get(from.CollationName()).CodePage() ==
          TBdxCollation::Get(to.CollationName()).CodePage()) {
    std::string bytes;
    CheckSilent(ReadMemoString(OldRecord, OldFieldNo, bytes));
    CheckSilent(Fresh.WriteMemoString(NewRecord, NewFieldNo, bytes));
    return;
  }
  // Every other pairing with a store column on either side goes through UTF-16 text. It is read
  // from the memo store or the field, then written as a wide memo, as a memo encoded in the new
  // column's collation, or as a plain field.
  std::u16string text;
  if (fromStore) {
    CheckSilent(ReadMemoText(OldRecord, OldFieldNo, text));
  } else {
    text = GetAsStringW(OldRecord, OldFieldNo);
  }
  if (toType == ctWideMemo) {
    CheckSilent(Fresh.WriteBlobDataWide(NewRecord, NewFieldNo, text));
  } else if (toType == ctMemo) {
    CheckSilent(Fresh.WriteMemoString(NewRecord, NewFieldNo,
                                      TBdxCollation::Get(to.CollationName()).Encode(text)));
  } else {
    Fresh.SetAsStringW(NewRecord, NewFieldNo, text);
  }
}

// Fills the work table with one new record per old record, in the data file's record order. Each
// new record is initialized, gets the expressions of the new columns computed and the carried
// columns copied. Every check of the new table must hold on it before it is inserted.
void TBdxBaseTable::CopyRecords(TBdxBaseTable& Fresh, const std::vector<int>& CarryOver,
                                const TBdxProgress& ProgFun) {
  std::vector<uint8_t> oldRecord(static_cast<size_t>(GetRecordSize()));
  std::vector<uint8_t> newRecord(static_cast<size_t>(Fresh.GetRecordSize()));
  uint8_t initial = 0;  // purposes of the new columns' expressions
  for (int i = 1; i <= Fresh.GetColumnCount(); ++i) {
    // CarryOver has one entry per new column: the old column number, or 0 for a new column.
    // Restructure has already checked its size and range.
    if (CarryOver[static_cast<size_t>(i - 1)] == 0) {
      initial |= Fresh.GetColumnDef(i).CalculationPurposes();
    }
  }
  // Only the initialization and appending purposes of new columns count. When none remain, no
  // formulas are computed per record.
  initial &= static_cast<uint8_t>(clpInitialization | clpAppending);
  Fresh.PrepareChecks();
  const int32_t total = FDataFile->RecordCount();
  int32_t done = 0;
  int32_t recNo = FDataFile->GetFirstRecordNo();
  for (; recNo > 0; recNo = FDataFile->GetNextRecordNo(recNo)) {
    FDataFile->ReadRecord(recNo, oldRecord.data());
    CheckSilent(Fresh.InitRecord(newRecord.data(), false));
    if (initial != 0) CheckSilent(Fresh.BerechneFormeln(newRecord.data(), initial));
    for (int i = 1; i <= Fresh.GetColumnCount(); ++i) {
      const int from = CarryOver[static_cast<size_t>(i - 1)];
      if (from > 0) {
        CarryValue(oldRecord.data(), from, Fresh, newRecord.data(), i);
      } else if (i == Fresh.FRecordIdFieldNo) {
        Fresh.SetRecordId(newRecord.data(), Fresh.FDataFile->ObtainNewRecordId());
      }
    }
    for (int i = 0; i < Fresh.FChecks.Count(); ++i) {
      auto* condition = const_cast<TBdxCondition*>(Fresh.FChecks[i].Condition());
      // A record that fails a check aborts the whole rewrite with error 167 and the condition's
      // source text.
      if (condition && !condition->Evaluate(Fresh.FRltnIdx, newRecord.data())) {
        throw EBdxEngine(167, condition->Source());
      }
    }
    const int32_t stored = Fresh.FDataFile->InsertRecord(newRecord.data());
    if (stored < 0) throw EBdxEngine(3, Fresh.FFileName);
    ++done;
    // Every 1024 records the callback gets the count done and the total. A return of 1 raises
    // kUnwindErrorCode, which Restructure turns into discarding the work table.
    if (ProgFun && done % 1024 == 0 && ProgFun(done, total) == 1)
      throw EBdxEngine(kUnwindErrorCode);
  }
  // The loop ends at a record number that is not positive. Anything other than kNoRecord is a
  // negated error code of the data file.
  if (recNo != kNoRecord) throw EBdxEngine(static_cast<int16_t>(-recNo), FFileName);
  // Ids given out stay given out: the next id is the larger of the two tables'.
  if (FRecordIdFieldNo > 0 && Fresh.FRecordIdFieldNo > 0) {
    // This runs only when both tables have a record id column. E.g. an old next id of 500 and a
    // new one of 121 leave 500 in the new header; a new one of 600 stays.
    const int32_t next = FDataFile->ReadNextRecordId();
    if (next > Fresh.FDataFile->ReadNextRecordId()) Fresh.FDataFile->WriteNextRecordId(next);
  }
}

// Recreates in the work table each user index of the old table, under its name and with its
// uniqueness. An index is left out without error when it cannot be opened, loses a key column, or
// its specification is rejected by the new table.
void TBdxBaseTable::CopyIndexes(TBdxBaseTable& Fresh, const std::vector<int>& CarryOver) {
  // Loads the index list so that FLastIndexNo and GetIndexFile cover every index.
  KnowIndexes();
  for (int i = 0; i <= FLastIndexNo; ++i) {
    TBdxIndexFile* file = GetIndexFile(i);
    if (!file || file->Kind() != tikUser) continue;
    if (!file->IsOpen && CheckIndexOpen(i) < 0) continue;  // a lost index is not carried
    const TBdxSortDef& def = file->IndexDef();
    // The key columns by their new numbers; an index on a column that is gone is dropped.
    std::u16string spec;
    if (def.IsCalculated) {
      // A calculated index keeps its expression text, which is then parsed against the new
      // columns.
      spec = GetIndexSpecification(i, true, false, 0, false);
    } else {
      for (const TBdxSortItem& item : def.Items) {
        // When one old column feeds several new ones, the first new position is used.
        auto at = std::find(CarryOver.begin(), CarryOver.end(), item.ColumnNo);
        if (at == CarryOver.end()) {
          spec.clear();
          break;
        }
        // Each key item becomes "$n" with its new column number, preceded by "-" when descending,
        // and items are joined by ", ". E.g. old keys 3 descending and 1 with CarryOver {1, 3}
        // give "-$2, $1".
        char column[32];
        std::snprintf(column, sizeof column, "%s%s$%d", spec.empty() ? "" : ", ",
                      item.Descending ? "-" : "", static_cast<int>(at - CarryOver.begin() + 1));
        spec.append(AsciiToUtf16(column));
      }
    }
    if (spec.empty()) continue;
    TBdxSortDef newDef(file->Name());
    try {
      Fresh.CalcIndexDefinition(spec, def.IsUnique, newDef);
    } catch (const std::exception&) {
      continue;  // a calculated index whose expression no longer fits the columns
    }
    // Each copied index takes the work table's capacity.
    CheckSilent(Fresh.NewIndex(file->Name(), newDef, Fresh.FCapacity, nullptr));
  }
}

// Rewrites the table into Structure and returns 0 or a negative code set through Fail.
// Requirements: the table is active and writable, and CarryOver has one entry per new column in
// 0..old column count. This session must be the only user, and the level must lie in
// 1..kMaxTableLevel.
int16_t TBdxBaseTable::Restructure(const TBdxTableStructure& Structure,
                                   const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (GetReadOnly()) return Fail(66, FormatArgs{FStdName});
  const TBdxColumnDefs& columns = Structure.Defs.ColumnDefs;
  if (static_cast<int>(Structure.CarryOver.size()) != columns.Count()) {
    return Fail(52, FormatArgs{"carry-over list does not match the columns"});
  }
  for (int from : Structure.CarryOver) {
    if (from < 0 || from > GetColumnCount()) {
      return Fail(52, FormatArgs{"carry-over column " + std::to_string(from)});
    }
  }
  if (NetUsers() > 1) return Fail(104);
  if (Structure.Level < 1 || Structure.Level > kMaxTableLevel) return Fail(134);
  // Flushing first makes the old files hold every change before they are read for the copy.
  int16_t result = Flush();
  if (result < 0) return result;

  // Every column definition takes the target level, so a level change also reaches the columns.
  TBdxTableDefs defs = Structure.Defs;
  for (int i = 0; i < defs.ColumnDefs.Count(); ++i)
    defs.ColumnDefs[i].SetTableLevel(Structure.Level);
  defs.ColumnDefs.ColumnDefChanged(0);

  // The exclusive lock keeps the lock file to this session from the build to the end of
  // the exchange: other sessions wait at their login meanwhile.
  result = BeginExclusive();
  if (result < 0) return result;
  TBdxTableExchange exchange(*FFileSystem, JournalFileSystem(), FFileName);
  // The work table takes the session's temporary relation index while it is filled, so
  // that the expressions of its columns and checks can reach it.
  TRelationList& relations = TRelationList::Instance();
  const int32_t workHdl = TRelationList::GetTemporaryHandle(FServices->FSessionHdl);
  // The relation displaced from the temporary handle is put back after the build, on success and
  // on failure alike.
  TBdxRelation* const displaced = relations.GetRelation(workHdl);
  TBdxBaseTable fresh(*FServices);
  fresh.SetRltnIdx(TRelationList::kTemporaryRltnIdx);
  // The work table is keyed with the new password before NewFile, so its files are written with
  // the new cipher.
  fresh.SetKey(Structure.Password);
  try {
    exchange.Recover();  // what an earlier rewrite of this session could not sort out
    const std::u16string workName = exchange.ChooseWorkName();
    fresh.SetFileName(workName);
    exchange.BeginBuild(workName);
    relations.SetRelation(workHdl, &fresh);
    CheckSilent(fresh.NewFile(defs, Structure.Level, Structure.Method));
    // With the full-text names known, the work table's TableFiles leaves them out as the old table
    // does.
    fresh.FFullTextIndexes = FFullTextIndexes;
    CopyRecords(fresh, Structure.CarryOver, ProgFun);
    CheckSilent(fresh.Flush());
    CopyIndexes(fresh, Structure.CarryOver);
    // Clearing FIndexesKnown makes Setup read the index list afresh, including the copied indexes,
    // before it adds the automatic ones.
    fresh.FIndexesKnown = false;
    CheckSilent(fresh.Setup(true));  // the automatic indexes of keys and record ids
    fresh.WriteIndexNames();
    CheckSilent(fresh.Flush());
  } catch (const std::exception&) {
    const std::exception_ptr failure = std::current_exception();
    // On failure the work table is undone and closed with no rights, so nothing of it is flushed.
    // Its files are then discarded and the exclusive lock is ended.
    fresh.Undo();
    fresh.FRights = 0;  // nothing to flush
    fresh.Close();
    relations.SetRelation(workHdl, displaced);
    try {
      exchange.DiscardBuild();
    } catch (const std::exception&) {
      // The list stays: the next opening of the table removes the work files.
    }
    EndExclusive();
    try {
      // Rethrowing brings back the original failure so Fail can turn it into the return code.
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      return Fail(error);  // the cause, not what the clean-up met
    }
  }

  // The exchange: the work files by their real names.
  TBdxFileMoves moves;
  const std::u16string workBase = fresh.BaseFileName();
  const std::u16string realBase = BaseFileName();
  // Each work file is renamed by replacing the work base name at its front with the real one,
  // keeping the rest of the name. The list must be built while the work table is still open.
  for (const std::u16string& name : fresh.TableFiles()) {
    moves.emplace_back(name, realBase + name.substr(workBase.size()));
  }
  fresh.Close();
  relations.SetRelation(workHdl, displaced);
  // TableFiles needs the open table's index list and data file, so the old file list is taken
  // before Close.
  const std::vector<std::u16string> oldFiles = TableFiles();
  const uint32_t rights = FRights;
  // The lock file stays entered by this session while the table is closed.
  std::unique_ptr<TBdxLockFile> lockHolder;
  {
    // With the lock file taken out of the table under FLockingMutex, Close does not log this
    // session out. Other sessions keep waiting through the exchange.
    TqwLock lock(FLockingMutex);
    lockHolder = std::move(FLockFile);
  }
  TBdxTableExchange::TOutcome outcome = TBdxTableExchange::TOutcome::Completed;
  try {
    CheckSilent(Close());
    exchange.Exchange(oldFiles, moves);
  } catch (const std::exception& error) {
    result = Fail(error);
    try {
      // Recover reports how far the exchange got. Only Completed counts as the new table, even
      // after an error.
      outcome = exchange.Recover();
    } catch (const std::exception&) {
      outcome = TBdxTableExchange::TOutcome::Nothing;  // the next opening tries again
    }
  }
  // The exclusive lock is released and the session logged out only once the files are in their
  // final place.
  if (lockHolder) {
    lockHolder->UnlockExclusive();
    lockHolder.reset();  // logs out
  }
  FRights = rights;
  if (outcome != TBdxTableExchange::TOutcome::Completed) {
    // On any other outcome the table is opened from the files Recover left, and the error is
    // returned.
    Open(false);
    Setup(false);
    return result;
  }
  // The files now use the new cipher, so the cryptor takes the new password before the reopen.
  FCryptor.SetKey(Structure.Password);
  result = Reopen();
  // Relations are told of the change only after a successful reopen.
  if (result >= 0) NotifyRelationChanged();
  return result;
}

// Changes built on Restructure.

int16_t TBdxBaseTable::AddColumn(const TBdxColumnSpec& Spec, const TBdxProgress& ProgFun) {
  // Appends one column built from Spec at the table's level and collation. Its CarryOver entry 0
  // gives it no old source, so its value comes from InitRecord and its expressions. BuildColumnDef
  // errors return before any rewrite.
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  TBdxTableStructure structure = CurrentStructure();
  try {
    structure.Defs.ColumnDefs.Add(
        BuildColumnDef(structure.Defs.ColumnDefs, Spec, FLevel, FCollationName, *FServices));
  } catch (const std::exception& error) {
    return Fail(error);
  }
  structure.CarryOver.push_back(0);
  return Restructure(structure, ProgFun);
}

int16_t TBdxBaseTable::AddCheck(const std::u16string& Name, const std::u16string& Condition,
                                const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  TBdxTableStructure structure = CurrentStructure();
  try {
    // The name must be a valid identifier (173) not yet used by a check (71). The condition is
    // compiled before the rewrite, and CopyRecords tests it on every record.
    if (!IsValidIdentifier(Name, FLevel)) throw EBdxEngine(173, FormatArgs{Name});
    if (structure.Defs.CheckDefs.Find(Name) >= 0) throw EBdxEngine(71, FormatArgs{Name});
    structure.Defs.CheckDefs.Add(
        std::make_unique<TBdxCheckDef>(Name, FServices->CreateCondition(Condition, FLevel)));
  } catch (const std::exception& error) {
    return Fail(error);
  }
  return Restructure(structure, ProgFun);
}

int16_t TBdxBaseTable::SetLevel(int Level, const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  TBdxTableStructure structure = CurrentStructure();
  // Restructure rejects a level outside 1..kMaxTableLevel with error 134.
  structure.Level = Level;
  return Restructure(structure, ProgFun);
}

int16_t TBdxBaseTable::SetCapacity(int32_t Capacity, const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  // A capacity of zero or less fails with 134 before anything is rewritten.
  if (Capacity <= 0) return Fail(134);
  TBdxTableStructure structure = CurrentStructure();
  structure.Defs.Capacity = Capacity;
  return Restructure(structure, ProgFun);
}

int16_t TBdxBaseTable::SetCollationName(const std::u16string& CollationName,
                                        const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  TBdxTableStructure structure = CurrentStructure();
  try {
    // Collations need level 6 or above.
    if (FLevel < 6) throw EBdxEngine(117, FormatArgs{FStdName, "Collation"});
    structure.Defs.CollationName = CollationName;
    TBdxColumnDefs& columns = structure.Defs.ColumnDefs;
    for (int i = 0; i < columns.Count(); ++i) {
      auto* text = dynamic_cast<TBdxTextColumnDef*>(&columns[i]);
      // Only text columns without their own collation, other than ctChar, take a data type built
      // for the new collation. The others keep theirs.
      if (!text || !IsTextColumnType(text->ColumnType()) ||
          !text->ExplicitCollationName().empty() || text->ColumnType() == ctChar) {
        continue;
      }
      // GetStringType raises 138 for a collation that does not exist.
      text->SetDataType(GetStringType(text->ColumnType(), text->MaxLength(), CollationName,
                                      text->Nullable(), FLevel));
    }
    columns.ColumnDefChanged(0);
    TBdxCollation::Get(CollationName);
  } catch (const std::exception& error) {
    return Fail(error);
  }
  return Restructure(structure, ProgFun);
}

int16_t TBdxBaseTable::SetEncryptionMethod(TqwEncryptionMethod Method,
                                           const std::u16string& Password,
                                           const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  TBdxTableStructure structure = CurrentStructure();
  // Restructure keys the work table with the new password. The table's own cryptor takes it only
  // when the exchange completes.
  structure.Method = Method;
  structure.Password = Password;
  return Restructure(structure, ProgFun);
}

// Header-only changes.

int16_t TBdxBaseTable::SetNextRecordId(int32_t RecordId) {
  // Writes the next record id straight into the data file header under a write lock, without a
  // rewrite. It needs a record id column (64), write access (66) and a value of at least 1 (117).
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (FRecordIdFieldNo == 0) return Fail(64, FormatArgs{FStdName});
  if (GetReadOnly()) return Fail(66, FormatArgs{FStdName});
  if (RecordId < 1) return Fail(117, FormatArgs{FStdName, "Start value"});
  try {
    // EndWrite runs when the scope ends, also when the write or the flush throws.
    LockScope write([&] { return BeginWrite(true); }, [&] { return EndWrite(); });
    FDataFile->WriteNextRecordId(RecordId);
    FDataFile->Flush();
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// Sets the next record id from the last entry of the record id index plus one, but not below the
// column's start value or 1. E.g. a start of 100 with last id 41 gives 100; with last id 250 it
// gives 251.
int16_t TBdxBaseTable::RecalcAutoInc() {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (FRecordIdFieldNo == 0) return Fail(64, FormatArgs{FStdName});
  try {
    KnowIndexes();
    int32_t next = 1;
    if (auto* id = dynamic_cast<const TBdxRecordIdColumnDef*>(&GetColumnDef(FRecordIdFieldNo))) {
      next = std::max(1, id->StartValue);
    }
    // Without a record id index the value cannot be found, and error 6 names the column.
    if (FInrIndexNo < 0) throw EBdxEngine(6, FormatArgs{GetFieldName(FRecordIdFieldNo)});
    CheckSilent(CheckIndexOpen(FInrIndexNo));
    std::vector<uint8_t> entry(static_cast<size_t>(GetIndexFile(FInrIndexNo)->IndSize()));
    const int16_t found = FindLastIndexInfo(FInrIndexNo, entry.data());
    if (found < 0) CheckSilent(found);
    // A positive result of FindLastIndexInfo skips this block, leaving next at the start value.
    if (found == 0) {
      TBdxDataValue value;
      CheckSilent(GetValueFromIndex(FInrIndexNo, entry.data(), FRecordIdFieldNo, value));
      int32_t largest = 0;
      GetInt32(FRecBuffer.data(), FRecordIdFieldNo, largest);
      // Stops the increment from overflowing, with error 171.
      if (largest >= INT32_MAX) throw EBdxEngine(171, FStdName);
      next = std::max(next, largest + 1);
    }
    return SetNextRecordId(next);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// Moves all table files to a new name without rewriting them. The data file goes to NewFileName,
// and every other file keeps what follows the base name.
int16_t TBdxBaseTable::Rename(const std::u16string& NewFileName) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (GetReadOnly()) return Fail(66, FormatArgs{FStdName});
  if (NetUsers() > 1) return Fail(104);
  // A table under the new name, also one that an unfinished rewrite or renaming left.
  if (FFileSystem->FileExists(NewFileName) ||
      TBdxTableExchange(*FFileSystem, nullptr, NewFileName).Pending()) {
    return Fail(72, FormatArgs{NewFileName});
  }
  const std::u16string oldName = FFileName;
  int16_t result = Flush();
  if (result < 0) return result;
  KnowIndexes();
  const std::u16string oldBase = BaseFileName();
  TFileMoves moves;
  for (const std::u16string& name : TableFiles()) {
    // An empty target marks a file whose new name is derived once the new base name is known.
    moves.emplace_back(name, name == FFileName ? NewFileName : u"");
  }
  // BaseFileName derives from FFileName, so the field holds the new name briefly to give newBase.
  FFileName = NewFileName;
  const std::u16string newBase = BaseFileName();
  FFileName = oldName;
  for (auto& [from, to] : moves) {
    if (to.empty()) to = newBase + from.substr(oldBase.size());
    // Any target file that already exists stops the renaming with 72 before any lock is taken.
    if (FFileSystem->FileExists(to)) return Fail(72, FormatArgs{to});
  }

  // The lock files of both names stay entered by this session until the files are
  // renamed: an opening of either name waits, then finds the table under one of them.
  result = BeginExclusive();
  if (result < 0) return result;
  // Without a lock file for the new name, only the old name's lock guards the renaming.
  std::unique_ptr<TBdxLockFile> newNameLock = NewLockFile();
  try {
    if (newNameLock) {
      newNameLock->LogIn(newBase, FLevel, IsRelFile);
      // Another session holding the new name makes the renaming fail with 104.
      if (!newNameLock->LockExclusive()) throw EBdxEngine(104);
    }
  } catch (const std::exception& error) {
    newNameLock.reset();
    EndExclusive();
    return Fail(error);
  }
  std::unique_ptr<TBdxLockFile> oldNameLock;
  {
    TqwLock lock(FLockingMutex);
    oldNameLock = std::move(FLockFile);
  }
  TBdxTableExchange exchange(*FFileSystem, JournalFileSystem(), FFileName);
  TBdxTableExchange::TOutcome outcome = TBdxTableExchange::TOutcome::Completed;
  const uint32_t rights = FRights;
  try {
    CheckSilent(Close());
    exchange.RenameTable(moves);
  } catch (const std::exception& error) {
    result = Fail(error);
    try {
      outcome = exchange.Recover();
    } catch (const std::exception&) {
      outcome = TBdxTableExchange::TOutcome::Nothing;  // the next opening tries again
    }
  }
  // Both lock files are released and logged out once the files are renamed, whether or not that
  // succeeded.
  for (auto* lockFile : {&oldNameLock, &newNameLock}) {
    if (*lockFile) (*lockFile)->UnlockExclusive();
    lockFile->reset();  // logs out
  }
  FRights = rights;
  if (outcome != TBdxTableExchange::TOutcome::Completed) {
    Open(false);
    Setup(false);
    return result;
  }
  // The name is set before Reopen so that the table opens under the new name.
  SetFileName(NewFileName);
  return Reopen();
}

// Renames one index and its file in place. It fails with 34 on a read-only table, an automatic
// index, or a non-temporary index without rgtIndex.
int16_t TBdxBaseTable::RenameIndex(int IndexNo, const std::u16string& NewName) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return Fail(36, FormatArgs{"Index#" + std::to_string(IndexNo)});
  if (GetReadOnly() || file->IsAutomatic() ||
      (file->Kind() != tikTemporary && (FRights & rgtIndex) == 0)) {
    return Fail(34);
  }
  try {
    CheckIndexName(NewName, FLevel);
    // The new name must give the same index kind (176) and not belong to another index (23). Its
    // file must not exist unless it is the current file (22).
    if (TBdxIndexFile::IndexKindFromName(NewName, FLevel) != file->Kind()) {
      throw EBdxEngine(176, FormatArgs{NewName});
    }
    const int other = GetIndexNo(NewName);
    if (other >= 0 && other != IndexNo) throw EBdxEngine(23, FormatArgs{NewName});
    const std::u16string oldFileName = file->FileName();
    const std::u16string newFileName = CalcIndexFileName(NewName);
    if (newFileName != oldFileName && FFileSystem->FileExists(newFileName)) {
      throw EBdxEngine(22, FormatArgs{newFileName});
    }
    LockScope exclusive([&] { return BeginExclusive(); }, [&] { return EndExclusive(); });
    // The index file is closed before renaming, and a failing close raises error 10.
    if (file->IsOpen && file->Close(true) < 0) throw EBdxEngine(10, oldFileName);
    if (newFileName != oldFileName && !FFileSystem->RenameFile(oldFileName, newFileName)) {
      throw EBdxEngine(3, FormatArgs{newFileName});
    }
    // The definition and primary flag are copied out before InitIndex replaces the entry at
    // IndexNo under the new name. The names are then written to the data file and the index is
    // reopened.
    const TBdxSortDef def = file->IndexDef();
    const bool primary = file->IsPrimaryKey();
    InitIndex(NewName, &def, IndexNo);
    GetIndexFile(IndexNo)->SetPrimary(primary);
    WriteIndexNames();
    return CheckIndexOpen(IndexNo);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

}  // namespace brindex
