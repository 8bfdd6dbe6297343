// The database, transaction and relation operations of the handle interface over local
// sessions. Engine results become result codes; exceptions never cross the C boundary.
#include <string>

#include "BdxBaseTable.h"
#include "BdxColumnDef.h"
#include "BdxDatabaseFiles.h"
#include "BdxHandleSupport.h"
#include "BdxManagedDatabase.h"
#include "BdxTableHandles.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

// Maps engine results onto handle results: any non-negative value is BDX_OK, -72 (exists) and -37
// (not found) get their own codes, and every other failure is BDX_E_ENGINE. CreateDatabase on an
// existing path thus gives BDX_E_FILE_EXISTS.
int32_t FileResult(int16_t Result) {
  if (Result >= 0) return BDX_OK;
  if (Result == -72) return BDX_E_FILE_EXISTS;
  if (Result == -37) return BDX_E_DATABASE_NOT_FOUND;
  return BDX_E_ENGINE;
}

// Makes the system tables of the new database at Location in a session of its own (its
// relations need a session handle of their own); the failure's reason goes to Services.
int16_t CreateSystemTables(TBdxServices& Services, const std::u16string& Location,
                           TqwEncryptionMethod Method, const std::u16string& Key) {
  auto owned = std::make_unique<TBdxLocalSession>();
  TBdxLocalSession* session = owned.get();
  // The new session must be in the session list to get the handle its relations need; a handle of
  // 0 or less is error 187.
  const int32_t handle = TSessionList::Instance().AddSession(std::move(owned));
  if (handle <= 0) return Services.SetLastError(187, FormatArgs{"more than 100 sessions"});
  session->Initialize(handle);
  int16_t result = 0;
  // The database is opened exclusively; a failed open is -9999, with its reason taken from the
  // session's last error below.
  if (session->OpenDb(Location, Key, 0, kOpenExclusive) != 0) {
    result = -9999;
  } else {
    // This call takes the session's catalog, the cipher and the key, and makes the system tables
    // there.
    result = CreateSystemTables(session->Catalog(), Method, Key);
  }
  // The session's last error is copied before the session is deleted, since it goes with it.
  if (result < 0) Services.LastError() = session->Services().LastError();
  // The session is removed from the list on every path once it has been added.
  TSessionList::Instance().DeleteSession(handle);
  return result;
}

}  // namespace

extern "C" {

int32_t BdxSessCreateDatabase(int32_t SessHdl, int32_t DatabaseType, const char* Location,
                              int32_t ManagementLevel, int32_t EncryptionMethod,
                              const char* Password) {
  // Parameters are checked before anything is made; a bad level or type, or a method outside 0 to
  // 6, is BDX_E_INVALID_ACCESS.
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    if ((ManagementLevel != BDX_UNMANAGED && ManagementLevel != BDX_MANAGED) ||
        EncryptionMethod < 0 || EncryptionMethod > 6 ||
        (DatabaseType != BDX_DB_DIRECTORY && DatabaseType != BDX_DB_SINGLE_FILE)) {
      return BDX_E_INVALID_ACCESS;
    }
    // Only a managed database keeps a cipher: its system tables carry it.
    const TqwEncryptionMethod method =
        EncryptionMethodFromHeader(static_cast<uint8_t>(EncryptionMethod));
    if (ManagementLevel == BDX_UNMANAGED && method != emNone) return BDX_E_INVALID_ACCESS;
    auto kind = DatabaseType == BDX_DB_SINGLE_FILE ? dbkSingleFile : dbkDirectory;
    int16_t result = CreateDatabase(session.Services(), kind, Text(Location));
    // An unmanaged database is complete once its file or directory exists.
    if (result < 0 || ManagementLevel == BDX_UNMANAGED) return FileResult(result);
    std::u16string location = Text(Location);
    // Repeats CreateDatabase's naming so that location points at the container it actually made.
    if (kind == dbkSingleFile && !TBdxCatalog::HasExtension(location)) location += u".bdxd";
    // The password becomes the key of the system tables; on failure the new database is deleted
    // again.
    result = CreateSystemTables(session.Services(), location, method, Text(Password));
    if (result < 0) {
      // The reason stays the last error, not that of the clean-up.
      TBdxLastError reason = session.Services().LastError();
      DeleteDatabase(session.Services(), location);
      session.Services().LastError() = reason;
    }
    return FileResult(result);
  });
}

int32_t BdxSessDeleteDatabase(int32_t SessHdl, const char* Location) {
  return WithSession(SessHdl, false, [&](TBdxLocalSession& session) -> int32_t {
    // A session with an open database cannot delete one (BDX_E_TABLE_LOCKED).
    if (session.IsOpen()) return BDX_E_TABLE_LOCKED;
    return FileResult(DeleteDatabase(session.Services(), Text(Location)));
  });
}

int32_t BdxSessAddTable(int32_t SessHdl, const char* FileName) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // Copies the files first, then registers the table in the catalog under its standard name; a
    // failed copy skips registration.
    int16_t result = AddTableFiles(session.Services(), Text(FileName));
    if (result >= 0) {
      std::u16string file = ExtractFileName(Text(FileName));
      result = session.Catalog().TableChanged({}, TBdxRelation::CalcStdTableName(file));
    }
    return FileResult(result);
  });
}

int32_t BdxSessRemoveTable(int32_t SessHdl, const char* TableName) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    TBdxCatalog& catalog = session.Catalog();
    // An open table is closed first; if the close fails, nothing is deleted.
    if (int index = catalog.FindRltnIdx(Text(TableName))) {
      if (catalog.TryCloseRelation(index, false, true) < 0) return BDX_E_DELETE_TABLE;
    }
    int16_t result = RemoveTableFiles(session.Services(), Text(TableName));
    if (result >= 0) result = session.Catalog().TableChanged(Text(TableName), {});
    // -37 (no such table) becomes BDX_E_CANNOT_OPEN_TABLE; any other failure, including one from
    // TableChanged, becomes BDX_E_DELETE_TABLE.
    return result == -37 ? BDX_E_CANNOT_OPEN_TABLE : result < 0 ? BDX_E_DELETE_TABLE : BDX_OK;
  });
}

int32_t BdxSessBeginTransaction(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // Any negative result from the catalog is reported as BDX_E_TRANSACTION.
    return session.Catalog().BeginTransaction() < 0 ? BDX_E_TRANSACTION : BDX_OK;
  });
}

int32_t BdxSessEndTransaction(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // Committing without a running transaction is refused before the catalog is asked.
    if (!session.Catalog().InTransaction()) return BDX_E_TRANSACTION;
    return session.Catalog().CommitTransaction() < 0 ? BDX_E_TRANSACTION : BDX_OK;
  });
}

int32_t BdxSessCancelTransaction(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // Same guard as for committing: no rollback is attempted without a running transaction.
    if (!session.Catalog().InTransaction()) return BDX_E_TRANSACTION;
    return session.Catalog().RollbackTransaction() < 0 ? BDX_E_TRANSACTION : BDX_OK;
  });
}

int32_t BdxSessInTransaction(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // Answers 1 or 0, not a result code.
    return session.Catalog().InTransaction() ? 1 : 0;
  });
}

int32_t BdxSessRegisterModifications(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    bool changed = false;
    // Scans every relation slot from 1 to kMaxRelations; empty slots and relations whose
    // CheckUpdate is false are skipped.
    for (int index = 1; index <= TBdxCatalog::kMaxRelations; ++index) {
      TBdxRelation* relation = session.Catalog().GetRelation(index);
      if (!relation || !relation->CheckUpdate()) continue;
      // A read lock applies the other sessions' changes and tells the accessors.
      if (relation->BeginRead(true) >= 0) relation->EndRead();
      // A changed relation counts even when its read lock could not be taken; the answer is 1 when
      // at least one relation reported changes, else 0.
      changed = true;
    }
    return changed ? 1 : 0;
  });
}

int32_t BdxRltnGetInfo(int32_t RltnHdl, BdxRltnInfo* Info) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    // A null Info is BDX_E_BUFFER_TOO_SMALL; the two flags are returned as 1 or 0.
    if (!Info) return BDX_E_BUFFER_TOO_SMALL;
    Info->Level = relation.GetLevel();
    Info->RecordCount = relation.GetRecordCount();
    Info->RecordSize = relation.GetRecordSize();
    Info->ColumnCount = relation.GetColumnCount();
    Info->IndexCount = relation.GetIndexCount();
    Info->ReadOnly = relation.GetReadOnly() ? 1 : 0;
    Info->Exclusive = relation.GetExclusive() ? 1 : 0;
    return BDX_OK;
  });
}

int32_t BdxRltnGetIndexNames(int32_t RltnHdl, char* Buffer, int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    std::string names;
    // Names of slots that hold an index file are joined with ';' in index order as UTF-8, e.g.
    // "ByDate;ByCustomer"; CopyOut's result is returned as it is.
    for (int n = relation.GetFirstIndexNo(); n <= relation.GetLastIndexNo(); ++n) {
      if (!relation.GetIndexFile(n)) continue;
      if (!names.empty()) names += ';';
      names += Utf16ToUtf8(relation.GetRealIndexName(n));
    }
    return CopyOut(names, Buffer, Capacity);
  });
}

int32_t BdxRltnGetIndexDesc(int32_t RltnHdl, const char* IndexName, char* Buffer, int32_t Capacity,
                            int32_t* Unique) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    int indexNo = relation.GetIndexNo(Text(IndexName));
    if (indexNo < 0) return BDX_E_NO_INDEX;
    // An unknown name or an index that cannot be opened is BDX_E_NO_INDEX; Unique is filled only
    // when a pointer is given.
    if (relation.CheckIndexOpen(indexNo) < 0) return BDX_E_NO_INDEX;
    if (Unique) *Unique = relation.GetIndexFile(indexNo)->MustBeUnique() ? 1 : 0;
    return CopyOut(Utf16ToUtf8(relation.GetIndexSpecification(indexNo, true, false, 0, false)),
                   Buffer, Capacity);
  });
}

int32_t BdxRltnCreateIndex(int32_t RltnHdl, const char* IndexName, const char* Specification,
                           int32_t Unique) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    auto* table = dynamic_cast<TBdxBaseTable*>(&relation);
    // Only base tables take indexes.
    if (!table) return BDX_E_INVALID_ACCESS;
    int16_t result = table->CreateUserIndex(Text(IndexName), Text(Specification), nullptr,
                                            table->GetCapacity(), Unique != 0);
    // A non-negative result is returned as it is; -98 becomes -18, -30 becomes BDX_E_NOT_UNIQUE,
    // and the rest go through EngineResult.
    if (result >= 0) return result;
    return result == -98 ? -18 : result == -30 ? BDX_E_NOT_UNIQUE : EngineResult(result);
  });
}

int32_t BdxRltnDeleteIndex(int32_t RltnHdl, const char* IndexName) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    int indexNo = relation.GetIndexNo(Text(IndexName));
    if (indexNo < 0) return BDX_E_NO_INDEX;
    int16_t result = relation.RemoveInd(indexNo);
    if (result == -116) return -27;  // still in use by a cursor
    // Any other failure is -48.
    return result < 0 ? -48 : BDX_OK;
  });
}

int32_t BdxRltnGetCheckCount(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) {
    return relation.GetConstraintCount();
  });
}

int32_t BdxRltnGetCheckSpec(int32_t RltnHdl, int32_t Number, char* Buffer, int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    // Number counts from 1 while GetConstraint counts from 0; outside 1..count it is
    // BDX_E_NOT_IN_CONTEXT.
    const TBdxCheckDef* check = Number >= 1 && Number <= relation.GetConstraintCount()
                                    ? relation.GetConstraint(Number - 1)
                                    : nullptr;
    if (!check) return BDX_E_NOT_IN_CONTEXT;
    // A check without a condition gives an empty text.
    std::u16string text = check->Condition() ? check->Condition()->Source() : std::u16string();
    return CopyOut(Utf16ToUtf8(text), Buffer, Capacity);
  });
}

int32_t BdxRltnGetIntegrityRuleCount(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) {
    return relation.GetIntegrityRuleCount();
  });
}

int32_t BdxRltnGetIntegrityRuleSpec(int32_t RltnHdl, int32_t Number, char* Buffer,
                                    int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    const TBdxForeignKeyDef* rule = Number >= 1 && Number <= relation.GetIntegrityRuleCount()
                                        ? relation.GetIntegrityRule(Number - 1)
                                        : nullptr;
    if (!rule) return BDX_E_NOT_IN_CONTEXT;
    // Reads as name, columns, parent table and parent columns, e.g. "FkCust: CustId -> Customers
    // (Id)".
    std::u16string text = rule->Name() + u": " + rule->ColumnNames + u" -> " + rule->ParentTable +
                          u" (" + rule->ParentColumnNames + u")";
    return CopyOut(Utf16ToUtf8(text), Buffer, Capacity);
  });
}

int32_t BdxRltnGetTableInfo(int32_t RltnHdl, char* Collation, int32_t Capacity,
                            int32_t* EncryptionMethod, int32_t* TableCapacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    auto* table = dynamic_cast<TBdxBaseTable*>(&relation);
    if (!table) return BDX_E_INVALID_ACCESS;
    // Each output is filled only when its pointer is given; with no Collation buffer the call ends
    // below with BDX_OK.
    if (EncryptionMethod) *EncryptionMethod = table->DataFile()->HeaderInfo().EncryptionCode;
    if (TableCapacity) *TableCapacity = table->GetCapacity();
    if (!Collation) return BDX_OK;
    int32_t length = CopyOut(Utf16ToUtf8(table->CollationName()), Collation, Capacity);
    // A negative CopyOut result passes through; the length of a successful copy is dropped in
    // favour of BDX_OK.
    return length < 0 ? length : BDX_OK;
  });
}

int32_t BdxRltnGetRealIndexName(int32_t RltnHdl, int32_t IndexNo, char* Buffer, int32_t Capacity) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) -> int32_t {
    // IndexNo must lie in 0..GetLastIndexNo and name a slot with an index file.
    if (IndexNo < 0 || IndexNo > relation.GetLastIndexNo() || !relation.GetIndexFile(IndexNo)) {
      return BDX_E_NO_INDEX;
    }
    return CopyOut(Utf16ToUtf8(relation.GetRealIndexName(IndexNo)), Buffer, Capacity);
  });
}

int32_t BdxRltnActivateEditLocks(int32_t RltnHdl, int32_t Active) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession&, int, TBdxRelation& relation) {
    // Any non-zero Active turns edit locks on; the call always answers BDX_OK.
    relation.ActivateEditLocks(Active != 0);
    return BDX_OK;
  });
}

}  // extern "C"
