// The query component: lines and parameters, preparing, executing and opening the result.
#include "BdxQuery.h"

#include <cmath>
#include <cstdio>

#include "BdxErrors.h"
#include "BdxHandleInterface.h"
#include "BdxHandleTable.h"
#include "DBDataSet.h"
#include "DBError.h"

namespace brindex::bdxquery {

using namespace dbframework;
using bdxdataset::CheckBdx;
using bdxdataset::RaiseBdxError;
using bdxdataset::TBdxDatabase;

namespace {

// Raised by CheckText for empty or blank statement text.
constexpr const char* kNoText = "The SQL statement contains no text";

// The engine column type of a parameter's field type. A parameter of no known type (one
// the text declared and nobody typed yet) is declared untyped (0), so the engine takes the
// type of its value, rather than with a type code the engine refuses.
int32_t ParamEngineType(TFieldType Type) {
  // Example: an ftCurrency parameter is declared with 3, the same code as ftFloat, and ftSmallint
  // and ftWord share 2.
  switch (Type) {
    case ftString:
      return 1;
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
      return 16;
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return 3;
    case ftDate:
      return 6;
    case ftTime:
      return 13;
    case ftDateTime:
      return 17;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
      return 11;
    case ftAutoInc:
      return 9;
    case ftMemo:
      return 7;
    case ftWideString:
      return 18;
    case ftLargeint:
      return 20;
    case ftGuid:
      return 21;
    case ftWideMemo:
      return 19;
    case ftByte:
      return 4;
    default:
      return 0;
  }
}

// Civil date and time of day of a TDateTime.
struct TParts {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Example: day data 1 gives days 0, z 306, era 0, doy 306, mp 10, so Day 1, Month 1 and Year
// 0+0+1, that is 0001-01-01; months count from March, hence the year bump for January and
// February.
TParts Split(TDateTime Value) {
  int32_t days = DateTimeToDateData(Value) - 1;  // days since 0001-01-01
  int64_t z = days - 719162 + 719468;            // to the 1970-based civil algorithm
  // Eras are 400 years of 146097 days; the subtraction makes the division round down for negative
  // z.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  TParts parts{};
  parts.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  parts.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.Year = static_cast<int>(yoe + era * 400 + (parts.Month <= 2 ? 1 : 0));
  // Milliseconds since midnight: 3723004 splits into 01:02:03.004.
  int32_t ms = DateTimeToTimeData(Value);
  parts.Hour = ms / 3'600'000;
  parts.Minute = ms / 60'000 % 60;
  parts.Second = ms / 1000 % 60;
  parts.Millisecond = ms % 1000;
  return parts;
}

std::string TimeText(const TParts& p) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", p.Hour, p.Minute, p.Second,
                p.Millisecond);
  return text;
}

std::string DateText(const TParts& p) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", p.Day, p.Month, p.Year);
  return text;
}

// The text and size a parameter value is sent as; false for a value of no known kind.
bool ParamText(const TParam& Param, std::string& Text, int32_t& Size) {
  const TVariant& value = Param.Value();
  bool blob = Param.DataType == ftBlob;
  // -2 marks the size as not decided yet: it becomes the text length at the end, while a NULL
  // value sets -1 and so skips that.
  Size = -2;  // the text's length
  if (VarIsNull(value)) {
    Text.clear();
    Size = -1;
  } else if (auto* bytes = std::get_if<TBytes>(&value)) {
    Text.assign(bytes->Data.begin(), bytes->Data.end());
    // A byte value sent to a non-blob parameter is replaced by its variant text; only a blob
    // parameter gets the raw bytes.
    if (!blob) Text = ToUtf8(VarToText(value));
  } else if (std::holds_alternative<int32_t>(value) || std::holds_alternative<int64_t>(value) ||
             std::holds_alternative<double>(value)) {
    Text = ToUtf8(VarToText(value));
  } else if (auto* time = std::get_if<TDateTime>(&value)) {
    TParts parts = Split(*time);
    double whole = std::trunc(time->Value);
    // The parameter's type decides first; otherwise a value with no whole days is sent as a time,
    // one with no fraction as a date, and anything else as "d.m.yyyy_hh:mm:ss.mmm" with day and
    // month unpadded, e.g. "1.1.0001_01:02:03.004".
    if (Param.DataType == ftTime) {
      Text = TimeText(parts);
    } else if (Param.DataType == ftDate) {
      Text = DateText(parts);
    } else if (whole == 0) {
      Text = TimeText(parts);
    } else if (time->Value == whole) {
      Text = DateText(parts);
    } else {
      char text[48];
      std::snprintf(text, sizeof text, "%d.%d.%04d_%s", parts.Day, parts.Month, parts.Year,
                    TimeText(parts).c_str());
      Text = text;
    }
  } else if (auto* wide = std::get_if<std::u16string>(&value)) {
    if (blob) {
      // One zero 16-bit unit, then the parameter's data bytes.
      std::string data = ToUtf8(*wide);
      // Since Size is still -2, the size sent is the two zero bytes plus the data's length.
      Text.assign(2, '\0');
      Text += data;
    } else {
      Text = ToUtf8(*wide);
    }
  } else if (auto* flag = std::get_if<bool>(&value)) {
    Text = *flag ? "true" : "false";
  } else if (auto* ansi = std::get_if<std::string>(&value)) {
    // An 8-bit string goes raw to a blob and is converted from Latin-1 to UTF-8 for any other
    // parameter.
    Text = blob ? *ansi : ToUtf8(Latin1ToText(*ansi));
  } else {
    // Any other variant kind makes SendParams raise "Unknown SQL parameter type.".
    return false;
  }
  if (Size == -2) Size = static_cast<int32_t>(Text.size());
  return true;
}

}  // namespace

// ---- lines ----------------------------------------------------------------------------------

void TBdxSQLLines::Clear() {
  // Every change of the lines goes through SQLChanged, which outside loading closes and unprepares
  // the query.
  FLines.clear();
  FQuery.SQLChanged();
}

void TBdxSQLLines::Add(const std::string& Line) {
  FLines.push_back(Line);
  FQuery.SQLChanged();
}

void TBdxSQLLines::SetText(const std::string& Text) {
  FLines.clear();
  size_t start = 0;
  // Lines end at "\n" with one trailing "\r" dropped: "a\r\nb\n" gives "a" and "b", a final
  // newline adds no empty line, and empty text gives no lines.
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FLines.push_back(line);
    start = end + 1;
  }
  FQuery.SQLChanged();
}

std::string TBdxSQLLines::Text() const {
  std::string text;
  for (size_t i = 0; i < FLines.size(); ++i) {
    // Joined with "\n" and no trailing newline, so SetText(Text()) gives the same lines back
    // except for a trailing empty line.
    if (i) text += "\n";
    text += FLines[i];
  }
  return text;
}

// ---- the component --------------------------------------------------------------------------

TBdxQuery::TBdxQuery(TComponent* AOwner) : TBdxDataSet(AOwner), FSQL(*this), FMasterLink(*this) {}

TBdxQuery::~TBdxQuery() {
  FMasterLink.SetDataSource(nullptr);
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // Destruction goes on: the handles are the engine's to reclaim.
  }
}

void TBdxQuery::SQLChanged() {
  // While loading, only FParsedText is computed, from a throwaway list; Params and FText stay as
  // loaded.
  if (Loading()) {
    TParams parsed;
    FParsedText = parsed.ParseSQL(FSQL.Text(), false);
    return;
  }
  Close();
  UnPrepare();
  // With ParamCheck on or at design time, Params is rebuilt from the text and the old list's
  // values are assigned into it; with it off, the text is used as it is and Params stays.
  if (ParamCheck || Designing()) {
    TParams fresh;
    FParsedText = fresh.ParseSQL(FSQL.Text(), true);
    fresh.AssignValues(FParams);
    FParams = fresh;
  } else {
    FParsedText = FSQL.Text();
  }
  DataEvent(deLayoutChange);
  if (!FSettingText) FText = FSQL.Text();
}

void TBdxQuery::SetSQL(const std::vector<std::string>& Lines) {
  std::string text;
  for (size_t i = 0; i < Lines.size(); ++i) text += (i ? "\n" : "") + Lines[i];
  // Same text: nothing is closed or unprepared.
  if (text == FSQL.Text()) return;
  Close();
  UnPrepare();
  FSQL.SetText(text);
}

void TBdxQuery::SetParams(const TParams& Value) {
  FParams = Value;
}

void TBdxQuery::SetDataSource(TDataSource* Value) {
  // A data source linked back to this query would make a master-detail cycle and is refused.
  if (Value && Value->IsLinkedTo(this))
    DatabaseError(
        Format("DataSource property of query %s refers to a data source that is itself "
               "linked to %s",
               Name(), Name()));
  FMasterLink.SetDataSource(Value);
}

void TBdxQuery::CheckText() const {
  if (FText.find_first_not_of(" \t\r\n") == std::string::npos) DatabaseError(kNoText);
}

void TBdxQuery::RaiseSyntaxError() {
  int32_t row = 0, column = 0;
  // Row and column come from the statement, so this must run before UnPrepare deletes it.
  BdxStmtGetErrorPos(FStmtHandle, &row, &column);
  int32_t reasonNo = 0;
  std::vector<char> reason(2048, '\0');
  BdxSessGetLastError(SessionHandle(), &reasonNo, reason.data(),
                      static_cast<int32_t>(reason.size()));
  std::string message = Format(bdxdataset::ResultMessage(BDX_E_SQL_SYNTAX).c_str(), row, column);
  // The statement from the start of the error row to the error column.
  std::string part;
  size_t start = 0;
  // Example: for "SELECT *\nFROM x WHERE" with row 2 and column 4, start skips past the first
  // newline to 9 and part is "FROM"; a row beyond the text leaves part empty.
  for (int32_t line = 1; line < row && start != std::string::npos; ++line) {
    start = FText.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start != std::string::npos && start <= FText.size()) {
    size_t end = FText.find('\n', start);
    std::string line =
        FText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    part = line.substr(0, std::min(line.size(), static_cast<size_t>(std::max(column, 0))));
  }
  std::string text = message + ": \n" + part + "\n" + reason.data() + ".";
  // The statement is gone once this raises, so a later Open or ExecSQL prepares again.
  UnPrepare();
  throw bdxdataset::EBrindexSQLError(text, 197, reasonNo, row, column);
}

void TBdxQuery::Prepare() {
  if (FPrepared) UnPrepare();
  CheckText();
  int32_t session = Database().SessionHandle();
  FStmtHandle = CheckBdx(session, "Preparing SQL statement", BdxSessCreateStatement(session));
  try {
    int32_t result = BdxStmtSetSqlText(FStmtHandle, FText.c_str());
    if (result == BDX_E_SQL_SYNTAX) RaiseSyntaxError();
    CheckBdx(session, "Preparing SQL statement", result);
    for (int i = 0; i < FParams.Count(); ++i) {
      const TParam& param = FParams[i];
      int32_t size = 0;
      // Only string parameters declare a size: the declared Size, or the current value's length
      // when Size is 0 or less.
      if (param.DataType == ftString || param.DataType == ftWideString)
        size = param.Size > 0 ? param.Size : static_cast<int32_t>(param.AsString().size());
      CheckBdx(
          session, "Preparing SQL statement",
          BdxStmtAddParam(FStmtHandle, param.Name.c_str(), ParamEngineType(param.DataType), size));
    }
    // RequestLive off gives a static cursor; with it on, RequestStable chooses keyset over live.
    int32_t cursor = !RequestLive    ? BDX_CURSOR_STATIC
                     : RequestStable ? BDX_CURSOR_KEYSET
                                     : BDX_CURSOR_LIVE;
    result = BdxStmtPrepare(FStmtHandle, cursor);
    if (result == BDX_E_SQL_SYNTAX) RaiseSyntaxError();
    CheckBdx(session, "Preparing SQL statement", result);
  } catch (...) {
    UnPrepare();
    throw;
  }
  FPrepared = true;
}

void TBdxQuery::UnPrepare() {
  // Only a prepared statement is unprepared, but any created one is deleted, so a statement that
  // failed inside Prepare is still freed; with none created, only the fields are reset.
  if (FPrepared && FStmtHandle > 0) BdxStmtUnprepare(FStmtHandle);
  FPrepared = false;
  if (FStmtHandle > 0) BdxStmtDelete(FStmtHandle);
  FStmtHandle = 0;
}

void TBdxQuery::SetParamsFromMaster() {
  TDataSet* master = FMasterLink.DataSet();
  // Nothing happens without an active master, so parameters keep their values.
  if (!master || !master->Active()) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TParam& param = FParams[i];
    // Bound parameters are never overwritten here; the rest take the master field of the same
    // name, and that field's type when they have none.
    if (param.Bound) continue;
    TField& field = master->FieldByName(param.Name);
    if (param.DataType == ftUnknown) param.DataType = field.DataType();
    param.SetValue(field.AsVariant());
    param.Bound = false;  // the master keeps supplying it
  }
}

void TBdxQuery::SendParams() {
  int32_t session = SessionHandle();
  // Values are cleared, then every parameter is sent in list order; the first that fails raises
  // with its name and text.
  CheckBdx(session, "Sending parameters", BdxStmtClearParams(FStmtHandle));
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam& param = FParams[i];
    std::string text;
    int32_t size = 0;
    if (!ParamText(param, text, size)) DatabaseError("Unknown SQL parameter type.");
    int32_t result = BdxStmtSetParam(FStmtHandle, param.Name.c_str(), text.c_str(), size);
    if (result < 0)
      RaiseBdxError(session, Format("Cannot set parameter \"%s\" to \"%s\"", param.Name, text),
                    result);
  }
}

std::unique_ptr<bdxdataset::TBdxTableHandle> TBdxQuery::OpenTableHandle() {
  CheckText();
  int32_t session = Database().SessionHandle();
  // A statement prepared here only for this open is unprepared on every path out, while an
  // explicit Prepare stays in place.
  bool wasPrepared = FPrepared;
  if (!FPrepared) Prepare();
  int32_t result = 0;
  try {
    if (FMasterLink.DataSet()) SetParamsFromMaster();
    SendParams();
    result = BdxStmtExecute(FStmtHandle);
    if (result < 0) {
      FRowsAffected = -1;
    } else {
      FRowsAffected = result;
      result = BdxStmtCreateResultTableHdl(FStmtHandle);
    }
  } catch (...) {
    if (!wasPrepared) UnPrepare();
    throw;
  }
  if (!wasPrepared && result <= 0) UnPrepare();
  if (result < 0) RaiseBdxError(session, "Opening Brindex query", result);
  // A result handle of 0 means no result set, which ENoResultSet reports with the statement text.
  if (result == 0) throw bdxdataset::ENoResultSet(FText);
  // The result's cursor outlives an unprepared statement: the catalog keeps the result
  // while a cursor reads it.
  auto handle = std::make_unique<bdxdataset::TBdxHandleTable>(result);
  if (!wasPrepared) UnPrepare();
  return handle;
}

void TBdxQuery::InternalClose() {
  // Closing also drops an explicit Prepare, so a query prepared once is prepared again at its next
  // open.
  TBdxDataSet::InternalClose();
  if (FPrepared) UnPrepare();
}

void TBdxQuery::ExecSQL() {
  CheckInactive();
  CheckText();
  TBdxDatabase& database = Database();
  bool wasPrepared = FPrepared;
  if (!FPrepared) Prepare();
  // The query counts as a client of the database only while the statement runs; both paths
  // unregister it.
  database.RegisterClient(this);
  int32_t result = 0;
  try {
    if (FMasterLink.DataSet()) SetParamsFromMaster();
    SendParams();
    result = BdxStmtExecute(FStmtHandle);
  } catch (...) {
    database.UnRegisterClient(this);
    if (!wasPrepared) UnPrepare();
    throw;
  }
  // RowsAffected is -1 on failure and the engine's count otherwise.
  FRowsAffected = result < 0 ? -1 : result;
  database.UnRegisterClient(this);
  if (result < 0) {
    // The reason is read before the statement goes.
    try {
      RaiseBdxError(database.SessionHandle(), "Executing SQL statement", result);
    } catch (...) {
      if (!wasPrepared) UnPrepare();
      throw;
    }
  }
  if (!wasPrepared) UnPrepare();
}

void TBdxQuery::MasterChanged() {
  TDataSet* master = FMasterLink.DataSet();
  // Only an open query follows the master, and not while the master is in dsSetKey state.
  if (!Active() || !master || !master->Active() || master->State() == dsSetKey) return;
  // Controls are re-enabled on both paths, so a failed reopen does not leave them disabled.
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace brindex::bdxquery
