// The SELECT entry point: parse, set up, plan, run, read rows as texts.
#include "BdxSelect.h"

#include "BdxError.h"
#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex {

// Both the order accessor and the query are dropped first, so a failed Prepare leaves nothing
// prepared and Execute then answers 187. FOrder goes first because it is built over the old
// query's result relation.
int16_t TBdxSelect::Prepare(const std::u16string& Text) {
  FOrder.reset();
  FQuery.reset();
  TBdxServices& services = FDatabase->Services();
  std::unique_ptr<TBdxSqlCommand> command;
  try {
    TSqlParser parser;
    parser.SetStatementText(Text);
    command = parser.ParseFirstStatement(nullptr);
  } catch (const EBdxEngine& error) {
    return services.SetLastError(25, FormatArgs{error.what()});
  } catch (const std::exception& error) {
    return services.SetLastError(25, FormatArgs{error.what()});
  }
  // Only a query statement is accepted. If the cast fails, command still owns the parsed statement
  // and frees it when the function returns.
  auto* query = dynamic_cast<TBdxSqlQuery*>(command.get());
  if (!query) return services.SetLastError(187, FormatArgs{"statement other than a query"});
  // Ownership passes from command to the new TBdxQuery on the next lines. Without this release the
  // statement would be freed twice.
  command.release();
  query->Optimize();
  FQuery = std::make_unique<TBdxQuery>(*FDatabase, std::unique_ptr<TBdxSqlQuery>(query));
  FQuery->SetRequestedCursorType(FCursorType);
  // SetupTables must come before InitExecution. A negative code from either drops the query.
  int16_t result = FQuery->SetupTables(FParameters);
  if (result >= 0) result = FQuery->InitExecution();
  if (result < 0) FQuery.reset();
  return result;
}

int32_t TBdxSelect::Execute() {
  if (!FQuery) return FDatabase->Services().SetLastError(187, FormatArgs{"query not prepared"});
  return FQuery->Execute();
}

int32_t TBdxSelect::Run(const std::u16string& Text) {
  int16_t result = Prepare(Text);
  // A negative code from Prepare is widened and returned as it is, so Execute only runs on a
  // prepared query.
  return result < 0 ? result : Execute();
}

int32_t TBdxSelect::RowCount() const {
  return Relation() ? Relation()->GetRecordCount() : 0;
}

int TBdxSelect::ColumnCount() const {
  return Relation() ? Relation()->GetColumnCount() : 0;
}

std::u16string TBdxSelect::ColumnName(int FieldNo) const {
  return Relation() ? Relation()->GetFieldName(FieldNo) : std::u16string();
}

int16_t TBdxSelect::ReadRow(int32_t RowNo) {
  TBdxRelation* result = Relation();
  if (!result) return FDatabase->Services().SetLastError(187, FormatArgs{"query not prepared"});
  // The buffer is resized to the result's record size and zeroed on every read. This is needed
  // because the relation can change between prepares.
  FRecord.assign(static_cast<size_t>(result->GetRecordSize()), 0);
  int32_t recordNo = RowNo;
  // This path is taken only when there is no materialized result set and the query names a live
  // index. In that case RowNo is a position in that index, not a record number. In every other
  // case RowNo is used directly as the record number.
  if (!Result() && FQuery->FLiveResultIndexNo != TBdxAccessor::kNoIndex) {
    // A live view of a table: row n is the n-th record in the order's index.
    if (!FOrder || &FOrder->Relation() != result) {
      FOrder = std::make_unique<TBdxAccessor>(*result, u"Select_Order");
      FOrder->SetAccess(FQuery->FLiveResultIndexNo, false);
    }
    // GotoSequenceNo positions on the RowNo-th entry of the index, and RecordNo then gives the
    // physical record to read.
    if (int16_t r = FOrder->GotoSequenceNo(RowNo); r < 0) return r;
    recordNo = FOrder->RecordNo();
  }
  return result->ReadRecord(recordNo, FRecord.data());
}

bool TBdxSelect::IsNull(int FieldNo) const {
  TBdxRelation* result = Relation();
  const TBdxColumnDef& column = result->GetColumnDef(FieldNo);
  if (IsStoreColumnType(column.ColumnType())) {
    // For a store column, NULL means the record holds no positive block index.
    return result->GetBlockIdx(FRecord.data(), FieldNo) <= 0;
  }
  return result->IsNull(FRecord.data(), FieldNo);
}

std::optional<std::u16string> TBdxSelect::Text(int FieldNo) const {
  if (IsNull(FieldNo)) return std::nullopt;
  TBdxRelation* result = Relation();
  const TBdxColumnDef& column = result->GetColumnDef(FieldNo);
  if (column.ColumnType() == ctMemo || column.ColumnType() == ctWideMemo) {
    std::u16string text;
    int16_t code = result->ReadMemoText(FRecord.data(), FieldNo, text);
    // Engine codes arrive negated, so the code is negated back for the exception. For example, -25
    // raises EBdxEngine(25).
    if (code < 0) throw EBdxEngine(static_cast<int16_t>(-code));
    return text;
  }
  return result->GetAsStringW(FRecord.data(), FieldNo);
}

// Each row is read in turn, and a failed read raises the services' last error. For example, a row
// holding "a" and NULL gives "a|NULL".
std::vector<std::u16string> TBdxSelect::Rows() {
  std::vector<std::u16string> rows;
  for (int32_t row = 1; row <= RowCount(); ++row) {
    if (ReadRow(row) < 0) throw FDatabase->Services().CreateLastErrorExc();
    std::u16string line;
    for (int field = 1; field <= ColumnCount(); ++field) {
      if (field > 1) line += u"|";
      line += Text(field).value_or(u"NULL");
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

std::u16string TBdxSelect::PlanText() const {
  // An empty text is returned when nothing is prepared or the query has no plan.
  return FQuery && FQuery->Plan() ? FQuery->Plan()->GetExpressionText() : std::u16string();
}

}  // namespace brindex
