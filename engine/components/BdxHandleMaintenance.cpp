// The table and database maintenance operations of the handle interface: creating,
// restructuring, deleting, renaming, copying and checking tables, rebuilding indexes,
// backing up and compressing the database. Engine results become result codes.
#include <functional>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxDatabaseMaintenance.h"
#include "BdxHandleSupport.h"
#include "BdxSqlCommand.h"
#include "BdxStatement.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

// A name as a BrindexSQL delimited identifier.
std::u16string QuotedName(const std::u16string& Name) {
  // Embedded quotes are doubled, so the name a"b becomes "a""b".
  std::u16string quoted = u"\"";
  for (char16_t c : Name) {
    quoted += c;
    if (c == u'"') quoted += c;
  }
  return quoted + u"\"";
}

// Runs one data-definition text in the session: 0, BDX_E_SQL_SYNTAX (with the row and
// column as the last error's position), or Failure. Adjust may change the parsed commands
// before they are prepared.
int32_t RunDefinition(TBdxLocalSession& Session, const std::u16string& Text, int32_t Failure,
                      const std::function<void(TBdxStatement&)>& Adjust = nullptr) {
  TBdxStatement statement(Session.Catalog());
  // On a parse error the row and column are copied into the session's last error, where callers of
  // the interface read the position.
  if (statement.SetText(Text) == kStmtParseError) {
    Session.Services().LastError().FLastErrorLineNo = statement.FLastErrorRow.Row;
    Session.Services().LastError().FLastErrorPos = statement.FLastErrorRow.Column;
    return BDX_E_SQL_SYNTAX;
  }
  // Adjust runs between parsing and preparing, so changes it makes to the commands are the ones
  // that get prepared.
  if (Adjust) Adjust(statement);
  // A failed Prepare and a failed Execute both give the single Failure code that the caller chose.
  if (statement.Prepare() < 0) return Failure;
  return statement.Execute() < 0 ? Failure : BDX_OK;
}

// The result of a maintenance operation on a named table.
int32_t TableResult(int32_t Result, int32_t Failure) {
  // Any non-negative engine result counts as success.
  if (Result >= 0) return BDX_OK;
  // Engine errors arrive negated; for example -38 gives BDX_E_WRONG_PASSWORD, and an unlisted
  // error such as -1 gives the caller's Failure.
  switch (-Result) {
    case 37:
    case 88:
      return BDX_E_CANNOT_OPEN_TABLE;
    case 38:
      return BDX_E_WRONG_PASSWORD;
    case 71:
    case 72:
      return BDX_E_FILE_EXISTS;
    case 104:
      return BDX_E_TABLE_LOCKED;
    case 175:
      return BDX_E_TABLE_BUSY;
    default:
      return Failure;
  }
}

const char* SeverityText(int Severity) {
  // A severity of 2 or more is an error and 1 is a warning; 0 and negative values are notes.
  return Severity >= 2 ? "error" : Severity == 1 ? "warning" : "note";
}

}  // namespace

extern "C" {

int32_t BdxSessCreateTable(int32_t SessHdl, const char* TableName, const char* Columns,
                           const char* Options, int32_t Capacity) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    // The last error is cleared first, so an error left from an earlier call is not read as this
    // call's error.
    session.Services().ClearLastError();
    // A negative capacity is refused before any statement text is built.
    if (Capacity < 0) return BDX_E_CREATE_TABLE;
    // Options are inserted verbatim. For table Items, empty options and columns Id INT, the text
    // is CREATE TABLE "Items"  (Id INT), with two spaces before the list.
    std::u16string text = u"CREATE TABLE " + QuotedName(Text(TableName)) + u" " + Text(Options) +
                          u" (" + Text(Columns) + u")";
    // The capacity has no words in the statement: it goes to the parsed command.
    return RunDefinition(session, text, BDX_E_CREATE_TABLE, [&](TBdxStatement& statement) {
      // Every create command in the parsed text gets the capacity, not only the first.
      for (int i = 0; i < statement.Commands().Count(); ++i) {
        auto* create =
            dynamic_cast<TBdxSqlCreateTableCommand*>(statement.Commands().Items(i).SqlCommand());
        if (create) create->FCapacity = Capacity;
      }
    });
  });
}

int32_t BdxSessDeleteTable(int32_t SessHdl, const char* TableName) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    int16_t result = DeleteTable(session.Catalog(), Text(TableName));
    // Only -37 is told apart. Every other failure, including those that TableResult would name,
    // gives BDX_E_DELETE_TABLE.
    return result == -37 ? BDX_E_CANNOT_OPEN_TABLE : result < 0 ? BDX_E_DELETE_TABLE : BDX_OK;
  });
}

int32_t BdxSessRenameTable(int32_t SessHdl, const char* OldName, const char* NewName) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    // Failures that TableResult does not name fall back to BDX_E_ENGINE.
    return TableResult(RenameTable(session.Catalog(), Text(OldName), Text(NewName)), BDX_E_ENGINE);
  });
}

int32_t BdxSessCopyStructure(int32_t SessHdl, const char* SourceTable, const char* NewTable) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    return TableResult(CopyStructure(session.Catalog(), Text(SourceTable), Text(NewTable)),
                       BDX_E_CREATE_TABLE);
  });
}

int32_t BdxSessCheckTable(int32_t SessHdl, const char* TableName, char* Report, int32_t Capacity) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    std::vector<TBdxCheckFinding> findings;
    int32_t result = CheckTable(session.Catalog(), Text(TableName), findings);
    // When CheckTable fails its findings are dropped and only the mapped error is returned.
    if (result < 0) return TableResult(result, BDX_E_ENGINE);
    // A null Report returns just the count, so a caller can learn the number of findings without
    // supplying a buffer.
    if (!Report) return static_cast<int32_t>(findings.size());
    std::string text;
    for (const TBdxCheckFinding& finding : findings) {
      // Each finding becomes one line of tab-separated fields: severity word, object name, then
      // message.
      text += std::string(SeverityText(finding.Severity)) + '\t' + Utf16ToUtf8(finding.ObjectName) +
              '\t' + finding.Message + '\n';
    }
    int32_t copied = CopyOut(text, Report, Capacity);
    // Success returns the number of findings, not the bytes copied; a buffer that is too small
    // gives BDX_E_BUFFER_TOO_SMALL instead.
    return copied < 0 ? copied : static_cast<int32_t>(findings.size());
  });
}

int32_t BdxSessBackupDatabase(int32_t SessHdl, int32_t DatabaseType, const char* Target) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    // Only the two named database types are accepted; any other value is refused before the engine
    // is called.
    if (DatabaseType != BDX_DB_DIRECTORY && DatabaseType != BDX_DB_SINGLE_FILE) {
      return BDX_E_INVALID_ACCESS;
    }
    auto kind = DatabaseType == BDX_DB_SINGLE_FILE ? dbkSingleFile : dbkDirectory;
    int16_t result = BackupDatabase(session.Catalog(), kind, Text(Target));
    // -183 is checked before TableResult, which would otherwise turn it into BDX_E_ENGINE.
    if (result == -183) return BDX_E_TRANSACTION;
    return TableResult(result, BDX_E_ENGINE);
  });
}

int32_t BdxSessCompressDatabase(int32_t SessHdl) {
  return WithSession(SessHdl, true, [&](TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    int16_t result = CompressDatabase(session.Catalog());
    // -34 is named here because TableResult has no case for it.
    if (result == -34) return BDX_E_READ_ONLY;
    return TableResult(result, BDX_E_ENGINE);
  });
}

int32_t BdxRltnRestructure(int32_t RltnHdl, const char* Alterations) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int, TBdxRelation& relation) {
    session.Services().ClearLastError();
    // Only base tables can be restructured; relations of any other kind are refused.
    if (!dynamic_cast<TBdxBaseTable*>(&relation)) return BDX_E_INVALID_ACCESS;
    std::u16string text =
        u"ALTER TABLE " + QuotedName(relation.GetName()) + u" " + Text(Alterations);
    // A syntax error gives BDX_E_SQL_SYNTAX with its position recorded; every other failure gives
    // BDX_E_RESTRUCTURE.
    return RunDefinition(session, text, BDX_E_RESTRUCTURE);
  });
}

int32_t BdxRltnRefreshIndex(int32_t RltnHdl, const char* IndexName) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int, TBdxRelation& relation) {
    session.Services().ClearLastError();
    auto* table = dynamic_cast<TBdxBaseTable*>(&relation);
    if (!table) return BDX_E_INVALID_ACCESS;
    const std::u16string name = Text(IndexName);
    // Text turns a null IndexName into an empty name, so null, empty and "*" all regenerate every
    // index that has a file.
    if (name.empty() || name == u"*") {
      for (int n = table->GetFirstIndexNo(); n <= table->GetLastIndexNo(); ++n) {
        if (!table->GetIndexFile(n)) continue;
        // The loop stops at the first failure, and indexes regenerated before it stay regenerated.
        if (int16_t result = table->RegenIndex(n); result < 0) return EngineResult(result);
      }
      return BDX_OK;
    }
    int indexNo = table->GetIndexNo(name);
    // An unknown name and an index number without a file both give BDX_E_NO_INDEX.
    if (indexNo < 0 || !table->GetIndexFile(indexNo)) return BDX_E_NO_INDEX;
    return EngineResult(table->RegenIndex(indexNo));
  });
}

}  // extern "C"
