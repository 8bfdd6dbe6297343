// The sub-queries of a query: the predicates EXISTS, IN with a sub-query and the
// comparisons with ANY, SOME or ALL, and scalar sub-queries in expressions. Each sub-query
// runs as a query of its own, once per execution, or for every row when it reads columns
// of this query (correlated); its first column is compared with the left value in SQL's
// three-valued logic, or is the scalar's value (NULL without rows, an error with more
// than one).
#include <algorithm>

#include "BdxError.h"
#include "BdxQuery.h"
#include "BdxSqlVisitors.h"
#include "qwText.h"

namespace brindex {

namespace {

// The sub-query predicates and scalar sub-queries of a node, not those inside its
// sub-queries.
class TSubQueryFinder : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* sub = dynamic_cast<TBdxSqlSubQueryComparison*>(&Node)) Found.push_back(sub);
    if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node);
        factor && factor->FType == sftSubQuery) {
      Scalars.push_back(factor);
    }
  }
  bool GetVisitsSubQueries() const override { return false; }
  std::vector<TBdxSqlSubQueryComparison*> Found;
  std::vector<TBdxSimpleFactor*> Scalars;
};

}  // namespace

bool TBdxQuery::OuterReference(void* UserData, const std::u16string& ColumnName,
                               TBdxSqlVariable*& Variable) {
  auto* query = static_cast<TBdxQuery*>(UserData);
  std::u16string table, column = ColumnName;
  if (size_t dot = ColumnName.find(u'.'); dot != std::u16string::npos) {
    table = ColumnName.substr(0, dot);
    column = ColumnName.substr(dot + 1);
  }
  for (TUsedRelation& used : query->FUsed) {
    TBdxRelation& relation = used.Source->GetRelation();
    if (!table.empty() && !used.Source->AnswersTo(table)) continue;
    int fieldNo = relation.FindColumn(column);
    if (fieldNo <= 0) continue;
    TOuterReference reference;
    reference.Variable = std::make_unique<TBdxSqlVariable>(ColumnName);
    reference.Variable->FDataType = relation.GetDataType(fieldNo)->GetNullableType(true);
    reference.Source = used.Source.get();
    reference.FieldNo = fieldNo;
    Variable = reference.Variable.get();
    query->FOuterReferences.push_back(std::move(reference));
    return true;
  }
  // Further out.
  return query->FOuterCallback &&
         query->FOuterCallback(query->FOuterUserData, ColumnName, Variable);
}

void TBdxQuery::RefreshOuterReferences() {
  for (TOuterReference& reference : FOuterReferences) {
    TBdxSqlVariable& variable = *reference.Variable;
    TBdxRelation& relation = reference.Source->GetRelation();
    if (reference.Source->IsNullRow() || !reference.Source->GetRecordBuffer()) {
      variable.FDataType->SetNull(variable.FValue);
      continue;
    }
    TBdxDataValue stored;
    relation.GetValue(reference.Source->GetRecordBuffer(), reference.FieldNo, stored);
    variable.FDataType->Assign(variable.FValue, stored, relation.GetDataType(reference.FieldNo));
  }
}

void TBdxQuery::SetupSubQueries(TBdxSqlNode* Node) {
  if (!Node) return;
  TSubQueryFinder finder;
  Node->TraverseDepthFirst(finder);
  auto setup = [&](const TBdxSqlQuery& Query, bool NeedsColumn, bool Split) {
    auto sub = std::make_unique<TSubQuery>();
    size_t before = FOuterReferences.size();
    sub->Query = std::make_unique<TBdxQuery>(
        *FDatabase,
        std::unique_ptr<TBdxSqlQuery>(static_cast<TBdxSqlQuery*>(Query.CreateCopy().release())));
    sub->Query->SetRequestedCursorType(tctStatic);
    sub->Query->SetSplitQuery(Split);
    sub->Query->SetOuterReferenceCallback(&TBdxQuery::OuterReference, this);
    int16_t result = sub->Query->SetupTables(*FParameters);
    if (result >= 0) result = sub->Query->InitExecution();
    if (result < 0) throw Services().CreateLastErrorExc();
    sub->Correlated = FOuterReferences.size() != before;
    // A value compared with a sub-query's rows, or taken from its row, is one column.
    if (NeedsColumn && sub->Query->ResultSet()->GetColumnCount() != 1) throw EBdxEngine(57);
    FSubQueries.push_back(std::move(sub));
    return FSubQueries.back().get();
  };
  for (TBdxSqlSubQueryComparison* predicate : finder.Found) {
    if (!predicate->FSubQuery) continue;
    TSubQuery* sub =
        setup(*predicate->FSubQuery, predicate->FComparisonOperator != tcoExists, true);
    sub->Predicate = predicate;
    predicate->FEvaluate = [this, sub](TBdxRelationIdxSet& Relations) {
      return EvaluateSubQuery(*sub, Relations);
    };
  }
  for (TBdxSimpleFactor* factor : finder.Scalars) {
    if (!factor->FSubQuery) continue;
    TSubQuery* sub = setup(*factor->FSubQuery, true, false);
    sub->Scalar = factor;
    // No row gives NULL: the value is of the nullable type of the first column.
    factor->FDataType = sub->Query->ResultSet()->GetDataType(1)->GetNullableType(true);
    factor->FEvaluateSubQuery = [this, sub](TBdxDataValue& Value, TBdxRelationIdxSet& Relations) {
      EvaluateScalarSubQuery(*sub, Value, Relations);
    };
  }
}

void TBdxQuery::RunSubQuery(TSubQuery& Sub, TBdxRelationIdxSet& Relations) {
  // The result may depend on every relation of this query's current row.
  for (const TUsedRelation& used : FUsed) Relations.set(static_cast<size_t>(used.RltnIdx & 0xFF));
  if (!Sub.Correlated && Sub.Executed) return;
  RefreshOuterReferences();
  if (Sub.Query->Execute() < 0) throw Services().CreateLastErrorExc();
  Sub.Executed = true;
  TBdxResultSet& result = *Sub.Query->ResultSet();
  Sub.HasRows = result.GetRecordCount() > 0;
  Sub.Values.clear();
  if (Sub.Predicate && Sub.Predicate->FComparisonOperator == tcoExists) return;
  Sub.Type = result.GetDataType(1);
  std::vector<uint8_t> record(static_cast<size_t>(result.GetRecordSize()));
  for (int32_t row = 1; row <= result.GetRecordCount(); ++row) {
    int16_t code = result.ReadRecord(row, record.data());
    if (code < 0) throw EBdxEngine(static_cast<int16_t>(-code));
    TBdxDataValue stored, value;
    result.GetValue(record.data(), 1, stored);
    Sub.Type->Assign(value, stored, Sub.Type);
    Sub.Values.push_back(std::move(value));
  }
}

void TBdxQuery::RunSplitQueries() {
  TBdxRelationIdxSet relations;
  for (auto& sub : FSubQueries) {
    if (sub->Predicate && !sub->Correlated) RunSubQuery(*sub, relations);
  }
}

void TBdxQuery::EvaluateScalarSubQuery(TSubQuery& Sub, TBdxDataValue& Value,
                                       TBdxRelationIdxSet& Relations) {
  RunSubQuery(Sub, Relations);
  const TBdxDataType* type = Sub.Scalar->FDataType;
  if (Sub.Values.size() > 1) {
    throw EBdxEngine(135, FormatArgs{"The sub-query " + Utf16ToUtf8(Sub.Scalar->GetSqlText()) +
                                     " gives more than one row"});
  }
  if (Sub.Values.empty()) {
    type->SetNull(Value);
    return;
  }
  TBdxDataType::Convert(Sub.Values.front(), Sub.Type, Value, type, true);
}

int TBdxQuery::EvaluateSubQuery(TSubQuery& Sub, TBdxRelationIdxSet& Relations) {
  RunSubQuery(Sub, Relations);
  TBdxSqlSubQueryComparison& predicate = *Sub.Predicate;
  TBdxComparisonOperator op = predicate.FComparisonOperator;
  if (op == tcoExists) return Sub.HasRows ? 1 : 0;
  TBdxDataValue left;
  CalculateExpression(*predicate.FExpressionLeft, left, Relations);
  const TBdxDataType* leftType = predicate.FExpressionLeft->FDataType;
  // IN is "= ANY"; a comparison without ANY or ALL takes the sub-query's single row.
  const bool all = predicate.FIsAll;
  if (op == tcoIn) op = tcoEqual;
  bool unknown = false;
  for (const TBdxDataValue& value : Sub.Values) {
    int c = TBdxDataType::Compare(left, leftType, value, Sub.Type);
    int truth;
    if (c == kCompareNotComparable) {
      truth = 2;
    } else {
      bool holds = false;
      switch (op) {
        case tcoEqual:
          holds = c == kCompareEqual;
          break;
        case tcoUnequal:
          holds = c != kCompareEqual;
          break;
        case tcoLess:
          holds = c == kCompareLess;
          break;
        case tcoLessOrEqual:
          holds = c != kCompareGreater;
          break;
        case tcoGreater:
          holds = c == kCompareGreater;
          break;
        case tcoGreaterOrEqual:
          holds = c != kCompareLess;
          break;
        default:
          throw EBdxEngine(187, FormatArgs{Utf16ToUtf8(predicate.GetSqlText())});
      }
      truth = holds ? 1 : 0;
    }
    if (truth == 2) unknown = true;
    if (!all && truth == 1) return 1;
    if (all && truth == 0) return 0;
  }
  if (unknown) return 2;
  return all ? 1 : 0;
}

}  // namespace brindex
