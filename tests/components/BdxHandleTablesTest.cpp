// Databases, transactions, relations and table handles through the C interface alone: a
// database made by the interface, rows written and read through table handles in several
// orders, and two real processes, one changing a table while the other's cursor stays on
// its row, and one waiting for a table lock that the other's unlock thread gives up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxHandleInterface.h"
#include "BdxLocalSession.h"
#include "BdxRelationList.h"
#include "ChildProcess.h"
#include "HandleTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::FieldText;
using testing::Reason;
using testing::RunSql;
using testing::Session;
using testing::TempDir;

constexpr int kRows = 40;

// Key of row n: a permutation of 1..kRows.
int KeyOf(int n) {
  return (n * 17) % kRows + 1;
}

// A directory database with table t (NAME, N, NOTE) of kRows rows and an index BYN on N,
// made through the interface; returns the open session's table handle on t.
class HandleTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLocation = FDir / "db";
    ASSERT_EQ(BdxSessCreateDatabase(FSession.Handle, BDX_DB_DIRECTORY, FLocation.c_str(),
                                    BDX_UNMANAGED, 1, ""),
              0)
        << Reason(FSession.Handle);
    ASSERT_EQ(BdxSessOpenDb(FSession.Handle, FLocation.c_str(), "", "", 0, 0), 0);
    ASSERT_EQ(RunSql(FSession.Handle,
                     "CREATE TABLE t (NAME VARCHAR(20), N INTEGER, NOTE LONGVARCHAR); "
                     "CREATE INDEX BYN ON t (N)"),
              0)
        << Reason(FSession.Handle);
    FTable = OpenTable(FSession.Handle);
    ASSERT_GT(FTable, 0);
    for (int n = 1; n <= kRows; ++n) {
      ASSERT_EQ(BdxTableAppend(FTable), 0);
      ASSERT_EQ(BdxTableSetFieldText(FTable, 1, ("row" + std::to_string(n)).c_str()), 0);
      ASSERT_EQ(BdxTableSetFieldText(FTable, 2, std::to_string(KeyOf(n)).c_str()), 0);
      std::string note = "note of row " + std::to_string(n);
      ASSERT_EQ(BdxTableSetBlob(FTable, 3, note.data(), static_cast<int32_t>(note.size())), 0);
      ASSERT_EQ(BdxTablePost(FTable), n) << Reason(FSession.Handle);
    }
  }

  // Closes the database so that a child forked now shares no open file or cached page
  // with this process; Reopen opens it again with a new table handle.
  void CloseForFork() { ASSERT_EQ(BdxSessCloseDb(FSession.Handle), 0); }
  void Reopen() {
    ASSERT_EQ(BdxSessOpenDb(FSession.Handle, FLocation.c_str(), "", "", 0, 0), 0);
    FTable = OpenTable(FSession.Handle);
    ASSERT_GT(FTable, 0);
  }

  static int32_t OpenTable(int32_t Sess) {
    int32_t rltn = BdxSessOpenTable(Sess, "t", "", 0x0F);
    return rltn > 0 ? BdxTableCreate(rltn) : rltn;
  }

  TempDir FDir;
  std::string FLocation;
  Session FSession;
  int32_t FTable = 0;
};

TEST_F(HandleTablesTest, DatabasesAreMadeOnceAndOnlyAtAbsolutePaths) {
  const int32_t sess = FSession.Handle;
  EXPECT_EQ(BdxSessCreateDatabase(sess, BDX_DB_DIRECTORY, FLocation.c_str(), 0, 1, ""),
            BDX_E_FILE_EXISTS);
  std::string file = FDir / "single";
  EXPECT_EQ(BdxSessCreateDatabase(sess, BDX_DB_SINGLE_FILE, file.c_str(), 0, 1, ""), 0);
  EXPECT_TRUE(std::filesystem::exists(file + ".bdxd"));
  EXPECT_EQ(BdxSessCreateDatabase(sess, BDX_DB_SINGLE_FILE, file.c_str(), 0, 1, ""),
            BDX_E_FILE_EXISTS);
  EXPECT_EQ(BdxSessCreateDatabase(sess, BDX_DB_SINGLE_FILE, "relative.bdxd", 0, 1, ""),
            BDX_E_ENGINE);
  EXPECT_EQ(Reason(sess).substr(0, 4), "191 ");
  EXPECT_EQ(BdxSessCreateDatabase(sess, BDX_DB_SINGLE_FILE, (file + "2").c_str(), 2, 1, ""),
            BDX_E_INVALID_ACCESS);
  EXPECT_FALSE(std::filesystem::exists(file + "2.bdxd"));
  // The new container opens and takes a table; deleting it removes the file.
  Session other;
  ASSERT_EQ(BdxSessOpenDb(other.Handle, (file + ".bdxd").c_str(), "", "", 0, 0), 0);
  EXPECT_EQ(BdxSessIsSingleFile(other.Handle), 1);
  EXPECT_EQ(RunSql(other.Handle, "CREATE TABLE x (A INTEGER)"), 0) << Reason(other.Handle);
  char names[64];
  EXPECT_EQ(BdxSessGetTableNames(other.Handle, names, sizeof names), 1);
  EXPECT_EQ(BdxSessDeleteDatabase(other.Handle, (file + ".bdxd").c_str()), BDX_E_TABLE_LOCKED);
  ASSERT_EQ(BdxSessCloseDb(other.Handle), 0);
  EXPECT_EQ(BdxSessDeleteDatabase(other.Handle, (file + ".bdxd").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file + ".bdxd"));
}

TEST_F(HandleTablesTest, OrdersRangesFiltersAndLocate) {
  const int32_t table = FTable;
  EXPECT_EQ(BdxTableGetNumFields(table), 3);
  BdxFieldSpec spec;
  ASSERT_EQ(BdxTableGetFieldSpec(table, 2, &spec), 0);
  EXPECT_STREQ(spec.Name, "N");
  EXPECT_EQ(spec.EngineType, 16);
  EXPECT_EQ(BdxTableGetRowCount(table), kRows);
  EXPECT_EQ(BdxTableCanModify(table), 1);

  // Index order backwards inside a range: keys 30 down to 21.
  ASSERT_EQ(BdxTableSetAccess(table, "BYN", 1), 0);
  ASSERT_EQ(BdxTableSetRange(table, "21", "30"), 0);
  std::vector<std::string> keys;
  for (int32_t r = BdxTableFirst(table); r == 0; r = BdxTableMoveBy(table, 1)) {
    keys.push_back(FieldText(table, 2));
  }
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys.front(), "30");
  EXPECT_EQ(keys.back(), "21");
  EXPECT_EQ(BdxTableMoveBy(table, 1), BDX_E_RECORD_NOT_FOUND);
  EXPECT_EQ(BdxTableGetRowCount(table), 10);

  // A filter, a locate and a memo through the blob transfer.
  ASSERT_EQ(BdxTableSetAccess(table, "", 0), 0);
  ASSERT_EQ(BdxTableSetSQLFilter(table, "N > 35", 0), 0);
  ASSERT_EQ(BdxTableActivateFilter(table, 1), 0);
  EXPECT_EQ(BdxTableGetRowCount(table), 5);
  EXPECT_EQ(BdxTableSetSQLFilter(table, "N >", 0), BDX_E_INVALID_CONDITION);
  ASSERT_EQ(BdxTableActivateFilter(table, 0), 0);
  int32_t found = BdxTableLocateRec3(table, "name = 'row7'", 0);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(BdxTableGetRecordNo(table), 7);
  EXPECT_EQ(BdxTableLocateRec3(table, "name = 'nobody'", 0), BDX_E_RECORD_NOT_FOUND);
  EXPECT_EQ(BdxTableGetRecordNo(table), 7);
  int32_t blobType = -1;
  int32_t size = BdxTableInitGetBlob(table, 3, -1, &blobType);
  ASSERT_EQ(size, 13);
  char memo[32] = "";
  EXPECT_EQ(BdxTablePerformGetBlob(table, memo, 8), 8);
  EXPECT_EQ(BdxTablePerformGetBlob(table, memo + 8, 20), 5);
  EXPECT_EQ(BdxTablePerformGetBlob(table, memo + 13, 20), 0);
  EXPECT_EQ(std::string(memo, 13), "note of row 7");

  // Invalid handles and buffers.
  EXPECT_EQ(BdxTableFirst(0), BDX_E_INVALID_TABLE);
  EXPECT_EQ(BdxTableFirst(256), BDX_E_INVALID_TABLE);
  char small[4];
  EXPECT_EQ(BdxTableGetRecord(table, small, sizeof small), BDX_E_BUFFER_TOO_SMALL);
}

// Order, range and filter are the cursor's own: a change through another handle makes the
// cursor build its access again on the next move, and it keeps all three.
TEST_F(HandleTablesTest, OrderRangeAndFilterOutliveAChangeByAnotherHandle) {
  const int32_t table = FTable;
  ASSERT_EQ(BdxTableSetAccess(table, "BYN", 1), 0);
  ASSERT_EQ(BdxTableSetRange(table, "11", "20"), 0);
  ASSERT_EQ(BdxTableSetSQLFilter(table, "N <> 15", 0), 0);
  ASSERT_EQ(BdxTableActivateFilter(table, 1), 0);
  auto keys = [&] {
    std::vector<std::string> seen;
    for (int32_t r = BdxTableFirst(table); r == 0; r = BdxTableMoveBy(table, 1)) {
      seen.push_back(FieldText(table, 2));
    }
    return seen;
  };
  const std::vector<std::string> before = {"20", "19", "18", "17", "16", "14", "13", "12", "11"};
  EXPECT_EQ(keys(), before);
  const int32_t other = BdxTableCreate(BdxTableGetRltnHdl(table));
  ASSERT_GT(other, 0);
  ASSERT_EQ(BdxTableAppend(other), 0);
  ASSERT_EQ(BdxTableSetFieldText(other, 2, "16"), 0);
  ASSERT_GT(BdxTablePost(other), 0);
  std::vector<std::string> after = before;
  after.insert(after.begin() + 4, "16");
  EXPECT_EQ(keys(), after);
  // Switched off and on, the filter is the same text again.
  ASSERT_EQ(BdxTableActivateFilter(table, 0), 0);
  EXPECT_EQ(keys().size(), 11u);
  ASSERT_EQ(BdxTableActivateFilter(table, 1), 0);
  EXPECT_EQ(keys(), after);
  EXPECT_EQ(BdxTableDelete(other), 0);
}

TEST_F(HandleTablesTest, WritePathTransactionsAndRelationUse) {
  const int32_t sess = FSession.Handle;
  const int32_t table = FTable;
  const int32_t rltn = BdxTableGetRltnHdl(table);
  // A second handle sees the first one's deletion through its change callback.
  const int32_t watcher = BdxTableCreate(rltn);
  ASSERT_GT(watcher, 0);
  struct Seen {
    int32_t deleted = 0, moved = 0;
  } seen;
  ASSERT_EQ(BdxTableSetChangeCallback(
                watcher,
                [](void* context, int32_t, int32_t, int32_t deleted, int32_t moved) {
                  auto* s = static_cast<Seen*>(context);
                  s->deleted = deleted;
                  s->moved = moved;
                },
                &seen),
            0);
  ASSERT_EQ(BdxTableSetRecNo(watcher, kRows), kRows);
  ASSERT_EQ(BdxTableSetRecNo(table, 3), 3);
  ASSERT_EQ(BdxTableDeleteRecord(table), 0);
  EXPECT_EQ(seen.deleted, 3);
  EXPECT_EQ(seen.moved, kRows);
  EXPECT_EQ(BdxTableGetRecordNo(watcher), 3);
  EXPECT_EQ(FieldText(watcher, 1), "row" + std::to_string(kRows));

  // Two users cannot edit one row.
  ASSERT_EQ(BdxTableEdit(watcher), 0);
  ASSERT_EQ(BdxTableSetRecNo(table, 3), 3);
  EXPECT_EQ(BdxTableEdit(table), BDX_E_TABLE_LOCKED);
  ASSERT_EQ(BdxTableCancel(watcher), 0);
  EXPECT_EQ(BdxTableSetFieldText(watcher, 1, "x"), BDX_E_NOT_EDITING);

  // A rolled-back transaction leaves nothing, a committed one stays.
  ASSERT_EQ(BdxSessBeginTransaction(sess), 0);
  EXPECT_EQ(BdxSessBeginTransaction(sess), BDX_E_TRANSACTION);
  ASSERT_EQ(BdxTableAppend(table), 0);
  ASSERT_EQ(BdxTableSetFieldText(table, 1, "temporary"), 0);
  ASSERT_GT(BdxTablePost(table), 0);
  EXPECT_EQ(BdxRltnRecordCount(rltn), kRows);
  ASSERT_EQ(BdxSessCancelTransaction(sess), 0);
  EXPECT_EQ(BdxRltnRecordCount(rltn), kRows - 1);
  ASSERT_EQ(BdxSessBeginTransaction(sess), 0);
  EXPECT_EQ(BdxSessInTransaction(sess), 1);
  ASSERT_EQ(BdxTableAppend(table), 0);
  ASSERT_GT(BdxTablePost(table), 0);
  ASSERT_EQ(BdxSessEndTransaction(sess), 0);
  EXPECT_EQ(BdxSessInTransaction(sess), 0);
  EXPECT_EQ(BdxRltnRecordCount(rltn), kRows);

  // Relation information; a relation with cursors cannot close or lose the index in use.
  BdxRltnInfo info;
  ASSERT_EQ(BdxRltnGetInfo(rltn, &info), 0);
  EXPECT_EQ(info.Level, 6);
  EXPECT_EQ(info.ColumnCount, 3);
  char names[128];
  ASSERT_GT(BdxRltnGetIndexNames(rltn, names, sizeof names), 0);
  EXPECT_NE(std::string(names).find("BYN"), std::string::npos);
  ASSERT_EQ(BdxTableSetAccess(table, "BYN", 0), 0);
  EXPECT_EQ(BdxRltnDeleteIndex(rltn, "BYN"), -27);
  EXPECT_EQ(BdxRltnClose(rltn), BDX_E_CLOSE_RELATION);
  EXPECT_EQ(BdxTableDelete(watcher), 0);
  EXPECT_EQ(BdxTableDelete(table), 0);
  EXPECT_EQ(BdxTableDelete(table), BDX_E_INVALID_TABLE);
  EXPECT_EQ(BdxRltnClose(rltn), 0);
  // Adding the table to another database copies its files, index and memo included.
  {
    std::string target = FDir / "copy";
    Session other;
    ASSERT_EQ(BdxSessCreateDatabase(other.Handle, BDX_DB_DIRECTORY, target.c_str(), 0, 1, ""), 0);
    ASSERT_EQ(BdxSessOpenDb(other.Handle, target.c_str(), "", "", 0, 0), 0);
    ASSERT_EQ(BdxSessAddTable(other.Handle, (FLocation + "/t.bdxt").c_str()), 0)
        << Reason(other.Handle);
    EXPECT_EQ(BdxSessAddTable(other.Handle, (FLocation + "/t.bdxt").c_str()), BDX_E_FILE_EXISTS);
    int32_t copy = OpenTable(other.Handle);
    ASSERT_GT(copy, 0);
    EXPECT_EQ(BdxTableGetRowCount(copy), kRows);
    ASSERT_EQ(BdxTableSetAccess(copy, "BYN", 0), 0);
    ASSERT_EQ(BdxTableLast(copy), 0);
    EXPECT_EQ(FieldText(copy, 2), std::to_string(kRows));
    EXPECT_GE(BdxTableInitGetBlob(copy, 3, -1, nullptr), 13);  // "note of row n"
  }
  // Removing the table deletes its files.
  EXPECT_EQ(BdxSessRemoveTable(sess, "t"), 0);
  EXPECT_FALSE(std::filesystem::exists(FLocation + "/t.bdxt"));
  FTable = 0;
}

// One process deletes rows; the other's cursor, in index order on a row that the deletions
// move, stays on that row and walks on correctly.
TEST_F(HandleTablesTest, AnotherProcessDeletesWhileACursorReads) {
  const std::string location = FLocation;
  CloseForFork();
  ChildProcess child([location](const ChildProcess::Channel& channel) {
    channel.Wait();
    Session session;
    if (BdxSessOpenDb(session.Handle, location.c_str(), "", "", 0, 0) != 0) return 10;
    int32_t table = OpenTable(session.Handle);
    if (table <= 0 || BdxTableSetAccess(table, "BYN", 0) != 0) return 11;
    // Stand on the row with key KeyOf(kRows): the last row, which the deletion moves.
    std::string key = std::to_string(KeyOf(kRows));
    if (BdxTableLocateRec3(table, ("N = " + key).c_str(), 0) != kRows) return 12;
    channel.Signal();
    channel.Wait();
    if (BdxTableRefresh(table, 1) != 0) return 13;
    if (BdxTableGetRecordNo(table) != 5) return 14;
    if (FieldText(table, 2) != key) return 15;
    // The walk from here continues with the next key that still exists.
    int next = KeyOf(kRows) + 1;
    if (next == KeyOf(5)) ++next;
    if (BdxTableMoveBy(table, 1) != 0 || FieldText(table, 2) != std::to_string(next)) return 16;
    if (BdxTableGetRowCount(table) != kRows - 1) return 17;
    return 0;
  });
  Reopen();
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  ASSERT_EQ(BdxTableSetRecNo(FTable, 5), 5);
  ASSERT_EQ(BdxTableDeleteRecord(FTable), 0) << Reason(FSession.Handle);
  child.Go();
  EXPECT_EQ(child.Join(), 0);
}

// The base table behind a relation handle of this process.
TBdxBaseTable* BaseTable(int32_t Sess, int32_t RltnHdl) {
  auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(Sess));
  if (!session) return nullptr;
  return dynamic_cast<TBdxBaseTable*>(
      session->Catalog().GetRelation(TRelationList::GetRltnIdx(RltnHdl)));
}

// Tries the write lock without waiting, again and again for up to Limit; whether it got it.
bool TakeWriteLockWithin(TBdxBaseTable& Table, std::chrono::milliseconds Limit) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  do {
    if (Table.BeginWrite(false) == 0) {
      Table.EndWrite();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// A process that has read a table keeps its table lock after the read; only its unlock
// thread gives it up. While the thread is told to keep it, another process cannot take
// the write lock; once the thread may release it, the writer proceeds although this
// process's own thread makes no call in between.
TEST_F(HandleTablesTest, UnlockThreadLetsAnotherProcessWrite) {
  const std::string location = FLocation;
  CloseForFork();
  ChildProcess child([location](const ChildProcess::Channel& channel) {
    channel.Wait();
    Session session;
    if (BdxSessOpenDb(session.Handle, location.c_str(), "", "", 0, 0) != 0) return 10;
    TBdxBaseTable* table = BaseTable(session.Handle, BdxSessOpenTable(session.Handle, "t", "", 15));
    if (!table) return 11;
    if (TakeWriteLockWithin(*table, std::chrono::milliseconds(300))) return 12;
    channel.Signal();
    channel.Wait();
    return TakeWriteLockWithin(*table, std::chrono::seconds(10)) ? 0 : 13;
  });
  Reopen();
  auto* session =
      dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(FSession.Handle));
  ASSERT_NE(session, nullptr);
  TBdxCatalog& catalog = session->Catalog();
  TBdxBaseTable* table = BaseTable(FSession.Handle, BdxTableGetRltnHdl(FTable));
  ASSERT_NE(table, nullptr);
  catalog.FUnlockInterval = 3600 * 1000;  // the thread keeps every lock for now
  ASSERT_EQ(BdxTableFirst(FTable), 0);
  ASSERT_TRUE(table->UnlockPending()) << "the read must leave the table lock held";
  child.Go();
  ASSERT_TRUE(child.WaitForSignal()) << "the child ended with " << child.Join();
  EXPECT_TRUE(table->UnlockPending());
  // From here on this thread makes no engine call until the child has written.
  catalog.FUnlockInterval = 20;
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_FALSE(table->UnlockPending()) << "the unlock thread gave the lock up";
}

}  // namespace
}  // namespace brindex
