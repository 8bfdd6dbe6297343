// The engine cursor over a table and over a query's result: navigation codes, orders,
// ranges, master-detail links, the filter kinds with posting under a static filter,
// Locate, marks, blobs and the bulk operations.
#include <gtest/gtest.h>

#include "BdxCursor.h"
#include "QueryTestSupport.h"

namespace brindex::querytest {
namespace {

using Texts = std::vector<std::u16string>;

// Fixture over the inherited query database: a table szavak of six rows, where the text NULL
// stands for a missing value (Csiga has no N, ÁLOM no LEIRAS), with non-unique indexes on SZO and
// N. FWords keeps the table's relation index, which every test opens a cursor on.
class BdxCursorTest : public QueryDatabase {
 protected:
  void SetUp() override {
    // Set before any table is made, so it holds for szavak and for the tables the tests make
    // later.
    FServices.FAutoCreateIndexes = false;
    TBdxBaseTable& words =
        MakeTable(u"szavak",
                  {ColumnSpec(u"ID", ctInteger, false), ColumnSpec(u"SZO", ctString, true, 40),
                   ColumnSpec(u"N", ctInteger), ColumnSpec(u"LEIRAS", ctMemo)},
                  {{u"1", u"cukor", u"3", u"édes fehér por"},
                   {u"2", u"Csiga", u"NULL", u"lassú állat"},
                   {u"3", u"alma", u"1", u"piros gyümölcs"},
                   {u"4", u"ÁLOM", u"2", u"NULL"},
                   {u"5", u"dzsungel", u"3", u"sűrű erdő"},
                   {u"6", u"cérna", u"5", u"fehér fonal"}});
    ASSERT_GE(words.CreateIndex(u"SZO", u"SZO", false, 1000, nullptr), 0)
        << FServices.LastErrorMsg();
    ASSERT_GE(words.CreateIndex(u"N", u"N", false, 1000, nullptr), 0);
    FWords = words.RltnIdx();
  }

  // EXPECT rather than ASSERT, so a cursor that failed to open is still returned and the test goes
  // on to report what follows.
  std::unique_ptr<TBdxCursor> Open(int RltnIdx) {
    auto cursor = std::make_unique<TBdxCursor>(FDatabase, RltnIdx, u"test");
    EXPECT_EQ(cursor->Open(), 0) << FServices.LastErrorMsg();
    return cursor;
  }

  // The column's texts of every row from the first to the last.
  static Texts Column(TBdxCursor& Cursor, int FieldNo) {
    // First answers 1 and Next 0 on success and both answer -11 past the end, so the loop stops on
    // the first negative code and an empty cursor gives an empty list.
    Texts texts;
    for (int32_t r = Cursor.First(); r >= 0; r = Cursor.Next()) {
      std::u16string text;
      // The field number counts from 1 in the cursor's relation.
      Cursor.GetRecordField(FieldNo, text);
      texts.push_back(text);
    }
    return texts;
  }

  int FWords = 0;
};

TEST_F(BdxCursorTest, NavigationAnswersTheHandleCodes) {
  auto cursor = Open(FWords);
  // From record 2, MoveBy(3) lands on 5; MoveBy(5) from 5 would pass record 6 and answers -11.
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_EQ(cursor->First(), 1);
  EXPECT_EQ(cursor->GetRecordNo(), 1);
  EXPECT_EQ(cursor->Next(), 0);
  EXPECT_EQ(cursor->MoveBy(3), 0);
  EXPECT_EQ(cursor->GetRecordNo(), 5);
  EXPECT_EQ(cursor->MoveBy(5), -11);
  EXPECT_EQ(cursor->Last(), 1);
  EXPECT_EQ(cursor->Next(), -11);
  EXPECT_EQ(cursor->SetRecordNo(3), 3);
  EXPECT_EQ(cursor->GetSequenceNo(), 3);
  // A record number out of range is refused and the position stays on 3; -1 is accepted and leaves
  // the cursor on no record.
  EXPECT_EQ(cursor->SetRecordNo(99), -11);
  EXPECT_EQ(cursor->GetRecordNo(), 3);  // back where it was
  EXPECT_EQ(cursor->SetRecordNo(-2), -11);
  EXPECT_EQ(cursor->SetRecordNo(-1), 0);
  EXPECT_EQ(cursor->GetRecordNo(), -1);
  EXPECT_EQ(cursor->SetSequenceNo(2), 2);
  EXPECT_EQ(cursor->GetRecordNo(), 2);
  EXPECT_TRUE(cursor->CanModify());

  // The buffer is sized from the relation; a one-byte buffer is refused with -103 instead of being
  // filled.
  std::vector<uint8_t> record(static_cast<size_t>(cursor->Relation().GetRecordSize()));
  EXPECT_EQ(cursor->GetRecord(record.data(), static_cast<int32_t>(record.size())), 0);
  EXPECT_EQ(cursor->Relation().GetAsStringW(record.data(), 2), u"Csiga");
  EXPECT_EQ(cursor->GetRecord(record.data(), 1), -103);

  MakeTable(u"ures", {ColumnSpec(u"A", ctInteger)}, {});
  // An empty table answers -11 for both First and Last.
  auto empty = Open(FDatabase.OpenTable(u"ures"));
  EXPECT_EQ(empty->First(), -11);
  EXPECT_EQ(empty->Last(), -11);
  EXPECT_EQ(empty->GetRecordCount(), 0);
}

TEST_F(BdxCursorTest, OrdersAndRanges) {
  auto cursor = Open(FWords);
  EXPECT_EQ(cursor->SetIndex(u"SZO", false), 0);
  // The SZO index sorts under the table's collation: cs after cu, ÁLOM beside alma. Descending,
  // dzsungel comes first.
  EXPECT_EQ(Column(*cursor, 2),
            (Texts{u"alma", u"ÁLOM", u"cérna", u"cukor", u"Csiga", u"dzsungel"}));
  EXPECT_EQ(cursor->SetIndex(u"SZO", true), 0);
  EXPECT_EQ(Column(*cursor, 2).front(), u"dzsungel");
  EXPECT_EQ(cursor->SetIndex(u"nincs", false), -16);
  // A sort order gets an index of its own when none fits.
  EXPECT_EQ(cursor->SetSortOrder(u"-N,ID"), 0) << FServices.LastErrorMsg();
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"6", u"1", u"5", u"4", u"3", u"2"}));
  EXPECT_EQ(cursor->SetSortOrder(u"NINCS"), -6);

  EXPECT_EQ(cursor->SetIndex(u"N", false), 0);
  // Both bounds are inclusive on the current index N: records 4 (N 2), then 1 and 5 (N 3) in
  // record order.
  EXPECT_EQ(cursor->SetUserRange(u"2", u"3"), 0) << FServices.LastErrorMsg();
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"4", u"1", u"5"}));
  // The range stays when the position is refreshed and goes with ClearUserRange.
  EXPECT_EQ(cursor->Refresh(true), 0);
  EXPECT_EQ(Column(*cursor, 1).size(), 3u);
  EXPECT_EQ(cursor->ClearUserRange(), 0);
  EXPECT_EQ(Column(*cursor, 1).size(), 6u);
}

TEST_F(BdxCursorTest, DetailFollowsItsMaster) {
  TBdxBaseTable& signs =
      MakeTable(u"jelek", {ColumnSpec(u"SZOID", ctInteger), ColumnSpec(u"JEL", ctString, true, 10)},
                {{u"1", u"x"}, {u"3", u"y"}, {u"3", u"z"}, {u"9", u"w"}});
  ASSERT_GE(signs.CreateIndex(u"SZOID", u"SZOID", false, 100, nullptr), 0);
  auto master = Open(FWords);
  auto detail = Open(signs.RltnIdx());
  ASSERT_EQ(master->SetRecordNo(3), 3);
  // Links the detail's SZOID to the master's field 1 (ID); the master's relation is then among the
  // detail's selected files. The master sits on record 3, so the detail shows y and z.
  EXPECT_EQ(detail->SetLink(master.get(), u"SZOID", {1}, false), 0) << FServices.LastErrorMsg();
  EXPECT_TRUE(detail->TableSelFiles().test(static_cast<size_t>(FWords)));
  EXPECT_EQ(Column(*detail, 2), (Texts{u"y", u"z"}));
  master->SetRecordNo(2);
  // The master's record 2 has ID 2, which no sign has: Refresh answers 1 and the detail is empty.
  EXPECT_EQ(detail->Refresh(false), 1);
  EXPECT_EQ(detail->First(), -11);
  master->SetRecordNo(1);
  EXPECT_EQ(Column(*detail, 2), (Texts{u"x"}));
  // A static link keeps the master record it was made for.
  EXPECT_EQ(detail->SetLink(master.get(), u"SZOID", {1}, true), 0);
  master->SetRecordNo(3);
  EXPECT_EQ(Column(*detail, 2), (Texts{u"x"}));
  // A null master removes the link, and all four signs show again.
  EXPECT_EQ(detail->SetLink(nullptr, u"", {}, false), 0);
  EXPECT_EQ(Column(*detail, 2).size(), 4u);
}

TEST_F(BdxCursorTest, FilterKinds) {
  auto cursor = Open(FWords);
  // A user filter waits for ActivateFilter; a bad text is refused.
  EXPECT_EQ(cursor->SetUserSqlFilter(u"N >= 3", 1, false, kFilterStatic), 0);
  EXPECT_EQ(Column(*cursor, 1).size(), 6u);
  EXPECT_EQ(cursor->ActivateFilter(), 0);
  EXPECT_EQ(cursor->ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"1", u"5", u"6"}));
  EXPECT_EQ(cursor->DeactivateFilter(), 0);
  EXPECT_EQ(Column(*cursor, 1).size(), 6u);
  EXPECT_EQ(cursor->SetUserSqlFilter(u"N >>= 3", 1, false, kFilterStatic), -44);

  // Incremental: evaluated on every move, so it sees later changes at once.
  EXPECT_EQ(cursor->SetUserSqlFilter(u"SZO LIKE 'c%'", 1, true, kFilterIncremental), 0);
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"1", u"2", u"6"}));
  EXPECT_FALSE(cursor->IsSequenced());

  // Bookmark filters: collected, then intersected or appended.
  EXPECT_EQ(cursor->DeactivateFilter(), 0);
  // N = 3 collects records 1 and 5, ID < 5 keeps 1, and ID = 6 adds 6, giving 1 and 6.
  EXPECT_EQ(cursor->SetUserSqlFilter(u"N = 3", 1, false, kFilterBookmarksReplace), 0);
  EXPECT_EQ(cursor->SetUserSqlFilter(u"ID < 5", 1, false, kFilterBookmarksIntersect), 0);
  EXPECT_EQ(cursor->SetUserSqlFilter(u"ID = 6", 1, false, kFilterBookmarksAppend), 0);
  EXPECT_EQ(cursor->ActivateFilter(), 0);
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"1", u"6"}));

  // Words in any of the text columns, letter case ignored; "%" is only itself.
  EXPECT_EQ(cursor->DeactivateFilter(), 0);
  // An empty column list searches every text column: FEHÉR matches fehér in records 1 and 6.
  EXPECT_EQ(cursor->SetWordFilter(u"FEHÉR", u"", true), 0) << FServices.LastErrorMsg();
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"1", u"6"}));
  EXPECT_EQ(cursor->SetWordFilter(u"fehér fonal", u"LEIRAS", true), 0);
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"6"}));
  // "%" is searched as a plain character, which no text holds, so the filtered cursor is empty; an
  // unknown column is refused with -44.
  EXPECT_EQ(cursor->SetWordFilter(u"%", u"SZO;LEIRAS", true), 0);
  EXPECT_EQ(cursor->First(), -11);
  EXPECT_EQ(cursor->SetWordFilter(u"x", u"NINCS", true), -44);
}

TEST_F(BdxCursorTest, PostingUnderAStaticFilterKeepsItUpToDate) {
  auto cursor = Open(FWords);
  ASSERT_EQ(cursor->SetIndex(u"SZO", false), 0);
  // Static filter with SZO order: of N >= 3 (records 1, 5, 6) the order is cérna, cukor, dzsungel.
  ASSERT_EQ(cursor->SetUserSqlFilter(u"N >= 3", 1, true, kFilterStatic), 0);
  EXPECT_EQ(Column(*cursor, 2), (Texts{u"cérna", u"cukor", u"dzsungel"}));
  // An appended record that passes joins the list in the cursor's order.
  ASSERT_EQ(cursor->Append(), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(1, u"7"), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(2, u"bab"), 0);
  // The narrow-string setter fills the integer field as well as the wide one does.
  ASSERT_EQ(cursor->SetFieldAsString(3, "4"), 0);
  EXPECT_EQ(cursor->AppendConfirm(), 0) << FServices.LastErrorMsg();
  // The appended record gets the next record number, 7, and with N 4 it passes the filter and
  // sorts first as bab.
  EXPECT_EQ(cursor->GetRecordNo(), 7);
  EXPECT_EQ(Column(*cursor, 2), (Texts{u"bab", u"cérna", u"cukor", u"dzsungel"}));
  // An edited record that no longer passes leaves it; the cursor goes to the next row.
  ASSERT_EQ(cursor->SetRecordNo(1), 1);
  ASSERT_EQ(cursor->Edit(), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(3, u"0"), 0);
  // Record 1 (cukor) gets N 0 and drops out; the cursor moves to dzsungel, the next row in SZO
  // order.
  EXPECT_EQ(cursor->EditConfirm(), 0);
  std::u16string text;
  cursor->GetRecordField(2, text);
  EXPECT_EQ(text, u"dzsungel");
  EXPECT_EQ(Column(*cursor, 2), (Texts{u"bab", u"cérna", u"dzsungel"}));
  // Confirming or cancelling what is not going on.
  EXPECT_EQ(cursor->EditConfirm(), -57);
  EXPECT_EQ(cursor->AppendConfirm(), -57);
  EXPECT_EQ(cursor->AppendCancel(), -57);
  ASSERT_EQ(cursor->Edit(), 0);
  EXPECT_EQ(cursor->AppendConfirm(), -57);
  EXPECT_EQ(cursor->EditCancel(), 0);
  // A unique key refused on post.
  TBdxBaseTable& table = *FTables.front();
  ASSERT_GE(table.CreateIndex(u"ID", u"ID", true, 100, nullptr), 0);
  ASSERT_EQ(cursor->Append(), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(1, u"7"), 0);
  EXPECT_EQ(cursor->AppendConfirm(), -25);
  EXPECT_EQ(cursor->AppendCancel(), 0);
}

TEST_F(BdxCursorTest, LocateFindsTheFirstHitVisibleThroughTheCursor) {
  auto cursor = Open(FWords);
  ASSERT_EQ(cursor->SetRecordNo(2), 2);
  // Mode 0 only answers; mode 5 moves; 16 ignores letter case.
  EXPECT_EQ(cursor->Locate(u"SZO = 'alma'", 1, 0), 1);
  EXPECT_EQ(cursor->GetRecordNo(), 2);
  EXPECT_EQ(cursor->Locate(u"SZO = 'alma'", 1, kLocateMove), 1);
  EXPECT_EQ(cursor->GetRecordNo(), 3);
  // Record 1 has N 3 but ID 1, so the hit is record 5.
  EXPECT_EQ(cursor->Locate(u"N = 3 AND ID > 1", 1, kLocateMove), 1);
  EXPECT_EQ(cursor->GetRecordNo(), 5);
  EXPECT_EQ(cursor->Locate(u"SZO = 'nincs'", 1, kLocateMove), 0);
  EXPECT_EQ(cursor->GetRecordNo(), 5);
  // A condition that does not parse answers 212, not a negative code.
  EXPECT_EQ(cursor->Locate(u"SZO = = 'x'", 1, kLocateMove), 212);
  EXPECT_EQ(cursor->Locate(u"SZO = 'x'", 0, kLocateMove), 212);
  // A hit must also pass the cursor's own filter.
  ASSERT_EQ(cursor->SetUserSqlFilter(u"ID > 1", 1, true, kFilterIncremental), 0);
  // Under the filter ID > 1 cukor (ID 1) cannot be found, though it matches 'cu%'.
  EXPECT_EQ(cursor->Locate(u"N = 3", 1, kLocateMove), 1);
  EXPECT_EQ(cursor->GetRecordNo(), 5);
  EXPECT_EQ(cursor->Locate(u"SZO LIKE 'cu%'", 1, kLocateMove), 0);
}

TEST_F(BdxCursorTest, MarksFollowTheirRecords) {
  auto cursor = Open(FWords);
  for (int32_t recNo : {5, 2, 6}) {
    ASSERT_EQ(cursor->SetRecordNo(recNo), recNo);
    EXPECT_EQ(cursor->Mark(), 0);
  }
  EXPECT_TRUE(cursor->IsMarked());
  // On record 6, the last marked, ToggleMark unmarks and then marks again, so three marks stay.
  EXPECT_EQ(cursor->ToggleMark(), 0);
  EXPECT_FALSE(cursor->IsMarked());
  EXPECT_EQ(cursor->ToggleMark(), 0);
  ASSERT_EQ(cursor->SetIndex(u"SZO", false), 0);
  // Sorting the marks by the current SZO order gives cérna (6), Csiga (2), dzsungel (5); a fourth
  // mark does not exist and answers -11.
  EXPECT_EQ(cursor->SortMarks(), 0);
  EXPECT_EQ(cursor->GotoMark(1), 0);
  EXPECT_EQ(cursor->GetRecordNo(), 6);  // cérna before Csiga and dzsungel
  EXPECT_EQ(cursor->GotoMark(4), -11);
  // Deleting record 1 moves the last record (6) into its place: the mark follows it.
  ASSERT_EQ(cursor->SetRecordNo(1), 1);
  EXPECT_EQ(cursor->DeleteRecord(), 0);
  EXPECT_EQ(cursor->GotoMark(1), 0);
  EXPECT_EQ(cursor->GetRecordNo(), 1);
  // A bookmark filter shows exactly the marks.
  ASSERT_EQ(cursor->SetUserSqlFilter(u"", 1, true, kFilterBookmarksAppend), 0);
  EXPECT_EQ(Column(*cursor, 2), (Texts{u"cérna", u"Csiga", u"dzsungel"}));
  EXPECT_EQ(cursor->DeactivateFilter(), 0);
  auto other = Open(FWords);
  // The three marks pass to other and cursor is left with none; deleting them leaves alma and ÁLOM
  // in record order.
  EXPECT_EQ(other->ExchangeMarks(*cursor), 0);
  EXPECT_EQ(cursor->Marks().Count(), 0);
  EXPECT_EQ(other->DeleteMarkedRecords(), 3);
  EXPECT_EQ(Column(*other, 2), (Texts{u"alma", u"ÁLOM"}));
}

TEST_F(BdxCursorTest, BlobsAndPendingValues) {
  auto cursor = Open(FWords);
  ASSERT_EQ(cursor->SetRecordNo(3), 3);
  int32_t type = -1;
  // The memo is stored as its encoding under the collation, so the blob length and bytes are
  // compared with that encoding, not with the text.
  const std::string stored = TBdxCollation::Get(u"Hungarian_ci_as").Encode(u"piros gyümölcs");
  EXPECT_EQ(cursor->InitGetBlob(4, 0, type), static_cast<int32_t>(stored.size()));
  std::string read(stored.size(), '\0');
  // Reads three bytes from offset 6 into the start of the buffer; PerformGetBlob then reads the
  // whole blob.
  EXPECT_EQ(cursor->GetBlobChunk(6, 3, read.data()), 3);
  EXPECT_EQ(read.substr(0, 3), stored.substr(6, 3));
  EXPECT_EQ(cursor->PerformGetBlob(read.data(), static_cast<int32_t>(read.size())),
            static_cast<int32_t>(stored.size()));
  EXPECT_EQ(read, stored);
  // Field 9 does not exist and answers -10; writing a blob outside an edit answers -57.
  EXPECT_EQ(cursor->InitGetBlob(9, 0, type), -10);

  EXPECT_EQ(cursor->SetBlob(4, "x", 1), -57);
  ASSERT_EQ(cursor->SetRecordNo(4), 4);  // no description yet
  ASSERT_EQ(cursor->Edit(), 0);
  // Field 2 (SZO) is not a blob and is refused with -10.
  EXPECT_EQ(cursor->InitSetBlob(2, 4), -10);
  EXPECT_EQ(cursor->InitSetBlob(4, 5), 0);
  EXPECT_EQ(cursor->SetBlobChunk("álmos", 5), 0);
  EXPECT_EQ(cursor->DoneSetBlob(), 0);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->Relation().GetRecordSize()));
  ASSERT_EQ(cursor->GetRecord(record.data(), static_cast<int32_t>(record.size())), 0);
  // Until EditConfirm the record holds only a pending marker where the blob's block index goes.
  EXPECT_EQ(cursor->Relation().GetBlockIdx(record.data(), 4), TBdxCursor::kPendingBlob);
  EXPECT_EQ(cursor->EditConfirm(), 0);
  std::u16string text;
  EXPECT_EQ(cursor->GetRecordField(4, text), 1);
  EXPECT_EQ(text.size(), 5u);
}

TEST_F(BdxCursorTest, SearchAndReplaceExportAndClone) {
  auto cursor = Open(FWords);
  ASSERT_EQ(cursor->SetUserSqlFilter(u"ID <= 3", 1, true, kFilterStatic), 0);
  // Of the rows with ID <= 3 only cukor's description holds é, so one record changes; both of its
  // é become e, as the LIKE check shows. Field 1 is an integer and is refused with -10.
  EXPECT_EQ(cursor->SearchAndReplace(4, u"é", u"e"), 1);  // cukor's, not cérna's (ID 6)
  EXPECT_EQ(cursor->SearchAndReplace(1, u"1", u"2"), -10);
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE LEIRAS LIKE '%edes%'"), (Texts{u"1"}));

  TBdxBaseTable& copy = MakeTable(
      u"masolat", {ColumnSpec(u"SZO", ctString, true, 40), ColumnSpec(u"LEIRAS", ctMemo)}, {});
  auto target = Open(copy.RltnIdx());
  // The three filtered rows go into masolat, which gets their SZO and LEIRAS values, cukor's
  // already replaced.
  EXPECT_EQ(cursor->ExportInto(*target), 3);
  EXPECT_EQ(Rows(u"SELECT SZO, LEIRAS FROM masolat"),
            (Texts{u"cukor|edes feher por", u"Csiga|lassú állat", u"alma|piros gyümölcs"}));

  ASSERT_EQ(cursor->SetIndex(u"SZO", false), 0);
  auto clone = cursor->CreateClone(u"clone");
  ASSERT_NE(clone, nullptr);
  // The clone starts on no record but keeps the filter and the SZO order: alma, cukor, Csiga.
  EXPECT_EQ(clone->GetRecordNo(), -1);
  EXPECT_EQ(Column(*clone, 2), (Texts{u"alma", u"cukor", u"Csiga"}));
}

TEST_F(BdxCursorTest, OverAQueryResult) {
  TBdxSelect select(FDatabase);
  // Rows with N >= 2 (ÁLOM, cérna, cukor, dzsungel) in SZO order; the cursor opens on the result
  // relation.
  ASSERT_EQ(select.Run(u"SELECT SZO, N FROM szavak WHERE N >= 2 ORDER BY SZO"), 0);
  auto cursor = Open(select.Query()->ResultRltnIdx());
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"ÁLOM", u"cérna", u"cukor", u"dzsungel"}));
  // Matches cukor, letter case ignored; it is the third row of the result.
  EXPECT_EQ(cursor->Locate(u"SZO = 'CUKOR'", 1, kLocateMove | kLocateCaseInsensitive), 1);
  EXPECT_EQ(cursor->GetRecordNo(), 3);
  // The live result writes through to the table.
  ASSERT_EQ(cursor->Edit(), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(2, u"9"), 0);
  EXPECT_EQ(cursor->EditConfirm(), 0) << FServices.LastErrorMsg();
  // Result column 2 is N, and the edit lands in szavak: cukor, ID 1, now has N 9.
  EXPECT_EQ(Rows(u"SELECT N FROM szavak WHERE ID = 1"), (Texts{u"9"}));
  ASSERT_EQ(cursor->SetUserSqlFilter(u"N > 3", 1, true, kFilterStatic), 0);
  // Under N > 3 only cérna (5) and the edited cukor (9) remain.
  EXPECT_EQ(Column(*cursor, 1), (Texts{u"cérna", u"cukor"}));
}

}  // namespace
}  // namespace brindex::querytest
