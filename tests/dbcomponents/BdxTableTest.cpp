// The table component on a directory database: creating a table with its indexes, writing
// rows through it, the order of an index, key ranges and key search (exclusive keys and key
// field counts too), a master-detail pair, each text column read in its collation's code
// page, emptying, renaming and deleting the table, table locks, batch moves, and the
// full-text properties, which the engine answers with its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BdxHandleInterface.h"
#include "BdxQuery.h"
#include "BdxTable.h"
#include "ComponentTestSupport.h"
#include "DBError.h"
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using brindex::testing::ErrorOf;
using brindex::testing::TempDir;
using dbframework::TVariant;

struct TableFixture {
  TableFixture() {
    Database.SetName("Tables");
    Database.SetLocation(Dir.Path().string());
    Database.Open();
  }
  // A table of people: ID, NAME (Hungarian), CITY, NOTE (memo), indexed by name and by city.
  void MakePeople(TBdxTable& Table) {
    Table.SetDatabaseName("Tables");
    Table.SetTableName("people");
    Table.Collation = "Hungarian_CI_AS";
    Table.FieldDefsBdx().Add("ID", dtInteger, 0, true);
    Table.FieldDefsBdx().Add("NAME", dtString, 30);
    Table.FieldDefsBdx().Add("CITY", dtString, 20);
    Table.FieldDefsBdx().Add("NOTE", dtMemo);
    Table.IndexDefs() = {
        {"byName", "NAME", false}, {"byCity", "CITY", false}, {"byCityName", "CITY;NAME", false}};
    Table.CreateTable();
    Table.Open();
    const std::vector<std::pair<std::u16string, std::u16string>> rows = {
        {u"Ödön", u"Győr"}, {u"Anna", u"Pécs"},  {u"Zoltán", u"Győr"}, {u"Őrs", u"Szeged"},
        {u"Béla", u"Pécs"}, {u"Csaba", u"Győr"}, {u"Éva", u"Szeged"},  {u"Oszkár", u"Pécs"}};
    int id = 0;
    for (const auto& [name, city] : rows) {
      Table.Append();
      Table.FieldByName("ID").SetAsInteger(++id);
      Table.FieldByName("NAME").SetAsString(name);
      Table.FieldByName("CITY").SetAsString(city);
      Table.Post();
    }
  }
  std::vector<std::u16string> Names(TBdxTable& Table) {
    std::vector<std::u16string> names;
    for (Table.First(); !Table.Eof(); Table.Next())
      names.push_back(Table.FieldByName("NAME").AsString());
    return names;
  }
  TempDir Dir;
  TBdxDatabase Database;
};

TEST(BdxTableTest, CreatesWritesAndOrdersByIndex) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  EXPECT_EQ(people.RecordCount(), 8);
  EXPECT_EQ(people.TableLevel(), 6);
  EXPECT_EQ(people.IndexDefs().size(), 3u);
  EXPECT_TRUE(people.Exists());
  // Record order, then Hungarian order of the name index (O < Ö < Ő, É after E).
  EXPECT_EQ(f.Names(people).front(), u"Ödön");
  people.SetIndexName("byName");
  EXPECT_EQ(f.Names(people), (std::vector<std::u16string>{u"Anna", u"Béla", u"Csaba", u"Éva",
                                                          u"Oszkár", u"Ödön", u"Őrs", u"Zoltán"}));
  people.SetIndexFieldNames("CITY;NAME");
  EXPECT_EQ(people.IndexName(), "");
  people.First();
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Csaba");
  EXPECT_EQ(people.FieldByName("CITY").AsString(), u"Győr");
  EXPECT_EQ(ErrorOf([&] { people.SetIndexFieldNames("NOTE"); }), "No index for fields 'NOTE'");
  EXPECT_EQ(ErrorOf([&] { people.SetTableName("other"); }),
            "Cannot perform this operation on an open dataset");

  // Editing an indexed column through the table moves the row in the order.
  people.SetIndexName("byName");
  ASSERT_TRUE(people.FindKey({TVariant(std::u16string(u"Anna"))}));
  people.Edit();
  people.FieldByName("NAME").SetAsString(u"Zsófia");
  people.Post();
  EXPECT_EQ(f.Names(people).back(), u"Zsófia");
  EXPECT_FALSE(people.FindKey({TVariant(std::u16string(u"Anna"))}));

  // Memos written through the field reach the engine with the row, on insert and on edit.
  people.Append();
  people.FieldByName("ID").SetAsInteger(9);
  people.FieldByName("NAME").SetAsString(u"Gizella");
  people.FieldByName("NOTE").SetAsString(u"első sor\r\nmásodik sor");
  EXPECT_FALSE(people.FieldByName("NOTE").IsNull());
  people.Post();
  ASSERT_TRUE(people.FindKey({TVariant(std::u16string(u"Béla"))}));
  people.Edit();
  people.FieldByName("NOTE").SetAsString(u"őszi");
  people.Post();
  people.Close();
  people.Open();
  ASSERT_TRUE(people.FindKey({TVariant(std::u16string(u"Gizella"))}));
  EXPECT_EQ(people.FieldByName("NOTE").AsString(), u"első sor\r\nmásodik sor");
  ASSERT_TRUE(people.FindKey({TVariant(std::u16string(u"Béla"))}));
  EXPECT_EQ(people.FieldByName("NOTE").AsString(), u"őszi");
  ASSERT_TRUE(people.FindKey({TVariant(std::u16string(u"Csaba"))}));
  EXPECT_TRUE(people.FieldByName("NOTE").IsNull());

  // A read-only table refuses changes.
  people.Close();
  people.ReadOnly = true;
  people.Open();
  EXPECT_FALSE(people.CanModify());
  EXPECT_THROW(people.Edit(), dbframework::EDatabaseError);
}

// The capacity asked for is the table's (it sizes the pages of its indexes); it is read
// back when the table opens.
TEST(BdxTableTest, CapacityIsKeptWithTheTable) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  EXPECT_EQ(people.Capacity, 10000000);
  TBdxTable small;
  small.SetDatabaseName("Tables");
  small.SetTableName("small");
  small.FieldDefsBdx().Add("ID", dtInteger);
  small.IndexDefs() = {{"byId", "ID", true}};
  small.Capacity = 5000;
  small.CreateTable();
  small.Capacity = 1;
  small.Open();
  EXPECT_EQ(small.Capacity, 5000);
  small.Close();
  small.SetTableName("none");
  small.FieldDefsBdx().Add("ID", dtInteger);
  small.Capacity = 0;
  EXPECT_EQ(ErrorOf([&] { small.CreateTable(); }), "Capacity 0 is not a positive number");
  EXPECT_FALSE(small.Exists());
}

// The component holds its table open while it is open, whatever the database's clean-up
// of cached tables does, and closes it when it closes.
TEST(BdxTableTest, TheComponentHoldsItsTableWhileItIsOpen) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  const int32_t session = f.Database.SessionHandle();
  f.Database.CloseCachedTables();
  EXPECT_EQ(BdxSessFindRltnHdl(session, "people"), people.RelationHandle());
  EXPECT_EQ(people.RecordCount(), 8);
  people.Close();
  EXPECT_EQ(BdxSessFindRltnHdl(session, "people"), 0);
  people.Open();
  EXPECT_EQ(people.RecordCount(), 8);
}

TEST(BdxTableTest, RangesAndKeys) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  people.SetIndexFieldNames("CITY");
  people.SetRange({TVariant(std::u16string(u"Pécs"))}, {TVariant(std::u16string(u"Pécs"))});
  EXPECT_EQ(f.Names(people), (std::vector<std::u16string>{u"Anna", u"Béla", u"Oszkár"}));
  EXPECT_EQ(people.RecordCount(), 3);
  people.SetRange({TVariant(std::u16string(u"H"))}, {TVariant(std::u16string(u"Q"))});
  EXPECT_EQ(people.RecordCount(), 3);
  people.SetIndexFieldNames("CITY;NAME");
  people.SetRange({TVariant(std::u16string(u"Győr")), TVariant(std::u16string(u"D"))},
                  {TVariant(std::u16string(u"Pécs")), TVariant(std::u16string(u"B"))});
  EXPECT_EQ(f.Names(people), (std::vector<std::u16string>{u"Ödön", u"Zoltán", u"Anna"}));
  // Fewer values than the index has columns: the string column after them is unbounded.
  people.SetRange({TVariant(std::u16string(u"Pécs"))}, {TVariant(std::u16string(u"Pécs"))});
  EXPECT_EQ(f.Names(people), (std::vector<std::u16string>{u"Anna", u"Béla", u"Oszkár"}));
  people.CancelRange();
  EXPECT_EQ(people.RecordCount(), 8);
  EXPECT_TRUE(people.FindKey({TVariant(std::u16string(u"Szeged"))}));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Éva");
}

// The three key buffers: the search key and the range's ends are edited through the fields
// in dsSetKey, kept by Post (or any move), put back by Cancel.
TEST(BdxTableTest, KeyBuffers) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  auto name = [&] { return people.FieldByName("NAME").AsString(); };
  auto city = [&](const std::u16string& Value) { people.FieldByName("CITY").SetAsString(Value); };
  EXPECT_EQ(ErrorOf([&] { people.SetKey(); }), "No index selected");
  people.SetIndexFieldNames("CITY;NAME");
  people.SetKey();
  EXPECT_EQ(people.State(), dbframework::dsSetKey);
  EXPECT_TRUE(people.FieldByName("NAME").IsNull());  // the key, not the row
  city(u"Pécs");
  people.FieldByName("NAME").SetAsString(u"Béla");
  ASSERT_TRUE(people.GotoKey());
  EXPECT_EQ(people.State(), dbframework::dsBrowse);
  EXPECT_EQ(name(), u"Béla");
  // A partial key finds the first row of its leading columns; a missing key moves nothing.
  people.SetKey();
  city(u"Szeged");
  ASSERT_TRUE(people.GotoKey());
  EXPECT_EQ(name(), u"Éva");
  people.SetKey();
  city(u"Budapest");
  EXPECT_FALSE(people.GotoKey());
  EXPECT_EQ(name(), u"Éva");
  // Nearest: the first key not less; past every key the dataset stands at its end.
  people.SetKey();
  city(u"H");
  people.GotoNearest();
  EXPECT_EQ(name(), u"Anna");
  people.FindNearest({TVariant(std::u16string(u"Z"))});
  EXPECT_TRUE(people.Eof());
  // EditKey shows the key kept; Cancel drops what was typed since; a move keeps the key.
  people.SetKey();
  city(u"Győr");
  people.First();
  people.EditKey();
  EXPECT_EQ(people.FieldByName("CITY").AsString(), u"Győr");
  city(u"Szeged");
  people.Cancel();
  ASSERT_TRUE(people.GotoKey());
  EXPECT_EQ(name(), u"Csaba");
  // The range's ends: from Győr to Pécs, then to Győr only, then from Pécs on.
  people.SetRangeStart();
  city(u"Győr");
  people.SetRangeEnd();
  city(u"Pécs");
  people.ApplyRange();
  EXPECT_EQ(people.RecordCount(), 6);
  people.EditRangeEnd();
  city(u"Győr");
  people.ApplyRange();
  EXPECT_EQ(f.Names(people), (std::vector<std::u16string>{u"Csaba", u"Ödön", u"Zoltán"}));
  people.SetRangeStart();
  city(u"Pécs");
  people.SetRangeEnd();
  people.ApplyRange();
  EXPECT_EQ(people.RecordCount(), 5);
  people.CancelRange();
  EXPECT_EQ(people.RecordCount(), 8);
}

TEST(BdxTableTest, MasterDetailFollowsTheMastersRow) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  people.Close();
  TBdxTable cities;
  cities.SetDatabaseName("Tables");
  cities.SetTableName("cities");
  cities.FieldDefsBdx().Add("CITY", dtString, 20);
  cities.IndexDefs() = {{"byCity", "CITY", true}};
  cities.Collation = "Hungarian_CI_AS";
  cities.CreateTable();
  cities.SetIndexName("byCity");
  cities.Open();
  for (const char16_t* city : {u"Szeged", u"Győr", u"Eger", u"Pécs"}) {
    cities.Append();
    cities.FieldByName("CITY").SetAsString(city);
    cities.Post();
  }
  dbframework::TDataSource source;
  source.SetDataSet(&cities);
  people.SetMasterSource(&source);
  people.SetMasterFields("CITY");
  people.SetDetailFields("CITY");
  people.Open();
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> seen;
  for (cities.First(); !cities.Eof(); cities.Next())
    seen.emplace_back(cities.FieldByName("CITY").AsString(), f.Names(people));
  const std::vector<std::pair<std::u16string, std::vector<std::u16string>>> expected = {
      {u"Eger", {}},
      {u"Győr", {u"Ödön", u"Zoltán", u"Csaba"}},
      {u"Pécs", {u"Anna", u"Béla", u"Oszkár"}},
      {u"Szeged", {u"Őrs", u"Éva"}}};
  EXPECT_EQ(seen, expected);
  cities.First();
  EXPECT_EQ(people.RecordCount(), 0);
  EXPECT_TRUE(people.IsEmpty());
  // A master that closes leaves the detail without rows; unlinked, every row is back.
  cities.Close();
  EXPECT_EQ(people.RecordCount(), 0);
  people.SetMasterSource(nullptr);
  EXPECT_EQ(people.RecordCount(), 8);
}

TEST(BdxTableTest, TextColumnsUseTheirCollationsCodePage) {
  TableFixture f;
  // 'ő' exists only in the Hungarian code page 1250, 'Æ' only in the engine's own 1252.
  f.Database.Execute(
      "CREATE TABLE mixed (HU VARCHAR(10) COLLATE Hungarian_CI_AS, OWN VARCHAR(10))");
  TBdxTable mixed;
  mixed.SetDatabaseName("Tables");
  mixed.SetTableName("mixed");
  mixed.Open();
  mixed.Append();
  mixed.FieldByName("HU").SetAsString(u"tő");
  mixed.FieldByName("OWN").SetAsString(u"Æble");
  mixed.Post();
  mixed.Close();
  mixed.Open();
  EXPECT_EQ(mixed.FieldByName("HU").AsString(), u"tő");
  EXPECT_EQ(mixed.FieldByName("OWN").AsString(), u"Æble");
}

TEST(BdxTableTest, EmptyAndDeleteTheTable) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  EXPECT_THROW(people.EmptyTable(), dbframework::EDatabaseError);  // only while closed
  people.Close();
  people.EmptyTable();
  people.Open();
  EXPECT_EQ(people.RecordCount(), 0);
  EXPECT_TRUE(people.Eof());
  people.Close();
  people.AddIndex("byId", "ID", true);
  people.Open();
  EXPECT_EQ(people.IndexDefs().size(), 4u);
  people.Close();
  people.DeleteIndex("byId");
  people.DeleteTable();
  EXPECT_FALSE(people.Exists());
  EXPECT_THROW(people.Open(), std::exception);
}

// With an OnFilterRecord handler, Locate finds the first row that both holds the values and
// passes the handler.
TEST(BdxTableTest, LocateAsksTheFilterHandler) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  people.SetIndexName("byName");
  const std::vector<TVariant> pecs{TVariant(std::u16string(u"pécs"))};
  ASSERT_TRUE(people.Locate("CITY", pecs, dbframework::loCaseInsensitive));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Anna");
  std::vector<std::u16string> asked;
  people.OnFilterRecord = [&](dbframework::TDataSet& DataSet, bool& Accept) {
    asked.push_back(DataSet.FieldByName("CITY").AsString());
    Accept = DataSet.FieldByName("NAME").AsString()[0] != u'A';
  };
  people.SetFiltered(true);
  people.First();
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Béla");
  people.Last();
  asked.clear();
  ASSERT_TRUE(people.Locate("CITY", pecs, dbframework::loCaseInsensitive));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Béla");
  // Only rows of the condition were shown to the handler.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), u"Pécs"), std::ssize(asked));
  EXPECT_FALSE(people.Locate("NAME", {TVariant(std::u16string(u"Anna"))}, 0));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Béla");
  // The engine's filter text narrows the locate too.
  people.SetFilterText("CITY = 'Szeged'");
  EXPECT_FALSE(people.Locate("CITY", pecs, dbframework::loCaseInsensitive));
  people.SetFilterText("");
  EXPECT_EQ(people.RecordCount(), 7);
}

// Another cursor deletes: a buffer of the deleted row is marked deleted, a buffer of a row
// that took the deleted row's number follows it.
TEST(BdxTableTest, DeletesOfAnotherCursorReachTheBuffers) {
  TableFixture f;
  TBdxTable people, other;
  f.MakePeople(people);
  other.SetDatabaseName("Tables");
  other.SetTableName("people");
  other.Open();
  ASSERT_TRUE(other.Locate("NAME", {TVariant(std::u16string(u"Anna"))}, 0));
  int32_t annaId = *reinterpret_cast<const int32_t*>(other.GetBookmark().data());
  people.Last();
  const std::u16string lastName = people.FieldByName("NAME").AsString();
  int32_t lastId = *reinterpret_cast<const int32_t*>(people.GetBookmark().data());
  ASSERT_NE(annaId, lastId);
  other.Delete();
  EXPECT_EQ(other.RecordCount(), 7);
  // The row under people's cursor keeps its values and can still be edited by its id.
  int32_t idNow = *reinterpret_cast<const int32_t*>(people.GetBookmark().data());
  EXPECT_TRUE(idNow == lastId || idNow == annaId) << idNow;
  people.Edit();
  people.FieldByName("CITY").SetAsString(u"Eger");
  people.Post();
  ASSERT_TRUE(other.Locate("NAME", {TVariant(lastName)}, 0));
  EXPECT_EQ(other.FieldByName("CITY").AsString(), u"Eger");

  // A row deleted under a buffer is refused for editing.
  ASSERT_TRUE(people.Locate("NAME", {TVariant(std::u16string(u"Béla"))}, 0));
  ASSERT_TRUE(other.Locate("NAME", {TVariant(std::u16string(u"Béla"))}, 0));
  other.Delete();
  EXPECT_EQ(ErrorOf([&] { people.Edit(); }), "This record has been deleted");
}

// KeyExclusive leaves the key's own rows out of a range and moves GotoNearest past them;
// KeyFieldCount uses only the leading columns of the key given.
TEST(BdxTableTest, ExclusiveKeysAndKeyFieldCounts) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  auto city = [&](const std::u16string& Value) { people.FieldByName("CITY").SetAsString(Value); };
  people.SetIndexFieldNames("CITY;NAME");
  EXPECT_EQ(ErrorOf([&] { people.SetKeyExclusive(true); }), "Dataset not in edit or insert mode");
  struct Case {
    bool StartExclusive, EndExclusive;
    std::vector<std::u16string> Names;
  };
  // Ödön of Győr is record 1: an exclusive end must leave out record 1 as well.
  const Case cases[] = {
      {false, false, {u"Csaba", u"Ödön", u"Zoltán", u"Anna", u"Béla", u"Oszkár"}},
      {true, false, {u"Anna", u"Béla", u"Oszkár"}},
      {false, true, {u"Csaba", u"Ödön", u"Zoltán"}},
      {true, true, {}},
  };
  for (const Case& c : cases) {
    people.SetRangeStart();
    city(u"Győr");
    people.SetKeyExclusive(c.StartExclusive);
    people.SetRangeEnd();
    city(u"Pécs");
    people.SetKeyExclusive(c.EndExclusive);
    people.ApplyRange();
    EXPECT_EQ(f.Names(people), c.Names) << c.StartExclusive << c.EndExclusive;
  }
  // Cancel puts the key's flags back as well; EditRangeStart keeps them.
  people.EditRangeStart();
  EXPECT_TRUE(people.KeyExclusive());
  people.SetKeyExclusive(false);
  people.Cancel();
  people.EditRangeStart();
  EXPECT_TRUE(people.KeyExclusive());
  people.Cancel();
  people.CancelRange();

  // Whole keys: exclusive bounds leave out exactly the rows of that key.
  people.SetRangeStart();
  city(u"Győr");
  people.FieldByName("NAME").SetAsString(u"Ödön");
  people.SetKeyExclusive(true);
  people.SetRangeEnd();
  city(u"Pécs");
  people.FieldByName("NAME").SetAsString(u"Béla");
  people.SetKeyExclusive(true);
  people.ApplyRange();
  EXPECT_EQ(f.Names(people), (std::vector<std::u16string>{u"Zoltán", u"Anna"}));
  people.CancelRange();

  // Nearest: not less, or with an exclusive key greater.
  people.SetKey();
  city(u"Pécs");
  people.GotoNearest();
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Anna");
  people.EditKey();
  people.SetKeyExclusive(true);
  people.GotoNearest();
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Éva");
  // A key field count of 1 searches by the city alone, whatever the name says.
  people.SetKey();
  city(u"Szeged");
  people.FieldByName("NAME").SetAsString(u"Nobody");
  EXPECT_FALSE(people.GotoKey());
  people.EditKey();
  people.SetKeyFieldCount(1);
  EXPECT_EQ(people.KeyFieldCount(), 1);
  EXPECT_TRUE(people.GotoKey());
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Éva");
}

// Renaming takes the component along; the definitions follow the table name unless
// StoreDefs keeps them; LangDriver names the language of a table made without Collation;
// a table whose index cannot be made is not left behind.
TEST(BdxTableTest, RenameDefinitionsAndLanguage) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  people.Close();
  people.RenameTable("persons");
  EXPECT_EQ(people.TableName(), "persons");
  people.Open();
  EXPECT_EQ(people.RecordCount(), 8);
  EXPECT_EQ(people.LangDriver, "Hungarian_CI_AS");
  people.Close();
  TBdxTable cities;
  cities.SetDatabaseName("Tables");
  cities.SetTableName("cities");
  cities.FieldDefsBdx().Add("CITY", dtString, 20);
  cities.CreateTable();
  EXPECT_EQ(ErrorOf([&] { people.RenameTable("cities"); }).rfind("Renaming table persons: ", 0),
            0u);
  EXPECT_EQ(people.TableName(), "persons");

  // Another name drops the definitions; with StoreDefs they make a copy of the table.
  TBdxTable copy;
  copy.SetDatabaseName("Tables");
  copy.SetTableName("persons");
  copy.Open();
  copy.Close();
  EXPECT_EQ(copy.FieldDefsBdx().Count(), 4);
  copy.StoreDefs = true;
  copy.SetTableName("persons2");
  copy.LangDriver = "Hungarian_CI_AS";
  copy.Collation.clear();
  copy.CreateTable();
  copy.Open();
  EXPECT_EQ(copy.Collation, "Hungarian_CI_AS");
  EXPECT_EQ(copy.IndexDefs().size(), 3u);
  copy.Close();
  copy.StoreDefs = false;
  copy.SetTableName("persons3");
  EXPECT_EQ(copy.FieldDefsBdx().Count(), 0);
  EXPECT_TRUE(copy.IndexDefs().empty());

  TBdxTable broken;
  broken.SetDatabaseName("Tables");
  broken.SetTableName("broken");
  broken.FieldDefsBdx().Add("A", dtInteger);
  broken.IndexDefs() = {{"byB", "B", false}};
  EXPECT_THROW(broken.CreateTable(), std::exception);
  EXPECT_FALSE(broken.Exists());
}

// A row with values in one call, through the table and through a live query: the values
// fill the fields in their order (null leaves a field empty, missing ones stay empty), and a
// row that cannot be made is cancelled, leaving the dataset browsing and the table as it was.
TEST(BdxTableTest, AppendAndInsertRecordWithValues) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  auto text = [](const char16_t* Value) { return TVariant(std::u16string(Value)); };
  people.AppendRecord({TVariant(int32_t{9}), text(u"Gábor"), text(u"Eger"), text(u"jegyzet")});
  EXPECT_EQ(people.State(), dbframework::dsBrowse);
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Gábor");
  people.First();
  people.InsertRecord({TVariant(int32_t{10}), text(u"Hedvig")});
  people.AppendRecord({TVariant(int32_t{11}), TVariant{}, text(u"Eger")});
  EXPECT_EQ(people.RecordCount(), 11);

  struct Refused {
    std::vector<TVariant> Values;
    std::string Error;
  };
  const Refused refused[] = {
      {{TVariant(int32_t{12}), text(u"a"), text(u"b"), text(u"c"), text(u"d")},
       "Too many values: 5 for 4 fields"},
      {{TVariant{}, text(u"Nobody")}, "\"Integer\" does not accept NULL values"},
      {{text(u"tizenkettő")}, "'tizenkettő' is not a valid integer value"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(ErrorOf([&] { people.AppendRecord(r.Values); }), r.Error);
    EXPECT_EQ(people.State(), dbframework::dsBrowse);
  }
  people.Close();
  people.Open();
  EXPECT_EQ(people.RecordCount(), 11);
  ASSERT_TRUE(people.Locate("ID", {TVariant(int32_t{9})}, 0));
  EXPECT_EQ(people.FieldByName("NOTE").AsString(), u"jegyzet");
  ASSERT_TRUE(people.Locate("ID", {TVariant(int32_t{10})}, 0));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Hedvig");
  EXPECT_TRUE(people.FieldByName("CITY").IsNull());
  ASSERT_TRUE(people.Locate("ID", {TVariant(int32_t{11})}, 0));
  EXPECT_TRUE(people.FieldByName("NAME").IsNull());
  EXPECT_EQ(people.FieldByName("CITY").AsString(), u"Eger");

  people.Close();
  people.AddIndex("byId", "ID", true);
  people.Open();
  bdxquery::TBdxQuery eger;
  eger.SetDatabaseName("Tables");
  eger.SQL().Add("SELECT * FROM people WHERE CITY = 'Eger'");
  eger.Open();
  ASSERT_TRUE(eger.CanModify());
  eger.InsertRecord({TVariant(int32_t{12}), text(u"Irén"), text(u"Eger")});
  EXPECT_EQ(eger.FieldByName("NAME").AsString(), u"Irén");
  // The engine refuses the second row of ID 9 when it is posted.
  EXPECT_EQ(ErrorOf([&] {
              eger.AppendRecord({TVariant(int32_t{9}), text(u"Again")});
            }),
            "Adding record: Record violates unique constraint. Records must be unique with "
            "respect to \"ID\"");
  EXPECT_EQ(eger.State(), dbframework::dsBrowse);
  people.Refresh();
  EXPECT_EQ(people.RecordCount(), 12);
  ASSERT_TRUE(people.Locate("ID", {TVariant(int32_t{12})}, 0));
  EXPECT_EQ(people.FieldByName("NAME").AsString(), u"Irén");
}

// A read lock keeps another session from locking for writing, a write lock from any
// lock; a lock ends with its unlock or with the table's closing.
TEST(BdxTableTest, TableLocksOfTwoSessions) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  TBdxDatabase second;
  second.SetName("Second");
  second.SetLocation(f.Dir.Path().string());
  second.Open();
  TBdxTable other;
  other.SetDatabaseName("Second");
  other.SetTableName("people");
  other.Open();
  people.LockTable(ltReadLock);
  other.LockTable(ltReadLock);  // readers share
  EXPECT_NE(ErrorOf([&] { other.LockTable(ltWriteLock); }).find("The database table is locked"),
            std::string::npos);
  people.UnlockTable(ltReadLock);
  other.LockTable(ltWriteLock);
  EXPECT_THROW(people.LockTable(ltReadLock), std::exception);
  // The write lock's holder writes and reads on.
  other.Edit();
  other.FieldByName("CITY").SetAsString(u"Eger");
  other.Post();
  EXPECT_EQ(other.FieldByName("CITY").AsString(), u"Eger");
  other.Close();
  people.LockTable(ltWriteLock);
  people.UnlockTable(ltWriteLock);
  people.UnlockTable(ltWriteLock);  // not held any more: nothing to do
  people.Refresh();
  EXPECT_TRUE(people.Locate("CITY", {TVariant(std::u16string(u"Eger"))}, 0));
}

// Batch moves: a copy of a query's rows, then updates, appends and deletions matched by
// the current index.
TEST(BdxTableTest, BatchMoves) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  bdxquery::TBdxQuery query;
  query.SetDatabaseName("Tables");
  query.SQL().Add("SELECT ID, NAME, CITY FROM people WHERE CITY = 'Pécs'");
  TBdxTable copy;
  copy.SetDatabaseName("Tables");
  copy.SetTableName("pecs");
  EXPECT_EQ(copy.BatchMove(query, batCopy), 3);
  EXPECT_EQ(f.Names(copy), (std::vector<std::u16string>{u"Anna", u"Béla", u"Oszkár"}));
  EXPECT_EQ(copy.FieldDefsBdx().Count(), 3);

  // Keyed by NAME: Anna and Béla move to Szeged, Oszkár goes, and Éva joins.
  people.Close();
  people.SetIndexName("byName");
  people.Open();
  EXPECT_EQ(ErrorOf([&] { copy.BatchMove(people, batUpdate); }), "No index selected");
  copy.Close();
  copy.IndexDefs() = {{"byName", "NAME", true}};
  copy.StoreDefs = true;
  copy.AddIndex("byName", "NAME", true);
  copy.SetIndexName("byName");
  copy.Open();
  people.SetRange({TVariant(std::u16string(u"A"))}, {TVariant(std::u16string(u"C"))});
  people.First();
  people.Edit();
  people.FieldByName("CITY").SetAsString(u"Szeged");
  people.Post();
  EXPECT_EQ(copy.BatchMove(people, batUpdate), 2);  // Anna and Béla are in both
  people.SetRange({TVariant(std::u16string(u"É"))}, {TVariant(std::u16string(u"Éva"))});
  EXPECT_EQ(copy.BatchMove(people, batAppendUpdate), 1);
  people.SetRange({TVariant(std::u16string(u"O"))}, {TVariant(std::u16string(u"Oszkár"))});
  EXPECT_EQ(copy.BatchMove(people, batDelete), 1);
  std::vector<std::u16string> rows;
  for (copy.First(); !copy.Eof(); copy.Next())
    rows.push_back(copy.FieldByName("NAME").AsString() + u"/" +
                   copy.FieldByName("CITY").AsString());
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"Anna/Szeged", u"Béla/Pécs", u"Éva/Szeged"}));
}

// No full-text index can be made or searched: each use answers the engine's error, and a
// table asked for with one is not left behind.
TEST(BdxTableTest, FullTextAnswersTheEnginesError) {
  TableFixture f;
  TBdxTable people;
  f.MakePeople(people);
  people.WordFilter();
  const std::string notSupported = "This feature is not supported";
  EXPECT_NE(ErrorOf([&] { people.SetWordFilter("Pécs"); }).find(notSupported), std::string::npos);
  people.Close();
  EXPECT_NE(
      ErrorOf([&] { people.AddFulltextIndex("words", "NAME;NOTE", "dict"); }).find(notSupported),
      std::string::npos);
  EXPECT_THROW(people.DeleteFulltextIndex("words"), std::exception);
  TBdxTable notes;
  notes.SetDatabaseName("Tables");
  notes.SetTableName("notes");
  notes.FieldDefsBdx().Add("NOTE", dtMemo);
  notes.FulltextIndexDefs() = {{"words", "NOTE", "dict"}};
  EXPECT_NE(ErrorOf([&] { notes.CreateTable(); }).find(notSupported), std::string::npos);
  EXPECT_FALSE(notes.Exists());
}

}  // namespace
}  // namespace brindex::bdxdataset
