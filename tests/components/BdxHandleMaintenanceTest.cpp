// Table and database maintenance through the C interface: tables created, copied,
// restructured, renamed, checked and deleted; backups into a container and a directory
// read back by another session; compression; links between tables; the session's
// relations by index; and BrindexSQL tokens.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BdxHandleInterface.h"
#include "HandleTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::FieldText;
using testing::Reason;
using testing::RunSql;
using testing::Session;
using testing::TempDir;

constexpr int kRows = 30;

std::string Names(int32_t Sess) {
  char buffer[1024];
  int32_t length = BdxSessGetTableNames(Sess, buffer, sizeof buffer);
  return length >= 0 ? buffer : "error";
}

// The rows of a table in record order as "N:NAME:NOTE" texts.
std::vector<std::string> Rows(int32_t Sess, const char* Table) {
  std::vector<std::string> rows;
  int32_t rltn = BdxSessOpenTable(Sess, Table, "", 0);
  int32_t table = rltn > 0 ? BdxTableCreate(rltn) : rltn;
  if (table <= 0) return {"cannot open " + std::string(Table) + ": " + Reason(Sess)};
  for (int32_t r = BdxTableFirst(table); r == 0; r = BdxTableMoveBy(table, 1))
    rows.push_back(FieldText(table, 2) + ":" + FieldText(table, 1) + ":" + FieldText(table, 3));
  BdxTableDelete(table);
  BdxRltnClose(rltn);
  return rows;
}

// A directory database with table t (NAME, N, NOTE) of kRows rows and an index BYN on N.
class HandleMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLocation = FDir / "db";
    const int32_t sess = FSession.Handle;
    ASSERT_EQ(BdxSessCreateDatabase(sess, BDX_DB_DIRECTORY, FLocation.c_str(), 0, 1, ""), 0);
    ASSERT_EQ(BdxSessOpenDb(sess, FLocation.c_str(), "", "", 0, 0), 0);
    ASSERT_EQ(BdxSessCreateTable(sess, "t", "NAME VARCHAR(20), N INTEGER, NOTE LONGVARCHAR",
                                 "LEVEL 6 COLLATE Hungarian_ci_as", 0),
              0)
        << Reason(sess);
    std::string insert;
    for (int n = 1; n <= kRows; ++n) {
      insert += "INSERT INTO t VALUES ('row" + std::to_string(n) + "', " +
                std::to_string(kRows + 1 - n) + ", '" + std::string(2000, 'a' + n % 26) + "');";
    }
    ASSERT_EQ(RunSql(sess, insert), kRows) << Reason(sess);
    FRltn = BdxSessOpenTable(sess, "t", "", 0x0F);
    ASSERT_GT(FRltn, 0);
    ASSERT_GE(BdxRltnCreateIndex(FRltn, "BYN", "N", 0), 0) << Reason(sess);
  }

  TempDir FDir;
  std::string FLocation;
  Session FSession;
  int32_t FRltn = 0;
};

TEST_F(HandleMaintenanceTest, TablesAreCreatedCopiedRestructuredRenamedAndDeleted) {
  const int32_t sess = FSession.Handle;
  // A definition that does not parse tells where; one that names an existing table fails.
  EXPECT_EQ(BdxSessCreateTable(sess, "u", "A INTEGER,, B", nullptr, 0), BDX_E_SQL_SYNTAX);
  int32_t line = 0, column = 0;
  ASSERT_EQ(BdxSessGetLastErrorPos(sess, &line, &column), 0);
  EXPECT_EQ(line, 1);
  EXPECT_GT(column, 20);
  EXPECT_EQ(BdxSessCreateTable(sess, "t", "A INTEGER", nullptr, 0), BDX_E_CREATE_TABLE);
  EXPECT_EQ(BdxSessCreateTable(sess, "v", "A INTEGER", nullptr, -1), BDX_E_CREATE_TABLE);

  // The copy has the columns and the user index, and no rows.
  ASSERT_EQ(BdxSessCopyStructure(sess, "t", "t2"), 0) << Reason(sess);
  EXPECT_EQ(BdxSessCopyStructure(sess, "t", "t2"), BDX_E_FILE_EXISTS);
  EXPECT_EQ(BdxSessCopyStructure(sess, "nothing", "t3"), BDX_E_CANNOT_OPEN_TABLE);
  int32_t copy = BdxSessOpenTable(sess, "t2", "", 0x0F);
  ASSERT_GT(copy, 0);
  char text[256];
  ASSERT_GE(BdxRltnGetIndexNames(copy, text, sizeof text), 0);
  EXPECT_STREQ(text, "BYN");
  BdxRltnInfo info{};
  ASSERT_EQ(BdxRltnGetInfo(copy, &info), 0);
  EXPECT_EQ(info.ColumnCount, 3);
  EXPECT_EQ(info.RecordCount, 0);

  // A new column keeps the rows; an alteration that does not parse changes nothing.
  ASSERT_EQ(BdxRltnRestructure(FRltn, "ADD EXTRA INTEGER"), 0) << Reason(sess);
  ASSERT_EQ(BdxRltnGetInfo(FRltn, &info), 0);
  EXPECT_EQ(info.ColumnCount, 4);
  EXPECT_EQ(info.RecordCount, kRows);
  EXPECT_EQ(BdxRltnRestructure(FRltn, "ADD"), BDX_E_SQL_SYNTAX);
  EXPECT_EQ(BdxRltnRestructure(FRltn, "DROP NOSUCHCOLUMN"), BDX_E_RESTRUCTURE);
  EXPECT_EQ(BdxRltnRefreshIndex(FRltn, "BYN"), 0) << Reason(sess);
  EXPECT_EQ(BdxRltnRefreshIndex(FRltn, nullptr), 0) << Reason(sess);
  EXPECT_EQ(BdxRltnRefreshIndex(FRltn, "NOSUCHINDEX"), BDX_E_NO_INDEX);
  EXPECT_EQ(BdxSessCheckTable(sess, "t", text, sizeof text), 0) << text;
  EXPECT_EQ(BdxSessCheckTable(sess, "nothing", nullptr, 0), BDX_E_CANNOT_OPEN_TABLE);

  // A table that a cursor reads, or that is open through the interface, is neither renamed
  // nor deleted. Closed, it is renamed; a table open for the session's statements stays
  // open under its new name.
  const std::vector<std::string> before = Rows(sess, "t");
  int32_t cursor = BdxTableCreate(FRltn);
  EXPECT_EQ(BdxSessRenameTable(sess, "t", "renamed"), BDX_E_TABLE_BUSY);
  EXPECT_EQ(BdxSessDeleteTable(sess, "t"), BDX_E_DELETE_TABLE);
  ASSERT_EQ(BdxTableDelete(cursor), 0);
  EXPECT_EQ(BdxSessRenameTable(sess, "t", "renamed"), BDX_E_TABLE_BUSY);
  EXPECT_EQ(BdxSessDeleteTable(sess, "t"), BDX_E_DELETE_TABLE);
  ASSERT_EQ(BdxRltnClose(FRltn), 0);
  EXPECT_EQ(BdxSessFindRltnHdl(sess, "t"), 0);
  ASSERT_GE(RunSql(sess, "SELECT * FROM t"), 0) << Reason(sess);
  const int32_t forStatements = BdxSessFindRltnHdl(sess, "t");
  EXPECT_GT(forStatements, 0);
  EXPECT_EQ(BdxSessRenameTable(sess, "t", "t2"), BDX_E_FILE_EXISTS);
  ASSERT_EQ(BdxSessRenameTable(sess, "t", "renamed"), 0) << Reason(sess);
  EXPECT_EQ(Names(sess), "renamed;t2");
  EXPECT_EQ(BdxSessFindRltnHdl(sess, "renamed"), forStatements);
  EXPECT_EQ(Rows(sess, "renamed"), before);
  EXPECT_TRUE(std::filesystem::exists(FLocation + "/renamed!BYN.bdxi"));

  ASSERT_EQ(BdxSessDeleteTable(sess, "renamed"), 0) << Reason(sess);
  EXPECT_EQ(BdxSessDeleteTable(sess, "renamed"), BDX_E_CANNOT_OPEN_TABLE);
  EXPECT_EQ(Names(sess), "t2");
  for (const auto& entry : std::filesystem::directory_iterator(FLocation))
    EXPECT_EQ(entry.path().filename().string().rfind("renamed", 0), std::string::npos);
}

// A backup holds what the database holds, in either kind; it refuses an existing target
// and a running transaction; compressing keeps every row and gives space back.
TEST_F(HandleMaintenanceTest, BackupsReadBackAndCompressionKeepsTheRows) {
  const int32_t sess = FSession.Handle;
  ASSERT_EQ(RunSql(sess, "DELETE FROM t WHERE N > 20"), 10) << Reason(sess);
  const std::vector<std::string> rows = Rows(sess, "t");
  ASSERT_EQ(rows.size(), 20u);
  struct Target {
    int32_t Kind;
    std::string Location;
  };
  for (const Target& target : {Target{BDX_DB_SINGLE_FILE, FDir / "copy.bdxd"},
                               Target{BDX_DB_DIRECTORY, FDir / "copydir"}}) {
    SCOPED_TRACE(target.Location);
    ASSERT_EQ(BdxSessBackupDatabase(sess, target.Kind, target.Location.c_str()), 0) << Reason(sess);
    EXPECT_EQ(BdxSessBackupDatabase(sess, target.Kind, target.Location.c_str()), BDX_E_FILE_EXISTS);
    Session reader;
    ASSERT_EQ(BdxSessOpenDb(reader.Handle, target.Location.c_str(), "", "", 0, 0), 0);
    EXPECT_EQ(BdxSessIsSingleFile(reader.Handle), target.Kind == BDX_DB_SINGLE_FILE ? 1 : 0);
    EXPECT_EQ(Names(reader.Handle), "t");
    EXPECT_EQ(Rows(reader.Handle, "t"), rows);
    int32_t copy = BdxSessOpenTable(reader.Handle, "t", "", 0);
    char names[64];
    ASSERT_GE(BdxRltnGetIndexNames(copy, names, sizeof names), 0);
    EXPECT_STREQ(names, "BYN");
  }
  ASSERT_EQ(BdxSessBeginTransaction(sess), 0);
  EXPECT_EQ(BdxSessBackupDatabase(sess, BDX_DB_DIRECTORY, (FDir / "intx").c_str()),
            BDX_E_TRANSACTION);
  EXPECT_FALSE(std::filesystem::exists(FDir / "intx"));
  ASSERT_EQ(BdxSessCancelTransaction(sess), 0);

  // Another session that has the table open keeps it from being rewritten.
  {
    Session other;
    ASSERT_EQ(BdxSessOpenDb(other.Handle, FLocation.c_str(), "", "", 0, 0), 0);
    ASSERT_GT(BdxSessOpenTable(other.Handle, "t", "", 0), 0);
    EXPECT_EQ(BdxSessCompressDatabase(sess), BDX_E_TABLE_LOCKED);
  }
  const auto memoSize = std::filesystem::file_size(FLocation + "/t.bdxm");
  ASSERT_EQ(BdxSessCompressDatabase(sess), 0) << Reason(sess);
  EXPECT_LT(std::filesystem::file_size(FLocation + "/t.bdxm"), memoSize);
  EXPECT_EQ(Rows(sess, "t"), rows);
  char report[256];
  EXPECT_EQ(BdxSessCheckTable(sess, "t", report, sizeof report), 0) << report;
}

// A live TABLE query ordered by an index: its result handle reads in that index's order
// (the rows stand in the table in descending order of N).
TEST_F(HandleMaintenanceTest, TheResultHandleReadsInTheOrderOfTheResultsIndex) {
  const int32_t sess = FSession.Handle;
  int32_t stmt = BdxSessCreateStatement(sess);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "TABLE t ORDER BY N"), 0);
  ASSERT_EQ(BdxStmtPrepare(stmt, BDX_CURSOR_LIVE), 0) << Reason(sess);
  ASSERT_GE(BdxStmtExecute(stmt), 0) << Reason(sess);
  int32_t result = BdxStmtCreateResultTableHdl(stmt);
  ASSERT_GT(result, 0) << Reason(sess);
  std::vector<std::string> keys, expected;
  for (int32_t r = BdxTableFirst(result); r == 0; r = BdxTableMoveBy(result, 1))
    keys.push_back(FieldText(result, 2));
  for (int n = 1; n <= kRows; ++n) expected.push_back(std::to_string(n));
  EXPECT_EQ(keys, expected);
  BdxTableDelete(result);
  BdxStmtDelete(stmt);
}

TEST_F(HandleMaintenanceTest, LinksBetweenOpenTables) {
  const int32_t sess = FSession.Handle;
  ASSERT_EQ(RunSql(sess, "CREATE TABLE detail (M LINK(t), R RELATION(t), X INTEGER)"), 0)
      << Reason(sess);
  int32_t detail = BdxSessOpenTable(sess, "detail", "", 0x0F);
  ASSERT_GT(detail, 0) << Reason(sess);
  char text[128];
  ASSERT_GE(BdxRltnGetMasterLink(detail, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "t");
  EXPECT_EQ(BdxRltnGetParentRltn(detail, 1), FRltn);
  ASSERT_GE(BdxRltnGetRelationTableName(detail, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "detail!rel_R.bdxt");
  EXPECT_EQ(BdxRltnIsAdlRltn(detail), 0);
  // Only link and relation columns have a master; only relation columns a relation table.
  EXPECT_EQ(BdxRltnGetRelationTableName(detail, 1, text, sizeof text), BDX_E_WRONG_TYPE);
  for (int32_t fieldNo : {0, 3, 9}) {
    SCOPED_TRACE(fieldNo);
    EXPECT_EQ(BdxRltnGetMasterLink(detail, fieldNo, text, sizeof text), BDX_E_WRONG_TYPE);
    EXPECT_EQ(BdxRltnGetParentRltn(detail, fieldNo), BDX_E_WRONG_TYPE);
    EXPECT_EQ(BdxRltnGetRelationTableName(detail, fieldNo, text, sizeof text), BDX_E_WRONG_TYPE);
  }
  ASSERT_GE(BdxSessGetStaticLinks(sess, text, sizeof text), 0);
  EXPECT_STREQ(text, "detail.M>t");
  EXPECT_EQ(BdxSessCheckStaticLink(sess, "detail", "t"), 1);
  EXPECT_EQ(BdxSessCheckStaticLink(sess, "t", "detail"), 0);
  // With the master closed the link is not static any more.
  ASSERT_EQ(BdxRltnClose(FRltn), 0);
  EXPECT_EQ(BdxRltnGetParentRltn(detail, 1), 0);
  EXPECT_EQ(BdxSessGetStaticLinks(sess, text, sizeof text), 0);
  EXPECT_EQ(BdxSessCheckStaticLink(sess, "detail", "t"), 0);
}

TEST_F(HandleMaintenanceTest, RelationsByIndexAndThePrimaryRelation) {
  const int32_t sess = FSession.Handle;
  ASSERT_EQ(BdxSessCopyStructure(sess, "t", "u"), 0);
  int32_t u = BdxSessOpenTable(sess, "u", "", 0);
  std::vector<int32_t> open;
  for (int32_t index = 1; index <= 254; ++index) {
    int32_t handle = BdxSessGetRltnHdl(sess, index);
    ASSERT_GE(handle, 0);
    if (handle > 0) open.push_back(handle);
  }
  EXPECT_EQ(open, (std::vector<int32_t>{FRltn, u}));
  EXPECT_EQ(BdxSessGetRltnHdl(sess, 0), BDX_E_INVALID_RELATION);
  EXPECT_EQ(BdxSessGetRltnHdl(sess, 255), BDX_E_INVALID_RELATION);
  EXPECT_EQ(BdxSessSetPrimaryRltn(sess, u), 0);
  EXPECT_EQ(BdxSessSetPrimaryRltn(sess, u + 50), BDX_E_INVALID_RELATION);
  EXPECT_EQ(BdxSessSetPrimaryRltn(sess, u + 256), BDX_E_INVALID_RELATION);
  EXPECT_EQ(BdxSessGetRltnHdl(99, 1), BDX_E_INVALID_SESSION);
}

// A session holds at most 254 relations: with each of them open through the interface (no
// cursor needed), the next table finds no slot and fails with the engine's error, and so
// does a statement that needs one.
TEST_F(HandleMaintenanceTest, TheRelationTableFillsUp) {
  const int32_t sess = FSession.Handle;
  auto name = [](int n) {
    static char text[16];
    std::snprintf(text, sizeof text, "t%d", n);
    return text;
  };
  for (int n = 2; n <= 255; ++n)
    ASSERT_EQ(BdxSessCreateTable(sess, name(n), "N INTEGER", "LEVEL 6", 0), 0) << Reason(sess);
  std::vector<int32_t> relations{FRltn};
  for (int n = 2; n <= 255; ++n) {
    int32_t rltn = BdxSessOpenTable(sess, name(n), "", 0);
    if (n <= 254) {
      ASSERT_GT(rltn, 0) << n << " " << Reason(sess);
      relations.push_back(rltn);
    } else {
      EXPECT_EQ(rltn, BDX_E_OUT_OF_MEMORY) << Reason(sess);
      EXPECT_EQ(Reason(sess).substr(0, 3), "94 ");
    }
  }
  EXPECT_EQ(RunSql(sess, "SELECT * FROM t ORDER BY NAME"), BDX_E_SQL_PREPARE);
  EXPECT_EQ(Reason(sess).substr(0, 3), "94 ");
  for (int32_t rltn : relations) EXPECT_GT(BdxRltnRecordCount(rltn), -1);
  // One relation left free: the table takes it, and its result finds none.
  EXPECT_EQ(BdxRltnClose(relations.back()), 0);
  relations.pop_back();
  EXPECT_EQ(RunSql(sess, "SELECT * FROM t255"), BDX_E_SQL_PREPARE);
  EXPECT_EQ(Reason(sess).substr(0, 3), "94 ");
  EXPECT_EQ(BdxRltnClose(relations.back()), 0);
  relations.pop_back();
  EXPECT_EQ(RunSql(sess, "SELECT * FROM t255"), 0) << Reason(sess);
  for (int32_t rltn : relations) EXPECT_EQ(BdxRltnClose(rltn), 0);
}

// A table opened through the interface stays open for its handle until BdxRltnClose,
// whatever the session's clean-up of unneeded tables closes meanwhile; each open takes a
// close of its own.
TEST_F(HandleMaintenanceTest, AnOpenedTableStaysOpenUntilItsHandleClosesIt) {
  const int32_t sess = FSession.Handle;
  ASSERT_EQ(BdxSessCopyStructure(sess, "t", "u"), 0) << Reason(sess);
  ASSERT_EQ(BdxSessCloseUnneededTables(sess), 0);
  EXPECT_EQ(BdxRltnRecordCount(FRltn), kRows);
  // Its slot is not given to another table, so the handle still names it.
  const int32_t u = BdxSessOpenTable(sess, "u", "", 0);
  ASSERT_GT(u, 0);
  EXPECT_NE(u, FRltn);
  char name[16];
  ASSERT_GT(BdxRltnGetName(FRltn, name, sizeof name), 0);
  EXPECT_STREQ(name, "t");
  int32_t cursor = BdxTableCreate(FRltn);
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(BdxTableFirst(cursor), 0);
  EXPECT_EQ(FieldText(cursor, 1), "row1");
  ASSERT_EQ(BdxTableDelete(cursor), 0);

  // Opened twice, it gives the same handle, and the first close leaves it open.
  EXPECT_EQ(BdxSessOpenTable(sess, "t", "", 0), FRltn);
  EXPECT_EQ(BdxRltnClose(FRltn), 0);
  ASSERT_EQ(BdxSessCloseUnneededTables(sess), 0);
  EXPECT_EQ(BdxRltnRecordCount(FRltn), kRows);
  EXPECT_EQ(BdxRltnClose(FRltn), 0);
  EXPECT_EQ(BdxRltnRecordCount(FRltn), BDX_E_INVALID_RELATION);
  EXPECT_EQ(BdxSessFindRltnHdl(sess, "t"), 0);
  EXPECT_EQ(BdxRltnClose(u), 0);
  EXPECT_EQ(BdxSessFindRltnHdl(sess, "u"), 0);
}

// The rows of a system table whose column 1 names Table, as their column 3 texts.
std::vector<std::string> SystemRows(int32_t Sess, const char* SystemTable, const char* Table,
                                    int32_t Field) {
  std::vector<std::string> values;
  int32_t table = BdxTableCreate(BdxSessOpenTable(Sess, SystemTable, "", 0));
  for (int32_t r = BdxTableFirst(table); r == 0; r = BdxTableMoveBy(table, 1))
    if (FieldText(table, 1) == Table) values.push_back(FieldText(table, Field));
  BdxTableDelete(table);
  return values;
}

// A managed database lists its tables in its system tables, which follow every change,
// and the password it was made with opens it and serves as every table's key.
TEST(ManagedDatabaseTest, SystemTablesFollowTheTablesAndTheirKeyServesThem) {
  TempDir dir;
  for (int32_t kind : {BDX_DB_SINGLE_FILE, BDX_DB_DIRECTORY}) {
    SCOPED_TRACE(kind);
    const std::string location = dir / (kind == BDX_DB_SINGLE_FILE ? "managed.bdxd" : "managed");
    Session session;
    const int32_t sess = session.Handle;
    EXPECT_EQ(BdxSessCreateDatabase(sess, kind, location.c_str(), BDX_UNMANAGED, 6, "secret"),
              BDX_E_INVALID_ACCESS);
    ASSERT_EQ(BdxSessCreateDatabase(sess, kind, location.c_str(), BDX_MANAGED, 6, "secret"), 0)
        << Reason(sess);
    // A wrong password does not open the system tables (engine error 38).
    EXPECT_EQ(BdxSessOpenDb(sess, location.c_str(), "", "wrong", 0, 0), BDX_E_DATABASE_NOT_FOUND);
    EXPECT_EQ(Reason(sess).substr(0, 3), "38 ");
    ASSERT_EQ(BdxSessOpenDb(sess, location.c_str(), "", "secret", 0, 0), 0) << Reason(sess);
    int32_t level = -1, method = -1;
    ASSERT_EQ(BdxSessGetDbInfo(sess, &level, &method), 0);
    EXPECT_EQ(level, BDX_MANAGED);
    EXPECT_EQ(method, 6);
    EXPECT_EQ(Names(sess), "");

    ASSERT_EQ(BdxSessCreateTable(sess, "a", "NAME VARCHAR(20), N INTEGER", nullptr, 0), 0)
        << Reason(sess);
    ASSERT_EQ(RunSql(sess, "INSERT INTO a VALUES ('one', 1)"), 1) << Reason(sess);
    EXPECT_EQ(Names(sess), "a");
    EXPECT_EQ(SystemRows(sess, "sys_UserColumns", "a", 3), (std::vector<std::string>{"NAME", "N"}));
    int32_t encryption = 0;
    ASSERT_EQ(BdxRltnGetTableInfo(BdxSessFindRltnHdl(sess, "a"), nullptr, 0, &encryption, nullptr),
              0);
    EXPECT_EQ(encryption, 6);
    ASSERT_EQ(BdxRltnRestructure(BdxSessFindRltnHdl(sess, "a"), "ADD NOTE INTEGER"), 0)
        << Reason(sess);
    EXPECT_EQ(SystemRows(sess, "sys_UserColumns", "a", 3),
              (std::vector<std::string>{"NAME", "N", "NOTE"}));
    ASSERT_EQ(BdxSessRenameTable(sess, "a", "b"), 0) << Reason(sess);
    EXPECT_EQ(SystemRows(sess, "sys_UserColumns", "a", 3), std::vector<std::string>{});
    EXPECT_EQ(SystemRows(sess, "sys_UserColumns", "b", 2),
              (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(BdxSessCopyStructure(sess, "b", "c"), 0) << Reason(sess);
    EXPECT_EQ(Names(sess), "b;c");

    // Another session opens the tables with the database's password alone.
    {
      Session other;
      ASSERT_EQ(BdxSessOpenDb(other.Handle, location.c_str(), "", "secret", 0, 0), 0)
          << Reason(other.Handle);
      EXPECT_EQ(Names(other.Handle), "b;c");
      EXPECT_EQ(Rows(other.Handle, "b"), (std::vector<std::string>{"1:one:"}));
    }
    ASSERT_EQ(BdxSessDeleteTable(sess, "b"), 0) << Reason(sess);
    EXPECT_EQ(Names(sess), "c");
    EXPECT_EQ(SystemRows(sess, "sys_UserTables", "b", 1), std::vector<std::string>{});
    ASSERT_EQ(BdxSessCloseDb(sess), 0);
    ASSERT_EQ(BdxSessDeleteDatabase(sess, location.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(location));
  }
}

TEST(HandleTokenizeTest, TokensWithTheirPlacesAndKinds) {
  Session session;
  char buffer[512];
  struct Case {
    const char* Text;
    const char* Tokens;
  };
  const Case cases[] = {
      {"SELECT a, 'x''y' FROM \"t b\"\nWHERE n >= :p",
       "1\t1\tkeyword\tSELECT\n1\t8\tidentifier\ta\n1\t9\tsymbol\t,\n1\t11\tstring\tx'y\n"
       "1\t18\tkeyword\tFROM\n1\t23\tname\tt b\n2\t1\tkeyword\tWHERE\n2\t7\tidentifier\tn\n"
       "2\t9\tsymbol\t>=\n2\t12\tparameter\tp\n"},
      {"x -- a comment\n+ 1.5e3", "1\t1\tidentifier\tx\n2\t1\tsymbol\t+\n2\t3\tnumber\t1.5e3\n"},
      {"'tab\there'", "1\t1\tstring\ttab\\there\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ASSERT_GE(BdxSessTokenize(session.Handle, c.Text, buffer, sizeof buffer), 0)
        << Reason(session.Handle);
    EXPECT_STREQ(buffer, c.Tokens);
  }
  EXPECT_EQ(BdxSessTokenize(session.Handle, "SELECT 'open", buffer, sizeof buffer),
            BDX_E_SQL_SYNTAX);
  EXPECT_EQ(BdxSessTokenize(session.Handle, "SELECT a", buffer, 4), BDX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(BdxSessTokenize(0, "SELECT a", buffer, sizeof buffer), BDX_E_INVALID_SESSION);
}

}  // namespace
}  // namespace brindex
