// Which index the condition ratings choose for a WHERE and for joins, and that every plan
// gives the rows that reading the tables in record order gives.
#include <gtest/gtest.h>

#include "QueryTestSupport.h"

namespace brindex::querytest {
namespace {

using Texts = std::vector<std::u16string>;

class BdxQueryPlanTest : public QueryDatabase {
 protected:
  void SetUp() override {
    FServices.FAutoCreateIndexes = false;
    TBdxBaseTable& words =
        MakeTable(u"szavak",
                  {ColumnSpec(u"ID", ctInteger, false), ColumnSpec(u"SZO", ctString, true, 40),
                   ColumnSpec(u"N", ctInteger)},
                  {{u"1", u"cukor", u"3"},
                   {u"2", u"Csiga", u"NULL"},
                   {u"3", u"alma", u"1"},
                   {u"4", u"ÁLOM", u"2"},
                   {u"5", u"dzsungel", u"3"},
                   {u"6", u"cérna", u"5"},
                   {u"7", u"csak", u"3"}});
    ASSERT_GE(words.CreateIndex(u"ID", u"ID", true, 1000, nullptr), 0) << FServices.LastErrorMsg();
    ASSERT_GE(words.CreateIndex(u"SZO", u"SZO", false, 1000, nullptr), 0);
    ASSERT_GE(words.CreateIndex(u"N_ID", u"N,ID", false, 1000, nullptr), 0);
    TBdxBaseTable& marks = MakeTable(
        u"jelek", {ColumnSpec(u"SZOID", ctInteger), ColumnSpec(u"JEL", ctString, true, 10)},
        {{u"1", u"x"}, {u"3", u"y"}, {u"3", u"z"}, {u"9", u"w"}});
    FMarks = &marks;
  }

  // The plan of a query, after checking its rows against a scan without indexes (and
  // their order, when the query orders them).
  std::u16string Plan(const std::u16string& Sql) {
    TBdxSelect select(FDatabase);
    EXPECT_EQ(select.Run(Sql), 0) << Utf16ToUtf8(Sql) << ": " << FServices.LastErrorMsg();
    Texts rows = select.Rows();
    Texts scanned = Scanned(Sql);
    if (Sql.find(u" ORDER BY ") != std::u16string::npos) {
      EXPECT_EQ(rows, scanned) << Utf16ToUtf8(Sql);
    }
    std::sort(rows.begin(), rows.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(rows, scanned) << Utf16ToUtf8(Sql);
    return select.PlanText();
  }

  // The rows of the query with every comparison made unusable for an index (each
  // condition ANDed into an OR with a false alternative, and a WHERE that holds always
  // where there was none, so that no index is walked for the ORDER BY either).
  Texts Scanned(const std::u16string& Sql) {
    // Positions where text is inserted, from the back so that earlier ones stay valid.
    std::vector<std::pair<size_t, std::u16string>> inserts;
    size_t on = Sql.find(u" ON ");
    size_t where = Sql.find(u" WHERE ");
    size_t order = std::min(Sql.find(u" ORDER BY "), Sql.size());
    if (on != std::u16string::npos) {
      inserts.push_back({on + 4, u"1 = 0 OR ("});
      inserts.push_back({std::min(where, order), u")"});
    }
    if (where != std::u16string::npos) {
      inserts.push_back({where + 7, u"1 = 0 OR ("});
      inserts.push_back({order, u")"});
    } else {
      inserts.push_back({order, u" WHERE 1 = 1"});
    }
    std::u16string text;
    size_t from = 0;
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, piece] : inserts) {
      text.append(Sql, from, at - from);
      text.append(piece);
      from = at;
    }
    text.append(Sql, from, std::u16string::npos);
    TBdxSelect select(FDatabase);
    EXPECT_EQ(select.Run(text), 0) << Utf16ToUtf8(text) << ": " << FServices.LastErrorMsg();
    EXPECT_EQ(select.PlanText().find(u'['), std::u16string::npos) << Utf16ToUtf8(text);
    return select.Rows();
  }

  TBdxBaseTable* FMarks = nullptr;
};

TEST_F(BdxQueryPlanTest, RatingsChooseTheIndex) {
  struct Case {
    const char16_t* Sql;
    const char16_t* Plan;
  };
  const Case cases[] = {
      {u"SELECT ID FROM szavak WHERE ID = 3", u"szavak[ID]"},
      {u"SELECT ID FROM szavak WHERE 3 = ID", u"szavak[ID]"},
      {u"SELECT ID FROM szavak WHERE SZO = 'CSIGA'", u"szavak[SZO]"},
      // A prefix: also the words with the double letter "cs".
      {u"SELECT SZO FROM szavak WHERE SZO LIKE 'c%'", u"szavak[SZO]"},
      {u"SELECT SZO FROM szavak WHERE SZO LIKE 'cs%'", u"szavak[SZO]"},
      {u"SELECT SZO FROM szavak WHERE SZO LIKE '%c%'", u"szavak"},
      {u"SELECT ID FROM szavak WHERE ID = 3 OR N = 1", u"szavak"},
      {u"SELECT ID FROM szavak WHERE NOT ID <> 4", u"szavak[ID]"},
      {u"SELECT ID FROM szavak WHERE N = 3 AND ID > 1", u"szavak[N_ID]"},
      {u"SELECT ID FROM szavak WHERE N >= 3 AND ID < 6", u"szavak[N_ID]"},
      {u"SELECT ID FROM szavak WHERE ID BETWEEN 2 AND 5 AND N > 0", u"szavak[ID]"},
      {u"SELECT ID FROM szavak WHERE ID > 2 AND ID <= 5", u"szavak[ID]"},
      {u"SELECT ID FROM szavak WHERE ID + 0 = 3", u"szavak"},
      {u"SELECT ID FROM szavak WHERE N IS NULL", u"szavak"},
      {u"SELECT ID, JEL FROM szavak JOIN jelek ON ID = SZOID", u"(szavak JOIN jelek)"},
      {u"SELECT ID, JEL FROM jelek JOIN szavak ON ID = SZOID", u"(jelek JOIN szavak[ID])"},
      {u"SELECT ID, JEL FROM jelek, szavak WHERE SZOID = ID AND JEL <> 'y'",
       u"(jelek, szavak[ID])"},
      // The kept side of an outer join is read whole; a right join's right side too.
      {u"SELECT ID, JEL FROM jelek LEFT JOIN szavak ON ID = SZOID AND N = 3",
       u"(jelek LEFT JOIN szavak[N_ID])"},
      {u"SELECT ID, JEL FROM szavak LEFT JOIN jelek ON ID = SZOID AND ID = 3",
       u"(szavak LEFT JOIN jelek)"},
      {u"SELECT ID, JEL FROM jelek RIGHT JOIN szavak ON ID = SZOID", u"(jelek RIGHT JOIN szavak)"},
      {u"SELECT ID, JEL FROM jelek FULL JOIN szavak ON ID = SZOID WHERE ID = 1",
       u"(jelek FULL JOIN szavak)"},
      // An ORDER BY that an index has is read through that index instead of sorting:
      // without a WHERE, or with a WHERE that chose that index. A WHERE that needs
      // another index, or none, keeps its access and the rows are sorted.
      {u"SELECT SZO, ID FROM szavak ORDER BY SZO", u"szavak[SZO]"},
      {u"SELECT SZO AS W FROM szavak ORDER BY W", u"szavak[SZO]"},
      {u"SELECT ID, N FROM szavak ORDER BY N", u"szavak[N_ID]"},
      {u"SELECT ID, N FROM szavak ORDER BY N, ID", u"szavak[N_ID]"},
      {u"SELECT TOP 3 SZO FROM szavak ORDER BY SZO", u"szavak[SZO]"},
      {u"SELECT ID FROM szavak ORDER BY ID DESC", u"szavak"},
      {u"SELECT ID, N FROM szavak ORDER BY ID, N", u"szavak"},
      {u"SELECT ID, N + 0 AS M FROM szavak ORDER BY M", u"szavak"},
      {u"SELECT SZO FROM szavak WHERE SZO LIKE 'c%' ORDER BY SZO", u"szavak[SZO]"},
      {u"SELECT SZO FROM szavak WHERE N = 3 ORDER BY SZO", u"szavak[N_ID]"},
      {u"SELECT SZO FROM szavak WHERE SZO LIKE '%c%' ORDER BY SZO", u"szavak"},
      {u"SELECT ID, JEL FROM szavak JOIN jelek ON ID = SZOID ORDER BY ID", u"(szavak JOIN jelek)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Plan(c.Sql), c.Plan) << Utf16ToUtf8(c.Sql);

  ASSERT_GE(FMarks->CreateIndex(u"SZOID", u"SZOID", false, 1000, nullptr), 0);
  EXPECT_EQ(Plan(u"SELECT ID, JEL FROM szavak JOIN jelek ON ID = SZOID"),
            u"(szavak JOIN jelek[SZOID])");
  EXPECT_EQ(Plan(u"SELECT ID, JEL FROM szavak LEFT JOIN jelek ON ID = SZOID ORDER BY ID"),
            u"(szavak LEFT JOIN jelek[SZOID])");
}

// A range on the leading column of an index keeps every row of that leading value: a later
// column that is NULL (which sorts first), or a string (which has no limit value to fill
// the bound with).
TEST_F(BdxQueryPlanTest, RangeOnTheLeadingColumnKeepsEveryLaterValue) {
  TBdxBaseTable& days = MakeTable(u"napok", {ColumnSpec(u"K", ctInteger), ColumnSpec(u"D", ctDate)},
                                  {{u"1", u"NULL"}, {u"1", u"2020-01-02"}, {u"2", u"NULL"}});
  ASSERT_GE(days.CreateIndex(u"K_D", u"K,D", false, 1000, nullptr), 0);
  EXPECT_EQ(Plan(u"SELECT K, D FROM napok WHERE K = 1"), u"napok[K_D]");
  EXPECT_EQ(Rows(u"SELECT K FROM napok WHERE K = 1"), (Texts{u"1", u"1"}));
  ASSERT_GE(FMarks->CreateIndex(u"SZOID_JEL", u"SZOID,JEL", false, 1000, nullptr), 0);
  EXPECT_EQ(Plan(u"SELECT JEL FROM jelek WHERE SZOID = 3"), u"jelek[SZOID_JEL]");
  EXPECT_EQ(Plan(u"SELECT ID, JEL FROM szavak JOIN jelek ON ID = SZOID"),
            u"(szavak JOIN jelek[SZOID_JEL])");
  EXPECT_EQ(Rows(u"SELECT JEL FROM jelek WHERE SZOID = 3 ORDER BY JEL"), (Texts{u"y", u"z"}));
}

// A descending index is walked backwards: a range that reaches past its last entry (the
// least value) starts from that entry.
TEST_F(BdxQueryPlanTest, DescendingIndexServesRangesAtBothEnds) {
  ASSERT_GE(FMarks->CreateIndex(u"JEL_DESC", u"-JEL", false, 1000, nullptr), 0);
  for (const char16_t* where : {u"JEL = 'w'", u"JEL = 'z'", u"JEL = 'x'", u"JEL <= 'x'",
                                u"JEL < 'x'", u"JEL >= 'y'", u"JEL BETWEEN 'a' AND 'w'"}) {
    EXPECT_EQ(Plan(u"SELECT SZOID, JEL FROM jelek WHERE " + std::u16string(where)),
              u"jelek[JEL_DESC reverse]")
        << Utf16ToUtf8(where);
  }
  EXPECT_EQ(Rows(u"SELECT SZOID FROM jelek WHERE JEL = 'w'"), (Texts{u"9"}));
}

TEST_F(BdxQueryPlanTest, MissingIndexIsMadeWhenAutomaticIndexesAreOn) {
  FServices.FAutoCreateIndexes = true;
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"SELECT JEL FROM jelek WHERE SZOID = 3 ORDER BY JEL"), 0)
      << FServices.LastErrorMsg();
  EXPECT_EQ(select.Rows(), (Texts{u"y", u"z"}));
  EXPECT_NE(select.PlanText(), u"jelek");
}

}  // namespace
}  // namespace brindex::querytest
