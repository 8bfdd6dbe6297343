// The command of a query (SELECT or a table expression) in a statement: it runs a
// TBdxQuery over the session's open database, whose result relation the statement reports
// and a cursor can then read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BdxCommand.h"
#include "BdxQuery.h"

namespace brindex {

class TBdxQueryCommand : public TBdxDmlCommand {
 public:
  TBdxQueryCommand(TBdxSqlCatalog* Catalog, std::unique_ptr<TBdxSqlCommand> SqlCommand);
  ~TBdxQueryCommand() override;

  // The query opens its tables itself while it is set up.
  void CollectTables(std::vector<std::u16string>&) override {}
  int16_t OpenTables() override;
  void PrepareTree(TBdxSqlVariableList& Parameters) override;
  int16_t InitExecution() override;
  // Fills the result: 0 (its rows are counted by the result relation), or < 0.
  int32_t Execute() override;
  void Unprepare() override;
  // Reads the tables of its FROM lists; its result relation is its own.
  void GetTouchedRelations(TBdxTouchedRelations& Touched) override;
  bool IsQuery() const override { return true; }
  // 0 static, 1 key set, 2 live.
  void SetRequestedCursorType(int CursorType) override;
  int GetResultRltnIdx() const override { return FQuery->ResultRltnIdx(); }
  int GetLiveResultIndexNo() const override { return FQuery->FLiveResultIndexNo; }
  TBdxQuery& Query() const { return *FQuery; }

 private:
  std::unique_ptr<TBdxQuery> FQuery;
  std::vector<std::u16string> FReadTables;  // the tables of the FROM lists
};

}  // namespace brindex
