// Conditions and expressions bound to the columns of a base table: the lexicon's search
// over its headword and its memo under "Hungarian_ci_as" (letter case ignored, accents
// significant), NULL columns, column arithmetic and the relation set of an evaluation.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxServices.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "TempDir.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

struct Row {
  const char* headword;
  std::optional<std::string> description;  // UTF-8; none for NULL
  std::optional<int> number;
};

// A lexicon-like table CIMSZO (string 250), LEIRAS (memo), N (integer), D (date, NULL) in a
// directory database, and a row source over its records.
class LexiconRows : public ::testing::Test {
 protected:
  LexiconRows() : FServices(1, &FManager) {
    FManager.RegisterClient(1, 40960);
    FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(FDir.Path().string()));
    FServices.FDataFileSystem = FData.get();
    FServices.FLockFileSystem = FData.get();
    FServices.FStation = 1001;
  }

  void Make(const std::vector<Row>& Rows) {
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec :
         {ColumnSpec(u"CIMSZO", ctString, true, 250), ColumnSpec(u"LEIRAS", ctMemo),
          ColumnSpec(u"N", ctInteger), ColumnSpec(u"D", ctDate)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    FTable = std::make_unique<TBdxBaseTable>(FServices);
    FTable->SetRltnIdx(7);
    FTable->SetFileName(u"tbl_Data.bdxt");
    ASSERT_EQ(FTable->NewFile(defs, 6, emNone), 0) << FServices.LastErrorMsg();
    std::vector<uint8_t> record(static_cast<size_t>(FTable->GetRecordSize()));
    for (const Row& row : Rows) {
      std::fill(record.begin(), record.end(), 0);
      FTable->SetWideString(record.data(), 1, Utf8ToUtf16(row.headword));
      if (row.description) {
        std::string ansi =
            TBdxCollation::Get(u"Hungarian_ci_as").Encode(Utf8ToUtf16(*row.description));
        ASSERT_EQ(FTable->WriteMemoString(record.data(), 2, ansi), 0);
      }
      FTable->SetInt32(record.data(), 3, row.number.value_or(0), !row.number);
      ASSERT_GT(FTable->DataFile()->InsertRecord(record.data()), 0);
    }
    FSource = std::make_unique<TBdxSqlBufferRowSource>(*FTable, FTable->RltnIdx());
    FRecord.assign(static_cast<size_t>(FTable->GetRecordSize()), 0);
  }

  void MoveTo(int32_t RecordNo) {
    ASSERT_EQ(FTable->ReadRecord(RecordNo, FRecord.data()), 0);
    FSource->SetRecord(RecordNo, FRecord.data());
  }

  TBdxSqlPrepareContext Context() const {
    TBdxSqlPrepareContext context;
    context.Sources = {FSource.get()};
    return context;
  }

  // The truth value of Condition on every row, "t", "f" or "u" per row.
  std::string Truths(const std::string& Condition) {
    TSqlParser parser;
    parser.SetStatementText(Utf8ToUtf16(Condition));
    auto condition = parser.ParseCondition(nullptr);
    PrepareSearchCondition(*condition, Context());
    std::string truths;
    for (int32_t n = 1; n <= FTable->GetRecordCount(); ++n) {
      MoveTo(n);
      TBdxRelationIdxSet relations;
      TBdxTruth truth = EvaluateSearchCondition(*condition, relations);
      truths += truth == TBdxTruth::True ? 't' : truth == TBdxTruth::False ? 'f' : 'u';
    }
    return truths;
  }

  testing::TempDir FDir;
  TBdxPageManager FManager;
  std::unique_ptr<TqwOSFileSystem> FData;
  TBdxServices FServices;
  std::unique_ptr<TBdxBaseTable> FTable;
  std::unique_ptr<TBdxSqlBufferRowSource> FSource;
  std::vector<uint8_t> FRecord;
};

TEST_F(LexiconRows, SearchIgnoresCaseButNotAccents) {
  Make({{"Könyv", std::nullopt, 1},
        {"KÖNYV", "", 2},
        {"könyvtár", "gyűjtemény", 3},
        {"konyv", std::nullopt, 4},
        {"ablak", "a KÖNYVEK tára", 5},
        {"ablak", "a konyha", std::nullopt},
        {"ábc", "ABC", 7}});
  EXPECT_EQ(Truths("CIMSZO LIKE '%könyv%'"), "tttffff");
  EXPECT_EQ(Truths("LEIRAS LIKE '%könyv%'"), "fffftff");
  EXPECT_EQ(Truths("CIMSZO like '%könyv%' or LEIRAS like '%könyv%'"), "tttftff");
  EXPECT_EQ(Truths("NOT LEIRAS LIKE '%a%'"), "ttttfff");
  EXPECT_EQ(Truths("CIMSZO LIKE '%abc%'"), "fffffff");
  EXPECT_EQ(Truths("CIMSZO LIKE '%abc%' OR LEIRAS LIKE '%abc%'"), "fffffft");
  EXPECT_EQ(Truths("CIMSZO LIKE 'ÁBC'"), "fffffft");
  EXPECT_EQ(Truths("CIMSZO = 'KÖNYVTÁR'"), "fftffff");
}

TEST_F(LexiconRows, ColumnArithmeticAndNull) {
  Make({{"a", std::nullopt, 10}, {"b", std::nullopt, std::nullopt}, {"c", std::nullopt, 60}});
  EXPECT_EQ(Truths("N * 2 + 1 > 100"), "fut");
  EXPECT_EQ(Truths("N IS NULL"), "ftf");
  EXPECT_EQ(Truths("N BETWEEN 10 AND 60"), "tut");
  EXPECT_EQ(Truths("N IN (60, 10)"), "tut");
  EXPECT_EQ(Truths("tbl_Data.N = 10"), "tuf");
  EXPECT_EQ(Truths("N = '10'"), "tuf");

  TSqlParser parser;
  parser.SetStatementText(u"N * 3 - 1");
  parser.InitParsing(nullptr);
  auto expression = parser.ParseExpression();
  PrepareExpression(*expression, Context());
  MoveTo(3);
  TBdxDataValue value;
  TBdxRelationIdxSet relations;
  CalculateExpression(*expression, value, relations);
  EXPECT_EQ(expression->FDataType->GetInteger(value), 179);
  EXPECT_TRUE(relations.test(7));
  EXPECT_EQ(relations.count(), 1u);
}

TEST_F(LexiconRows, BindingErrors) {
  Make({{"a", std::nullopt, 1}});
  auto codeOf = [&](const char* text) {
    try {
      Truths(text);
    } catch (const EBdxEngine& e) {
      return static_cast<int>(e.Code());
    }
    return 0;
  };
  EXPECT_EQ(codeOf("NOPE = 1"), 50);
  EXPECT_EQ(codeOf("other.N = 1"), 50);
  EXPECT_EQ(codeOf("N LIKE 'a'"), 44);
  EXPECT_EQ(codeOf("CIMSZO + N > 1"), 44);
  EXPECT_EQ(codeOf("N = 'x'"), 46);
  // A text that is no date is the engine's error, not a conversion exception.
  EXPECT_EQ(codeOf("D = 'x'"), 137);
  EXPECT_EQ(codeOf("D BETWEEN '2020-01-01' AND '2020-02-30'"), 137);
  // A date less a number is a date; a number less a date has no meaning.
  EXPECT_EQ(codeOf("D - N IS NULL"), 0);
  EXPECT_EQ(codeOf("N - D IS NULL"), 44);
}

}  // namespace
}  // namespace brindex
