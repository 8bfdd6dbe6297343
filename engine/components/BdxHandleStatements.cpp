// The statement operations of the handle interface: statements live in the process-wide
// statement list; their engine results are mapped to the interface's result codes, and
// exceptions never cross the C boundary (-102 with engine error 123 recorded).
#include <string>

#include "BdxHandleInterface.h"
#include "BdxHandleSupport.h"
#include "BdxLocalSession.h"
#include "BdxSqlParser.h"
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
  // Get fills sessHdl with the handle of the session that owns the statement.
  TBdxStatement* statement = TBdxStatementList::Instance().Get(StmtHdl, &sessHdl);
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(sessHdl));
  // A statement whose session is closed or not local is refused, even though it is still in the
  // list.
  if (!statement || !session || !session->IsOpen()) return BDX_E_INVALID_STATEMENT;
  try {
    // Only std::exception is caught; it is recorded as engine error 123 with its message.
    return body(*statement);
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

// The kind of a token as BdxSessTokenize names it.
const char* TokenKind(TSqlTokenType Token) {
  // This relies on the order of the token enumeration: values below sqltAsterisk are keywords, and
  // values from there up to sqltIdentifier are symbols.
  if (Token < sqltAsterisk) return "keyword";
  if (Token < sqltIdentifier) return "symbol";
  switch (Token) {
    case sqltReference:
      return "name";
    case sqltString:
      return "string";
    case sqltNumber:
      return "number";
    case sqltParameter:
      return "parameter";
    case sqltDataType:
      return "type";
    default:
      return "identifier";
  }
}

// A token's text on one line: backslash, tab and line breaks escaped.
std::string EscapedToken(const std::u16string& Text) {
  // The escaping works on UTF-8 bytes, so multibyte sequences pass through unchanged; only
  // backslash, tab, LF and CR are rewritten.
  std::string escaped;
  for (char c : Utf16ToUtf8(Text)) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

extern "C" {

// Unlike the other calls, tokenizing needs a local session but not an open one, and no statement.
int32_t BdxSessTokenize(int32_t SessHdl, const char* Text, char* Buffer, int32_t Capacity) {
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(SessHdl));
  if (!session) return BDX_E_INVALID_SESSION;
  const std::u16string text = Utf8ToUtf16(Text ? Text : "");
  TSqlParser parser;
  parser.SetStatementText(text);
  std::string tokens;
  try {
    // Rows and columns are counted as the scan goes, not from the start for every token.
    int row = 1, lineStart = 1, counted = 1;
    for (parser.InitParsing(nullptr); parser.LastTokenType() != sqltEndOfStatement;
         parser.NextToken()) {
      // For SELECT, a line break and then two spaces before a, token a is at position 10.
      // Positions 1 to 9 are scanned, the break at 7 sets row 2 and lineStart 8, so the column is
      // 10 - 8 + 1 = 3.
      for (; counted < parser.LastTokenPos(); ++counted) {
        if (text[static_cast<size_t>(counted - 1)] == u'\n') {
          ++row;
          lineStart = counted + 1;
        }
      }
      std::u16string value = parser.LastTokenString();
      // Tokens without a string of their own, such as symbols, take their text from SqlTokenText.
      if (value.empty()) value = SqlTokenText(parser.LastTokenType());
      // Each token becomes one line of tab-separated fields: row, column, kind and escaped text.
      tokens += std::to_string(row) + '\t' + std::to_string(parser.LastTokenPos() - lineStart + 1) +
                '\t' + TokenKind(parser.LastTokenType()) + '\t' + EscapedToken(value) + '\n';
    }
  } catch (const ESqlParser& error) {
    // A syntax error records the parser's message and its row and column, and nothing is copied
    // into Buffer.
    session->Services().SetLastError(error);
    session->Services().LastError().FLastErrorLineNo = error.Row();
    session->Services().LastError().FLastErrorPos = error.Column();
    return BDX_E_SQL_SYNTAX;
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
  return handles::CopyOut(tokens, Buffer, Capacity);
}

int32_t BdxSessCreateStatement(int32_t SessHdl) {
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(SessHdl));
  if (!session || !session->IsOpen()) return BDX_E_INVALID_SESSION;
  try {
    int32_t handle = TBdxStatementList::Instance().Add(SessHdl, session->Catalog());
    // A handle that is not positive is reported as out of memory.
    return handle > 0 ? handle : BDX_E_OUT_OF_MEMORY;
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

int32_t BdxStmtSetSqlText(int32_t StmtHdl, const char* Text) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    int32_t result = statement.SetText(Utf8ToUtf16(Text ? Text : ""));
    // Every result other than a parse error is returned unchanged.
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
    // A positive Size takes exactly Size bytes, which may include NULs. Size 0 reads up to the
    // NUL, and a negative Size or null Value leaves the text empty. Size is still passed on.
    if (Value && Size > 0)
      text.assign(Value, static_cast<size_t>(Size));
    else if (Value && Size >= 0)
      text = Value;
    int32_t result = statement.SetParamValue(Utf8ToUtf16(Name ? Name : ""), text, Size);
    // Any nonzero result from SetParamValue is reported as a wrong type.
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
    // A statement without a result relation gives 0, not an error.
    if (statement.ResultRltnIdx() == 0) return 0;
    int32_t sessHdl = 0;
    // The owning session handle is looked up again because WithStatement passes only the
    // statement.
    TBdxStatementList::Instance().Get(StmtHdl, &sessHdl);
    auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(sessHdl));
    const int rltnIdx = statement.ResultRltnIdx();
    TBdxRelation* result = session ? session->Catalog().GetRelation(rltnIdx) : nullptr;
    if (!result) return BDX_E_NOT_IN_CONTEXT;
    // The cursor is owned here until the handle list takes it, so every early return frees it.
    auto cursor = std::make_unique<TBdxCursor>(session->Catalog(), rltnIdx, u"ResultTable");
    if (int32_t opened = cursor->Open(); opened < 0) return handles::EngineResult(opened);
    // A result whose order is one of its indexes (bit 7 clear) is read in that order.
    const int indexNo = statement.ResultIndexNo();
    // A set bit 7 means there is no index order: an index number of 0x81 leaves the cursor
    // unordered, while 3 orders it by index 3.
    if ((indexNo & 0x80) == 0) {
      int32_t ordered = cursor->SetIndex(result->GetRealIndexName(indexNo), false);
      if (ordered < 0) return handles::EngineResult(ordered);
    }
    cursor->SetRecordNo(-1);
    // The handle list takes the cursor over, and an Add that fails is reported as out of memory.
    int32_t handle = TBdxTableHandleList::Instance().Add(sessHdl, std::move(cursor));
    return handle > 0 ? handle : BDX_E_OUT_OF_MEMORY;
  });
}

int32_t BdxStmtGetErrorPos(int32_t StmtHdl, int32_t* Row, int32_t* Column) {
  return WithStatement(StmtHdl, [&](TBdxStatement& statement) -> int32_t {
    // Either pointer may be null, and that output is then skipped.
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
  // The statement is checked without its session, so a statement of a closed session can still be
  // deleted.
  if (!TBdxStatementList::Instance().Get(StmtHdl)) return BDX_E_INVALID_STATEMENT;
  return TBdxStatementList::Instance().Delete(StmtHdl) ? BDX_OK : BDX_E_INVALID_STATEMENT;
}

}  // extern "C"
