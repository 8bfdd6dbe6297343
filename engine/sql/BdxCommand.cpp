// The command base (opening tables, binding the tree, the guarded result codes), the
// execution context, and the command list that dispatches statement trees to commands.
#include "BdxCommand.h"

#include "BdxDdlCommands.h"
#include "BdxQueryCommand.h"
#include "BdxSqlVisitors.h"
#include "BdxWriteCommands.h"

namespace brindex {

// --- context ---

TBdxSqlBufferRowSource& TBdxSqlContext::AddRelation(int RltnIdx, const std::u16string& Tag) {
  // A relation already in the context keeps its first row source and tag; a second call with
  // another Tag returns that same source unchanged.
  if (TBdxSqlBufferRowSource* existing = FindSource(RltnIdx)) return *existing;
  TBdxRelation* relation = FCatalog->GetRelation(RltnIdx);
  // Engine error 88 names the index in decimal when the catalog has no relation there; nothing is
  // added.
  if (!relation) throw EBdxEngine(88, FormatArgs{DecimalText(RltnIdx)});
  // Finds the first entry with a larger index, so FEntries stays ascending and Sources() follows
  // it; with entries 2 and 5, adding 3 inserts between them.
  auto position = FEntries.begin();
  while (position != FEntries.end() && position->RltnIdx < RltnIdx) ++position;
  auto inserted = FEntries.insert(
      position, TEntry{RltnIdx, Tag, std::make_unique<TBdxSqlBufferRowSource>(*relation, RltnIdx)});
  return *inserted->Source;
}

TBdxSqlBufferRowSource* TBdxSqlContext::FindSource(int RltnIdx) const {
  for (const TEntry& entry : FEntries)
    if (entry.RltnIdx == RltnIdx) return entry.Source.get();
  return nullptr;
}

// The pointers belong to the entries and stay valid only while the context lives.
TBdxSqlRowSources TBdxSqlContext::Sources() const {
  TBdxSqlRowSources sources;
  for (const TEntry& entry : FEntries) sources.push_back(entry.Source.get());
  return sources;
}

// --- command ---

TBdxCommand::TBdxCommand(TBdxSqlCatalog* Catalog, std::unique_ptr<TBdxSqlCommand> SqlCommand)
    : FCatalog(Catalog), FSqlCommand(std::move(SqlCommand)) {}

TBdxCommand::~TBdxCommand() = default;

// The base has nothing of its own to split; it only forwards to sub-commands, 0 when there are
// none.
int16_t TBdxCommand::SplitCommands() {
  return FSubCommands ? FSubCommands->SplitCommands() : 0;
}

// Only the statement's own table; each sub-command collects its own tables in its own SetupTables.
void TBdxCommand::CollectTables(std::vector<std::u16string>& TableNames) {
  if (FSqlCommand && !FSqlCommand->FTableName.empty())
    TableNames.push_back(FSqlCommand->FTableName);
}

bool TBdxCommand::CheckOuterReference(void*, const std::u16string&, TBdxSqlVariable*&) {
  return false;
}

int16_t TBdxCommand::SetupResult(TBdxSqlVariableList&) {
  return 0;
}

// FTableNames and FTableRltnIdxs are parallel; the first name that SameName matches wins.
int TBdxCommand::UsedRltnIdx(const std::u16string& TableName) const {
  for (size_t i = 0; i < FTableNames.size(); ++i)
    if (SameName(FTableNames[i], TableName)) return FTableRltnIdxs[i];
  return 0;
}

namespace {

// The column a column reference of a context names ("c" or "t.c"): its relation and
// number, or false.
bool FindContextColumn(const TBdxSqlContext& Context, const std::u16string& Name,
                       TBdxRelation*& Relation, int& FieldNo) {
  // The last dot splits the name, so "a.b.c" gives table "a.b" and column "c"; a name without a
  // dot has no table part.
  size_t dot = Name.rfind(u'.');
  std::u16string table = dot == std::u16string::npos ? std::u16string() : Name.substr(0, dot);
  std::u16string column = dot == std::u16string::npos ? Name : Name.substr(dot + 1);
  for (TBdxSqlRowSource* source : Context.Sources()) {
    TBdxRelation& relation = source->GetRelation();
    // An unqualified column is looked up in every source in ascending relation index order, and
    // the first relation that has it wins.
    if (!table.empty() && !source->AnswersTo(table)) continue;
    // FindColumn answers a field number above 0 when found.
    if (int found = relation.FindColumn(column); found > 0) {
      Relation = &relation;
      FieldNo = found;
      return true;
    }
  }
  return false;
}

class TTypeParametersVisitor : public TBdxSyntaxNodeVisitor {
 public:
  explicit TTypeParametersVisitor(const TBdxSqlContext& Context) : FContext(Context) {}
  // Sub-queries are not visited.
  bool GetVisitsSubQueries() const override { return false; }
  void PerformOperation(TBdxSqlNode& Node) override {
    // Only predicates with a left operand count, such as comparisons, BETWEEN and IN.
    auto* predicate = dynamic_cast<TBdxBooleanFactor*>(&Node);
    if (!predicate || !predicate->FExpressionLeft) return;
    const TBdxDataType* type = ColumnType(predicate->FExpressionLeft.get());
    // The right operand, the second right operand (the upper bound of BETWEEN) and every IN item;
    // null entries are dropped by TypeParameter.
    std::vector<TBdxExpression*> others{predicate->FExpressionRight.get(),
                                        predicate->FExpressionRightEx.get()};
    if (predicate->FValueSet)
      for (const auto& item : predicate->FValueSet->FExpressions) others.push_back(item.get());
    // A column on the left types every other operand; otherwise only a column as the first right
    // operand types a parameter on the left. For ":p < x", the left gives no column, so x's type
    // goes to :p.
    if (type) {
      for (TBdxExpression* other : others) TypeParameter(other, type);
    } else if (const TBdxDataType* right = ColumnType(predicate->FExpressionRight.get())) {
      TypeParameter(predicate->FExpressionLeft.get(), right);
    }
  }

 private:
  // Only an operand that is a single column factor resolves; "x + 1" or a literal gives null.
  const TBdxDataType* ColumnType(TBdxExpression* Expression) const {
    auto* factor =
        Expression ? dynamic_cast<TBdxSimpleFactor*>(Expression->SingleFactor()) : nullptr;
    if (!factor || factor->FType != sftColumn) return nullptr;
    TBdxRelation* relation = nullptr;
    int fieldNo = 0;
    if (!FindContextColumn(FContext, factor->FColumnNameOrLiteral, relation, fieldNo))
      return nullptr;
    const TBdxDataType* type = relation->GetDataType(fieldNo);
    // Memo columns are compared as text of any length.
    if (type->ColumnType() == ctMemo) return GetStringType(ctString, 32764, u"", true, 6);
    if (type->ColumnType() == ctWideMemo) return GetStringType(ctWideString, 16382, u"", true, 6);
    return type->GetNullableType(true);
  }
  static void TypeParameter(TBdxExpression* Expression, const TBdxDataType* Type) {
    auto* factor =
        Expression ? dynamic_cast<TBdxSimpleFactor*>(Expression->SingleFactor()) : nullptr;
    // Only parameter factors that are bound to a variable list can be typed.
    if (!factor || factor->FType != sftParameter || !factor->FVariables) return;
    TBdxSqlVariable& variable = factor->FVariables->FindOrAdd(factor->FParameterName);
    // A parameter that already has a non-null type keeps it. A new type also re-initializes the
    // value so that it matches that type.
    if (variable.FDataType && variable.FDataType->ColumnType() != ctNull) return;
    variable.FDataType = Type;
    variable.FValue.InitValue();
  }
  const TBdxSqlContext& FContext;
};

}  // namespace

void TBdxCommand::TypeParametersByColumns(TBdxSqlNode& Tree) {
  // Without a context (before OpenTables or after Unprepare) no parameter is typed.
  if (!FContext) return;
  TTypeParametersVisitor visitor(*FContext);
  Tree.TraverseDepthFirst(visitor);
}

int16_t TBdxCommand::OpenTables() {
  // Each call makes a fresh context, dropping the previous one with its row sources.
  FContext = std::make_unique<TBdxSqlContext>(*FCatalog);
  FTableRltnIdxs.clear();
  for (const std::u16string& name : FTableNames) {
    int index = FCatalog->TryOpenTable(name, {}, false, true, 15 | FCatalog->SqlOpenRights());
    // A negative index is the catalog's error code, returned as is; tables opened before it stay
    // recorded in FTableRltnIdxs and FUsedRelations.
    if (index < 0) return static_cast<int16_t>(index);
    FTableRltnIdxs.push_back(index);
    // GetTouchedRelations later adds these bits to the read set.
    FUsedRelations.set(static_cast<size_t>(index));
    // AddRelation raises (error 88 for a missing relation); Guarded turns that into a negative
    // code.
    int32_t guard = Guarded([&] {
      FContext->AddRelation(index, u"Statement_Context");
      return 0;
    });
    if (guard < 0) return static_cast<int16_t>(guard);
  }
  return 0;
}

// PreparePhase1 receives the static callback with this command as its user data.
void TBdxCommand::PrepareTree(TBdxSqlVariableList&) {
  FSqlCommand->PreparePhase1(FContext.get(), tpoCaseInsensitive, &TBdxCommand::CheckOuterReference,
                             this);
}

int16_t TBdxCommand::SetupTables(TBdxSqlVariableList& Parameters) {
  // Sub-commands are set up first; a failure there stops before any table of this command is
  // opened.
  if (FSubCommands) {
    int16_t result = FSubCommands->SetupTables(Parameters);
    if (result < 0) return result;
  }
  // The names are collected again on each setup, so UsedRltnIdx reflects the latest open.
  FTableNames.clear();
  CollectTables(FTableNames);
  int16_t result = OpenTables();
  if (result < 0) return result;
  // The visitor hands the parameters to the tree's nodes; this must come before PrepareTree binds
  // the tree.
  TBdxInitNodesVisitor initNodes(&Parameters);
  if (FSqlCommand) FSqlCommand->TraverseDepthFirst(initNodes);
  int32_t prepared = Guarded([&] {
    PrepareTree(Parameters);
    return 0;
  });
  if (prepared < 0) return static_cast<int16_t>(prepared);
  // The result relation is made only after the tree is prepared.
  return SetupResult(Parameters);
}

// Sub-commands run their second pass before this command's own tree.
int16_t TBdxCommand::InitExecution() {
  if (FSubCommands) {
    int16_t result = FSubCommands->InitExecution();
    if (result < 0) return result;
  }
  return static_cast<int16_t>(Guarded([&] {
    FSqlCommand->PreparePhase2(FContext.get(), 0, &TBdxCommand::CheckOuterReference, this);
    return 0;
  }));
}

// The base takes no parameter values itself; it only forwards them.
void TBdxCommand::UpdateParameterValues(TBdxSqlVariableList& Parameters) {
  if (FSubCommands) FSubCommands->UpdateParameterValues(Parameters);
}

void TBdxCommand::Unprepare() {
  if (FSubCommands) FSubCommands->Unprepare();
  // Sub-commands are unprepared first. The tree's context pointer is cleared here because the
  // context it points to is freed in this step.
  FContext.reset();
  FUsedRelations.reset();
  FTableRltnIdxs.clear();
  if (FSqlCommand) {
    FSqlCommand->FContext = nullptr;
    FSqlCommand->FIsPrepared = false;
  }
}

void TBdxCommand::GetTouchedRelations(TBdxTouchedRelations& Touched) {
  if (FSubCommands) FSubCommands->GetTouchedRelations(Touched);
  // ReadCount is recounted over the whole merged set, so it covers earlier commands too.
  Touched.ReadSet |= FUsedRelations;
  Touched.ReadCount = static_cast<int>(Touched.ReadSet.count());
}

// --- command list ---

TBdxCommand* TBdxCommandList::AddSqlCommand(TBdxSqlCatalog* Catalog,
                                            std::unique_ptr<TBdxSqlCommand> SqlCommand) {
  // The command type follows the tree's dynamic type; creating a table, an index or a full-text
  // index all map to TBdxCreateCommand.
  std::unique_ptr<TBdxCommand> command;
  TBdxSqlCommand* tree = SqlCommand.get();
  if (dynamic_cast<TBdxSqlQuery*>(tree))
    command = std::make_unique<TBdxQueryCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlInsertCommand*>(tree))
    command = std::make_unique<TBdxInsertCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlUpdateCommand*>(tree))
    command = std::make_unique<TBdxUpdateCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlDeleteCommand*>(tree))
    command = std::make_unique<TBdxDeleteCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlCreateTableCommand*>(tree) ||
           dynamic_cast<TBdxSqlCreateIndexCommand*>(tree) ||
           dynamic_cast<TBdxSqlCreateFulltextIndexCommand*>(tree))
    command = std::make_unique<TBdxCreateCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlAlterTableCommand*>(tree))
    command = std::make_unique<TBdxAlterTableCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlDropCommand*>(tree))
    command = std::make_unique<TBdxDropCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TBdxSqlUpdateIndexCommand*>(tree))
    command = std::make_unique<TBdxUpdateIndexCommand>(Catalog, std::move(SqlCommand));
  // An unmatched tree is freed with SqlCommand when the function returns.
  if (!command) return nullptr;
  FCommands.push_back(std::move(command));
  return FCommands.back().get();
}

int16_t TBdxCommandList::SplitCommands() {
  for (auto& command : FCommands) {
    int16_t result = command->SplitCommands();
    if (result < 0) return result;
  }
  return 0;
}

int16_t TBdxCommandList::SetupTables(TBdxSqlVariableList& Parameters) {
  for (auto& command : FCommands) {
    int16_t result = command->SetupTables(Parameters);
    if (result < 0) return result;
  }
  return 0;
}

int16_t TBdxCommandList::InitExecution() {
  for (auto& command : FCommands) {
    int16_t result = command->InitExecution();
    if (result < 0) return result;
  }
  return 0;
}

// The sum is kept in 64 bits and capped, so row counts of 2000000000 and 500000000 give INT32_MAX,
// not an overflow.
int32_t TBdxCommandList::Execute() {
  int64_t sum = 0;
  for (auto& command : FCommands) {
    // Correlated queries run under the statement that encloses them, not here.
    if (command->IsQuery() && command->IsCorrelated()) continue;
    int32_t result = command->Execute();
    if (result < 0) return result;
    sum += result;
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

void TBdxCommandList::GetTouchedRelations(TBdxTouchedRelations& Touched) {
  for (auto& command : FCommands) command->GetTouchedRelations(Touched);
}

void TBdxCommandList::UpdateParameterValues(TBdxSqlVariableList& Parameters) {
  for (auto& command : FCommands) command->UpdateParameterValues(Parameters);
}

void TBdxCommandList::Unprepare() {
  for (auto& command : FCommands) command->Unprepare();
}

void TBdxCommandList::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (auto& command : FCommands) {
    // Sub-command trees are visited before the command's own tree.
    if (command->FSubCommands) command->FSubCommands->TraverseDepthFirst(Visitor);
    if (command->FSqlCommand) command->FSqlCommand->TraverseDepthFirst(Visitor);
  }
}

}  // namespace brindex
