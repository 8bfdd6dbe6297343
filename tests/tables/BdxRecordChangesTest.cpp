// Record changes of a base table: new records and record ids, appending, replacing and
// deleting with their checks, memo values, index upkeep and notifications, computed
// columns, and transactions with commit and roll-back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "BdxBaseTable.h"
#include "BdxDefinitions.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex::testing {
namespace {

// A directory database with one session and its lock files.
class RecordChangesTest : public ::testing::Test {
 protected:
  RecordChangesTest() {
    std::filesystem::create_directories(FDir / "db");
    std::filesystem::create_directories(FDir / "locks");
    FSession = std::make_unique<TestSession>(FDir / "db", FDir / "locks");
  }

  TBdxServices& Services() { return FSession->Services(); }

  // The small table with a unique index BYNAME on NAME.
  std::unique_ptr<TBdxBaseTable> MakeTable(int Count, bool WithRecordId = false) {
    auto table = MakeSmallTable(*FSession, u"t.bdxt", Count, WithRecordId);
    EXPECT_GE(table->CreateIndex(u"BYNAME", u"NAME", true, 1000, nullptr), 0)
        << Services().LastErrorMsg();
    return table;
  }

  std::vector<uint8_t> Record(TBdxBaseTable& Table, const std::string& Name, int N) {
    std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
    EXPECT_EQ(Table.InitRecord(record.data(), false), 0);
    Table.SetWideString(record.data(), Table.FindColumn(u"NAME"), AsciiToUtf16(Name));
    Table.SetInt32(record.data(), Table.FindColumn(u"N"), N);
    return record;
  }

  static TBdxBlobDataList Note(TBdxBaseTable& Table, const std::string& Text) {
    TBdxBlobData item;
    item.FieldNo = Table.FindColumn(u"NOTE");
    item.AnsiData = Text;
    return {item};
  }

  static std::vector<std::string> Rows(TBdxBaseTable& Table) { return SmallTableRows(Table); }

  // The record numbers of index 0 in key order.
  static std::vector<int32_t> IndexOrder(TBdxBaseTable& Table) {
    std::vector<int32_t> numbers;
    TBdxIndexFile* file = Table.GetIndexFile(0);
    std::vector<uint8_t> entry(static_cast<size_t>(file->IndSize()));
    for (int16_t r = Table.FindFirstIndexInfo(0, entry.data()); r == 0;
         r = Table.FindNextIndexInfo(0, entry.data())) {
      numbers.push_back(TqwMemory::ReadInt32(entry.data(), 0));
    }
    return numbers;
  }

  static void ExpectClean(TBdxBaseTable& Table) {
    std::vector<TBdxCheckFinding> findings;
    EXPECT_EQ(Table.Check(findings, nullptr), 0);
    for (const TBdxCheckFinding& finding : findings) ADD_FAILURE() << finding.Message;
  }

  TempDir FDir;
  std::unique_ptr<TestSession> FSession;
};

TEST_F(RecordChangesTest, InitRecordAndRecordIds) {
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"ID", ctRecordId, false), ColumnSpec(u"D", ctDate, false),
        ColumnSpec(u"T", ctTimeStamp, false), ColumnSpec(u"ND", ctDate, true)}) {
    defs.ColumnDefs.Add(
        BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
  }
  TBdxBaseTable table(Services());
  table.SetRltnIdx(1);
  table.SetFileName(u"ids.bdxt");
  ASSERT_EQ(table.NewFile(defs, 6, emNone), 0) << Services().LastErrorMsg();
  ASSERT_EQ(table.Setup(), 0) << Services().LastErrorMsg();
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  ASSERT_EQ(table.InitRecord(record.data(), true), 0) << Services().LastErrorMsg();
  TBdxTimeStamp stamp;
  ASSERT_TRUE(table.GetTimeStamp(record.data(), 2, stamp));
  EXPECT_EQ(stamp.Date, 545);
  ASSERT_TRUE(table.GetTimeStamp(record.data(), 3, stamp));
  EXPECT_EQ(stamp.Date, 545);
  EXPECT_EQ(stamp.Time, 0);
  EXPECT_TRUE(table.IsNull(record.data(), 4)) << "a nullable date starts NULL";
  EXPECT_EQ(table.GetRecordId(record.data()), 1);
  EXPECT_EQ(table.ReadNextRecordId(), 2);

  ASSERT_EQ(table.AppendRecord(record.data(), nullptr), 1);
  ASSERT_EQ(table.SetAutoNum(record.data()), 0);
  EXPECT_EQ(table.GetRecordId(record.data()), 2);
  EXPECT_EQ(table.CancelAutoNum(2), 0);
  EXPECT_EQ(table.ReadNextRecordId(), 2) << "the last id handed out comes back";
  EXPECT_EQ(table.CancelAutoNum(7), 0);
  EXPECT_EQ(table.ReadNextRecordId(), 2) << "another id does not";
  table.SetRecordId(record.data(), 40);
  EXPECT_EQ(table.AdjustRecordId(record.data()), 0);
  EXPECT_EQ(table.ReadNextRecordId(), 41);
  ASSERT_EQ(table.AppendRecord(record.data(), nullptr), 2);
  EXPECT_EQ(table.FindRecordId(40), 2);
  EXPECT_EQ(table.FindRecordId(1), 1);
  EXPECT_EQ(table.FindRecordId(7), 0);

  table.SetRights(rgtEdit);
  EXPECT_EQ(table.SetAutoNum(record.data()), -160);
  auto plain = MakeSmallTable(*FSession, u"plain.bdxt", 0);
  EXPECT_EQ(plain->SetAutoNum(record.data()), -64);
}

TEST_F(RecordChangesTest, AppendReplaceDeleteKeepIndexesAndTellListeners) {
  auto table = MakeTable(0);
  RecordingListener listener;
  table->AddAccessor(&listener);
  auto a = Record(*table, "alma", 1);
  auto note = Note(*table, "first note");
  ASSERT_EQ(table->AppendRecord(a.data(), &note), 1) << Services().LastErrorMsg();
  auto b = Record(*table, "barack", 2);
  ASSERT_EQ(table->AppendRecord(b.data(), nullptr), 2);
  auto c = Record(*table, "cseresznye", 3);
  note = Note(*table, "third");
  ASSERT_EQ(table->AppendRecord(c.data(), &note), 3);
  EXPECT_EQ(IndexOrder(*table), (std::vector<int32_t>{1, 2, 3}));

  // Replacing with the record's own key passes the uniqueness check; a new key moves the
  // entry; the note's old chain is given back.
  std::vector<uint8_t> stored(a.size());
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  auto renamed = stored;
  table->SetWideString(renamed.data(), 1, u"zab");
  note = Note(*table, "new note");
  ASSERT_EQ(table->ReplaceRecord(renamed.data(), stored.data(), 1, &note), 0)
      << Services().LastErrorMsg();
  ASSERT_EQ(table->ReplaceRecord(renamed.data(), renamed.data(), 1, nullptr), 0);
  EXPECT_EQ(IndexOrder(*table), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(Rows(*table),
            (std::vector<std::string>{"zab|new note|1", "barack||2", "cseresznye|third|3"}));

  // Deleting record 1 of 3 moves record 3 into the gap, with its index entry.
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  ASSERT_EQ(table->DeleteRecord(stored.data(), 1), 0) << Services().LastErrorMsg();
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"cseresznye|third|3", "barack||2"}));
  EXPECT_EQ(IndexOrder(*table), (std::vector<int32_t>{2, 1}));
  ASSERT_EQ(table->ReadRecord(2, stored.data()), 0);
  ASSERT_EQ(table->DeleteRecord(stored.data(), 2), 0);
  EXPECT_EQ(table->DeleteRecord(stored.data(), 2), -19);
  EXPECT_EQ(listener.Events,
            (std::vector<std::string>{"relation changed", "relation changed", "relation changed",
                                      "changed 1", "changed 1", "deleted 1 3", "deleted 2 0"}));
  ExpectClean(*table);
  table->RemoveAccessor(&listener);
}

TEST_F(RecordChangesTest, FailedChecksLeaveTheTableUntouched) {
  auto table = MakeTable(3);
  const auto before = Rows(*table);
  const int32_t memoBlocks = table->MemoFile()->FileBlockCount();
  auto duplicate = Record(*table, "name0002", 9);
  auto note = Note(*table, "never stored");
  EXPECT_EQ(table->AppendRecord(duplicate.data(), &note), -30);
  EXPECT_NE(Services().LastErrorMsg().find("NAME"), std::string::npos) << Services().LastErrorMsg();
  std::vector<uint8_t> stored(duplicate.size());
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  EXPECT_EQ(table->ReplaceRecord(duplicate.data(), stored.data(), 1, &note), -30);

  // Foreign keys answer through the callback; rights are checked first.
  TBdxForeignKeyDef key(u"FK");
  int calls = 0;
  table->FOnCheckReferentialIntegrity = [&](TBdxRelation&, const TBdxForeignKeyDef&,
                                            const uint8_t*) -> int16_t {
    ++calls;
    return 0;
  };
  table->FOnExecuteDeleteIntegrityRules = [&](TBdxRelation&, const uint8_t*, const uint8_t*,
                                              bool After) -> int16_t {
    return After ? 0 : Services().SetLastError(105);
  };
  EXPECT_EQ(table->DeleteRecord(stored.data(), 1), -105);
  table->SetRights(rgtAppend);
  EXPECT_EQ(table->ReplaceRecord(stored.data(), stored.data(), 1, nullptr), -160);

  EXPECT_EQ(Rows(*table), before);
  EXPECT_EQ(table->MemoFile()->FileBlockCount(), memoBlocks);
  EXPECT_EQ(table->GetIndexFile(0)->ItemCount(), 3);
  ExpectClean(*table);
}

TEST_F(RecordChangesTest, EditedRecordCannotBeDeleted) {
  auto table = MakeTable(2);
  RecordingListener listener;
  listener.EditingRecord = 2;
  table->AddAccessor(&listener);
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(2, stored.data()), 0);
  EXPECT_EQ(table->DeleteRecord(stored.data(), 2), -105);
  EXPECT_EQ(table->GetRecordCount(), 2);
  table->RemoveAccessor(&listener);
}

// Computed columns through a test factory: A = B + 1 and B = N * 2, so A, which comes
// first, reaches its value only in the second round.
class ComputedTest : public RecordChangesTest {
 protected:
  class Calculation : public TBdxCalculation {
   public:
    using Body = std::function<bool(const uint8_t* Record, int64_t& Value)>;
    Calculation(std::u16string Source, Body Compute, const TBdxDataType* Type)
        : TBdxCalculation(std::move(Source), tesBrindexSQL), FCompute(std::move(Compute)) {
      FResultType = Type;
    }
    void Prepare(int RltnIdx, TBdxPrepareOptions) override { FUsedRelations.set(RltnIdx); }
    void Unprepare() override {}
    void ForceResultType(const TBdxDataType* Type) override { FResultType = Type; }
    bool IsSame(const TBdxCalculation& Other) const override { return &Other == this; }
    void Calculate(TBdxDataValue&) override {}
    void Calculate(int, uint8_t* Record, TBdxDataValue& Result) override {
      int64_t value = 0;
      if (FCompute(Record, value)) {
        FResultType->SetInteger(Result, value);
      } else {
        Result = TBdxDataValue();
      }
    }
    std::unique_ptr<TBdxCalculation> Clone() const override {
      return std::make_unique<Calculation>(FSource, FCompute, FResultType);
    }

   private:
    Body FCompute;
  };

  class Factory : public TBdxExpressionFactory {
   public:
    std::map<std::u16string, std::pair<Calculation::Body, const TBdxDataType*>> Bodies;
    std::unique_ptr<TBdxCalculation> CreateCalculation(TBdxExpressionSyntax,
                                                       const std::u16string& Source, int) override {
      auto& [body, type] = Bodies.at(Source);
      return std::make_unique<Calculation>(Source, body, type);
    }
    std::unique_ptr<TBdxCondition> CreateCondition(TBdxExpressionSyntax, const std::u16string&,
                                                   int) override {
      return nullptr;
    }
  };

  std::unique_ptr<TBdxBaseTable> MakeComputed(const TBdxDataType* TypeOfA) {
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    auto spec = [](std::u16string Name, std::u16string Source, bool Nullable) {
      TBdxColumnSpec s = ColumnSpec(std::move(Name), ctInteger, Nullable);
      s.Source = std::move(Source);
      if (!s.Source.empty()) s.Options = cdoCalculated;
      return s;
    };
    for (const TBdxColumnSpec& s :
         {spec(u"A", u"B + 1", true), spec(u"B", u"N * 2", false), spec(u"N", u"", true)}) {
      defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, s, 6, defs.CollationName, FFactory));
    }
    auto table = std::make_unique<TBdxBaseTable>(Services());
    table->SetRltnIdx(1);
    table->SetFileName(u"calc.bdxt");
    EXPECT_EQ(table->NewFile(defs, 6, emNone), 0) << Services().LastErrorMsg();
    (void)TypeOfA;
    return table;
  }

  void SetUp() override {
    const TBdxDataType* integer = GetDataType(ctInteger, true, 6);
    FFactory.Bodies[u"B + 1"] = {[this](const uint8_t* Record, int64_t& Value) {
                                   int32_t b = 0;
                                   if (!FTable->GetInt32(Record, 2, b)) return false;
                                   Value = b + 1;
                                   return true;
                                 },
                                 integer};
    FFactory.Bodies[u"N * 2"] = {[this](const uint8_t* Record, int64_t& Value) {
                                   int32_t n = 0;
                                   if (!FTable->GetInt32(Record, 3, n)) return false;
                                   Value = n * 2;
                                   return true;
                                 },
                                 integer};
  }

  Factory FFactory;
  TBdxBaseTable* FTable = nullptr;
};

TEST_F(ComputedTest, RoundsReachTheFinalValuesAndNullIsRefused) {
  auto table = MakeComputed(nullptr);
  FTable = table.get();
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->InitRecord(record.data(), false), 0);
  table->SetInt32(record.data(), 3, 5);
  ASSERT_EQ(table->BerechneFormeln(record.data(), clpAppending | clpUpdating), 0)
      << Services().LastErrorMsg();
  int32_t a = 0, b = 0;
  ASSERT_TRUE(table->GetInt32(record.data(), 1, a));
  ASSERT_TRUE(table->GetInt32(record.data(), 2, b));
  EXPECT_EQ(b, 10);
  EXPECT_EQ(a, 11) << "A reads B, which comes later: the second round gives its final value";
  EXPECT_EQ(table->BerechneFormeln(record.data(), clpInitialization), 0) << "no such purpose";

  table->SetNull(record.data(), 3);
  EXPECT_EQ(table->BerechneFormeln(record.data(), clpUpdating), -47);
  EXPECT_NE(Services().LastErrorMsg().find("\"B\""), std::string::npos)
      << Services().LastErrorMsg();
}

TEST_F(ComputedTest, ResultTypeThatCannotConvertIsRefused) {
  FFactory.Bodies[u"B + 1"].second = GetDataType(ctGuid, true, 6);
  auto table = MakeComputed(nullptr);
  FTable = table.get();
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->InitRecord(record.data(), false), 0);
  EXPECT_EQ(table->BerechneFormeln(record.data(), clpUpdating), -44);
  EXPECT_NE(Services().LastErrorMsg().find("->"), std::string::npos) << Services().LastErrorMsg();
}

// Transactions: a mix of changes rolled back restores every row, note and index entry.
TEST_F(RecordChangesTest, UndoRestoresEveryRowAndCommitKeepsThem) {
  auto table = MakeTable(6);
  const auto before = Rows(*table);
  Services().FIsolationLevel = tilReadCommitted;
  std::mt19937 random(7);
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  for (int step = 0; step < 60; ++step) {
    const int32_t count = table->GetRecordCount();
    const int kind = count == 0 ? 0 : int(random() % 3);
    auto note = Note(*table, "note of step " + std::to_string(step));
    if (kind == 0) {
      auto record = Record(*table, "new" + std::to_string(step), step);
      ASSERT_GT(table->AppendRecord(record.data(), &note), 0) << Services().LastErrorMsg();
    } else {
      const int32_t recNo = int32_t(random() % uint32_t(count)) + 1;
      ASSERT_EQ(table->ReadRecord(recNo, stored.data()), 0);
      if (kind == 1) {
        auto changed = stored;
        table->SetWideString(changed.data(), 1, AsciiToUtf16("upd" + std::to_string(step)));
        ASSERT_EQ(table->ReplaceRecord(changed.data(), stored.data(), recNo, &note), 0)
            << Services().LastErrorMsg();
      } else {
        ASSERT_EQ(table->DeleteRecord(stored.data(), recNo), 0) << Services().LastErrorMsg();
      }
    }
  }
  EXPECT_TRUE(table->HasTransactionLog());
  ASSERT_EQ(table->UndoModifications(), 0) << Services().LastErrorMsg();
  EXPECT_FALSE(table->HasTransactionLog());
  EXPECT_EQ(Rows(*table), before);
  ExpectClean(*table);

  auto record = Record(*table, "kept", 1);
  ASSERT_EQ(table->AppendRecord(record.data(), nullptr), 7);
  ASSERT_EQ(table->CommitModifications(), 0);
  EXPECT_EQ(table->UndoModifications(), 0);
  EXPECT_EQ(table->GetRecordCount(), 7);
}

TEST_F(RecordChangesTest, LogLeftBehindIsRolledBackAtOpen) {
  auto table = MakeTable(4);
  const auto before = Rows(*table);
  Services().FIsolationLevel = tilReadCommitted;
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(2, stored.data()), 0);
  ASSERT_EQ(table->DeleteRecord(stored.data(), 2), 0);
  auto record = Record(*table, "added", 9);
  auto note = Note(*table, "added note");
  ASSERT_EQ(table->AppendRecord(record.data(), &note), 4);
  ASSERT_EQ(table->Close(), 0);  // the session ends without commit: the log stays
  Services().FIsolationLevel = tilNone;
  table = FSession->Open(u"t.bdxt", rgtNewTable);
  EXPECT_EQ(Rows(*table), before);
  EXPECT_EQ(IndexOrder(*table).size(), 4u);
  ExpectClean(*table);
}

}  // namespace
}  // namespace brindex::testing
