// Several processes changing one table of a single-file database at once while others
// read it in index order. Every record carries a checksum of its own content (N = the
// checksum of NAME and NOTE); readers check each record they reach through the index,
// and at the end the table holds exactly what the writers report they stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "BdxBaseTable.h"
#include "ChildProcess.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex::testing {
namespace {

constexpr auto kRunTime = std::chrono::milliseconds(1500);
// Each writer makes at least this many changes, however slow the build, so that the
// writers always overlap in real work.
constexpr int kMinChanges = 60;
// A writer appends while it holds fewer rows than this and never deletes below it - 1.
constexpr size_t kWriterFloor = 5;

int32_t Checksum(const std::string& Name, const std::string& Note) {
  uint32_t hash = 2166136261u;
  for (char c : Name + "|" + Note) hash = (hash ^ uint8_t(c)) * 16777619u;
  return int32_t(hash & 0x7FFFFFFF);
}

// NAME (as the index keys it), NOTE and N of a record; false when it cannot be read.
bool ReadRow(TBdxBaseTable& Table, const uint8_t* Record, std::string& Name, std::string& Note,
             int32_t& N) {
  Name = Table.GetAsStringA(Record, 1);
  Note.clear();
  if (Table.GetBlockIdx(Record, 2) > 0 && Table.ReadMemoString(Record, 2, Note) < 0) return false;
  return Table.GetInt32(Record, 3, N);
}

class ConcurrentWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(FDir / "locks");
    FDatabase = FDir / "db.bdxd";
    {
      TqwCompoundFileIntf container(Utf8ToUtf16(FDatabase));
      container.NewFile();
      container.Close();
    }
    TestSession session(FDatabase, FDir / "locks", 1);
    auto table = MakeSmallTable(session, u"t.bdxt", 0);
    ASSERT_GE(table->CreateIndex(u"BYNAME", u"NAME", false, 1000, nullptr), 0);
  }

  // Appends, replaces (with a new key) and deletes its own records for kRunTime; writes
  // the rows it stored to its report file. Answers 0 or the number of the failed step.
  static int Writer(const std::string& Database, const std::string& Locks,
                    const std::string& Report, int Id) {
    TestSession session(Database, Locks, Id + 1);
    auto table = session.Open(u"t.bdxt", 0x0F);
    if (!table->GetActive()) return 1;
    // No catalog unlock thread here: the held read lock goes after every step.
    table->ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
    std::mt19937 random{uint32_t(Id)};
    std::map<std::string, std::string> mine;  // name -> note
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    int sequence = 0;
    auto fill = [&](const std::string& name, const std::string& note) {
      table->SetAsStringA(record.data(), 1, name);
      table->SetInt32(record.data(), 3, Checksum(name, note));
      return TBdxBlobDataList{TBdxBlobData{2, note, {}}};
    };
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end || sequence < kMinChanges) {
      char name[32];
      std::snprintf(name, sizeof name, "w%d-%06d", Id, ++sequence);
      const std::string note(size_t(10 + random() % 900), char('a' + sequence % 26));
      if (mine.size() < kWriterFloor || random() % 3 == 0) {
        if (table->InitRecord(record.data(), false) < 0) return 2;
        auto blobs = fill(name, note);
        if (table->AppendRecord(record.data(), &blobs) < 0) return 3;
        mine[name] = note;
      } else {
        auto victim = mine.begin();
        std::advance(victim, random() % mine.size());
        // Record numbers move while others delete: find it and change it under one
        // upgrade lock.
        if (table->BeginUpgrade(true) < 0) return 4;
        if (table->InitRecord(record.data(), false) < 0) return 5;
        table->SetAsStringA(record.data(), 1, victim->first);
        const int32_t recNo = table->LocateRecord(record.data(), 0);
        if (recNo <= 0 || table->ReadRecord(recNo, record.data()) < 0) return 6;
        if (random() % 2 == 0) {
          std::vector<uint8_t> old = record;
          auto blobs = fill(name, note);
          if (table->ReplaceRecord(record.data(), old.data(), recNo, &blobs) < 0) return 7;
          mine.erase(victim);
          mine[name] = note;
        } else {
          if (table->DeleteRecord(record.data(), recNo) < 0) return 8;
          mine.erase(victim);
        }
        table->EndUpgrade();
      }
      table->ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
    }
    std::ofstream out(Report);
    for (const auto& [name, note] : mine) out << name << "|" << note << "\n";
    return out.good() ? 0 : 9;
  }

  // Walks the index under one read lock at a time and checks every record it reaches.
  static int Reader(const std::string& Database, const std::string& Locks, int Id) {
    TestSession session(Database, Locks, Id + 1);
    auto table = session.Open(u"t.bdxt", 0);
    if (!table->GetActive()) return 1;
    table->ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
    std::vector<uint8_t> entry(static_cast<size_t>(table->GetIndexFile(0)->IndSize()));
    std::vector<uint8_t> own(entry.size());
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end) {
      if (table->BeginRead(true) < 0) return 2;
      int32_t seen = 0;
      for (int16_t step = table->FindFirstIndexInfo(0, entry.data()); step == 0;
           step = table->FindNextIndexInfo(0, entry.data())) {
        const int32_t recNo = TqwMemory::ReadInt32(entry.data(), 0);
        if (table->ReadRecord(recNo, record.data()) < 0) return 3;  // entry without record
        table->CalcIndexInfo(0, record.data(), own.data(), recNo);
        if (!table->IsSameIndexInfo(0, own.data(), entry.data())) return 4;
        std::string name, note;
        int32_t n = 0;
        if (!ReadRow(*table, record.data(), name, note, n)) return 5;
        if (n != Checksum(name, note)) return 6;  // a torn record
        ++seen;
      }
      if (seen != table->GetRecordCount()) return 7;
      table->EndRead();
      table->ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
    }
    return 0;
  }

  TempDir FDir;
  std::string FDatabase;
};

TEST_F(ConcurrentWritersTest, WritersAndReadersKeepEveryRecordWhole) {
  const std::string locks = FDir / "locks";
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int id = 1; id <= 4; ++id) {
    const std::string report = FDir / ("writer" + std::to_string(id));
    children.push_back(
        std::make_unique<ChildProcess>([&, id, report](const ChildProcess::Channel&) {
          return Writer(FDatabase, locks, report, id);
        }));
  }
  for (int id = 5; id <= 6; ++id) {
    children.push_back(std::make_unique<ChildProcess>(
        [&, id](const ChildProcess::Channel&) { return Reader(FDatabase, locks, id); }));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(children[i]->Join(), 0) << (i < 4 ? "writer " : "reader ") << i + 1;
  }

  std::multiset<std::string> expected;
  for (int id = 1; id <= 4; ++id) {
    std::ifstream in(FDir / ("writer" + std::to_string(id)));
    for (std::string line; std::getline(in, line);) expected.insert(line);
  }
  TestSession session(FDatabase, locks, 1);
  auto table = session.Open(u"t.bdxt", 0x0F);
  std::multiset<std::string> actual;
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (int32_t n = 1; n <= table->GetRecordCount(); ++n) {
    ASSERT_EQ(table->ReadRecord(n, record.data()), 0);
    std::string name, note;
    int32_t sum = 0;
    ASSERT_TRUE(ReadRow(*table, record.data(), name, note, sum));
    EXPECT_EQ(sum, Checksum(name, note)) << name;
    actual.insert(name + "|" + note);
  }
  // Every report was read whole: each writer ends holding at least its floor less one.
  EXPECT_GE(expected.size(), 4 * (kWriterFloor - 1));
  EXPECT_EQ(actual, expected);
  std::vector<TBdxCheckFinding> findings;
  EXPECT_EQ(table->Check(findings, nullptr), 0);
  for (const TBdxCheckFinding& finding : findings) ADD_FAILURE() << finding.Message;
}

// A session that changed nothing flushes as it closes, without a table lock; the files
// keep what another session appended since this one last read them.
TEST_F(ConcurrentWritersTest, ASessionClosingKeepsWhatAnotherAppended) {
  const std::string locks = FDir / "locks";
  auto idle = std::make_unique<TestSession>(FDatabase, locks, 2);
  auto early = idle->Open(u"t.bdxt", 0x0F);
  early->ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
  TestSession writer(FDatabase, locks, 3);
  auto table = writer.Open(u"t.bdxt", 0x0F);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%02d", i);
    const std::string note(900, char('a' + i % 26));
    ASSERT_EQ(table->InitRecord(record.data(), false), 0);
    table->SetAsStringA(record.data(), 1, name);
    table->SetInt32(record.data(), 3, Checksum(name, note));
    TBdxBlobDataList blobs{TBdxBlobData{2, note, {}}};
    ASSERT_GT(table->AppendRecord(record.data(), &blobs), 0);
  }
  table->ReleaseStaleLocks(TBdxBaseTable::TickCount(), 0);
  early.reset();
  idle.reset();

  TestSession reader(FDatabase, locks, 4);
  auto check = reader.Open(u"t.bdxt", 0);
  ASSERT_EQ(check->GetRecordCount(), 40);
  for (int32_t n = 1; n <= 40; ++n) {
    ASSERT_EQ(check->ReadRecord(n, record.data()), 0);
    std::string name, note;
    int32_t sum = 0;
    ASSERT_TRUE(ReadRow(*check, record.data(), name, note, sum)) << n;
    EXPECT_EQ(sum, Checksum(name, note)) << name;
  }
  std::vector<TBdxCheckFinding> findings;
  EXPECT_EQ(check->Check(findings, nullptr), 0);
  for (const TBdxCheckFinding& finding : findings) ADD_FAILURE() << finding.Message;
}

}  // namespace
}  // namespace brindex::testing
