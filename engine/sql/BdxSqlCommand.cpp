// Copies, walks, table lists and text output of statements and sub-query predicates.
#include "BdxSqlCommand.h"

#include "BdxColumnDef.h"
#include "BdxSqlVisitors.h"

namespace brindex {

namespace {

// Empty names give an empty prefix; otherwise the quoted name is followed by a space, so callers
// can append the constraint keyword directly. For a name pk this gives "CONSTRAINT " + quoted pk +
// " ", and the caller then adds "PRIMARY KEY (...)".
std::u16string ConstraintName(const std::u16string& Name) {
  return Name.empty() ? u"" : u"CONSTRAINT " + QuoteSqlName(Name) + u" ";
}

// Reads the key's columns by index, from 0 up to ColumnCount, and joins them quoted. IsPrimary
// chooses between PRIMARY KEY and UNIQUE; both share the optional CONSTRAINT prefix.
std::u16string CandidateKeyText(const TBdxCandidateKeyDef& Key) {
  std::vector<std::u16string> names;
  for (int i = 0; i < Key.ColumnCount(); ++i) names.push_back(Key.GetColumnName(i));
  return ConstraintName(Key.Name()) + (Key.IsPrimary() ? u"PRIMARY KEY (" : u"UNIQUE (") +
         JoinSqlNames(names) + u")";
}

// The child and parent column names are stored as single comma-separated strings. They are split
// and then joined again as quoted names. Only kForeignKeyCascade produces an ON DELETE or ON
// UPDATE clause; kForeignKeyNoAction and any other value write nothing.
std::u16string ForeignKeyText(const TBdxForeignKeyDef& Key) {
  std::u16string text = ConstraintName(Key.Name()) + u"FOREIGN KEY (" +
                        JoinSqlNames(SplitAtCommas(Key.ColumnNames)) + u") REFERENCES " +
                        QuoteSqlName(Key.ParentTable);
  if (!Key.ParentColumnNames.empty())
    text += u" (" + JoinSqlNames(SplitAtCommas(Key.ParentColumnNames)) + u")";
  if (Key.DeleteAction == kForeignKeyCascade) text += u" ON DELETE CASCADE";
  if (Key.UpdateAction == kForeignKeyCascade) text += u" ON UPDATE CASCADE";
  return text;
}

// An option is written only when it differs from the default the caller passes: CREATE TABLE
// passes 6 and temDefault, ALTER TABLE passes 0 and temNone. For example, a CREATE with level 3
// gives " LEVEL 3", while level 6 gives nothing. Each piece starts with a space so it can follow
// the table name. The collation is written unquoted, and the password is written as a quoted
// string literal.
std::u16string TableOptionsText(int16_t Level, int16_t DefaultLevel, const std::u16string& Language,
                                TBdxEncryptionMethod Method, TBdxEncryptionMethod DefaultMethod,
                                const std::u16string& Key) {
  std::u16string text;
  if (Level != DefaultLevel) text += u" LEVEL " + DecimalText(Level);
  if (!Language.empty()) text += u" COLLATE " + Language;
  if (Method != DefaultMethod)
    text += u" ENCRYPTION " + std::u16string(EncryptionMethodName(Method));
  if (!Key.empty()) text += u" PASSWORD " + QuoteSqlString(Key);
  return text;
}

// The tables a query reads in its own FROM clauses and TABLE primitives, not in the
// sub-queries of its conditions.
class TTableCollector : public TBdxSyntaxNodeVisitor {
 public:
  // A select expression adds its FROM references through CollectTables, and the internal names are
  // dropped. A simple primitive adds its name only when it has no nested table expression. Its
  // alias falls back to the table name, so Tables and Aliases always grow together and stay
  // index-aligned.
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* select = dynamic_cast<TBdxSqlSelectExpression*>(&Node)) {
      std::vector<std::u16string> internals;
      select->FTableReferences.CollectTables(Tables, Aliases, internals);
    } else if (auto* simple = dynamic_cast<TBdxSqlTableSimplePrimitive*>(&Node)) {
      if (!simple->FTableExpression) {
        Tables.push_back(simple->FTableName);
        Aliases.push_back(simple->FAliasName.empty() ? simple->FTableName : simple->FAliasName);
      }
    }
  }
  // TBdxSqlSubQueryComparison descends into its sub-query only when this returns true. The default
  // of false therefore limits the lists to the query's own FROM clauses, and ContainsTableName
  // turns it on.
  bool GetVisitsSubQueries() const override { return FSubQueries; }

  bool FSubQueries = false;
  std::vector<std::u16string> Tables, Aliases;
};

// A linear scan using SameName; an empty list gives false.
bool ContainsName(const std::vector<std::u16string>& Names, const std::u16string& Name) {
  for (const auto& name : Names) {
    if (SameName(name, Name)) return true;
  }
  return false;
}

}  // namespace

// --- base ---

TBdxSqlCommand::TBdxSqlCommand(const TBdxSqlCommand& Other)
    : TBdxSqlNode(Other),
      FCatalog(Other.FCatalog),
      FTableName(Other.FTableName),
      FIsPrepared(false) {}

TBdxSqlCommand::~TBdxSqlCommand() = default;

// The base gives a one-entry list holding the command's single target table.
std::u16string TBdxSqlCommand::GetTableList() const {
  return QuotedNameList({FTableName});
}

// Two double quotes: one empty quoted alias, which pairs with the one-entry table list of the
// base.
std::u16string TBdxSqlCommand::GetAliasList() const {
  return u"\"\"";
}

bool TBdxSqlCommand::ContainsTableName(const std::u16string& TableName) const {
  return SameName(FTableName, TableName);
}

// The base never resolves a name and leaves Variable untouched.
bool TBdxSqlCommand::CheckForOuterReference(TBdxSqlCommand*, const std::u16string&,
                                            TBdxSqlVariable*&) {
  return false;
}

// The first pass only records the context here.
void TBdxSqlCommand::PreparePhase1(TBdxSqlContext* Context, TBdxPrepareOptions,
                                   TBdxOuterReferenceCallback, void*) {
  FContext = Context;
}

void TBdxSqlCommand::PreparePhase2(TBdxSqlContext* Context, TBdxPrepareOptions,
                                   TBdxOuterReferenceCallback, void*) {
  FContext = Context;
  // The copy constructor resets this flag to false, so every copy must go through both passes
  // again.
  FIsPrepared = true;
}

// --- query ---

TBdxSqlQuery::TBdxSqlQuery(const TBdxSqlQuery& Other)
    : TBdxSqlCommand(Other),
      FParentCommand(Other.FParentCommand),
      FTableExpression(CopyOwned(Other.FTableExpression)),
      FSortSpecificationList(Other.FSortSpecificationList),
      FOnRecalc(Other.FOnRecalc),
      FMustRecalc(Other.FMustRecalc) {}

TBdxSqlQuery::~TBdxSqlQuery() = default;

// Only the query's own FROM tables are listed, in traversal order; GetAliasList walks the same
// way, so positions match.
std::u16string TBdxSqlQuery::GetTableList() const {
  TTableCollector collector;
  TraverseOwned(FTableExpression, collector);
  return QuotedNameList(collector.Tables);
}

std::u16string TBdxSqlQuery::GetAliasList() const {
  TTableCollector collector;
  TraverseOwned(FTableExpression, collector);
  return QuotedNameList(collector.Aliases);
}

// A query with no table expression gives just the ORDER BY part, or empty text. ORDER BY is
// written only when the sort list has items.
std::u16string TBdxSqlQuery::GetSqlText() const {
  std::u16string text = FTableExpression ? FTableExpression->GetSqlText() : u"";
  if (FSortSpecificationList.Count()) text += u" ORDER BY " + FSortSpecificationList.GetSqlText();
  return text;
}

// Unlike GetTableList, this also visits sub-queries, so a table read only inside an EXISTS or IN
// condition counts as contained.
bool TBdxSqlQuery::ContainsTableName(const std::u16string& TableName) const {
  TTableCollector collector;
  collector.FSubQueries = true;
  TraverseOwned(FTableExpression, collector);
  return ContainsName(collector.Tables, TableName);
}

// The copy deep-copies the table expression and copies the sort list, the parent pointer, the
// recalc callback and the flag. FResultSet is not in the copy constructor's list, so the copy
// starts with a null result set.
std::unique_ptr<TBdxSqlCommand> TBdxSqlQuery::CreateCopy() const {
  return std::make_unique<TBdxSqlQuery>(*this);
}

// Pre-order: the visitor sees the query node before anything in its table expression.
void TBdxSqlQuery::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FTableExpression, Visitor);
}

// The answer is whatever flag the correlation visitor has set after walking the whole query tree.
bool TBdxSqlQuery::IsCorrelated() {
  TBdxCheckCorrelatedVisitor visitor;
  TraverseDepthFirst(visitor);
  return visitor.FIsCorrelated;
}

// True only when a table expression exists, it has no chained table expression, and its first term
// exists with no chained term.
bool TBdxSqlQuery::IsPrimitiveQuery() const {
  return FTableExpression && !FTableExpression->FTableExpression && FTableExpression->FTableTerm &&
         !FTableExpression->FTableTerm->FTableTerm;
}

// The callback is optional, and the flag is cleared even when none is set. OuterReferenceModified
// is what sets it again.
void TBdxSqlQuery::Recalc() {
  if (FOnRecalc) FOnRecalc();
  FMustRecalc = false;
}

// First the table expression rewrites its own aliases. Then the tables, aliases and internal names
// of every select primitive along the chain of terms are gathered, and the ORDER BY column names
// are rewritten with them.
void TBdxSqlQuery::ReplaceAliases() {
  if (!FTableExpression) return;
  FTableExpression->ReplaceAliases();
  std::vector<std::u16string> tables, aliases, internals;
  for (TBdxSqlTableTerm* term = FTableExpression->FTableTerm.get(); term;
       term = term->FTableTerm.get()) {
    if (auto* select = dynamic_cast<TBdxSqlSelectExpression*>(term->FTablePrimitive.get()))
      select->FTableReferences.CollectTables(tables, aliases, internals);
  }
  // For each sort item, aliases are tried in order, skipping any alias equal to its internal name.
  // The loop stops at the first one that ReplaceNameAlias reports as applied, so a column is
  // rewritten at most once. Indexing internals with a relies on CollectTables filling aliases and
  // internals in step.
  for (int i = 0; i < FSortSpecificationList.Count(); ++i) {
    for (size_t a = 0; a < aliases.size(); ++a) {
      if (aliases[a] != internals[a] &&
          ReplaceNameAlias(FSortSpecificationList.Items(i).FColumnNameOrIdx, aliases[a],
                           internals[a]))
        break;
    }
  }
}

// --- DELETE, INSERT, UPDATE ---

TBdxSqlDeleteCommand::TBdxSqlDeleteCommand(const TBdxSqlDeleteCommand& Other)
    : TBdxSqlCommand(Other), FSearchCondition(CopyOwned(Other.FSearchCondition)) {}

// WHERE is appended only when a search condition exists.
std::u16string TBdxSqlDeleteCommand::GetSqlText() const {
  std::u16string text = u"DELETE FROM " + QuoteSqlName(FTableName);
  if (FSearchCondition) text += u" WHERE " + FSearchCondition->GetSqlText();
  return text;
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlDeleteCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlDeleteCommand>(*this);
}

// The command is visited first, then its condition.
void TBdxSqlDeleteCommand::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FSearchCondition, Visitor);
}

TBdxSqlInsertCommand::TBdxSqlInsertCommand(const TBdxSqlInsertCommand& Other)
    : TBdxSqlCommand(Other),
      FColumns(CopyOwnedList(Other.FColumns)),
      FValues(CopyOwnedList(Other.FValues)),
      FSourceQuery(Other.FSourceQuery ? std::make_unique<TBdxSqlQuery>(*Other.FSourceQuery)
                                      : nullptr) {}

// A source query takes precedence: when present, FValues are not written at all. The optional
// column list goes before either form. Every item in FColumns and FValues is dereferenced, so none
// may be null.
std::u16string TBdxSqlInsertCommand::GetSqlText() const {
  std::u16string text = u"INSERT INTO " + QuoteSqlName(FTableName);
  auto list = [](const std::vector<std::unique_ptr<TBdxExpression>>& items) {
    std::vector<std::u16string> texts;
    for (const auto& item : items) texts.push_back(item->GetSqlText());
    return InParentheses(JoinSqlTexts(texts, u", "));
  };
  if (!FColumns.empty()) text += u" " + list(FColumns);
  if (FSourceQuery) return text + u" " + FSourceQuery->GetSqlText();
  return text + u" VALUES " + list(FValues);
}

// Also counts tables read by the source query, including its sub-queries.
bool TBdxSqlInsertCommand::ContainsTableName(const std::u16string& TableName) const {
  return TBdxSqlCommand::ContainsTableName(TableName) ||
         (FSourceQuery && FSourceQuery->ContainsTableName(TableName));
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlInsertCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlInsertCommand>(*this);
}

// Order: the command, its column references, its values, then the source query's whole tree.
void TBdxSqlInsertCommand::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwnedList(FColumns, Visitor);
  TraverseOwnedList(FValues, Visitor);
  if (FSourceQuery) FSourceQuery->TraverseDepthFirst(Visitor);
}

TBdxSqlUpdateCommand::TBdxSqlUpdateCommand(const TBdxSqlUpdateCommand& Other)
    : TBdxSqlCommand(Other),
      FColumns(CopyOwnedList(Other.FColumns)),
      FExpressions(CopyOwnedList(Other.FExpressions)),
      FSearchCondition(CopyOwned(Other.FSearchCondition)) {
  for (const auto& query : Other.FSubQueries)
    FSubQueries.push_back(query ? std::make_unique<TBdxSqlQuery>(*query) : nullptr);
}

// Pushing a null into FSubQueries keeps it the same length as FExpressions, so index i of both
// lists belongs to the i-th column. Calls must follow column order, one per column.
void TBdxSqlUpdateCommand::AddExpression(std::unique_ptr<TBdxExpression> Expression) {
  FExpressions.push_back(std::move(Expression));
  FSubQueries.push_back(nullptr);
}

// The mirror of AddExpression: the expression slot stays null and the sub-query takes index i.
void TBdxSqlUpdateCommand::AddSubQuery(std::unique_ptr<TBdxSqlQuery> SubQuery) {
  FExpressions.push_back(nullptr);
  FSubQueries.push_back(std::move(SubQuery));
}

// Each column is written as "col = ", followed by its expression or its parenthesized sub-query.
// The bounds checks let a column with no entry print just "col = ". For example, columns a and b
// with AddExpression(1) then AddSubQuery(q) give "UPDATE t SET a = 1, b = (q)".
std::u16string TBdxSqlUpdateCommand::GetSqlText() const {
  std::u16string text = u"UPDATE " + QuoteSqlName(FTableName) + u" SET ";
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (i) text += u", ";
    text += FColumns[i]->GetSqlText() + u" = ";
    if (i < FExpressions.size() && FExpressions[i]) text += FExpressions[i]->GetSqlText();
    if (i < FSubQueries.size() && FSubQueries[i])
      text += InParentheses(FSubQueries[i]->GetSqlText());
  }
  if (FSearchCondition) text += u" WHERE " + FSearchCondition->GetSqlText();
  return text;
}

// The target table is checked first, then each sub-query; the null slots left by AddExpression are
// skipped.
bool TBdxSqlUpdateCommand::ContainsTableName(const std::u16string& TableName) const {
  if (TBdxSqlCommand::ContainsTableName(TableName)) return true;
  for (const auto& query : FSubQueries) {
    if (query && query->ContainsTableName(TableName)) return true;
  }
  return false;
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlUpdateCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlUpdateCommand>(*this);
}

// Column by column: the column reference, then its expression, then its sub-query, and the WHERE
// condition last.
void TBdxSqlUpdateCommand::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (size_t i = 0; i < FColumns.size(); ++i) {
    TraverseOwned(FColumns[i], Visitor);
    if (i < FExpressions.size()) TraverseOwned(FExpressions[i], Visitor);
    if (i < FSubQueries.size() && FSubQueries[i]) FSubQueries[i]->TraverseDepthFirst(Visitor);
  }
  TraverseOwned(FSearchCondition, Visitor);
}

// --- table commands ---

std::u16string TBdxSqlCheckConstraint::GetSqlText() const {
  // A missing condition still yields "CHECK ()" with the optional name in front.
  return ConstraintName(FName) + u"CHECK (" +
         (FSearchCondition ? FSearchCondition->GetSqlText() : u"") + u")";
}

// Check constraints are copied through CopyOwnedList; keys go through their own copy constructors.
// Keys are dereferenced, so the lists must hold no nulls.
TBdxSqlTableConstraints::TBdxSqlTableConstraints(const TBdxSqlTableConstraints& Other)
    : FCheckConstraints(CopyOwnedList(Other.FCheckConstraints)) {
  for (const auto& key : Other.FCandidateKeys)
    FCandidateKeys.push_back(std::make_unique<TBdxCandidateKeyDef>(*key));
  for (const auto& key : Other.FForeignKeys)
    FForeignKeys.push_back(std::make_unique<TBdxForeignKeyDef>(*key));
}

// Order: candidate keys, then foreign keys, then checks. ALTER TABLE passes true to get "ADD " in
// front of each; CREATE TABLE passes false.
void TBdxSqlTableConstraints::AppendSqlTexts(std::vector<std::u16string>& Texts,
                                             bool Adding) const {
  std::u16string prefix = Adding ? u"ADD " : u"";
  for (const auto& key : FCandidateKeys) Texts.push_back(prefix + CandidateKeyText(*key));
  for (const auto& key : FForeignKeys) Texts.push_back(prefix + ForeignKeyText(*key));
  for (const auto& check : FCheckConstraints) Texts.push_back(prefix + check->GetSqlText());
}

// Only check conditions hold expressions to visit. This struct is not a node, so the visitor is
// never called for it.
void TBdxSqlTableConstraints::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (const auto& check : FCheckConstraints) TraverseOwned(check->FSearchCondition, Visitor);
}

TBdxSqlCreateTableCommand::TBdxSqlCreateTableCommand(const TBdxSqlCreateTableCommand& Other)
    : TBdxSqlCommand(Other),
      TBdxSqlTableConstraints(Other),
      FLevel(Other.FLevel),
      FLanguage(Other.FLanguage),
      FSecurityLevel(Other.FSecurityLevel),
      FKey(Other.FKey),
      FCapacity(Other.FCapacity),
      FColumnDefinitions(CopyOwnedList(Other.FColumnDefinitions)) {}

// The options come right after the name; inside the parentheses, column definitions come first and
// constraints after. For example, one column plus a named primary key gives "CREATE TABLE t
// (<column>, CONSTRAINT pk PRIMARY KEY (id))". FCapacity is not written.
std::u16string TBdxSqlCreateTableCommand::GetSqlText() const {
  std::u16string text = u"CREATE TABLE " + QuoteSqlName(FTableName) +
                        TableOptionsText(FLevel, 6, FLanguage, FSecurityLevel, temDefault, FKey);
  std::vector<std::u16string> elements;
  for (const auto& column : FColumnDefinitions) elements.push_back(column->GetSqlText());
  AppendSqlTexts(elements, false);
  return text + u" (" + JoinSqlTexts(elements, u", ") + u")";
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlCreateTableCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlCreateTableCommand>(*this);
}

// Each column's FExpression is walked without a null check, so every definition must exist here.
// Constraint conditions follow.
void TBdxSqlCreateTableCommand::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& column : FColumnDefinitions) TraverseOwned(column->FExpression, Visitor);
  TBdxSqlTableConstraints::TraverseDepthFirst(Visitor);
}

TBdxSqlAlterTableCommand::TBdxSqlAlterTableCommand(const TBdxSqlAlterTableCommand& Other)
    : TBdxSqlCommand(Other),
      TBdxSqlTableConstraints(Other),
      FLevel(Other.FLevel),
      FEncryptionMethod(Other.FEncryptionMethod),
      FKey(Other.FKey),
      FLanguage(Other.FLanguage),
      FCapacity(Other.FCapacity),
      FColumnNames(Other.FColumnNames),
      FColumnDefinitions(CopyOwnedList(Other.FColumnDefinitions)),
      FDeletedConstraintNames(Other.FDeletedConstraintNames) {}

// Names and definitions are paired only up to the shorter list. Each pair becomes ADD, DROP,
// RENAME or MODIFY. Dropped constraints come next, then added constraints with "ADD ". For
// example, names {none, old} with definitions {x INT, none} give "ALTER TABLE t ADD COLUMN x...,
// DROP COLUMN old".
std::u16string TBdxSqlAlterTableCommand::GetSqlText() const {
  std::u16string text = u"ALTER TABLE " + QuoteSqlName(FTableName) +
                        TableOptionsText(FLevel, 0, FLanguage, FEncryptionMethod, temNone, FKey);
  std::vector<std::u16string> alterations;
  for (size_t i = 0; i < FColumnNames.size() && i < FColumnDefinitions.size(); ++i) {
    const auto& name = FColumnNames[i];
    const TBdxSqlColumnDefinition* definition = FColumnDefinitions[i].get();
    if (!name && definition) {
      alterations.push_back(u"ADD COLUMN " + definition->GetSqlText());
    } else if (name && !definition) {
      alterations.push_back(u"DROP COLUMN " + QuoteSqlName(*name));
    } else if (name && definition->FSqlType == sqlNone) {
      alterations.push_back(u"RENAME COLUMN " + QuoteSqlName(*name) + u" TO " +
                            QuoteSqlName(definition->FColumnName));
    } else if (name) {
      alterations.push_back(u"MODIFY COLUMN " + definition->GetSqlText());
    }
  }
  for (const auto& name : FDeletedConstraintNames)
    alterations.push_back(u"DROP CONSTRAINT " + QuoteSqlName(name));
  AppendSqlTexts(alterations, true);
  // An empty list returns the header with options alone, avoiding a trailing space.
  if (alterations.empty()) return text;
  return text + u" " + JoinSqlTexts(alterations, u", ");
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlAlterTableCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlAlterTableCommand>(*this);
}

// Null definitions stand for dropped columns, hence the check.
void TBdxSqlAlterTableCommand::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& column : FColumnDefinitions) {
    if (column) TraverseOwned(column->FExpression, Visitor);
  }
  TBdxSqlTableConstraints::TraverseDepthFirst(Visitor);
}

// Ascending is implicit: only descending columns get " DESC". UNIQUE is written only when FUnique
// is set.
std::u16string TBdxSqlCreateIndexCommand::GetSqlText() const {
  // Index columns are always written as names: a bare number would not parse here.
  std::vector<std::u16string> columns;
  for (int i = 0; i < FSortSpecifications.Count(); ++i) {
    const TBdxSqlSortSpecification& spec = FSortSpecifications.Items(i);
    columns.push_back(QuoteSqlName(spec.FColumnNameOrIdx) + (spec.FAsc ? u"" : u" DESC"));
  }
  return std::u16string(u"CREATE ") + (FUnique ? u"UNIQUE " : u"") + u"INDEX " +
         QuoteSqlName(FIndexName) + u" ON " + QuoteSqlName(FTableName) + u" (" +
         JoinSqlTexts(columns, u", ") + u")";
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlCreateIndexCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlCreateIndexCommand>(*this);
}

// Field names and the dictionary name are written as given, not quoted. CREATE and UPDATE can both
// appear, and separators are written as a quoted string only when non-empty.
std::u16string TBdxSqlCreateFulltextIndexCommand::GetSqlText() const {
  std::u16string text = u"CREATE FULLTEXTINDEX " + QuoteSqlName(FIndexName) + u" ON " +
                        QuoteSqlName(FTableName) + u" (" + JoinSqlTexts(FFieldNames, u", ") +
                        u") DICTIONARY " + FDictionaryName;
  if (FCreateDictionary) text += u" CREATE";
  if (FUpdateDictionary) text += u" UPDATE";
  if (!FSeparators.empty()) text += u" SEPARATORS " + QuoteSqlString(FSeparators);
  return text;
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlCreateFulltextIndexCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlCreateFulltextIndexCommand>(*this);
}

// "*" stays unquoted so it still reads as "every index"; any other name is quoted.
std::u16string TBdxSqlUpdateIndexCommand::GetSqlText() const {
  return std::u16string(u"UPDATE ") + (FIsFulltext ? u"FULLTEXTINDEX " : u"INDEX ") +
         QuoteSqlName(FTableName) + u"." + (FIndexName == u"*" ? u"*" : QuoteSqlName(FIndexName));
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlUpdateIndexCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlUpdateIndexCommand>(*this);
}

// An empty FIndexName selects the table form; otherwise the index is named as table.index.
std::u16string TBdxSqlDropCommand::GetSqlText() const {
  if (FIndexName.empty()) return u"DROP TABLE " + QuoteSqlName(FTableName);
  return std::u16string(u"DROP ") + (FIsFulltext ? u"FULLTEXTINDEX " : u"INDEX ") +
         QuoteSqlName(FTableName) + u"." + QuoteSqlName(FIndexName);
}

std::unique_ptr<TBdxSqlCommand> TBdxSqlDropCommand::CreateCopy() const {
  return std::make_unique<TBdxSqlDropCommand>(*this);
}

// --- predicates with sub-queries ---

TBdxSqlSubQueryComparison::TBdxSqlSubQueryComparison(const TBdxSqlSubQueryComparison& Other)
    : TBdxBooleanFactor(Other),
      FIsAll(Other.FIsAll),
      FSubQuery(Other.FSubQuery ? std::make_unique<TBdxSqlQuery>(*Other.FSubQuery) : nullptr),
      FSubResultSet(Other.FSubResultSet),
      FSubResultSetIndexNo(Other.FSubResultSetIndexNo) {}

TBdxSqlSubQueryComparison::~TBdxSqlSubQueryComparison() = default;

// EXISTS ignores the left expression, and IN writes no ALL or ANY. Other operators use
// FindComparisonString followed by ALL or ANY, chosen by FIsAll, so SOME is written as ANY.
// NotText always comes first.
std::u16string TBdxSqlSubQueryComparison::GetSqlText() const {
  std::u16string query = InParentheses(FSubQuery ? FSubQuery->GetSqlText() : u"");
  std::u16string left = FExpressionLeft ? FExpressionLeft->GetSqlText() : u"";
  switch (FComparisonOperator) {
    case tcoExists:
      return NotText() + u"EXISTS " + query;
    case tcoIn:
      return NotText() + left + u" IN " + query;
    default:
      return NotText() + left + u" " + FindComparisonString(FComparisonOperator) +
             (FIsAll ? u" ALL " : u" ANY ") + query;
  }
}

// The copy constructor copies FSubResultSet and the index number but not FEvaluate, so a copy
// needs FEvaluate set again before it can be prepared.
std::unique_ptr<TBdxBooleanFactor> TBdxSqlSubQueryComparison::CreateCopy() const {
  return std::make_unique<TBdxSqlSubQueryComparison>(*this);
}

// The base factor's own walk runs first. The sub-query is entered only when the visitor asks for
// sub-queries.
void TBdxSqlSubQueryComparison::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  TBdxBooleanFactor::TraverseDepthFirst(Visitor);
  if (FSubQuery && Visitor.GetVisitsSubQueries()) FSubQuery->TraverseDepthFirst(Visitor);
}

// Each search column is an optional quoted table plus ".", then "*" unquoted or the quoted column.
// For example, {t, *} gives t.* and {"", c} gives c. A missing search expression leaves the text
// before IN empty.
std::u16string TBdxSqlFulltextPredicate::GetSqlText() const {
  std::vector<std::u16string> columns;
  for (const TBdxSqlSearchColumn& column : FSearchColumnNames) {
    std::u16string text = column.Table.empty() ? u"" : QuoteSqlName(column.Table) + u".";
    text += column.Column == u"*" ? u"*" : QuoteSqlName(column.Column);
    columns.push_back(text);
  }
  return NotText() + u"CONTAINS (" + (FExpressionRight ? FExpressionRight->GetSqlText() : u"") +
         u" IN " + JoinSqlTexts(columns, u", ") + u")";
}

// The defaulted copy carries the raw pointers over, so the copy refers to the same table, accessor
// and result.
std::unique_ptr<TBdxBooleanFactor> TBdxSqlFulltextPredicate::CreateCopy() const {
  return std::make_unique<TBdxSqlFulltextPredicate>(*this);
}

}  // namespace brindex
