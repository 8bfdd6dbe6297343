// Preparing and running one SELECT text over an open database and reading its rows: the
// entry point for callers that want rows without statements and cursors (tests, the
// differential checks, tools).
//
//   TBdxSqlRelationSet database(services);   // or the session's catalog
//   database.Add(table);
//   TBdxSelect select(database);
//   if (select.Run(u"SELECT * FROM tbl_Data WHERE CIMSZO LIKE 'a%' ORDER BY CIMSZO") < 0)
//     ... services.LastErrorMsg() ...
//   for (int32_t row = 1; row <= select.RowCount(); ++row) {
//     select.ReadRow(row);
//     std::optional<std::u16string> headword = select.Text(1);  // none for NULL
//   }
//
// Parameters (":name") are set through Parameters() before Run or Execute.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BdxAccessor.h"
#include "BdxQuery.h"

namespace brindex {

class TBdxSelect {
 public:
  explicit TBdxSelect(TBdxSqlDatabase& Database) : FDatabase(&Database) {}

  // Parses and prepares the text (one SELECT or table expression): 0, or the negated
  // engine code with the last error in the services (a parse error gives -25).
  int16_t Prepare(const std::u16string& Text);
  // Runs the prepared query again: 0 or a negated engine code.
  int32_t Execute();
  // Prepare and Execute.
  int32_t Run(const std::u16string& Text);

  int32_t RowCount() const;
  int ColumnCount() const;
  std::u16string ColumnName(int FieldNo) const;
  // Reads row n (1-based) of the result: 0 or a negated engine code.
  int16_t ReadRow(int32_t RowNo);
  bool IsNull(int FieldNo) const;
  // The value of a column of the row read, as text (memo columns: their whole text);
  // none for NULL.
  std::optional<std::u16string> Text(int FieldNo) const;
  // Every row as texts, "NULL" for NULL, columns joined by "|".
  std::vector<std::u16string> Rows();
  // The relation tree of the plan ("tbl_Data[CIMSZO]", "(a LEFT JOIN b)").
  std::u16string PlanText() const;

  TBdxSqlVariableList& Parameters() { return FParameters; }
  // The kind of result asked for (before Prepare): live by default.
  void SetCursorType(TBdxCursorType Type) { FCursorType = Type; }
  TBdxQuery* Query() const { return FQuery.get(); }
  TBdxResultSet* Result() const { return FQuery ? FQuery->ResultSet() : nullptr; }
  // The result relation (a result set, or the live view of TABLE name).
  TBdxRelation* Relation() const { return FQuery ? FQuery->ResultRelation() : nullptr; }

 private:
  TBdxSqlDatabase* FDatabase;
  TBdxSqlVariableList FParameters;
  std::unique_ptr<TBdxQuery> FQuery;
  TBdxCursorType FCursorType = tctLiveResult;
  std::vector<uint8_t> FRecord;
  std::unique_ptr<TBdxAccessor> FOrder;  // the order of a live view of a table
};

}  // namespace brindex
