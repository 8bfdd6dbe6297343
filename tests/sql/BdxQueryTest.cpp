// Queries over small tables: WHERE and ORDER BY through the sorter under the table's
// collation, TOP, result column names and calculated columns, joins of every kind with
// the NULL side of outer joins, and editing through a live result.
#include <gtest/gtest.h>

#include "BdxCollation.h"
#include "QueryTestSupport.h"

namespace brindex::querytest {
namespace {

using Texts = std::vector<std::u16string>;

class BdxQueryTest : public QueryDatabase {
 protected:
  void SetUp() override {
    MakeTable(u"szavak",
              {ColumnSpec(u"ID", ctInteger, false), ColumnSpec(u"SZO", ctString, true, 40),
               ColumnSpec(u"N", ctInteger)},
              {{u"1", u"cukor", u"3"},
               {u"2", u"Csiga", u"NULL"},
               {u"3", u"alma", u"1"},
               {u"4", u"ÁLOM", u"2"},
               {u"5", u"dzsungel", u"3"},
               {u"6", u"cérna", u"5"}});
    MakeTable(u"jelek", {ColumnSpec(u"SZOID", ctInteger), ColumnSpec(u"JEL", ctString, true, 10)},
              {{u"1", u"x"}, {u"3", u"y"}, {u"3", u"z"}, {u"9", u"w"}});
  }
};

TEST_F(BdxQueryTest, WhereAndOrderByFollowTheCollation) {
  // Hungarian order: a, á, c, cs, d, dz, dzs; letter case ignored.
  EXPECT_EQ(Rows(u"SELECT SZO FROM szavak ORDER BY SZO"),
            (Texts{u"alma", u"ÁLOM", u"cérna", u"cukor", u"Csiga", u"dzsungel"}));
  EXPECT_EQ(Rows(u"SELECT SZO, N FROM szavak WHERE N >= 2 ORDER BY N DESC, SZO"),
            (Texts{u"cérna|5", u"cukor|3", u"dzsungel|3", u"ÁLOM|2"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE SZO LIKE 'C%' ORDER BY 1 DESC"),
            (Texts{u"6", u"2", u"1"}));
  EXPECT_EQ(Rows(u"SELECT TOP 2 SZO FROM szavak ORDER BY SZO DESC"),
            (Texts{u"dzsungel", u"Csiga"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE N IS NULL OR ID > 5"), (Texts{u"2", u"6"}));
  EXPECT_TRUE(Rows(u"SELECT * FROM szavak WHERE SZO = 'nincs'").empty());
}

TEST_F(BdxQueryTest, ResultColumnsAreNamedAndComputed) {
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"SELECT ID, ID, N * 2 + 1, SZO AS nev, s.* FROM szavak s WHERE ID = 3"), 0)
      << FServices.LastErrorMsg();
  std::vector<std::u16string> names;
  for (int i = 1; i <= select.ColumnCount(); ++i) names.push_back(select.ColumnName(i));
  EXPECT_EQ(names, (Texts{u"ID", u"ID_1", u"[N]*2 + 1", u"nev", u"ID_2", u"SZO", u"N"}));
  EXPECT_EQ(select.Rows(), (Texts{u"3|3|3|alma|3|alma|1"}));
  // ORDER BY names a result column, the base column it shows, or table.column.
  EXPECT_EQ(Rows(u"SELECT SZO AS x FROM szavak WHERE ID < 3 ORDER BY x"),
            (Texts{u"cukor", u"Csiga"}));
  EXPECT_EQ(Rows(u"SELECT SZO AS x FROM szavak WHERE ID < 3 ORDER BY szavak.SZO DESC"),
            (Texts{u"Csiga", u"cukor"}));
  EXPECT_EQ(Failure(u"SELECT SZO FROM szavak ORDER BY N"), 50);
  EXPECT_EQ(Failure(u"SELECT SZO FROM szavak ORDER BY 2"), 50);
  EXPECT_EQ(Failure(u"SELECT nincs FROM szavak"), 50);
  EXPECT_EQ(Failure(u"SELECT * FROM nincs"), 88);
}

TEST_F(BdxQueryTest, JoinsDeliverTheNullSideOfOuterJoins) {
  EXPECT_EQ(Rows(u"SELECT ID, JEL FROM szavak JOIN jelek ON ID = SZOID ORDER BY ID, JEL"),
            (Texts{u"1|x", u"3|y", u"3|z"}));
  EXPECT_EQ(Rows(u"SELECT ID, JEL FROM szavak, jelek WHERE ID = SZOID AND JEL <> 'y'"),
            (Texts{u"1|x", u"3|z"}));
  EXPECT_EQ(Rows(u"SELECT ID, JEL FROM szavak LEFT OUTER JOIN jelek ON ID = SZOID "
                 u"WHERE ID <= 4 ORDER BY ID, JEL"),
            (Texts{u"1|x", u"2|NULL", u"3|y", u"3|z", u"4|NULL"}));
  EXPECT_EQ(Rows(u"SELECT ID, SZOID, JEL FROM szavak RIGHT OUTER JOIN jelek ON ID = SZOID "
                 u"ORDER BY JEL"),
            (Texts{u"NULL|9|w", u"1|1|x", u"3|3|y", u"3|3|z"}));
  // NULLs sort first.
  EXPECT_EQ(Rows(u"SELECT ID, JEL FROM szavak FULL OUTER JOIN jelek ON ID = SZOID "
                 u"WHERE ID IS NULL OR ID > 4 OR JEL = 'x' ORDER BY JEL, ID"),
            (Texts{u"5|NULL", u"6|NULL", u"NULL|w", u"1|x"}));
  EXPECT_EQ(Rows(u"SELECT a.ID, b.ID FROM szavak a CROSS JOIN szavak b WHERE a.ID + b.ID = 3"),
            (Texts{u"1|2", u"2|1"}));
  // A WHERE that fails on the left side alone skips the rest of the right side for that
  // row; the right rows it joins still count as matched, so none comes back unmatched.
  EXPECT_TRUE(Rows(u"SELECT a.SZOID, b.JEL FROM jelek a RIGHT JOIN jelek b ON a.SZOID = b.SZOID "
                   u"WHERE a.JEL IS NULL")
                  .empty());
  EXPECT_EQ(Rows(u"SELECT a.SZOID, b.JEL FROM jelek a FULL JOIN jelek b ON a.SZOID = b.SZOID "
                 u"AND a.JEL <> b.JEL WHERE a.JEL IS NULL OR a.JEL > 'x' ORDER BY 2"),
            (Texts{u"NULL|w", u"NULL|x", u"3|y", u"3|z"}));
}

// A table listed under an alias is known by that alias only, and the names of one FROM list
// differ; a sub-query compared with a value gives one column.
TEST_F(BdxQueryTest, TableNamesAndSubQueryWidths) {
  struct Refused {
    const char16_t* Sql;
    int Code;
  };
  for (const Refused& refused : std::vector<Refused>{
           {u"SELECT COUNT(*) FROM jelek JOIN szavak jelek ON 1 = 1", 71},
           {u"SELECT COUNT(*) FROM szavak, szavak jelek, jelek", 71},
           {u"SELECT * FROM szavak, szavak", 71},
           {u"SELECT * FROM szavak t, JELEK T", 71},
           {u"SELECT szavak.ID FROM szavak s", 50},
           {u"SELECT ID FROM szavak s ORDER BY szavak.ID", 50},
           {u"SELECT s.ID FROM szavak s JOIN jelek j ON szavak.ID = j.SZOID", 50},
           {u"SELECT ID FROM szavak WHERE N > ALL (SELECT SZOID, JEL FROM jelek)", 57},
           {u"SELECT ID FROM szavak WHERE ID IN (SELECT * FROM jelek)", 57},
           {u"SELECT ID FROM szavak WHERE ID = (SELECT SZOID, JEL FROM jelek)", 57},
           {u"SELECT (SELECT SZOID, JEL FROM jelek WHERE SZOID = 9) FROM szavak", 57},
       }) {
    EXPECT_EQ(Failure(refused.Sql), refused.Code) << Utf16ToUtf8(refused.Sql);
  }
  // The hidden name belongs to the enclosing query, not to the sub-query's own relation.
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE EXISTS (SELECT * FROM szavak t WHERE "
                 u"t.ID = szavak.ID + 4) ORDER BY ID"),
            (Texts{u"1", u"2"}));
  // An alias that is another table's name names the aliased table.
  EXPECT_EQ(Rows(u"SELECT jelek.SZO, s.JEL FROM jelek s, szavak jelek WHERE jelek.ID = s.SZOID "
                 u"ORDER BY 2"),
            (Texts{u"cukor|x", u"alma|y", u"alma|z"}));
  EXPECT_EQ(Rows(u"SELECT t.ID FROM szavak t, szavak u WHERE t.ID = u.N ORDER BY t.ID DESC"),
            (Texts{u"5", u"3", u"3", u"2", u"1"}));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM szavak WHERE EXISTS (SELECT SZOID, JEL FROM jelek)"),
            (Texts{u"6"}));
}

TEST_F(BdxQueryTest, LiveResultWritesThroughToTheTable) {
  TBdxSelect select(FDatabase);
  ASSERT_EQ(select.Run(u"SELECT SZO, N FROM szavak WHERE N >= 3 ORDER BY SZO"), 0)
      << FServices.LastErrorMsg();
  TBdxResultSet& result = *select.Result();
  ASSERT_TRUE(result.IsLive());
  ASSERT_EQ(result.GetRecordCount(), 3);
  std::vector<uint8_t> record(static_cast<size_t>(result.GetRecordSize()));
  // Row 2 (cukor) becomes "zab": it keeps its place until the query runs again.
  ASSERT_EQ(result.ReadRecord(2, record.data()), 0);
  result.SetAsStringW(record.data(), 1, u"zab");
  ASSERT_EQ(result.ReplaceRecord(record.data(), nullptr, 2, nullptr), 0)
      << FServices.LastErrorMsg();
  EXPECT_EQ(select.Rows(), (Texts{u"cérna|5", u"zab|3", u"dzsungel|3"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE SZO = 'ZAB'"), (Texts{u"1"}));
  // Deleting row 1 (cérna) deletes its record; appending adds a record and a last row.
  ASSERT_EQ(result.ReadRecord(1, record.data()), 0);
  ASSERT_EQ(result.DeleteRecord(record.data(), 1), 0) << FServices.LastErrorMsg();
  result.SetAsStringW(record.data(), 1, u"új");
  result.SetAsStringW(record.data(), 2, u"7");
  ASSERT_EQ(result.AppendRecord(record.data(), nullptr), 3) << FServices.LastErrorMsg();
  EXPECT_EQ(select.Rows(), (Texts{u"zab|3", u"dzsungel|3", u"új|7"}));
  EXPECT_EQ(Rows(u"SELECT SZO FROM szavak WHERE N >= 3 ORDER BY SZO"),
            (Texts{u"dzsungel", u"új", u"zab"}));
  // A join is not live.
  TBdxSelect join(FDatabase);
  ASSERT_EQ(join.Run(u"SELECT ID, JEL FROM szavak JOIN jelek ON ID = SZOID"), 0);
  EXPECT_FALSE(join.Result()->IsLive());
}

}  // namespace
}  // namespace brindex::querytest

namespace brindex::querytest {
namespace {

TEST_F(BdxQueryTest, TableNameIsALiveViewOrAKeySet) {
  EXPECT_EQ(Rows(u"TABLE jelek"), (Texts{u"1|x", u"3|y", u"3|z", u"9|w"}));
  EXPECT_EQ(Rows(u"TABLE szavak ORDER BY szavak.SZO DESC").at(0), u"5|dzsungel|3");
  EXPECT_EQ(Rows(u"TABLE jelek ORDER BY 2"), (Texts{u"9|w", u"1|x", u"3|y", u"3|z"}));
  EXPECT_EQ(Failure(u"TABLE nincs"), 88);
  EXPECT_EQ(Failure(u"TABLE jelek ORDER BY NINCS"), 50);

  // Live: a view of the table's current records, in an index's order.
  TBdxSelect live(FDatabase);
  ASSERT_EQ(live.Run(u"TABLE jelek ORDER BY JEL"), 0) << FServices.LastErrorMsg();
  EXPECT_EQ(live.Result(), nullptr);
  EXPECT_NE(live.Query()->FLiveResultIndexNo, 255);
  // A key set: the records found when it ran.
  TBdxSelect keySet(FDatabase);
  keySet.SetCursorType(tctKeySet);
  ASSERT_EQ(keySet.Run(u"TABLE jelek ORDER BY JEL"), 0);
  ASSERT_NE(keySet.Result(), nullptr);
  EXPECT_EQ(keySet.Result()->GetName().substr(0, 12), u"KeySetResult");

  TBdxBaseTable& signs = *FTables[1];
  std::vector<uint8_t> record(static_cast<size_t>(signs.GetRecordSize()));
  Append(signs, {u"2", u"a"}, record);
  EXPECT_EQ(live.Rows(), (Texts{u"2|a", u"9|w", u"1|x", u"3|y", u"3|z"}));
  EXPECT_EQ(keySet.Rows(), (Texts{u"9|w", u"1|x", u"3|y", u"3|z"}));
}

TEST_F(BdxQueryTest, GroupingAggregatesAndDistinct) {
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM szavak"), (Texts{u"6"}));
  // Without GROUP BY an empty input still gives one row; with GROUP BY none.
  EXPECT_EQ(Rows(u"SELECT COUNT(*), SUM(N), MAX(SZO) FROM szavak WHERE ID > 10"),
            (Texts{u"0|NULL|NULL"}));
  EXPECT_TRUE(Rows(u"SELECT N, COUNT(*) FROM szavak WHERE ID > 10 GROUP BY N").empty());
  EXPECT_EQ(Rows(u"SELECT N, COUNT(*), MIN(SZO) FROM szavak GROUP BY N ORDER BY N"),
            (Texts{u"NULL|1|Csiga", u"1|1|alma", u"2|1|ÁLOM", u"3|2|cukor", u"5|1|cérna"}));
  EXPECT_EQ(Rows(u"SELECT N, COUNT(*) AS db FROM szavak GROUP BY N HAVING COUNT(*) > 1"),
            (Texts{u"3|2"}));
  EXPECT_EQ(Rows(u"SELECT N, SUM(ID) FROM szavak GROUP BY N ORDER BY 2 DESC, N"),
            (Texts{u"3|6", u"5|6", u"2|4", u"1|3", u"NULL|2"}));
  EXPECT_EQ(Rows(u"SELECT DISTINCT N FROM szavak ORDER BY N DESC"),
            (Texts{u"5", u"3", u"2", u"1", u"NULL"}));
  EXPECT_EQ(Rows(u"SELECT N FROM szavak WHERE N > 1 GROUP BY N"), (Texts{u"2", u"3", u"5"}));
  // Letter case does not tell strings apart under the table's collation.
  EXPECT_EQ(Rows(u"SELECT DISTINCT SZO FROM szavak WHERE ID IN (2, 5) OR SZO = 'CSIGA'"),
            (Texts{u"Csiga", u"dzsungel"}));
  EXPECT_EQ(Failure(u"SELECT SZO, COUNT(*) FROM szavak"), 172);
  EXPECT_EQ(Failure(u"SELECT COUNT(*) FROM szavak GROUP BY N"), 172);
}

}  // namespace
}  // namespace brindex::querytest

namespace brindex::querytest {
namespace {

TEST_F(BdxQueryTest, SetOperations) {
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE ID < 3 UNION SELECT SZOID FROM jelek ORDER BY 1"),
            (Texts{u"1", u"2", u"3", u"9"}));
  EXPECT_EQ(
      Rows(u"SELECT ID FROM szavak WHERE ID < 3 UNION ALL SELECT SZOID FROM jelek ORDER BY 1"),
      (Texts{u"1", u"1", u"2", u"3", u"3", u"9"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak EXCEPT SELECT SZOID FROM jelek ORDER BY ID DESC"),
            (Texts{u"6", u"5", u"4", u"2"}));
  EXPECT_EQ(Rows(u"SELECT SZOID FROM jelek INTERSECT SELECT ID FROM szavak"), (Texts{u"1", u"3"}));
  // INTERSECT binds before UNION; the chain is read from the left.
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE ID = 6 UNION SELECT SZOID FROM jelek "
                 u"INTERSECT SELECT ID FROM szavak EXCEPT SELECT 1 FROM szavak ORDER BY 1"),
            (Texts{u"3", u"6"}));
  // Strings equal under the collation are one row; columns are matched by name.
  EXPECT_EQ(Rows(u"SELECT SZO AS s, ID FROM szavak WHERE ID = 2 UNION CORRESPONDING BY (s) "
                 u"SELECT JEL AS x, 'CSIGA' AS s FROM jelek"),
            (Texts{u"Csiga"}));
  EXPECT_EQ(Failure(u"SELECT ID, SZO FROM szavak UNION SELECT SZOID FROM jelek"), 57);
  EXPECT_EQ(Failure(u"SELECT ID FROM szavak UNION CORRESPONDING SELECT SZOID FROM jelek"), 50);
}

TEST_F(BdxQueryTest, SetOperationsCarryMemoValues) {
  MakeTable(u"leirasok",
            {ColumnSpec(u"ID", ctInteger), ColumnSpec(u"LEIRAS", ctMemo),
             ColumnSpec(u"SZO", ctString, true, 20)},
            {{u"1", u"édes fehér por", u"cukor"}, {u"2", u"NULL", u"só"}, {u"3", u"lassú", u"x"}});
  // Each side's memo values, a NULL memo, and a text column into a memo column.
  EXPECT_EQ(Rows(u"SELECT ID, LEIRAS FROM leirasok WHERE ID < 3 UNION SELECT ID, SZO FROM "
                 u"leirasok WHERE ID = 3 ORDER BY 1"),
            (Texts{u"1|édes fehér por", u"2|NULL", u"3|x"}));
  EXPECT_EQ(Rows(u"SELECT LEIRAS, ID FROM leirasok EXCEPT SELECT LEIRAS, ID FROM leirasok "
                 u"WHERE ID = 1 ORDER BY 2"),
            (Texts{u"NULL|2", u"lassú|3"}));
}

}  // namespace
}  // namespace brindex::querytest

namespace brindex::querytest {
namespace {

TEST_F(BdxQueryTest, SubQueryPredicates) {
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE ID IN (SELECT SZOID FROM jelek)"),
            (Texts{u"1", u"3"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE NOT ID IN (SELECT SZOID FROM jelek) AND ID < 5"),
            (Texts{u"2", u"4"}));
  // A NULL among the values leaves NOT IN unknown.
  EXPECT_TRUE(Rows(u"SELECT ID FROM szavak WHERE NOT ID IN (SELECT N FROM szavak)").size() == 0);
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE N > ALL (SELECT SZOID FROM jelek WHERE SZOID < 3)"),
            (Texts{u"1", u"4", u"5", u"6"}));
  EXPECT_EQ(
      Rows(u"SELECT ID FROM szavak WHERE ID = ANY (SELECT SZOID FROM jelek) ORDER BY ID DESC"),
      (Texts{u"3", u"1"}));
  // Correlated: the sub-query reads the outer row.
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak s WHERE EXISTS (SELECT * FROM jelek WHERE SZOID = s.ID)"),
            (Texts{u"1", u"3"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE NOT EXISTS (SELECT * FROM jelek WHERE SZOID = ID) "
                 u"AND ID < 4"),
            (Texts{u"2"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak s WHERE 'z' IN (SELECT JEL FROM jelek WHERE "
                 u"SZOID = s.ID)"),
            (Texts{u"3"}));
}

// The sub-query of a predicate, and every operand of a set operation that is not a plain
// table, is a query of its own under the name "SplitQuery...", computed before the rows of
// the query that holds it are looked at (so its failure fails that query even when no row
// would have asked for it). Correlated ones run for each row.
TEST_F(BdxQueryTest, SplitQueriesAreComputedFirst) {
  auto splitNames = [&](const std::u16string& Sql) {
    TBdxSelect select(FDatabase);
    EXPECT_EQ(select.Prepare(Sql), 0) << FServices.LastErrorMsg();
    int count = 0;
    for (int index = 1; index < 255; ++index) {
      TBdxRelation* relation = FDatabase.GetRelation(index);
      if (relation && relation->GetName().starts_with(u"SplitQuery_")) ++count;
    }
    return count;
  };
  EXPECT_EQ(splitNames(u"SELECT ID FROM szavak WHERE ID IN (SELECT SZOID FROM jelek) AND "
                       u"EXISTS (SELECT * FROM jelek WHERE SZOID = 1)"),
            2);
  EXPECT_EQ(splitNames(u"SELECT ID FROM szavak WHERE ID = (SELECT MAX(SZOID) FROM jelek)"), 0);
  EXPECT_EQ(splitNames(u"SELECT ID FROM szavak UNION SELECT SZOID FROM jelek"), 2);
  EXPECT_EQ(splitNames(u"TABLE szavak UNION TABLE szavak"), 0);

  MakeTable(u"ures", {ColumnSpec(u"ID", ctInteger)}, {});
  EXPECT_EQ(Failure(u"SELECT ID FROM ures WHERE ID IN (SELECT SZOID FROM jelek WHERE "
                    u"SZOID = (SELECT SZOID FROM jelek))"),
            135);
  // A correlated one is asked only by the rows there are.
  EXPECT_EQ(Failure(u"SELECT ID FROM ures u WHERE ID IN (SELECT SZOID FROM jelek WHERE "
                    u"SZOID = (SELECT SZOID FROM jelek) OR SZOID = u.ID)"),
            0);
}

TEST_F(BdxQueryTest, ScalarSubQueries) {
  EXPECT_EQ(Rows(u"SELECT SZO FROM szavak WHERE N = (SELECT MAX(N) FROM szavak)"),
            (Texts{u"cérna"}));
  EXPECT_EQ(Rows(u"SELECT ID + (SELECT MIN(ID) FROM szavak), (SELECT COUNT(*) FROM jelek) "
                 u"FROM szavak WHERE ID = 2"),
            (Texts{u"3|4"}));
  // Correlated, in the select list and in the WHERE.
  EXPECT_EQ(Rows(u"SELECT ID, (SELECT COUNT(*) FROM jelek WHERE SZOID = s.ID) FROM szavak s "
                 u"WHERE ID < 4"),
            (Texts{u"1|1", u"2|0", u"3|2"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak s WHERE (SELECT COUNT(*) FROM jelek WHERE SZOID = s.ID) "
                 u"> 1"),
            (Texts{u"3"}));
  // No row gives NULL; more than one row is an error.
  EXPECT_EQ(Rows(u"SELECT ID, (SELECT JEL FROM jelek WHERE SZOID = 99) FROM szavak WHERE ID = 1"),
            (Texts{u"1|NULL"}));
  EXPECT_EQ(Failure(u"SELECT ID FROM szavak WHERE ID = (SELECT SZOID FROM jelek)"), 135);
  // A select without tables gives one row.
  EXPECT_EQ(Rows(u"SELECT (SELECT MAX(N) FROM szavak), 1 + 2"), (Texts{u"5|3"}));
  EXPECT_EQ(Rows(u"SELECT ID FROM szavak WHERE ID IN (SELECT 4) UNION SELECT 9"),
            (Texts{u"4", u"9"}));
}

}  // namespace
}  // namespace brindex::querytest
