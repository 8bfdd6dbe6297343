// Crash safety of a table rewrite with real processes: a child rewrites a table (the memo
// column dropped, a record-id column added, so the old and the new table have different
// files) and dies by SIGKILL before its n-th file creation, deletion or rename, for every
// n the rewrite makes. The next opening of the table in another process must find either
// the old table or the new one: the same files, byte for byte, as before the rewrite or as
// an uninterrupted rewrite leaves them, the rows of the model, and nothing for the table
// check to report. Every kill point before the commit gives the old table, every one after
// it the new one, also when the process that puts the files right is killed at any of its
// steps first. A rename that fails inside the rewrite ends the same way. Renaming the
// table is held to the same rule: the table opens under its old name or its new one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "BdxBaseTable.h"
#include "ChildProcess.h"
#include "RelationTestSupport.h"
#include "TempDir.h"
#include "qwFaultFileSystem.h"

namespace brindex::testing {
namespace {

using TFiles = std::map<std::string, std::string>;

// Passes every call on, and dies before the KillAt-th creation, deletion or rename; calls
// OnRename before every rename.
class KillingFileSystem : public TqwFaultFileSystem {
 public:
  KillingFileSystem(TqwFileSystem& Inner, int64_t KillAt)
      : TqwFaultFileSystem(std::shared_ptr<TqwFileSystem>(&Inner, [](TqwFileSystem*) {})),
        FKillAt(KillAt) {}
  TqwHandle CreateFile(const std::u16string& Name) override {
    Step();
    return TqwFaultFileSystem::CreateFile(Name);
  }
  bool DeleteFile(const std::u16string& Name) override {
    Step();
    return TqwFaultFileSystem::DeleteFile(Name);
  }
  bool RenameFile(const std::u16string& From, const std::u16string& To) override {
    Step();
    if (OnRename) OnRename(From);
    return TqwFaultFileSystem::RenameFile(From, To);
  }
  int64_t Steps() const { return FSteps; }
  std::function<void(const std::u16string& From)> OnRename;

 private:
  void Step() {
    if (++FSteps == FKillAt) raise(SIGKILL);
  }
  int64_t FKillAt;
  int64_t FSteps = 0;
};

// NAME and N carried over, the memo NOTE dropped, a record-id column ID added.
TBdxTableStructure NewShape(TBdxBaseTable& Table) {
  TBdxTableStructure structure = Table.CurrentStructure();
  structure.Defs.ColumnDefs = TBdxColumnDefs();
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"NAME", ctString, true, 40), ColumnSpec(u"N", ctInteger),
        ColumnSpec(u"ID", ctRecordId, false)}) {
    structure.Defs.ColumnDefs.Add(BuildColumnDef(structure.Defs.ColumnDefs, spec, 6,
                                                 structure.Defs.CollationName,
                                                 DefaultExpressionFactory()));
  }
  structure.CarryOver = {1, 3, 0};
  return structure;
}

// Every row as its columns' text (a memo's text), the order of ByName, and the findings
// of the table check.
std::vector<std::string> Content(TBdxBaseTable& Table) {
  std::vector<std::string> content;
  std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
  for (int32_t n = 1; n <= Table.GetRecordCount(); ++n) {
    EXPECT_EQ(Table.ReadRecord(n, record.data()), 0);
    std::string row;
    for (int column = 1; column <= Table.GetColumnCount(); ++column) {
      std::string text;
      if (Table.GetColumnDef(column).ColumnType() == ctMemo) {
        EXPECT_EQ(Table.ReadMemoString(record.data(), column, text), 0);
      } else {
        text = Table.GetAsStringA(record.data(), column);
      }
      row += text + "|";
    }
    content.push_back(row);
  }
  const int index = Table.GetIndexNo(u"ByName");
  EXPECT_EQ(Table.CheckIndexOpen(index), 0);
  std::vector<uint8_t> entry(static_cast<size_t>(Table.GetIndexFile(index)->IndSize()));
  std::string order = "ByName:";
  for (int16_t step = Table.FindFirstIndexInfo(index, entry.data()); step == 0;
       step = Table.FindNextIndexInfo(index, entry.data())) {
    order.append(" ").append(std::to_string(TqwMemory::ReadInt32(entry.data(), 0)));
  }
  content.push_back(order);
  std::vector<TBdxCheckFinding> findings;
  Table.Check(findings, nullptr);
  for (const TBdxCheckFinding& finding : findings) content.push_back("finding: " + finding.Message);
  return content;
}

class TableStructureCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Db());
    std::filesystem::create_directories(Locks());
    TestSession session(Db(), Locks(), 1);
    auto table = MakeSmallTable(session, u"t.bdxt", 12);
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false), 0);
    table.reset();
    FOld = Files();
    FOldContent = ContentNow();
  }

  std::string Db() const { return (FDir.Path() / "db").string(); }
  std::string Locks() const { return (FDir.Path() / "locks").string(); }

  // The files of the database directory with their bytes.
  TFiles Files() const {
    TFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(Db())) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }
  void PutFiles(const TFiles& Files) const {
    std::filesystem::remove_all(Db());
    std::filesystem::remove_all(Locks());
    std::filesystem::create_directories(Db());
    std::filesystem::create_directories(Locks());
    for (const auto& [name, bytes] : Files) {
      std::ofstream(std::filesystem::path(Db()) / name, std::ios::binary) << bytes;
    }
  }

  // Opens the table in a session of this process (which sorts out what a dead rewrite
  // left) and reads its content.
  std::vector<std::string> ContentNow(const std::u16string& Name = u"t.bdxt") {
    TestSession session(Db(), Locks(), 3);
    TBdxBaseTable table(session.Services());
    table.SetRltnIdx(1);
    table.SetFileName(Name);
    if (table.Open() < 0 || table.Setup() < 0) {
      return {"not open: " + session.Services().LastErrorMsg()};
    }
    return Content(table);
  }

  enum class TWork { Rewrite, Rename, Open };

  // Runs the rewrite, the renaming of t to u or just an opening of table Name in a child
  // that dies before its KillAt-th step (0: never) or sees its FailAt-th step fail once;
  // the child's exit status and the steps it made.
  std::pair<int, int64_t> RunChild(int64_t KillAt, int64_t FailAt = 0, TWork Work = TWork::Rewrite,
                                   const std::u16string& Name = u"t.bdxt") {
    const std::string db = Db(), locks = Locks(), steps = (FDir.Path() / "steps").string();
    ChildProcess child([&](const ChildProcess::Channel&) {
      TestSession session(db, locks, 2);
      KillingFileSystem data(session.Data(), KillAt);
      data.SetCountedOperations(TqwFaultFileSystem::fopDelete | TqwFaultFileSystem::fopCreate);
      data.FailAt(FailAt, qwError::AccessDenied, TqwFaultFileSystem::TqwFaultKind::Fail, false);
      session.Services().FDataFileSystem = &data;
      TBdxBaseTable table(session.Services());
      table.SetRltnIdx(1);
      table.SetFileName(Name);
      table.SetRights(Work == TWork::Open ? 0 : rgtNewTable);
      const int opened = table.Open() < 0 || table.Setup() < 0 ? 20 : 0;
      int result = 0;
      if (Work == TWork::Rewrite && opened == 0) result = table.Restructure(NewShape(table));
      if (Work == TWork::Rename && opened == 0) result = table.Rename(u"u.bdxt");
      if (Work != TWork::Open && opened != 0) return opened;
      std::ofstream(steps) << data.Steps();
      return result < 0 ? 1 : 0;
    });
    const int status = child.Join();
    int64_t count = 0;
    std::ifstream(steps) >> count;
    return {status, count};
  }

  TempDir FDir;
  TFiles FOld;
  std::vector<std::string> FOldContent;
};

TEST_F(TableStructureCrashTest, AKilledRewriteLeavesTheOldTableOrTheNewOne) {
  const auto [status, steps] = RunChild(0);
  ASSERT_EQ(status, 0);
  ASSERT_GT(steps, 5);
  const TFiles fresh = Files();
  const std::vector<std::string> freshContent = ContentNow();
  ASSERT_NE(freshContent, FOldContent);
  EXPECT_EQ(FOld.count("t.bdxm"), 1u);
  EXPECT_EQ(fresh.count("t.bdxm"), 0u) << "the rewrite drops the memo store";
  // The uninterrupted rewrite again, for its bytes.
  PutFiles(FOld);
  ASSERT_EQ(RunChild(0).first, 0);
  ASSERT_EQ(Files(), fresh) << "a rewrite writes the same bytes each time";

  bool committed = false;
  for (int64_t kill = 1; kill <= steps; ++kill) {
    SCOPED_TRACE("killed before step " + std::to_string(kill) + " of " + std::to_string(steps));
    PutFiles(FOld);
    ASSERT_EQ(RunChild(kill).first, -SIGKILL);
    // The process that puts the files right may die too, at any of its own steps.
    const TFiles left = Files();
    const int64_t recoverySteps = RunChild(0, 0, TWork::Open).second;
    const std::vector<std::string> content = ContentNow();
    const TFiles files = Files();
    for (int64_t again = 1; again <= recoverySteps; ++again) {
      PutFiles(left);
      ASSERT_EQ(RunChild(again, 0, TWork::Open).first, -SIGKILL);
      EXPECT_EQ(ContentNow(), content) << "recovery killed before its step " << again;
      EXPECT_TRUE(Files() == files) << "recovery killed before its step " << again;
    }
    if (!committed && content == FOldContent && files == FOld) continue;
    committed = true;
    EXPECT_EQ(content, freshContent);
    EXPECT_TRUE(files == fresh) << "files differ from the uninterrupted rewrite's";
  }
  EXPECT_TRUE(committed);

  // A rename or deletion that fails inside the rewrite.
  committed = false;
  for (int64_t fail = 1; fail <= steps; ++fail) {
    SCOPED_TRACE("step " + std::to_string(fail) + " failed");
    PutFiles(FOld);
    const int result = RunChild(0, fail).first;
    const std::vector<std::string> content = ContentNow();
    const TFiles files = Files();
    if (!committed && content == FOldContent && files == FOld) {
      EXPECT_EQ(result, 1);
      continue;
    }
    committed = true;
    EXPECT_EQ(content, freshContent);
    EXPECT_TRUE(files == fresh);
  }
}

// A renaming of t to u killed at any of its steps, and the opening that follows killed at
// any of its own: the table opens under exactly one of the names, with all its rows,
// memos and indexes and the files of the old name or the same files under the new one.
TEST_F(TableStructureCrashTest, AKilledRenameLeavesTheTableUnderOneOfItsNames) {
  TFiles renamed;
  for (const auto& [name, bytes] : FOld) {
    std::string newName = name;
    newName.front() = 'u';
    renamed[newName] = bytes;
  }
  const auto [status, steps] = RunChild(0, 0, TWork::Rename);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(Files() == renamed);
  ASSERT_EQ(ContentNow(u"u.bdxt"), FOldContent);

  // Which name holds the table: both are opened, the first one first.
  auto check = [&](const std::u16string& First) {
    const std::u16string second = First == u"t.bdxt" ? u"u.bdxt" : u"t.bdxt";
    const std::vector<std::string> first = ContentNow(First), other = ContentNow(second);
    const bool underFirst = first == FOldContent;
    EXPECT_TRUE(underFirst != (other == FOldContent));
    EXPECT_EQ((underFirst ? other : first).front().rfind("not open", 0), 0u);
    const TFiles files = Files();
    EXPECT_TRUE(files == FOld || files == renamed);
    return files == renamed;
  };
  bool committed = false;
  for (int64_t kill = 1; kill <= steps; ++kill) {
    for (const std::u16string opener : {u"t.bdxt", u"u.bdxt"}) {
      SCOPED_TRACE("killed before step " + std::to_string(kill) + ", opened as " +
                   Utf16ToUtf8(opener));
      PutFiles(FOld);
      ASSERT_EQ(RunChild(kill, 0, TWork::Rename).first, -SIGKILL);
      const TFiles left = Files();
      const int64_t recoverySteps = RunChild(0, 0, TWork::Open, opener).second;
      const bool now = check(opener);
      EXPECT_TRUE(now || !committed) << "a later kill point gave the old name back";
      committed = committed || now;
      for (int64_t again = 1; again <= recoverySteps; ++again) {
        SCOPED_TRACE("recovery killed before its step " + std::to_string(again));
        PutFiles(left);
        ASSERT_EQ(RunChild(again, 0, TWork::Open, opener).first, -SIGKILL);
        EXPECT_EQ(check(opener), now);
      }
    }
  }
  EXPECT_TRUE(committed);

  // A step that fails inside the renaming: the table keeps one name, the child's result
  // says which.
  for (int64_t fail = 1; fail <= steps; ++fail) {
    SCOPED_TRACE("step " + std::to_string(fail) + " failed");
    PutFiles(FOld);
    const int result = RunChild(0, fail, TWork::Rename).first;
    EXPECT_EQ(check(u"t.bdxt"), result == 0);
  }
}

// While a rewrite exchanges the files (its table file is gone for a moment), another
// process that opens the table waits for the exchange and then opens the new table.
TEST_F(TableStructureCrashTest, AnOpeningWaitsForAnExchangeInProgress) {
  const std::string db = Db(), locks = Locks();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TestSession session(db, locks, 2);
    KillingFileSystem data(session.Data(), 0);
    data.OnRename = [&](const std::u16string& From) {
      if (From != u"t$rs.bdxt") return;
      channel.Signal();  // the table file is under its backup name now
      channel.Wait();
    };
    session.Services().FDataFileSystem = &data;
    // Shared rights: an exclusive holder would keep the reopened table from the opener.
    auto table = session.Open(u"t.bdxt", rgtWriteMask);
    if (!table->GetActive()) return 20;
    return table->Restructure(NewShape(*table)) < 0 ? 1 : 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() / "db" / "t.bdxt"));
  std::atomic<bool> opened{false};
  std::vector<std::string> content;
  std::thread opener([&] {
    content = ContentNow();
    opened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened.load());
  child.Go();
  opener.join();
  EXPECT_EQ(child.Join(), 0);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.front().find("not open"), std::string::npos) << content.front();
  EXPECT_NE(content, FOldContent);
  EXPECT_EQ(content.size(), FOldContent.size());
  EXPECT_TRUE(Files().count("t!sys_Inr.bdxi") == 1);
}

// A table whose name is the rewrite's first work name stays untouched: the rewrite takes
// another work name, and what a killed one leaves is sorted out by that name.
TEST_F(TableStructureCrashTest, ATableNamedLikeTheWorkTableIsLeftAlone) {
  {
    TestSession session(Db(), Locks(), 1);
    MakeSmallTable(session, u"t$rs.bdxt", 3);
  }
  const TFiles before = Files();
  auto others = [&] {
    TFiles files = Files();
    std::erase_if(files, [](const auto& file) { return file.first.rfind("t$rs.", 0) != 0; });
    return files;
  };
  const TFiles other = others();
  ASSERT_EQ(other.size(), 2u);  // its table file and memo store
  const auto [status, steps] = RunChild(0);
  ASSERT_EQ(status, 0);
  const TFiles fresh = Files();
  EXPECT_EQ(others(), other);
  EXPECT_EQ(fresh.count("t!sys_Inr.bdxi"), 1u);
  for (int64_t kill : {int64_t{3}, steps - 2}) {
    SCOPED_TRACE("killed before step " + std::to_string(kill));
    PutFiles(before);
    ASSERT_EQ(RunChild(kill).first, -SIGKILL);
    EXPECT_EQ(ContentNow().size(), FOldContent.size());
    EXPECT_EQ(others(), other);
    EXPECT_TRUE(Files() == (kill == 3 ? before : fresh));
  }
}

}  // namespace
}  // namespace brindex::testing
