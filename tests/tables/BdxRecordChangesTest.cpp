// Record changes of a base table: new records and record ids, appending, replacing and
// deleting with their checks, memo values, index upkeep and notifications, computed
// columns, and transactions with commit and roll-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "BdxBaseTable.h"
#include "BdxDefinitions.h"
#include "BdxHeapDataFile.h"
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

  // A new level-6 table of the given columns, open with all rights.
  std::unique_ptr<TBdxBaseTable> NewTable(const std::u16string& FileName,
                                          const std::vector<TBdxColumnSpec>& Specs) {
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec : Specs) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    auto table = std::make_unique<TBdxBaseTable>(Services());
    table->SetRltnIdx(1);
    table->SetFileName(FileName);
    EXPECT_EQ(table->NewFile(defs, 6, emNone), 0) << Services().LastErrorMsg();
    return table;
  }

  // Three records with an index BYN on N whose root page is damaged on disk, reopened.
  std::unique_ptr<TBdxBaseTable> OpenWithDamagedIndex() {
    {
      auto table = MakeTable(3);
      EXPECT_GE(table->CreateIndex(u"BYN", u"N", false, 1000, nullptr), 0)
          << Services().LastErrorMsg();
      EXPECT_EQ(table->Close(), 0);
    }
    DamageIndexRoot("t!BYN.bdxi");
    return FSession->Open(u"t.bdxt", rgtNewTable);
  }

  // Damages the root page of an index file on disk: its item count becomes 0x7FFF, so
  // that every search of the index fails.
  void DamageIndexRoot(const std::string& FileName) {
    const std::filesystem::path index = std::filesystem::path(FDir / "db") / FileName;
    std::vector<uint8_t> bytes;
    {
      std::ifstream in(index, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The tree header lies at 6 of page 0; page 1 is the root, its item count at 4.
    ASSERT_GT(bytes.size(), 12u);
    const int32_t pageSize = TqwMemory::ReadInt32(bytes.data(), 6);
    ASSERT_GE(bytes.size(), size_t(pageSize) * 2);
    TqwMemory::WriteUInt16(bytes.data(), size_t(pageSize) + 4, 0x7FFF);
    std::ofstream(index, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Only the index Name is reported by the table check: no entry without its record, no
  // record missing from another index, no lost block.
  static void ExpectOnlyIndexDamaged(TBdxBaseTable& Table, const std::u16string& Name) {
    std::vector<TBdxCheckFinding> findings;
    Table.Check(findings, nullptr);
    for (const TBdxCheckFinding& finding : findings) {
      EXPECT_TRUE(finding.ObjectKind == 3 && finding.ObjectName == Name)
          << Utf16ToUtf8(finding.ObjectName) << ": " << finding.Message;
    }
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
  auto table = NewTable(u"ids.bdxt",
                        {ColumnSpec(u"ID", ctRecordId, false), ColumnSpec(u"D", ctDate, false),
                         ColumnSpec(u"T", ctTimeStamp, false), ColumnSpec(u"ND", ctDate, true)});
  ASSERT_EQ(table->Setup(), 0) << Services().LastErrorMsg();
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->InitRecord(record.data(), true), 0) << Services().LastErrorMsg();
  TBdxTimeStamp stamp;
  ASSERT_TRUE(table->GetTimeStamp(record.data(), 2, stamp));
  EXPECT_EQ(stamp.Date, 545);
  ASSERT_TRUE(table->GetTimeStamp(record.data(), 3, stamp));
  EXPECT_EQ(stamp.Date, 545);
  EXPECT_EQ(stamp.Time, 0);
  EXPECT_TRUE(table->IsNull(record.data(), 4)) << "a nullable date starts NULL";
  EXPECT_EQ(table->GetRecordId(record.data()), 1);
  EXPECT_EQ(table->ReadNextRecordId(), 2);

  ASSERT_EQ(table->AppendRecord(record.data(), nullptr), 1);
  ASSERT_EQ(table->SetAutoNum(record.data()), 0);
  EXPECT_EQ(table->GetRecordId(record.data()), 2);
  EXPECT_EQ(table->CancelAutoNum(2), 0);
  EXPECT_EQ(table->ReadNextRecordId(), 2) << "the last id handed out comes back";
  EXPECT_EQ(table->CancelAutoNum(7), 0);
  EXPECT_EQ(table->ReadNextRecordId(), 2) << "another id does not";
  table->SetRecordId(record.data(), 40);
  EXPECT_EQ(table->AdjustRecordId(record.data()), 0);
  EXPECT_EQ(table->ReadNextRecordId(), 41);
  ASSERT_EQ(table->AppendRecord(record.data(), nullptr), 2);
  EXPECT_EQ(table->FindRecordId(40), 2);
  EXPECT_EQ(table->FindRecordId(1), 1);
  EXPECT_EQ(table->FindRecordId(7), 0);

  table->SetRights(rgtEdit);
  EXPECT_EQ(table->SetAutoNum(record.data()), -160);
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

// A heap deletion gives the last record the freed number: among entries of equal keys
// its entry then belongs before those of higher numbers, in every leaf of the index.
TEST_F(RecordChangesTest, HeapDeletionsKeepEqualKeysInRecordNumberOrder) {
  auto table = MakeSmallTable(*FSession, u"t.bdxt", 0);
  ASSERT_GE(table->CreateIndex(u"BYNAME", u"NAME", false, 1000, nullptr), 0);
  const char* const names[] = {"ka", "kb", "kc"};
  for (int n = 0; n < 600; ++n) {
    auto record = Record(*table, names[n % 3], n);
    ASSERT_GT(table->AppendRecord(record.data(), nullptr), 0);
  }
  std::mt19937 random(3);
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  for (int i = 0; i < 300; ++i) {
    const int32_t recNo = int32_t(random() % uint32_t(table->GetRecordCount())) + 1;
    ASSERT_EQ(table->ReadRecord(recNo, stored.data()), 0);
    ASSERT_EQ(table->DeleteRecord(stored.data(), recNo), 0) << Services().LastErrorMsg();
  }
  std::vector<std::pair<std::string, int32_t>> expected;
  const std::vector<std::string> rows = Rows(*table);
  for (size_t i = 0; i < rows.size(); ++i) {
    expected.emplace_back(rows[i].substr(0, rows[i].find('|')), int32_t(i) + 1);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<int32_t> numbers;
  for (const auto& [name, recNo] : expected) numbers.push_back(recNo);
  EXPECT_EQ(IndexOrder(*table), numbers);
  ExpectClean(*table);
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

// The bytes of every file of a directory.
std::map<std::string, std::string> FileBytes(const std::filesystem::path& Dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A transaction whose changes all stayed in the cache rolls back by dropping them: the
// files keep every byte. Changes that waited in the cache from before the transaction (a
// table without lock files) stay: that roll-back undoes the logged changes one by one.
TEST_F(RecordChangesTest, RollBackOfChangesOnlyInTheCacheLeavesTheFilesAsTheyWere) {
  for (const bool changesBefore : {false, true}) {
    SCOPED_TRACE(changesBefore);
    for (const char* dir : {"db", "locks"}) {
      for (const auto& entry : std::filesystem::directory_iterator(FDir / dir)) {
        std::filesystem::remove_all(entry.path());
      }
    }
    Services().FIsolationLevel = tilNone;
    if (changesBefore) Services().FLockFileSystem = nullptr;
    auto table = MakeTable(6);
    RecordingListener listener;
    table->AddAccessor(&listener);
    std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
    if (changesBefore) {
      auto record = Record(*table, "before", 99);
      auto note = Note(*table, "kept");
      ASSERT_EQ(table->AppendRecord(record.data(), &note), 7);
      ASSERT_EQ(table->ReadRecord(2, stored.data()), 0);
      ASSERT_EQ(table->DeleteRecord(stored.data(), 2), 0);
    }
    const auto before = Rows(*table);
    const auto files = FileBytes(FDir / "db");
    Services().FIsolationLevel = tilReadCommitted;
    std::mt19937 random(11);
    for (int step = 0; step < 40; ++step) {
      const int32_t count = table->GetRecordCount();
      auto note = Note(*table, "note " + std::to_string(step));
      const int32_t recNo = int32_t(random() % uint32_t(count)) + 1;
      if (step % 3 == 0) {
        auto record = Record(*table, "new" + std::to_string(step), step);
        ASSERT_GT(table->AppendRecord(record.data(), &note), 0) << Services().LastErrorMsg();
        continue;
      }
      ASSERT_EQ(table->ReadRecord(recNo, stored.data()), 0);
      if (step % 3 == 1) {
        auto changed = stored;
        table->SetWideString(changed.data(), 1, AsciiToUtf16("upd" + std::to_string(step)));
        ASSERT_EQ(table->ReplaceRecord(changed.data(), stored.data(), recNo, &note), 0);
      } else {
        ASSERT_EQ(table->DeleteRecord(stored.data(), recNo), 0);
      }
    }
    listener.Events.clear();
    ASSERT_EQ(table->UndoModifications(), 0) << Services().LastErrorMsg();
    EXPECT_EQ(Rows(*table), before);
    EXPECT_EQ(IndexOrder(*table).size(), before.size());
    if (!changesBefore) {
      EXPECT_EQ(FileBytes(FDir / "db"), files);
      EXPECT_EQ(listener.Events, std::vector<std::string>{"relation changed"});
    }
    ExpectClean(*table);
    table->RemoveAccessor(&listener);
    ASSERT_EQ(table->Close(), 0);
    Services().FIsolationLevel = tilNone;
    table = FSession->Open(u"t.bdxt", rgtNewTable);
    EXPECT_EQ(Rows(*table), before);
    ExpectClean(*table);
  }
}

// A table that no other session may open (no lock files) keeps its changes in the cache
// until the commit; a transaction larger than the cache's budget writes them out at the
// end of a change instead, so the cache stays within about its budget, and the roll-back
// and the commit still see every change.
TEST_F(RecordChangesTest, TransactionLargerThanTheCacheFlushesBetweenChanges) {
  Services().FLockFileSystem = nullptr;
  TBdxPageManager& manager = Services().PageManager();
  manager.UnregisterClient(1, manager.CacheLimit() / 1024 - 256);  // a budget of 256 KB
  auto table = MakeTable(6);
  const auto before = Rows(*table);
  Services().FIsolationLevel = tilReadCommitted;
  const std::string text(1500, 'x');
  int64_t largest = 0;
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 800; ++n) {
      auto record = Record(*table, "row" + std::to_string(n), n);
      auto note = Note(*table, text + std::to_string(n));
      ASSERT_GT(table->AppendRecord(record.data(), &note), 0) << Services().LastErrorMsg();
      largest = std::max(largest, manager.CacheSize());
    }
    if (round == 0) {
      ASSERT_EQ(table->UndoModifications(), 0) << Services().LastErrorMsg();
      EXPECT_EQ(Rows(*table), before);
      ExpectClean(*table);
    }
  }
  ASSERT_EQ(table->CommitModifications(), 0) << Services().LastErrorMsg();
  // Over 1.2 MB of notes went through a cache of 256 KB.
  EXPECT_LT(largest, 2 * manager.CacheLimit());
  ASSERT_EQ(table->Close(), 0);
  Services().FIsolationLevel = tilNone;
  table = FSession->Open(u"t.bdxt", rgtNewTable);
  EXPECT_EQ(table->GetRecordCount(), 806);
  EXPECT_EQ(IndexOrder(*table).size(), 806u);
  ExpectClean(*table);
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

// A roll-back that stops inside an entry leaves nothing of what it undid since its last
// flush in the files: they keep the state that the journal's log length describes, and
// the next open undoes the stopped entry again from its start. Here the deletion of
// record 1 (record 3 moved into its place) is undone by two changes: record 3 goes back
// to the end, then record 1's note meets a damaged free list (its head names the block of
// record 2's note) and the second change fails. Before, the flush at the lock's release
// wrote the first half, and the next open appended record 3 a second time.
TEST_F(RecordChangesTest, RollBackThatStopsInsideAnEntryIsUndoneWholeAtTheNextOpen) {
  const std::filesystem::path memo = FDir.Path() / "db" / "t.bdxm";
  auto patch = [&](int64_t Offset, int32_t Value) {
    std::fstream file(memo, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t bytes[4];
    TqwMemory::WriteInt32(bytes, 0, Value);
    file.seekp(Offset);
    file.write(reinterpret_cast<const char*>(bytes), 4);
  };
  auto read = [&](int64_t Offset) {
    std::ifstream file(memo, std::ios::binary);
    uint8_t bytes[4] = {};
    file.seekg(Offset);
    file.read(reinterpret_cast<char*>(bytes), 4);
    return TqwMemory::ReadInt32(bytes, 0);
  };
  std::vector<std::string> before;
  std::vector<int32_t> notes;  // the first block of each record's note
  {
    auto table = MakeTable(3);
    before = Rows(*table);
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    for (int32_t recNo = 1; recNo <= 3; ++recNo) {
      ASSERT_EQ(table->ReadRecord(recNo, record.data()), 0);
      notes.push_back(table->GetBlockIdx(record.data(), table->FindColumn(u"NOTE")));
    }
    ASSERT_EQ(table->Close(), 0);
  }
  patch(0, notes[1]);  // the free list's head: a block in use that ends its chain
  auto table = FSession->Open(u"t.bdxt", rgtNewTable);
  Services().FIsolationLevel = tilReadCommitted;
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  ASSERT_EQ(table->DeleteRecord(stored.data(), 1), 0) << Services().LastErrorMsg();
  ASSERT_EQ(table->Flush(), 0);  // the deletion reaches the files
  EXPECT_LT(table->UndoModifications(), 0);
  table->Close();
  Services().FIsolationLevel = tilNone;
  // Mended: record 1's freed note ends the free list.
  patch(int64_t(notes[0]) * read(8), read(4) + 1);
  table = FSession->Open(u"t.bdxt", rgtNewTable);
  ASSERT_TRUE(table) << Services().LastErrorMsg();
  EXPECT_EQ(Rows(*table), before);
  EXPECT_EQ(IndexOrder(*table).size(), 3u);
  ExpectClean(*table);
}

// An index that cannot take the new entry (its root page damaged on disk) fails the
// append with error 4 naming it; the entry already added to the index before it is
// removed again and the note's new chain is given back: the change is undone whole.
TEST_F(RecordChangesTest, FailedIndexInsertUndoesTheWholeAppend) {
  std::unique_ptr<TBdxBaseTable> table;
  ASSERT_NO_FATAL_FAILURE(table = OpenWithDamagedIndex());
  const auto before = Rows(*table);
  RecordingListener listener;
  table->AddAccessor(&listener);
  auto record = Record(*table, "alma", 4);
  auto note = Note(*table, std::string(3000, 'x'));
  EXPECT_EQ(table->AppendRecord(record.data(), &note), -4);
  EXPECT_NE(Services().LastErrorMsg().find("BYN"), std::string::npos) << Services().LastErrorMsg();
  EXPECT_EQ(Rows(*table), before);
  EXPECT_EQ(table->GetIndexFile(0)->ItemCount(), 3);
  EXPECT_TRUE(listener.Events.empty());
  ExpectOnlyIndexDamaged(*table, u"BYN");
  table->RemoveAccessor(&listener);
}

// A heap deletion moves the last record into the gap and re-files its entries under the
// gap's number. An index that cannot take that move (its root page damaged on disk) fails
// the deletion with error 4 naming it, after the moved record was written into the gap
// and the index before it re-filed its entry: both are undone, the deleted record is back
// in its slot and in every index, and the last slot stays.
TEST_F(RecordChangesTest, FailedIndexMoveUndoesTheWholeDeletion) {
  std::unique_ptr<TBdxBaseTable> table;
  ASSERT_NO_FATAL_FAILURE(table = OpenWithDamagedIndex());
  const auto before = Rows(*table);
  const auto order = IndexOrder(*table);
  RecordingListener listener;
  table->AddAccessor(&listener);
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  EXPECT_EQ(table->DeleteRecord(stored.data(), 1), -4);
  EXPECT_NE(Services().LastErrorMsg().find("BYN"), std::string::npos) << Services().LastErrorMsg();
  EXPECT_EQ(Rows(*table), before);
  EXPECT_EQ(IndexOrder(*table), order);
  EXPECT_TRUE(listener.Events.empty());
  ExpectOnlyIndexDamaged(*table, u"BYN");
  table->RemoveAccessor(&listener);
}

// A heap table whose record count reaches the largest that its file can hold refuses the
// next append with error 171 naming the table, before anything is written. The file is
// made that long as a sparse file, with the record count set in its header.
TEST_F(RecordChangesTest, FullTableRefusesAppendsWith171) {
  int64_t countOffset = 0, recordsStart = 0;
  int32_t recordSize = 0, maxCount = 0;
  {
    auto table = NewTable(u"full.bdxt", {ColumnSpec(u"N", ctInteger), ColumnSpec(u"NOTE", ctMemo)});
    auto* heap = dynamic_cast<TBdxHeapDataFile*>(table->DataFile());
    ASSERT_NE(heap, nullptr);
    countOffset = heap->RecordCountOffset();
    recordSize = heap->RecordSize();
    maxCount = heap->MaxRecordCount();
    recordsStart = heap->StorageSize();  // the header pages of an empty table
    ASSERT_EQ(table->Close(), 0);
  }
  const std::filesystem::path path = std::filesystem::path(FDir / "db") / "full.bdxt";
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t count[4];
    TqwMemory::WriteInt32(count, 0, maxCount - 1);
    file.seekp(countOffset);
    file.write(reinterpret_cast<const char*>(count), 4);
  }
  const int64_t needed = recordsStart + int64_t(maxCount) * recordSize;
  std::filesystem::resize_file(path, (needed + 8191) / 8192 * 8192);

  TBdxBaseTable table(Services());
  table.SetRltnIdx(1);
  table.SetFileName(u"full.bdxt");
  table.SetRights(rgtNewTable);
  ASSERT_EQ(table.Open(), 0) << Services().LastErrorMsg();
  ASSERT_EQ(table.GetRecordCount(), maxCount - 1);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  TBdxBlobDataList note{TBdxBlobData{2, "the last note", {}}};
  ASSERT_EQ(table.InitRecord(record.data(), false), 0);
  table.SetInt32(record.data(), 1, 7);
  ASSERT_EQ(table.AppendRecord(record.data(), &note), maxCount) << Services().LastErrorMsg();
  const int32_t blocks = table.MemoFile()->FileBlockCount();
  ASSERT_EQ(table.InitRecord(record.data(), false), 0);
  EXPECT_EQ(table.AppendRecord(record.data(), &note), -171);
  EXPECT_NE(Services().LastErrorMsg().find("full"), std::string::npos) << Services().LastErrorMsg();
  EXPECT_EQ(table.GetRecordCount(), maxCount);
  EXPECT_EQ(table.MemoFile()->FileBlockCount(), blocks);
  std::vector<uint8_t> last(record.size());
  ASSERT_EQ(table.ReadRecord(maxCount, last.data()), 0);
  int32_t n = 0;
  EXPECT_TRUE(table.GetInt32(last.data(), 1, n));
  EXPECT_EQ(n, 7);
  table.Close();
  std::filesystem::remove(path);
}

// The integrity callbacks of replacements and deletions run before and after the change
// (the after phase carries cascading actions, and its failure fails the change); a
// roll-back calls neither.
TEST_F(RecordChangesTest, IntegrityRulesRunBeforeAndAfterButNotDuringRollBack) {
  auto table = MakeTable(3);
  const auto before = Rows(*table);
  Services().FIsolationLevel = tilReadCommitted;
  std::vector<std::string> events;
  int16_t afterAnswer = 0;
  const int name = table->FindColumn(u"NAME");
  table->FOnExecuteUpdateIntegrityRules = [&](TBdxRelation& Relation, const uint8_t* New,
                                              const uint8_t* Old, bool After) -> int16_t {
    events.push_back(std::string(After ? "update after " : "update before ") +
                     Relation.GetAsStringA(New, name) + "<-" + Relation.GetAsStringA(Old, name));
    return After ? afterAnswer : 0;
  };
  table->FOnExecuteDeleteIntegrityRules = [&](TBdxRelation& Relation, const uint8_t* New,
                                              const uint8_t* Old, bool After) -> int16_t {
    EXPECT_EQ(New, nullptr);
    events.push_back(std::string(After ? "delete after " : "delete before ") +
                     Relation.GetAsStringA(Old, name));
    return 0;
  };
  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  auto changed = stored;
  table->SetWideString(changed.data(), name, u"uj");
  ASSERT_EQ(table->ReplaceRecord(changed.data(), stored.data(), 1, nullptr), 0);
  // A failing after phase fails the change, which stays made for the roll-back to undo.
  afterAnswer = Services().SetLastError(105);
  table->SetWideString(stored.data(), name, u"ujabb");
  EXPECT_EQ(table->ReplaceRecord(stored.data(), changed.data(), 1, nullptr), -105);
  EXPECT_EQ(Rows(*table)[0].substr(0, 6), "ujabb|");
  ASSERT_EQ(table->ReadRecord(2, stored.data()), 0);
  ASSERT_EQ(table->DeleteRecord(stored.data(), 2), 0);
  EXPECT_EQ(events,
            (std::vector<std::string>{"update before uj<-name0003", "update after uj<-name0003",
                                      "update before ujabb<-uj", "update after ujabb<-uj",
                                      "delete before name0002", "delete after name0002"}));
  events.clear();
  ASSERT_EQ(table->UndoModifications(), 0) << Services().LastErrorMsg();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Rows(*table), before);
  ExpectClean(*table);
}

// Blob and wide memo values travel through TBdxBlobDataList like memo values: stored as
// new chains, the old chains given back on replacement and deletion, and restored byte
// for byte by a roll-back.
TEST_F(RecordChangesTest, BlobAndWideMemoValuesAreStoredReplacedAndRolledBack) {
  auto table =
      NewTable(u"wide.bdxt", {ColumnSpec(u"NAME", ctString, true, 20), ColumnSpec(u"DATA", ctBlob),
                              ColumnSpec(u"TEXT", ctWideMemo)});
  ASSERT_GE(table->CreateIndex(u"BYNAME", u"NAME", true, 1000, nullptr), 0);
  // Binary data with zero bytes and an odd length; text beyond the 8-bit code page.
  auto blob = [](int n) {
    std::string data(size_t(1001 + 37 * n), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7 + size_t(n)) % 256);
    return data;
  };
  auto text = [](int n) {
    std::u16string value;
    for (int i = 0; i <= n % 5; ++i) value += u"Őrző € ű 中 ";
    return value + std::u16string(size_t(300 + n), u'ű');
  };
  auto values = [&](int n) {
    TBdxBlobDataList list(2);
    list[0].FieldNo = 2;
    list[0].AnsiData = blob(n);
    list[1].FieldNo = 3;
    list[1].WideData = text(n);
    return list;
  };
  auto read = [&](int32_t recNo) {
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    EXPECT_EQ(table->ReadRecord(recNo, record.data()), 0);
    std::string data;
    std::u16string wide;
    EXPECT_EQ(table->ReadBlobData(record.data(), 2, data), 0);
    EXPECT_EQ(table->ReadBlobDataWide(record.data(), 3, wide), 0);
    return std::make_pair(data, wide);
  };
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(table->InitRecord(record.data(), false), 0);
    table->SetWideString(record.data(), 1, u"r" + std::u16string(1, char16_t(u'0' + n)));
    auto list = values(n);
    ASSERT_EQ(table->AppendRecord(record.data(), &list), n) << Services().LastErrorMsg();
  }
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(read(n), std::make_pair(blob(n), text(n)));

  // Replacing a record's values again and again reuses the chains given back.
  std::vector<uint8_t> stored(record.size());
  int32_t blocks = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(table->ReadRecord(2, stored.data()), 0);
    auto changed = stored;
    auto list = values(round % 2 == 0 ? 10 : 2);
    ASSERT_EQ(table->ReplaceRecord(changed.data(), stored.data(), 2, &list), 0)
        << Services().LastErrorMsg();
    if (round == 1) blocks = table->BlobFile()->FileBlockCount();
  }
  EXPECT_EQ(table->BlobFile()->FileBlockCount(), blocks);
  EXPECT_EQ(read(2), std::make_pair(blob(2), text(2)));

  // A duplicate key stores nothing.
  ASSERT_EQ(table->InitRecord(record.data(), false), 0);
  table->SetWideString(record.data(), 1, u"r1");
  auto duplicate = values(9);
  EXPECT_EQ(table->AppendRecord(record.data(), &duplicate), -30);
  EXPECT_EQ(table->BlobFile()->FileBlockCount(), blocks);

  // Replace, delete, roll back: every value as it was.
  Services().FIsolationLevel = tilReadCommitted;
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  auto list = values(7);
  ASSERT_EQ(table->ReplaceRecord(stored.data(), stored.data(), 1, &list), 0);
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  ASSERT_EQ(table->DeleteRecord(stored.data(), 1), 0);
  EXPECT_EQ(read(1), std::make_pair(blob(3), text(3)));
  ASSERT_EQ(table->UndoModifications(), 0) << Services().LastErrorMsg();
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(read(n), std::make_pair(blob(n), text(n)));
  ExpectClean(*table);
  table->Close();
}

}  // namespace
}  // namespace brindex::testing
