// The dataset over an in-memory cursor: navigation through windows of several sizes, BOF and
// EOF, bookmarks, fields and calculated fields, OnFilterRecord, the write path and reading
// rows away from the current one.
#include <gtest/gtest.h>

#include "DBDataSource.h"
#include "DBFieldTypes.h"
#include "MemoryDataSet.h"

namespace dbframework::testing {
namespace {

// FieldByName throws EDatabaseError when the dataset has no ID field.
int CurrentId(TDataSet& DataSet) {
  return DataSet.FieldByName("ID").AsInteger();
}

// A link that only asks for a number of buffers.
class TWindowLink : public TDataLink {};

// The same script is walked with record windows both smaller and larger than the ten rows, so it
// covers buffers that must refetch and buffers that hold every row.
TEST(DBDataSetTest, NavigationKeepsTheWindowInStepWithTheCursor) {
  // Every window size walks the same script and must land on the same rows.
  for (int window : {1, 2, 3, 7}) {
    SCOPED_TRACE(window);
    TMemoryDataSet data(NumberedRows(10));
    TDataSource source;
    source.SetDataSet(&data);
    TWindowLink link;
    link.SetBufferCount(window);
    link.SetDataSource(&source);
    data.Open();
    EXPECT_TRUE(data.Bof());
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(CurrentId(data), 1);
    // After opening, the dataset keeps as many buffers as the link asked for, capped at the row
    // count.
    EXPECT_EQ(data.BufferedRecords(), std::min(window, 10));

    EXPECT_EQ(data.MoveBy(4), 4);
    EXPECT_EQ(CurrentId(data), 5);
    EXPECT_EQ(data.RecNo(), 5);
    EXPECT_EQ(data.MoveBy(-2), -2);
    EXPECT_EQ(CurrentId(data), 3);
    // MoveBy returns the distance it actually moved: from row 3, asking for 20 moves only 7, stops
    // on row 10 and sets Eof.
    EXPECT_EQ(data.MoveBy(20), 7);
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(CurrentId(data), 10);
    // A Next at Eof leaves the dataset on the last row.
    data.Next();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(CurrentId(data), 10);
    data.Prior();
    EXPECT_FALSE(data.Eof());
    EXPECT_EQ(CurrentId(data), 9);
    // From row 9, asking for -20 moves only 8, which takes the dataset to row 1 with Bof set.
    EXPECT_EQ(data.MoveBy(-20), -8);
    EXPECT_TRUE(data.Bof());
    EXPECT_EQ(CurrentId(data), 1);
    data.Last();
    EXPECT_TRUE(data.Eof());
    EXPECT_EQ(CurrentId(data), 10);
    for (int id = 9; id >= 1; --id) {
      data.Prior();
      ASSERT_EQ(CurrentId(data), id);
    }
    // A Prior from row 1 sets Bof and stays on row 1.
    data.Prior();
    EXPECT_TRUE(data.Bof());
    data.First();
    for (int id = 2; id <= 10; ++id) {
      data.Next();
      ASSERT_EQ(CurrentId(data), id);
    }
    data.SetRecNo(6);
    EXPECT_EQ(CurrentId(data), 6);
    data.Next();
    EXPECT_EQ(CurrentId(data), 7);
    // Shrinking the window to one buffer keeps the current row, and navigation goes on from it.
    link.SetBufferCount(1);
    EXPECT_EQ(CurrentId(data), 7);
    data.Prior();
    EXPECT_EQ(CurrentId(data), 6);
  }
}

// On a closed dataset both navigation and RecordCount throw; an open dataset with no rows has Bof
// and Eof both set.
TEST(DBDataSetTest, EmptyAndClosedDataSets) {
  TMemoryDataSet data;
  EXPECT_THROW(data.First(), EDatabaseError);
  try {
    data.RecordCount();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Cannot perform this operation on a closed dataset");
  }
  data.Open();
  EXPECT_TRUE(data.Bof());
  EXPECT_TRUE(data.Eof());
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_EQ(data.RecordCount(), 0);
  // With no rows, NOTE reads as null and NAME as an empty string.
  EXPECT_TRUE(data.FieldByName("NOTE").IsNull());
  EXPECT_EQ(data.FieldByName("NAME").AsString(), u"");
  // Moving on an empty dataset returns a distance of 0.
  EXPECT_EQ(data.MoveBy(1), 0);
  EXPECT_TRUE(data.GetBookmark().empty());
  // Delete throws when there is no row.
  EXPECT_THROW(data.Delete(), EDatabaseError);
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 0);  // automatic fields go with the cursor
}

// MoveBy(12) from row 1 lands on ID 13.
TEST(DBDataSetTest, BookmarksComeBackToTheirRow) {
  TMemoryDataSet data(NumberedRows(20));
  data.Open();
  data.MoveBy(12);
  TBookmark mark = data.GetBookmark();
  // The bookmark is four bytes, the size set by SetBookmarkSize(4) at open.
  ASSERT_EQ(mark.size(), 4u);
  EXPECT_TRUE(data.BookmarkValid(mark));
  data.First();
  TBookmark first = data.GetBookmark();
  EXPECT_LT(data.CompareBookmarks(first, mark), 0);
  EXPECT_EQ(data.CompareBookmarks(mark, mark), 0);
  // An empty bookmark sorts before any non-empty one.
  EXPECT_LT(data.CompareBookmarks({}, mark), 0);
  data.GotoBookmark(mark);
  EXPECT_EQ(CurrentId(data), 13);
  data.Next();
  EXPECT_EQ(CurrentId(data), 14);
  EXPECT_FALSE(data.BookmarkValid(TBookmark{0, 0, 0, 0}));
}

// Fields added before Open are persistent: Open uses them instead of building fields for every
// column, which is why NOTE is absent.
TEST(DBDataSetTest, FieldsConvertAndCalculate) {
  TMemoryDataSet data(NumberedRows(3));
  auto& id = data.AddField(std::make_unique<TIntegerField>());
  id.FieldName = "ID";
  auto& name = data.AddField(std::make_unique<TStringField>(TMemoryDataSet::kNameSize));
  name.FieldName = "NAME";
  auto& twice = data.AddField(std::make_unique<TIntegerField>());
  twice.FieldName = "TWICE";
  // The two fkCalculated fields have no column of their own, and OnCalcFields fills them for each
  // record.
  twice.FieldKind = fkCalculated;
  auto& label = data.AddField(std::make_unique<TWideStringField>(30));
  label.FieldName = "LABEL";
  label.FieldKind = fkCalculated;
  int calculations = 0;
  data.OnCalcFields = [&](TDataSet& ds) {
    ++calculations;
    ds.FieldByName("TWICE").SetAsInteger(ds.FieldByName("ID").AsInteger() * 2);
    std::u16string text(u"<");
    text.append(ds.FieldByName("NAME").AsString()).append(u">");
    ds.FieldByName("LABEL").SetAsString(text);
  };
  data.Open();
  EXPECT_EQ(data.Fields().Count(), 4);  // persistent fields only: NOTE is not shown
  // Field lookup ignores case, as "note" and "twice" show.
  EXPECT_EQ(data.FindField("note"), nullptr);
  EXPECT_EQ(data.FieldByName("twice").AsInteger(), 2);
  EXPECT_EQ(label.AsString(), u"<name 1>");
  EXPECT_EQ(name.AsVariant(), TVariant(std::u16string(u"name 1")));
  EXPECT_EQ(id.AsString(), u"1");
  EXPECT_EQ(id.AsFloat(), 1.0);
  data.Next();
  EXPECT_EQ(twice.AsInteger(), 4);
  try {
    data.FieldByName("MISSING");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'MISSING' not found");
  }
  EXPECT_THROW(name.SetAsString(u"x"), EDatabaseError);  // not editing
  // A calculated field cannot be set by the caller, so this throws.
  EXPECT_THROW(twice.SetAsInteger(1), EDatabaseError);
  // Changing a data field while editing recalculates at once.
  data.Edit();
  int before = calculations;
  // Setting a data field while editing runs OnCalcFields again, so TWICE becomes 50 * 2 = 100.
  id.SetAsInteger(50);
  EXPECT_GT(calculations, before);
  EXPECT_EQ(twice.AsInteger(), 100);
  // "12x" is not an integer, so the assignment throws.
  EXPECT_THROW(id.SetAsString(u"12x"), EDatabaseError);
  // Reading "name 2" as an integer also throws.
  EXPECT_THROW(name.AsInteger(), EDatabaseError);
  // Cancel restores the row's stored values, so TWICE goes back to 2 * 2 = 4.
  data.Cancel();
  EXPECT_EQ(twice.AsInteger(), 4);
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 4);  // persistent fields stay
}

// The ID column is declared as an integer, so a float field named ID is refused, and the dataset
// stays closed.
TEST(DBDataSetTest, FieldOfTheWrongTypeIsRefusedAtOpen) {
  TMemoryDataSet data(NumberedRows(1));
  data.AddField(std::make_unique<TFloatField>()).FieldName = "ID";
  EXPECT_THROW(data.Open(), EDatabaseError);
  EXPECT_FALSE(data.Active());
}

// Only IDs divisible by 3 pass the filter, so rows 1 to 10 reduce to 3, 6 and 9.
TEST(DBDataSetTest, FilterRecordSkipsRejectedRowsBothWays) {
  TMemoryDataSet data(NumberedRows(10));
  data.OnFilterRecord = [](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ID").AsInteger() % 3 == 0;
  };
  data.Open();
  EXPECT_EQ(CurrentId(data), 1);  // not filtered yet
  // Turning the filter on moves the dataset to the first accepted row.
  data.SetFiltered(true);
  EXPECT_EQ(CurrentId(data), 3);
  data.Next();
  EXPECT_EQ(CurrentId(data), 6);
  data.Next();
  EXPECT_EQ(CurrentId(data), 9);
  // A Next past 9 sets Eof and leaves the dataset on 9.
  data.Next();
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(CurrentId(data), 9);
  data.Prior();
  EXPECT_EQ(CurrentId(data), 6);
  data.Last();
  EXPECT_EQ(CurrentId(data), 9);
  // Turning the filter off goes back to row 1.
  data.SetFiltered(false);
  EXPECT_EQ(CurrentId(data), 1);
  // A filter that rejects everything leaves an empty view.
  data.OnFilterRecord = [](TDataSet&, bool& accept) { accept = false; };
  data.SetFiltered(true);
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_TRUE(data.Eof());
}

TEST(DBDataSetTest, EditInsertAppendPostCancelDelete) {
  TMemoryDataSet data(NumberedRows(5));
  TDataSource source;
  source.SetDataSet(&data);
  TWindowLink link;
  // The three-buffer window makes the edit path run with several records buffered.
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  data.Open();
  TField& id = data.FieldByName("ID");
  TField& name = data.FieldByName("NAME");
  TField& note = data.FieldByName("NOTE");

  // The dataset is now on ID 3, at index 2 of Rows().
  data.MoveBy(2);
  data.Edit();
  EXPECT_EQ(data.State(), dsEdit);
  name.SetAsString(u"changed");
  note.SetAsString(u"a new note");
  EXPECT_TRUE(data.Modified());
  // Post writes the buffer back into the stored row and returns to dsBrowse.
  data.Post();
  EXPECT_EQ(data.State(), dsBrowse);
  EXPECT_EQ(name.AsString(), u"changed");
  EXPECT_EQ(data.Rows()[2].Name, "changed");
  EXPECT_EQ(data.Rows()[2].Note, "a new note");

  // Cancel drops "dropped", and the dataset stays on ID 3.
  data.Edit();
  name.SetAsString(u"dropped");
  data.Cancel();
  EXPECT_EQ(name.AsString(), u"changed");
  EXPECT_EQ(CurrentId(data), 3);

  // Insert before the current row; navigation before posting posts it.
  data.Insert();
  EXPECT_EQ(data.State(), dsInsert);
  // A new record starts with every field null.
  EXPECT_TRUE(id.IsNull());
  id.SetAsInteger(100);
  name.SetAsString(u"inserted");
  // The insert goes in at the current position, index 2, in front of ID 3, and Next then moves on
  // to ID 3.
  data.Next();
  EXPECT_EQ(data.State(), dsBrowse);
  ASSERT_EQ(data.Rows().size(), 6u);
  EXPECT_EQ(data.Rows()[2].Id, 100);
  EXPECT_EQ(CurrentId(data), 3);
  data.Prior();
  EXPECT_EQ(CurrentId(data), 100);

  // Append adds the row at the end of Rows(), and the dataset stays on it.
  data.Append();
  id.SetAsInteger(200);
  data.Post();
  EXPECT_EQ(data.Rows().back().Id, 200);
  EXPECT_EQ(CurrentId(data), 200);
  data.Prior();
  EXPECT_EQ(CurrentId(data), 5);

  // A required field without a value stops the post; the insert stays open until cancelled.
  data.Insert();
  name.SetAsString(u"no id");
  try {
    data.Post();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(data.State(), dsInsert);
  // After Cancel the rows are still the five originals plus 100 and 200.
  data.Cancel();
  EXPECT_EQ(data.Rows().size(), 7u);
  EXPECT_EQ(CurrentId(data), 5);

  // Deleting moves to the next row, and from the last row to the one before it.
  data.First();
  // Deleting ID 1 moves to ID 2; deleting the last row, ID 200, moves back to ID 5.
  data.Delete();
  EXPECT_EQ(CurrentId(data), 2);
  data.Last();
  data.Delete();
  EXPECT_EQ(CurrentId(data), 5);
  EXPECT_EQ(data.RecordCount(), 5);
  std::vector<int> ids;
  for (data.First(); !data.Eof(); data.Next()) ids.push_back(CurrentId(data));
  EXPECT_EQ(ids, (std::vector<int>{2, 100, 3, 4, 5}));

  // ReadOnlyData makes CanModify return false, so Edit refuses.
  data.ReadOnlyData = true;
  try {
    data.Edit();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Cannot modify a read-only dataset");
  }
}

// Without a handler, one failing post throws and keeps dsEdit.
TEST(DBDataSetTest, PostErrorsFailRetryOrAbort) {
  TMemoryDataSet data(NumberedRows(2));
  data.Open();
  TField& name = data.FieldByName("NAME");
  data.Edit();
  name.SetAsString(u"third try");
  data.FailingPosts = 1;
  EXPECT_THROW(data.Post(), EDatabaseError);
  EXPECT_EQ(data.State(), dsEdit);
  int asked = 0;
  // With a handler, the first two failures ask for a retry and the third attempt succeeds, so
  // asked ends at 2.
  data.OnPostError = [&](TDataSet&, const std::exception& error, TDataAction& action) {
    EXPECT_STREQ(error.what(), "Record is locked");
    action = ++asked < 3 ? daRetry : daAbort;
  };
  data.FailingPosts = 2;
  data.Post();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(data.Rows()[0].Name, "third try");
  data.Edit();
  name.SetAsString(u"never");
  // Five failing posts: the handler is asked a third time, answers daAbort, and Post throws EAbort
  // while staying in dsEdit.
  data.FailingPosts = 5;
  EXPECT_THROW(data.Post(), EAbort);
  EXPECT_EQ(data.State(), dsEdit);
  data.Cancel();
  EXPECT_EQ(name.AsString(), u"third try");
}

// The dataset is on ID 10 after MoveBy(9).
TEST(DBDataSetTest, ReadRecordAtLeavesTheCurrentRowAlone) {
  TMemoryDataSet data(NumberedRows(50));
  data.Open();
  data.MoveBy(9);
  std::u16string seen;
  // ReadRecordAt takes a 1-based record number, runs the callback with that row's fields readable
  // and returns true.
  EXPECT_TRUE(data.ReadRecordAt(40, [&] { seen = data.FieldByName("NAME").AsString(); }));
  EXPECT_EQ(seen, u"name 40");
  // Numbers outside 1..50 return false without running the callback.
  EXPECT_FALSE(data.ReadRecordAt(51, [] { FAIL(); }));
  EXPECT_FALSE(data.ReadRecordAt(0, [] { FAIL(); }));
  // After the reads the current row is still ID 10, and Next and Prior go on from it.
  EXPECT_EQ(CurrentId(data), 10);
  data.Next();
  EXPECT_EQ(CurrentId(data), 11);
  data.Prior();
  data.Prior();
  EXPECT_EQ(CurrentId(data), 9);
}

TEST(DBDataSetTest, MemoThroughItsStream) {
  std::vector<TMemoryRow> rows = NumberedRows(2);
  // Clearing the optional makes the second row's memo null.
  rows[1].Note.reset();
  TMemoryDataSet data(rows);
  data.Open();
  TField& note = data.FieldByName("NOTE");
  ASSERT_NE(dynamic_cast<TMemoField*>(&note), nullptr);
  EXPECT_EQ(note.AsString(), u"note 1");
  std::unique_ptr<TStream> stream = data.CreateBlobStream(note, bmRead);
  // "note 1" is 6 bytes.
  EXPECT_EQ(stream->Size(), 6);
  // Seeking 2 bytes back from the end gives position 4.
  EXPECT_EQ(stream->Seek(-2, soEnd), 4);
  char tail[8] = {};
  // Asking for 8 bytes returns the 2 that remain.
  EXPECT_EQ(stream->Read(tail, 8), 2);
  EXPECT_STREQ(tail, " 1");
  // Seeking 10 bytes back from position 6 stops at 0.
  EXPECT_EQ(stream->Seek(-10, soCurrent), 0);
  try {
    // A write stream needs edit or insert state.
    data.CreateBlobStream(note, bmWrite);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Dataset not in edit or insert mode");
  }
  data.Next();
  // The null memo reads as null, as an empty string and as a null variant.
  EXPECT_TRUE(note.IsNull());
  EXPECT_EQ(note.AsString(), u"");
  EXPECT_TRUE(VarIsNull(note.AsVariant()));
}

}  // namespace
}  // namespace dbframework::testing
