// Computing expressions and search conditions without tables: arithmetic with its result
// types and range errors, comparisons with NULL, three-valued logic, BETWEEN, IN, LIKE
// and HAS, each as a table of (text, expected).
#include <gtest/gtest.h>

#include <string>

#include "BdxDataTypes.h"
#include "BdxSqlVisitors.h"
#include "LikeReference.h"
#include "SqlEvaluationSupport.h"

namespace brindex {
namespace {

using namespace sqltest;

// Compute returns the value as text. The cases show that operators of equal rank group left to
// right: 8/4/2 = 1 and 10-2-3-4 = 1. MOD takes the sign of the dividend (-7 MOD 3 = -1). / on
// integers can give a fraction. + joins strings. NULL spreads through arithmetic. The last case
// lands exactly on the 64-bit maximum.
TEST(TBdxSqlEvaluation, ArithmeticValues) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"8 / 4 / 2", "1"},      {"2 - 3 - 4", "-5"},
      {"2 - 3 + 4", "3"},      {"10 - 2 - 3 - 4", "1"},
      {"1 + 2 * 3", "7"},      {"(1 + 2) * 3", "9"},
      {"-(2 - 5)", "3"},       {"7 DIV 2", "3"},
      {"7 MOD 3", "1"},        {"-7 MOD 3", "-1"},
      {"1.5 * 2", "3"},        {"1 / 4", "0.25"},
      {"'ab' + 'cd'", "abcd"}, {"NULL + 1", "NULL"},
      {"2 * NULL", "NULL"},    {"9223372036854775806 + 1", "9223372036854775807"},
  };
  // The failing text is streamed into each failure message.
  for (const Case& c : cases) EXPECT_EQ(Compute(c.text), c.expected) << c.text;
}

// ErrorCode runs the lambda and returns the code of the error it raised, copying the message when
// given a string. A zero divisor gives 178 for /, DIV, MOD and a float dividend. Overflow gives 43
// both up and down, and for integer and float products. Arithmetic other than + on strings gives
// 44, and an unknown name gives 50.
TEST(TBdxSqlEvaluation, ArithmeticErrors) {
  struct Case {
    const char* text;
    int code;
  };
  const Case cases[] = {
      {"1 / 0", 178},
      {"1 DIV 0", 178},
      {"1 MOD 0", 178},
      {"1.5 / 0", 178},
      {"9223372036854775807 + 1", 43},
      {"-9223372036854775807 - 2", 43},
      {"4611686018427387904 * 2", 43},
      {"1e300 * 1e300", 43},
      {"'a' * 2", 44},
      {"'a' - 'b'", 44},
      {"x + 1", 50},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(ErrorCode([&] { Compute(c.text); }, &message), c.code) << c.text << ": " << message;
  }
  std::string message;
  // Multiplication binds first, so 9223372036854775807 * 3 overflows before the addition. The
  // message names that subexpression written without spaces.
  ErrorCode([&] { Compute("1 + 9223372036854775807 * 3"); }, &message);
  EXPECT_NE(message.find("9223372036854775807*3"), std::string::npos) << message;
}

// Evaluate returns true, false or unknown. A false side decides AND, and a true side decides OR,
// whichever side it is on. Otherwise an unknown side makes the result unknown. BETWEEN includes
// both bounds, and reversed bounds give false. In these cases, comparing strings ignores case, and
// integers compare with floats.
TEST(TBdxSqlEvaluation, ComparisonsAndLogic) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"1 = 1", "true"},
      {"1 = 2", "false"},
      {"1 <> 2", "true"},
      {"1 < 2 AND 2 <= 2 AND 3 > 2 AND 3 >= 3", "true"},
      {"NULL = NULL", "unknown"},
      {"1 = NULL", "unknown"},
      {"NOT 1 = NULL", "unknown"},
      {"NULL IS NULL", "true"},
      {"1 IS NULL", "false"},
      {"1 IS NOT NULL", "true"},
      {"1 = 2 AND 1 = NULL", "false"},
      {"1 = NULL AND 1 = 2", "false"},
      {"1 = NULL AND 1 = 1", "unknown"},
      {"1 = 1 OR 1 = NULL", "true"},
      {"1 = NULL OR 1 = 1", "true"},
      {"1 = NULL OR 1 = 2", "unknown"},
      {"NOT (1 = 2 OR 2 = 2)", "false"},
      {"4 BETWEEN 3 AND 5", "true"},
      {"3 BETWEEN 3 AND 5", "true"},
      {"5 BETWEEN 3 AND 5", "true"},
      {"4 BETWEEN 5 AND 3", "false"},
      {"6 NOT BETWEEN 3 AND 5", "true"},
      {"NULL BETWEEN 3 AND 5", "unknown"},
      {"3 IN (1, 2, 3)", "true"},
      {"3 IN (5, NULL)", "unknown"},
      {"3 IN (NULL, 5)", "false"},
      {"3 IN (NULL, 3)", "true"},
      {"3 NOT IN (1, 2)", "true"},
      {"'abc' = 'ABC'", "true"},
      {"'b' > 'A'", "true"},
      {"1.5 > 1", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(Evaluate(c.text), c.expected) << c.text;
}

// LIKE uses % and _, and ESCAPE makes the next character literal. A NULL operand makes LIKE false
// rather than unknown, so NOT turns it true. HAS is case-sensitive, and an empty search text gives
// false. Comparing a number with a string, by LIKE or =, raises 44.
TEST(TBdxSqlEvaluation, LikeAndHas) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"'' LIKE '%'", "true"},
      {"'' LIKE '%%'", "false"},
      {"'abc' LIKE 'a_c'", "true"},
      {"'ac' LIKE 'a_c'", "false"},
      {"'10%' LIKE '10\\%' ESCAPE '\\'", "true"},
      {"'100' LIKE '10\\%' ESCAPE '\\'", "false"},
      {"'100' LIKE '10%'", "true"},
      {"NULL LIKE '%'", "false"},
      {"NOT NULL LIKE '%'", "true"},
      {"'abc' LIKE NULL", "false"},
      {"'Abc' HAS 'b'", "true"},
      {"'Abc' HAS 'B'", "false"},
      {"'Abc' HAS ''", "false"},
      {"NULL HAS 'a'", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(Evaluate(c.text), c.expected) << c.text;
  EXPECT_EQ(ErrorCode([] { Evaluate("1 LIKE 'a'"); }), 44);
  EXPECT_EQ(ErrorCode([] { Evaluate("'a' = 1"); }), 44);
}

TEST(TBdxSqlEvaluation, ManyWildcardsStayFast) {
  // The pattern is 2000 % signs and then b, tested against 5000 a's. The answer has to be false,
  // and the test only passes if matching finishes in reasonable time.
  std::string pattern(2000, '%');
  pattern += "b";
  std::string text(5000, 'a');
  EXPECT_EQ(Evaluate("'" + text + "' LIKE '" + pattern + "'"), "false");
}

// The condition :v LIKE :p, with :v of a string type under a collation and :p taking the
// type of :v, agrees with the literal reading of the rules (ANSI values are compared as
// they read back from their code page).
TEST(TBdxSqlEvaluation, LikeAgreesWithTheLiteralRules) {
  // The fixed seed makes the random sample repeatable. Each of three collation names, one of them
  // empty, is paired with both the wide and the ANSI string type.
  testing::LikeSample sample(4711);
  for (const char16_t* name : {u"Hungarian_ci_as", u"Hungarian_CS_AS", u""}) {
    const TBdxCollation& collation = TBdxCollation::Get(name);
    for (int16_t code : {int16_t(ctWideString), int16_t(ctString)}) {
      TBdxSqlVariableList parameters;
      TBdxSqlVariable& v = parameters.FindOrAdd(u"v");
      // Only :v is typed, as a nullable string of length 50 under the collation. :p gets its type
      // from Prepare, and the assert checks it got exactly v's type.
      v.FDataType = GetStringType(code, 50, name, true, 6);
      // Order matters: parse, then the init visitor registers :v and :p in parameters, then
      // prepare. This happens once per type, and all 1500 evaluations reuse it.
      auto condition = ParseConditionText(":v LIKE :p");
      TBdxInitNodesVisitor init(&parameters);
      condition->TraverseDepthFirst(init);
      PrepareSearchCondition(*condition, {});
      TBdxSqlVariable& p = *parameters.Find(u"p");
      ASSERT_EQ(p.FDataType, v.FDataType);
      auto* type = static_cast<const TBdxStringType*>(v.FDataType);
      int matches = 0;
      for (int i = 0; i < 1500; ++i) {
        // Both texts are stored through the string type and read back through Text. The reference
        // therefore gets what the ANSI type kept, not what was picked.
        type->StoreText(v.FValue, sample.Pick(sample.Random()() % 9, false));
        type->StoreText(p.FValue, sample.Pick(sample.Random()() % 6, true));
        std::u16string value = type->Text(v.FValue), pattern = type->Text(p.FValue);
        bool expected = testing::LikeReference(collation, value, 0, pattern, 0);
        matches += expected;
        ASSERT_EQ(EvaluateSearchCondition(*condition), expected)
            << Utf16ToUtf8(pattern) << " / " << Utf16ToUtf8(value) << " / " << Utf16ToUtf8(name)
            << " / " << code;
      }
      // Counting the matches guards against a sample where LIKE is almost always false, which
      // would make the agreement hollow.
      EXPECT_GT(matches, 50) << "the sample must contain matches";
    }
  }
}

}  // namespace
}  // namespace brindex
