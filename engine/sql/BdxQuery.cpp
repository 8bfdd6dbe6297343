// Setting up, planning and running one query: the result columns and their names, the
// sort text of the ORDER BY, the relation tree built from the FROM list, and the result
// filled by the plan.
#include "BdxQuery.h"

#include <algorithm>

#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxIndexKey.h"
#include "BdxQueryRating.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlFunction.h"
#include "BdxSqlVisitors.h"
#include "BdxVirtualRelation.h"
#include "qwText.h"

namespace brindex {

namespace {

// UniqueName cuts result column names to this length, suffix included.
constexpr size_t kMaxColumnNameLength = 40;
// This is the same value the group result table's header gives for the rights of a new table.
constexpr uint32_t kResultRights = 271;

// Builds an expression of one term holding one column factor, the form PlainColumn recognises.
// ExpandStars passes a qualified "relation.field" name.
std::unique_ptr<TBdxExpression> ColumnReference(const std::u16string& Name) {
  auto factor = std::make_unique<TBdxSimpleFactor>();
  factor->FType = sftColumn;
  factor->FColumnNameOrLiteral = Name;
  return std::make_unique<TBdxExpression>(std::make_unique<TBdxTerm>(std::move(factor)));
}

// A plain column reference without a sign, or null.
TBdxSimpleFactor* PlainColumn(const TBdxExpression& Expression) {
  // A signed factor such as -a is not a plain column: it needs a calculation.
  auto* factor = dynamic_cast<TBdxSimpleFactor*>(Expression.SingleFactor());
  return factor && factor->FType == sftColumn && factor->FSign == sfsNone ? factor : nullptr;
}

// A name not used yet: Name, else Name_1, Name_2, ... within 40 characters.
std::u16string UniqueName(std::u16string Name, const TBdxColumnDefs& Columns) {
  // Examples: a name of 45 characters is cut to 40. If "Total" is taken, "Total_1" is tried, then
  // "Total_2". A taken 40-character name yields its first 38 characters plus "_1", and its first
  // 37 plus "_10" at n = 10.
  if (Name.size() > kMaxColumnNameLength) Name.resize(kMaxColumnNameLength);
  if (Columns.Find(Name) < 0) return Name;
  for (int n = 1;; ++n) {
    std::u16string suffix(u"_");
    suffix += Utf8ToUtf16(std::to_string(n));
    std::u16string candidate = Name.substr(0, kMaxColumnNameLength - suffix.size()) + suffix;
    if (Columns.Find(candidate) < 0) return candidate;
  }
}

// Whether a condition holds an aggregate function.
class TAggregateFinder : public TBdxSyntaxNodeVisitor {
 public:
  // Found is accumulated with |=, so one aggregate anywhere in the tree is enough.
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* function = dynamic_cast<TBdxFunction*>(&Node)) Found |= function->GetIsAggregation();
  }
  // An aggregate inside a subquery is left out: only the condition's own aggregates count.
  bool GetVisitsSubQueries() const override { return false; }
  bool Found = false;
};

bool HasAggregate(TBdxSearchCondition& Condition) {
  TAggregateFinder finder;
  Condition.TraverseDepthFirst(finder);
  return finder.Found;
}

}  // namespace

TBdxQuery::TBdxQuery(TBdxSqlDatabase& Database, std::unique_ptr<TBdxSqlQuery> SqlQuery)
    : FDatabase(&Database), FSqlQuery(std::move(SqlQuery)) {}

TBdxQuery::~TBdxQuery() {
  Unprepare();
}

// Only a primitive query whose primitive is a select expression gives a result; a set operation or
// a bare table reference gives null.
TBdxSqlSelectExpression* TBdxQuery::SelectExpression() const {
  if (!FSqlQuery->IsPrimitiveQuery()) return nullptr;
  return dynamic_cast<TBdxSqlSelectExpression*>(
      FSqlQuery->FTableExpression->FTableTerm->FTablePrimitive.get());
}

bool TBdxQuery::IsSelect() const {
  return SelectExpression() != nullptr;
}

bool TBdxQuery::IsTableReference() const {
  if (!FSqlQuery->IsPrimitiveQuery()) return false;
  auto* simple = dynamic_cast<TBdxSqlTableSimplePrimitive*>(
      FSqlQuery->FTableExpression->FTableTerm->FTablePrimitive.get());
  // A simple primitive without a table expression of its own is a bare table name.
  return simple && !simple->FTableExpression;
}

// The sources are listed in ascending relation index, whatever order FUsed holds them in. Name
// matching is always case insensitive here.
TBdxSqlPrepareContext TBdxQuery::Context() const {
  TBdxSqlPrepareContext context;
  std::vector<const TUsedRelation*> used;
  for (const TUsedRelation& relation : FUsed) used.push_back(&relation);
  std::sort(used.begin(), used.end(),
            [](const TUsedRelation* a, const TUsedRelation* b) { return a->RltnIdx < b->RltnIdx; });
  for (const TUsedRelation* relation : used) context.Sources.push_back(relation->Source.get());
  context.Services = &FDatabase->Services();
  context.Options = tpoCaseInsensitive;
  context.OuterReferenceCallback = FOuterCallback;
  context.UserData = FOuterUserData;
  return context;
}

int TBdxQuery::OpenReference(TBdxSqlTableReference& Reference) {
  // A negative result of OpenTable is an error code, negated for the exception.
  int index = FDatabase->OpenTable(Reference.FTableName);
  if (index < 0)
    throw EBdxEngine(static_cast<int16_t>(-index), FormatArgs{Utf16ToUtf8(Reference.FTableName)});
  TBdxRelation* relation = FDatabase->GetRelation(index);
  if (!relation) throw EBdxEngine(88, FormatArgs{Utf16ToUtf8(Reference.FTableName)});
  // The relation stays held for the query's life; Unprepare releases each index in FHeld.
  FDatabase->HoldRelation(index, true);
  FHeld.push_back(index);
  // The relation is already in use by this query, as in a self join "FROM t a, t b".
  bool taken = std::any_of(FUsed.begin(), FUsed.end(),
                           [&](const TUsedRelation& used) { return used.RltnIdx == index; });
  // A reference listed under an alias is known by that alias only; references by the
  // table's own name then find nothing here (or reach an enclosing query that lists it).
  const bool aliased =
      !Reference.FTableAlias.empty() && !SameName(Reference.FTableAlias, Reference.FTableName);
  // Example: "t AS T" is not aliased, since SameName matches, so its name stays "t". "t AS x" is
  // known only as "x".
  std::u16string internalName = aliased ? Reference.FTableAlias : Reference.FTableName;
  if (taken) {
    // The same table again: a second name for it, under the alias.
    internalName = Reference.FTableAlias.empty() ? FDatabase->TemporaryName(Reference.FTableName)
                                                 : Reference.FTableAlias;
    // The virtual relation over the same base gives the second use a relation index of its own.
    // The index is kept in FTemporaries so that Unprepare removes it.
    auto copy = std::make_unique<TBdxVirtualRelation>(Services(), *relation, internalName);
    int16_t result = copy->Setup();
    if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result));
    index = FDatabase->AddTemporary(std::move(copy));
    FTemporaries.push_back(index);
    relation = FDatabase->GetRelation(index);
  }
  Reference.FInternalName = internalName;
  TUsedRelation used;
  used.RltnIdx = index;
  used.InternalName = internalName;
  used.Alias = Reference.FTableAlias;
  used.Source = std::make_unique<TBdxQuerySource>(*relation, index);
  if (aliased) used.Source->SetQualifier(internalName);
  FUsed.push_back(std::move(used));
  return index;
}

void TBdxQuery::OpenTables(TBdxSqlSelectExpression& Select) {
  std::vector<TBdxSqlTableReference*> plain;
  std::vector<TBdxSqlTableReference*> pending;
  // The references are pushed in reverse, so the first one is popped first. In joins, the left
  // side is pushed last and so taken first. Plain references thus come out in the order they are
  // written, left to right.
  for (int i = Select.FTableReferences.Count() - 1; i >= 0; --i) {
    pending.push_back(&Select.FTableReferences.Items(i));
  }
  while (!pending.empty()) {
    TBdxSqlTableReference* reference = pending.back();
    pending.pop_back();
    if (!reference->FIsJoinedTable) {
      plain.push_back(reference);
      continue;
    }
    TBdxJoinType type = reference->FJoinType;
    // One outer join anywhere in the tree marks the whole query.
    if (type == tjtLeftOuterJoin || type == tjtRightOuterJoin || type == tjtFullOuterJoin) {
      FOuterJoins = true;
    }
    if (reference->FSqlTableReferenceRight)
      pending.push_back(reference->FSqlTableReferenceRight.get());
    if (reference->FSqlTableReferenceLeft)
      pending.push_back(reference->FSqlTableReferenceLeft.get());
  }
  // Each reference of one FROM list needs a name of its own to be told from the others.
  auto alias = [](const TBdxSqlTableReference* Reference) {
    return Reference->FTableAlias.empty() ? Reference->FTableName : Reference->FTableAlias;
  };
  // Every pair is compared, case insensitively. Example: "FROM a, b a" names "a" twice and is
  // rejected.
  for (size_t i = 0; i < plain.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (SameName(alias(plain[i]), alias(plain[j])))
        throw EBdxEngine(71, FormatArgs{Utf16ToUtf8(alias(plain[i]))});
    }
  }
  for (TBdxSqlTableReference* reference : plain) OpenReference(*reference);
  // Any relation of a query with outer joins may come as an empty row.
  for (TUsedRelation& used : FUsed) used.Source->SetCanBeNullRow(FOuterJoins);
  // The aliases are replaced only after OpenReference has given every reference its FInternalName.
  Select.ReplaceAliases();
  FSqlQuery->ReplaceAliases();
}

// Scalar elements keep their labels. A star element becomes one column reference per column of
// each matching relation, with empty labels, so the names come from the field names. An
// unqualified star matches every used relation in FUsed order. A qualified one matches by internal
// name or alias, and raises an error when none matches.
void TBdxQuery::ExpandStars(TBdxSqlSelectExpression& Select) {
  std::vector<std::unique_ptr<TBdxSqlSelectElement>> elements;
  std::vector<std::u16string> labels;
  for (size_t i = 0; i < Select.FSelectElements.size(); ++i) {
    std::unique_ptr<TBdxSqlSelectElement>& element = Select.FSelectElements[i];
    // The label list may be shorter than the element list; missing labels are empty.
    std::u16string label = i < Select.FLabelList.size() ? Select.FLabelList[i] : u"";
    if (element->IsScalarExpression()) {
      elements.push_back(std::move(element));
      labels.push_back(std::move(label));
      continue;
    }
    bool found = false;
    for (const TUsedRelation& used : FUsed) {
      if (!element->FTableName.empty() && !SameName(element->FTableName, used.InternalName) &&
          !SameName(element->FTableName, used.Alias)) {
        continue;
      }
      found = true;
      TBdxRelation& relation = used.Source->GetRelation();
      for (int column = 1; column <= relation.GetColumnCount(); ++column) {
        auto expanded = std::make_unique<TBdxSqlSelectElement>();
        expanded->FScalarExpression =
            ColumnReference(used.InternalName + u"." + relation.GetFieldName(column));
        elements.push_back(std::move(expanded));
        labels.emplace_back();
      }
    }
    if (!found) throw EBdxEngine(50, FormatArgs{Utf16ToUtf8(element->FTableName)});
  }
  Select.FSelectElements = std::move(elements);
  Select.FLabelList = std::move(labels);
}

// Example: "ORDER BY a DESC, 2" gives "-${a}, ${2}". Each item keeps its name or number as
// written, inside "${...}", and a minus marks descending.
std::u16string TBdxQuery::SortText() const {
  std::vector<std::u16string> items;
  const TBdxSqlSortSpecificationList& list = FSqlQuery->FSortSpecificationList;
  for (int i = 0; i < list.Count(); ++i) {
    const TBdxSqlSortSpecification& spec = list.Items(i);
    std::u16string item = spec.FAsc ? u"" : u"-";
    item += u"${";
    item += spec.FColumnNameOrIdx;
    item += u"}";
    items.push_back(std::move(item));
  }
  return JoinSqlTexts(items, u", ");
}

// The column is cloned from the base column with its calculated flag and calculation dropped, so
// the result holds plain values. Unless KeepDefinition holds, a record id becomes a nullable
// integer, and any other type that allows it becomes nullable. BaseRltnIdx and BaseFieldNo record
// where the value comes from.
std::unique_ptr<TBdxColumnDef> TBdxQuery::DataColumn(const TBdxSimpleFactor& Factor,
                                                     bool KeepDefinition) const {
  TBdxRelation& base = Factor.FRowSource->GetRelation();
  std::unique_ptr<TBdxColumnDef> column = base.GetColumnDef(Factor.FFieldNo).Clone();
  column->SetOptions(column->Options() & ~cdoCalculated);
  column->SetCalculation(nullptr);
  if (!KeepDefinition) {
    if (column->ColumnType() == ctRecordId) {
      column = TBdxColumnDef::CreateColumnDef(column->Name(), GetDataType(ctInteger, true, 6),
                                              cdoNullable);
    } else if (MayBeNullable(column->ColumnType(), 6)) {
      column->SetNullable(true, 6);
    }
  }
  column->BaseRltnIdx = Factor.FRowSource->GetRltnIdx();
  column->BaseFieldNo = Factor.FFieldNo;
  return column;
}

// Only MAX, MIN, FIRST and LAST of exactly one plain, unsigned column with a row source qualify.
// Each of them yields a value of that column, so the column's definition can serve. Example:
// MAX(price) gives the price factor; MAX(price+1), COUNT(price) and -MAX(price) give null.
TBdxSimpleFactor* TBdxQuery::AggregatedColumn(const TBdxExpression& Expression) {
  auto* factor = dynamic_cast<TBdxSimpleFactor*>(Expression.SingleFactor());
  if (!factor || factor->FType != sftFunction || factor->FSign != sfsNone) return nullptr;
  auto* function = dynamic_cast<TSqlStdFunction*>(factor->FSqlFunction.get());
  if (!function || function->ArgumentCount() != 1) return nullptr;
  TFunctionId id = function->FSqlFunction;
  if (id != sftMax && id != sftMin && id != sftFirst && id != sftLast) return nullptr;
  TBdxSimpleFactor* argument = PlainColumn(*function->GetArgument(0));
  return argument && argument->FRowSource ? argument : nullptr;
}

// SQL texts are compared case insensitively. With aggregates, each non-aggregated select element
// must equal some GROUP BY text. Then each GROUP BY text must equal a non-aggregated select
// element, whose 1-based position goes into FGroupKeyColumns, the first match winning. Example:
// "SELECT a, SUM(b) ... GROUP BY a" gives {1}; "GROUP BY c" with c not selected raises an error.
// Without GROUP BY the list stays empty.
void TBdxQuery::CheckGroupBy(TBdxSqlSelectExpression& Select, bool Aggregated) {
  std::vector<std::u16string> groupTexts;
  for (int i = 0; i < Select.GroupByExpressionCount(); ++i) {
    groupTexts.push_back(Select.GetGroupByExpression(i).GetSqlText());
  }
  FGroupKeyColumns.clear();
  if (Aggregated) {
    for (const auto& element : Select.FSelectElements) {
      if (element->FScalarExpression->IsAggregated()) continue;
      std::u16string text = element->FScalarExpression->GetSqlText();
      if (std::none_of(groupTexts.begin(), groupTexts.end(),
                       [&](const std::u16string& group) { return SameName(group, text); })) {
        throw EBdxEngine(172, FormatArgs{Utf16ToUtf8(text)});
      }
    }
  }
  for (const std::u16string& group : groupTexts) {
    int column = 0;
    for (size_t i = 0; i < Select.FSelectElements.size() && column == 0; ++i) {
      const TBdxExpression& expression = *Select.FSelectElements[i]->FScalarExpression;
      if (!expression.IsAggregated() && SameName(expression.GetSqlText(), group)) {
        column = static_cast<int>(i) + 1;
      }
    }
    if (column == 0) throw EBdxEngine(172, FormatArgs{Utf16ToUtf8(group)});
    FGroupKeyColumns.push_back(column);
  }
}

void TBdxQuery::SetupSelect(TBdxSqlSelectExpression& Select, TBdxSqlVariableList& Parameters) {
  // The tables are opened before stars are expanded, because the expansion reads FUsed.
  OpenTables(Select);
  ExpandStars(Select);
  TBdxInitNodesVisitor init(&Parameters);
  FSqlQuery->TraverseDepthFirst(init);
  const bool aggregated =
      std::any_of(Select.FSelectElements.begin(), Select.FSelectElements.end(),
                  [](const auto& element) { return element->FScalarExpression->IsAggregated(); });
  // DISTINCT alone makes a grouping query too.
  const bool grouped = aggregated || Select.FDistinct || Select.GroupByExpressionCount() > 0;
  FQueryType = grouped ? tqtGrouping : tqtSimple;
  CheckGroupBy(Select, aggregated);
  for (auto& element : Select.FSelectElements) SetupSubQueries(element->FScalarExpression.get());
  TBdxSqlPrepareContext context = Context();
  // Base definitions are kept only for one relation without grouping; otherwise DataColumn makes
  // columns nullable.
  const bool keepDefinitions = FUsed.size() == 1 && !grouped;
  TBdxColumnDefs columns;
  TBdxColumnDefs tableColumns;
  std::vector<TBdxColumnOrigin> origins;
  for (size_t i = 0; i < Select.FSelectElements.size(); ++i) {
    TBdxExpression& expression = *Select.FSelectElements[i]->FScalarExpression;
    // The tests below read FRowSource and FDataType of the prepared expression.
    PrepareExpression(expression, context);
    const std::u16string& label = i < Select.FLabelList.size() ? Select.FLabelList[i] : u"";
    TBdxColumnOrigin origin;
    std::unique_ptr<TBdxColumnDef> column;
    std::unique_ptr<TBdxColumnDef> tableColumn;  // of the grouped result table
    if (TBdxSimpleFactor* factor = PlainColumn(expression); factor && factor->FRowSource) {
      origin.Kind = qckData;
      origin.BaseFieldNo = factor->FFieldNo;
      for (size_t pos = 0; pos < FUsed.size(); ++pos) {
        if (FUsed[pos].Source.get() == factor->FRowSource) origin.SourcePos = static_cast<int>(pos);
      }
      column = DataColumn(*factor, keepDefinitions);
      column->SetName(UniqueName(
          label.empty() ? factor->FRowSource->GetRelation().GetFieldName(factor->FFieldNo) : label,
          columns));
    } else {
      origin.Kind = expression.IsAggregated() ? qckAggregate : qckCalculated;
      // The copy, prepared in the same context, is what the result set evaluates; the element
      // itself stays in the query tree.
      origin.Calculation = std::shared_ptr<TBdxExpression>(expression.CreateCopy());
      PrepareExpression(*origin.Calculation, context);
      std::u16string name = UniqueName(label.empty() ? expression.GetSqlText() : label, columns);
      const TBdxDataType* type = origin.Calculation->FDataType;
      // A column of null type, such as "SELECT NULL", becomes a nullable integer.
      if (type->ColumnType() == ctNull) type = GetDataType(ctInteger, true, 6);
      // For MAX, MIN, FIRST or LAST of a column, the result column takes the base definition
      // unless that column is a memo, blob or wide memo. The group table always takes the base
      // definition. So MAX(memo) is computed in the result set, and Fill copies its stored value
      // into a memo column of the group table.
      if (TBdxSimpleFactor* argument = AggregatedColumn(expression)) {
        // The result set keeps the text of a memo, blob or wide memo value it computed.
        if (!IsStoreColumnType(argument->FRowSource->GetRelation()
                                   .GetColumnDef(argument->FFieldNo)
                                   .ColumnType())) {
          column = DataColumn(*argument, false);
        }
        if (grouped) tableColumn = DataColumn(*argument, false);
      } else if (grouped) {
        // Any other calculation in a grouped query gets a table column of its computed type.
        tableColumn = TBdxColumnDef::CreateColumnDef(name, type->GetLevelType(6),
                                                     type->Nullable() ? cdoNullable : 0);
      }
      if (column) {
        column->SetName(name);
      } else {
        // In a grouped query, a computed column is made nullable when its type allows it.
        if (grouped && MayBeNullable(type->ColumnType(), 6)) type = type->GetNullableType(true);
        column = TBdxColumnDef::CreateColumnDef(name, type->GetLevelType(6),
                                                type->Nullable() ? cdoNullable : 0);
      }
    }
    if (grouped) {
      // A table column is a clone unless one was made above. It is named like the result column,
      // and its origin is cleared, since its rows are copied rather than read from a base
      // relation.
      if (!tableColumn) tableColumn = column->Clone();
      tableColumn->SetName(column->Name());
      tableColumn->BaseRltnIdx = 0;
      tableColumn->BaseFieldNo = 0;
      tableColumns.Add(std::move(tableColumn));
    }
    columns.Add(std::move(column));
    origins.push_back(std::move(origin));
  }
  auto result =
      std::make_unique<TBdxResultSet>(Services(), FDatabase->TemporaryName(FResultBaseName));
  result->SetRights(kResultRights);
  result->SetSchema(columns, std::move(origins));
  result->SetSortOrder(SortText());
  result->SetTopCount(Select.FTopCount);
  FResultSet = result.get();
  FResultRltnIdx = FDatabase->AddTemporary(std::move(result));
  FSqlQuery->SetResultSet(FResultSet);
  // A grouped query that a cursor may read keeps its rows in a table of their own, which
  // becomes the result; the result set above is then the intermediate result. A part of
  // an enclosing query is read only by that query, through the result set.
  if (!grouped || FSplitQuery) return;
  // The result set stays registered as the intermediate result; Unprepare removes both
  // temporaries.
  FIntermediateRltnIdx = FResultRltnIdx;
  FResultRltnIdx = 0;
  auto table = std::make_unique<TBdxGroupResultTable>(
      Services(), FDatabase->TemporaryName(u"GroupResultSet"), tableColumns);
  FGroupTable = table.get();
  FResultRltnIdx = FDatabase->AddTemporary(std::move(table));
  FSqlQuery->SetResultSet(FGroupTable);
}

void TBdxQuery::SetupTableResult(TBdxSqlTableSimplePrimitive& Table) {
  const int index = FDatabase->OpenTable(Table.FTableName);
  // Here only an index above 0 opens the table, while OpenReference treats only negative results
  // as errors.
  TBdxRelation* base = index > 0 ? FDatabase->GetRelation(index) : nullptr;
  if (!base) throw EBdxEngine(88, FormatArgs{Utf16ToUtf8(Table.FTableName)});
  // The table's current records under a name of their own.
  auto view = std::make_unique<TBdxVirtualRelation>(Services(), *base,
                                                    FDatabase->TemporaryName(u"TableResultSet"));
  // A failing Setup raises the services' last error.
  if (int16_t r = view->Setup(); r < 0) throw Services().CreateLastErrorExc();
  TBdxRelation* relation = view.get();
  FQueryType = tqtDirect;
  FResultRltnIdx = FDatabase->AddTemporary(std::move(view));
  FSqlQuery->SetResultSet(relation);
  // This value stays when there is no ORDER BY or no usable index is found.
  FLiveResultIndexNo = 255;
  const TBdxSqlSortSpecificationList& list = FSqlQuery->FSortSpecificationList;
  if (list.Count() == 0) return;
  // The order is that of an index on the table, found or made; a column named through
  // the table's name or alias names the table's own column.
  const std::u16string alias = Table.FAliasName.empty() ? Table.FTableName : Table.FAliasName;
  std::vector<std::u16string> items;
  for (int i = 0; i < list.Count(); ++i) {
    const TBdxSqlSortSpecification& spec = list.Items(i);
    std::u16string column = spec.FColumnNameOrIdx;
    // The alias is tried first, then the table name. Example: with alias x, "x.price" and
    // "t.price" both become "price". The dot must follow the prefix directly, and something must
    // come after it.
    for (const std::u16string& prefix : {alias, Table.FTableName}) {
      if (column.size() > prefix.size() && column[prefix.size()] == u'.' &&
          SameName(column.substr(0, prefix.size()), prefix)) {
        column = column.substr(prefix.size() + 1);
        break;
      }
    }
    // A number names a column by position, 1 to the column count: "2" becomes the name of column
    // 2. Any other text must name an existing column.
    if (!column.empty() && column.find_first_not_of(u"0123456789") == std::u16string::npos) {
      const int fieldNo = std::stoi(Utf16ToUtf8(column));
      if (fieldNo < 1 || fieldNo > relation->GetColumnCount()) {
        throw EBdxEngine(50, FormatArgs{Utf16ToUtf8(spec.FColumnNameOrIdx)});
      }
      column = relation->GetColumnDef(fieldNo).Name();
    } else if (relation->FindColumn(column) < 1) {
      throw EBdxEngine(50, FormatArgs{Utf16ToUtf8(spec.FColumnNameOrIdx)});
    }
    // As in SortText, a minus marks descending, but here the bare column name is used.
    items.push_back((spec.FAsc ? u"" : u"-") + column);
  }
  bool reverse = false;
  const int indexNo =
      relation->FindIndex(JoinSqlTexts(items, u","), tifoCreate | tifoNoReverse, reverse);
  if (indexNo >= 0 && indexNo < 255) FLiveResultIndexNo = static_cast<uint8_t>(indexNo);
}

int16_t TBdxQuery::SetupTables(TBdxSqlVariableList& Parameters) {
  try {
    // Each setup starts from Unprepare, so a second setup frees everything the first one made.
    Unprepare();
    FParameters = &Parameters;
    if (IsTableReference()) {
      auto* simple = dynamic_cast<TBdxSqlTableSimplePrimitive*>(
          FSqlQuery->FTableExpression->FTableTerm->FTablePrimitive.get());
      // A cursor other than static or key set reads the table live. The other two rewrite the
      // query to "SELECT * FROM name" and copy its rows.
      if (FRequestedCursorType != tctStatic && FRequestedCursorType != tctKeySet) {
        SetupTableResult(*simple);
        return 0;
      }
      // A key set: SELECT * FROM name, whose rows stay those found when it was executed.
      FResultBaseName = u"KeySetResult";
      auto select = std::make_unique<TBdxSqlSelectExpression>();
      auto reference = std::make_unique<TBdxSqlTableReference>();
      reference->FTableName = simple->FTableName;
      // The alias is never empty: the table's own name stands in when none is given.
      reference->FTableAlias = simple->FAliasName.empty() ? simple->FTableName : simple->FAliasName;
      select->FTableReferences.Add(std::move(reference));
      // An element without a scalar expression is the star that ExpandStars expands.
      select->AddSelectElement(std::make_unique<TBdxSqlSelectElement>());
      // This replaces the table primitive, so simple no longer points to a live object.
      FSqlQuery->FTableExpression->FTableTerm->FTablePrimitive = std::move(select);
    }
    if (!FSqlQuery->IsPrimitiveQuery()) {
      SetupSetOperation(Parameters);
      return 0;
    }
    TBdxSqlSelectExpression* select = SelectExpression();
    if (!select) throw EBdxEngine(187, FormatArgs{"Stand-alone table expression"});
    SetupSelect(*select, Parameters);
    return 0;
  } catch (const std::exception& error) {
    // Any exception becomes the services' last error, whose code is returned.
    return Services().SetLastError(error);
  }
}

void TBdxQuery::PrepareConditions(TBdxSqlSelectExpression& Select) {
  // Subqueries of WHERE, HAVING and every ON condition are set up before the conditions are
  // prepared in one shared context.
  SetupSubQueries(Select.FSearchCondition.get());
  SetupSubQueries(Select.FHavingCondition.get());
  TBdxSqlPrepareContext context = Context();
  if (Select.FSearchCondition) PrepareSearchCondition(*Select.FSearchCondition, context);
  if (Select.FHavingCondition) PrepareSearchCondition(*Select.FHavingCondition, context);
  std::vector<TBdxSqlTableReference*> pending;
  for (int i = 0; i < Select.FTableReferences.Count(); ++i) {
    pending.push_back(&Select.FTableReferences.Items(i));
  }
  while (!pending.empty()) {
    TBdxSqlTableReference* reference = pending.back();
    pending.pop_back();
    if (!reference->FIsJoinedTable) continue;
    SetupSubQueries(reference->FSearchCondition.get());
    if (reference->FSearchCondition) PrepareSearchCondition(*reference->FSearchCondition, context);
    if (reference->FSqlTableReferenceLeft)
      pending.push_back(reference->FSqlTableReferenceLeft.get());
    if (reference->FSqlTableReferenceRight)
      pending.push_back(reference->FSqlTableReferenceRight.get());
  }
}

// Operands come before their operator: left, then right, then the join. Example: "a JOIN b ON c"
// adds a, then b, then the join with c. A comma-separated list (tjtNone) is added as a cross join.
void TBdxQuery::AddReference(const TBdxSqlTableReference& Reference) {
  if (!Reference.FIsJoinedTable) {
    // References are opened in the order they are added here; two of the same name (an
    // alias that is also the name of another table of the query) take their relations in
    // turn, each relation once: a relation twice in the plan would move under itself.
    for (const TUsedRelation& used : FUsed) {
      if (SameName(used.InternalName, Reference.GetInternalName()) &&
          !FPlan->IsBuilt(used.RltnIdx)) {
        FPlan->AddRelation(used.RltnIdx);
        return;
      }
    }
    throw EBdxEngine(88, FormatArgs{Utf16ToUtf8(Reference.FTableName)});
  }
  AddReference(*Reference.FSqlTableReferenceLeft);
  AddReference(*Reference.FSqlTableReferenceRight);
  FPlan->AddOperator(Reference.FJoinType == tjtNone ? tjtCrossJoin : Reference.FJoinType,
                     Reference.FSearchCondition.get());
}

// Relations under the left of a right or full join, or under the right of a left or full join, are
// marked as null side. Relations under the right of a right or full join are marked right of
// outer. Both marks pass down to nested joins. Ratings and on run parallel to FUsed.
void TBdxQuery::RateReference(const TBdxSqlTableReference& Reference, bool NullSide,
                              bool RightOfOuter, std::vector<TBdxTableRating>& Ratings) {
  if (!Reference.FIsJoinedTable) {
    for (const TUsedRelation& used : FUsed) {
      if (!SameName(used.InternalName, Reference.GetInternalName())) continue;
      if (NullSide) FNullSide.set(static_cast<size_t>(used.RltnIdx));
      if (RightOfOuter) FRightOfOuter.set(static_cast<size_t>(used.RltnIdx));
    }
    return;
  }
  const TBdxJoinType type = Reference.FJoinType;
  const bool right = type == tjtRightOuterJoin, left = type == tjtLeftOuterJoin;
  const bool full = type == tjtFullOuterJoin;
  RateReference(*Reference.FSqlTableReferenceLeft, NullSide || right || full, RightOfOuter,
                Ratings);
  RateReference(*Reference.FSqlTableReferenceRight, NullSide || left || full,
                RightOfOuter || right || full, Ratings);
  // The ON condition of a full join narrows neither side.
  if (!Reference.FSearchCondition || full) return;
  // An ON condition may narrow only the side whose rows it decides: not the rows that an
  // outer join keeps whatever the condition says.
  std::vector<TBdxTableRating> on;
  for (const TBdxTableRating& rating : Ratings) on.push_back({rating.RltnIdx, {}});
  RateCondition(Reference.FSearchCondition.get(), on, Context(), FOwnedBounds);
  std::vector<std::u16string> tables, aliases, names;
  (left    ? *Reference.FSqlTableReferenceRight
   : right ? *Reference.FSqlTableReferenceLeft
           : Reference)
      .CollectTables(tables, aliases, names);
  for (size_t i = 0; i < on.size(); ++i) {
    const TUsedRelation* used = nullptr;
    for (const TUsedRelation& candidate : FUsed) {
      if (candidate.RltnIdx == on[i].RltnIdx) used = &candidate;
    }
    if (!used || std::none_of(names.begin(), names.end(), [&](const std::u16string& name) {
          return SameName(name, used->InternalName);
        })) {
      continue;
    }
    for (const TBdxFieldRating& field : on[i].Fields) Ratings[i].Fields.push_back(field);
  }
}

void TBdxQuery::ChooseIndexes(TBdxSqlSelectExpression& Select) {
  FNullSide.reset();
  FRightOfOuter.reset();
  std::vector<TBdxTableRating> ratings;
  for (const TUsedRelation& used : FUsed) ratings.push_back({used.RltnIdx, {}});
  for (int i = 0; i < Select.FTableReferences.Count(); ++i) {
    RateReference(Select.FTableReferences.Items(i), false, false, ratings);
  }
  std::vector<TBdxTableRating> where;
  for (const TUsedRelation& used : FUsed) where.push_back({used.RltnIdx, {}});
  // The WHERE bounds are rated apart from the ON bounds, so relations on a null side can be left
  // without them.
  RateCondition(Select.FSearchCondition.get(), where, Context(), FOwnedBounds);
  for (size_t i = 0; i < ratings.size(); ++i) {
    const int index = ratings[i].RltnIdx;
    // The WHERE narrows no relation that an outer join may give as an empty row.
    if (!FNullSide.test(static_cast<size_t>(index))) {
      for (const TBdxFieldRating& field : where[i].Fields) ratings[i].Fields.push_back(field);
    }
    // GetRltnPos needs the plan built, so this runs after EndBuild.
    const int position = FPlan->GetRltnPos(index);
    std::erase_if(ratings[i].Fields, [&](const TBdxFieldRating& field) {
      // Bounds by constants, with no other relation, are always kept.
      if (field.OtherRltnIdx == 0) return false;
      // Bounds read relations placed before this one; the right side of a right or full
      // join reads the same rows whatever the left side stands on.
      return FRightOfOuter.test(static_cast<size_t>(index)) ||
             FPlan->GetRltnPos(field.OtherRltnIdx) >= position;
    });
    TBdxRelation* relation = FDatabase->GetRelation(index);
    if (!relation) continue;
    TBdxIndexChoice choice = ChooseIndex(*relation, ratings[i], Services().FAutoCreateIndexes);
    // A negative index number leaves the relation to a scan in record order.
    if (choice.IndexNo >= 0) {
      FPlan->SetIndexRange(index, choice.IndexNo, choice.Reverse, std::move(choice.Levels));
    }
  }
}

void TBdxQuery::BuildPlan(TBdxSqlSelectExpression& Select) {
  // The order matters: the plan is built from the FROM tree, the WHERE is set, and indexes are
  // chosen on the built plan. UseOrderIndex comes last, since it reads the index each relation
  // node was given.
  FPlan = std::make_unique<TBdxQueryExecutionPlan>(*FDatabase);
  std::vector<TBdxQuerySource*> sources;
  for (TUsedRelation& used : FUsed) sources.push_back(used.Source.get());
  FPlan->BeginBuild(sources);
  for (int i = 0; i < Select.FTableReferences.Count(); ++i) {
    AddReference(Select.FTableReferences.Items(i));
  }
  FPlan->EndBuild();
  FPlan->SetSearchCondition(Select.FSearchCondition.get());
  ChooseIndexes(Select);
  if (FQueryType == tqtGrouping) {
    TBdxGrouping grouping;
    grouping.KeyColumns = FGroupKeyColumns;
    grouping.GroupBy = Select.GroupByExpressionCount() > 0;
    grouping.Having = Select.FHavingCondition.get();
    const std::vector<TBdxColumnOrigin>& origins = FResultSet->ColumnOrigins();
    // Example: "SELECT a ... GROUP BY a HAVING COUNT(*) > 1" is aggregated through its HAVING
    // alone.
    grouping.Aggregated =
        std::any_of(origins.begin(), origins.end(),
                    [](const TBdxColumnOrigin& origin) { return origin.Kind == qckAggregate; }) ||
        (grouping.Having && HasAggregate(*grouping.Having));
    FResultSet->SetGrouping(std::move(grouping));
  }
  FResultSet->SetAccessors(sources);
  FResultSet->SetQueryExecutionPlan(FPlan.get());
  UseOrderIndex(Select);
}

void TBdxQuery::UseOrderIndex(TBdxSqlSelectExpression& Select) {
  // The flag is cleared first, so a rebuilt plan does not keep an older decision.
  FResultSet->SetOrderedByPlan(false);
  if (FQueryType != tqtSimple || FUsed.size() != 1 || FResultSet->SortOrder().empty()) return;
  TBdxSortDef order;
  try {
    FResultSet->CalcSortDef(FResultSet->SortOrder(), order);
  } catch (const EBdxEngine&) {
    return;  // a wrong ORDER BY item: running the query reports it
  }
  // The order in the relation's own columns, compared as the result's sort compares.
  std::vector<int> columns;
  for (const TBdxSortItem& item : order.Items) {
    const TBdxColumnOrigin& origin = FResultSet->ColumnOrigins()[size_t(item.ColumnNo - 1)];
    // Every sort item must be a plain data column of the first relation; any other item leaves the
    // order to the result's own sort.
    if (origin.Kind != qckData || origin.SourcePos != 0) return;
    columns.push_back(origin.BaseFieldNo);
  }
  const std::vector<TBdxKeyComponent> components = KeyComponents(order, &FResultSet->ColumnDefs());
  const int rltnIdx = FUsed.front().RltnIdx;
  TBdxRelation& relation = FUsed.front().Source->GetRelation();
  TBdxQueryRelationNode* node = FPlan->RelationTree()->FindRelation(rltnIdx);
  if (!node) return;
  const int level = FResultSet->GetLevel();
  if (node->IndexNo() >= 0) {
    // The WHERE's index decides the access; it may have the order as well.
    if (!node->Reverse() && IndexHasOrder(relation, node->IndexNo(), columns, components, level)) {
      FResultSet->SetOrderedByPlan(true);
    }
    return;
  }
  // A WHERE without an index is left to the scan in record order: walking an index would
  // read every record out of place to keep only some of them.
  if (Select.FSearchCondition) return;
  // The lowest-numbered index that has the order is taken, as a full range.
  for (int index = relation.GetFirstIndexNo(); index <= relation.GetLastIndexNo(); ++index) {
    if (!IndexHasOrder(relation, index, columns, components, level)) continue;
    FPlan->SetIndexRange(rltnIdx, index, false, {});
    FResultSet->SetOrderedByPlan(true);
    return;
  }
}

int16_t TBdxQuery::InitExecution() {
  try {
    // Set operations and direct queries need no plan here.
    if (!FOperands.empty() || FQueryType == tqtDirect) return 0;
    TBdxSqlSelectExpression* select = SelectExpression();
    if (!select || !FResultSet) throw EBdxEngine(187, FormatArgs{"query not set up"});
    // The conditions are prepared before the plan is built on them.
    PrepareConditions(*select);
    BuildPlan(*select);
    return 0;
  } catch (const std::exception& error) {
    return Services().SetLastError(error);
  }
}

int32_t TBdxQuery::Execute() {
  try {
    if (FQueryType == tqtDirect) return 0;  // a view of the table's current records
    if (FResultSet && !FOperands.empty()) {
      ExecuteSetOperation();
      return 0;
    }
    if (!FResultSet || !FPlan) throw EBdxEngine(187, FormatArgs{"query not prepared"});
    // Every subquery is marked not executed, so each run evaluates it again.
    for (auto& sub : FSubQueries) sub->Executed = false;
    RunSplitQueries();
    FResultSet->Recalc();
    // The group table is refilled only after the result set has been recalculated.
    if (FGroupTable) FGroupTable->Fill(*FResultSet);
    return 0;
  } catch (const std::exception& error) {
    const int16_t result = Services().SetLastError(error);
    // Rows of both results are cleared, so a failed run leaves no partial result.
    if (FResultSet) FResultSet->ClearRows();
    if (FGroupTable) FGroupTable->ClearDat();
    return result;
  }
}

void TBdxQuery::Unprepare() {
  // The plan goes before the temporaries it refers to are removed, and held relations are released
  // last. The query returns to the state of a new one. A second call finds nothing left to
  // release.
  FPlan.reset();
  FSubQueries.clear();
  FOuterReferences.clear();
  FOperands.clear();
  FOwnedBounds.clear();
  if (FResultRltnIdx > 0) FDatabase->RemoveTemporary(FResultRltnIdx);
  if (FIntermediateRltnIdx > 0) FDatabase->RemoveTemporary(FIntermediateRltnIdx);
  FResultRltnIdx = FIntermediateRltnIdx = 0;
  FResultSet = nullptr;
  FGroupTable = nullptr;
  FUsed.clear();
  FOuterJoins = false;
  FQueryType = tqtSimple;
  FResultBaseName = FSplitQuery ? u"SplitQuery" : u"SimpleResultSet";
  FLiveResultIndexNo = 255;
  for (int index : FTemporaries) FDatabase->RemoveTemporary(index);
  FTemporaries.clear();
  for (int index : FHeld) FDatabase->HoldRelation(index, false);
  FHeld.clear();
}

}  // namespace brindex
