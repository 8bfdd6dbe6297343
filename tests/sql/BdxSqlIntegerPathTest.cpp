// The integer path against the general path of evaluation: random integer expressions and
// conditions over columns of every integer width, with NULLs and the extremes of each
// type, give the same values, truths, errors and messages either way.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxServices.h"
#include "BdxSqlEvaluation.h"
#include "SqlEvaluationSupport.h"
#include "TempDir.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using sqltest::ParseConditionText;
using sqltest::ParseExpressionText;
using sqltest::TruthText;
using sqltest::ValueText;

// The extremes of a 64-bit integer, stored in column B, so that the random expressions can negate
// them or step past them.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Values of S (SmallInt), Y (Byte), I (Integer), B (BigInt), all nullable, and N (Integer,
// not nullable); none for NULL.
using Row = std::vector<std::optional<int64_t>>;

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {0, 0, 0, 0, 0},
      {-1, 1, -1, -1, 1},
      {32767, 255, 2147483647, kMax64, -2147483648LL},
      {-32768, 2, -2147483648LL, kMin64, -1},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, -7},
      {3, std::nullopt, 100, std::nullopt, 2147483647},
  };
  return rows;
}

// Clears the marks of preparing, so that the tree computes on the general path.
class GeneralPath : public TBdxSyntaxNodeVisitor {
 public:
  // TraverseDepthFirst calls this once per node. The two casts are tested independently, and each
  // clears the mark that prepare set, so a later computation on the same tree takes the general
  // path. Marked grows by one for each expression that was marked.
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* expression = dynamic_cast<TBdxExpression*>(&Node)) {
      Marked += expression->FIntegerPath;
      expression->FIntegerPath = false;
    }
    if (auto* factor = dynamic_cast<TBdxBooleanFactor*>(&Node)) factor->FIntegerOperands = false;
  }
  // The number of expressions found with FIntegerPath set. The expression test uses it to check
  // that most rounds really ran the integer path.
  int Marked = 0;
};

// Random texts of integer expressions: columns, literals, signs, parentheses, + - * DIV MOD.
class ExpressionMaker {
 public:
  // Builds one factor followed by zero to two further operator-factor pairs, since Pick(3) yields
  // 0, 1 or 2. Depth only bounds how deeply parenthesised subexpressions nest inside the factors.
  std::string Expression(int Depth) {
    std::string text = Factor(Depth);
    for (int n = Pick(3); n > 0; --n) {
      static const char* const kOperators[] = {" + ", " - ", " * ", " DIV ", " MOD "};
      text += kOperators[Pick(5)] + Factor(Depth);
    }
    return text;
  }
  // Pick(5) yields 0 to 4. BETWEEN, IN and the IS NULL forms take one value each, while 3 and 4
  // both fall to the default, so plain comparisons come up twice as often as each other form.
  std::string Condition() {
    std::string left = Expression(2);
    switch (Pick(5)) {
      case 0:
        return left + " BETWEEN " + Expression(1) + " AND " + Expression(1);
      case 1:
        return left + " IN (" + Expression(1) + ", " + Expression(1) + ")";
      case 2:
        return left + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      default: {
        static const char* const kComparisons[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
        return left + kComparisons[Pick(6)] + Expression(2);
      }
    }
  }

 private:
  // Each call makes a fresh distribution, but every draw comes from the one FRandom. The texts
  // therefore depend on the exact order of the Pick calls, and reordering them changes every
  // generated text.
  int Pick(int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(FRandom); }
  std::string Factor(int Depth) {
    // Literals at and past the limits of the column types, so that sums, products and negations go
    // out of range on some rows.
    static const char* const kLiterals[] = {
        "0",     "1",          "2",     "7",          "255",
        "32767", "2147483647", "65536", "4294967296", "9223372036854775807"};
    static const char* const kColumns[] = {"S", "Y", "I", "B", "N"};
    // A minus sign goes on about one factor in five. It is drawn before the kind of factor.
    std::string sign = Pick(5) == 0 ? "-" : "";
    // At Depth 0 only a literal or a column can be chosen, which ends the recursion. Otherwise one
    // factor in three is a parenthesised Expression one level shallower, so Expression(2) nests
    // parentheses at most two deep.
    switch (Pick(Depth > 0 ? 3 : 2)) {
      case 0:
        return sign + kLiterals[Pick(10)];
      case 1:
        return sign + kColumns[Pick(5)];
      default:
        return sign + "(" + Expression(Depth - 1) + ")";
    }
  }
  // The seed is fixed, so every run generates the same 300 texts and a failure can be repeated
  // from the text printed with it.
  std::mt19937 FRandom{20261213};
};

class IntegerPath : public ::testing::Test {
 protected:
  // FServices receives the address of FManager, which is declared, and so constructed, before it.
  // The constructor builds a table of five integer columns in a temporary directory and inserts
  // one record for each entry of Rows().
  IntegerPath() : FServices(1, &FManager) {
    FManager.RegisterClient(1, 4096);
    FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(FDir.Path().string()));
    FServices.FDataFileSystem = FData.get();
    FServices.FLockFileSystem = FData.get();
    FServices.FStation = 1001;
    TBdxTableDefs defs;
    // The column order must match the entries of Row: S SmallInt, Y Byte, I Integer, B BigInt, and
    // N Integer declared not nullable.
    for (const TBdxColumnSpec& spec :
         {ColumnSpec(u"S", ctSmallInt), ColumnSpec(u"Y", ctByte), ColumnSpec(u"I", ctInteger),
          ColumnSpec(u"B", ctBigInt), ColumnSpec(u"N", ctInteger, false)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    FTable = std::make_unique<TBdxBaseTable>(FServices);
    FTable->SetRltnIdx(3);
    FTable->SetFileName(u"numbers.bdxt");
    // NewFile returns 0 on success; otherwise the last message of the services explains the
    // failure.
    EXPECT_EQ(FTable->NewFile(defs, 6, emNone), 0) << FServices.LastErrorMsg();
    FRecord.assign(static_cast<size_t>(FTable->GetRecordSize()), 0);
    for (const Row& row : Rows()) {
      // Each record starts from zeros rather than from the previous row's bytes.
      std::fill(FRecord.begin(), FRecord.end(), 0);
      for (size_t column = 0; column < row.size(); ++column) {
        // Field numbers are 1-based, so column index 0 (S) is field 1.
        const int fieldNo = static_cast<int>(column) + 1;
        const TBdxDataType* type = FTable->GetDataType(fieldNo);
        TBdxDataValue value;
        if (row[column]) {
          type->SetInteger(value, *row[column]);
        } else {
          type->SetNull(value);
        }
        FTable->SetValue(FRecord.data(), fieldNo, value, type);
      }
      // InsertRecord gives a positive number for an inserted record.
      EXPECT_GT(FTable->DataFile()->InsertRecord(FRecord.data()), 0);
    }
    // This row source is the only source the prepare context offers. Column names S to N resolve
    // against it, and Outcomes points it at each record in turn.
    FSource = std::make_unique<TBdxSqlBufferRowSource>(*FTable, FTable->RltnIdx());
  }

  // Builds a fresh context for each prepare, listing only FSource.
  TBdxSqlPrepareContext Context() const {
    TBdxSqlPrepareContext context;
    context.Sources = {FSource.get()};
    return context;
  }

  // What Compute gives on every row: a value, a truth or an error with its message.
  template <class Tree>
  std::string Outcomes(Tree& Node, const std::function<std::string(Tree&)>& Compute) {
    std::string outcomes;
    // Records are numbered from 1 to the record count. Each one is read into FRecord and handed to
    // FSource before Compute runs, so the tree reads that row's values.
    for (int32_t n = 1; n <= FTable->GetRecordCount(); ++n) {
      EXPECT_EQ(FTable->ReadRecord(n, FRecord.data()), 0);
      FSource->SetRecord(n, FRecord.data());
      try {
        outcomes += Compute(Node);
      } catch (const EBdxEngine& e) {
        outcomes += "error " + std::string(e.what());
      }
      // The separator follows every row, whether it gave a value or an error, so the strings of
      // the two paths line up row by row.
      outcomes += "; ";
    }
    return outcomes;
  }

  testing::TempDir FDir;
  TBdxPageManager FManager;
  std::unique_ptr<TqwOSFileSystem> FData;
  TBdxServices FServices;
  std::unique_ptr<TBdxBaseTable> FTable;
  std::unique_ptr<TBdxSqlBufferRowSource> FSource;
  // One record buffer serves both the inserts and every read in Outcomes.
  std::vector<uint8_t> FRecord;
};

TEST_F(IntegerPath, ExpressionsAgreeWithTheGeneralPath) {
  ExpressionMaker maker;
  int marked = 0;
  // The text for one row joins the value, the SQL name of the result type, and the tail of the
  // relation set's text from position 252, so the two paths must agree on all three.
  std::function<std::string(TBdxExpression&)> compute = [](TBdxExpression& Expression) {
    TBdxDataValue value;
    TBdxRelationIdxSet relations;
    CalculateExpression(Expression, value, relations);
    return ValueText(Expression.FDataType, value) + " " +
           Utf16ToUtf8(Expression.FDataType->SqlName()) + " " + relations.to_string().substr(252);
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = maker.Expression(2);
    auto expression = ParseExpressionText(text);
    // Prepare sets the integer-path marks. The first Outcomes call runs with them; then the marks
    // are cleared and the same tree is computed again over the same rows.
    PrepareExpression(*expression, Context());
    std::string fast = Outcomes(*expression, compute);
    GeneralPath general;
    expression->TraverseDepthFirst(general);
    // A round counts when at least one node was marked, which means the integer path really ran.
    marked += general.Marked > 0;
    EXPECT_EQ(fast, Outcomes(*expression, compute)) << text;
  }
  // More than 250 of the 300 rounds must have used the integer path, so the agreement checked
  // above is not empty.
  EXPECT_GT(marked, 250);
}

TEST_F(IntegerPath, ConditionsAgreeWithTheGeneralPath) {
  ExpressionMaker maker;
  // Gives the truth text plus the number of relations that the evaluation reported.
  std::function<std::string(TBdxSearchCondition&)> evaluate = [](TBdxSearchCondition& Condition) {
    TBdxRelationIdxSet relations;
    return std::string(TruthText(EvaluateSearchCondition(Condition, relations))) + " " +
           std::to_string(relations.count());
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = maker.Condition();
    auto condition = ParseConditionText(text);
    PrepareSearchCondition(*condition, Context());
    std::string fast = Outcomes(*condition, evaluate);
    GeneralPath general;
    // Clears FIntegerOperands on boolean factors, as well as the expression marks, before the
    // second evaluation.
    condition->TraverseDepthFirst(general);
    EXPECT_EQ(fast, Outcomes(*condition, evaluate)) << text;
  }
}

// Range checks of signs and steps, and zero divisors, on the integer path.
TEST_F(IntegerPath, RangesAndDivisors) {
  // After prepare, each text must be marked for the integer path, so these outcomes are those of
  // the integer path. ComputeText turns the result for a row into text.
  auto outcome = [&](const std::string& Text) {
    auto expression = ParseExpressionText(Text);
    PrepareExpression(*expression, Context());
    EXPECT_TRUE(expression->FIntegerPath) << Text;
    return Outcomes<TBdxExpression>(
        *expression, [](TBdxExpression& Expression) { return sqltest::ComputeText(Expression); });
  };
  const std::string range = "error The value is outside the allowed range: ";
  // Y is 0, 1, 255, 2, NULL, NULL on the six rows. So -0 + 1 is 1, negating 1, 255 or 2 is
  // reported out of range, and NULL passes through.
  EXPECT_EQ(outcome("-Y + 1"),
            "1; " + range + "\"-[Y]\"; " + range + "\"-[Y]\"; " + range + "\"-[Y]\"; NULL; NULL; ");
  // Row by row: 0 DIV 0 divides by zero; -1 DIV 1 is -1; 2147483647 DIV -2147483648 is 0;
  // -2147483648 DIV -1 would be 2147483648, above the Integer maximum; NULL; and 100 DIV
  // 2147483647 is 0.
  EXPECT_EQ(outcome("I DIV N"),
            "error Division by zero; -1; 0; " + range + "\"[I] DIV [N]\"; NULL; 0; ");
  // N - 1 is -1, 0, -2147483649, -2, -8 and 2147483646. Row 2 therefore divides by zero. Row 3 is
  // kMax64 DIV -2147483649, truncated to -4294967294. Row 4 is kMin64 DIV -2, which is
  // 4611686018427387904. B is NULL in rows 5 and 6.
  EXPECT_EQ(outcome("B DIV (N - 1)"),
            "0; error Division by zero; -4294967294; 4611686018427387904; NULL; NULL; ");
}

}  // namespace
}  // namespace brindex
