// Round trip over a corpus of a few hundred statements: parse, print, parse and print again
// gives the same text and the same tree; deep copies print and walk the same.
#include <gtest/gtest.h>

#include <random>

#include "SqlTestSupport.h"

namespace brindex {
namespace {

// Makes random statements of every kind from a fixed seed.
class TSqlGenerator {
 public:
  // Seeding the engine from a fixed value gives the same sequence of statements, and so the same
  // corpus, on every run, so a failure that SCOPED_TRACE reports can be reproduced.
  explicit TSqlGenerator(unsigned Seed) : FRandom(Seed) {}

  // Pick(10) has ten outcomes: cases 0 to 3 give an insert with values, an insert from a query, an
  // update and a delete, one chance in ten each, and the six other values fall to the default, so
  // about six statements in ten are queries of depth 3.
  std::string Statement() {
    switch (Pick(10)) {
      case 0:
        return "insert into " + Table() + " (a, b) values (" + Expr(2) + ", " + Expr(2) + ")";
      case 1:
        return "insert into " + Table() + " " + Query(1);
      case 2:
        // Every generated update assigns a scalar subquery to b, and a where clause is added on
        // half of the draws.
        return "update " + Table() + " set a = " + Expr(2) + ", b = (select max(c) from u)" +
               (Pick(2) ? " where " + Cond(2) : "");
      case 3:
        return "delete from " + Table() + (Pick(2) ? " where " + Cond(2) : "");
      default:
        return Query(3);
    }
  }

 private:
  // Returns a value in [0, Count) as the engine output modulo Count, so Count must be positive;
  // Pick(2) yields 0 or 1, and used as a condition it is true on 1.
  int Pick(int Count) { return static_cast<int>(FRandom() % static_cast<unsigned>(Count)); }
  // Taking the array by reference lets N be deduced from the array, so an item can be added to any
  // list without changing a count.
  template <size_t N>
  const char* OneOf(const char* const (&Items)[N]) {
    return Items[Pick(static_cast<int>(N))];
  }

  std::string Table() {
    static const char* const tables[] = {"t", "u", "tbl_Data", "[my table]", "'file.dat'"};
    return OneOf(tables);
  }
  std::string Column() {
    // Dotted, bracketed and double-quoted names with doubled quotes, a hyphenated name and a $
    // name make the printer quote or qualify each reference so it scans back the same.
    static const char* const columns[] = {"a",        "b",       "c",      "CIMSZO",   "LEIRAS",
                                          "Col-1",    "t.a",     "u.b",    "[sp ace]", "\"d\"\"q\"",
                                          "\"x]\".y", "$dollar", "x.[y z]"};
    return OneOf(columns);
  }
  std::string Literal() {
    // Literals cover doubled quotes, the empty string, NULL and booleans in mixed case, date and
    // time forms, :named parameters and quoted multi-byte UTF-8 text.
    static const char* const literals[] = {"1",
                                           "42",
                                           "1.5",
                                           "1e5",
                                           "'abc'",
                                           "'it''s'",
                                           "''",
                                           "NULL",
                                           "TRUE",
                                           "false",
                                           "DATE '2020-12-31'",
                                           "31.12.2020",
                                           "12:30:00",
                                           ":p",
                                           ":q2",
                                           "'%x_'",
                                           "'\xc5\x91z'",
                                           "'\xe4\xb8\xad'"};
    return OneOf(literals);
  }
  std::string Factor(int Depth) {
    // The sign is "-" with chance 1/6, otherwise "+" with chance 1/8, otherwise empty; the second
    // Pick is drawn only when the first is nonzero. Cases 2 to 7, 9 and 10 ignore the sign.
    std::string sign = Pick(6) == 0 ? "-" : Pick(8) == 0 ? "+" : "";
    // At Depth 0 or below recursion stops with a column or literal, so the nesting of any factor
    // is bounded by the Depth it started with.
    if (Depth <= 0) return sign + (Pick(2) ? Column() : Literal());
    // Cases 0 to 10 have one chance in 14 each; values 11 to 13 fall to the default, the same leaf
    // as at depth zero.
    switch (Pick(14)) {
      case 0:
        return sign + "(" + Expr(Depth - 1) + ")";
      case 1:
        return sign + "abs(" + Expr(Depth - 1) + ")";
      case 2:
        return "round(" + Expr(Depth - 1) + ", 2)";
      case 3:
        return "substring(" + Column() + " from " + Expr(Depth - 1) + " for 2)";
      case 4:
        return "trim(leading 'x' from " + Column() + ")";
      case 5:
        return "extract(month from " + Column() + ")";
      case 6:
        return "cast(" + Expr(Depth - 1) + " as varchar(10))";
      case 7:
        return "count(*)";
      case 8:
        return sign + "case when " + Cond(Depth - 1) + " then " + Expr(Depth - 1) + " else " +
               Expr(Depth - 1) + " end";
      case 9:
        return "case " + Column() + " when 1 then 'one' when 2 then 'two' end";
      case 10:
        return Pick(2) ? "current_date" : "upper(" + Column() + ")";
      default:
        return sign + (Pick(2) ? Column() : Literal());
    }
  }
  // One factor at Depth, then zero to two operator and factor pairs at Depth - 1, with operators
  // mixed and no parentheses, so precedence and left grouping must survive printing for the
  // reprint to match, e.g. "a - b * c".
  std::string Expr(int Depth) {
    // "*" has no surrounding spaces, so the scanner must split tokens without whitespace.
    static const char* const ops[] = {" + ", " - ", "*", " / ", " div ", " mod ", " % ", " || "};
    std::string text = Factor(Depth);
    int more = Pick(3);
    for (int i = 0; i < more; ++i) text += OneOf(ops) + Factor(Depth - 1);
    return text;
  }
  std::string Predicate(int Depth) {
    static const char* const comparisons[] = {" = ", " <> ", " != ", " < ", " <= ", " > ", " >= "};
    std::string left = Expr(Depth);
    std::string neg = Pick(4) == 0 ? " not" : "";
    // Cases 5 to 7 need a subquery and at Depth 0 break to the plain comparison, as do values 9
    // and 10; the "not" drawn above is used only by cases 0, 1, 2, 3 and 6.
    switch (Pick(11)) {
      case 0:
        return left + neg + " between " + Expr(Depth) + " and " + Expr(Depth);
      case 1:
        return left + neg + " in (" + Expr(Depth) + ", " + Literal() + ")";
      case 2:
        return left + " is" + neg + " null";
      case 3:
        return left + neg + " like '%x%'" + (Pick(2) ? " escape '!'" : "");
      case 4:
        return left + " has 'b'";
      case 5:
        if (Depth > 0) return "exists (select * from u where " + Cond(Depth - 1) + ")";
        break;
      case 6:
        if (Depth > 0) return left + neg + " in (select a from u)";
        break;
      case 7:
        if (Depth > 0) return left + " > " + (Pick(2) ? "all" : "some") + " (select b from u)";
        break;
      case 8:
        return "contains('word' in *, t.c)";
      default:
        break;
    }
    return left + OneOf(comparisons) + Expr(Depth);
  }
  // An optional leading not, then a parenthesised condition (one chance in four when Depth > 0) or
  // a predicate, then with chance 1/3 an and/or with a shorter condition, so and and or mix
  // without parentheses and precedence must be kept.
  std::string Cond(int Depth) {
    std::string text = Pick(5) == 0 ? "not " : "";
    if (Depth > 0 && Pick(4) == 0) {
      text += "(" + Cond(Depth - 1) + ")";
    } else {
      text += Predicate(Depth);
    }
    if (Depth > 0 && Pick(3) == 0) text += (Pick(2) ? " and " : " or ") + Cond(Depth - 1);
    return text;
  }
  std::string TableRef(int Depth) {
    std::string text = Table();
    if (Pick(3) == 0) text += Pick(2) ? " x" : " as y";
    // The join condition is Cond(0), and at depth zero no predicate case makes a subquery, so an
    // on clause never holds one.
    if (Depth > 0 && Pick(3) == 0) {
      static const char* const joins[] = {" join ", " inner join ", " left join ",
                                          " right outer join ", " full join "};
      text += OneOf(joins) + TableRef(Depth - 1) + " on " + Cond(0);
    }
    if (Depth > 0 && Pick(6) == 0) text += " cross join " + Table();
    return text;
  }
  std::string Select(int Depth) {
    std::string text = "select ";
    if (Pick(5) == 0) text += "top 10 ";
    if (Pick(5) == 0) text += "distinct ";
    if (Pick(4) == 0) {
      text += Pick(2) ? "*" : "t.*, a";
    } else {
      // One to three select items, each an expression with an optional alias, plain or quoted.
      int items = 1 + Pick(3);
      for (int i = 0; i < items; ++i) {
        if (i) text += ", ";
        text += Expr(Depth);
        if (Pick(3) == 0) text += Pick(2) ? " as lbl" : " \"Label\"";
      }
    }
    text += " from " + TableRef(Depth);
    if (Pick(3) == 0) text += ", " + Table();
    if (Pick(2)) text += " where " + Cond(Depth);
    if (Pick(4) == 0) {
      text += " group by a, " + Column();
      if (Pick(2)) text += " having count(*) > 1";
    }
    return text;
  }
  std::string Query(int Depth) {
    std::string text = Select(Depth);
    if (Pick(4) == 0) {
      static const char* const sets[] = {" union ", " union all ", " except ", " intersect ",
                                         " union corresponding by (a) "};
      // The second select has Depth - 1 and is parenthesised on half of the draws; at Depth 1 it
      // is built from depth-zero parts.
      text += OneOf(sets) + (Pick(2) ? Select(Depth - 1) : "(" + Select(Depth - 1) + ")");
    }
    // The order by comes after any set operation, so it ends the whole query text.
    if (Pick(2)) text += " order by " + std::string(Pick(2) ? "1 desc" : "a, t.b asc");
    return text;
  }

  // All methods draw from this one engine, so adding, removing or reordering any Pick call changes
  // every later statement for the same seed.
  std::mt19937 FRandom;
};

// Statements the generator does not make: definitions and the lexicon's own texts.
const char* const kFixedCorpus[] = {
    "select * from tbl_Data\norder by CIMSZO",
    "Select * FROM tbl_Data WHERE CIMSZO like '%abc%' or LEIRAS like '%abc%'ORDER By CIMSZO",
    "Select * FROM tbl_Data ORDER By CIMSZO",
    "select a - b + c, a - (b - c), a - b - c, -(a), 8 / 4 / 2 from t",
    "create table t (a integer not null, b varchar(20) collate Hungarian_ci_as default 'x', "
    "c autoinc('id', 2) unique, d float, e time(2), f link(u), g enum(x, y), h longvarwchar, "
    "primary key (a), constraint u1 unique (b, c), check (a > 0), foreign key (f) references u "
    "(id) on delete cascade)",
    "create table 'x.dat' level 5 encryption Rijndael password 'p''w' (a bigint, b guid, c "
    "longvarbinary)",
    "alter table t encryption fast password 'k' add x integer, drop column y, modify z "
    "wchar(5) not null, rename a to b, add constraint c check (x > 1), drop constraint d",
    "create unique index i on t (a desc, b)",
    "create fulltextindex f on t (a b) dictionary d update separators ';'",
    "update fulltextindex t.*",
    "drop index t.i",
    "drop table [my table]",
    "select \"a]b\", \"c\"\"d\", [e[[f] from t",
    "select * from a join b on a.x = b.x join c on b.y = c.y cross join d",
    "select * from a join (b join c on b.y = c.y) on a.x = b.x",
    "select * from t where a in (1) union select * from u intersect all select * from v",
};

TEST(SqlRoundTrip, PrintedStatementsParseToTheSameTextAndTree) {
  std::vector<std::string> corpus(std::begin(kFixedCorpus), std::end(kFixedCorpus));
  // Fixed statements come first and the generator fills the rest up to 400; with the 16 fixed ones
  // it makes 384.
  TSqlGenerator generator(20261213);
  while (corpus.size() < 400) corpus.push_back(generator.Statement());

  for (const std::string& text : corpus) {
    SCOPED_TRACE(text);
    std::vector<std::unique_ptr<TBdxSqlCommand>> first;
    // Only the parse of the source text is caught: a rejected source is reported with its position
    // and skipped, while an exception from parsing printed text is not caught in this loop.
    try {
      first = sqltest::ParseStatements(text);
    } catch (const ESqlParser& e) {
      ADD_FAILURE() << e.Message() << " at " << e.Row() << ":" << e.Column();
      continue;
    }
    // The check compares printed with reprinted, not with the source, since the source may differ
    // from printed output in case, spacing and quoting.
    std::string printed = sqltest::JoinedSqlText(first);
    auto second = sqltest::ParseStatements(printed);
    std::string reprinted = sqltest::JoinedSqlText(second);
    EXPECT_EQ(reprinted, printed);
    auto third = sqltest::ParseStatements(reprinted);
    // ASSERT ends the test on a count mismatch, so third[i] below is always in range.
    ASSERT_EQ(third.size(), second.size());
    for (size_t i = 0; i < second.size(); ++i) {
      EXPECT_EQ(sqltest::DumpTree(*third[i]), sqltest::DumpTree(*second[i]));
      // A deep copy prints and walks the same, and outlives its original.
      auto copy = first[i]->CreateCopy();
      // Text and tree of the copy are taken while the original still exists.
      std::string copyText = sqltest::SqlText(*copy);
      std::vector<std::string> copyTree = sqltest::DumpTree(*copy);
      EXPECT_EQ(copyTree, sqltest::DumpTree(*first[i]));
      first[i].reset();
      // This print happens after the original was destroyed at reset and must give the text
      // captured before.
      EXPECT_EQ(sqltest::SqlText(*copy), copyText);
    }
  }
}

}  // namespace
}  // namespace brindex
