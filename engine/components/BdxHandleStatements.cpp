// The statement operations of the handle interface: statements live in the process-wide
// statement list; their engine results are mapped to the interface's result codes, and
// exceptions never cross the C boundary (-102 with engine error 123 recorded).
#include <string>

#include "BdxHandleInterface.h"
#include "BdxLocalSession.h"
#include "BdxStatementList.h"
#include "BdxTableHandles.h"
#include "qwText.h"

using namespace brindex;

namespace {

// Runs Body on a statement with the services of its session; -104 for a handle that
// names no statement of an open local session.
template <typename Body>
int32_t WithStatement(int32_t StmtHdl, Body&& body) {
  int32_t sessHdl = 0;
  TBdxStatement* statement = TBdxStatementList::Instance().Get(StmtHdl, &sessHdl);
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(sessHdl));
  if (!statement || !session || !session->IsOpen()) return BDX_E_INVALID_STATEMENT;
  try {
    return body(*statement);
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

}  // namespace

extern "C" {

int32_t BdxSessCreateStatement(int32_t SessHdl) {
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(SessHdl));
  if (!session || !session->IsOpen()) return BDX_E_INVALID_SESSION;
  try {
    int32_t handle = TBdxStatementList::Instance().Add(SessHdl, session->Catalog());
    return handle > 0 ? handle : BDX_E_OUT_OF_MEMORY;
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

int32_t BdxStmtSetSqlText(int32_t StmtHdl, const char* Text) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    int32_t result = statement.SetText(Utf8ToUtf16(Text ? Text : ""));
    return result == kStmtParseError ? BDX_E_SQL_SYNTAX : result;
  });
}

int32_t BdxStmtAddParam(int32_t StmtHdl, const char* Name, int32_t EngineType, int32_t Size) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    return statement.AddParameter(Utf8ToUtf16(Name ? Name : ""), static_cast<int16_t>(EngineType),
                                  Size);
  });
}

int32_t BdxStmtPrepare(int32_t StmtHdl, int32_t CursorType) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    statement.SetRequestedCursorType(CursorType);
    return statement.Prepare() < 0 ? BDX_E_SQL_PREPARE : BDX_OK;
  });
}

int32_t BdxStmtClearParams(int32_t StmtHdl) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    statement.ClearParams();
    return BDX_OK;
  });
}

int32_t BdxStmtSetParam(int32_t StmtHdl, const char* Name, const char* Value, int32_t Size) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    std::string text;
    if (Value && Size > 0)
      text.assign(Value, static_cast<size_t>(Size));
    else if (Value && Size >= 0)
      text = Value;
    int32_t result = statement.SetParamValue(Utf8ToUtf16(Name ? Name : ""), text, Size);
    return result == 0 ? BDX_OK : BDX_E_WRONG_TYPE;
  });
}

int32_t BdxStmtExecute(int32_t StmtHdl) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    int32_t result = statement.Execute();
    return result == kStmtLockFailed ? BDX_E_TABLE_LOCKED : result;
  });
}

int32_t BdxStmtCreateResultTableHdl(int32_t StmtHdl) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    if (statement.ResultRltnIdx() == 0) return 0;
    int32_t sessHdl = 0;
    TBdxStatementList::Instance().Get(StmtHdl, &sessHdl);
    auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(sessHdl));
    TBdxRelation* result =
        session ? session->Catalog().GetRelation(statement.ResultRltnIdx()) : nullptr;
    if (!result) return BDX_E_NOT_IN_CONTEXT;
    int32_t handle = TBdxTableHandleList::Instance().Add(
        std::make_unique<TBdxTableCursor>(*result, sessHdl, u"ResultTable"));
    return handle > 0 ? handle : BDX_E_OUT_OF_MEMORY;
  });
}

int32_t BdxStmtGetErrorPos(int32_t StmtHdl, int32_t* Row, int32_t* Column) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    if (Row) *Row = statement.FLastErrorRow.Row;
    if (Column) *Column = statement.FLastErrorRow.Column;
    return BDX_OK;
  });
}

int32_t BdxStmtUnprepare(int32_t StmtHdl) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    statement.Unprepare();
    return BDX_OK;
  });
}

int32_t BdxStmtDelete(int32_t StmtHdl) {
  if (!TBdxStatementList::Instance().Get(StmtHdl)) return BDX_E_INVALID_STATEMENT;
  return TBdxStatementList::Instance().Delete(StmtHdl) ? BDX_OK : BDX_E_INVALID_STATEMENT;
}

}  // extern "C"
