// The query component over the lexicon through the statement operations: text and
// parameters, preparing and unpreparing, ExecSQL with its rows affected, statements without
// a result, syntax errors with their position, and the errors of empty text.
#include <gtest/gtest.h>
#include <unicode/coll.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BdxErrors.h"
#include "BdxQuery.h"
#include "ComponentTestSupport.h"
#include "TempDir.h"

namespace brindex::bdxquery {
namespace {

using bdxdataset::TBdxDatabase;
using brindex::testing::TempDir;

struct LexiconFixture {
  LexiconFixture() {
    Database.SetName("BdxDatabase1");
    Database.SetLocation(brindex::testing::LexiconCopy(Dir));
    Database.Password = "MervakTolunie";
    Database.Open();
    Query.SetName("BdxQuery1");
    Query.SetDatabaseName("BdxDatabase1");
  }
  TempDir Dir;
  TBdxDatabase Database;
  TBdxQuery Query;
};

using brindex::testing::ErrorOf;

TEST(BdxQueryTest, LinesParamsAndPreparing) {
  LexiconFixture f;
  EXPECT_EQ(ErrorOf([&] { f.Query.Open(); }), "The SQL statement contains no text");
  EXPECT_EQ(ErrorOf([&] { f.Query.ExecSQL(); }), "The SQL statement contains no text");
  f.Query.SQL().Add("update tbl_Data set CIMSZO = CIMSZO");
  f.Query.SQL().Add("where CIMSZO = :Word or CIMSZO = :word2");
  ASSERT_EQ(f.Query.Params().Count(), 2);
  EXPECT_EQ(f.Query.ParsedText(),
            "update tbl_Data set CIMSZO = CIMSZO\nwhere CIMSZO = ? or CIMSZO = ?");
  f.Query.ParamByName("word").SetAsString(u"könyv");
  f.Query.Prepare();
  EXPECT_TRUE(f.Query.Prepared());
  EXPECT_GT(f.Query.StatementHandle(), 0);
  // A change of the text unprepares; parameters of the same name keep their values.
  f.Query.SQL().Add("or LEIRAS = :Word");
  EXPECT_FALSE(f.Query.Prepared());
  EXPECT_EQ(f.Query.StatementHandle(), 0);
  EXPECT_EQ(f.Query.ParamByName("WORD").AsString(), u"könyv");
  EXPECT_TRUE(f.Query.ParamByName("word2").IsNull());
  f.Query.SetSQL({"select * from tbl_Data"});
  EXPECT_EQ(f.Query.Params().Count(), 0);
  EXPECT_EQ(bdxdataset::TBdxDataSet::Version(), "6.1.13/8.1.2");
}

TEST(BdxQueryTest, ExecSqlCountsRowsAndStatementsWithoutResultDoNotOpen) {
  LexiconFixture f;
  f.Query.SQL().Add("update tbl_Data set CIMSZO = CIMSZO where CIMSZO like :p");
  f.Query.ParamByName("p").SetAsString(u"a%");
  f.Query.ExecSQL();
  EXPECT_GT(f.Query.RowsAffected(), 0);
  EXPECT_FALSE(f.Query.Prepared());  // prepared for the call only
  try {
    f.Query.Open();
    FAIL();
  } catch (const bdxdataset::ENoResultSet& error) {
    EXPECT_EQ(std::string(error.what()),
              "update tbl_Data set CIMSZO = CIMSZO where CIMSZO like :p");
  }
  EXPECT_FALSE(f.Query.Active());
  EXPECT_FALSE(f.Query.Prepared());
  // A quote inside a parameter value reaches the engine as it is.
  f.Query.SQL().Clear();
  f.Query.SQL().Add("update tbl_Data set CIMSZO = CIMSZO where CIMSZO = :p");
  f.Query.ParamByName("p").SetAsString(u"O'Neil");
  f.Query.Prepare();
  f.Query.ExecSQL();
  EXPECT_EQ(f.Query.RowsAffected(), 0);
  EXPECT_TRUE(f.Query.Prepared());  // it was prepared before, and stays
}

TEST(BdxQueryTest, SyntaxErrorQuotesItsRowUpToTheColumn) {
  LexiconFixture f;
  f.Query.SQL().Add("select *");
  f.Query.SQL().Add("from from tbl_Data");
  try {
    f.Query.Prepare();
    FAIL();
  } catch (const bdxdataset::EBrindexSQLError& error) {
    EXPECT_EQ(error.BdxError, 197);
    EXPECT_EQ(error.ErrorRow, 2);
    ASSERT_GT(error.ErrorCol, 0);
    std::string text = error.what();
    std::string column = std::to_string(error.ErrorCol);
    std::string head = "The SQL command has an error at row 2, column " + column + ": \n" +
                       std::string("from from tbl_Data").substr(0, size_t(error.ErrorCol)) + "\n";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_EQ(text.back(), '.');
  }
  EXPECT_FALSE(f.Query.Prepared());
  EXPECT_EQ(f.Query.StatementHandle(), 0);
}

TEST(BdxQueryTest, DataSourceLoopIsRefused) {
  LexiconFixture f;
  dbframework::TDataSource own;
  own.SetDataSet(&f.Query);
  EXPECT_EQ(ErrorOf([&] { f.Query.SetDataSource(&own); }),
            "DataSource property of query BdxQuery1 refers to a data source that is itself linked "
            "to BdxQuery1");
}

// The lexicon's list query: every entry, in Hungarian order regardless of letter case, with
// bookmarks that return to their row and the description read through a blob stream.
TEST(BdxQueryTest, LexiconListOpensInHungarianOrder) {
  LexiconFixture f;
  f.Query.SQL().Add("select * from tbl_Data");
  f.Query.SQL().Add("order by CIMSZO");
  f.Query.Open();
  ASSERT_TRUE(f.Query.Active());
  EXPECT_EQ(f.Query.RecordCount(), 1525);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> hungarian(icu::Collator::createInstance("hu", status));
  ASSERT_TRUE(U_SUCCESS(status));
  hungarian->setStrength(icu::Collator::SECONDARY);
  std::vector<std::u16string> headwords;
  for (f.Query.First(); !f.Query.Eof(); f.Query.Next())
    headwords.push_back(f.Query.FieldByName("CIMSZO").AsString());
  ASSERT_EQ(headwords.size(), 1525u);
  for (size_t i = 1; i < headwords.size(); ++i) {
    icu::UnicodeString a(headwords[i - 1].data(), static_cast<int32_t>(headwords[i - 1].size()));
    icu::UnicodeString b(headwords[i].data(), static_cast<int32_t>(headwords[i].size()));
    EXPECT_NE(hungarian->compare(a, b, status), UCOL_GREATER) << "row " << i;
  }

  f.Query.First();
  f.Query.MoveBy(700);
  const std::u16string marked = f.Query.FieldByName("CIMSZO").AsString();
  dbframework::TBookmark bookmark = f.Query.GetBookmark();
  f.Query.Last();
  EXPECT_EQ(f.Query.FieldByName("CIMSZO").AsString(), headwords.back());
  f.Query.GotoBookmark(bookmark);
  EXPECT_EQ(f.Query.FieldByName("CIMSZO").AsString(), marked);

  dbframework::TField& description = f.Query.FieldByName("LEIRAS");
  EXPECT_FALSE(description.AsString().empty());
  std::unique_ptr<dbframework::TStream> stream =
      f.Query.CreateBlobStream(description, dbframework::bmRead);
  std::vector<uint8_t> bytes = stream->ReadRest();
  EXPECT_GT(bytes.size(), 0u);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), stream->Size());
}

// The search statement as the search page builds it: a quote doubled inside the literal, a
// text in another letter case finding the same rows.
TEST(BdxQueryTest, LexiconSearchWithQuoteAndLetterCase) {
  LexiconFixture f;
  auto count = [&](const std::string& text) {
    f.Query.Close();
    f.Query.SQL().Clear();
    f.Query.SQL().Add("select * from tbl_Data where CIMSZO like '%" + text +
                      "%' or LEIRAS like '%" + text + "%'order by CIMSZO");
    f.Query.Open();
    return f.Query.RecordCount();
  };
  const int lower = count("könyv");
  EXPECT_GT(lower, 0);
  EXPECT_EQ(count("KÖNYV"), lower);
  EXPECT_EQ(count("O''Neil"), count("o''neil"));
  EXPECT_EQ(count("xqzw"), 0);
}

// A query opened again and again (each search of the program reopens it) keeps working
// after more opens than a session has relation slots.
TEST(BdxQueryTest, ReopensManyTimes) {
  LexiconFixture f;
  f.Query.SQL().Add("select * from tbl_Data order by CIMSZO");
  for (int i = 0; i < 260; ++i) {
    f.Query.Open();
    ASSERT_EQ(f.Query.RecordCount(), 1525) << "open " << i;
    f.Query.Close();
  }
}

}  // namespace
}  // namespace brindex::bdxquery
