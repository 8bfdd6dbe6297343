// The dataset component over a table handle of the test's own that serves engine records
// (a string column and a memo): rows read in both directions from the out-of-table states,
// bookmarks, the record count, values decoded in the table's code page, memos read once per
// buffer through the blob cache, and the filter and locate texts sent to the handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BdxData.h"
#include "BdxDataSet.h"
#include "ComponentTestSupport.h"
#include "DBError.h"
#include "DBFieldTypes.h"
#include "FakeTableHandle.h"
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using namespace dbframework;
using brindex::testing::TempDir;

struct Fixture {
  explicit Fixture(std::vector<TRow> Rows) : Data(std::move(Rows)) {
    Database.SetName("Fake");
    Database.SetLocation(brindex::testing::LexiconCopy(Dir));
    // The trailing backslash is dropped: DatabaseName() reads back as "Fake".
    Data.SetDatabaseName("Fake\\");
  }
  TempDir Dir;
  TBdxDatabase Database;
  TFakeDataSet Data;
};

std::vector<TRow> Rows() {
  // Names are bytes in the table's code page; an empty memo reads back as null.
  return {
      {7, "alma", "first note"}, {3, "b\xF5r", ""}, {9, "c\xE9kla", "third"}, {4, "dinnye", "x"}};
}

std::u16string Name(TDataSet& Data) {
  return Data.FieldByName("NAME").AsString();
}

TEST(BdxDataSetTest, RowsBothWaysBookmarksAndCount) {
  Fixture f(Rows());
  EXPECT_EQ(f.Data.DatabaseName(), "Fake");
  f.Data.Open();
  EXPECT_TRUE(f.Database.Connected());
  EXPECT_EQ(f.Data.RecordCount(), 4);
  EXPECT_FALSE(f.Data.CanModify());
  ASSERT_NE(dynamic_cast<TStringField*>(&f.Data.FieldByName("NAME")), nullptr);
  ASSERT_NE(dynamic_cast<TMemoField*>(&f.Data.FieldByName("NOTE")), nullptr);
  EXPECT_EQ(f.Data.FieldDefsBdx()[0].DataTypeBdx(), dtString);
  EXPECT_EQ(f.Data.FieldDefsBdx()[1].DataTypeBdx(), dtMemo);
  EXPECT_TRUE(f.Data.Bof());
  EXPECT_EQ(Name(f.Data), u"alma");
  f.Data.Next();
  EXPECT_EQ(Name(f.Data), u"bőr");  // windows-1250
  // RecNo counts from 1.
  EXPECT_EQ(f.Data.RecNo(), 2);
  TBookmark mark = f.Data.GetBookmark();
  f.Data.Last();
  EXPECT_EQ(Name(f.Data), u"dinnye");
  f.Data.Next();
  EXPECT_TRUE(f.Data.Eof());
  f.Data.Prior();
  EXPECT_EQ(Name(f.Data), u"cékla");
  f.Data.GotoBookmark(mark);
  EXPECT_EQ(Name(f.Data), u"bőr");
  f.Data.First();
  // Prior on the first row sets Bof and stays on that row.
  f.Data.Prior();
  EXPECT_TRUE(f.Data.Bof());
  EXPECT_EQ(Name(f.Data), u"alma");
  f.Data.SetRecNo(3);
  EXPECT_EQ(Name(f.Data), u"cékla");
  EXPECT_THROW(f.Data.SetRecNo(9), dbframework::EDatabaseError);
  EXPECT_TRUE(f.Data.BookmarkValid(TBookmark{3, 0, 0, 0}));
  EXPECT_FALSE(f.Data.BookmarkValid(TBookmark{0, 0, 0, 0}));
  EXPECT_FALSE(f.Data.BookmarkValid(TBookmark{101, 0, 0, 0}));
  // A default-constructed bookmark sorts before a row's bookmark.
  EXPECT_LT(f.Data.CompareBookmarks(TBookmark{3, 0, 0, 0}, TBookmark{4, 0, 0, 0}), 0);
  EXPECT_LT(f.Data.CompareBookmarks({}, mark), 0);
  f.Data.Close();
  EXPECT_EQ(f.Database.DataSetCount(), 0);
}

TEST(BdxDataSetTest, MemoIsReadOncePerBufferAndAbsentMemoIsNull) {
  Fixture f(Rows());
  f.Data.Open();
  TField& note = f.Data.FieldByName("NOTE");
  EXPECT_EQ(note.AsString(), u"first note");
  EXPECT_EQ(note.AsString(), u"first note");
  // The second read is served from the blob cache, so the handle was asked only once.
  EXPECT_EQ(f.Data.Fake()->PerformGetBlobCalls, 1);
  std::unique_ptr<TStream> stream = f.Data.CreateBlobStream(note, bmRead);
  // 10 is the length of "first note", taken from the cached value without another call.
  EXPECT_EQ(stream->Size(), 10);
  EXPECT_EQ(f.Data.Fake()->PerformGetBlobCalls, 1);
  EXPECT_THROW(f.Data.CreateBlobStream(note, bmWrite), dbframework::EDatabaseError);
  // Reading the memo leaves the cursor where it was.
  f.Data.Next();
  // An empty memo is null without a call to the handle.
  EXPECT_TRUE(note.IsNull());
  EXPECT_EQ(note.AsString(), u"");
  f.Data.Next();
  EXPECT_EQ(note.AsString(), u"third");
  f.Data.Next();
  EXPECT_EQ(Name(f.Data), u"dinnye");
  // Two calls: row 1's memo and row 3's; the null memo of row 2 and the unread one of row 4 add
  // none.
  EXPECT_EQ(f.Data.Fake()->PerformGetBlobCalls, 2);
}

TEST(BdxDataSetTest, FilterAndLocateTexts) {
  Fixture f(Rows());
  f.Data.Open();
  f.Data.SetFilterText("NAME like 'a%'");
  // The text reaches the handle only once Filtered is set.
  EXPECT_EQ(f.Data.Fake()->FilterText, "");  // not sent while not filtered
  f.Data.SetFiltered(true);
  EXPECT_EQ(f.Data.Fake()->FilterText, "NAME like 'a%'");
  EXPECT_EQ(f.Data.Fake()->FilterFlags, 65 | 0x20);
  EXPECT_TRUE(f.Data.Fake()->FilterOn);
  f.Data.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  // Changing the options switches the 0x20 bit to 0x10; changing the method below changes the base
  // from 65 to 79.
  EXPECT_EQ(f.Data.Fake()->FilterFlags, 65 | 0x10);
  f.Data.FilterMethod = tfeIncremental;
  f.Data.SetFilterText("NAME = 'x'");
  EXPECT_EQ(f.Data.Fake()->FilterFlags, 79 | 0x10);
  f.Data.SetFiltered(false);
  EXPECT_FALSE(f.Data.Fake()->FilterOn);

  EXPECT_TRUE(f.Data.Locate("NAME", {std::u16string(u"cé")}, loPartialKey | loCaseInsensitive));
  // A partial key becomes a like pattern with "%" appended, and the sent text starts with "$".
  EXPECT_EQ(f.Data.Fake()->Located, "$NAME like 'cé%'");
  EXPECT_EQ(f.Data.Fake()->LocateFlags, 5 | 0x20 | 0x10);
  EXPECT_EQ(Name(f.Data), u"cékla");
  EXPECT_TRUE(f.Data.Locate("NAME;NOTE", {std::u16string(u"O'Neil"), TVariant{}}, 0));
  // The single quote is doubled, a null value becomes "is null", and conditions are joined with
  // "and".
  EXPECT_EQ(f.Data.Fake()->Located, "$NAME='O''Neil' and NOTE is null");
  EXPECT_EQ(f.Data.Fake()->LocateFlags, 5);
}

TEST(BdxDataSetTest, EmptyResult) {
  Fixture f({});
  f.Data.Open();
  // An empty result is at Bof and Eof at once, and its fields read as null or empty.
  EXPECT_TRUE(f.Data.Eof());
  EXPECT_TRUE(f.Data.Bof());
  EXPECT_EQ(f.Data.RecordCount(), 0);
  EXPECT_TRUE(f.Data.FieldByName("NOTE").IsNull());
  EXPECT_EQ(Name(f.Data), u"");
}

}  // namespace
}  // namespace brindex::bdxdataset
