// Parsing a text into commands, the statement's parameters, and execution under the
// table locks of every relation the commands read or write.
#include "BdxStatement.h"

#include "BdxNumberText.h"
#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex {

TBdxStatement::TBdxStatement(TBdxSqlCatalog& Catalog) : FCatalog(&Catalog) {}

TBdxStatement::~TBdxStatement() {
  // Unprepare is only called when preparation is still in place; the commands themselves are
  // destroyed with FCommands.
  if (FPrepared) Unprepare();
}

int32_t TBdxStatement::SetText(const std::u16string& Text) {
  // A new text makes any prepared commands obsolete, so their preparation is undone before the
  // commands are dropped.
  if (FPrepared) Unprepare();
  FCommands.Clear();
  // Cleared first so that a text which parses leaves no error position from an earlier call.
  FLastErrorRow = {};
  TSqlParser parser;
  parser.SetStatementText(Text);
  // Any positive FCompat turns on the ODBC-compatible syntax; zero or a negative value leaves it
  // off.
  parser.SetIsOdbcCompatible(FCompat > 0);
  parser.SetAllowLocalFormats(false);
  try {
    // ParseNextStatement answers null once no statement remains. Each tree is optimized before it
    // becomes a command.
    for (auto tree = parser.ParseFirstStatement(nullptr); tree;
         tree = parser.ParseNextStatement(nullptr)) {
      tree->Optimize();
      FCommands.AddSqlCommand(FCatalog, std::move(tree));
    }
  } catch (const ESqlParser& error) {
    // A failure in any statement also drops the commands built from the statements before it, so
    // the statement keeps either every command of the text or none.
    FCommands.Clear();
    FLastErrorRow = {error.Row(), error.Column()};
    Services().SetLastError(error);
    // Answers the positive 197 rather than the code that SetLastError returns, so callers can tell
    // a syntax error apart.
    return kStmtParseError;
  } catch (const EBdxEngine& error) {
    FCommands.Clear();
    // Any other engine error answers whatever code SetLastError returns for it.
    return Services().SetLastError(error);
  }
  return 0;
}

int32_t TBdxStatement::SetSqlCommand(std::unique_ptr<TBdxSqlCommand> SqlCommand) {
  if (FPrepared) Unprepare();
  FCommands.Clear();
  FCommands.AddSqlCommand(FCatalog, std::move(SqlCommand));
  return 0;
}

// --- parameters ---

int32_t TBdxStatement::AddParameter(const std::u16string& Name, int16_t ParamType,
                                    int32_t ParamSpec) {
  // Checked before any type is built, so a duplicate leaves the existing parameter's type and
  // value untouched.
  if (FParameters.Find(Name)) return kStmtDuplicateParam;
  const TBdxDataType* type = nullptr;
  try {
    switch (ParamType) {
      case kParamUntyped:
      case kParamUntypedAlt:
        break;
      case ctString:
        // A length of zero or below defaults to 255. Example: ParamSpec 0 gives a 255-character
        // string, ParamSpec 40000 gives a memo.
        type = ParamSpec > 32764
                   ? GetDataType(ctMemo, true, 6)
                   : GetStringType(ctString, ParamSpec <= 0 ? 255 : ParamSpec, u"", true, 6);
        break;
      case ctWideString:
        // Wide strings switch to a wide memo above 16382 characters rather than 32764.
        type = ParamSpec > 16382
                   ? GetDataType(ctWideMemo, true, 6)
                   : GetStringType(ctWideString, ParamSpec <= 0 ? 255 : ParamSpec, u"", true, 6);
        break;
      case ctBlob:
      case kParamBlobAlt:
        type = GetDataType(ctBlob, true, 6);
        break;
      default:
        // Any other code is passed to GetDataType as a column type, unchanged.
        type = GetDataType(ParamType, true, 6);
        break;
    }
  } catch (const EBdxEngine& error) {
    return Services().SetLastError(error);
  } catch (const std::exception& error) {
    Services().SetLastError(52, FormatArgs{error.what()});
    return kStmtOtherException;
  }
  // Only reached when building the type threw nothing, so a failure declares nothing. Untyped
  // parameters keep a null FDataType until SetParamValue or a write command types them.
  TBdxSqlVariable& variable = FParameters.FindOrAdd(Name);
  variable.FDataType = type;
  variable.FValue.InitValue();
  return 0;
}

void TBdxStatement::ClearParams() {
  // Only the values are reset; each parameter keeps its declared type.
  for (int i = 0; i < FParameters.Count(); ++i) FParameters.Items(i).FValue.InitValue();
}

int32_t TBdxStatement::SetParamValue(const std::u16string& Name, const TBdxDataValue& Value,
                                     const TBdxDataType* Type) {
  TBdxSqlVariable* variable = FParameters.Find(Name);
  if (!variable) {
    Services().SetLastError(50, FormatArgs{Name});
    // This overload answers 50 for an unknown name, while the text overload answers 213.
    return kStmtUnknownParam;
  }
  try {
    // An untyped parameter takes the type of the first value it is given; later values are
    // converted to that type by Assign.
    if (!variable->FDataType) variable->FDataType = Type;
    variable->FDataType->Assign(variable->FValue, Value, Type);
  } catch (const EBdxEngine& error) {
    Services().SetLastError(error);
    return kStmtParamConversion;
  } catch (const std::exception& error) {
    Services().SetLastError(52, FormatArgs{error.what()});
    return kStmtParamFailed;
  }
  return 0;
}

int32_t TBdxStatement::SetParamValue(const std::u16string& Name, const std::string& Text,
                                     int32_t Size) {
  TBdxSqlVariable* variable = FParameters.Find(Name);
  if (!variable) {
    Services().SetLastError(50, FormatArgs{Name});
    return kStmtParamFailed;
  }
  const TBdxDataType* type = variable->FDataType;
  // Size only shortens the text. Example: "hello" with Size 3 gives "hel"; a Size at or above the
  // length keeps the whole text, and a negative Size is taken as NULL just below.
  std::string text = Size >= 0 && static_cast<size_t>(Size) < Text.size()
                         ? Text.substr(0, static_cast<size_t>(Size))
                         : Text;
  try {
    if (Size < 0) {
      // An untyped parameter given NULL is typed with the null type before the value is set.
      if (!type) variable->FDataType = type = GetNullType();
      type->SetNull(variable->FValue);
      return 0;
    }
    // Blob parameters take the bytes unchanged, with no UTF-8 decoding; empty text stores NULL.
    if (type && type->ColumnType() == ctBlob) {
      if (text.empty())
        type->SetNull(variable->FValue);
      else
        type->SetBytes(variable->FValue, text.data(), text.size());
      return 0;
    }
    std::u16string wide = Utf8ToUtf16(text);
    // Example: "42" gives a bigint 42; "4.5" fails as an integer and gives a float; "abc" gives a
    // wide string of length 3.
    if (!type || type->ColumnType() == ctNull) {
      // Untyped: a number when the text reads as one, else a wide string.
      int64_t integer;
      double real;
      if (TextToInt64(text, integer)) {
        type = GetDataType(ctBigInt, true, 6);
        type->SetInteger(variable->FValue, integer);
      } else if (TextToFloat(text, real)) {
        type = GetFloatType(2, true, 6);
        type->SetDouble(variable->FValue, real);
      } else {
        // The clamp gives empty text a length of 1, since a string type needs a positive length;
        // text longer than 16382 characters becomes a wide memo instead.
        int length = std::clamp(static_cast<int>(wide.size()), 1, 16382);
        type = wide.size() > 16382 ? GetDataType(ctWideMemo, true, 6)
                                   : GetStringType(ctWideString, length, u"", true, 6);
        type->SetWideString(variable->FValue, wide);
      }
      // The type chosen here sticks, so later text for the same parameter goes through
      // ConvertFromString into that type.
      variable->FDataType = type;
      return 0;
    }
    type->ConvertFromString(variable->FValue, wide);
    return 0;
  } catch (const EBdxEngine& error) {
    Services().SetLastError(error);
    return kStmtParamConversion;
  } catch (const std::exception&) {
    // The message names the type that the conversion was attempted with, which may be the one
    // chosen just above rather than a stored one.
    std::string typeName = type ? Utf16ToUtf8(type->SqlName()) : std::string("NULL");
    Services().SetLastError(44, FormatArgs{"\"" + text + "\"->" + typeName});
    return kStmtParamFailed;
  }
}

// --- preparing and executing ---

int32_t TBdxStatement::Prepare() {
  if (FPrepared) Unprepare();
  // The cursor type is set on every command before SplitCommands, SetupTables and InitExecution
  // run in that order; the chain stops at the first negative result.
  for (int i = 0; i < FCommands.Count(); ++i)
    FCommands.Items(i).SetRequestedCursorType(FRequestedCursorType);
  int32_t result = FCommands.SplitCommands();
  if (result >= 0) result = FCommands.SetupTables(FParameters);
  if (result >= 0) result = FCommands.InitExecution();
  if (result < 0) {
    // A failed step undoes any partial preparation and leaves FPrepared false, so Execute answers
    // -46.
    Unprepare();
    return result;
  }
  FPrepared = true;
  return 0;
}

void TBdxStatement::Unprepare() {
  FCommands.Unprepare();
  FPrepared = false;
  // Also forgets the relations that the last execution locked.
  FRltnSet.reset();
}

int32_t TBdxStatement::Execute() {
  if (!FPrepared) return kStmtNotPrepared;
  TBdxTouchedRelations touched;
  FCommands.GetTouchedRelations(touched);
  // Managed relations are locked by neither set. A relation that is both read and written is only
  // write-locked. Example: reads {2,3} and writes {3} give a write lock on {3} and a read lock on
  // {2}.
  TBdxRelationIdxSet writeSet = touched.WriteSet & ~touched.ManagedSet;
  TBdxRelationIdxSet readSet = touched.ReadSet & ~touched.ManagedSet & ~writeSet;
  FRltnSet = writeSet | readSet;
  const bool writes = writeSet.any(), reads = readSet.any();
  // Write locks are taken first. When the read locks then fail, the write locks already held are
  // given back before returning.
  if (writes && FCatalog->WaitWriteFiles(writeSet) < 0) return kStmtLockFailed;
  if (reads && FCatalog->WaitReadFiles(readSet) < 0) {
    if (writes) FCatalog->EndWriteFiles(writeSet);
    return kStmtLockFailed;
  }
  int32_t result;
  try {
    FCommands.UpdateParameterValues(FParameters);
    result = FCommands.Execute();
    // Any negative result from the commands collapses to -60, so the command's own code is not
    // passed on.
    if (result < 0) result = kStmtCommandFailed;
  } catch (const EBdxEngine& error) {
    result = Services().SetLastError(error);
  } catch (const std::exception& error) {
    Services().SetLastError(52, FormatArgs{error.what()});
    result = kStmtOtherException;
  }
  // Both exceptions are caught above, so the locks are always released, read locks before write
  // locks.
  if (reads) FCatalog->EndReadFiles(readSet);
  if (writes) FCatalog->EndWriteFiles(writeSet);
  return result;
}

TBdxCommand* TBdxStatement::LastQuery() const {
  // Walks backward so that the last query in the text is the one reported.
  for (int i = FCommands.Count() - 1; i >= 0; --i)
    if (FCommands.Items(i).IsQuery()) return &FCommands.Items(i);
  return nullptr;
}

int TBdxStatement::ResultRltnIdx() const {
  TBdxCommand* query = LastQuery();
  return query ? query->GetResultRltnIdx() : 0;
}

int TBdxStatement::ResultIndexNo() const {
  TBdxCommand* query = LastQuery();
  return query ? query->GetLiveResultIndexNo() : 0;
}

}  // namespace brindex
