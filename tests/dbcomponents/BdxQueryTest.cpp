// The query component over the lexicon through the statement operations: text and
// parameters, preparing and unpreparing, ExecSQL with its rows affected, statements without
// a result, syntax errors with their position, and the errors of empty text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace brindex::bdxquery
