// Accessors on a table of shuffled keys, checked against a model of the table: the three
// orders forwards and backwards with ranges and filters, counts and sequence numbers, the
// position stack, two accessors while one of them deletes, and the edit state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BdxAccessor.h"
#include "BdxAccessorSet.h"
#include "BdxLocalSession.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "RelationTestSupport.h"

namespace brindex::testing {
namespace {

constexpr int kCount = 60;

// Key of record n: a permutation of 1..kCount.
int KeyOf(int n) {
  return (n * 37) % kCount + 1;
}

class AccessorTest : public ::testing::Test {
 protected:
  AccessorTest() {
    std::filesystem::create_directories(FDir / "db");
    std::filesystem::create_directories(FDir / "locks");
    FSession = std::make_unique<TestSession>(FDir / "db", FDir / "locks");
  }

  // The small table with N a permutation of 1..Count and an index BYN on N.
  void Make(int Count, const std::u16string& FileName = u"t.bdxt") {
    FTable = MakeSmallTable(*FSession, FileName, 0);
    std::vector<uint8_t> record(static_cast<size_t>(FTable->GetRecordSize()));
    for (int n = 1; n <= Count; ++n) {
      ASSERT_EQ(FTable->InitRecord(record.data(), false), 0);
      FTable->SetWideString(record.data(), Name(), AsciiToUtf16("name" + std::to_string(n)));
      FTable->SetInt32(record.data(), N(), KeyOf(n));
      TBdxBlobDataList note{TBdxBlobData{Note(), "note " + std::to_string(n), {}}};
      ASSERT_EQ(FTable->AppendRecord(record.data(), &note), n) << Services().LastErrorMsg();
    }
    FIndexNo = FTable->CreateIndex(u"BYN", u"N", false, 1000, nullptr);
    ASSERT_GE(FIndexNo, 0) << Services().LastErrorMsg();
  }

  TBdxServices& Services() { return FSession->Services(); }
  int Name() const { return FTable->FindColumn(u"NAME"); }
  int Note() const { return FTable->FindColumn(u"NOTE"); }
  int N() const { return FTable->FindColumn(u"N"); }

  int32_t KeyAt(TBdxAccessor& Accessor) {
    int32_t value = 0;
    bool isNull = true;
    EXPECT_EQ(Accessor.GetLongValue(N(), value, isNull), 0);
    return value;
  }

  // The record numbers First/Next visits, checking the sequence numbers on the way.
  static std::vector<int32_t> Walk(TBdxAccessor& Accessor) {
    std::vector<int32_t> seen;
    for (int16_t r = Accessor.First(); r == 0; r = Accessor.Next()) {
      seen.push_back(Accessor.RecordNo());
      EXPECT_EQ(Accessor.GetSequenceNo(), static_cast<int32_t>(seen.size()));
    }
    return seen;
  }
  static std::vector<int32_t> WalkBack(TBdxAccessor& Accessor) {
    std::vector<int32_t> seen;
    for (int16_t r = Accessor.Last(); r == 0; r = Accessor.Prior()) {
      seen.push_back(Accessor.RecordNo());
    }
    return seen;
  }

  TempDir FDir;
  std::unique_ptr<TestSession> FSession;
  std::unique_ptr<TBdxBaseTable> FTable;
  int FIndexNo = -1;
};

TEST_F(AccessorTest, EveryOrderWithRangesAndFiltersFollowsTheModel) {
  Make(kCount);
  const std::vector<int32_t> bookmarks = {7, 3, 19, 44, 2, 60, 31, 12, 25, 50};
  struct Case {
    int access;  // 100, 101 or -1 for the index
    bool reverse;
    bool range;
    bool filter;
  };
  std::vector<Case> cases;
  for (int access : {100, 101, -1}) {
    for (bool reverse : {false, true}) {
      for (bool range : {false, true}) {
        for (bool filter : {false, true}) cases.push_back({access, reverse, range, filter});
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "access " << c.access << " reverse " << c.reverse
                                      << " range " << c.range << " filter " << c.filter);
    TBdxAccessor accessor(*FTable, u"test");
    accessor.SetBookmarks(bookmarks);
    accessor.SetAccess(c.access < 0 ? FIndexNo : c.access, c.reverse);
    // The model: the order, then the range, then the filter.
    std::vector<int32_t> expected;
    if (c.access == 100) {
      for (int n = 1; n <= kCount; ++n) expected.push_back(n);
    } else if (c.access == 101) {
      expected = bookmarks;
    } else {
      for (int key = 1; key <= kCount; ++key) {
        for (int n = 1; n <= kCount; ++n) {
          if (KeyOf(n) == key) expected.push_back(n);
        }
      }
    }
    if (c.range) {
      if (c.access < 0) {
        ASSERT_EQ(accessor.SetRangeFromText(u"15", u"45"), 0) << Services().LastErrorMsg();
        std::erase_if(expected, [](int32_t n) { return KeyOf(n) < 15 || KeyOf(n) > 45; });
      } else {
        ASSERT_EQ(accessor.SetRangeFromText(u"10", u"40"), 0) << Services().LastErrorMsg();
        std::erase_if(expected, [](int32_t n) { return n < 10 || n > 40; });
      }
    }
    if (c.filter) {
      const int column = N();
      accessor.SetFilter([column](TBdxAccessor& a, const uint8_t* record) {
        int32_t key = 0;
        a.Relation().GetInt32(record, column, key);
        return key % 3 != 0;
      });
      std::erase_if(expected, [](int32_t n) { return KeyOf(n) % 3 == 0; });
    }
    if (c.reverse) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Walk(accessor), expected);
    std::vector<int32_t> backwards(expected.rbegin(), expected.rend());
    EXPECT_EQ(WalkBack(accessor), backwards);
    EXPECT_EQ(accessor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    // Jumps by sequence number land on the model's record.
    for (size_t at : {size_t{0}, expected.size() / 2, expected.size() - 1}) {
      ASSERT_EQ(accessor.GotoSequenceNo(static_cast<int32_t>(at + 1)), 0);
      EXPECT_EQ(accessor.RecordNo(), expected[at]);
      EXPECT_EQ(accessor.GetSequenceNo(), static_cast<int32_t>(at + 1));
    }
    EXPECT_EQ(accessor.GotoSequenceNo(static_cast<int32_t>(expected.size() + 1)), -19);
    EXPECT_EQ(accessor.RecordNo(), expected.back());
  }
}

TEST_F(AccessorTest, ConditionFilterAndFilterErrors) {
  Make(kCount);
  TBdxAccessor accessor(*FTable, u"test");
  TSqlParser parser;
  parser.SetStatementText(u"N > 50 AND NAME LIKE 'name%'");
  auto condition = parser.ParseCondition(nullptr);
  TBdxSqlPrepareContext context;
  context.Sources = {&accessor};
  PrepareSearchCondition(*condition, context);
  accessor.SetFilter(std::move(condition));
  std::vector<int32_t> seen = Walk(accessor);
  EXPECT_EQ(seen.size(), 10u);
  for (int32_t n : seen) EXPECT_GT(KeyOf(n), 50);

  // A filter that no record passes, and one that raises.
  accessor.SetFilter([](TBdxAccessor&, const uint8_t*) { return false; });
  EXPECT_EQ(accessor.First(), -19);
  accessor.SetFilter([](TBdxAccessor&, const uint8_t*) -> bool { throw EBdxEngine(43); });
  EXPECT_EQ(accessor.First(), -110);
  EXPECT_EQ(Services().LastErrorCode(), 43);
}

TEST_F(AccessorTest, EdgesOfNavigation) {
  Make(0, u"empty.bdxt");
  {
    TBdxAccessor accessor(*FTable, u"test");
    for (int access : {100, 101, FIndexNo}) {
      accessor.SetAccess(access, false);
      EXPECT_EQ(accessor.First(), -19);
      EXPECT_EQ(accessor.Last(), -19);
      EXPECT_EQ(accessor.RecordNo(), -1);
      EXPECT_EQ(accessor.GetRecordCount(), 0);
    }
  }
  FTable.reset();
  Make(kCount);
  TBdxAccessor other(*FTable, u"other");
  ASSERT_EQ(other.GotoRecord(5), 0);
  EXPECT_EQ(other.GotoRecord(kCount + 1), -19);
  EXPECT_EQ(other.GotoRecord(-2), -19);
  EXPECT_EQ(other.RecordNo(), 5);
  try {
    other.SetAccess(17, false);
    FAIL() << "an index that does not exist was accepted";
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 95);
  }
  // MoveBy stops at the first failure; MoveBy(0) keeps a valid record.
  ASSERT_EQ(other.First(), 0);
  EXPECT_EQ(other.MoveBy(kCount - 1), 0);
  EXPECT_EQ(other.RecordNo(), kCount);
  EXPECT_EQ(other.MoveBy(2), -19);
  EXPECT_EQ(other.MoveBy(0), 0);
  EXPECT_EQ(other.RecordNo(), kCount);
}

TEST_F(AccessorTest, PushAndPopRestorePositionOrderAndRange) {
  Make(kCount);
  TBdxAccessor accessor(*FTable, u"test");
  accessor.SetAccess(FIndexNo, false);
  ASSERT_EQ(accessor.SetRangeFromText(u"20", u"30"), 0);
  ASSERT_EQ(accessor.First(), 0);
  ASSERT_EQ(accessor.Next(), 0);
  const int32_t recNo = accessor.RecordNo();
  accessor.Push();
  accessor.SetAccess(100, true);
  ASSERT_EQ(accessor.Last(), 0);
  accessor.Pop();
  EXPECT_EQ(accessor.RecordNo(), recNo);
  EXPECT_EQ(accessor.GetSequenceNo(), 2);
  EXPECT_EQ(accessor.AccessType(), tatIndex);
  EXPECT_TRUE(accessor.HasRange());
  EXPECT_EQ(KeyAt(accessor), 21);
  ASSERT_EQ(accessor.Next(), 0);
  EXPECT_EQ(KeyAt(accessor), 22);
  EXPECT_TRUE(Services().FStack.IsEmpty());
}

// Two accessors on one relation while one deletes: the other stays on its record (which
// may move to a new number) or continues from the gap.
TEST_F(AccessorTest, TwoAccessorsWhileOneDeletes) {
  Make(kCount);
  TBdxAccessor byKey(*FTable, u"byKey");
  TBdxAccessor byNumber(*FTable, u"byNumber");
  byKey.SetAccess(FIndexNo, false);
  // byKey stands on key 10, byNumber on the last record (which a deletion moves).
  ASSERT_EQ(byKey.First(), 0);
  ASSERT_EQ(byKey.MoveBy(9), 0);
  ASSERT_EQ(KeyAt(byKey), 10);
  ASSERT_EQ(byNumber.Last(), 0);
  const int32_t lastKey = KeyAt(byNumber);

  // Delete record 5 through byNumber's sibling: the last record moves to number 5.
  TBdxAccessor deleter(*FTable, u"deleter");
  ASSERT_EQ(deleter.GotoRecord(5), 0);
  const int32_t deletedKey = KeyAt(deleter);
  ASSERT_EQ(deleter.DeleteRecord(), 0) << Services().LastErrorMsg();
  EXPECT_TRUE(deleter.IsRecordDeleted());
  EXPECT_EQ(byNumber.RecordNo(), 5);
  EXPECT_EQ(KeyAt(byNumber), lastKey);
  EXPECT_EQ(KeyAt(byKey), 10);
  // The deleter continues from the gap with the record that moved into it.
  ASSERT_EQ(deleter.Next(), 0);
  EXPECT_EQ(deleter.RecordNo(), 5);
  EXPECT_EQ(KeyAt(deleter), lastKey);

  // byKey deletes its own record and walks on: key 11, then back to 9.
  ASSERT_EQ(byKey.DeleteRecord(), 0);
  ASSERT_EQ(byKey.Next(), 0);
  EXPECT_EQ(KeyAt(byKey), deletedKey == 11 ? 12 : 11);
  ASSERT_EQ(byKey.Prior(), 0);
  EXPECT_EQ(KeyAt(byKey), deletedKey == 9 ? 8 : 9);
  // The whole index order skips exactly the two deleted keys.
  std::vector<int32_t> keys;
  for (int16_t r = byKey.First(); r == 0; r = byKey.Next()) keys.push_back(KeyAt(byKey));
  std::vector<int32_t> expected;
  for (int key = 1; key <= kCount; ++key) {
    if (key != 10 && key != deletedKey) expected.push_back(key);
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(byKey.GetRecordCount(), kCount - 2);
  // A deleted record in bookmark order leaves the list; a moved one keeps its place.
  TBdxAccessor marks(*FTable, u"marks");
  marks.SetBookmarks({3, 4, static_cast<int32_t>(FTable->GetRecordCount())});
  marks.SetAccess(101, false);
  ASSERT_EQ(marks.GotoRecord(4), 0);
  ASSERT_EQ(marks.DeleteRecord(), 0);
  std::vector<int32_t> seen;
  for (int16_t r = marks.First(); r == 0; r = marks.Next()) seen.push_back(marks.RecordNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 4}));
}

TEST_F(AccessorTest, EditAppendPostCancelWithMemos) {
  Make(5);
  TBdxAccessor writer(*FTable, u"writer");
  TBdxAccessor reader(*FTable, u"reader");
  ASSERT_EQ(writer.GotoRecord(2), 0);
  ASSERT_EQ(writer.Edit(), 0);
  // A second user cannot edit the same record.
  ASSERT_EQ(reader.GotoRecord(2), 0);
  EXPECT_EQ(reader.Edit(), -105);
  ASSERT_EQ(writer.SetAsStringW(Name(), u"changed"), 0);
  ASSERT_EQ(writer.SetMemo(Note(), "a new note"), 0);
  std::u16string text;
  EXPECT_EQ(writer.GetAsString(Note(), text), 1);
  EXPECT_EQ(text, u"a new note");
  ASSERT_EQ(writer.Post(), 0) << Services().LastErrorMsg();
  EXPECT_EQ(reader.GetAsString(Name(), text), 0);
  EXPECT_EQ(text, u"changed");
  std::string memo;
  EXPECT_EQ(reader.GetMemo(Note(), memo, 5), 0);
  EXPECT_EQ(memo, "a new");

  // Append shows the new record as record 0 until it is posted.
  ASSERT_EQ(writer.Append(), 0);
  EXPECT_EQ(writer.RecordNo(), 0);
  EXPECT_EQ(writer.GetSequenceNo(), -2);
  ASSERT_EQ(writer.SetAsStringW(Name(), u"sixth"), 0);
  ASSERT_EQ(writer.Post(), 0);
  EXPECT_EQ(writer.RecordNo(), 6);
  EXPECT_EQ(FTable->GetRecordCount(), 6);
  // A duplicate has memo values of its own.
  ASSERT_EQ(writer.GotoRecord(2), 0);
  ASSERT_EQ(writer.AppendDuplicate(), 0);
  ASSERT_EQ(writer.Post(), 0);
  ASSERT_EQ(writer.Edit(), 0);
  ASSERT_EQ(writer.SetMemo(Note(), "copy"), 0);
  ASSERT_EQ(writer.Post(), 0);
  ASSERT_EQ(reader.GotoRecord(2), 0);
  EXPECT_EQ(reader.GetMemo(Note(), memo), 0);
  EXPECT_EQ(memo, "a new note");
  // Cancel drops an append and returns to where the accessor was.
  ASSERT_EQ(writer.GotoRecord(3), 0);
  ASSERT_EQ(writer.Append(), 0);
  ASSERT_EQ(writer.Cancel(), 0);
  EXPECT_EQ(writer.RecordNo(), 3);
  EXPECT_EQ(FTable->GetRecordCount(), 7);
  // Outside an edit the setters refuse; chunked blob transfer of a memo.
  EXPECT_EQ(writer.SetAsStringW(Name(), u"x"), -181);
  ASSERT_EQ(writer.InitGetBlob(Note()), 0);
  EXPECT_EQ(writer.InitGetBlob(Note()), -55);
  char chunk[4];
  EXPECT_EQ(writer.GetBlobChunk(0, chunk, 4), 4);
  EXPECT_EQ(std::string(chunk, 4), "note");
  EXPECT_EQ(writer.DoneGetBlob(), 0);
  EXPECT_EQ(writer.DoneGetBlob(), -56);
}

TEST_F(AccessorTest, AccessorSetSlotsOrderAndPrimary) {
  Make(3);
  TBdxAccessorSet set(nullptr, false);
  auto& first = set.AddAccessor(std::make_unique<TBdxAccessor>(*FTable, u"a"));
  EXPECT_EQ(set.Count(), 1);
  EXPECT_EQ(set.PrimaryRltnIdx(), FTable->RltnIdx());
  EXPECT_EQ(set.GetAccessor(FTable->RltnIdx()), &first);
  int fieldNo = 0, rltnIdx = 0;
  EXPECT_TRUE(set.FindField(u"note", false, fieldNo, rltnIdx));
  EXPECT_EQ(fieldNo, Note());
  ASSERT_EQ(first.First(), 0);
  set.PushEasyState();
  ASSERT_EQ(first.Last(), 0);
  set.PopEasyState();
  EXPECT_EQ(first.RecordNo(), 1);
  EXPECT_EQ(FTable->GetCountAccessors(), 1);
  set.DeleteAccessor(FTable->RltnIdx());
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(FTable->GetCountAccessors(), 0);
}

}  // namespace
}  // namespace brindex::testing

namespace brindex::testing {
namespace {

// The catalog's own accessor per open table, and sets that start from it.
TEST(CatalogAccessorsTest, DefaultAccessorsPopulateAndUse) {
  TBdxLocalSession session;
  session.Initialize(99);
  ASSERT_EQ(session.OpenDb(Utf8ToUtf16(LexiconDatabase()), u"", 0, kOpenReadOnly), 0);
  TBdxCatalog& catalog = session.Catalog();
  const int index = catalog.TryOpenTable(u"tbl_Data", u"", false, false, 0);
  ASSERT_GT(index, 0);
  TBdxAccessor* own = catalog.GetDefaultAccessors()->GetAccessor(index);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Tag(), u"Session_Default");
  EXPECT_EQ(own->RecordNo(), 1);
  EXPECT_EQ(catalog.CheckInUse(index), 0);  // its own accessor does not count
  {
    TBdxAccessorSet set(&catalog, false);
    set.Populate(index, u"statement");
    ASSERT_EQ(set.Count(), 1);
    EXPECT_EQ(set.Primary()->RecordNo(), 1);
    EXPECT_EQ(catalog.CheckInUse(index), -175);
    ASSERT_EQ(own->GotoRecord(5), 0);
    set.Initialize();
    EXPECT_EQ(set.Primary()->RecordNo(), 5);
    EXPECT_EQ(set.PrimaryRltnHdl(), catalog.GetRltnHdl(index));
  }
  EXPECT_EQ(catalog.CheckInUse(index), 0);
  EXPECT_EQ(catalog.TryCloseRelation(index, false, true), 0);
  EXPECT_EQ(catalog.GetDefaultAccessors()->Count(), 0);
  session.Uninitialize();
}

}  // namespace
}  // namespace brindex::testing
