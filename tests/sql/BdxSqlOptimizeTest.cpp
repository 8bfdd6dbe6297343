// The rewrites of search conditions (parentheses of one factor, a lone parenthesised
// condition, the equal-or-both-NULL pattern) and the preparation options that change
// comparisons (jokers, case-insensitive comparison).
#include <gtest/gtest.h>

#include <string>

#include "BdxDataTypes.h"
#include "BdxSqlVisitors.h"
#include "SqlEvaluationSupport.h"

namespace brindex {
namespace {

using namespace sqltest;

// The optimized condition as text, with "<=>" marking a tcoEqualNull factor.
std::string Optimized(const std::string& Text) {
  // Optimize rewrites the parsed tree in place. The printout then follows the OR chain of
  // FSearchCondition links and, within each link, the AND chain of FBooleanTerm links.
  auto condition = ParseConditionText(Text);
  condition->Optimize();
  std::string text;
  for (TBdxSearchCondition* link = condition.get(); link; link = link->FSearchCondition.get()) {
    if (!text.empty()) text += " OR ";
    for (TBdxBooleanTerm* term = link->FBooleanTerm.get(); term; term = term->FBooleanTerm.get()) {
      // AND goes before every term except the first one of its OR link.
      if (term != link->FBooleanTerm.get()) text += " AND ";
      TBdxBooleanFactor& factor = *term->FBooleanFactor;
      // A tcoEqualNull factor is printed here from its two sides, joined by <=>. Any other factor
      // prints itself.
      if (factor.FComparisonOperator == tcoEqualNull) {
        text += Utf16ToUtf8(factor.FExpressionLeft->GetSqlText() + u" <=> " +
                            factor.FExpressionRight->GetSqlText());
      } else {
        text += Utf16ToUtf8(factor.GetSqlText());
      }
    }
  }
  return text;
}

// Parentheses around a single factor or a whole condition are dropped, a double NOT cancels, and
// NOT over an OR keeps its parentheses. The equal-or-both-NULL pattern folds into one factor only
// when its two IS NULL tests name exactly the two compared sides, in either order, and nothing
// else is joined to them. NOT a <> b folds like an equality, while NOT a = b does not fold.
TEST(TBdxSearchCondition, Optimize) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"(a = 1)", "[a] = 1"},
      {"NOT (a = 1)", "NOT [a] = 1"},
      {"NOT (NOT a = 1)", "[a] = 1"},
      {"((a = 1))", "[a] = 1"},
      {"(a = 1 OR b = 2)", "[a] = 1 OR [b] = 2"},
      {"((a = 1 OR b = 2))", "[a] = 1 OR [b] = 2"},
      {"NOT (a = 1 OR b = 2)", "NOT ([a] = 1 OR [b] = 2)"},
      {"c = 3 AND (a = 1) AND NOT (b = 2)", "[c] = 3 AND [a] = 1 AND NOT [b] = 2"},
      {"c = 3 AND (a = 1 OR (b = 2))", "[c] = 3 AND ([a] = 1 OR [b] = 2)"},
      {"a = b OR a IS NULL AND b IS NULL", "[a] <=> [b]"},
      {"NOT a <> b OR b IS NULL AND a IS NULL", "[a] <=> [b]"},
      {"c = 1 OR (a + 1 = b OR a + 1 IS NULL AND b IS NULL)", "[c] = 1 OR [a] + 1 <=> [b]"},
      {"a = b OR a IS NULL AND c IS NULL", "[a] = [b] OR [a] IS NULL AND [c] IS NULL"},
      {"a = b OR a IS NULL AND b IS NULL AND c = 1",
       "[a] = [b] OR [a] IS NULL AND [b] IS NULL AND [c] = 1"},
      {"NOT a = b OR a IS NULL AND b IS NULL", "NOT [a] = [b] OR [a] IS NULL AND [b] IS NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(Optimized(c.text), c.expected) << c.text;
}

// After Optimize folds each text, evaluation on literals gives two-valued results: NULL against
// NULL is true, and 1 against NULL is false rather than unknown.
TEST(TBdxSearchCondition, EqualOrBothNull) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"NULL = NULL OR NULL IS NULL AND NULL IS NULL", "true"},
      {"1 = NULL OR 1 IS NULL AND NULL IS NULL", "false"},
      {"2 = 2 OR 2 IS NULL AND 2 IS NULL", "true"},
      {"NOT (2 = 3 OR 2 IS NULL AND 3 IS NULL)", "true"},
  };
  for (const Case& c : cases) {
    auto condition = ParseConditionText(c.text);
    condition->Optimize();
    // The empty context has no row sources, which these literal-only texts do not need.
    PrepareSearchCondition(*condition, {});
    TBdxRelationIdxSet relations;
    EXPECT_EQ(TruthText(EvaluateSearchCondition(*condition, relations)), std::string(c.expected))
        << c.text;
  }
}

TEST(TBdxSearchCondition, CaseInsensitiveOption) {
  TBdxSqlVariableList parameters;
  // :p is bound to this entry: a string of length 10 with the collation named Brindex_CS, holding
  // abc.
  TBdxSqlVariable& p = parameters.FindOrAdd(u"p");
  p.FDataType = GetStringType(ctString, 10, u"Brindex_CS", true, 6);
  p.FDataType->SetWideString(p.FValue, std::u16string(u"abc"));
  // Parses a text, binds its parameters through TBdxInitNodesVisitor before prepare, prepares with
  // the given options, and evaluates once without any row.
  auto truth = [&](const char* Text, TBdxPrepareOptions Options) {
    auto condition = ParseConditionText(Text);
    TBdxInitNodesVisitor init(&parameters);
    condition->TraverseDepthFirst(init);
    TBdxSqlPrepareContext context;
    context.Options = Options;
    PrepareSearchCondition(*condition, context);
    TBdxRelationIdxSet relations;
    return std::string(TruthText(EvaluateSearchCondition(*condition, relations)));
  };
  // Without options, the parameter's collation decides, and abc differs from ABC.
  EXPECT_EQ(truth(":p = 'ABC'", 0), "false");
  // tpoCaseInsensitive makes both = and an IN list match regardless of letter case.
  EXPECT_EQ(truth(":p = 'ABC'", tpoCaseInsensitive), "true");
  EXPECT_EQ(truth(":p IN ('x', 'ABC')", tpoCaseInsensitive), "true");
  EXPECT_EQ(truth(":p LIKE 'AB%'", tpoCaseInsensitive), "false") << "LIKE keeps the collation";
}

}  // namespace
}  // namespace brindex
