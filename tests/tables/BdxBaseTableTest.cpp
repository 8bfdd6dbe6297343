// Base tables: the lexicon table opened read-only and walked through its index; choosing
// indexes for orders; positioning and ranges; lost, rebuilt, created and deleted indexes;
// opening failures; encrypted tables.
#include <gtest/gtest.h>

#include <climits>

#include "BdxBaseTable.h"
#include "BdxRelationList.h"
#include "EngineCode.h"
#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::RecordingListener;
using testing::TempDir;
using testing::TestSession;

// Each test gets a session over the lexicon database, with its lock files in a fresh temporary
// directory of its own.
class LexiconTableTest : public ::testing::Test {
 protected:
  // locks is declared before session, so it is built first and its path already exists when the
  // session constructor receives it.
  LexiconTableTest() : session(testing::LexiconDatabase(), locks.Path().string(), 1, true) {}

  TempDir locks;
  TestSession session;
};

// With false as the third argument, Open makes no index object, so the index count stays zero
// until Setup builds and opens CIMSZO as index 0.
TEST_F(LexiconTableTest, OpenReadOnlyThenSetupOpensTheHeadwordIndex) {
  auto table = session.Open(u"tbl_Data.bdxt", 0, false);
  ASSERT_TRUE(table->GetActive());
  EXPECT_TRUE(table->GetReadOnly());
  EXPECT_EQ(table->GetLevel(), 6);
  EXPECT_EQ(table->GetName(), u"tbl_Data");
  EXPECT_EQ(table->GetColumnCount(), 2);
  EXPECT_EQ(table->GetRecordCount(), 1525);
  EXPECT_NE(table->MemoFile(), nullptr);
  // The lexicon table has a memo store for its description column but no blob store.
  EXPECT_EQ(table->BlobFile(), nullptr);
  // Open alone makes no index object; Setup makes it and opens it.
  EXPECT_EQ(table->GetIndexCount(), 0);
  ASSERT_EQ(table->Setup(), 0) << session.Services().LastErrorMsg();
  const int index = table->GetIndexNo(u"CIMSZO");
  ASSERT_EQ(index, 0);
  EXPECT_TRUE(table->IndexIsOpen(index));
}

TEST_F(LexiconTableTest, IndexOpensOnFirstUseAndWalksEveryRecordInOrder) {
  auto table = session.Open(u"tbl_Data.bdxt", 0, true);
  const int index = table->GetIndexNo(u"CIMSZO");
  // Closed again, the index reopens on the first walk.
  table->GetIndexFile(index)->Close(false);
  ASSERT_FALSE(table->IndexIsOpen(index));
  TBdxIndexFile& file = *table->GetIndexFile(index);
  // The entry buffer starts at 256 bytes because IndSize is only known once the index is open; it
  // is shrunk to the real entry size after the first find.
  std::vector<uint8_t> entry(static_cast<size_t>(256)), previous;
  ASSERT_EQ(table->FindFirstIndexInfo(index, entry.data()), 0);
  EXPECT_TRUE(table->IndexIsOpen(index));
  entry.resize(static_cast<size_t>(file.IndSize()));
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  int count = 0;
  int16_t step = 0;
  // A step of 0 means an entry was delivered; the walk stops at the first non-zero result, which
  // must be 1 (end of index) rather than an error.
  for (; step == 0; step = table->FindNextIndexInfo(index, entry.data())) {
    ++count;
    if (!previous.empty()) {
      // Every entry must sort strictly after the one before it under the index's own comparer,
      // compared over the full entry size.
      EXPECT_LT(
          file.Comparer().Compare(previous.data(), file.IndSize(), entry.data(), file.IndSize()),
          0);
    }
    previous = entry;
  }
  EXPECT_EQ(step, 1);
  EXPECT_EQ(count, 1525);
  // The last entry's record, with its headword and description.
  ASSERT_EQ(table->FindLastIndexInfo(index, entry.data()), 0);
  // The record number sits as a 32-bit integer at offset 0 of each index entry.
  const int32_t recNo = TqwMemory::ReadInt32(entry.data(), 0);
  ASSERT_EQ(table->ReadRecord(recNo, record.data()), 0);
  std::u16string headword = table->GetAsStringW(record.data(), 1);
  EXPECT_FALSE(headword.empty());
  std::u16string description;
  ASSERT_EQ(table->ReadMemoText(record.data(), 2, description), 0);
  // The memo length equals the number of UTF-16 code units read back for column 2.
  EXPECT_EQ(table->GetMemoLength(record.data(), 2), static_cast<int32_t>(description.size()));
  // Positioning by the same headword finds a record with it.
  const int32_t found = table->LocateRecord(record.data(), index);
  ASSERT_GT(found, 0);
  std::vector<uint8_t> other(record.size());
  ASSERT_EQ(table->ReadRecord(found, other.data()), 0);
  EXPECT_EQ(table->GetAsStringW(other.data(), 1), headword);
  // The table has 1525 records, so record 1526 is past the end and the read fails with -19.
  EXPECT_EQ(table->ReadRecord(1526, other.data()), -19);
}

TEST_F(LexiconTableTest, FindIndexForOrders) {
  auto table = session.Open(u"tbl_Data.bdxt", 0, true);
  struct Case {
    const char16_t* Order;
    TBdxIndexFindOptions Options;
    int Index;
    bool Reverse;
  };
  // CIMSZO is served by index 0 as it stands, and the descending order by the same index read
  // backwards. tifoNoReverse forbids that, leaving no index. tifoCreate cannot help on a read-only
  // table, and tifoExact still accepts the exact match.
  for (const Case& c : {Case{u"CIMSZO", 0, 0, false}, Case{u"-CIMSZO", 0, 0, true},
                        Case{u"-CIMSZO", tifoNoReverse, -1, false},
                        Case{u"-CIMSZO", tifoNoReverse | tifoCreate, -1, false},
                        Case{u"CIMSZO", tifoExact, 0, false}}) {
    // reverse starts as the opposite of the expected value, which proves that FindIndex writes it
    // in every case.
    bool reverse = !c.Reverse;
    EXPECT_EQ(table->FindIndex(c.Order, c.Options, reverse), c.Index) << Utf16ToUtf8(c.Order);
    EXPECT_EQ(reverse, c.Reverse) << Utf16ToUtf8(c.Order);
  }
  EXPECT_EQ(table->GetIndexCount(), 1);  // read-only: no temporary index was made
  bool reverse = false;
  EXPECT_EQ(table->FindIndex(u"NOSUCH", 0, reverse), -1);
  // An order naming no known column yields -1 and leaves error code 98 behind.
  EXPECT_EQ(session.Services().LastErrorCode(), 98);
}

// One temporary directory serves as both the database and the lock directory.
class SmallTableTest : public ::testing::Test {
 protected:
  SmallTableTest() : session(dir.Path().string(), dir.Path().string()) {}

  TempDir dir;
  TestSession session;
};

TEST_F(SmallTableTest, CreatedIndexServesRangesAndPositioning) {
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 20);
  const int index = table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false);
  ASSERT_GE(index, 0) << session.Services().LastErrorMsg();
  EXPECT_EQ(table->GetIndexKind(u"ByName"), tikUser);
  const int32_t size = table->GetIndexFile(index)->IndSize();
  std::vector<uint8_t> lower(static_cast<size_t>(size)), upper(lower), entry(lower);
  // A lower bound built with true carries record number 1 and an upper bound built with false
  // carries INT32_MAX. Entries with the same key as a bound therefore fall inside the range,
  // whatever their record number.
  ASSERT_EQ(table->CalcRangeInfo(tatIndex, index, u"name0005", lower.data(), u';', true), 0);
  ASSERT_EQ(table->CalcRangeInfo(tatIndex, index, u"name0007", upper.data(), u';', false), 0);
  EXPECT_EQ(TqwMemory::ReadInt32(lower.data(), 0), 1);
  EXPECT_EQ(TqwMemory::ReadInt32(upper.data(), 0), INT32_MAX);
  // The walk from the lower bound stays in the range for exactly three entries.
  EXPECT_EQ(table->FindSortInfo(index, lower.data(), entry.data()), 3);
  int inRange = 0;
  for (int16_t step = 0; step == 0; step = table->FindNextIndexInfo(index, entry.data())) {
    // TestFilterRange returns non-zero for the first entry past the upper bound, here the one
    // after name0007.
    if (table->TestFilterRange(index, lower.data(), upper.data(), entry.data(), 0) != 0) break;
    ++inRange;
  }
  EXPECT_EQ(inRange, 3);
  // name0005 is record 16 (names run backwards).
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()), 0);
  table->SetAsStringW(record.data(), 1, u"name0005");
  // With 20 records, record r holds name 21 - r, so name0005 is record 16. A key that no record
  // has, such as name0005x, yields 0.
  EXPECT_EQ(table->LocateRecord(record.data(), index), 16);
  table->SetAsStringW(record.data(), 1, u"name0005x");
  EXPECT_EQ(table->LocateRecord(record.data(), index), 0);
  TBdxDataValue value;
  ASSERT_EQ(table->GetValueFromIndex(index, lower.data(), 1, value), 0);
  std::u16string key;
  table->GetDataType(1)->GetWideString(value, key);
  EXPECT_EQ(key, u"name0005");
  // Column 3 is not part of this index, so no value can be taken from the entry: -6. The native
  // access id at the next line is no index either, which gives the same -6.
  EXPECT_EQ(table->GetValueFromIndex(index, lower.data(), 3, value), -6);
  EXPECT_EQ(table->FindSortInfo(kNativeAccessId, lower.data(), entry.data()), -6);
  // For record-number access the text must be a number, so "12x" is rejected with -46.
  EXPECT_EQ(table->CalcRangeInfo(tatRecordNo, index, u"12x", entry.data(), u';', true), -46);
  // Bookmarks by name order, and one more put in its place.
  std::vector<int32_t> bookmarks{1, 2, 3, 20};
  // Sorting by NAME puts record 20 (name0001) first and record 1 (name0020) last.
  ASSERT_EQ(table->SortBookmarks(u"NAME", bookmarks), 0);
  EXPECT_EQ(bookmarks, (std::vector<int32_t>{20, 3, 2, 1}));
  // Record 10 holds name0011, which lies between record 20 (name0001) and record 3 (name0018), so
  // it is inserted as the second bookmark.
  ASSERT_EQ(table->InsertRecordIntoBookmarks(10, bookmarks, index), 0);
  EXPECT_EQ(bookmarks, (std::vector<int32_t>{20, 10, 3, 2, 1}));
  // The special access names map to their constants, and index names are matched without regard to
  // case: "byname" finds ByName.
  EXPECT_EQ(table->DecodeAccessName(u"markierung"), kAccessBookmarks);
  EXPECT_EQ(table->DecodeAccessName(u"Nummer"), kAccessRecordNo);
  EXPECT_EQ(table->DecodeAccessName(u"byname"), index);
}

// "(N * 10)" as a test expression: a 64-bit integer computed from column N of Table.
class TimesTen : public TBdxCalculation {
 public:
  // The table pointer is held by reference, so a calculation built before the table exists sees it
  // once the test assigns it. Clone shares the same reference.
  TimesTen(TBdxBaseTable*& Table) : TBdxCalculation(u"N * 10", tesBrindexSQL), FTable(Table) {
    FResultType = GetDataType(ctBigInt, true, 6);
  }
  void Prepare(int, TBdxPrepareOptions) override {}
  void Unprepare() override {}
  void ForceResultType(const TBdxDataType* Type) override { FResultType = Type; }
  // Two calculations count as the same when their source texts match.
  bool IsSame(const TBdxCalculation& Other) const override { return Other.Source() == FSource; }
  void Calculate(TBdxDataValue&) override {}
  void Calculate(int, uint8_t* Record, TBdxDataValue& Result) override {
    int32_t n = 0;
    FTable->GetInt32(Record, FTable->FindColumn(u"N"), n);
    // The product is computed in 64 bits to match the big-integer result type, so large N values
    // cannot overflow 32 bits.
    FResultType->SetInteger(Result, int64_t{n} * 10);
  }
  std::unique_ptr<TBdxCalculation> Clone() const override {
    return std::make_unique<TimesTen>(FTable);
  }

 private:
  TBdxBaseTable*& FTable;
};

TEST_F(SmallTableTest, CalculatedIndexRangeBoundsFromText) {
  TBdxBaseTable* current = nullptr;
  // Every expression the session asks to build becomes a TimesTen, whatever its syntax or text.
  session.Services().FOnCreateCalculation = [&](TBdxExpressionSyntax, const std::u16string&,
                                                int) -> std::unique_ptr<TBdxCalculation> {
    return std::make_unique<TimesTen>(current);
  };
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 20);
  // current must be set before CreateUserIndex, because building the index computes N * 10 for
  // each record through this pointer.
  current = table.get();
  const int index = table->CreateUserIndex(u"Tens", u"(N * 10)", nullptr, 10000, false);
  ASSERT_GE(index, 0) << session.Services().LastErrorMsg();
  const int32_t size = table->GetIndexFile(index)->IndSize();
  std::vector<uint8_t> lower(static_cast<size_t>(size)), upper(lower), entry(lower);
  // Records whose N * 10 lies in [ 45 , 80 ]: N = 5 to 8.
  ASSERT_EQ(table->CalcRangeInfo(tatIndex, index, u" 45 ", lower.data(), u';', true), 0);
  ASSERT_EQ(table->CalcRangeInfo(tatIndex, index, u"80", upper.data(), u';', false), 0);
  ASSERT_EQ(table->FindSortInfo(index, lower.data(), entry.data()), 1);
  std::vector<int32_t> found;
  for (int16_t step = 0; step == 0; step = table->FindNextIndexInfo(index, entry.data())) {
    if (table->TestFilterRange(index, lower.data(), upper.data(), entry.data(), 0) != 0) break;
    found.push_back(TqwMemory::ReadInt32(entry.data(), 0));
  }
  EXPECT_EQ(found, (std::vector<int32_t>{5, 6, 7, 8}));
  // Without a value the bounds are the type's limits: every entry lies between them.
  ASSERT_EQ(table->StringToIndex(index, 1, u';', u"", lower.data()), 0);
  ASSERT_EQ(table->StringToIndex(index, INT32_MAX, u';', u"", upper.data()), 0);
  ASSERT_EQ(table->FindFirstIndexInfo(index, entry.data()), 0);
  EXPECT_EQ(table->TestFilterRange(index, lower.data(), upper.data(), entry.data(), 0), 0);
  ASSERT_EQ(table->FindLastIndexInfo(index, entry.data()), 0);
  EXPECT_EQ(table->TestFilterRange(index, lower.data(), upper.data(), entry.data(), 0), 0);
  // After CompleteIndexInfo rewrites the upper bound, the last entry tests as outside (1), even
  // with no lower bound given.
  ASSERT_EQ(table->CompleteIndexInfo(upper.data(), index, 0, false), 0);
  EXPECT_EQ(table->TestFilterRange(index, nullptr, upper.data(), entry.data(), 0), 1);
  // A bound that cannot be read as a number for this index fails with -46.
  EXPECT_EQ(table->CalcRangeInfo(tatIndex, index, u"x", lower.data(), u';', true), -46);
}

TEST_F(SmallTableTest, IndexCreationAndDeletionRules) {
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 5);
  const int index = table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false);
  ASSERT_GE(index, 0);
  // A second index named ByName is refused (-23), the sys_ prefix is refused for user indexes
  // (-176), and an unknown column fails with -98.
  EXPECT_EQ(table->CreateUserIndex(u"ByName", u"N", nullptr, 10000, false), -23);
  EXPECT_EQ(table->CreateUserIndex(u"sys_X", u"N", nullptr, 10000, false), -176);
  EXPECT_EQ(table->CreateIndex(u"Bad", u"NOSUCH", false, 10000, nullptr), -98);
  // tifoCreate makes a temporary index for an order no index serves, and leaves no error.
  session.Services().ClearLastError();
  bool reverse = true;
  const int temporary = table->FindIndex(u"N", tifoCreate, reverse);
  ASSERT_GE(temporary, 0);
  EXPECT_EQ(session.Services().LastErrorCode(), 0);
  // The first temporary index of the table takes the name tmp001, and it serves N ascending, so
  // reverse is set to false.
  EXPECT_EQ(table->GetRealIndexName(temporary), u"tmp001");
  EXPECT_FALSE(reverse);

  RecordingListener listener;
  table->AddAccessor(&listener);
  listener.KeepIndexes = true;
  // While a listener reports that it keeps indexes, deletion is refused with -116. Once it lets
  // go, index 0 is deleted, the listener hears of it, and the file goes.
  EXPECT_EQ(table->DeleteIndex(index), -116);
  listener.KeepIndexes = false;
  ASSERT_EQ(table->DeleteIndex(index), 0);
  EXPECT_EQ(listener.Events, std::vector<std::string>{"index removed 0"});
  EXPECT_FALSE(session.Data().FileExists(u"t!ByName.bdxi"));
  table->RemoveAccessor(&listener);
  // Without rgtIndex a user index cannot be made (-149), yet the temporary index can still be
  // deleted.
  table->SetRights(0x0F & ~rgtIndex);
  EXPECT_EQ(table->CreateUserIndex(u"Other", u"N", nullptr, 10000, false), -149);
  EXPECT_EQ(table->DeleteIndex(temporary), 0);  // temporary indexes need no right

  // The index names are kept in the header for the next opening.
  table->SetRights(0x0F);
  ASSERT_GE(table->CreateUserIndex(u"ByN", u"-N", nullptr, 10000, false), 0);
  table->Close();
  auto reopened = session.Open(u"t.bdxt", 0x0F);
  EXPECT_EQ(reopened->GetIndexCount(), 1);
  // The index made before closing is found by name after reopening, without regard to case.
  const int byN = reopened->GetIndexNo(u"byn");
  ASSERT_GE(byN, 0);
  std::vector<uint8_t> entry(static_cast<size_t>(reopened->GetIndexFile(byN)->IndSize()));
  ASSERT_EQ(reopened->FindFirstIndexInfo(byN, entry.data()), 0);
  // With 5 records and N equal to the record number, descending N starts at record 5.
  EXPECT_EQ(TqwMemory::ReadInt32(entry.data(), 0), 5);  // descending N
}

TEST_F(SmallTableTest, MovedIndexesKeepTheirNumbersInStepAndCleanUpRemovesUnusedOnes) {
  // true makes a table with a record-id column, for which Setup makes sys_Inr as index 0.
  auto table = testing::MakeSmallTable(session, u"t.bdxt", 5, true);
  ASSERT_EQ(table->Setup(), 0);
  const int inr = table->GetSysIndexNo(-1);
  ASSERT_EQ(inr, 0);
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    ASSERT_GE(table->CreateUserIndex(name, u"N", nullptr, 10000, false), 0);
  }
  auto names = [&] {
    std::u16string text;
    for (int i = 0; i <= 3; ++i) text += table->GetIndexFile(i)->Name() + u" ";
    return text;
  };
  // Moving index 0 to slot 3 shifts A, B and C down one place. GetSysIndexNo follows the move, and
  // the record-id lookup at the end still works.
  ASSERT_EQ(table->MoveIndex(0, 3), 0);
  EXPECT_EQ(names(), u"A B C sys_Inr ");
  EXPECT_EQ(table->GetSysIndexNo(-1), 3);
  ASSERT_EQ(table->MoveIndex(3, 1), 0);
  EXPECT_EQ(names(), u"A sys_Inr B C ");
  EXPECT_EQ(table->GetSysIndexNo(-1), 1);
  // Moving an index onto its own slot changes nothing, and a slot past the last is refused with
  // -36.
  ASSERT_EQ(table->MoveIndex(2, 2), 0);
  EXPECT_EQ(names(), u"A sys_Inr B C ");
  EXPECT_EQ(table->MoveIndex(0, 50), -36);
  EXPECT_EQ(table->FindRecordId(4), 4);  // the record-id index still serves

  // The clean-up removes temporary indexes nobody uses and lost automatic ones.
  bool reverse = false;
  const int temporary = table->FindIndex(u"-NAME", tifoCreate | tifoNoReverse, reverse);
  ASSERT_GE(temporary, 0);
  RecordingListener listener;
  table->AddAccessor(&listener);
  listener.KeepIndexes = true;
  // A listener that keeps indexes blocks the clean-up entirely, so nothing is removed.
  EXPECT_EQ(table->CleanUpIndexes(), 0);
  listener.KeepIndexes = false;
  // Once marked lost, the automatic sys_Inr is removed along with the unused temporary index. The
  // count is 2, the listener hears of both in that order, and A, B and C remain.
  table->GetIndexFile(1)->IsLost = true;
  EXPECT_EQ(table->CleanUpIndexes(), 2);
  EXPECT_EQ(listener.Events, (std::vector<std::string>{"index removed " + std::to_string(temporary),
                                                       "index removed 1"}));
  EXPECT_FALSE(session.Data().FileExists(u"t!sys_Inr.bdxi"));
  EXPECT_FALSE(session.Data().FileExists(u"t!tmp001.bdxi"));
  EXPECT_EQ(table->GetIndexCount(), 3);
  table->RemoveAccessor(&listener);

  // With every slot taken, a new index makes room by the clean-up, or fails with 67.
  for (int n = table->GetIndexCount(); n < 49; ++n) {
    ASSERT_GE(
        table->CreateUserIndex(u"I" + AsciiToUtf16(std::to_string(n)), u"N", nullptr, 10000, false),
        0)
        << session.Services().LastErrorMsg();
  }
  ASSERT_GE(table->FindIndex(u"-NAME", tifoCreate | tifoNoReverse, reverse), 0);
  ASSERT_GE(table->CreateUserIndex(u"Last", u"NAME", nullptr, 10000, false), 0);
  EXPECT_EQ(table->GetIndexCount(), 50);
  EXPECT_EQ(table->CreateUserIndex(u"TooMany", u"NAME", nullptr, 10000, false), -67);
}

TEST_F(SmallTableTest, MissingUserIndexIsLostMissingAutomaticIndexIsRebuilt) {
  {
    auto table = testing::MakeSmallTable(session, u"t.bdxt", 6, true);
    ASSERT_EQ(table->Setup(), 0) << session.Services().LastErrorMsg();
    ASSERT_GE(table->GetSysIndexNo(-1), 0);  // sys_Inr made for the record-id column
    EXPECT_EQ(table->FindRecordId(4), 4);
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false), 0);
  }
  ASSERT_TRUE(session.Data().DeleteFile(u"t!ByName.bdxi"));
  ASSERT_TRUE(session.Data().DeleteFile(u"t!sys_Inr.bdxi"));
  // The outcome is the same with full rights and with none. The missing user index is marked lost
  // and fails with -95 and a message saying it must be deleted, while the automatic sys_Inr is
  // rebuilt, open and usable.
  for (uint32_t rights : {0x0Fu, 0u}) {
    auto table = session.Open(u"t.bdxt", rights);
    const int user = table->GetIndexNo(u"ByName");
    ASSERT_GE(user, 0);
    std::vector<uint8_t> entry(512);
    EXPECT_EQ(table->FindFirstIndexInfo(user, entry.data()), -95) << rights;
    EXPECT_TRUE(table->GetIndexFile(user)->IsLost);
    EXPECT_EQ(session.Services().LastErrorMsg(), "Index \"ByName\" is corrupt and must be deleted");
    const int inr = table->GetSysIndexNo(-1);
    ASSERT_GE(inr, 0) << rights;
    EXPECT_TRUE(table->IndexIsOpen(inr));
    EXPECT_EQ(table->FindRecordId(6), 6);
  }
}

TEST_F(SmallTableTest, OpeningFailuresLeaveTheRelationClosed) {
  testing::MakeSmallTable(session, u"t.bdxt", 2).reset();
  TBdxBaseTable missing(session.Services());
  missing.SetFileName(u"none.bdxt");
  // A missing table file fails with -37 and leaves the relation inactive.
  EXPECT_EQ(missing.Open(), -37);
  EXPECT_FALSE(missing.GetActive());

  ASSERT_TRUE(session.Data().DeleteFile(u"t.bdxm"));
  TBdxBaseTable noMemo(session.Services());
  noMemo.SetFileName(u"t.bdxt");
  // A missing memo store fails the open with -31, and the lock file is released again. A forced
  // Open(true) succeeds and simply has no memo file.
  EXPECT_EQ(noMemo.Open(), -31);
  EXPECT_FALSE(noMemo.GetActive());
  EXPECT_EQ(noMemo.LockFile(), nullptr);  // logged out again
  EXPECT_EQ(noMemo.Open(true), 0);        // forced: opens without its memo store
  EXPECT_EQ(noMemo.MemoFile(), nullptr);
}

TEST_F(SmallTableTest, EncryptedTablesOpenWithTheirPasswordOnly) {
  struct Case {
    TqwEncryptionMethod Method;
    const char16_t* Key;
  };
  for (const Case& c : {Case{emFast, u"secret"}, Case{emBlowfish, u"Blowfish key"},
                        Case{emRijndael, u"Rijndael key 16"}}) {
    // Each method gets its own file, named after its numeric method value.
    const std::u16string name = u"enc" + AsciiToUtf16(std::to_string(int(c.Method))) + u".bdxt";
    {
      auto table = testing::MakeSmallTable(session, name, 30, false, c.Method, c.Key);
      ASSERT_TRUE(table->GetActive()) << int(c.Method);
      ASSERT_GE(table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false), 0);
    }
    auto table = session.Open(name, 0, true, c.Key);
    ASSERT_EQ(table->GetRecordCount(), 30);
    const int index = table->GetIndexNo(u"ByName");
    std::vector<uint8_t> entry(static_cast<size_t>(table->GetIndexFile(index)->IndSize()));
    ASSERT_EQ(table->FindFirstIndexInfo(index, entry.data()), 0);
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    ASSERT_EQ(table->ReadRecord(TqwMemory::ReadInt32(entry.data(), 0), record.data()), 0);
    // Names run backwards, so the first ByName entry is name0001, record 30, whose note is "note
    // 30".
    EXPECT_EQ(table->GetAsStringW(record.data(), 1), u"name0001");
    std::u16string note;
    ASSERT_EQ(table->ReadMemoText(record.data(), 2, note), 0);
    EXPECT_EQ(note, u"note 30");
    std::vector<TBdxCheckFinding> findings;
    EXPECT_EQ(table->Check(findings, nullptr), 0);

    TBdxBaseTable wrong(session.Services());
    wrong.SetFileName(name);
    wrong.SetKey(u"wrong password");
    // The same file opened with a different key is rejected with -38 and stays inactive.
    EXPECT_EQ(wrong.Open(), -38) << int(c.Method);
    EXPECT_FALSE(wrong.GetActive());
  }
}

}  // namespace
}  // namespace brindex

namespace brindex {
namespace {

TEST_F(SmallTableTest, SetupMakesKeyIndexesAndBindsForeignKeys) {
  // Column definitions are built at level 6 with an empty collation name.
  auto makeDefs = [](std::initializer_list<TBdxColumnSpec> specs) {
    TBdxTableDefs defs;
    for (const TBdxColumnSpec& spec : specs) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, u"", DefaultExpressionFactory()));
    }
    return defs;
  };
  TBdxTableDefs parentDefs = makeDefs({ColumnSpec(u"K", ctInteger, false)});
  // The parent gets an unnamed candidate key on K, for which opening makes the sys_Primary index
  // that GetSysIndexNo(-3) finds.
  auto primary = std::make_unique<TBdxCandidateKeyDef>(u"", true);
  primary->AddColumnName(u"K");
  parentDefs.KeyDefs.Add(std::move(primary));
  TBdxTableDefs childDefs = makeDefs({ColumnSpec(u"PK", ctInteger, true)});
  auto foreign = std::make_unique<TBdxForeignKeyDef>(u"ToParent");
  foreign->ColumnNames = u"PK";
  foreign->ParentTable = u"p";
  foreign->ParentColumnNames = u"K";
  childDefs.ForeignKeyDefs.Add(std::move(foreign));
  // Each table object only creates its file with NewFile and is destroyed at the end of its loop
  // pass, before the tables are opened through the session.
  for (auto [name, defs] : {std::pair{u"p.bdxt", &parentDefs}, std::pair{u"c.bdxt", &childDefs}}) {
    TBdxBaseTable table(session.Services());
    table.SetFileName(name);
    ASSERT_EQ(table.NewFile(*defs, 6, emNone), 0) << session.Services().LastErrorMsg();
  }
  auto parent = session.Open(u"p.bdxt", 0x0F);
  const int primaryIndex = parent->GetSysIndexNo(-3);
  ASSERT_GE(primaryIndex, 0);
  EXPECT_EQ(parent->GetRealIndexName(primaryIndex), u"sys_Primary");
  EXPECT_TRUE(parent->GetIndexFile(primaryIndex)->IsPrimaryKey());

  // The child finds its parent among the session's relations; without it, error 184.
  auto child = std::make_unique<TBdxBaseTable>(session.Services());
  child->SetRltnIdx(3);
  child->SetFileName(u"c.bdxt");
  child->SetRights(0x0F);
  ASSERT_EQ(child->Open(), 0);
  // The child's foreign key names parent p, which the session cannot find yet, so Setup fails with
  // -184.
  EXPECT_EQ(child->Setup(), -184);
  // The parent is registered under the handle for relation index 2 of this session, and the lookup
  // hook maps the name p to that index. With both in place, Setup binds the key and makes
  // sys_FKToParent.
  const int32_t parentHandle = TRelationList::CalcRltnHdl(session.Services().FSessionHdl, 2);
  TRelationList::Instance().SetRelation(parentHandle, parent.get());
  session.Services().FOnFindRltnIdx = [](const std::u16string& name) {
    return SameName(name, u"p") ? 2 : 0;
  };
  EXPECT_EQ(child->Setup(), 0) << session.Services().LastErrorMsg();
  EXPECT_GE(child->GetIndexNo(u"sys_FKToParent"), 0);
  // The parent is taken out of the process-wide relation list before the test's parent table goes
  // out of scope.
  TRelationList::Instance().RemoveRelation(parentHandle);
}

}  // namespace
}  // namespace brindex
