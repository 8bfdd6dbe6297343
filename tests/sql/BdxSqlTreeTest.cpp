// The statement tree beyond parsing: visitors, copies that do not share children, and the
// select expression's own operations.
#include <gtest/gtest.h>

#include "BdxSqlVisitors.h"
#include "SqlTestSupport.h"

namespace brindex {
namespace {

// Follows the query's table expression, then its term, then its primitive, to reach the first
// select. The reference dynamic_casts throw std::bad_cast if the statement is not a query or the
// primitive is not a select expression.
TBdxSqlSelectExpression& FirstSelect(TBdxSqlCommand& Command) {
  auto& query = dynamic_cast<TBdxSqlQuery&>(Command);
  return dynamic_cast<TBdxSqlSelectExpression&>(
      *query.FTableExpression->FTableTerm->FTablePrimitive);
}

TEST(SqlTree, VisitorsReachEveryFactorIncludingSubQueries) {
  auto command = sqltest::ParseOne(
      "select a, :p from t where b in (select :q from u where u.c = t.c) and d = :r");
  TBdxSqlVariableList parameters;
  // Running the init visitor first is what the second count depends on. After it, the test expects
  // all eight factors to have FVariables set.
  TBdxInitNodesVisitor init(&parameters);
  command->TraverseDepthFirst(init);
  int factors = 0, bound = 0;
  // The counting visitor is an unnamed local struct, so it writes through pointers into the test's
  // locals.
  struct : TBdxSyntaxNodeVisitor {
    int *factors, *bound;
    void PerformOperation(TBdxSqlNode& Node) override {
      if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node)) {
        ++*factors;
        *bound += factor->FVariables != nullptr;
      }
    }
  } counter;
  counter.factors = &factors;
  counter.bound = &bound;
  command->TraverseDepthFirst(counter);
  EXPECT_EQ(factors, 8);
  EXPECT_EQ(bound, 8);

  auto& query = dynamic_cast<TBdxSqlQuery&>(*command);
  EXPECT_FALSE(query.IsCorrelated());
  TBdxReplaceOuterAliasVisitor outer(u"t", u"T1");
  // The rewrite reaches into the subquery. The printed text brackets each name, so the search
  // string is "[u.c] = [T1.c]".
  command->TraverseDepthFirst(outer);
  EXPECT_NE(sqltest::SqlText(*command).find("[u.c] = [T1.c]"), std::string::npos);
}

TEST(SqlTree, CopiesOwnTheirChildren) {
  auto command = sqltest::ParseOne("select a + 1 as x from t where b = 2 group by a");
  // The copy is taken before the original is changed. The original's later edits must then leave
  // the copy's text, element count and labels as parsed, which shows the two trees share no
  // children.
  auto copy = command->CreateCopy();
  TBdxSqlSelectExpression& original = FirstSelect(*command);
  TBdxSqlSelectExpression& copied = FirstSelect(*copy);
  EXPECT_TRUE(copied.IsAggregated());
  original.RemoveSelectElement(0);
  // Extracting hands the where condition to the caller and leaves the original's field empty.
  auto where = original.ExtractSearchCondition();
  EXPECT_FALSE(original.FSearchCondition);
  EXPECT_EQ(where->GetSqlText(), u"[b] = 2");
  EXPECT_EQ(sqltest::SqlText(*copy), "SELECT [a] + 1 AS [x] FROM [t] WHERE [b] = 2 GROUP BY [a]");
  EXPECT_EQ(copied.SelectElementCount(), 1);
  EXPECT_EQ(copied.FLabelList.size(), 1u);
}

TEST(SqlTree, FactorsCompareSyntactically) {
  TSqlParser parser;
  parser.SetStatementText(u"a = b or a is null and b is null");
  auto condition = parser.ParseCondition(nullptr);
  // The condition parses as "a = b" or ("a is null" and "b is null"). The top term's factor is the
  // equality, and the chained FSearchCondition begins with "a is null".
  const TBdxBooleanFactor& equal = *condition->FBooleanTerm->FBooleanFactor;
  const TBdxBooleanFactor& isNull = *condition->FSearchCondition->FBooleanTerm->FBooleanFactor;
  EXPECT_TRUE(equal.FExpressionLeft->IsSyntacticallyEqual(*isNull.FExpressionLeft));
  // The left sides are both "a" and compare equal. The equality's right side, "b", differs from
  // "a".
  EXPECT_FALSE(equal.FExpressionRight->IsSyntacticallyEqual(*isNull.FExpressionLeft));
  EXPECT_TRUE(equal.FExpressionLeft->SingleFactor()->IsSyntacticallyEqual(
      *isNull.FExpressionLeft->SingleFactor()));
}

}  // namespace
}  // namespace brindex
