// The SELECT entry point: parse, set up, plan, run, read rows as texts.
#include "BdxSelect.h"

#include "BdxError.h"
#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex {

int16_t TBdxSelect::Prepare(const std::u16string& Text) {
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
  auto* query = dynamic_cast<TBdxSqlQuery*>(command.get());
  if (!query) return services.SetLastError(187, FormatArgs{"statement other than a query"});
  command.release();
  query->Optimize();
  FQuery = std::make_unique<TBdxQuery>(*FDatabase, std::unique_ptr<TBdxSqlQuery>(query));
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
  return result < 0 ? result : Execute();
}

int32_t TBdxSelect::RowCount() const {
  return Result() ? Result()->GetRecordCount() : 0;
}

int TBdxSelect::ColumnCount() const {
  return Result() ? Result()->GetColumnCount() : 0;
}

std::u16string TBdxSelect::ColumnName(int FieldNo) const {
  return Result() ? Result()->GetFieldName(FieldNo) : std::u16string();
}

int16_t TBdxSelect::ReadRow(int32_t RowNo) {
  TBdxResultSet* result = Result();
  if (!result) return FDatabase->Services().SetLastError(187, FormatArgs{"query not prepared"});
  FRecord.assign(static_cast<size_t>(result->GetRecordSize()), 0);
  return result->ReadRecord(RowNo, FRecord.data());
}

bool TBdxSelect::IsNull(int FieldNo) const {
  TBdxResultSet* result = Result();
  const TBdxColumnDef& column = result->GetColumnDef(FieldNo);
  if (IsStoreColumnType(column.ColumnType())) {
    return result->GetBlockIdx(FRecord.data(), FieldNo) <= 0;
  }
  return result->IsNull(FRecord.data(), FieldNo);
}

std::optional<std::u16string> TBdxSelect::Text(int FieldNo) const {
  if (IsNull(FieldNo)) return std::nullopt;
  TBdxResultSet* result = Result();
  const TBdxColumnDef& column = result->GetColumnDef(FieldNo);
  if (column.ColumnType() == ctMemo || column.ColumnType() == ctWideMemo) {
    std::u16string text;
    int16_t code = result->ReadMemoText(FRecord.data(), FieldNo, text);
    if (code < 0) throw EBdxEngine(static_cast<int16_t>(-code));
    return text;
  }
  return result->GetAsStringW(FRecord.data(), FieldNo);
}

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
  return FQuery && FQuery->Plan() ? FQuery->Plan()->GetExpressionText() : std::u16string();
}

}  // namespace brindex
