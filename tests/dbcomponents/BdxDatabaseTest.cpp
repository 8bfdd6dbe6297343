// The database component: connecting to the lexicon container in its steps, the properties
// that refuse changes while connected, the errors of missing and duplicate databases, the
// password loop, the read-only retry, finding databases by name and closing the datasets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BdxDatabase.h"
#include "BdxErrors.h"
#include "BdxQuery.h"
#include "ChildProcess.h"
#include "ComponentTestSupport.h"
#include "MemoryDataSet.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using brindex::testing::TempDir;

using brindex::testing::ErrorOf;
using brindex::testing::LexiconCopy;

// Walks one component through its defaults, an open that records the connect events, setters that
// are refused or applied while connected, then a second open and close.
TEST(BdxDatabaseTest, ConnectsToTheLexiconInItsSteps) {
  TempDir dir;
  std::string location = LexiconCopy(dir);
  TBdxDatabase database;
  database.SetName("BdxDatabase1");
  EXPECT_EQ(database.DatabaseName(), "BdxDatabase1");
  EXPECT_EQ(database.DatabaseType(), dbtDirectory);
  EXPECT_EQ(database.IndexPageSize(), 4096);
  EXPECT_EQ(database.BlobBlockSize(), 512);
  EXPECT_EQ(database.CacheSizeKB, 40960);
  EXPECT_EQ(database.LockingTimeout(), 20000);
  std::vector<std::string> events;
  // Each handler only appends a label, so the comparison near the end shows which transitions
  // fired and in what order.
  database.BeforeConnect = [&](auto&) { events.push_back("before connect"); };
  database.AfterConnect = [&](auto&) { events.push_back("after connect"); };
  database.BeforeDisconnect = [&](auto&) { events.push_back("before disconnect"); };
  database.AfterDisconnect = [&](auto&) { events.push_back("after disconnect"); };
  database.SetLocation(location);
  database.Password = "MervakTolunie";
  database.Open();
  ASSERT_TRUE(database.Connected());
  EXPECT_GT(database.SessionHandle(), 0);
  EXPECT_EQ(database.DatabaseType(), dbtSingleFile);
  EXPECT_EQ(database.ManagementLevel(), 0);
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_EQ(database.CreateTableNameList(), std::vector<std::string>{"tbl_Data"});
  // The vector starts with one entry, so the emptiness check shows that GetTableNames replaced the
  // list rather than leaving it untouched.
  std::vector<std::string> system{"x"};
  database.GetTableNames(system, true);
  EXPECT_TRUE(system.empty());
  EXPECT_GT(database.OpenTable("tbl_Data"), 0);
  database.CloseCachedTables();

  // Location, private directory and database name are each refused with their own message while
  // connected. Index page size and case sensitivity below are accepted without dropping the
  // connection.
  EXPECT_EQ(ErrorOf([&] { database.SetLocation("/elsewhere"); }),
            "Cannot change location while database is open");
  EXPECT_EQ(ErrorOf([&] { database.SetPrivateDir("/tmp"); }),
            "Cannot change private directory while database is open");
  EXPECT_EQ(ErrorOf([&] { database.SetDatabaseName("Other"); }),
            "Cannot change the database name when connected");
  database.SetIndexPageSize(8192);  // goes to the open session at once
  database.SetCaseSensitive(true);
  EXPECT_TRUE(database.Connected());
  // This disconnect adds the first before/after disconnect pair. The later Open and Close add the
  // second connect pair and the second disconnect pair, which gives the eight entries expected.
  database.SetReadOnly(true);  // disconnects first
  EXPECT_FALSE(database.Connected());
  database.SetReadOnly(false);
  database.Open();
  database.Close();
  EXPECT_EQ(events,
            (std::vector<std::string>{"before connect", "after connect", "before disconnect",
                                      "after disconnect", "before connect", "after connect",
                                      "before disconnect", "after disconnect"}));
  // Disconnected, the file is free to go.
  EXPECT_TRUE(std::filesystem::remove(location));
  // Once the component is closed, opening a table throws the disconnected-database error.
  EXPECT_EQ(ErrorOf([&] { database.OpenTable("tbl_Data"); }),
            "Cannot perform this action on a disconnected database");
}

TEST(BdxDatabaseTest, ErrorsOfLocationsAndNames) {
  TempDir dir;
  std::string location = LexiconCopy(dir);
  TBdxDatabase missing;
  missing.SetName("Missing");
  missing.SetLocation(dir / "nothing.bdxd");
  std::string error = ErrorOf([&] { missing.Open(); });
  // An rfind at position 0 is a prefix check. The message must start with the quoted path and
  // "Database not found", and any text after that is allowed.
  EXPECT_EQ(
      error.rfind("Opening database \"" + (dir / "nothing.bdxd") + "\": Database not found", 0), 0u)
      << error;
  EXPECT_FALSE(missing.Connected());
  // A failed open leaves the component disconnected and without ReadOnly set.
  EXPECT_FALSE(missing.ReadOnly());

  TBdxDatabase relative;
  relative.SetLocation("Data.bdxd");
  try {
    relative.Open();
    FAIL();
  } catch (const EBrindexError& failure) {
    // This failure is checked by its numeric reason and result code rather than by its text.
    EXPECT_EQ(failure.ReasonNo(), 191);
    EXPECT_EQ(failure.ResultCode(), -53);
  }

  TBdxDatabase first, second;
  first.SetName("First");
  second.SetName("Second");
  first.SetDatabaseName("Lexicon");
  second.SetDatabaseName("Lexicon");
  first.SetLocation(location);
  second.SetLocation(location);
  first.Open();
  // The second component to open with the same database name is refused, even though both point at
  // one file. The first one stays connected.
  EXPECT_EQ(ErrorOf([&] { second.Open(); }), "Duplicate database name: \"Second\"");
  // Datasets find a database by name, which then must be unique.
  EXPECT_EQ(ErrorOf([&] { TBdxDatabase::FindDatabase("lexicon"); }),
            "Database name \"lexicon\" is not unique");
  // Renaming the second makes both names unique. "LEXICON" then resolves to first, so lookups
  // ignore letter case, as the earlier "lexicon" lookup did when it reported the clash.
  second.SetDatabaseName("Lexicon2");
  EXPECT_EQ(&TBdxDatabase::FindDatabase("LEXICON"), &first);
  TBdxDatabase& found = TBdxDatabase::FindDatabase("Lexicon2");
  EXPECT_EQ(&found, &second);
  // FindDatabase connects the component it returns. This one failed to open above, yet it is
  // connected after being found.
  EXPECT_TRUE(second.Connected());
}

TEST(BdxDatabaseTest, AutomaticDatabaseLivesWhileDatasetsUseIt) {
  TempDir dir;
  std::string location = LexiconCopy(dir);
  dbframework::testing::TMemoryDataSet dataSet;
  // A path that names no component makes a new component, connected to that file. A second lookup
  // while a client is registered returns that same object.
  TBdxDatabase& automatic = TBdxDatabase::FindDatabase(location);
  EXPECT_EQ(automatic.Location(), location);
  EXPECT_TRUE(automatic.Connected());
  automatic.RegisterClient(&dataSet);
  EXPECT_EQ(&TBdxDatabase::FindDatabase(location), &automatic);
  TBdxDatabase::ReleaseDatabase(automatic, &dataSet);
  // Gone: the name now makes a new component (and the file was released with the old one).
  EXPECT_TRUE(std::filesystem::exists(location));
  TBdxDatabase& again = TBdxDatabase::FindDatabase(location);
  // A release with no client drops the fresh component too, after which the file can be removed.
  TBdxDatabase::ReleaseDatabase(again, nullptr);
  EXPECT_TRUE(std::filesystem::remove(location));
}

TEST(BdxDatabaseTest, DisconnectingClosesTheDatasetsLastFirst) {
  TempDir dir;
  TBdxDatabase database;
  database.SetLocation(LexiconCopy(dir));
  database.Open();
  std::vector<std::string> closed;
  dbframework::testing::TMemoryDataSet a, b;
  a.AfterClose = [&](auto&) { closed.push_back("a"); };
  b.AfterClose = [&](auto&) { closed.push_back("b"); };
  a.Open();
  b.Open();
  database.RegisterClient(&a);
  database.RegisterClient(&b);
  database.Close();
  // Close closes each registered open client, the last registered first. Here b was registered
  // after a, so "b" is recorded before "a".
  EXPECT_EQ(closed, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(a.Active());
}

TEST(BdxDatabaseTest, PasswordLoopAndWrongPassword) {
  TempDir dir;
  {
    brindex::testing::TestSession maker(dir.Path().string(), dir.Path().string());
    // The returned table handle is reset at once, and the maker session ends at the brace, so the
    // encrypted table is closed before the component opens the directory.
    brindex::testing::MakeSmallTable(maker, u"secret.bdxt", 3, false, emBlowfish, u"Secret key")
        .reset();
  }
  TBdxDatabase database;
  database.SetName("Secrets");
  database.SetLocation(dir.Path().string());
  database.Open();
  EXPECT_EQ(database.DatabaseType(), dbtDirectory);
  // An explicit wrong password fails at once, since no handler is installed yet.
  std::string error = ErrorOf([&] { database.OpenTable("secret", "wrong"); });
  EXPECT_EQ(error.rfind("Opening table \"secret\": Wrong password", 0), 0u) << error;
  // The handler is asked until its key fits (the session asks it too, then the component).
  std::vector<std::string> asked;
  database.OnPassword = [&](TBdxDatabase& sender, const std::string& table, std::string& key,
                            bool& retry) {
    EXPECT_EQ(&sender, &database);
    asked.push_back(table);
    // The first two answers are "guess" and the third is the right key, so the handler must be
    // asked exactly three times. Setting retry after each answer asks for another attempt.
    key = asked.size() < 3 ? "guess" : "Secret key";
    retry = true;
  };
  EXPECT_GT(database.OpenTable("secret"), 0);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked.front(), "secret");
}

TEST(BdxDatabaseTest, ExecuteRunsOneStatement) {
  TempDir dir;
  TBdxDatabase database;
  database.SetName("Exec");
  database.SetLocation(LexiconCopy(dir));
  EXPECT_EQ(ErrorOf([&] { database.Execute("update tbl_Data set CIMSZO = CIMSZO"); }),
            "Cannot perform this action on a disconnected database");
  database.Open();
  dbframework::TParams params;
  // The value "a%" is bound by name to ":p" in the statement text.
  params.CreateParam(dbframework::ftString, "p", dbframework::ptInput).SetAsString(u"a%");
  int32_t some =
      database.Execute("update tbl_Data set CIMSZO = CIMSZO where CIMSZO like :p", &params);
  int32_t all = database.Execute("update tbl_Data set CIMSZO = CIMSZO");
  EXPECT_GT(some, 0);
  // With no where clause every row is touched, so the count equals the lexicon's 1525 rows.
  // Execute leaves no dataset registered with the component.
  EXPECT_EQ(all, 1525);
  EXPECT_EQ(database.DataSetCount(), 0);
}

TEST(BdxDatabaseTest, AutoDatabaseNameNumbersAndRenamesTheOwnersDatasets) {
  dbframework::TComponent form;
  TBdxDatabase first(&form), second(&form);
  first.SetName("Db");
  second.SetName("Other");
  bdxquery::TBdxQuery query(&form);
  query.SetDatabaseName("Db");
  // Turning on the auto name renames the database with a "Db_" prefix and carries the new name to
  // the query that referred to "Db".
  first.SetAutoDatabaseName(true);
  EXPECT_EQ(first.DatabaseName().rfind("Db_", 0), 0u);
  EXPECT_EQ(query.DatabaseName(), first.DatabaseName());
  // With two sessions on one owner, enabling the auto name is refused. While one session has it
  // enabled, constructing another session under that owner throws from the constructor.
  EXPECT_EQ(ErrorOf([&] { second.SetAutoDatabaseName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or "
            "data-module");
  EXPECT_EQ(ErrorOf([&] { TBdxDatabase third(&form); }),
            "Cannot add a session to the form or data-module while session 'Db' has "
            "AutoSessionName enabled");
}

// A new single-file database: a transaction rolled back leaves no row, a committed one
// keeps its rows; a table removed is gone from the list; the database can be deleted.
TEST(BdxDatabaseTest, CreateTransactionsTablesAndDelete) {
  TempDir dir;
  std::string location = dir / "new.bdxd";
  TBdxDatabase database;
  database.SetName("Fresh");
  // Transactions need a connection, so starting one before Open fails with the disconnected error.
  EXPECT_EQ(ErrorOf([&] { database.StartTransaction(); }),
            "Cannot perform this action on a disconnected database");
  database.CreateDatabase(dbtSingleFile, location);
  // Creating a database at a path that already holds one fails. Only the prefix with the location
  // is checked.
  std::string again = ErrorOf([&] { database.CreateDatabase(dbtSingleFile, location); });
  EXPECT_EQ(again.rfind("Creating database \"" + location + "\": ", 0), 0u) << again;
  database.SetLocation(location);
  database.Open();
  EXPECT_EQ(database.DatabaseType(), dbtSingleFile);
  database.Execute("CREATE TABLE t (n INTEGER)");
  // Each call opens a fresh query through the name "Fresh", so it counts rows as this session sees
  // them at that moment, uncommitted ones included.
  auto count = [&] {
    bdxquery::TBdxQuery query;
    query.SetDatabaseName("Fresh");
    query.SQL().Add("select * from t");
    query.Open();
    return query.RecordCount();
  };
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  // A second start while a transaction is open fails, and the first transaction stays open.
  std::string twice = ErrorOf([&] { database.StartTransaction(); });
  EXPECT_EQ(twice.rfind("Starting transaction: Cannot begin or end the transaction", 0), 0u)
      << twice;
  database.Execute("INSERT INTO t VALUES (1)");
  database.Execute("INSERT INTO t VALUES (2)");
  // Uncommitted rows are visible to the same session. The count is 2 before the rollback, 0 after
  // it, and 1 after the committed insert.
  EXPECT_EQ(count(), 2);
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(count(), 0);
  database.StartTransaction();
  database.Execute("INSERT INTO t VALUES (3)");
  database.Commit();
  EXPECT_EQ(count(), 1);
  // Commit with no open transaction fails.
  std::string none = ErrorOf([&] { database.Commit(); });
  EXPECT_EQ(none.rfind("Committing transaction: ", 0), 0u) << none;

  database.Execute("CREATE TABLE gone (n INTEGER)");
  database.CloseCachedTables();
  // After the second CREATE the list holds two tables. Removing "gone" leaves only "t".
  EXPECT_EQ(database.CreateTableNameList().size(), 2u);
  database.RemoveTable("gone");
  EXPECT_EQ(database.CreateTableNameList(), std::vector<std::string>{"t"});
  database.Close();
  database.DeleteDatabase(location);
  EXPECT_FALSE(std::filesystem::exists(location));
}

// A backup holds every row; compressing after deletions keeps the rest; the check finds the
// table sound.
TEST(BdxDatabaseTest, BackupCompressAndCheck) {
  TempDir dir;
  TBdxDatabase database;
  database.SetName("Original");
  database.SetLocation(LexiconCopy(dir));
  database.Password = "MervakTolunie";
  // Compress before Open fails with the disconnected error.
  EXPECT_EQ(ErrorOf([&] { database.Compress(); }),
            "Cannot perform this action on a disconnected database");
  database.Open();
  // The lambda counts by component name, so it can read either the original or the copy.
  auto count = [](const std::string& Name) {
    bdxquery::TBdxQuery query;
    query.SetDatabaseName(Name);
    query.SQL().Add("select * from tbl_Data");
    query.Open();
    return query.RecordCount();
  };
  const std::string target = dir / "backup.bdxd";
  database.Backup(target);
  // A second backup to the same target fails.
  std::string again = ErrorOf([&] { database.Backup(target); });
  EXPECT_EQ(again.rfind("Backing up database " + target + ": ", 0), 0u) << again;
  {
    // The copy uses the same password and closes at the brace, before the original is changed.
    TBdxDatabase copy;
    copy.SetName("Copy");
    copy.SetLocation(target);
    copy.Password = "MervakTolunie";
    copy.Open();
    EXPECT_EQ(count("Copy"), 1525);
  }
  int32_t deleted = database.Execute("delete from tbl_Data where CIMSZO like 'a%'");
  ASSERT_GT(deleted, 0);
  // Cached tables are closed before Compress and again before Check. After compressing, the count
  // must be 1525 minus the deleted rows.
  database.CloseCachedTables();
  database.Compress();
  EXPECT_EQ(count("Original"), 1525 - deleted);
  database.CloseCachedTables();
  std::string report;
  // Check returns 0 for a sound table. The report it fills is printed only on failure.
  EXPECT_EQ(database.Check("tbl_Data", &report), 0) << report;
}

TEST(BdxDatabaseTest, ReadOnlyFileOpensReadOnlyAndExclusive) {
  TempDir dir;
  std::string location = LexiconCopy(dir);
  // The file cannot be written by the user that opens it (root may write anything, so the
  // child gives up root first); lock files may still be made beside it.
  ASSERT_EQ(chmod(location.c_str(), 0444), 0);
  // The directory is opened to everyone so the unprivileged child can still make lock files beside
  // the read-only file.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  brindex::testing::ChildProcess child([&](const auto&) -> int {
    // A root child changes group before user, because setgid is refused once root has been given
    // up. The exit codes separate the steps: 10 root kept, 11 open threw, 12 not read-only or not
    // exclusive, 13 table not opened.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    TBdxDatabase database;
    database.SetLocation(location);
    try {
      database.Open();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 11;
    }
    if (!database.ReadOnly() || !database.Exclusive()) return 12;
    return database.OpenTable("tbl_Data") > 0 ? 0 : 13;
  });
  // Join returns the child's exit code, so a nonzero value names the step that failed.
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
}  // namespace brindex::bdxdataset
