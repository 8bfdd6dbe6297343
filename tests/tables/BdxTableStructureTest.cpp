// Structure changes of base tables: each change is checked on the table as a later
// session opens it (records, memo values, indexes), and a failed change must leave the
// old table and no stray files behind. Also the choice of data file organisation.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "BdxBPlusDataFile.h"
#include "BdxBaseTable.h"
#include "BdxHeapDataFile.h"
#include "BdxRelationList.h"
#include "EngineCode.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::SmallTableRows;
using testing::TempDir;
using testing::TestSession;

// "N < Limit" on the relation the condition is evaluated for, found through the relation
// list as the expression engine finds it.
class LimitCondition : public TBdxCondition {
 public:
  LimitCondition(std::u16string Source, int32_t Limit)
      : TBdxCondition(std::move(Source), tesBrindexSQL), FLimit(Limit) {}
  void Prepare(const TBdxRelationIdxSet&, int, TBdxPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate() override { return true; }
  bool Evaluate(const TBdxRelationIdxSet&) override { return true; }
  // Looks the relation up by session 1 and RltnIdx at each call, so the check is true only when
  // the relation exists, column N reads as an int32 and N is below the limit. With limit 15 the
  // record with N = 15 fails, which is the record the failing AddCheck below is expected to stop
  // at.
  bool Evaluate(int RltnIdx, const uint8_t* RecBuffer) override {
    TBdxRelation* relation = TRelationList::Instance().GetSessionRelation(1, RltnIdx);
    int32_t n = 0;
    return relation && relation->GetInt32(RecBuffer, relation->FindColumn(u"N"), n) && n < FLimit;
  }
  // Returns -1, so no index bounds are offered and the condition is tested record by record.
  int FindBestIndexAndBounds(int, TBdxDataValue&, TBdxDataValue&) override { return -1; }
  // The copy keeps both the source text and the limit, so it evaluates exactly as the original
  // does.
  std::unique_ptr<TBdxCondition> Clone() const override {
    return std::make_unique<LimitCondition>(FSource, FLimit);
  }

 private:
  int32_t FLimit;
};

// One session over the temporary directory, used for both data and locks. Its condition factory
// stands in for the expression engine.
class TableStructureTest : public ::testing::Test {
 protected:
  TableStructureTest() : session(dir.Path().string(), dir.Path().string()) {
    // Only the source text picks the limit: "N < 100" gets 100 and any other text gets 15. The
    // tests pass no other texts, so nothing is parsed.
    session.Services().FOnCreateCondition = [](TBdxExpressionSyntax, const std::u16string& Source,
                                               int) -> std::unique_ptr<TBdxCondition> {
      return std::make_unique<LimitCondition>(Source, Source == u"N < 100" ? 100 : 15);
    };
  }

  // A table of 20 records with the user index ByName on NAME.
  std::unique_ptr<TBdxBaseTable> MakeTable(bool WithRecordId = false) {
    // With WithRecordId the table also gets a record-id column, which the record-id calls below
    // need.
    auto table = testing::MakeSmallTable(session, u"t.bdxt", 20, WithRecordId);
    EXPECT_GE(table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false), 0)
        << session.Services().LastErrorMsg();
    return table;
  }

  // The record numbers in the order of the named index.
  static std::vector<int32_t> IndexOrder(TBdxBaseTable& Table, const std::u16string& Name) {
    std::vector<int32_t> order;
    // A missing index gives an empty order, so the comparison that follows fails instead of
    // crashing.
    const int index = Table.GetIndexNo(Name);
    EXPECT_GE(index, 0);
    if (index < 0 || Table.CheckIndexOpen(index) < 0) return order;
    // The buffer is sized by the index's entry size. The record number is read from the entry's
    // first four bytes.
    std::vector<uint8_t> entry(static_cast<size_t>(Table.GetIndexFile(index)->IndSize()));
    for (int16_t step = Table.FindFirstIndexInfo(index, entry.data()); step == 0;
         step = Table.FindNextIndexInfo(index, entry.data())) {
      order.push_back(TqwMemory::ReadInt32(entry.data(), 0));
    }
    return order;
  }

  // Compares names only, not bytes, so a rewrite that keeps the same set of files passes.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      // The lock file and the page journal belong to the open table, not to its content.
      if (name.find(".bdxl") == std::string::npos && name.find(".bdxj") == std::string::npos) {
        names.insert(name);
      }
    }
    return names;
  }

  TempDir dir;
  TestSession session;
};

// Record n holds the n-th name, and the names sort in reverse, so the index starts at record 20
// and ends at record 1.
const std::vector<int32_t> kByNameOrder = [] {
  std::vector<int32_t> order;
  for (int32_t n = 20; n >= 1; --n) order.push_back(n);  // names run backwards
  return order;
}();

TEST_F(TableStructureTest, AddColumnRewritesRecordsMemosAndIndexes) {
  auto table = MakeTable(true);
  const std::vector<std::string> rows = SmallTableRows(*table);
  // Set before the rewrite so that the reopened table shows whether AddColumn carries the counter
  // over (40, not 21).
  ASSERT_EQ(table->SetNextRecordId(40), 0);
  ASSERT_EQ(table->AddColumn(ColumnSpec(u"EXTRA", ctInteger)), 0)
      << session.Services().LastErrorMsg();
  EXPECT_EQ(table->GetColumnCount(), 5);
  table.reset();

  auto reopened = session.Open(u"t.bdxt", rgtNewTable);
  ASSERT_EQ(reopened->GetColumnCount(), 5);
  EXPECT_EQ(SmallTableRows(*reopened), rows);
  std::vector<uint8_t> record(static_cast<size_t>(reopened->GetRecordSize()));
  ASSERT_EQ(reopened->ReadRecord(7, record.data()), 0);
  // Column 5 is the added EXTRA column, and every record that existed before the change holds null
  // in it.
  EXPECT_TRUE(reopened->IsNull(record.data(), 5));
  // The rewrite keeps record ids: record 7 still carries id 7.
  EXPECT_EQ(reopened->GetRecordId(record.data()), 7);
  EXPECT_EQ(reopened->ReadNextRecordId(), 40);
  EXPECT_EQ(IndexOrder(*reopened, u"ByName"), kByNameOrder);
  // sys_Inr is rebuilt with one entry per record, 20 in all.
  EXPECT_EQ(reopened->GetIndexFile(reopened->GetIndexNo(u"sys_Inr"))->ItemCount(), 20);
  // The rewritten table takes changes: the new column is indexed and written.
  ASSERT_GE(reopened->CreateUserIndex(u"ByExtra", u"EXTRA", nullptr, 10000, false), 0);
  reopened->SetInt32(record.data(), 5, 99);
  ASSERT_EQ(reopened->ReplaceRecord(record.data(), nullptr, 7, nullptr), 0)
      << session.Services().LastErrorMsg();
  // Only record 7 holds a value in EXTRA and the other 19 are null, so record 7 is expected last
  // in ByName order for ByExtra.
  EXPECT_EQ(IndexOrder(*reopened, u"ByExtra").back(), 7);
  std::set<std::string> files = Files();
  // Files with '~' or "$rs" in their names are the rewrite's work files. None may outlive a
  // completed change.
  for (const std::string& name : files) {
    EXPECT_EQ(name.find('~'), std::string::npos) << name;
    EXPECT_EQ(name.find("$rs"), std::string::npos) << name;
  }
}

TEST_F(TableStructureTest, FailedChangesLeaveTheTableAsItWas) {
  auto table = MakeTable();
  const std::vector<std::string> rows = SmallTableRows(*table);
  const std::set<std::string> files = Files();
  // Checked before anything is written.
  EXPECT_EQ(table->AddColumn(ColumnSpec(u"name", ctInteger)), -71);
  // A string column of length 0, an unknown collation and a capacity of 0 are each refused before
  // the rewrite starts.
  EXPECT_EQ(table->AddColumn(ColumnSpec(u"S", ctString, true, 0)), -143);
  EXPECT_EQ(table->SetCollationName(u"Klingon_ci_as"), -138);
  EXPECT_EQ(table->SetCapacity(0), -134);
  // Found part-way through the rewrite: record 15 violates the new check.
  EXPECT_EQ(table->AddCheck(u"Small", u"N < 15"), -167);
  // The failed check added part-way through the rewrite leaves the same set of files and no
  // constraint.
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(table->GetConstraintCount(), 0);
  EXPECT_EQ(SmallTableRows(*table), rows);
  // A check every record satisfies is kept, and a second one of that name is refused.
  ASSERT_EQ(table->AddCheck(u"Small", u"N < 100"), 0) << session.Services().LastErrorMsg();
  // "small" differs from "Small" only in case and is refused with the same code as the column
  // "name" against NAME, so both kinds of names compare without regard to case.
  EXPECT_EQ(table->AddCheck(u"small", u"N < 100"), -71);
  table.reset();
  auto reopened = session.Open(u"t.bdxt", rgtNewTable);
  ASSERT_EQ(reopened->GetConstraintCount(), 1);
  EXPECT_EQ(reopened->GetConstraint(0)->Condition()->Source(), u"N < 100");
  EXPECT_EQ(SmallTableRows(*reopened), rows);
  EXPECT_EQ(Files(), files);
}

TEST_F(TableStructureTest, LevelCapacityCollationAndCipherChanges) {
  struct Case {
    const char* Name;
    std::function<int16_t(TBdxBaseTable&)> Change;
    std::function<void(TBdxBaseTable&)> Verify;
    std::u16string Key;
  };
  // Key is empty except in the cipher case, whose table can only be reopened with "secret".
  const std::vector<Case> cases = {
      {"level 5", [](TBdxBaseTable& t) { return t.SetLevel(5); },
       [](TBdxBaseTable& t) {
         EXPECT_EQ(t.GetLevel(), 5);
         // At level 5 the memo store has the .mmo extension instead of .bdxm.
         EXPECT_TRUE(t.FileSystem()->FileExists(u"t.mmo"));
         EXPECT_FALSE(t.FileSystem()->FileExists(u"t.bdxm"));
       },
       u""},
      {"capacity", [](TBdxBaseTable& t) { return t.SetCapacity(5000); },
       [](TBdxBaseTable& t) { EXPECT_EQ(t.GetCapacity(), 5000); }, u""},
      {"collation", [](TBdxBaseTable& t) { return t.SetCollationName(u"German_cs_as"); },
       [](TBdxBaseTable& t) {
         EXPECT_EQ(t.CollationName(), u"German_cs_as");
         // Column 1's collation follows the table's new collation.
         EXPECT_EQ(t.GetColumnDef(1).CollationName(), u"German_cs_as");
       },
       u""},
      {"Rijndael", [](TBdxBaseTable& t) { return t.SetEncryptionMethod(emRijndael, u"secret"); },
       [](TBdxBaseTable& t) { EXPECT_EQ(t.GetCryptor()->EncryptionMethod(), emRijndael); },
       u"secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own directory and session, so one change never sees another's files.
    TempDir caseDir;
    TestSession caseSession(caseDir.Path().string(), caseDir.Path().string());
    auto table = testing::MakeSmallTable(caseSession, u"t.bdxt", 20);
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false), 0);
    const std::vector<std::string> rows = SmallTableRows(*table);
    ASSERT_EQ(c.Change(*table), 0) << caseSession.Services().LastErrorMsg();
    table.reset();
    auto reopened = caseSession.Open(u"t.bdxt", rgtNewTable, true, c.Key);
    c.Verify(*reopened);
    EXPECT_EQ(SmallTableRows(*reopened), rows);
    EXPECT_EQ(IndexOrder(*reopened, u"ByName"), kByNameOrder);
    reopened.reset();
    // A key that does not match the one the table was enciphered with makes the open fail with
    // -38.
    if (!c.Key.empty()) {
      TBdxBaseTable wrong(caseSession.Services());
      wrong.SetFileName(u"t.bdxt");
      wrong.SetKey(u"wrong");
      EXPECT_EQ(wrong.Open(), -38);
    }
  }
}

TEST_F(TableStructureTest, RecordIdsAndNames) {
  auto table = MakeTable(true);
  EXPECT_EQ(table->ReadNextRecordId(), 1);  // MakeSmallTable stores its ids directly
  // Sets the next id to one past the largest stored id: the ids run 1 to 20, so the next id is 21.
  ASSERT_EQ(table->RecalcAutoInc(), 0) << session.Services().LastErrorMsg();
  EXPECT_EQ(table->ReadNextRecordId(), 21);
  EXPECT_EQ(table->SetNextRecordId(0), -117);

  // Renaming an index: only user and temporary ones, to a free name of the same kind.
  const int byName = table->GetIndexNo(u"ByName");
  // System indexes cannot be renamed, and a user index cannot take a name with the system prefix
  // sys_.
  EXPECT_EQ(table->RenameIndex(table->GetIndexNo(u"sys_Inr"), u"Other"), -34);
  EXPECT_EQ(table->RenameIndex(byName, u"sys_X"), -176);
  ASSERT_EQ(table->RenameIndex(byName, u"Names"), 0) << session.Services().LastErrorMsg();
  // An index's file is named table!index.bdxi, so renaming the index renames its file.
  EXPECT_TRUE(table->FileSystem()->FileExists(u"t!Names.bdxi"));
  EXPECT_FALSE(table->FileSystem()->FileExists(u"t!ByName.bdxi"));
  EXPECT_EQ(IndexOrder(*table, u"Names"), kByNameOrder);

  // Renaming the table moves every file; an existing name is refused.
  const std::vector<std::string> rows = SmallTableRows(*table);
  // Closed at once, so that o.bdxt exists on disk as a name the rename must refuse.
  auto other = testing::MakeSmallTable(session, u"o.bdxt", 1);
  other.reset();
  EXPECT_EQ(table->Rename(u"o.bdxt"), -72);
  ASSERT_EQ(table->Rename(u"u.bdxt"), 0) << session.Services().LastErrorMsg();
  // GetName gives the table name without its extension.
  EXPECT_EQ(table->GetName(), u"u");
  table.reset();
  std::set<std::string> files = Files();
  // Only o's two files and u's files remain: every t file moved under the new name.
  EXPECT_EQ(files, (std::set<std::string>{"o.bdxm", "o.bdxt", "u!Names.bdxi", "u!sys_Inr.bdxi",
                                          "u.bdxm", "u.bdxt"}));
  auto renamed = session.Open(u"u.bdxt", rgtNewTable);
  EXPECT_EQ(SmallTableRows(*renamed), rows);
  EXPECT_EQ(IndexOrder(*renamed, u"Names"), kByNameOrder);
  EXPECT_EQ(renamed->ReadNextRecordId(), 21);

  // A table without a record-id column refuses both record-id calls with -64.
  auto plain = MakeTable(false);
  EXPECT_EQ(plain->SetNextRecordId(5), -64);
  EXPECT_EQ(plain->RecalcAutoInc(), -64);
}

TEST_F(TableStructureTest, NewTablesChooseTheirDataFileOrganisation) {
  struct Case {
    std::u16string IdName;
    int Level;
    int StringLength;
    bool BPlus;
  };
  // Only level 6 with the id column named _XXX and a 40-character string gets a B+ data file. The
  // name ID, level 5, or a 5000-character string each give a heap file.
  for (const Case& c : {Case{u"_XXX", 6, 40, true}, Case{u"ID", 6, 40, false},
                        Case{u"_XXX", 5, 40, false}, Case{u"_XXX", 6, 5000, false}}) {
    SCOPED_TRACE(std::to_string(c.Level) + " " + std::to_string(c.StringLength));
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec : {ColumnSpec(c.IdName, ctRecordId, false),
                                       ColumnSpec(u"S", ctString, true, c.StringLength)}) {
      defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, c.Level, defs.CollationName,
                                         DefaultExpressionFactory()));
    }
    TBdxBaseTable table(session.Services());
    table.SetRltnIdx(1);
    // Level 6 tables use the .bdxt extension and lower levels .dat.
    const std::u16string name = c.Level >= 6 ? u"b.bdxt" : u"b.dat";
    table.SetFileName(name);
    ASSERT_EQ(table.NewFile(defs, c.Level, emNone), 0) << session.Services().LastErrorMsg();
    // The organisation is read from the data file's dynamic type, both on creation and after
    // reopening.
    EXPECT_EQ(dynamic_cast<TBdxBPlusDataFile*>(table.DataFile()) != nullptr, c.BPlus);
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
    for (int n = 0; n < 3; ++n) {
      ASSERT_EQ(table.InitRecord(record.data(), true), 0) << session.Services().LastErrorMsg();
      table.SetAsStringW(record.data(), 2, u"row");
      ASSERT_GT(table.AppendRecord(record.data(), nullptr), 0) << session.Services().LastErrorMsg();
    }
    table.Close();
    auto reopened = session.Open(name, rgtNewTable);
    EXPECT_EQ(dynamic_cast<TBdxBPlusDataFile*>(reopened->DataFile()) != nullptr, c.BPlus);
    EXPECT_EQ(reopened->GetRecordCount(), 3);
    reopened.reset();
    // Removes every file whose name starts with "b", so the next case can create its table under
    // the same name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      if (entry.path().filename().string().rfind("b", 0) == 0) std::filesystem::remove(entry);
    }
  }
}

}  // namespace
}  // namespace brindex
