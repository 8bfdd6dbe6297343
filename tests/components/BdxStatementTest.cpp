// Statements through the handle interface: data definition, INSERT, UPDATE and DELETE with
// their row counts, parameters typed and untyped, parse errors with their position, and
// the result codes of the statement life cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxHandleInterface.h"
#include "BdxHandleSupport.h"
#include "BdxLocalSession.h"
#include "BdxQuery.h"
#include "BdxSelect.h"
#include "BdxStatement.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// A session on an empty directory database, and statements on it.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession = BdxCreateSession("");
    ASSERT_GT(FSession, 0);
    ASSERT_EQ(BdxSessOpenDb(FSession, FDir.Path().c_str(), "", "", 0, 0), 0);
  }
  void TearDown() override {
    BdxSessCloseDb(FSession);
    BdxSessDelete(FSession);
  }
  // Parses, prepares and executes Sql on a new statement: the execution's result, or
  // the first failure.
  int32_t Run(const std::string& Sql) {
    int32_t stmt = BdxSessCreateStatement(FSession);
    EXPECT_GT(stmt, 0);
    int32_t result = BdxStmtSetSqlText(stmt, Sql.c_str());
    if (result >= 0) result = BdxStmtPrepare(stmt, BDX_CURSOR_STATIC);
    if (result >= 0) result = BdxStmtExecute(stmt);
    BdxStmtDelete(stmt);
    return result;
  }
  int32_t Count(const std::string& Table) {
    int32_t handle = BdxSessFindRltnHdl(FSession, Table.c_str());
    return handle > 0 ? BdxRltnRecordCount(handle) : -1;
  }
  // The values of the first column of the rows of a query, joined by ",".
  std::string Values(const std::string& Sql) {
    auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
    TBdxStatement query(session->Catalog());
    if (query.SetText(Utf8ToUtf16(Sql)) != 0 || query.Prepare() != 0 || query.Execute() < 0)
      return "error " + Reason();
    TBdxRelation* result = session->Catalog().GetRelation(query.ResultRltnIdx());
    std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
    std::string values;
    for (int32_t n = result->GetFirstRecordNo(); n > 0; n = result->GetNextRecordNo(n)) {
      result->ReadRecord(n, row.data());
      if (!values.empty()) values += ',';
      if (IsStoreColumnType(result->GetColumnDef(1).ColumnType())) {
        std::u16string text;
        if (result->GetBlockIdx(row.data(), 1) == 0) {
          values += "NULL";
        } else if (result->ReadMemoText(row.data(), 1, text) >= 0) {
          values += Utf16ToUtf8(text);
        }
        continue;
      }
      TBdxDataValue value;
      result->GetValue(row.data(), 1, value);
      const TBdxDataType* type = result->GetDataType(1);
      values += type->IsNull(value) ? "NULL" : Utf16ToUtf8(type->ConvertToString(value));
    }
    return values;
  }
  std::string Reason() { return OtherReason(FSession); }
  static std::string OtherReason(int32_t Session) {
    int32_t number = 0;
    char buffer[512];
    BdxSessGetLastError(Session, &number, buffer, sizeof buffer);
    return std::to_string(number) + ": " + buffer;
  }

  TempDir FDir;
  int32_t FSession = 0;
};

TEST_F(StatementTest, DefinitionAndRowCounts) {
  ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), note LONGVARCHAR, "
                "price DOUBLE(2), born DATE, flag BOOLEAN)"),
            0)
      << Reason();
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'Anna', 'long text', 2.5, DATE'2001-02-03', TRUE);"
                "INSERT INTO t (id, name) VALUES (2, 'Béla');"
                "INSERT INTO t (name, id) VALUES ('Cecil', 3)"),
            3)
      << Reason();
  EXPECT_EQ(Count("t"), 3);
  EXPECT_EQ(Run("UPDATE t SET name = name + '!' WHERE id >= 2"), 2) << Reason();
  EXPECT_EQ(Run("DELETE FROM t WHERE id = 99"), 0);
  EXPECT_EQ(Count("t"), 3);
  EXPECT_EQ(Run("DELETE FROM t WHERE name = 'Béla!'"), 1) << Reason();
  EXPECT_EQ(Count("t"), 2);
  EXPECT_EQ(Run("CREATE UNIQUE INDEX byid ON t (id)"), 0) << Reason();
  // The unique index refuses a second id 1; the statement reports the failed command.
  EXPECT_EQ(Run("INSERT INTO t (id) VALUES (1)"), BDX_E_SQL_EXECUTE);
  EXPECT_EQ(Run("UPDATE INDEX t.byid"), 0) << Reason();
  EXPECT_EQ(Run("DROP INDEX t.nosuch"), BDX_E_SQL_EXECUTE);
  EXPECT_EQ(Run("DELETE FROM t"), 2);
  EXPECT_EQ(Run("UPDATE t SET id = 1 / 0"), 0);  // empty: no assignment is evaluated
  EXPECT_EQ(Run("DROP TABLE t"), 0) << Reason();
  EXPECT_FALSE(std::filesystem::exists(FDir / "t.bdxt"));
}

TEST_F(StatementTest, AlterTableKeepsRows) {
  ASSERT_EQ(Run("CREATE TABLE a (id INTEGER, old VARCHAR(10), gone INTEGER)"), 0) << Reason();
  ASSERT_EQ(Run("INSERT INTO a VALUES (1, 'x', 5); INSERT INTO a VALUES (2, 'y', 6)"), 2);
  ASSERT_EQ(Run("CREATE INDEX byold ON a (old)"), 0) << Reason();
  ASSERT_EQ(Run("ALTER TABLE a ADD extra INTEGER, DROP gone, RENAME old TO newer"), 0) << Reason();
  EXPECT_EQ(Count("a"), 2);
  EXPECT_EQ(Run("UPDATE a SET extra = id * 10 WHERE newer = 'y'"), 1) << Reason();
  EXPECT_EQ(Run("ALTER TABLE a DROP nosuch"), BDX_E_SQL_EXECUTE);
  EXPECT_NE(Reason().find("\"nosuch\" is not a data field"), std::string::npos) << Reason();
}

TEST_F(StatementTest, Parameters) {
  ASSERT_EQ(Run("CREATE TABLE p (n INTEGER, s VARCHAR(30))"), 0);
  int32_t stmt = BdxSessCreateStatement(FSession);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "INSERT INTO p VALUES (:n, :s)"), 0);
  EXPECT_EQ(BdxStmtExecute(stmt), -46);  // not prepared
  ASSERT_EQ(BdxStmtAddParam(stmt, "n", 16, 0), 0);
  EXPECT_EQ(BdxStmtAddParam(stmt, "N", 16, 0), -71);
  ASSERT_EQ(BdxStmtAddParam(stmt, "s", 0, 0), 0);  // untyped
  ASSERT_EQ(BdxStmtPrepare(stmt, BDX_CURSOR_STATIC), 0) << Reason();
  for (int i = 1; i <= 3; ++i) {
    std::string n = std::to_string(i), s = "row " + n;
    ASSERT_EQ(BdxStmtSetParam(stmt, "n", n.c_str(), static_cast<int32_t>(n.size())), 0);
    ASSERT_EQ(BdxStmtSetParam(stmt, "s", s.c_str(), static_cast<int32_t>(s.size())), 0);
    EXPECT_EQ(BdxStmtExecute(stmt), 1) << Reason();
  }
  EXPECT_EQ(BdxStmtSetParam(stmt, "n", "abc", 3), BDX_E_WRONG_TYPE);
  EXPECT_EQ(BdxStmtSetParam(stmt, "zz", "1", 1), BDX_E_WRONG_TYPE);
  EXPECT_NE(Reason().find("Unknown identifier \"zz\""), std::string::npos) << Reason();
  ASSERT_EQ(BdxStmtSetParam(stmt, "n", nullptr, -1), 0);  // NULL
  EXPECT_EQ(BdxStmtExecute(stmt), 1) << Reason();
  EXPECT_EQ(Count("p"), 4);
  EXPECT_EQ(BdxStmtDelete(stmt), 0);
  EXPECT_EQ(BdxStmtExecute(stmt), BDX_E_INVALID_STATEMENT);

  // An untyped parameter compared with a column takes the column's type.
  stmt = BdxSessCreateStatement(FSession);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "UPDATE p SET s = 'hit' WHERE n = :k OR :k < n"), 0);
  ASSERT_EQ(BdxStmtAddParam(stmt, "k", 0, 0), 0);
  ASSERT_EQ(BdxStmtPrepare(stmt, BDX_CURSOR_STATIC), 0) << Reason();
  ASSERT_EQ(BdxStmtSetParam(stmt, "k", "2", 1), 0);
  EXPECT_EQ(BdxStmtExecute(stmt), 2) << Reason();
  BdxStmtDelete(stmt);

  // A LIKE pattern from a parameter follows the parameter's value from one execution to
  // the next.
  stmt = BdxSessCreateStatement(FSession);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "DELETE FROM p WHERE s LIKE :pattern"), 0);
  ASSERT_EQ(BdxStmtAddParam(stmt, "pattern", 1, 30), 0);
  ASSERT_EQ(BdxStmtPrepare(stmt, BDX_CURSOR_STATIC), 0) << Reason();
  ASSERT_EQ(BdxStmtSetParam(stmt, "pattern", "%1", 2), 0);
  EXPECT_EQ(BdxStmtExecute(stmt), 1) << Reason();
  ASSERT_EQ(BdxStmtSetParam(stmt, "pattern", "h_t", 3), 0);
  EXPECT_EQ(BdxStmtExecute(stmt), 2) << Reason();
  EXPECT_EQ(Count("p"), 1);
  BdxStmtDelete(stmt);
}

// A catalog that passes everything to the session's catalog, counts the lock calls and can
// refuse write locks, as a table locked by another session does.
class LockingCatalog : public TBdxSqlCatalog {
 public:
  explicit LockingCatalog(TBdxCatalog& Real) : FReal(Real) {}
  TBdxServices& Services() override { return FReal.Services(); }
  uint32_t SqlOpenRights() const override { return FReal.SqlOpenRights(); }
  int TryOpenTable(const std::u16string& Name, const std::u16string& Key, bool MustBeWritable,
                   bool WithRelTables, uint32_t Rights) override {
    return FReal.TryOpenTable(Name, Key, MustBeWritable, WithRelTables, Rights);
  }
  int FindRltnIdx(const std::u16string& Name) override { return FReal.FindRltnIdx(Name); }
  TBdxRelation* GetRelation(int Index) override { return FReal.GetRelation(Index); }
  int16_t WaitReadFiles(const TBdxRelationIdxSet& Set) override {
    Reads += static_cast<int>(Set.count());
    return FReal.WaitReadFiles(Set);
  }
  int16_t EndReadFiles(const TBdxRelationIdxSet& Set) override {
    Reads -= static_cast<int>(Set.count());
    return FReal.EndReadFiles(Set);
  }
  int16_t WaitWriteFiles(const TBdxRelationIdxSet& Set) override {
    if (RefuseWrites && Set.any()) return FReal.Services().SetLastError(104);
    Writes += static_cast<int>(Set.count());
    return FReal.WaitWriteFiles(Set);
  }
  int16_t EndWriteFiles(const TBdxRelationIdxSet& Set) override {
    Writes -= static_cast<int>(Set.count());
    return FReal.EndWriteFiles(Set);
  }
  int16_t CreateTable(const TBdxTableSpec& Spec) override { return FReal.CreateTable(Spec); }
  int16_t RestructureTable(int Index, const TBdxTableSpec& Spec,
                           const TBdxCarryOver& CarryOver) override {
    return FReal.RestructureTable(Index, Spec, CarryOver);
  }
  int16_t DeleteTable(int Index) override { return FReal.DeleteTable(Index); }
  int OpenTable(const std::u16string& Name) override { return FReal.OpenTable(Name); }
  std::u16string TemporaryName(const std::u16string& BaseName) override {
    return FReal.TemporaryName(BaseName);
  }
  int AddTemporary(std::unique_ptr<TBdxRelation> Relation) override {
    return FReal.AddTemporary(std::move(Relation));
  }
  void RemoveTemporary(int RltnIdx) override { FReal.RemoveTemporary(RltnIdx); }
  void KeepQuery(int RltnIdx, std::unique_ptr<TBdxQuery> Query) override {
    FReal.KeepQuery(RltnIdx, std::move(Query));
  }

  bool RefuseWrites = false;
  int Reads = 0;
  int Writes = 0;

 private:
  TBdxCatalog& FReal;
};

TEST_F(StatementTest, TableLocksOfAnExecution) {
  ASSERT_EQ(Run("CREATE TABLE w (n INTEGER); CREATE UNIQUE INDEX byn ON w (n)"), 0) << Reason();
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
  ASSERT_NE(session, nullptr);
  LockingCatalog catalog(session->Catalog());
  TBdxStatement statement(catalog);
  ASSERT_EQ(statement.SetText(u"INSERT INTO w VALUES (1)"), 0);
  ASSERT_EQ(statement.Prepare(), 0);
  TBdxRelation* table = session->Catalog().FindRelation(u"w");
  ASSERT_NE(table, nullptr);

  catalog.RefuseWrites = true;
  EXPECT_EQ(statement.Execute(), kStmtLockFailed);
  EXPECT_EQ(Count("w"), 0);
  catalog.RefuseWrites = false;
  EXPECT_EQ(statement.Execute(), 1);
  // The second execution breaks the unique index: the command fails, the locks go.
  EXPECT_EQ(statement.Execute(), kStmtCommandFailed);
  EXPECT_EQ(catalog.Reads, 0);
  EXPECT_EQ(catalog.Writes, 0);
  EXPECT_EQ(table->CountWriteLocks(), 0);
  EXPECT_EQ(table->CountReadLocks(), 0);
  EXPECT_EQ(Count("w"), 1);
  statement.Unprepare();
  EXPECT_EQ(statement.Execute(), kStmtNotPrepared);
}

// UPDATE and DELETE find their rows through the index the condition allows (key ranges
// of =, <, BETWEEN and a LIKE prefix) and give the same rows as a scan would.
TEST_F(StatementTest, UpdateAndDeleteWithIndexedConditions) {
  ASSERT_EQ(Run("CREATE TABLE x (n INTEGER, s VARCHAR(20)); CREATE INDEX byn ON x (n); "
                "CREATE INDEX bys ON x (s)"),
            0)
      << Reason();
  std::string insert;
  for (int n = 1; n <= 40; ++n) {
    insert += "INSERT INTO x VALUES (" + std::to_string(n) + ", 'w";
    insert += std::to_string(n % 7) + "');";
  }
  ASSERT_EQ(Run(insert), 40) << Reason();
  EXPECT_EQ(Run("UPDATE x SET s = 'seven' WHERE n = 7"), 1) << Reason();
  EXPECT_EQ(Run("UPDATE x SET s = s + '!' WHERE n BETWEEN 10 AND 14"), 5) << Reason();
  EXPECT_EQ(Run("UPDATE x SET n = n + 100 WHERE n > 35"), 5) << Reason();
  EXPECT_EQ(Values("SELECT n FROM x WHERE n > 100 ORDER BY n"), "136,137,138,139,140");
  EXPECT_EQ(Run("DELETE FROM x WHERE s LIKE 'w3%' AND n < 30"), 4) << Reason();
  EXPECT_EQ(Run("DELETE FROM x WHERE n < 3 OR s = 'seven'"), 3) << Reason();
  EXPECT_EQ(Run("DELETE FROM x WHERE n = 99"), 0) << Reason();
  EXPECT_EQ(Count("x"), 33);
  EXPECT_EQ(Values("SELECT n FROM x WHERE s LIKE '%!' ORDER BY n"), "11,12,13,14");
  EXPECT_EQ(Run("UPDATE INDEX x.*"), 0) << Reason();
  EXPECT_EQ(Values("SELECT COUNT(*) FROM x WHERE n < 20"), "13");
}

// INSERT ... SELECT copies the rows of its query (memo values too); UPDATE takes a value
// from a sub-query, once, or for every row when the sub-query reads the updated row.
TEST_F(StatementTest, InsertFromQueryAndUpdateFromSubQuery) {
  ASSERT_EQ(Run("CREATE TABLE src (k INTEGER, name VARCHAR(20), note LONGVARCHAR); "
                "CREATE TABLE dst (name VARCHAR(30), k INTEGER, note LONGVARCHAR, total INTEGER)"),
            0)
      << Reason();
  ASSERT_EQ(
      Run("INSERT INTO src VALUES (1, 'one', 'first note'); "
          "INSERT INTO src VALUES (2, 'two', NULL); INSERT INTO src VALUES (3, 'three', 'x')"),
      3);
  EXPECT_EQ(Run("INSERT INTO dst (k, name, note) SELECT k, name, note FROM src WHERE k < 3"), 2)
      << Reason();
  EXPECT_EQ(Run("INSERT INTO dst (name, k) SELECT name + '?', k * 10 FROM src"), 3) << Reason();
  EXPECT_EQ(Values("SELECT name, k FROM dst ORDER BY k"), "one,two,one?,two?,three?");
  EXPECT_EQ(Values("SELECT note FROM dst WHERE k = 1"), "first note");
  EXPECT_EQ(Values("SELECT COUNT(*) FROM dst WHERE note IS NULL"), "4");
  EXPECT_LT(Run("INSERT INTO dst (name) SELECT name, k FROM src"), 0);
  EXPECT_EQ(Count("dst"), 5);

  EXPECT_EQ(Run("UPDATE dst SET total = (SELECT MAX(k) FROM src)"), 5) << Reason();
  EXPECT_EQ(Values("SELECT DISTINCT total FROM dst"), "3");
  EXPECT_EQ(Run("UPDATE dst SET total = (SELECT COUNT(*) FROM src WHERE src.k <= dst.k) "
                "WHERE k < 10"),
            2)
      << Reason();
  EXPECT_EQ(Values("SELECT total, k FROM dst WHERE k < 10 ORDER BY k"), "1,2");
  EXPECT_EQ(Run("UPDATE dst SET note = (SELECT note FROM src WHERE src.k = 99)"), 5) << Reason();
  EXPECT_EQ(Values("SELECT COUNT(*) FROM dst WHERE note IS NULL"), "5");
}

// Values that cannot be had are errors, not quiet stand-ins: an UPDATE sub-query with more
// than one row (135), a column of INSERT ... SELECT that the table lacks (50, found when
// the rows are copied), a select-list value that cannot be computed into a column that
// cannot hold NULL (its own error when the row is read).
TEST_F(StatementTest, ValuesThatCannotBeHadAreErrors) {
  ASSERT_EQ(Run("CREATE TABLE one (n INTEGER); CREATE TABLE two (a INTEGER)"), 0) << Reason();
  ASSERT_EQ(Run("INSERT INTO one VALUES (1); INSERT INTO two VALUES (1); "
                "INSERT INTO two VALUES (2)"),
            3);
  EXPECT_EQ(Run("UPDATE one SET n = (SELECT a FROM two)"), -60);
  EXPECT_EQ(Reason().substr(0, 4), "135:") << Reason();
  EXPECT_EQ(Values("SELECT n FROM one"), "1");
  EXPECT_EQ(Run("UPDATE one SET n = (SELECT a FROM two WHERE a = 2)"), 1) << Reason();

  EXPECT_EQ(Run("INSERT INTO one (zz) SELECT a FROM two"), -60);
  EXPECT_EQ(Reason(), "50: Unknown identifier \"zz\"");
  EXPECT_EQ(Count("one"), 1);

  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
  TBdxStatement query(session->Catalog());
  // A nullable column reads as NULL instead; this sum cannot be NULL.
  ASSERT_EQ(query.SetText(u"SELECT REALVAL('abc') + 1, REALVAL('abc') + n FROM one"), 0);
  ASSERT_EQ(query.Prepare(), 0) << Reason();
  ASSERT_EQ(query.Execute(), 0) << Reason();
  TBdxRelation* result = session->Catalog().GetRelation(query.ResultRltnIdx());
  std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
  EXPECT_EQ(result->ReadRecord(1, row.data()), -46);
  EXPECT_EQ(Reason(), "46: \"abc\" is not a valid number");
  EXPECT_EQ(Run("SELECT REALVAL('abc') AS x FROM one ORDER BY x"), -60);
  EXPECT_EQ(Reason(), "46: \"abc\" is not a valid number");
}

// REALVAL reads "." and the session's decimal character as it was when the statement was
// prepared.
TEST_F(StatementTest, DecimalCharacterIsTakenAtPreparation) {
  ASSERT_EQ(Run("CREATE TABLE one (n INTEGER)"), 0) << Reason();
  ASSERT_EQ(Run("INSERT INTO one VALUES (1)"), 1) << Reason();
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
  TBdxServices& services = session->Services();
  services.FDecimalChar = u',';
  TBdxStatement query(session->Catalog());
  ASSERT_EQ(query.SetText(u"SELECT REALVAL('2,5') + REALVAL('0.25') FROM one"), 0);
  ASSERT_EQ(query.Prepare(), 0) << Reason();
  services.FDecimalChar = u';';
  ASSERT_EQ(query.Execute(), 0) << Reason();
  TBdxRelation* result = session->Catalog().GetRelation(query.ResultRltnIdx());
  std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
  ASSERT_EQ(result->ReadRecord(1, row.data()), 0);
  double sum = 0;
  result->GetDouble(row.data(), 1, sum);
  EXPECT_DOUBLE_EQ(sum, 2.75);
  // Prepared now, "," is no decimal character any more.
  EXPECT_NE(Values("SELECT REALVAL('2,5') FROM one"), "2.5");
  EXPECT_EQ(Values("SELECT REALVAL('2;5') FROM one"), "2.5");
  services.FDecimalChar = u',';
}

// A transaction keeps its write lock between statements; a second session that wants the
// table gets it soon (the unlock thread sees it waiting), and the commit lets go of it.
TEST_F(StatementTest, TransactionKeepsTheWriteLockUntilSomebodyWaits) {
  ASSERT_EQ(Run("CREATE TABLE k (n INTEGER)"), 0) << Reason();
  // The new table is the creator's alone until it is opened again.
  ASSERT_EQ(BdxSessCloseDb(FSession), 0);
  ASSERT_EQ(BdxSessOpenDb(FSession, FDir.Path().c_str(), "", "", 0, 0), 0);
  ASSERT_EQ(BdxSessBeginTransaction(FSession), 0);
  ASSERT_EQ(Run("INSERT INTO k VALUES (1)"), 1) << Reason();
  ASSERT_EQ(Run("INSERT INTO k VALUES (2)"), 1) << Reason();
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
  auto* table = dynamic_cast<TBdxBaseTable*>(session->Catalog().FindRelation(u"k"));
  ASSERT_NE(table, nullptr);
  auto heldLock = [&] {
    TqwLock hold(table->LockingMutex());
    return table->LockFile()->TableLock();
  };
  EXPECT_EQ(heldLock(), tltWrite);

  int32_t other = BdxCreateSession("");
  ASSERT_GT(other, 0);
  ASSERT_EQ(BdxSessOpenDb(other, FDir.Path().c_str(), "", "", 0, 0), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    // The rows that waited in the caches are in the files when the lock goes.
    auto* otherSession =
        dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(other));
    TBdxStatement query(otherSession->Catalog());
    ASSERT_EQ(query.SetText(u"SELECT n FROM k"), 0);
    ASSERT_EQ(query.Prepare(), 0) << OtherReason(other);
    EXPECT_EQ(query.Execute(), 0) << OtherReason(other);
    EXPECT_EQ(otherSession->Catalog().GetRelation(query.ResultRltnIdx())->GetRecordCount(), 2);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  BdxSessCloseDb(other);
  BdxSessDelete(other);

  ASSERT_EQ(Run("INSERT INTO k VALUES (3)"), 1) << Reason();
  EXPECT_EQ(heldLock(), tltWrite);
  ASSERT_EQ(BdxSessEndTransaction(FSession), 0);
  EXPECT_LT(heldLock(), tltUpgrade);
  EXPECT_EQ(Count("k"), 3);
}

// The same between processes, which share nothing but the files: the rows a transaction
// keeps in its caches are in the files before its kept lock goes to another process, and
// the commit puts the later ones there.
TEST_F(StatementTest, AnotherProcessSeesTheKeptChangesWhenTheLockGoes) {
  ASSERT_EQ(Run("CREATE TABLE k (n INTEGER)"), 0) << Reason();
  ASSERT_EQ(BdxSessCloseDb(FSession), 0);  // the child opens its files after the fork
  ChildProcess child([this](const ChildProcess::Channel& channel) {
    channel.Wait();
    FSession = BdxCreateSession("");
    if (FSession <= 0 || BdxSessOpenDb(FSession, FDir.Path().c_str(), "", "", 0, 0) != 0) return 10;
    if (Values("SELECT n FROM k ORDER BY n") != "1,2") return 11;
    channel.Signal();
    channel.Wait();
    if (Values("SELECT n FROM k ORDER BY n") != "1,2,3") return 12;
    return 0;
  });
  ASSERT_EQ(BdxSessOpenDb(FSession, FDir.Path().c_str(), "", "", 0, 0), 0);
  ASSERT_EQ(BdxSessBeginTransaction(FSession), 0);
  ASSERT_EQ(Run("INSERT INTO k VALUES (1)"), 1) << Reason();
  ASSERT_EQ(Run("INSERT INTO k VALUES (2)"), 1) << Reason();
  child.Go();  // its read waits for the kept write lock
  ASSERT_TRUE(child.WaitForSignal()) << "child ended with " << child.Join();
  ASSERT_EQ(Run("INSERT INTO k VALUES (3)"), 1) << Reason();
  ASSERT_EQ(BdxSessEndTransaction(FSession), 0);
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(StatementTest, QueryResultIsRecomputedOnEachExecution) {
  ASSERT_EQ(Run("CREATE TABLE q (n INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO q VALUES (1); INSERT INTO q VALUES (2)"), 2);
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession));
  TBdxStatement query(session->Catalog());
  ASSERT_EQ(query.SetText(u"SELECT n FROM q WHERE n > 0 ORDER BY n DESC"), 0);
  ASSERT_EQ(query.Prepare(), 0) << Reason();
  EXPECT_EQ(query.Execute(), 0);  // a query adds nothing to the sum
  TBdxRelation* result = session->Catalog().GetRelation(query.ResultRltnIdx());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 2);
  EXPECT_EQ(Run("INSERT INTO q VALUES (3)"), 1);
  EXPECT_EQ(query.Execute(), 0);
  EXPECT_EQ(result->GetRecordCount(), 3);
  // The result is the statement's own: the catalog does not close it as unneeded.
  session->Catalog().CloseUnneededTables(false, false);
  EXPECT_EQ(session->Catalog().GetRelation(query.ResultRltnIdx()), result);
  query.Unprepare();
  EXPECT_EQ(query.ResultRltnIdx(), 0);
}

TEST_F(StatementTest, ResultTableOutlivesItsStatement) {
  ASSERT_EQ(Run("CREATE TABLE r (n INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO r VALUES (7)"), 1);
  int32_t stmt = BdxSessCreateStatement(FSession);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "SELECT n FROM r"), 0);
  ASSERT_EQ(BdxStmtPrepare(stmt, BDX_CURSOR_LIVE), 0) << Reason();
  ASSERT_EQ(BdxStmtExecute(stmt), 0);
  int32_t table = BdxStmtCreateResultTableHdl(stmt);
  ASSERT_GT(table, 0) << Reason();
  // As a query component does: the statement goes, the cursor keeps reading the result.
  EXPECT_EQ(BdxStmtUnprepare(stmt), 0);
  EXPECT_EQ(BdxStmtDelete(stmt), 0);
  EXPECT_EQ(BdxSessCloseUnneededTables(FSession), 0);
  EXPECT_EQ(BdxTableGetRowCount(table), 1);
  EXPECT_EQ(BdxTableFirst(table), 0);
  char text[16];
  EXPECT_GE(BdxTableGetFieldText(table, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "7");
  EXPECT_EQ(BdxTableDelete(table), 0);
  EXPECT_EQ(BdxSessCloseUnneededTables(FSession), 0);
}

TEST_F(StatementTest, GroupedResultTableIsEditableThroughItsHandle) {
  ASSERT_EQ(Run("CREATE TABLE g (k INTEGER, v INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO g VALUES (1, 10); INSERT INTO g VALUES (1, 5); "
                "INSERT INTO g VALUES (2, 7)"),
            3);
  int32_t stmt = BdxSessCreateStatement(FSession);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "SELECT k, SUM(v) AS s FROM g GROUP BY k"), 0);
  ASSERT_EQ(BdxStmtPrepare(stmt, BDX_CURSOR_LIVE), 0) << Reason();
  ASSERT_EQ(BdxStmtExecute(stmt), 0) << Reason();
  int32_t table = BdxStmtCreateResultTableHdl(stmt);
  ASSERT_GT(table, 0) << Reason();
  EXPECT_EQ(BdxTableCanModify(table), 1);
  ASSERT_EQ(BdxTableFirst(table), 0);
  ASSERT_EQ(BdxTableEdit(table), 0) << Reason();
  ASSERT_EQ(BdxTableSetFieldText(table, 2, "99"), 0) << Reason();
  ASSERT_EQ(BdxTablePost(table), 1) << Reason();  // the row it stands on
  char text[16];
  ASSERT_GE(BdxTableGetFieldText(table, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "99");
  // The statement goes; the cursor keeps its edited rows, the table its own.
  EXPECT_EQ(BdxStmtUnprepare(stmt), 0);
  EXPECT_EQ(BdxStmtDelete(stmt), 0);
  EXPECT_EQ(BdxSessCloseUnneededTables(FSession), 0);
  EXPECT_EQ(BdxTableGetRowCount(table), 2);
  ASSERT_EQ(BdxTableFirst(table), 0);
  ASSERT_GE(BdxTableGetFieldText(table, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "99");
  EXPECT_EQ(Values("SELECT SUM(v) FROM g"), "22");
  EXPECT_EQ(BdxTableDelete(table), 0);
  EXPECT_EQ(BdxSessCloseUnneededTables(FSession), 0);
}

TEST_F(StatementTest, QueryResultsOverTheCatalogAdapterAreTheCatalogs) {
  ASSERT_EQ(Run("CREATE TABLE r (n INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO r VALUES (7)"), 1);
  TBdxCatalog& catalog = handles::OpenSession(FSession)->Catalog();
  TBdxSqlCatalogDatabase database(catalog);
  int result = 0;
  {
    TBdxSelect select(database);
    ASSERT_EQ(select.Run(u"SELECT n FROM r"), 0);
    result = select.Query()->ResultRltnIdx();
    // The catalog finds the result by its slot and its name, and keeps the slot taken.
    EXPECT_EQ(catalog.GetRelation(result), select.Relation());
    EXPECT_EQ(catalog.FindRltnIdx(select.Relation()->GetName()), result);
    EXPECT_EQ(select.Rows(), std::vector<std::u16string>{u"7"});
    EXPECT_EQ(BdxSessCloseUnneededTables(FSession), 0);
    EXPECT_EQ(catalog.GetRelation(result), select.Relation());
  }
  EXPECT_EQ(catalog.GetRelation(result), nullptr);
}

TEST_F(StatementTest, ParseErrorsAndFailures) {
  int32_t stmt = BdxSessCreateStatement(FSession);
  ASSERT_EQ(BdxStmtSetSqlText(stmt, "CREATE TABLE x (a INTEGER);\nINSERT INTO x VALUS (1)"),
            BDX_E_SQL_SYNTAX);
  int32_t row = 0, column = 0;
  ASSERT_EQ(BdxStmtGetErrorPos(stmt, &row, &column), 0);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 15);
  EXPECT_EQ(BdxStmtPrepare(stmt, 0), 0);  // no command is left
  EXPECT_EQ(BdxStmtExecute(stmt), 0);
  BdxStmtDelete(stmt);
  EXPECT_EQ(Run("INSERT INTO missing VALUES (1)"), BDX_E_SQL_PREPARE);
  EXPECT_EQ(Run("CREATE FULLTEXTINDEX f ON x (a) DICTIONARY d"), BDX_E_SQL_EXECUTE);
  EXPECT_NE(Reason().find("not supported"), std::string::npos) << Reason();
}

}  // namespace
}  // namespace brindex
