// The function library, CASE, CAST and the aggregates, as tables of (expression, value,
// result type) and of wrong expressions with their codes; aggregates are fed rows through
// a parameter that plays the column.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BdxDataTypes.h"
#include "BdxSqlFunctionLibrary.h"
#include "BdxSqlVisitors.h"
#include "SqlEvaluationSupport.h"

namespace brindex {
namespace {

using namespace sqltest;

// The type check is skipped when type is null.
struct ValueCase {
  const char* text;
  const char* expected;
  const char* type = nullptr;  // SQL name of the result type, when it matters
};

// Compute fills in the SQL name of the result type. ASSERT stops a table at its first expression
// that raises an error. A wrong value or type is only reported, and the loop goes on.
void ExpectValues(const std::vector<ValueCase>& Cases) {
  for (const ValueCase& c : Cases) {
    std::string type, value;
    std::string message;
    int code = ErrorCode([&] { value = Compute(c.text, &type); }, &message);
    ASSERT_EQ(code, 0) << c.text << ": " << message;
    EXPECT_EQ(value, c.expected) << c.text;
    if (c.type) {
      EXPECT_EQ(type, c.type) << c.text;
    }
  }
}

// The cases fix these rules. ABS returns DOUBLE even for an integer. LOG and SQRT outside their
// domain give NULL, not an error. ROUND takes half to even (2.5→2, 3.5→4), and negative digits
// round left of the point (1234, -2 → 1200). STR's later arguments are width, decimals, thousands
// separator, fill and decimal separator: STR(-5, 6, 1, '', '*') pads -5.0 to six characters with
// *. DIGITSTR drops the sign and fraction of -120.7.
TEST(TSqlStdFunction, NumberFunctions) {
  ExpectValues({
      {"ABS(-2.5)", "2.5", "DOUBLE"},
      {"ABS(-3)", "3", "DOUBLE"},
      {"CEILING(2.1)", "3"},
      {"FLOOR(-2.1)", "-3"},
      {"CEILING(3000000000.5)", "NULL"},
      {"INT(-2.7)", "-2"},
      {"FRAC(2.75)", "0.75"},
      {"EXP(0)", "1"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"SQRT(-1)", "NULL"},
      {"SQRT(16)", "4"},
      {"ROUND(2.5, 0)", "2"},
      {"ROUND(3.5, 0)", "4"},
      {"ROUND(1234, -2)", "1200"},
      {"ROUND(1.2345, 2)", "1.23"},
      {"REALVAL('12.5')", "12.5"},
      {"RANDOM(1)", "0", "BigInt"},
      {"ABS(NULL)", "NULL"},
      {"STR(1234567.891, 0, 2, ',')", "1,234,567.89"},
      {"STR(-5, 6, 1, '', '*')", "**-5.0"},
      {"STR(2.5, 0, 1, '', ' ', ',')", "2,5"},
      {"STR(42)", "42", "VARCHAR(40)"},
      {"DIGITSTR(-120.7)", "one*two*zero"},
      {"DIGITSTR(0)", "zero"},
      {"DIGITSTR(99999999999)", "two*one*four*seven*four*eight*three*six*four*seven"},
  });
}

// Case mapping covers accented letters. Lengths count characters, so 'ő' is 1. SUBSTRING counts
// from 1: FROM 0 FOR 2 gives the empty string, and a start past the end or a count past the end is
// cut off. EXCHANGE leaves the text unchanged when the search is NULL or empty, and gives NULL for
// a NULL text. FILLSTR repeats the fill up to the length and never shortens. A negative NTIMES
// count gives the empty string.
TEST(TSqlStdFunction, TextFunctions) {
  ExpectValues({
      {"UPPER(NULL)", "NULL"},
      {"UPPER('árvíz')", "ÁRVÍZ"},
      {"LOWER('ÁB')", "áb"},
      {"LEN('')", "0", "Integer"},
      {"CHAR_LENGTH('ab c')", "4"},
      {"LENGTH('ő')", "1"},
      {"SUBSTRING('abcdef' FROM 3 FOR 2)", "cd"},
      {"SUBSTRING('abc' FROM 5)", ""},
      {"SUBSTRING('abc' FROM 2)", "bc"},
      {"SUBSTRING('abc' FROM 0 FOR 2)", ""},
      {"SUBSTRING('abc' FROM 2 FOR 10)", "bc"},
      {"SUBSTRING('abc' FROM NULL)", "NULL"},
      {"TRIM('  a  ')", "a"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
      {"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa"},
      {"TRIM(BOTH 'xy' FROM 'xyaxy')", "a"},
      {"LTRIM('  a ')", "a "},
      {"RTRIM('  a ')", "  a"},
      {"EXCHANGE('a-b-c', '-', '+-')", "a+-b+-c"},
      {"EXCHANGE('abc', NULL, 'x')", "abc"},
      {"EXCHANGE(NULL, 'a', 'x')", "NULL"},
      {"EXCHANGE('abc', '', 'x')", "abc"},
      {"FILLSTR('ab', '-', 5)", "ab---"},
      {"FILLSTR('ab', '-+', 7)", "ab-+-+-"},
      {"FILLSTR('abcdef', '-', 3)", "abcdef"},
      {"NTIMES('ab', 3)", "ababab", "VARCHAR(255)"},
      {"NTIMES('ab', -1)", ""},
      {"CHR(337)", "ő"},
      {"'x' + CHR(65)", "xA"},
  });
}

// Both the dotted and the dashed date literals are read. Date parts taken from a TIME are NULL,
// while time parts of a DATE are 0.
TEST(TSqlStdFunction, DateParts) {
  ExpectValues({
      {"EXTRACT(YEAR FROM DATE '31.12.2020')", "2020", "Integer"},
      {"EXTRACT(MONTH FROM DATE '2020-12-31')", "12"},
      {"EXTRACT(DAY FROM DATE '2020-12-31')", "31"},
      {"EXTRACT(WEEKDAY FROM DATE '2020-12-31')", "4"},
      {"EXTRACT(WEEKDAYNAME FROM DATE '2020-12-31')", "Thursday"},
      {"EXTRACT(WEEK FROM DATE '2020-12-31')", "53"},
      {"EXTRACT(WEEK FROM DATE '2021-01-04')", "1"},
      {"EXTRACT(HOUR FROM TIMESTAMP '2020-12-31 13:45:10.250')", "13"},
      {"EXTRACT(MINUTE FROM TIMESTAMP '2020-12-31 13:45:10.250')", "45"},
      {"EXTRACT(SECOND FROM TIMESTAMP '2020-12-31 13:45:10.250')", "10"},
      {"EXTRACT(MILLISECOND FROM TIMESTAMP '2020-12-31 13:45:10.250')", "250"},
      {"EXTRACT(HOUR FROM TIME '07:30')", "7"},
      {"EXTRACT(YEAR FROM TIME '07:30')", "NULL"},
      {"EXTRACT(HOUR FROM DATE '2020-12-31')", "0"},
      {"EXTRACT(YEAR FROM NULL)", "NULL"},
  });
  std::string type;
  // CURRENT_DATE must have type Date, and TODAY must give the same value.
  std::string today = Compute("CURRENT_DATE", &type);
  EXPECT_EQ(type, "Date");
  EXPECT_EQ(Compute("TODAY"), today);
  EXPECT_EQ(Evaluate("EXTRACT(YEAR FROM CURRENT_TIMESTAMP) >= 2024 AND NOW IS NOT NULL"), "true");
}

// A WHEN whose condition is unknown is not taken. An integer branch mixed with a float branch
// makes the result DOUBLE. A failed or out-of-range CAST gives NULL, but a NOT NULL target gives 0
// instead. CAST('12' AS INTEGER) + 1 has type BigInt.
TEST(TSqlStdFunction, CaseAndCast) {
  ExpectValues({
      {"CASE WHEN 1 = 2 THEN 'a' WHEN 2 = 2 THEN 'b' END", "b"},
      {"CASE WHEN 1 = 2 THEN 'a' ELSE 'c' END", "c"},
      {"CASE WHEN NULL = NULL THEN 1 ELSE 2 END", "2"},
      {"CASE 3 WHEN 1 THEN 'one' WHEN 3 THEN 'three' END", "three"},
      {"CASE WHEN 1 = 1 THEN 1 ELSE 2.5 END", "1", "DOUBLE"},
      {"CASE WHEN 1 = 1 THEN NULL ELSE 2 END", "NULL"},
      {"-CASE WHEN 1 = 1 THEN 4 END", "-4"},
      {"CAST('12' AS INTEGER) + 1", "13", "BigInt"},
      {"CAST(12 AS VARCHAR(5))", "12", "VARCHAR(5)"},
      {"CAST(2.7 AS INTEGER)", "2"},
      {"CAST('x' AS INTEGER)", "NULL"},
      {"CAST(300 AS BYTE)", "NULL"},
      {"CAST(1e300 AS INTEGER)", "NULL"},
      {"CAST(9223372036854775807 AS INTEGER)", "NULL"},
      {"CAST('x' AS INTEGER NOT NULL)", "0"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"CAST('31.12.2020' AS DATE)", "31.12.2020"},
      {"CAST('true' AS BOOLEAN)", "True"},
  });
}

// Each text goes through the same steps as Compute: parse, init visitor, prepare with no row
// sources, compute. The error can come from any of these steps. When a case gives a message, it
// must occur in the error text, for example the "Date->Guid" type pair.
TEST(TSqlStdFunction, Errors) {
  struct Case {
    const char* text;
    int code;
    const char* message = nullptr;
  };
  const Case cases[] = {
      {"CASE WHEN 1 = 2 THEN 'a' END", 161},
      {"CASE WHEN 1 = 1 THEN 'a' ELSE 1 END", 44, "->"},
      {"CAST(DATE '2020-01-01' AS GUID)", 44, "Date->Guid"},
      {"SUM('a')", 44, "SUM"},
      {"ABS('a')", 44},
      {"UPPER(1)", 44},
      {"INT(1e300)", 81},
      {"ROUND(1, 21)", 81},
      {"EXP(1000)", 43},
      {"REALVAL('x')", 46},
      {"CURRENTRECORDID(tbl_Data)", 88, "tbl_Data"},
      {"MAX(:p)", 44, "Unknown parameter type"},
      {"nosuchfunction", 50},
      {"SUM + 1", 177},
      {"UPPER", 177},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(ErrorCode(
                  [&] {
                    auto expression = ParseExpressionText(c.text);
                    TBdxSqlVariableList parameters;
                    TBdxInitNodesVisitor init(&parameters);
                    expression->TraverseDepthFirst(init);
                    PrepareExpression(*expression, {});
                    ComputeText(*expression);
                  },
                  &message),
              c.code)
        << c.text << ": " << message;
    if (c.message) {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.text << message;
    }
  }
}

// The index rating's bounds of a LIKE pattern: the literal prefix, and a value above every
// text that starts with it.
TEST(TSqlStdFunction, LikeBounds) {
  // For each pattern, the literal prefix before the first % or _ is the lower bound, with the
  // escape character removed ("a!%b%" → "a%b"). The upper bound must compare greater than that
  // prefix alone, the prefix plus "zzz", and the prefix plus a non-ASCII suffix.
  struct Case {
    const char* pattern;
    const char* escape;
    const char* lower;
  };
  const Case cases[] = {
      {"abc%d", nullptr, "abc"}, {"ab_c", nullptr, "ab"},     {"%x", nullptr, ""},
      {"a!%b%", "!", "a%b"},     {"plain", nullptr, "plain"},
  };
  for (const Case& c : cases) {
    for (TFunctionId id : {sftLikeLower, sftLikeUpper}) {
      TSqlStdFunction function(id);
      // The pattern and escape texts are wrapped in single quotes, so ParseExpressionText reads
      // each as a string literal. None of the cases contains a quote.
      auto quoted = [](const char* Text) {
        std::string literal(1, '\'');
        literal += Text;
        literal += '\'';
        return literal;
      };
      function.AddArgument(ParseExpressionText(quoted(c.pattern)));
      if (c.escape) function.AddArgument(ParseExpressionText(quoted(c.escape)));
      PrepareFunction(function, {});
      TBdxDataValue value;
      TBdxRelationIdxSet relations;
      // The relations set is filled here but not checked.
      CalculateFunction(function, value, relations);
      std::u16string text = function.FResultType->ConvertToString(value);
      if (id == sftLikeLower) {
        EXPECT_EQ(Utf16ToUtf8(text), c.lower) << c.pattern;
        continue;
      }
      auto* type = static_cast<const TBdxStringType*>(function.FResultType);
      for (const char* after : {"", "zzz", "\xc5\x91\xc5\x91"}) {
        TBdxDataValue sample;
        type->SetWideString(sample, Utf8ToUtf16(c.lower) + Utf8ToUtf16(after));
        EXPECT_EQ(type->CompareTo(sample, value, type), kCompareLess) << c.pattern << after;
      }
    }
  }
}

TEST(TSqlStdFunction, UntypedArgumentsTakeTheExpectedType) {
  // Only the context types the parameters: the FROM position makes :a an integer, and STR's
  // argument makes :n a float. With :s = "abcd" and :a = 2, SUBSTRING gives "bcd", and STR(2) adds
  // "2".
  auto expression = ParseExpressionText("SUBSTRING(:s FROM :a) + STR(:n)");
  TBdxSqlVariableList parameters;
  TBdxInitNodesVisitor init(&parameters);
  expression->TraverseDepthFirst(init);
  PrepareExpression(*expression, {});
  EXPECT_EQ(parameters.Find(u"a")->FDataType->ColumnType(), ctInteger);
  EXPECT_EQ(parameters.Find(u"n")->FDataType->ColumnType(), ctFloat);
  for (char16_t name : {u's', u'a', u'n'}) {
    TBdxSqlVariable& variable = *parameters.Find(std::u16string(1, name));
    // Each value is converted through the parameter's own type, which Prepare set.
    variable.FDataType->ConvertFromString(variable.FValue, name == u's' ? u"abcd" : u"2");
  }
  EXPECT_EQ(ComputeText(*expression), "bcd2");
}

// Rows fed through the parameter :x (NULL where the row has none).
std::vector<std::string> Aggregate(const std::vector<std::string>& Texts, int16_t Type,
                                   const std::vector<std::optional<std::string>>& Rows) {
  // :x is nullable. For ctString it gets length 20 and an empty collation name. Each expression is
  // prepared once. The rows are then fed through :x twice, with ResetAggregations before each
  // pass. Only the second pass is computed, so state left over from the first pass would show in
  // the result.
  TBdxSqlVariableList parameters;
  TBdxSqlVariable& x = parameters.FindOrAdd(u"x");
  x.FDataType =
      Type == ctString ? GetStringType(ctString, 20, u"", true, 6) : GetDataType(Type, true, 6);
  std::vector<std::string> results;
  for (const std::string& text : Texts) {
    auto expression = ParseExpressionText(text);
    TBdxInitNodesVisitor init(&parameters);
    expression->TraverseDepthFirst(init);
    PrepareExpression(*expression, {});
    for (int group = 0; group < 2; ++group) {  // the second group must not see the first
      ResetAggregations(*expression);
      for (const auto& row : Rows) {
        if (row) {
          x.FDataType->ConvertFromString(x.FValue, Utf8ToUtf16(*row));
        } else {
          x.FDataType->SetNull(x.FValue);
        }
        CalcAggregations(*expression);
      }
    }
    results.push_back(ComputeText(*expression));
  }
  return results;
}

// For 4, NULL, -2, 7, NULL: COUNT(*) counts NULL rows (5), while COUNT(:x) does not (3). SUM is 9,
// and AVG is 9/3 = 3. FIRST and LAST skip NULLs (4 and 7). 9*2 + 5 = 23. With no rows, or only
// NULL rows, every aggregate except the counts is NULL.
TEST(TSqlStdFunction, Aggregates) {
  const std::vector<std::string> all = {"COUNT(*)",  "COUNT(:x)", "SUM(:x)",
                                        "AVG(:x)",   "MIN(:x)",   "MAX(:x)",
                                        "FIRST(:x)", "LAST(:x)",  "SUM(:x) * 2 + COUNT(*)"};
  EXPECT_EQ(Aggregate(all, ctInteger, {"4", std::nullopt, "-2", "7", std::nullopt}),
            (std::vector<std::string>{"5", "3", "9", "3", "-2", "7", "4", "7", "23"}));
  EXPECT_EQ(
      Aggregate(all, ctInteger, {}),
      (std::vector<std::string>{"0", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(
      Aggregate(all, ctInteger, {std::nullopt}),
      (std::vector<std::string>{"1", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(Aggregate({"SUM(:x)", "AVG(:x)"}, ctFloat, {"1.5", "2"}),
            (std::vector<std::string>{"3.5", "1.75"}));
  EXPECT_EQ(Aggregate({"MIN(:x)", "MAX(:x)"}, ctString, {"b", "A", "c"}),
            (std::vector<std::string>{"A", "c"}));
  std::string message;
  // SUM over the 64-bit maximum plus 1 raises the overflow code 43 from inside Aggregate.
  EXPECT_EQ(ErrorCode(
                [] {
                  Aggregate({"SUM(:x)"}, ctBigInt, {"9223372036854775807", "1"});
                },
                &message),
            43)
      << message;
}

}  // namespace
}  // namespace brindex
