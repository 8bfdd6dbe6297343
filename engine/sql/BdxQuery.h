// The engine side of one query (a SELECT or a table expression of a statement): it opens
// the relations the query reads, binds the statement tree to them, sets up the result
// relation by kind of table expression, builds the execution plan and fills the result.
//
// Life: SetupTables -> InitExecution -> Execute (again after parameter changes) ->
// Unprepare. Each step answers 0 or a negated engine code with the last error recorded
// in the services; none raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxExpression.h"
#include "BdxGroupResultTable.h"
#include "BdxQueryExecPlan.h"
#include "BdxResultSet.h"
#include "BdxSqlCommand.h"
#include "BdxSqlDatabase.h"
#include "BdxSqlEvaluation.h"

namespace brindex {

enum TBdxQueryType : uint8_t { tqtDirect, tqtUnion, tqtIntersect, tqtSimple, tqtGrouping };

enum TBdxCursorType : uint8_t {
  tctUnspecified,
  tctStatic,
  tctFirehouse,
  tctKeySet,
  tctLiveResult,
};

class TBdxQuery {
 public:
  TBdxQuery(TBdxSqlDatabase& Database, std::unique_ptr<TBdxSqlQuery> SqlQuery);
  ~TBdxQuery();
  TBdxQuery(const TBdxQuery&) = delete;
  TBdxQuery& operator=(const TBdxQuery&) = delete;

  // Opens the relations, binds the select list (first pass) and creates the result.
  int16_t SetupTables(TBdxSqlVariableList& Parameters);
  // Binds the conditions (second pass) and builds the plan.
  int16_t InitExecution();
  // Fills the result: 0, or the negated engine code (the result is then empty).
  int32_t Execute();
  // Frees the result relation and the temporaries of the query.
  void Unprepare();

  int ResultRltnIdx() const { return FResultRltnIdx; }
  // The result as a result set; null for TABLE name read live (a virtual relation). For
  // a grouped query that is not part of another, the intermediate result: it holds the
  // same rows as the result table, which a cursor may have edited since.
  TBdxResultSet* ResultSet() const { return FResultSet; }
  // The result relation whatever its kind; null before set-up.
  TBdxRelation* ResultRelation() const {
    return FResultRltnIdx > 0 ? FDatabase->GetRelation(FResultRltnIdx) : nullptr;
  }
  TBdxSqlQuery& SqlQuery() const { return *FSqlQuery; }
  TBdxQueryExecutionPlan* Plan() const { return FPlan.get(); }
  TBdxQueryType QueryType() const { return FQueryType; }
  bool IsSelect() const;
  bool IsTableReference() const;
  void SetRequestedCursorType(TBdxCursorType Type) { FRequestedCursorType = Type; }
  // A part of an enclosing query computed before it (the sub-query of an IN, EXISTS, ANY,
  // SOME or ALL predicate, or an operand of a set operation): its result is named from
  // "SplitQuery".
  void SetSplitQuery(bool Value) { FSplitQuery = Value; }
  // Names this query does not know are asked of the enclosing query (correlation).
  void SetOuterReferenceCallback(TBdxOuterReferenceCallback Callback, void* UserData) {
    FOuterCallback = Callback;
    FOuterUserData = UserData;
  }

  TBdxCursorType FRequestedCursorType = tctLiveResult;
  uint8_t FLiveResultIndexNo = 255;

 private:
  struct TUsedRelation {
    int RltnIdx = 0;
    std::u16string InternalName;
    std::u16string Alias;
    std::unique_ptr<TBdxQuerySource> Source;
  };

  TBdxServices& Services() const { return FDatabase->Services(); }
  TBdxSqlSelectExpression* SelectExpression() const;
  // Opens the tables of the FROM list (a table named twice gets a virtual relation under
  // its alias) and makes a row source for each.
  void OpenTables(TBdxSqlSelectExpression& Select);
  int OpenReference(TBdxSqlTableReference& Reference);
  // Replaces "*" and "t.*" by one column reference per column.
  void ExpandStars(TBdxSqlSelectExpression& Select);
  void SetupSelect(TBdxSqlSelectExpression& Select, TBdxSqlVariableList& Parameters);
  // TABLE name for a live cursor: a virtual relation over the table (always its current
  // records), in the order of an index found or made for the ORDER BY.
  void SetupTableResult(TBdxSqlTableSimplePrimitive& Table);
  // The GROUP BY rules: with aggregates every other select element is a GROUP BY
  // expression, and every GROUP BY expression is a select element (code 172 otherwise);
  // fills the key columns.
  void CheckGroupBy(TBdxSqlSelectExpression& Select, bool Aggregated);
  // A result column showing a base column (nullable unless KeepDefinition).
  std::unique_ptr<TBdxColumnDef> DataColumn(const TBdxSimpleFactor& Factor,
                                            bool KeepDefinition) const;
  // The plain column that MAX, MIN, FIRST or LAST aggregates, else null. Its column is
  // a nullable copy of that column's.
  static TBdxSimpleFactor* AggregatedColumn(const TBdxExpression& Expression);
  void PrepareConditions(TBdxSqlSelectExpression& Select);
  void BuildPlan(TBdxSqlSelectExpression& Select);
  // The index and key range of every relation node from the ratings of the ON conditions
  // and the WHERE.
  void ChooseIndexes(TBdxSqlSelectExpression& Select);
  // A query of one relation whose ORDER BY an index of that relation has: the plan walks
  // that index (the one the WHERE chose, or any when there is no WHERE) and the result
  // keeps the rows in the order they come instead of sorting them.
  void UseOrderIndex(TBdxSqlSelectExpression& Select);
  void RateReference(const TBdxSqlTableReference& Reference, bool NullSide, bool RightOfOuter,
                     std::vector<struct TBdxTableRating>& Ratings);
  void AddReference(const TBdxSqlTableReference& Reference);
  TBdxSqlPrepareContext Context() const;
  std::u16string SortText() const;

  // Set operations: every primitive of the table expression is a query of its own; the
  // rows of the operands are combined left to right (INTERSECT before UNION and EXCEPT).
  struct TRows;
  void SetupSetOperation(TBdxSqlVariableList& Parameters);
  void ExecuteSetOperation();
  TRows EvaluateExpression(TBdxSqlTableExpression& Expression, size_t& Operand, bool WithRows);
  TRows EvaluateTerm(TBdxSqlTableTerm& Term, size_t& Operand, bool WithRows);
  TRows OperandRows(size_t Operand, bool WithRows);
  enum class TSetOp : uint8_t { Union, Except, Intersect };
  TRows Combine(TRows Left, TRows Right, TSetOp Op, bool All,
                const TBdxSqlCorrespondingFields& Corresponding, bool WithRows);

  // Sub-queries of the conditions (IN, EXISTS, comparisons with ANY, ALL or a
  // sub-query), each run as a query of its own; correlated ones read the current row of
  // this query through variables.
  struct TSubQuery {
    TBdxSqlSubQueryComparison* Predicate = nullptr;  // a predicate's sub-query, or
    TBdxSimpleFactor* Scalar = nullptr;              // a scalar sub-query's factor
    std::unique_ptr<TBdxQuery> Query;
    bool Correlated = false;
    bool Executed = false;
    // The first column of the sub-query's rows (read again when correlated).
    std::vector<TBdxDataValue> Values;
    const TBdxDataType* Type = nullptr;
    bool HasRows = false;
  };
  struct TOuterReference {
    std::unique_ptr<TBdxSqlVariable> Variable;
    TBdxQuerySource* Source = nullptr;
    int FieldNo = 0;
  };
  // The sub-queries of a condition or an expression (not those nested in them).
  void SetupSubQueries(TBdxSqlNode* Node);
  // Runs the sub-query when it has not run yet or is correlated; reads its first column.
  void RunSubQuery(TSubQuery& Sub, TBdxRelationIdxSet& Relations);
  // Runs the predicates' sub-queries that read nothing of this query's rows, before the
  // rows of this query are looked at.
  void RunSplitQueries();
  int EvaluateSubQuery(TSubQuery& Sub, TBdxRelationIdxSet& Relations);
  void EvaluateScalarSubQuery(TSubQuery& Sub, TBdxDataValue& Value, TBdxRelationIdxSet& Relations);
  static bool OuterReference(void* UserData, const std::u16string& ColumnName,
                             TBdxSqlVariable*& Variable);
  void RefreshOuterReferences();

  TBdxSqlDatabase* FDatabase;
  std::vector<std::unique_ptr<TSubQuery>> FSubQueries;
  std::vector<TOuterReference> FOuterReferences;  // columns of this query that sub-queries read
  TBdxOuterReferenceCallback FOuterCallback = nullptr;  // of the enclosing query
  void* FOuterUserData = nullptr;
  std::vector<std::unique_ptr<TBdxQuery>> FOperands;
  std::unique_ptr<TBdxSqlQuery> FSqlQuery;
  TBdxQueryType FQueryType = tqtSimple;
  bool FSplitQuery = false;
  std::u16string FResultBaseName = u"SimpleResultSet";  // the result's temporary name
  std::vector<TUsedRelation> FUsed;                     // FROM order
  bool FOuterJoins = false;
  std::vector<int> FGroupKeyColumns;
  std::vector<std::unique_ptr<TBdxExpression>> FOwnedBounds;  // bounds the ratings made
  TBdxRelationIdxSet FNullSide;      // relations an outer join may give as empty rows
  TBdxRelationIdxSet FRightOfOuter;  // relations on the right of a right or full join
  std::vector<int> FTemporaries;     // relation indexes this query registered
  std::vector<int> FHeld;            // relation indexes this query holds (HoldRelation)
  std::unique_ptr<TBdxQueryExecutionPlan> FPlan;
  // The result set: the result, or the intermediate result of a grouped query whose
  // result is FGroupTable. Both are owned by the database under their relation indexes.
  TBdxResultSet* FResultSet = nullptr;
  int FResultRltnIdx = 0;
  TBdxGroupResultTable* FGroupTable = nullptr;  // under FResultRltnIdx
  int FIntermediateRltnIdx = 0;                 // FResultSet's when there is a FGroupTable
  TBdxSqlVariableList* FParameters = nullptr;   // not owned
};

}  // namespace brindex
