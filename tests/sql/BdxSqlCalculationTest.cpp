// Expressions and conditions given as text: a base table whose computed columns and check
// constraint are SQL texts made by the session's services, through the record write path;
// conditions and calculations bound to row sources directly, with their errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxDefinitions.h"
#include "BdxRelationList.h"
#include "BdxServices.h"
#include "BdxSqlCalculation.h"
#include "SqlEvaluationSupport.h"
#include "TempDir.h"
#include "qwOSFileSystem.h"

namespace brindex {
namespace {

using namespace sqltest;

// Relation index of the test table. Register and Open combine it with session 3 into a handle in
// the process-wide relation list. The row source in the second test is built with it, and the test
// checks for it in UsedRelations.
constexpr int kRltnIdx = 9;

// A table A = B + 1 (computed, comes first), B = N * 2 (computed), N, T VARCHAR(20), with
// the check "N < 100 AND T <> 'bad'", in a directory database of session 3.
class SqlTextTable : public ::testing::Test {
 protected:
  // FServices is built with &FManager, so FManager has to be declared before it. The data and lock
  // file systems are the same temp-directory object. InstallSqlExpressions runs here, before Make
  // or Open use FServices for column sources or CreateCondition.
  SqlTextTable() : FServices(3, &FManager) {
    FManager.RegisterClient(3, 40960);
    FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(FDir.Path().string()));
    FServices.FDataFileSystem = FData.get();
    FServices.FLockFileSystem = FData.get();
    FServices.FStation = 1003;
    InstallSqlExpressions(FServices);
  }
  // Empties the relation-list slot that Open filled. Otherwise the global list would keep pointing
  // at a table the test has already destroyed.
  ~SqlTextTable() override { Register(nullptr); }

  void Register(TBdxRelation* Relation) {
    // Relation may be null. Storing null is how the slot is cleared.
    TRelationList::Instance().SetRelation(TRelationList::CalcRltnHdl(3, kRltnIdx), Relation);
  }

  // Make only creates the file. The table is never registered or opened, so the tests destroy it
  // at once with Make().reset() and read the file back through Open.
  std::unique_ptr<TBdxBaseTable> Make() {
    TBdxTableDefs defs;
    auto computed = [](std::u16string Name, std::u16string Source) {
      // The true argument makes the column nullable. Source holds the expression text, and
      // cdoCalculated marks the column as computed.
      TBdxColumnSpec spec = ColumnSpec(std::move(Name), ctInteger, true);
      spec.Source = std::move(Source);
      spec.Options = cdoCalculated;
      return spec;
    };
    // List order fixes the field numbers A=1, B=2, N=3, T=4. Append and Row use these numbers. A
    // comes before B even though A reads B.
    for (const TBdxColumnSpec& spec :
         {computed(u"A", u"B + 1"), computed(u"B", u"N * 2"), ColumnSpec(u"N", ctInteger),
          ColumnSpec(u"T", ctString, true, 20)}) {
      defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, 6, u"", FServices));
    }
    defs.CheckDefs.Add(std::make_unique<TBdxCheckDef>(
        u"CHK", FServices.CreateCondition(u"N < 100 AND T <> 'bad'", 6)));
    auto table = std::make_unique<TBdxBaseTable>(FServices);
    table->SetRltnIdx(kRltnIdx);
    table->SetFileName(u"calc.bdxt");
    // EXPECT rather than ASSERT, so the table is still returned. A failure also prints the
    // services' last message.
    EXPECT_EQ(table->NewFile(defs, 6, emNone), 0) << FServices.LastErrorMsg();
    return table;
  }

  std::unique_ptr<TBdxBaseTable> Open() {
    auto table = std::make_unique<TBdxBaseTable>(FServices);
    table->SetRltnIdx(kRltnIdx);
    table->SetFileName(u"calc.bdxt");
    table->SetRights(0xFFFFFFFF);
    // The table goes into the relation list before Open and Setup. While the table lives, the slot
    // points at it, and the destructor clears it.
    Register(table.get());
    EXPECT_EQ(table->Open(), 0) << FServices.LastErrorMsg();
    EXPECT_EQ(table->Setup(), 0) << FServices.LastErrorMsg();
    return table;
  }

  // Computes the record of (N, T) and appends it: the new record number or the error.
  int32_t Append(TBdxBaseTable& Table, int N, const char* T) {
    // The buffer is sized by the table and initialised before N and T are set. BerechneFormeln
    // then fills the computed columns. If it returns a negative value, Append returns that value
    // without appending. For N=5: B = 5*2 = 10 and A = 10+1 = 11.
    std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
    EXPECT_EQ(Table.InitRecord(record.data(), false), 0);
    Table.SetInt32(record.data(), 3, N);
    Table.SetWideString(record.data(), 4, Utf8ToUtf16(T));
    int16_t computed = Table.BerechneFormeln(record.data(), clpAppending | clpUpdating);
    if (computed < 0) return computed;
    return Table.AppendRecord(record.data(), nullptr);
  }

  std::string Row(TBdxBaseTable& Table, int32_t RecordNo) {
    std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
    EXPECT_EQ(Table.ReadRecord(RecordNo, record.data()), 0);
    std::string text;
    // Fields 1 to 4 are joined with single spaces in column order. For the first record this gives
    // "11 10 5 ok".
    for (int field = 1; field <= 4; ++field) {
      if (field > 1) text += ' ';
      text += Utf16ToUtf8(Table.GetAsStringW(record.data(), field));
    }
    return text;
  }

  // Members are destroyed in reverse order. FServices, which holds raw pointers into FData and
  // FManager, goes first.
  testing::TempDir FDir;
  TBdxPageManager FManager;
  std::unique_ptr<TqwOSFileSystem> FData;
  TBdxServices FServices;
};

TEST_F(SqlTextTable, ComputedColumnsAndCheckThroughTheWritePath) {
  Make().reset();
  auto table = Open();
  ASSERT_EQ(Append(*table, 5, "ok"), 1) << FServices.LastErrorMsg();
  EXPECT_EQ(Row(*table, 1), "11 10 5 ok") << "A reads B, which comes later: the second round";

  // N=500 breaks N < 100. The result is -167, and the message quotes the check text.
  EXPECT_EQ(Append(*table, 500, "ok"), -167);
  EXPECT_NE(FServices.LastErrorMsg().find("N < 100 AND T <> 'bad'"), std::string::npos)
      << FServices.LastErrorMsg();
  EXPECT_EQ(Append(*table, 1, "bad"), -167);
  // Still one record, so neither rejected append stored anything.
  EXPECT_EQ(table->GetRecordCount(), 1);

  std::vector<uint8_t> stored(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(1, stored.data()), 0);
  // A copy of the stored record gets N=200. Recomputing it with clpUpdating alone returns 0, yet
  // ReplaceRecord refuses it with -167. Reading record 1 afterwards shows the old values are
  // intact.
  std::vector<uint8_t> changed = stored;
  table->SetInt32(changed.data(), 3, 200);
  ASSERT_EQ(table->BerechneFormeln(changed.data(), clpUpdating), 0);
  EXPECT_EQ(table->ReplaceRecord(changed.data(), stored.data(), 1, nullptr), -167);
  EXPECT_EQ(Row(*table, 1), "11 10 5 ok");
}

TEST_F(SqlTextTable, TextObjectsBoundToRowSources) {
  Make().reset();
  auto table = Open();
  ASSERT_EQ(Append(*table, 7, "x"), 1);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(1, record.data()), 0);
  // The row source reads the record buffer under kRltnIdx. SetRecord binds record 1 to the buffer
  // just read.
  TBdxSqlBufferRowSource source(*table, kRltnIdx);
  source.SetRecord(1, record.data());

  // N=7 gives B=14 and A=15. Evaluating before Prepare fails with code 7. With tpoUseJokers, 'X*'
  // matches the stored 'x'. Prepared with 0, the same text is false.
  TBdxSqlCondition condition(u"calc.A = 15 and T = 'X*'", nullptr);
  EXPECT_EQ(ErrorCode([&] { condition.Evaluate(); }), 7);
  condition.Prepare({&source}, tpoUseJokers);
  EXPECT_TRUE(condition.Evaluate());
  condition.Prepare({&source}, 0);
  EXPECT_FALSE(condition.Evaluate()) << "without jokers '*' is a plain character";
  EXPECT_TRUE(TBdxSqlCondition(u"", nullptr).Evaluate()) << "no text always holds";

  // The result type is ctFloat, and 7 * 1.5 = 10.5. After ForceResultType to integer, the same
  // calculation gives 10.
  TBdxSqlCalculation calculation(u"N * 1.5", nullptr);
  calculation.Prepare({&source}, 0);
  EXPECT_EQ(calculation.ResultType()->ColumnType(), ctFloat);
  EXPECT_TRUE(calculation.UsedRelations().test(kRltnIdx));
  TBdxDataValue value;
  calculation.Calculate(value);
  EXPECT_EQ(calculation.ResultType()->GetDouble(value), 10.5);
  calculation.ForceResultType(GetDataType(ctInteger, true, 6));
  calculation.Calculate(value);
  EXPECT_EQ(calculation.ResultType()->GetInteger(value), 10);

  struct Case {
    const char16_t* text;
    int code;
  };
  // Prepare raises the error for each text: an incomplete expression gives 25, an unknown name
  // gives 50, and number plus string gives 44. A calculation with an incomplete text also gives
  // 25.
  for (const Case& c : {Case{u"N <", 25}, Case{u"nope = 1", 50}, Case{u"N + 'a' = 1", 44}}) {
    TBdxSqlCondition wrong(c.text, nullptr);
    EXPECT_EQ(ErrorCode([&] { wrong.Prepare({&source}, 0); }), c.code) << Utf16ToUtf8(c.text);
  }
  TBdxSqlCalculation wrong(u"N +", nullptr);
  EXPECT_EQ(ErrorCode([&] { wrong.Prepare({&source}, 0); }), 25);
}

}  // namespace
}  // namespace brindex
