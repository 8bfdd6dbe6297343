// The result of a grouped query is a table of its own: a cursor edits its rows without
// touching the base tables, running the query again gives the grouped rows back, its
// columns follow the select elements, and it goes with the query.
#include <gtest/gtest.h>

#include "BdxCursor.h"
#include "QueryTestSupport.h"

namespace brindex::querytest {
namespace {

using Texts = std::vector<std::u16string>;

// Each test starts from a fresh database holding one table. Records 12 and 13 share N = 1, and
// records 11 and 14 share N = 3, so every GROUP BY N here gives exactly two groups.
class BdxGroupResultTableTest : public QueryDatabase {
 protected:
  void SetUp() override {
    // Records are stored in the order 11 to 14, which is the order FIRST reads within a group.
    MakeTable(u"szavak",
              {ColumnSpec(u"ID", ctRecordId, false), ColumnSpec(u"SZO", ctString, true, 40),
               ColumnSpec(u"N", ctInteger, false), ColumnSpec(u"LEIRAS", ctMemo)},
              {{u"11", u"cukor", u"3", u"édes fehér por"},
               {u"12", u"Csiga", u"1", u"lassú állat"},
               {u"13", u"alma", u"1", u"piros gyümölcs"},
               {u"14", u"dzsungel", u"3", u"NULL"}});
  }

  // A failed Open is only a non-fatal expectation carrying the session's last error message. The
  // cursor is returned anyway, so the caller's next ASSERT is what stops the test.
  std::unique_ptr<TBdxCursor> Open(int RltnIdx) {
    auto cursor = std::make_unique<TBdxCursor>(FDatabase, RltnIdx, u"test");
    EXPECT_EQ(cursor->Open(), 0) << FServices.LastErrorMsg();
    return cursor;
  }
};

TEST_F(BdxGroupResultTableTest, EditsChangeTheResultTableOnly) {
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"SELECT N, COUNT(*), MIN(SZO), FIRST(LEIRAS) FROM szavak GROUP BY N"), 0)
      << FServices.LastErrorMsg();
  // Group N = 1 holds Csiga and alma. MIN is alma because the order ignores case, and FIRST is
  // record 12's memo. Group N = 3 gives cukor and record 11's memo.
  const Texts grouped{u"1|2|alma|lassú állat", u"3|2|cukor|édes fehér por"};
  ASSERT_EQ(select.Rows(), grouped);
  TBdxRelation& result = *select.Relation();
  // The grouped table is a relation of its own, separate from the intermediate result set.
  EXPECT_NE(&result, static_cast<TBdxRelation*>(select.Result()));
  EXPECT_EQ(result.GetName().substr(0, 14), u"GroupResultSet");

  auto cursor = Open(select.Query()->ResultRltnIdx());
  EXPECT_TRUE(cursor->CanModify());
  ASSERT_EQ(cursor->First(), 1);
  ASSERT_EQ(cursor->Edit(), 0);
  // Field numbers start at 1, so field 2 is COUNT(*), field 3 is MIN(SZO) and field 4 is the FIRST
  // memo. SetBlob writes the memo from 5 raw bytes.
  ASSERT_EQ(cursor->SetFieldAsStringW(2, u"7"), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(3, u"körte"), 0);
  ASSERT_EQ(cursor->SetBlob(4, "kerek", 5), 0) << FServices.LastErrorMsg();
  ASSERT_EQ(cursor->EditConfirm(), 0) << FServices.LastErrorMsg();
  // The last row is the N = 3 group, so deleting it leaves only the edited N = 1 row.
  ASSERT_EQ(cursor->Last(), 1);
  ASSERT_EQ(cursor->DeleteRecord(), 0) << FServices.LastErrorMsg();
  EXPECT_EQ(select.Rows(), (Texts{u"1|7|körte|kerek"}));

  // The base table keeps its rows and memo texts.
  EXPECT_EQ(Rows(u"SELECT SZO, N, LEIRAS FROM szavak WHERE N = 1 ORDER BY SZO"),
            (Texts{u"alma|1|piros gyümölcs", u"Csiga|1|lassú állat"}));
  // Running the query again brings the grouped rows back; the cursor sees them.
  ASSERT_EQ(select.Execute(), 0) << FServices.LastErrorMsg();
  // Execute refills the same table from the base rows, so the edit and the delete are both lost.
  EXPECT_EQ(select.Rows(), grouped);
  // The cursor was opened before the rerun and still reports the refilled count.
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  ASSERT_EQ(cursor->First(), 1);
  std::u16string text;
  ASSERT_EQ(cursor->GetRecordField(3, text), 0);
  EXPECT_EQ(text, u"alma");
}

TEST_F(BdxGroupResultTableTest, DistinctRowsAreEditableToo) {
  TBdxSelect select(FDatabase);
  // ID < 13 keeps records 11 and 12, which give (3, édes fehér por) and (1, lassú állat), sorted
  // by N.
  ASSERT_EQ(select.Run(u"SELECT DISTINCT N, LEIRAS FROM szavak WHERE ID < 13 ORDER BY N"), 0)
      << FServices.LastErrorMsg();
  ASSERT_EQ(select.Rows(), (Texts{u"1|lassú állat", u"3|édes fehér por"}));
  auto cursor = Open(select.Query()->ResultRltnIdx());
  ASSERT_EQ(cursor->First(), 1);
  ASSERT_EQ(cursor->Edit(), 0);
  ASSERT_EQ(cursor->SetFieldAsStringW(1, u"9"), 0);
  ASSERT_EQ(cursor->EditConfirm(), 0) << FServices.LastErrorMsg();
  EXPECT_EQ(select.Rows(), (Texts{u"9|lassú állat", u"3|édes fehér por"}));
  // The value 9 exists only in the result table.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM szavak WHERE N = 9"), (Texts{u"0"}));
}

TEST_F(BdxGroupResultTableTest, CursorsOrderFilterAndSearchGroupedRows) {
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"SELECT N, COUNT(*) AS db, MAX(SZO) AS szo FROM szavak GROUP BY N"), 0)
      << FServices.LastErrorMsg();
  auto cursor = Open(select.Query()->ResultRltnIdx());
  // The minus sign sorts descending on the label szo. The maxima are Csiga for N = 1 and dzsungel
  // for N = 3, so dzsungel comes first.
  ASSERT_EQ(cursor->SetSortOrder(u"-szo"), 0) << FServices.LastErrorMsg();
  ASSERT_EQ(cursor->First(), 1);
  std::u16string text;
  ASSERT_EQ(cursor->GetRecordField(3, text), 0);
  EXPECT_EQ(text, u"dzsungel");
  EXPECT_EQ(cursor->Locate(u"szo = 'CSIGA'", 1, kLocateMove | kLocateCaseInsensitive), 1)
      << FServices.LastErrorMsg();
  ASSERT_EQ(cursor->GetRecordField(1, text), 0);
  EXPECT_EQ(text, u"1");
  ASSERT_EQ(cursor->SetUserSqlFilter(u"N > 2", 1, true, kFilterStatic), 0)
      << FServices.LastErrorMsg();
  EXPECT_EQ(cursor->First(), 1);
  // The static filter leaves only the N = 3 row, so stepping past it returns -11.
  EXPECT_EQ(cursor->Next(), -11);
}

TEST_F(BdxGroupResultTableTest, ColumnsFollowTheSelectElements) {
  struct Case {
    const char16_t* Element;
    const char16_t* Name;
    int16_t Type;
    bool Nullable;
  };
  // Each element becomes column 1 of its result. The Nullable expectation differs from the base
  // column's flag: N is declared non-nullable, yet the N element is expected to be nullable.
  const Case cases[] = {
      {u"N", u"N", ctInteger, true},             // a column reference: nullable
      {u"N AS szam", u"szam", ctInteger, true},  // named by its label
      {u"SZO", u"SZO", ctString, true},          // the base column's definition
      // An auto-increment column under MAX: a 32-bit integer.
      {u"MAX(ID)", u"MAX([ID])", ctInteger, true},
      {u"MIN(SZO)", u"MIN([SZO])", ctString, true},
      {u"FIRST(LEIRAS)", u"FIRST([LEIRAS])", ctMemo, true},
      // Any other expression: of its type, nullable when that is.
      {u"COUNT(*)", u"COUNT(*)", ctInteger, false},
      {u"SUM(N)", u"SUM([N])", ctBigInt, true},
      {u"N + 1", u"[N] + 1", ctBigInt, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.Element));
    TBdxSelect select(FDatabase);
    const std::u16string element = test.Element;
    // Elements without a parenthesis get DISTINCT, so their result is still a grouped table. Note
    // that N + 1 falls into this case.
    const bool aggregate = element.find(u'(') != std::u16string::npos;
    ASSERT_EQ(
        select.Run((aggregate ? u"SELECT " : u"SELECT DISTINCT ") + element + u" FROM szavak"), 0)
        << FServices.LastErrorMsg();
    ASSERT_NE(dynamic_cast<TBdxBaseTable*>(select.Relation()), nullptr);
    const TBdxColumnDef& column = select.Relation()->GetColumnDef(1);
    EXPECT_EQ(column.Name(), test.Name);
    EXPECT_EQ(column.ColumnType(), test.Type);
    EXPECT_EQ(column.Nullable(), test.Nullable);
    if (test.Type == ctString) {
      // String columns keep the base SZO column's size of 40.
      EXPECT_EQ(column.Size(), FTables[0]->GetColumnDef(2).Size());
    }
  }
  // The record IDs per group are 12 and 13 for N = 1, and 11 and 14 for N = 3.
  EXPECT_EQ(Rows(u"SELECT N, MAX(ID), MIN(ID) FROM szavak GROUP BY N"),
            (Texts{u"1|13|12", u"3|14|11"}));
  // Names already used get a number.
  TBdxSelect select(FDatabase);
  // The second N becomes N_1, and the label N on COUNT(*) becomes N_2.
  ASSERT_EQ(select.Run(u"SELECT N, N, COUNT(*) AS N FROM szavak GROUP BY N"), 0);
  EXPECT_EQ(select.Relation()->GetFieldName(2), u"N_1");
  EXPECT_EQ(select.Relation()->GetFieldName(3), u"N_2");
}

TEST_F(BdxGroupResultTableTest, TheTableGoesWithItsQuery) {
  auto select = std::make_unique<TBdxSelect>(FDatabase);
  ASSERT_EQ(select->Run(u"SELECT N, COUNT(*) FROM szavak GROUP BY N"), 0);
  const int table = select->Query()->ResultRltnIdx();
  ASSERT_NE(FDatabase.GetRelation(table), nullptr);
  // Running it again refills the same table.
  ASSERT_EQ(select->Execute(), 0);
  EXPECT_EQ(select->Query()->ResultRltnIdx(), table);
  EXPECT_EQ(select->RowCount(), 2);
  // Preparing another query frees the table and the intermediate result.
  const int intermediate = select->Result()->RltnIdx();
  ASSERT_EQ(select->Prepare(u"SELECT SZO FROM szavak"), 0);
  EXPECT_EQ(FDatabase.GetRelation(intermediate), select->Result());
  select.reset();
  // Destroying the select empties both index slots.
  EXPECT_EQ(FDatabase.GetRelation(table), nullptr);
  EXPECT_EQ(FDatabase.GetRelation(intermediate), nullptr);
}

TEST_F(BdxGroupResultTableTest, ErrorsOfTheTableReachTheSession) {
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"SELECT N, COUNT(*) FROM szavak GROUP BY N"), 0);
  auto cursor = Open(select.Query()->ResultRltnIdx());
  ASSERT_EQ(cursor->First(), 1);
  ASSERT_EQ(cursor->Edit(), 0);
  // Clearing the error first means the error checked below can only come from the failed set.
  FServices.ClearLastError();
  // Recorded by the table's own services, read from the session's.
  EXPECT_LT(cursor->SetFieldAsStringW(2, u"nem szám"), 0);
  EXPECT_NE(FServices.LastErrorCode(), 0);
  EXPECT_FALSE(FServices.LastErrorMsg().empty());
}

}  // namespace
}  // namespace brindex::querytest
