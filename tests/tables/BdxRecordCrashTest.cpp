// Crash safety of record changes with real processes: a child runs a transaction of mixed
// appends, replacements and deletions with memo values and is killed with SIGKILL at a
// random moment; opening the table again rolls the left-behind log back, and the rows,
// notes and indexes are those from before the transaction.
//
// BRINDEX_CRASH_KILLS sets the number of kill points (200 by default). The child kills
// itself after a random number of changes; with BRINDEX_CRASH_TIMED=1 the parent kills it
// at a random moment instead, also inside the writing of a change's pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "BdxBaseTable.h"
#include "ChildProcess.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex::testing {
namespace {

constexpr int kChanges = 150;

bool TimedKills() {
  const char* value = std::getenv("BRINDEX_CRASH_TIMED");
  return value && value[0] == '1';
}

int KillCount() {
  const char* value = std::getenv("BRINDEX_CRASH_KILLS");
  return value ? std::max(1, std::atoi(value)) : 200;
}

// The transaction of the child: Changes mixed changes chosen by Seed. Answers 0 when all
// succeeded (the process then ends without commit, as a crash after the last change).
int RunTransaction(TBdxBaseTable& Table, uint32_t Seed, int Changes, int KillAfter = -1) {
  std::mt19937 random(Seed);
  std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
  const int note = Table.FindColumn(u"NOTE");
  for (int step = 0; step < Changes; ++step) {
    if (step == KillAfter) raise(SIGKILL);
    const int32_t count = Table.GetRecordCount();
    const uint32_t kind = count < 5 ? 0 : random() % 3;
    TBdxBlobDataList blobs(1);
    blobs[0].FieldNo = note;
    blobs[0].AnsiData = std::string(20 + random() % 700, char('a' + step % 26));
    if (kind == 0) {
      if (Table.InitRecord(record.data(), false) < 0) return 10;
      Table.SetWideString(record.data(), 1, AsciiToUtf16("new" + std::to_string(random())));
      Table.SetInt32(record.data(), 3, step);
      if (Table.AppendRecord(record.data(), &blobs) < 0) return 11;
      continue;
    }
    const int32_t recNo = int32_t(random() % uint32_t(count)) + 1;
    if (Table.ReadRecord(recNo, record.data()) < 0) return 12;
    if (kind == 1) {
      std::vector<uint8_t> changed = record;
      Table.SetWideString(changed.data(), 1, AsciiToUtf16("upd" + std::to_string(random())));
      if (Table.ReplaceRecord(changed.data(), record.data(), recNo, &blobs) < 0) return 13;
    } else if (Table.DeleteRecord(record.data(), recNo) < 0) {
      return 14;
    }
  }
  return 0;
}

class RecordCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(FDir / "db");
    std::filesystem::create_directories(FDir / "locks");
    TestSession session(FDir / "db", FDir / "locks", 1);
    auto table = MakeSmallTable(session, u"t.bdxt", 30);
    ASSERT_GE(table->CreateIndex(u"BYNAME", u"NAME", false, 1000, nullptr), 0);
    FBefore = SmallTableRows(*table);
  }

  // Starts a child that opens the table, signals, and runs the transaction.
  std::unique_ptr<ChildProcess> StartWriter(uint32_t Seed, bool InTransaction = true,
                                            int KillAfter = -1) {
    const std::string db = FDir / "db", locks = FDir / "locks";
    return std::make_unique<ChildProcess>(
        [db, locks, Seed, InTransaction, KillAfter](const ChildProcess::Channel& channel) {
          TestSession session(db, locks, 2);
          if (InTransaction) session.Services().FIsolationLevel = tilReadCommitted;
          auto table = session.Open(u"t.bdxt", 0x0F);
          if (!table->GetActive()) return 20;
          channel.Signal();
          int result = RunTransaction(*table, Seed, kChanges, KillAfter);
          channel.Signal();
          std::_Exit(result);  // no commit, no close: the log stays behind
        });
  }

  // Opens the table in a fresh session: the roll-back runs; then compares and checks.
  void ExpectRestored(int KillNo) {
    TestSession session(FDir / "db", FDir / "locks", 1);
    auto table = session.Open(u"t.bdxt", 0x0F);
    ASSERT_TRUE(table->GetActive()) << session.Services().LastErrorMsg();
    ASSERT_FALSE(std::filesystem::exists(FDir / "locks/t.bdxr")) << "kill " << KillNo;
    ASSERT_EQ(SmallTableRows(*table), FBefore) << "kill " << KillNo;
    std::vector<TBdxCheckFinding> findings;
    EXPECT_EQ(table->Check(findings, nullptr), 0) << "kill " << KillNo;
    for (const TBdxCheckFinding& finding : findings) {
      ADD_FAILURE() << "kill " << KillNo << ": " << finding.Message;
    }
  }

  TempDir FDir;
  std::vector<std::string> FBefore;
};

TEST_F(RecordCrashTest, KilledTransactionRollsBackToTheRowsBeforeIt) {
  // One whole run measures how long the transaction takes.
  auto start = std::chrono::steady_clock::now();
  {
    auto writer = StartWriter(1);
    ASSERT_TRUE(writer->WaitForSignal());
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer->WaitForSignal());
    ASSERT_EQ(writer->Join(), 0);
  }
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
  ExpectRestored(0);
  std::mt19937 random(20261213);
  const int kills = KillCount();
  const bool timed = TimedKills();
  for (int kill = 1; kill <= kills && !HasFatalFailure(); ++kill) {
    const int killAfter = timed ? -1 : int(random() % (kChanges + 1));
    auto writer = StartWriter(uint32_t(kill) + 1, true, killAfter);
    ASSERT_TRUE(writer->WaitForSignal());
    if (timed) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(random() % uint64_t(std::max<int64_t>(duration, 1))));
      writer->Kill();
    } else {
      const int status = writer->Join();
      ASSERT_TRUE(status == -SIGKILL || status == 0) << "kill " << kill << ": " << status;
    }
    ExpectRestored(kill);
  }
  RecordProperty("kills", kills);
}

// Without a transaction there is nothing to roll back: the changes made before the kill
// stay. Every change reaches the files before its lock is released, so only the change
// under way can be torn; the table check reports an index that disagrees with the records,
// and rebuilding the indexes repairs it.
TEST_F(RecordCrashTest, KillOutsideATransactionIsFoundByTheCheckAndRepairedByRegenIndex) {
  std::mt19937 random(5);
  int damaged = 0;
  for (int kill = 1; kill <= 20 && !HasFatalFailure(); ++kill) {
    auto writer = StartWriter(uint32_t(kill) + 1000, false);
    ASSERT_TRUE(writer->WaitForSignal());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    writer->Kill();
    TestSession session(FDir / "db", FDir / "locks", 1);
    auto table = session.Open(u"t.bdxt", 0x0F);
    ASSERT_TRUE(table->GetActive()) << session.Services().LastErrorMsg();
    std::vector<TBdxCheckFinding> findings;
    ASSERT_GE(table->Check(findings, nullptr), 0);
    bool indexFinding = false;
    for (const TBdxCheckFinding& finding : findings) indexFinding |= finding.ObjectKind == 3;
    if (!indexFinding) continue;
    ++damaged;
    ASSERT_EQ(table->RegenIndex(0), 0) << session.Services().LastErrorMsg();
    findings.clear();
    ASSERT_GE(table->Check(findings, nullptr), 0);
    for (const TBdxCheckFinding& finding : findings) {
      EXPECT_NE(finding.ObjectKind, 3) << "kill " << kill << ": " << finding.Message;
    }
  }
  RecordProperty("damaged", damaged);
}

}  // namespace
}  // namespace brindex::testing
