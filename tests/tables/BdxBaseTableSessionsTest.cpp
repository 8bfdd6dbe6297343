// Base tables shared by sessions: another process's deletion reaches this one's listeners
// at its next read lock, and so do the indexes it drops and makes; the held read lock and
// its delayed release; edit locks; and the table check of damaged indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "BdxBaseTable.h"
#include "ChildProcess.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::RecordingListener;
using testing::TempDir;
using testing::TestSession;

// Deletes record RecNo the way a heap table does: the last record moves into its place,
// and the move is recorded for the other sessions.
int DeleteByMovingTheLast(TBdxBaseTable& Table, int32_t RecNo) {
  if (Table.BeginWrite(true) < 0) return 1;
  TBdxDataFile& data = *Table.DataFile();
  const int32_t last = data.RecordCount();
  std::vector<uint8_t> record(static_cast<size_t>(data.RecordSize()));
  data.ReadRecord(last, record.data());
  if (data.WriteRecord(RecNo, record.data()) != 0 || data.DeleteRecord(last) < 0) return 2;
  Table.LockFile()->AddRecordMove(last, RecNo);
  if (Table.Flush() < 0) return 3;
  Table.EndWrite();
  Table.ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
  return 0;
}

TEST(BdxBaseTableSessionsTest, AnotherProcessesDeletionReachesTheListeners) {
  TempDir dir;
  {
    TestSession creator(dir.Path().string(), dir.Path().string(), 3);
    testing::MakeSmallTable(creator, u"t.bdxt", 10);
  }
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    channel.Wait();
    TestSession session(dir.Path().string(), dir.Path().string(), 2);
    auto table = session.Open(u"t.bdxt", 0x0F);
    int result = DeleteByMovingTheLast(*table, 5);
    channel.Signal();
    channel.Wait();
    return result;
  });

  TestSession session(dir.Path().string(), dir.Path().string(), 1);
  auto table = session.Open(u"t.bdxt", 0);
  RecordingListener listener;
  table->AddAccessor(&listener);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(10, record.data()), 0);
  // The read lock is still held; the writer would wait for it. Let it go, as the
  // catalog's unlock thread does.
  EXPECT_TRUE(table->UnlockPending());
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() - 1, 1);
  EXPECT_TRUE(table->UnlockPending());  // not stale yet
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 1000, 100);
  EXPECT_FALSE(table->UnlockPending());

  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  EXPECT_TRUE(listener.Events.empty());
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(listener.Events, (std::vector<std::string>{"deleted 5 10", "relation changed"}));
  EXPECT_EQ(table->GetRecordCount(), 9);
  ASSERT_EQ(table->ReadRecord(5, record.data()), 0);
  int32_t number = 0;
  ASSERT_TRUE(table->GetInt32(record.data(), 3, number));
  EXPECT_EQ(number, 10);
  table->EndRead();
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  table->RemoveAccessor(&listener);
}

// The catalog's unlock thread releases stale table locks while the session's own thread
// keeps reading: neither waits for the other, and every read finds its lock.
TEST(BdxBaseTableSessionsTest, UnlockThreadReleasesWhileTheTableIsRead) {
  TempDir dir;
  TestSession session(dir.Path().string(), dir.Path().string());
  testing::MakeSmallTable(session, u"t.bdxt", 8).reset();
  auto table = session.Open(u"t.bdxt", 0);
  std::atomic<bool> done{false};
  std::thread unlocker([&] {
    while (!done) table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
  });
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    if (table->ReadRecord(1 + i % 8, record.data()) != 0) ++failures;
  }
  done = true;
  unlocker.join();
  EXPECT_EQ(failures, 0);
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
  EXPECT_FALSE(table->UnlockPending());
}

// A transaction keeps the write lock between its changes; once that is stale it goes
// down to the read lock that repeatable reading keeps, not out of sight of the unlock
// rounds because a lock is still needed.
TEST(BdxBaseTableSessionsTest, AStaleKeptWriteLockGoesDownToTheReadLockHeld) {
  TempDir dir;
  TestSession session(dir.Path().string(), dir.Path().string());
  testing::MakeSmallTable(session, u"t.bdxt", 4).reset();
  session.Services().FIsolationLevel = tilRepeatableRead;
  auto table = session.Open(u"t.bdxt", 0x0F);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  table->InitRecord(record.data(), false);
  ASSERT_EQ(table->AppendRecord(record.data(), nullptr), 5);
  ASSERT_TRUE(table->HasTransactionLog());
  EXPECT_EQ(table->LockFile()->TableLock(), tltWrite);
  ASSERT_EQ(table->ReadRecord(1, record.data()), 0);
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 1000, 100);
  EXPECT_EQ(table->LockFile()->TableLock(), tltRead);
  EXPECT_EQ(table->CommitModifications(), 0);
  EXPECT_EQ(table->GetRecordCount(), 5);
}

TEST(BdxBaseTableSessionsTest, EditLocksExcludeOtherSessionsAndListeners) {
  TempDir dir;
  TestSession first(dir.Path().string(), dir.Path().string(), 1);
  testing::MakeSmallTable(first, u"t.bdxt", 3).reset();
  TestSession second(dir.Path().string(), dir.Path().string(), 2);
  auto mine = first.Open(u"t.bdxt", 0x0F);
  auto theirs = second.Open(u"t.bdxt", 0x0F);
  EXPECT_EQ(mine->NetUsers(), 2);
  ASSERT_EQ(mine->CheckEdit(2, nullptr), 0);
  EXPECT_EQ(mine->CheckEdit(2, nullptr), 0);     // the same record again
  EXPECT_EQ(mine->CheckEdit(3, nullptr), -105);  // one record at a time
  EXPECT_EQ(theirs->CheckEdit(2, nullptr), -105);
  mine->SwitchEdit(2, 1);
  EXPECT_EQ(theirs->CheckEdit(2, nullptr), 0);
  theirs->EndEdit(2);
  mine->EndEdit(1);
  mine->EndEdit(1);
  EXPECT_EQ(theirs->CheckEdit(1, nullptr), 0);
  theirs->EndEdit(1);

  RecordingListener editor;
  editor.EditingRecord = 3;
  mine->AddAccessor(&editor);
  EXPECT_EQ(mine->CheckEdit(3, nullptr), -105);
  EXPECT_EQ(mine->CheckEdit(3, &editor), 0);
  mine->EndEdit(3);
  mine->RemoveAccessor(&editor);
}

TEST(BdxBaseTableSessionsTest, IndexesMadeOrDeletedByAnotherSessionAreNoticed) {
  TempDir dir;
  TestSession first(dir.Path().string(), dir.Path().string(), 1);
  testing::MakeSmallTable(first, u"t.bdxt", 6).reset();
  TestSession second(dir.Path().string(), dir.Path().string(), 2);
  auto mine = first.Open(u"t.bdxt", 0x0F);
  auto theirs = second.Open(u"t.bdxt", 0x0F);
  RecordingListener listener;
  mine->AddAccessor(&listener);
  std::vector<uint8_t> record(static_cast<size_t>(mine->GetRecordSize()));
  auto readAfterTheirChange = [&](const std::function<int(TBdxBaseTable&)>& Change) {
    // The held read locks give way, as the unlock threads would make them.
    mine->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
    EXPECT_GE(Change(*theirs), 0) << second.Services().LastErrorMsg();
    theirs->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
    EXPECT_EQ(mine->ReadRecord(1, record.data()), 0);
  };

  readAfterTheirChange([](TBdxBaseTable& t) {
    bool reverse = false;
    return t.FindIndex(u"-N", tifoCreate | tifoNoReverse, reverse);
  });
  const int byN = mine->GetIndexNo(u"tmp001");
  ASSERT_GE(byN, 0);
  ASSERT_EQ(mine->CheckIndexOpen(byN), 0);  // the entry size is known once it is open
  std::vector<uint8_t> entry(static_cast<size_t>(mine->GetIndexFile(byN)->IndSize()));
  ASSERT_EQ(mine->FindFirstIndexInfo(byN, entry.data()), 0);
  EXPECT_EQ(TqwMemory::ReadInt32(entry.data(), 0), 6);

  // The clean-up deletes without the exclusive lock that other sessions prevent.
  readAfterTheirChange([](TBdxBaseTable& t) { return t.CleanUpIndexes() - 1; });
  EXPECT_EQ(mine->GetIndexNo(u"tmp001"), -1);
  EXPECT_EQ(mine->GetIndexCount(), 0);
  EXPECT_NE(std::find(listener.Events.begin(), listener.Events.end(),
                      "index removed " + std::to_string(byN)),
            listener.Events.end());
  mine->RemoveAccessor(&listener);
}

// A directory database, or a container (parameter true), with a small table "t.bdxt" of
// six records, made before a test forks its child process.
class BdxBaseTableDatabaseKindTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    database = GetParam() ? dir / "db.bdxd" : dir.Path().string();
    if (GetParam()) TqwCompoundFileIntf(Utf8ToUtf16(database)).NewFile();
    TestSession creator(database, dir.Path().string(), 3);
    testing::MakeSmallTable(creator, u"t.bdxt", 6);
  }

  TempDir dir;
  std::string database;
};

// Another process (which may not rename it while this one has the table open) drops this
// one's temporary index and makes one of its own, so that the number of indexes stays the
// same, then appends a record: the next read here drops the
// index that is gone (telling the listeners) and knows the new one with every record.
// The index file itself stays while it is open here, in a directory as in a container, so
// the new index cannot take its name or its place.
TEST_P(BdxBaseTableDatabaseKindTest, AnIndexDroppedAndAnotherMadeByAnotherProcessIsNoticed) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    channel.Wait();
    TestSession session(database, dir.Path().string(), 2);
    auto table = session.Open(u"t.bdxt", 0x0F);
    const int theirs = table->GetIndexNo(u"tmp001");
    if (theirs < 0) return 1;
    // Renaming needs the table to itself: refused while the other process has it open.
    if (table->RenameIndex(theirs, u"tmp009") != -104) return 5;
    if (table->CleanUpIndexes() != 1) return 2;
    bool reverse = false;
    if (table->FindIndex(u"NAME", tifoCreate, reverse) < 0) return 3;
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    table->InitRecord(record.data(), false);
    table->SetWideString(record.data(), 1, u"aaa");
    if (table->AppendRecord(record.data(), nullptr) != 7) return 4;
    table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
    channel.Signal();
    channel.Wait();
    return 0;
  });

  TestSession session(database, dir.Path().string(), 1);
  auto table = session.Open(u"t.bdxt", 0x0F);
  bool reverse = false;
  const int byN = table->FindIndex(u"-N", tifoCreate | tifoNoReverse, reverse);
  ASSERT_EQ(table->GetIndexNo(u"tmp001"), byN);
  RecordingListener listener;
  table->AddAccessor(&listener);
  auto walk = [&](int IndexNo) {
    std::vector<int32_t> order;
    std::vector<uint8_t> entry(static_cast<size_t>(table->GetIndexFile(IndexNo)->IndSize()));
    for (int16_t step = table->FindFirstIndexInfo(IndexNo, entry.data()); step == 0;
         step = table->FindNextIndexInfo(IndexNo, entry.data())) {
      order.push_back(TqwMemory::ReadInt32(entry.data(), 0));
    }
    return order;
  };
  EXPECT_EQ(walk(byN), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);

  child.Go();
  ASSERT_TRUE(child.WaitForSignal());
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(table->GetRecordCount(), 7);
  EXPECT_EQ(table->GetIndexNo(u"tmp001"), -1);
  EXPECT_NE(std::find(listener.Events.begin(), listener.Events.end(),
                      "index removed " + std::to_string(byN)),
            listener.Events.end());
  ASSERT_EQ(table->GetIndexCount(), 1);
  int byName = -1;
  for (int i = 0; i <= table->GetLastIndexNo(); ++i) {
    if (table->GetIndexFile(i)) byName = i;
  }
  ASSERT_GE(byName, 0);
  ASSERT_EQ(table->CheckIndexOpen(byName), 0);
  EXPECT_EQ(walk(byName), (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
  table->EndRead();
  child.Go();
  EXPECT_EQ(child.Join(), 0);
  table->RemoveAccessor(&listener);
}

// A dropped index whose file another process still has open: the drop succeeds,
// the file stays while it is open there, and the table's next index change deletes it
// once nobody has it open. Before, such a file stayed for good unless an index of the
// same name was made again, and each one kept a temporary index number taken.
TEST_P(BdxBaseTableDatabaseKindTest, AnIndexFileOpenElsewhereGoesAtTheNextIndexChange) {
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    channel.Wait();
    TestSession session(database, dir.Path().string(), 2);
    auto table = session.Open(u"t.bdxt", 0x0F);
    const int theirs = table->GetIndexNo(u"tmp001");
    if (theirs < 0 || table->CheckIndexOpen(theirs) != 0) return 1;
    table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
    channel.Signal();
    channel.Wait();  // the file stays open here until then
    return 0;
  });

  TestSession session(database, dir.Path().string(), 1);
  auto table = session.Open(u"t.bdxt", 0x0F);
  auto exists = [&](const char16_t* Name) { return session.Data().FileExists(Name); };
  bool reverse = false;
  const int first = table->FindIndex(u"-N", tifoCreate | tifoNoReverse, reverse);
  ASSERT_EQ(table->GetIndexNo(u"tmp001"), first);
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
  child.Go();
  ASSERT_TRUE(child.WaitForSignal());

  // The clean-up drops temporary indexes while others have the table open (a user's drop
  // needs the table to itself).
  ASSERT_EQ(table->CleanUpIndexes(), 1);
  EXPECT_EQ(table->GetIndexNo(u"tmp001"), -1);
  EXPECT_TRUE(exists(u"t!tmp001.bdxi"));  // open in the child: its delete is refused
  const int second = table->FindIndex(u"NAME", tifoCreate, reverse);
  EXPECT_EQ(table->GetIndexNo(u"tmp002"), second);
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount() + 10, 0);
  child.Go();
  ASSERT_EQ(child.Join(), 0);

  ASSERT_EQ(table->DeleteIndex(second), 0);
  EXPECT_FALSE(exists(u"t!tmp001.bdxi"));
  EXPECT_FALSE(exists(u"t!tmp002.bdxi"));
  const int third = table->FindIndex(u"-N", tifoCreate | tifoNoReverse, reverse);
  EXPECT_EQ(table->GetIndexNo(u"tmp001"), third);
}

INSTANTIATE_TEST_SUITE_P(DirectoryAndContainer, BdxBaseTableDatabaseKindTest, ::testing::Bool());

TEST(BdxBaseTableCheckTest, DamagedIndexesAreReportedWithTheirSeverity) {
  TempDir dir;
  TestSession session(dir.Path().string(), dir.Path().string());
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 20);
  const int byName = table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false);
  const int byN = table->CreateUserIndex(u"ByN", u"N", nullptr, 10000, false);
  ASSERT_GE(byN, 0);
  std::vector<TBdxCheckFinding> findings;
  ASSERT_EQ(table->Check(findings, nullptr), 0);

  // One entry removed behind the table's back, and another index's file gone.
  TBdxIndexFile& file = *table->GetIndexFile(byName);
  std::vector<uint8_t> entry(static_cast<size_t>(file.IndSize()));
  ASSERT_EQ(file.Erster_Index(entry.data()), 0);
  ASSERT_EQ(file.Loesche_Index(entry.data()), 0);
  table->Close();
  ASSERT_TRUE(session.Data().DeleteFile(u"t!ByN.bdxi"));
  table = session.Open(u"t.bdxt", 0x0F);
  std::vector<int32_t> positions;
  ASSERT_EQ(table->Check(findings,
                         [&](int32_t position, int32_t total) {
                           positions.push_back(position * 100 + total);
                           return 0;
                         }),
            3);
  ASSERT_EQ(findings.size(), 3u);
  auto text = [](const TBdxCheckFinding& finding) {
    return Utf16ToUtf8(finding.ObjectName) + " " + std::to_string(finding.ObjectKind) + " " +
           std::to_string(finding.Severity) + " " + finding.Message;
  };
  EXPECT_EQ(text(findings[0]), "ByName 3 2 Index has wrong number of items");
  EXPECT_EQ(text(findings[1]), "ByName 3 1 Index does not include all table records");
  EXPECT_EQ(text(findings[2]), "ByN 3 1 Index cannot be found");
  EXPECT_EQ(findings[0].TableName, u"t");
  EXPECT_EQ(positions, (std::vector<int32_t>{103, 203, 303}));  // memo, two indexes

  findings.clear();
  ASSERT_EQ(table->Check(findings, [](int32_t, int32_t) { return 1; }), 1);
  EXPECT_EQ(text(findings[0]), "Memo 4 0 user terminated table analysis");

  // The same findings as rows of a report table: table, kind, object, severity, message.
  TBdxTableDefs defs;
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"TABLENAME", ctString, true, 40), ColumnSpec(u"KIND", ctInteger),
        ColumnSpec(u"OBJECT", ctString, true, 40), ColumnSpec(u"SEVERITY", ctInteger),
        ColumnSpec(u"MESSAGE", ctWideString, true, 80)}) {
    defs.ColumnDefs.Add(
        BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
  }
  TBdxBaseTable report(session.Services());
  report.SetFileName(u"report.bdxt");
  ASSERT_EQ(report.NewFile(defs, 6, emNone), 0) << session.Services().LastErrorMsg();
  ASSERT_EQ(table->Check(&report, nullptr), 3);
  ASSERT_EQ(report.GetRecordCount(), 3);
  std::vector<uint8_t> row(static_cast<size_t>(report.GetRecordSize()));
  ASSERT_EQ(report.ReadRecord(3, row.data()), 0);
  int32_t kind = 0, severity = 0;
  EXPECT_EQ(report.GetAsStringA(row.data(), 1), "t");
  EXPECT_TRUE(report.GetInt32(row.data(), 2, kind));
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(report.GetAsStringA(row.data(), 3), "ByN");
  EXPECT_TRUE(report.GetInt32(row.data(), 4, severity));
  EXPECT_EQ(severity, 1);
  EXPECT_EQ(report.GetAsStringW(row.data(), 5), u"Index cannot be found");
}

}  // namespace
}  // namespace brindex
