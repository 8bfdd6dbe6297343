// Crash safety of record changes with real processes: a child runs mixed appends,
// replacements and deletions with memo values and is killed with SIGKILL, after a number
// of changes, halfway through one of its file writes (which tears a tile of a flush), or
// at a random moment. Opening the table again puts back the unfinished flush and rolls
// back the left-behind transaction log: inside a transaction the rows are those from
// before it, outside one they are those after some whole number of changes, byte for
// byte as a model of the same changes gives them; the table check finds nothing.
//
// Rebuilding an index in place goes through the page journal as well: a process killed
// while it writes the rebuilt pages leaves the old index, whole.
//
// BRINDEX_CRASH_KILLS sets the number of kill points (200 by default, half of them
// inside file writes); with BRINDEX_CRASH_TIMED=1 the parent kills the child at a random
// moment instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "BdxBaseTable.h"
#include "ChildProcess.h"
#include "RelationTestSupport.h"
#include "TempDir.h"
#include "qwFaultFileSystem.h"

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

// One change of the mixed sequence, drawn from the record count before it.
struct Change {
  enum Kind { Append, Replace, Delete } What = Append;
  int32_t RecNo = 0;
  std::string Name;
  std::string Note;
};

Change NextChange(std::mt19937& Random, int32_t Count, int Step, int NoteScale = 1) {
  Change change;
  change.What = Count < 5 ? Change::Append : Change::Kind(Random() % 3);
  change.Note = std::string(size_t(20 + Random() % 700) * size_t(NoteScale), char('a' + Step % 26));
  if (change.What == Change::Append) {
    change.Name = "new" + std::to_string(Random());
    return change;
  }
  change.RecNo = int32_t(Random() % uint32_t(Count)) + 1;
  if (change.What == Change::Replace) change.Name = "upd" + std::to_string(Random());
  return change;
}

// The rows ("name|note|n", as SmallTableRows gives them) after each number of changes
// of the sequence Seed, starting from Before: the model the survivors are compared with.
std::vector<std::vector<std::string>> ModelStates(std::vector<std::string> Before, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::vector<std::vector<std::string>> states{Before};
  std::vector<std::string>& rows = Before;
  for (int step = 0; step < kChanges; ++step) {
    const Change change = NextChange(random, int32_t(rows.size()), step);
    const size_t at = size_t(change.RecNo) - 1;
    if (change.What == Change::Append) {
      rows.push_back(change.Name + "|" + change.Note + "|" + std::to_string(step));
    } else if (change.What == Change::Replace) {
      rows[at] = change.Name + "|" + change.Note + rows[at].substr(rows[at].rfind('|'));
    } else {
      rows[at] = rows.back();
      rows.pop_back();
    }
    states.push_back(rows);
  }
  return states;
}

// The changes of the child. Answers 0 when all succeeded (the process then ends without
// commit, as a crash after the last change).
// FlushEvery > 0 flushes the table after every that many changes (as a transaction
// that lets its write lock go does); NoteScale makes the memo values that much longer.
int RunChanges(TBdxBaseTable& Table, uint32_t Seed, int KillAfter = -1, int FlushEvery = 0,
               int NoteScale = 1) {
  std::mt19937 random(Seed);
  std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
  const int note = Table.FindColumn(u"NOTE");
  for (int step = 0; step < kChanges; ++step) {
    if (step == KillAfter) raise(SIGKILL);
    if (FlushEvery > 0 && step > 0 && step % FlushEvery == 0 && Table.Flush() < 0) return 15;
    const Change change = NextChange(random, Table.GetRecordCount(), step, NoteScale);
    TBdxBlobDataList blobs(1);
    blobs[0].FieldNo = note;
    blobs[0].AnsiData = change.Note;
    if (change.What == Change::Append) {
      if (Table.InitRecord(record.data(), false) < 0) return 10;
      Table.SetWideString(record.data(), 1, AsciiToUtf16(change.Name));
      Table.SetInt32(record.data(), 3, step);
      if (Table.AppendRecord(record.data(), &blobs) < 0) return 11;
      continue;
    }
    if (Table.ReadRecord(change.RecNo, record.data()) < 0) return 12;
    if (change.What == Change::Replace) {
      std::vector<uint8_t> changed = record;
      Table.SetWideString(changed.data(), 1, AsciiToUtf16(change.Name));
      if (Table.ReplaceRecord(changed.data(), record.data(), change.RecNo, &blobs) < 0) return 13;
    } else if (Table.DeleteRecord(record.data(), change.RecNo) < 0) {
      return 14;
    }
  }
  return 0;
}

// Passes every call on, and dies halfway through the KillAt-th file write.
class KillingFileSystem : public TqwFaultFileSystem {
 public:
  KillingFileSystem(TqwFileSystem& Inner, int64_t KillAt)
      : TqwFaultFileSystem(std::shared_ptr<TqwFileSystem>(&Inner, [](TqwFileSystem*) {})),
        FKillAt(KillAt) {}
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override {
    if (++FWrites == FKillAt) {
      Inner().FileWrite(Handle, Pos, Data, Count / 2);
      raise(SIGKILL);
    }
    return Inner().FileWrite(Handle, Pos, Data, Count);
  }
  int64_t Writes() const { return FWrites; }

 private:
  int64_t FKillAt;
  int64_t FWrites = 0;
};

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

  // How the child dies: after a number of changes, or halfway through a file write of
  // the table's files (0: neither).
  struct KillPoint {
    int AfterChanges = -1;
    int64_t AtWrite = 0;
  };

  // Starts a child that opens the table, signals, runs the changes and signals again;
  // it notes the number of file writes it made. A transaction keeps its changes in the
  // caches until it lets its write lock go; with FlushEach every change is flushed (the
  // journal then records after each one how much of the log the files hold).
  std::unique_ptr<ChildProcess> StartWriter(uint32_t Seed, bool InTransaction, KillPoint Kill,
                                            bool FlushEach = false) {
    const std::string db = FDir / "db", locks = FDir / "locks", writes = FDir / "writes";
    return std::make_unique<ChildProcess>([db, locks, writes, Seed, InTransaction, Kill,
                                           FlushEach](const ChildProcess::Channel& channel) {
      TestSession session(db, locks, 2);
      if (InTransaction) session.Services().FIsolationLevel = tilReadCommitted;
      KillingFileSystem data(session.Data(), Kill.AtWrite);
      session.Services().FDataFileSystem = &data;
      auto table = session.Open(u"t.bdxt", 0x0F | (FlushEach ? rgtSecureFlush : 0));
      if (!table->GetActive()) return 20;
      channel.Signal();
      int result = RunChanges(*table, Seed, Kill.AfterChanges, FlushEach ? 0 : 37);
      std::ofstream(writes) << data.Writes();
      channel.Signal();
      std::_Exit(result);  // no commit, no close: the log stays behind
    });
  }

  // Runs the whole sequence Seed once: its duration in microseconds and its file writes.
  std::pair<int64_t, int64_t> MeasureRun(uint32_t Seed, bool InTransaction,
                                         bool FlushEach = false) {
    auto writer = StartWriter(Seed, InTransaction, {}, FlushEach);
    EXPECT_TRUE(writer->WaitForSignal());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(writer->WaitForSignal());
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    EXPECT_EQ(writer->Join(), 0);
    int64_t writes = 0;
    std::ifstream(FDir / "writes") >> writes;
    return {std::max<int64_t>(duration, 1), std::max<int64_t>(writes, 1)};
  }

  // Kills the writer as Point says, or at a random moment of Duration.
  void Kill(ChildProcess& Writer, const KillPoint& Point, std::mt19937& Random, int64_t Duration,
            int KillNo) {
    if (Point.AfterChanges < 0 && Point.AtWrite == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(Random() % uint64_t(Duration)));
      Writer.Kill();
      return;
    }
    const int status = Writer.Join();
    ASSERT_TRUE(status == -SIGKILL || status == 0) << "kill " << KillNo << ": " << status;
  }

  // Opens the table in a fresh session (the unfinished flush is put back and the log
  // rolled back), checks it, and answers its rows.
  std::vector<std::string> Reopen(int KillNo) {
    TestSession session(FDir / "db", FDir / "locks", 1);
    auto table = session.Open(u"t.bdxt", 0x0F);
    EXPECT_TRUE(table->GetActive()) << session.Services().LastErrorMsg();
    if (!table->GetActive()) return {};
    EXPECT_FALSE(std::filesystem::exists(FDir / "locks/t.bdxr")) << "kill " << KillNo;
    std::vector<std::string> rows = SmallTableRows(*table);
    std::vector<TBdxCheckFinding> findings;
    EXPECT_EQ(table->Check(findings, nullptr), 0) << "kill " << KillNo;
    for (const TBdxCheckFinding& finding : findings) {
      ADD_FAILURE() << "kill " << KillNo << ": " << finding.Message;
    }
    return rows;
  }

  TempDir FDir;
  std::vector<std::string> FBefore;
};

TEST_F(RecordCrashTest, KilledTransactionRollsBackToTheRowsBeforeIt) {
  const auto [duration, writes] = MeasureRun(1, true, true);
  ASSERT_EQ(Reopen(0), FBefore);
  std::mt19937 random(20261213);
  const int kills = KillCount();
  const bool timed = TimedKills();
  for (int kill = 1; kill <= kills && !HasFatalFailure(); ++kill) {
    KillPoint point;
    if (!timed && kill % 2 == 0) point.AtWrite = int64_t(random() % uint64_t(writes)) + 1;
    if (!timed && kill % 2 == 1) point.AfterChanges = int(random() % (kChanges + 1));
    // Kills inside a write tear a flush of every change; the others find the changes
    // since the last flush (after every change, or every 37 changes) in the caches only.
    const bool flushEach = point.AtWrite > 0 || kill % 4 == 1;
    auto writer = StartWriter(uint32_t(kill) + 1, true, point, flushEach);
    ASSERT_TRUE(writer->WaitForSignal());
    Kill(*writer, point, random, duration, kill);
    ASSERT_EQ(Reopen(kill), FBefore) << "kill " << kill;
  }
  RecordProperty("kills", kills);
}

// A transaction whose log outgrows what it keeps in memory between two flushes writes log
// entries of changes that never reach the files; the journal's record of how much of the
// log the files hold keeps the roll-back from undoing those.
TEST_F(RecordCrashTest, KilledLongTransactionUndoesOnlyWhatReachedTheFiles) {
  for (const int killAfter : {99, 130, 149}) {
    const std::string db = FDir / "db", locks = FDir / "locks";
    ChildProcess writer([&](const ChildProcess::Channel&) {
      TestSession session(db, locks, 2);
      session.Services().FIsolationLevel = tilReadCommitted;
      auto table = session.Open(u"t.bdxt", 0x0F);
      if (!table->GetActive()) return 20;
      return RunChanges(*table, uint32_t(killAfter), killAfter, 50, 200);
    });
    ASSERT_EQ(writer.Join(), -SIGKILL);
    ASSERT_EQ(Reopen(killAfter), FBefore) << "kill after " << killAfter;
  }
}

// A roll-back killed halfway through one of its file writes, or right after it: the next
// open finishes it. A transaction whose changes stayed in the caches rolls back without
// writing to the table's files; one that flushed on the way undoes its changes one by
// one, and its flushes go through the journal.
TEST_F(RecordCrashTest, KilledRollBackLeavesTheRowsBeforeTheTransaction) {
  const std::string db = FDir / "db", locks = FDir / "locks", writes = FDir / "writes";
  auto writer = [&](int FlushEvery, int64_t KillAt) {
    return std::make_unique<ChildProcess>([&, FlushEvery, KillAt](const ChildProcess::Channel&) {
      TestSession session(db, locks, 2);
      session.Services().FIsolationLevel = tilReadCommitted;
      KillingFileSystem data(session.Data(), KillAt);
      session.Services().FDataFileSystem = &data;
      auto table = session.Open(u"t.bdxt", 0x0F);
      if (!table->GetActive()) return 20;
      int result = RunChanges(*table, 7, -1, FlushEvery);
      const int64_t changed = data.Writes();
      if (result == 0 && table->UndoModifications() < 0) result = 16;
      if (KillAt > 0) raise(SIGKILL);  // past the roll-back's last write
      std::ofstream(writes) << changed << ' ' << data.Writes();
      std::_Exit(result);
    });
  };
  std::mt19937 random(8);
  for (const int flushEvery : {0, 37}) {
    SCOPED_TRACE(flushEvery);
    ASSERT_EQ(writer(flushEvery, 0)->Join(), 0);
    ASSERT_EQ(Reopen(0), FBefore);
    int64_t changed = 0, total = 0;
    std::ifstream(writes) >> changed >> total;
    if (flushEvery == 0) {
      EXPECT_EQ(total, changed) << "the roll-back wrote to the table's files";
    }
    const int kills = int(std::min<int64_t>(total - changed + 1, KillCount() / 5));
    for (int kill = 1; kill <= kills && !HasFatalFailure(); ++kill) {
      // The first kill comes after the roll-back, the others inside its writes.
      const int64_t at =
          kill == 1 ? total + 1 : changed + 1 + int64_t(random() % uint64_t(total - changed));
      ASSERT_EQ(writer(flushEvery, at)->Join(), -SIGKILL) << "kill at write " << at;
      ASSERT_EQ(Reopen(int(at)), FBefore) << "kill at write " << at;
    }
  }
}

// Without a transaction there is nothing to roll back: the changes made before the kill
// stay, and the one under way is either whole or absent.
TEST_F(RecordCrashTest, KillOutsideATransactionLeavesTheRowsAfterWholeChanges) {
  const auto [duration, writes] = MeasureRun(1000, false);
  std::vector<std::string> rows = Reopen(0);
  ASSERT_EQ(rows, ModelStates(FBefore, 1000).back());
  std::mt19937 random(5);
  const int kills = std::max(1, KillCount() / 4);
  const bool timed = TimedKills();
  for (int kill = 1; kill <= kills && !HasFatalFailure(); ++kill) {
    const uint32_t seed = uint32_t(kill) + 1000;
    const std::vector<std::vector<std::string>> states = ModelStates(rows, seed);
    KillPoint point;
    if (!timed) point.AtWrite = int64_t(random() % uint64_t(writes)) + 1;
    auto writer = StartWriter(seed, false, point);
    ASSERT_TRUE(writer->WaitForSignal());
    Kill(*writer, point, random, duration, kill);
    rows = Reopen(kill);
    ASSERT_NE(std::find(states.begin(), states.end(), rows), states.end())
        << "kill " << kill << ": the rows are not those after a whole number of changes";
  }
}

}  // namespace
}  // namespace brindex::testing

namespace brindex::testing {
namespace {

// Appends Count rows to the table of Database, enough for indexes of several pages.
void AppendRows(const std::string& Database, const std::string& Locks, int Count) {
  TestSession session(Database, Locks, 1);
  auto table = session.Open(u"t.bdxt", 0x0F);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (int n = 0; n < Count; ++n) {
    ASSERT_EQ(table->InitRecord(record.data(), false), 0);
    table->SetWideString(record.data(), 1, AsciiToUtf16("row" + std::to_string(n * 7919 % 3001)));
    table->SetInt32(record.data(), 3, n);
    ASSERT_GT(table->AppendRecord(record.data(), nullptr), 0);
  }
  ASSERT_EQ(table->Close(), 0);
}

// After a killed creation of the index BYNUMBER: counts it when it is there, makes it when
// it is not (a retry must succeed), and checks the table with it.
void FindOrMakeIndex(TestSession& Session, int64_t Kill, int& Created) {
  auto table = Session.Open(u"t.bdxt", 0x0F);
  ASSERT_TRUE(table->GetActive()) << "kill at write " << Kill;
  if (table->GetIndexNo(u"BYNUMBER") >= 0) {
    ++Created;
  } else {
    ASSERT_GE(table->CreateIndex(u"BYNUMBER", u"N", false, 1000, nullptr), 0)
        << "kill at write " << Kill << ": " << Session.Services().LastErrorMsg();
  }
  std::vector<TBdxCheckFinding> findings;
  EXPECT_EQ(table->Check(findings, nullptr), 0) << "kill at write " << Kill;
}

// Runs the index creation that Create(KillAt) starts in a child: once whole (KillAt 0; the
// child notes its file writes in Writes), then killed before each of those writes and
// once after the last. Before each killed run Reset puts the files back; after it Verify
// checks what the kill left. Then the index must be there whole or be made anew, and the
// rows must be Before.
void KillIndexCreationAtEveryWrite(
    const std::string& Database, const std::string& Locks, const std::string& Writes,
    const std::vector<std::string>& Before,
    const std::function<std::unique_ptr<ChildProcess>(int64_t KillAt)>& Create,
    const std::function<void()>& Reset, const std::function<void(int64_t Kill)>& Verify) {
  ASSERT_EQ(Create(0)->Join(), 0);
  int64_t total = 0;
  std::ifstream(Writes) >> total;
  ASSERT_GE(total, 1);
  // Killed before each write, then past the last one (KillAt -1, which no write reaches:
  // a count of writes can vary with when the container's background thread writes).
  std::vector<int64_t> kills;
  for (int64_t kill = 1; kill <= total; ++kill) kills.push_back(kill);
  kills.push_back(-1);
  int created = 0;
  for (int64_t kill : kills) {
    Reset();
    ASSERT_EQ(Create(kill)->Join(), -SIGKILL) << "kill at write " << kill;
    ASSERT_NO_FATAL_FAILURE(Verify(kill));
    TestSession session(Database, Locks, 1);
    ASSERT_NO_FATAL_FAILURE(FindOrMakeIndex(session, kill, created));
    ASSERT_EQ(SmallTableRows(*session.Open(u"t.bdxt", 0x0F)), Before) << "kill at write " << kill;
  }
  EXPECT_GE(created, 1);  // at least the kill after the last write leaves the index
  ::testing::Test::RecordProperty("writes", int(total));
}

TEST_F(RecordCrashTest, KilledIndexRebuildLeavesTheIndexWhole) {
  ASSERT_NO_FATAL_FAILURE(AppendRows(FDir / "db", FDir / "locks", 3000));
  const std::vector<std::string> before = Reopen(0);
  const std::string db = FDir / "db", locks = FDir / "locks", writes = FDir / "writes";
  // Every rebuild starts from the index built entry by entry, whose pages all differ from
  // the rebuilt ones.
  const std::string saved = FDir / "saved";
  std::filesystem::copy(db, saved);
  auto restore = [&] {
    std::filesystem::remove_all(db);
    std::filesystem::copy(saved, db);
  };
  auto rebuild = [&](int64_t KillAt) {
    return std::make_unique<ChildProcess>([&, KillAt](const ChildProcess::Channel&) {
      TestSession session(db, locks, 2);
      KillingFileSystem data(session.Data(), KillAt);
      session.Services().FDataFileSystem = &data;
      auto table = session.Open(u"t.bdxt", 0x0F);
      if (!table->GetActive() || table->RegenIndex(0) < 0) return 1;
      std::ofstream(writes) << data.Writes();
      std::_Exit(0);
    });
  };
  ASSERT_EQ(rebuild(0)->Join(), 0);
  restore();
  int64_t total = 0;
  std::ifstream(writes) >> total;
  ASSERT_GE(total, 1);
  for (int64_t kill = 1; kill <= total && !HasFatalFailure(); ++kill) {
    const int status = rebuild(kill)->Join();
    ASSERT_EQ(status, -SIGKILL) << "kill at write " << kill;
    ASSERT_EQ(Reopen(int(kill)), before) << "kill at write " << kill;
    restore();
  }
}

// Creating an index builds its new file and then lists the index in the table's header.
// A process killed on the way leaves no index or the whole one: a half-built file that is
// not listed gives way to the next creation, which then succeeds.
TEST_F(RecordCrashTest, KilledIndexCreationLeavesNoIndexOrTheWholeOne) {
  ASSERT_NO_FATAL_FAILURE(AppendRows(FDir / "db", FDir / "locks", 2000));
  const std::vector<std::string> before = Reopen(0);
  const std::string db = FDir / "db", locks = FDir / "locks", writes = FDir / "writes";
  const std::string saved = FDir / "saved";
  std::filesystem::copy(db, saved);
  auto create = [&](int64_t KillAt) {
    return std::make_unique<ChildProcess>([&, KillAt](const ChildProcess::Channel&) {
      TestSession session(db, locks, 2);
      KillingFileSystem data(session.Data(), KillAt);
      session.Services().FDataFileSystem = &data;
      auto table = session.Open(u"t.bdxt", 0x0F);
      if (!table->GetActive() || table->CreateIndex(u"BYNUMBER", u"N", false, 1000, nullptr) < 0) {
        return 1;
      }
      if (KillAt != 0) raise(SIGKILL);  // past the last write: killed after the creation
      std::ofstream(writes) << data.Writes();
      std::_Exit(0);
    });
  };
  KillIndexCreationAtEveryWrite(
      db, locks, writes, before, create,
      [&] {
        std::filesystem::remove_all(db);
        std::filesystem::copy(saved, db);
      },
      [&](int64_t Kill) {
        ASSERT_EQ(Reopen(int(Kill)), before) << "kill at write " << Kill;  // checks the index too
      });
}

}  // namespace
}  // namespace brindex::testing

namespace brindex::testing {
namespace {

// Passes every call on to the OS file system, and dies before the KillAt-th write of the
// container's own file: a tile of a table file, a directory entry, the FAT or the header.
class KillingHost : public TqwFaultFileSystem {
 public:
  explicit KillingHost(int64_t KillAt)
      : TqwFaultFileSystem(std::make_shared<TqwOSFileSystem>()), FKillAt(KillAt) {}
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override {
    if (++FWrites == FKillAt) raise(SIGKILL);
    return Inner().FileWrite(Handle, Pos, Data, Count);
  }
  void SetFileSize(TqwHandle Handle, int64_t Size) override {
    if (++FWrites == FKillAt) raise(SIGKILL);
    Inner().SetFileSize(Handle, Size);
  }
  int64_t Writes() const { return FWrites; }

 private:
  int64_t FKillAt;
  int64_t FWrites = 0;
};

// The same transaction in a single-file database, killed before one of the container's
// own writes: the container's lazily written tiles and metadata must not outlive the
// page journal that could undo them.
TEST(ContainerCrashTest, KilledTransactionInASingleFileDatabaseRollsBack) {
  TempDir dir;
  std::filesystem::create_directories(dir / "locks");
  const std::string database = dir / "db.bdxd", locks = dir / "locks", writes = dir / "writes";
  TqwCompoundFileIntf(Utf8ToUtf16(database)).NewFile();
  std::vector<std::string> before;
  {
    TestSession session(database, locks, 1);
    auto table = MakeSmallTable(session, u"t.bdxt", 30);
    ASSERT_GE(table->CreateIndex(u"BYNAME", u"NAME", false, 1000, nullptr), 0);
    before = SmallTableRows(*table);
  }
  auto writer = [&](uint32_t Seed, int64_t KillAt) {
    return std::make_unique<ChildProcess>([&, Seed, KillAt](const ChildProcess::Channel&) {
      auto host = std::make_shared<KillingHost>(KillAt);
      TqwCompoundFileIntf container(Utf8ToUtf16(database));
      container.SetHostFileSystem(host);
      container.Open();
      TestSession session(locks, locks, 2);  // its own data file system is not used
      session.Services().FDataFileSystem = &container;
      session.Services().FDataBaseType = dbtSingleFile;
      session.Services().FIsolationLevel = tilReadCommitted;
      // Every change flushed: the container writes as much as it can.
      auto table = session.Open(u"t.bdxt", 0x0F | rgtSecureFlush);
      if (!table->GetActive()) return 20;
      const int result = RunChanges(*table, Seed);
      std::ofstream(writes) << host->Writes();
      std::_Exit(result);  // no commit, no close: the log stays behind
    });
  };
  auto reopen = [&](int64_t Kill) {
    TestSession session(database, locks, 1);
    auto table = session.Open(u"t.bdxt", 0x0F);
    EXPECT_TRUE(table->GetActive()) << session.Services().LastErrorMsg();
    if (!table->GetActive()) return std::vector<std::string>{};
    std::vector<TBdxCheckFinding> findings;
    EXPECT_EQ(table->Check(findings, nullptr), 0) << "kill at write " << Kill;
    for (const TBdxCheckFinding& finding : findings) {
      ADD_FAILURE() << "kill at write " << Kill << ": " << finding.Message;
    }
    return SmallTableRows(*table);
  };
  ASSERT_EQ(writer(1, 0)->Join(), 0);
  ASSERT_EQ(reopen(0), before);
  int64_t total = 0;
  std::ifstream(writes) >> total;
  ASSERT_GT(total, 10);
  std::mt19937 random(44);
  const int kills = std::max(1, KillCount() / 5);
  for (int kill = 1; kill <= kills && !HasFatalFailure(); ++kill) {
    const int64_t at = int64_t(random() % uint64_t(total)) + 1;
    const int status = writer(uint32_t(kill) + 1, at)->Join();
    ASSERT_TRUE(status == -SIGKILL || status == 0) << "kill at write " << at << ": " << status;
    ASSERT_EQ(reopen(at), before) << "kill at write " << at;
  }
}

// Creating an index in a single-file database, killed before each of the container's own
// writes: the container keeps every file whole, and the index is absent (and can be made)
// or whole.
TEST(ContainerCrashTest, KilledIndexCreationInASingleFileDatabase) {
  TempDir dir;
  std::filesystem::create_directories(dir / "locks");
  const std::string database = dir / "db.bdxd", locks = dir / "locks", writes = dir / "writes";
  const std::string saved = dir / "saved.bdxd";
  TqwCompoundFileIntf(Utf8ToUtf16(database)).NewFile();
  std::vector<std::string> before;
  {
    TestSession session(database, locks, 1);
    before = SmallTableRows(*MakeSmallTable(session, u"t.bdxt", 2000));
  }
  std::filesystem::copy(database, saved);
  auto create = [&](int64_t KillAt) {
    return std::make_unique<ChildProcess>([&, KillAt](const ChildProcess::Channel&) {
      auto host = std::make_shared<KillingHost>(KillAt);
      TqwCompoundFileIntf container(Utf8ToUtf16(database));
      container.SetHostFileSystem(host);
      container.Open();
      TestSession session(locks, locks, 2);  // its own data file system is not used
      session.Services().FDataFileSystem = &container;
      session.Services().FDataBaseType = dbtSingleFile;
      auto table = session.Open(u"t.bdxt", 0x0F);
      if (!table->GetActive() || table->CreateIndex(u"BYNUMBER", u"N", false, 1000, nullptr) < 0) {
        return 1;
      }
      // What the container's background thread writes in its own time is written now, so
      // that a process killed past the last write has every write of the creation behind it.
      container.CommitWrites();
      if (KillAt != 0) raise(SIGKILL);  // past the last write: killed after the creation
      container.Close();
      std::ofstream(writes) << host->Writes();
      std::_Exit(0);
    });
  };
  KillIndexCreationAtEveryWrite(
      database, locks, writes, before, create,
      [&] {
        std::filesystem::copy_file(saved, database,
                                   std::filesystem::copy_options::overwrite_existing);
      },
      [&](int64_t Kill) {
        // Tiles that the FAT gave the new file before a directory entry named it stay
        // without an owner: space lost, which the check reports, but nothing damaged.
        std::vector<std::string> defects;
        TqwCompoundFileIntf(Utf8ToUtf16(database))
            .PerformCheck([&](const std::string& Path, const std::string& Message) {
              if (Path.rfind("<UnassignedFile", 0) != 0) defects.push_back(Path + ": " + Message);
            });
        EXPECT_EQ(defects, std::vector<std::string>{}) << "kill at write " << Kill;
      });
}

}  // namespace
}  // namespace brindex::testing
