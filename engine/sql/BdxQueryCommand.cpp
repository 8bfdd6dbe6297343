// A query inside a statement: the statement tree goes to the query, which opens, binds
// and runs it; the command reports its tables for the statement's locks.
#include "BdxQueryCommand.h"

#include <utility>

namespace brindex {

namespace {

// The table names of every FROM list of the query (joins included).
class TTableNamesVisitor : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* reference = dynamic_cast<TBdxSqlTableReference*>(&Node);
        reference && !reference->FIsJoinedTable && !reference->FTableName.empty())
      Names.push_back(reference->FTableName);
    if (auto* simple = dynamic_cast<TBdxSqlTableSimplePrimitive*>(&Node);
        simple && !simple->FTableName.empty())
      Names.push_back(simple->FTableName);
  }
  std::vector<std::u16string> Names;
};

std::unique_ptr<TBdxSqlQuery> TakeQuery(std::unique_ptr<TBdxSqlCommand>& SqlCommand) {
  return std::unique_ptr<TBdxSqlQuery>(static_cast<TBdxSqlQuery*>(SqlCommand.release()));
}

}  // namespace

TBdxQueryCommand::TBdxQueryCommand(TBdxSqlCatalog* Catalog,
                                   std::unique_ptr<TBdxSqlCommand> SqlCommand)
    : TBdxDmlCommand(Catalog, nullptr) {
  TTableNamesVisitor names;
  SqlCommand->TraverseDepthFirst(names);
  FReadTables = std::move(names.Names);
  FQuery = std::make_unique<TBdxQuery>(*Catalog, TakeQuery(SqlCommand));
}

TBdxQueryCommand::~TBdxQueryCommand() = default;

int16_t TBdxQueryCommand::OpenTables() {
  FContext = std::make_unique<TBdxSqlContext>(*FCatalog);
  return 0;
}

void TBdxQueryCommand::PrepareTree(TBdxSqlVariableList& Parameters) {
  if (FQuery->SetupTables(Parameters) < 0) throw Services().CreateLastErrorExc();
  FUsedRelations.reset();
  for (const std::u16string& name : FReadTables)
    if (int index = FCatalog->FindRltnIdx(name); index > 0)
      FUsedRelations.set(static_cast<size_t>(index));
}

int16_t TBdxQueryCommand::InitExecution() {
  return FQuery->InitExecution();
}

int32_t TBdxQueryCommand::Execute() {
  int32_t result = FQuery->Execute();
  return result < 0 ? result : 0;
}

void TBdxQueryCommand::Unprepare() {
  const int result = FQuery->ResultRltnIdx();
  TBdxRelation* relation = result > 0 ? FCatalog->GetRelation(result) : nullptr;
  if (relation && relation->GetCountAccessors() > 0) {
    // A cursor reads the result: the prepared query goes to the catalog with it, and this
    // command goes on with a query of its own over a copy of the tree.
    auto copy = std::unique_ptr<TBdxSqlQuery>(
        static_cast<TBdxSqlQuery*>(FQuery->SqlQuery().CreateCopy().release()));
    auto fresh = std::make_unique<TBdxQuery>(*FCatalog, std::move(copy));
    fresh->FRequestedCursorType = FQuery->FRequestedCursorType;
    FCatalog->KeepQuery(result, std::exchange(FQuery, std::move(fresh)));
  } else {
    FQuery->Unprepare();
  }
  TBdxDmlCommand::Unprepare();
}

void TBdxQueryCommand::GetTouchedRelations(TBdxTouchedRelations& Touched) {
  TBdxDmlCommand::GetTouchedRelations(Touched);
  if (int result = FQuery->ResultRltnIdx(); result > 0) {
    Touched.ManagedSet.set(static_cast<size_t>(result));
    Touched.ManagedCount = static_cast<int>(Touched.ManagedSet.count());
  }
}

void TBdxQueryCommand::SetRequestedCursorType(int CursorType) {
  FQuery->SetRequestedCursorType(CursorType == 1   ? tctKeySet
                                 : CursorType == 2 ? tctLiveResult
                                                   : tctStatic);
}

}  // namespace brindex
