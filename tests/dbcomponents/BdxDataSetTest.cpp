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
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using namespace dbframework;
using brindex::testing::TempDir;

constexpr int kLevel = 6;

struct TRow {
  int32_t Id;
  std::string Name;  // windows-1250 bytes
  std::string Note;  // empty: no memo block
};

// A cursor over rows in memory that speaks the table operations.
class TFakeHandle : public TBdxTableHandle {
 public:
  explicit TFakeHandle(std::vector<TRow> Rows) : FRows(std::move(Rows)) {
    FNameType = GetDataType(ctString, true, 40, kLevel);
    FRecordSize = FNameType->GetDataSize() + 4;
  }
  int PerformGetBlobCalls = 0;
  std::string FilterText;
  int32_t FilterFlags = 0;
  bool FilterOn = false;
  std::string Located;
  int32_t LocateFlags = 0;

  int32_t Handle() const override { return 1; }
  int32_t GetNumFields() override { return 2; }
  int32_t GetFieldSpec(int32_t Number, TBdxFieldSpec& Spec) override {
    Spec = Number == 1 ? TBdxFieldSpec{"NAME", 1, 0x20, 40, 0, 0, FNameType->GetDataSize(), "", ""}
                       : TBdxFieldSpec{"NOTE", 7, 0x20, 0, 0, FNameType->GetDataSize(), 4, "", ""};
    return 0;
  }
  int32_t GetRecordSize() override { return FRecordSize; }
  int32_t GetRltnVersion() override { return kLevel; }
  int32_t CanModify() override { return 0; }
  int32_t First() override { return Goto(0); }
  int32_t Last() override { return Goto(static_cast<int>(FRows.size()) - 1); }
  int32_t MoveBy(int32_t Delta) override {
    int target = FPos + Delta;
    if (target < 0 || target >= static_cast<int>(FRows.size())) return -11;
    return Goto(target);
  }
  int32_t GetRecord(uint8_t* Buffer, int32_t Size) override {
    if (Size != FRecordSize || FPos < 0) return -11;
    std::memset(Buffer, 0, static_cast<size_t>(Size));
    TBdxDataValue value;
    FNameType->SetReference(value, Buffer);
    FNameType->SetAnsiString(value, FRows[size_t(FPos)].Name);
    int32_t block = FRows[size_t(FPos)].Note.empty() ? 0 : FPos + 1;
    std::memcpy(Buffer + FNameType->GetDataSize(), &block, 4);
    return 0;
  }
  int32_t GetRecordNo() override { return FPos < 0 ? 0 : FRows[size_t(FPos)].Id; }
  int32_t SetRecNo(int32_t Id) override {
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (FRows[i].Id == Id) return Goto(static_cast<int>(i)) == 0 ? Id : -11;
    }
    return -11;
  }
  int32_t GetRowCount() override { return static_cast<int32_t>(FRows.size()); }
  int32_t RelationRecordCount() override { return 100; }
  int32_t GetSequenceNo() override { return FPos + 1; }
  int32_t SetSequenceNo(int32_t No) override { return Goto(No - 1) == 0 ? No : -11; }
  int32_t IsSequenced() override { return 1; }
  int32_t InitGetBlob(int32_t, int32_t& BlobType) override {
    BlobType = 0;
    return static_cast<int32_t>(FRows[size_t(FPos)].Note.size());
  }
  int32_t PerformGetBlob(uint8_t* Buffer, int32_t Size) override {
    ++PerformGetBlobCalls;
    std::memcpy(Buffer, FRows[size_t(FPos)].Note.data(), static_cast<size_t>(Size));
    return Size;
  }
  int32_t Refresh() override { return 0; }
  int32_t SetSQLFilter(const std::string& Text, int32_t Flags) override {
    FilterText = Text;
    FilterFlags = Flags;
    return 0;
  }
  int32_t ActivateFilter(bool On) override {
    FilterOn = On;
    return 0;
  }
  int32_t LocateRec3(const std::string& Condition, int32_t Flags) override {
    Located = Condition;
    LocateFlags = Flags;
    return Goto(2) == 0 ? 1 : -11;
  }
  int32_t CompareBookmarks(int32_t A, int32_t B) override { return A < B ? -1 : A > B ? 1 : 0; }
  int32_t Append() override { return -30; }
  int32_t Edit() override { return -30; }
  int32_t Post(const uint8_t*, int32_t) override { return -30; }
  int32_t Cancel() override { return 0; }
  int32_t DeleteRecord() override { return -30; }

 private:
  int32_t Goto(int Position) {
    if (Position < 0 || Position >= static_cast<int>(FRows.size())) return -11;
    FPos = Position;
    return 0;
  }
  std::vector<TRow> FRows;
  const brindex::TBdxDataType* FNameType;
  int32_t FRecordSize;
  int FPos = -1;
};

class TFakeDataSet : public TBdxDataSet {
 public:
  explicit TFakeDataSet(std::vector<TRow> Rows) : FRows(std::move(Rows)) {}
  ~TFakeDataSet() override { Close(); }
  TFakeHandle* Fake() const { return static_cast<TFakeHandle*>(TableHandle()); }

 protected:
  std::unique_ptr<TBdxTableHandle> OpenTableHandle() override {
    return std::make_unique<TFakeHandle>(FRows);
  }

 private:
  std::vector<TRow> FRows;
};

struct Fixture {
  explicit Fixture(std::vector<TRow> Rows) : Data(std::move(Rows)) {
    Database.SetName("Fake");
    Database.SetLocation(brindex::testing::LexiconCopy(Dir));
    Data.SetDatabaseName("Fake\\");
  }
  TempDir Dir;
  TBdxDatabase Database;
  TFakeDataSet Data;
};

std::vector<TRow> Rows() {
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
  f.Data.Prior();
  EXPECT_TRUE(f.Data.Bof());
  EXPECT_EQ(Name(f.Data), u"alma");
  f.Data.SetRecNo(3);
  EXPECT_EQ(Name(f.Data), u"cékla");
  EXPECT_THROW(f.Data.SetRecNo(9), dbframework::EDatabaseError);
  EXPECT_TRUE(f.Data.BookmarkValid(TBookmark{3, 0, 0, 0}));
  EXPECT_FALSE(f.Data.BookmarkValid(TBookmark{0, 0, 0, 0}));
  EXPECT_FALSE(f.Data.BookmarkValid(TBookmark{101, 0, 0, 0}));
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
  EXPECT_EQ(f.Data.Fake()->PerformGetBlobCalls, 1);
  std::unique_ptr<TStream> stream = f.Data.CreateBlobStream(note, bmRead);
  EXPECT_EQ(stream->Size(), 10);
  EXPECT_EQ(f.Data.Fake()->PerformGetBlobCalls, 1);
  EXPECT_THROW(f.Data.CreateBlobStream(note, bmWrite), dbframework::EDatabaseError);
  // Reading the memo leaves the cursor where it was.
  f.Data.Next();
  EXPECT_TRUE(note.IsNull());
  EXPECT_EQ(note.AsString(), u"");
  f.Data.Next();
  EXPECT_EQ(note.AsString(), u"third");
  f.Data.Next();
  EXPECT_EQ(Name(f.Data), u"dinnye");
  EXPECT_EQ(f.Data.Fake()->PerformGetBlobCalls, 2);
}

TEST(BdxDataSetTest, FilterAndLocateTexts) {
  Fixture f(Rows());
  f.Data.Open();
  f.Data.SetFilterText("NAME like 'a%'");
  EXPECT_EQ(f.Data.Fake()->FilterText, "");  // not sent while not filtered
  f.Data.SetFiltered(true);
  EXPECT_EQ(f.Data.Fake()->FilterText, "NAME like 'a%'");
  EXPECT_EQ(f.Data.Fake()->FilterFlags, 65 | 0x20);
  EXPECT_TRUE(f.Data.Fake()->FilterOn);
  f.Data.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  EXPECT_EQ(f.Data.Fake()->FilterFlags, 65 | 0x10);
  f.Data.FilterMethod = tfeIncremental;
  f.Data.SetFilterText("NAME = 'x'");
  EXPECT_EQ(f.Data.Fake()->FilterFlags, 79 | 0x10);
  f.Data.SetFiltered(false);
  EXPECT_FALSE(f.Data.Fake()->FilterOn);

  EXPECT_TRUE(f.Data.Locate("NAME", {std::u16string(u"cé")}, loPartialKey | loCaseInsensitive));
  EXPECT_EQ(f.Data.Fake()->Located, "$NAME like 'cé%'");
  EXPECT_EQ(f.Data.Fake()->LocateFlags, 5 | 0x20 | 0x10);
  EXPECT_EQ(Name(f.Data), u"cékla");
  EXPECT_TRUE(f.Data.Locate("NAME;NOTE", {std::u16string(u"O'Neil"), TVariant{}}, 0));
  EXPECT_EQ(f.Data.Fake()->Located, "$NAME='O''Neil' and NOTE is null");
  EXPECT_EQ(f.Data.Fake()->LocateFlags, 5);
}

TEST(BdxDataSetTest, EmptyResult) {
  Fixture f({});
  f.Data.Open();
  EXPECT_TRUE(f.Data.Eof());
  EXPECT_TRUE(f.Data.Bof());
  EXPECT_EQ(f.Data.RecordCount(), 0);
  EXPECT_TRUE(f.Data.FieldByName("NOTE").IsNull());
  EXPECT_EQ(Name(f.Data), u"");
}

}  // namespace
}  // namespace brindex::bdxdataset
