// Fuzzes the query engine with SELECTs built from the parser's grammar: the input bytes
// choose, production by production, a query (TOP, DISTINCT, select lists with "*", "t.*",
// labels, functions, CASE, CAST and aggregates, joins of every kind, WHERE with
// comparisons, LIKE, IN, BETWEEN, EXISTS and sub-queries, GROUP BY, HAVING, ORDER BY and
// the set operations) over a small database of two tables held in memory. The query is
// prepared and run and every row of its result read. Any failure must come back as an
// engine error: no crash, hang, sanitizer finding or other exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxSelect.h"
#include "BdxServices.h"
#include "BdxSqlDatabase.h"
#include "BdxSqlParser.h"
#include "FuzzSeeds.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Choices taken from the input; zeros once it is used up, which ends every recursion.
class Choices {
 public:
  // Keeps a pointer to the caller's bytes without copying them, so the buffer must outlive the
  // object; reading starts at its first byte.
  Choices(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  // Each call consumes one byte and returns it modulo Count, e.g. byte 200 with Count 6 gives 2;
  // Count must be positive. After the last byte it returns 0 without advancing.
  int Pick(int Count) { return FPos < FSize ? FData[FPos++] % Count : 0; }
  // True on odd bytes, and false once the input is used up.
  bool Flag() { return Pick(2) == 1; }
  bool Empty() const { return FPos >= FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  // Index of the next byte to consume; Pick never moves it past FSize.
  size_t FPos = 0;
};

// N is deduced from the array, so Pick(N) always yields a valid index, and an exhausted input
// picks the first item.
template <size_t N>
const char* OneOf(Choices& C, const char* const (&Items)[N]) {
  return Items[C.Pick(static_cast<int>(N))];
}

// Texts of the grammar's productions, each bounded in depth.
class Writer {
 public:
  // Every production draws from this one shared cursor, so the order of calls inside each
  // production decides which input byte feeds which choice.
  explicit Writer(Choices& C) : FC(C) {}

  // A chain of ORs, each one deeper, so Depth 2 writes at most three terms. Because of the &&
  // short-circuit, the OR byte is consumed only when Depth is above zero.
  std::string Condition(int Depth) {
    std::string term = BooleanTerm(Depth);
    if (Depth > 0 && FC.Pick(4) == 0) return term + " OR " + Condition(Depth - 1);
    return term;
  }

  // ORDER BY applies to the whole table expression, set operations included, with one to three
  // sort keys.
  std::string Query(int Depth) {
    std::string text = TableExpression(Depth);
    if (FC.Pick(3) == 0) {
      text += " ORDER BY " + SortSpec();
      for (int i = FC.Pick(3); i > 0; --i) text += ", " + SortSpec();
    }
    return text;
  }

  // Right-recursive, so "a - b * c" is written flat and its grouping is left to the parser's
  // precedence rules.
  std::string Expression(int Depth) {
    static const char* const kOperators[] = {" + ", " - ", " * ", " / ", " DIV ", " MOD ", " % "};
    std::string factor = Factor(Depth);
    if (Depth > 0 && FC.Pick(3) == 0) return factor + OneOf(FC, kOperators) + Expression(Depth - 1);
    return factor;
  }

 private:
  // The AND chain, built like Condition's OR chain, so AND binds inside each OR term.
  std::string BooleanTerm(int Depth) {
    std::string factor = BooleanFactor(Depth);
    if (Depth > 0 && FC.Pick(3) == 0) return factor + " AND " + BooleanTerm(Depth - 1);
    return factor;
  }

  // The NOT byte is drawn first, then up to three form choices; at Depth 0 those draws are skipped
  // and the factor is always a predicate, which ends the recursion.
  std::string BooleanFactor(int Depth) {
    std::string negation = FC.Pick(5) == 0 ? "NOT " : "";
    if (Depth > 0 && FC.Pick(4) == 0) return negation + "(" + Condition(Depth - 1) + ")";
    if (Depth > 0 && FC.Pick(12) == 0) return negation + "EXISTS (" + Query(Depth - 1) + ")";
    if (Depth > 0 && FC.Pick(12) == 0) {
      return negation + Expression(Depth - 1) +
             OneOf(FC, {" IN (", " = ANY (", " > ALL (", " <= SOME ("}) + Query(Depth - 1) + ")";
    }
    return negation + Predicate(Depth);
  }

  // Each set operation puts another full SELECT on the right, and in one case in six wraps it in
  // parentheses; the left side is always a plain SELECT.
  std::string TableExpression(int Depth) {
    std::string text = Select(Depth);
    if (Depth > 0 && FC.Pick(4) == 0) {
      text += OneOf(FC, {" UNION ", " EXCEPT ", " INTERSECT "});
      if (FC.Flag()) text += "ALL ";
      if (FC.Pick(4) == 0) text += FC.Flag() ? "CORRESPONDING " : "CORRESPONDING BY (k, s) ";
      text += FC.Pick(6) == 0 ? "(" + TableExpression(Depth - 1) + ")" : TableExpression(Depth - 1);
    }
    return text;
  }

  // TOP covers zero and the largest 32-bit integer as edge counts.
  std::string Select(int Depth) {
    std::string text = "SELECT ";
    if (FC.Pick(5) == 0)
      text += std::string("TOP ") + OneOf(FC, {"0", "1", "3", "2147483647"}) + " ";
    if (FC.Pick(4) == 0) text += "DISTINCT ";
    if (FC.Pick(5) == 0) {
      text += "*";
    } else {
      // One to three items; only the first meets the trailing space left by "SELECT " or "DISTINCT
      // ", so it alone gets no comma.
      for (int i = 1 + FC.Pick(3); i > 0; --i) {
        if (text.back() != ' ') text += ", ";
        switch (FC.Pick(6)) {
          case 0:
            // No table or alias written by TableRef is named x, so "x.*" never matches.
            text += OneOf(FC, {"t1.*", "t2.*", "a.*", "x.*"});
            break;
          case 1:
            text += Aggregate(Depth);
            break;
          default:
            // Depth is floored at 0 here and in Aggregate, since Expression only checks Depth > 0.
            text += Expression(Depth > 0 ? Depth - 1 : 0);
            if (FC.Pick(4) == 0) text += OneOf(FC, {" AS lbl", " lbl", " AS 'a b'", " k"});
        }
      }
    }
    // A comma after FROM gives an old-style cross product beside the explicit joins.
    text += " FROM " + TableRef(Depth);
    if (FC.Pick(4) == 0) text += ", " + TableRef(Depth);
    if (FC.Flag()) text += " WHERE " + Condition(Depth);
    if (FC.Pick(4) == 0) {
      // Expression(0) writes only a signed simple value, so group keys never nest.
      text += " GROUP BY " + Expression(0);
      if (FC.Flag()) text += ", " + Expression(0);
      if (FC.Flag()) text += " HAVING " + Condition(Depth > 0 ? Depth - 1 : 0);
    }
    return text;
  }

  // Arguments come from Expression, which has no aggregate production, so no aggregate is written
  // directly inside another.
  std::string Aggregate(int Depth) {
    static const char* const kAggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "FIRST", "LAST"};
    if (FC.Pick(6) == 0) return "COUNT(*)";
    return std::string(OneOf(FC, kAggregates)) + "(" + Expression(Depth > 0 ? Depth - 1 : 0) + ")";
  }

  // The names include "nope", which is no table of the database, an alias that reuses the name t1
  // for t2, and a quoted identifier. Joins nest to the right and each one lowers Depth.
  std::string TableRef(int Depth) {
    static const char* const kTables[] = {"t1", "t2", "t1 a", "t2 AS b", "t2 t1", "nope", "\"t1\""};
    std::string text = OneOf(FC, kTables);
    if (Depth > 0 && FC.Pick(3) == 0) {
      static const char* const kJoins[] = {
          " JOIN ",       " INNER JOIN ",      " LEFT JOIN ", " LEFT OUTER JOIN ",
          " RIGHT JOIN ", " FULL OUTER JOIN ", " CROSS JOIN "};
      const char* join = OneOf(FC, kJoins);
      text += join + TableRef(Depth - 1);
      // Compared as strings, because comparing the const char* pointers would depend on how the
      // compiler pools literals.
      if (std::string(join) != " CROSS JOIN ") text += " ON " + Condition(Depth - 1);
    }
    return text;
  }

  std::string SortSpec() {
    // Sort keys mix positions, including 0 and 99, with column names and the label that Select may
    // define.
    static const char* const kSpecs[] = {"1", "2", "3", "0", "k", "t1.s", "lbl", "d", "x", "99"};
    return std::string(OneOf(FC, kSpecs)) + OneOf(FC, {"", " DESC", " ASC"});
  }

  // At Depth 0 this passes -1 to Expression, which acts like 0 since every guard tests Depth > 0
  // or Depth <= 0.
  std::string Predicate(int Depth) {
    static const char* const kComparisons[] = {
        "=", "<>", "!=", "<", "<=", ">", ">=", "LIKE", "HAS"};
    std::string left = Expression(Depth - 1);
    // Drawn before the form: IS NULL turns it into "IS NOT NULL", the other forms put NOT before
    // the keyword, e.g. "k NOT < 1" in the comparison case.
    std::string negation = FC.Pick(6) == 0 ? " NOT" : "";
    switch (FC.Pick(6)) {
      case 0:
        return left + " IS" + negation + " NULL";
      case 1:
        return left + negation + " BETWEEN " + Expression(Depth - 1) + " AND " +
               Expression(Depth - 1);
      case 2: {
        std::string list = Expression(Depth - 1);
        for (int i = FC.Pick(4); i > 0; --i) list += ", " + Expression(Depth - 1);
        return left + negation + " IN (" + list + ")";
      }
      case 3:
        return left + negation + " LIKE " + Expression(Depth - 1) +
               (FC.Pick(4) == 0 ? std::string(" ESCAPE '") + OneOf(FC, {"!", "\\", "%", "a"}) + "'"
                                : "");
      default:
        // The comparison list also holds LIKE and HAS, so LIKE appears here without ESCAPE as
        // well.
        return left + negation + " " + OneOf(FC, kComparisons) + " " + Expression(Depth - 1);
    }
  }

  // The sign byte is drawn before the depth check, so even leaf values may be negated; at Depth <=
  // 0 only Simple is written.
  std::string Factor(int Depth) {
    std::string sign = FC.Pick(8) == 0 ? "-" : "";
    if (Depth <= 0) return sign + Simple();
    switch (FC.Pick(8)) {
      case 0:
        return sign + "(" + Expression(Depth - 1) + ")";
      case 1:
        return sign + Function(Depth - 1);
      case 2:
        return sign + Case(Depth - 1);
      default:
        return sign + Simple();
    }
  }

  // Columns include unqualified names that both tables have, an unknown column x and a table t3
  // that does not exist; literals cover integer and double extremes, empty and quoted strings,
  // accented text and several date and time spellings.
  std::string Simple() {
    static const char* const kColumns[] = {"t1.k", "t1.n", "t1.s", "t1.d", "t1.m", "t2.k", "t2.n",
                                           "t2.s", "t2.d", "t2.m", "k",    "s",    "x",    "t3.k"};
    static const char* const kLiterals[] = {"0",
                                            "1",
                                            "-1",
                                            "7",
                                            "2147483647",
                                            "9223372036854775807",
                                            "1.5",
                                            "1e308",
                                            "0.001",
                                            "'a'",
                                            "''",
                                            "'%a_'",
                                            "'Ő'",
                                            "'it''s'",
                                            "'CS'",
                                            "'2020-02-29'",
                                            "'x%'",
                                            "NULL",
                                            "TRUE",
                                            "FALSE",
                                            "DATE '2020-12-31'",
                                            "TIME '12:30'",
                                            "TIMESTAMP '2020-01-01_10:00'",
                                            "01.02.2020",
                                            "12:00",
                                            "'1'",
                                            "'\xc3\xa9kezet'"};
    return FC.Pick(2) == 0 ? OneOf(FC, kColumns) : OneOf(FC, kLiterals);
  }

  // Count expressions at the same depth, comma-separated; Count 0 gives an empty list.
  std::string Arguments(int Count, int Depth) {
    std::string list;
    for (int i = 0; i < Count; ++i) list += (i ? ", " : "") + Expression(Depth);
    return list;
  }

  // Factor has already lowered the depth; one case in nine is a function without arguments, and
  // STR takes one to six arguments.
  std::string Function(int Depth) {
    static const char* const kOne[] = {
        "ABS", "CEILING", "CHAR_LENGTH", "CHR",  "EXP",   "FLOOR",    "FRAC",  "INT",   "LEN",
        "LOG", "LOWER",   "REALVAL",     "SQRT", "UPPER", "DIGITSTR", "RTRIM", "LTRIM", "STR"};
    static const char* const kTypes[] = {
        "INTEGER", "SMALLINT",  "BYTE",    "DOUBLE", "VARCHAR(5)",  "WCHAR(3)", "DATE",
        "TIME",    "TIMESTAMP", "BOOLEAN", "BIGINT", "LONGVARCHAR", "GUID",     "CHAR(1)"};
    static const char* const kParts[] = {"YEAR", "MONTH", "DAY",    "WEEKDAY", "WEEKDAYNAME",
                                         "WEEK", "HOUR",  "MINUTE", "SECOND",  "MILLISECOND"};
    switch (FC.Pick(9)) {
      case 0:
        return std::string(OneOf(FC, kOne)) + "(" + Expression(Depth) + ")";
      case 1:
        return "CAST(" + Expression(Depth) + " AS " + OneOf(FC, kTypes) + ")";
      case 2:
        return std::string("EXTRACT(") + OneOf(FC, kParts) + " FROM " + Expression(Depth) + ")";
      case 3:
        return "SUBSTRING(" + Expression(Depth) + " FROM " + Expression(Depth) +
               (FC.Flag() ? " FOR " + Expression(Depth) : "") + ")";
      case 4:
        return std::string("TRIM(") + OneOf(FC, {"", "BOTH ", "LEADING ", "TRAILING "}) +
               (FC.Flag() ? Expression(Depth) + " " : "") + "FROM " + Expression(Depth) + ")";
      case 5:
        return std::string(OneOf(FC, {"ROUND", "NTIMES"})) + "(" + Arguments(2, Depth) + ")";
      case 6:
        return std::string(OneOf(FC, {"EXCHANGE", "FILLSTR"})) + "(" + Arguments(3, Depth) + ")";
      case 7:
        return "STR(" + Arguments(1 + FC.Pick(6), Depth) + ")";
      default:
        return OneOf(FC, {"CURRENT_DATE", "TODAY", "NOW", "CURRENT_TIMESTAMP", "RANDOM(3)"});
    }
  }

  // The flag chooses the simple form, which compares an operand to values, or the searched form,
  // which tests conditions; one to three WHEN branches follow, then an optional ELSE.
  std::string Case(int Depth) {
    std::string text = "CASE";
    bool simple = FC.Flag();
    if (simple) text += " " + Expression(Depth);
    for (int i = 1 + FC.Pick(3); i > 0; --i) {
      text +=
          " WHEN " + (simple ? Expression(Depth) : Condition(Depth)) + " THEN " + Expression(Depth);
    }
    if (FC.Flag()) text += " ELSE " + Expression(Depth);
    return text + " END";
  }

  Choices& FC;
};

// The same handle registers the page manager's client and creates the services.
constexpr int32_t kSessionHdl = 1;

// Two tables t1 and t2 (k integer, n integer, s string 8 "Hungarian_ci_as", d date,
// m memo) with a few rows each, NULLs included, in a memory file system.
struct Database {
  TBdxPageManager manager;
  TqwMemoryFileSystem files;
  // Created after the client is registered, and set to use the same memory file system for data
  // and lock files.
  std::unique_ptr<TBdxServices> services;
  // Owned here for the life of the process, because TheDatabase keeps one static Database.
  std::vector<std::unique_ptr<TBdxBaseTable>> tables;

  // Any failure while building aborts; since LLVMFuzzerInitialize calls TheDatabase, that happens
  // before the first input runs.
  Database() {
    manager.RegisterClient(kSessionHdl, 4096);
    services = std::make_unique<TBdxServices>(kSessionHdl, &manager);
    services->FDataFileSystem = &files;
    services->FLockFileSystem = &files;
    services->FStation = 1001;
    struct RowValues {
      int k, n;
      const char16_t* s;
      const char* d;
      const char* m;
    };
    // Rows cover zero, negative and maximum 32-bit values, an empty and a missing string, and
    // missing dates and memos.
    const RowValues rows[] = {{1, 5, u"Alma", "2020-02-29", "könyv"},
                              {2, -3, u"csak", "2019-12-31", ""},
                              {0, 0, u"", nullptr, nullptr},
                              {-1, 2147483647, nullptr, "2021-01-01", "a%b_c"}};
    for (int t = 1; t <= 2; ++t) {
      TBdxTableDefs defs;
      defs.CollationName = u"Hungarian_ci_as";
      for (const TBdxColumnSpec& spec : {ColumnSpec(u"k", ctInteger), ColumnSpec(u"n", ctInteger),
                                         ColumnSpec(u"s", ctString, true, 8),
                                         ColumnSpec(u"d", ctDate), ColumnSpec(u"m", ctMemo)}) {
        defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName,
                                           DefaultExpressionFactory()));
      }
      auto table = std::make_unique<TBdxBaseTable>(*services);
      table->SetRltnIdx(t);
      // Gives the files t1.bdxt and t2.bdxt.
      table->SetFileName(u"t" + std::u16string(1, char16_t(u'0' + t)) + u".bdxt");
      if (table->NewFile(defs, 6, emNone) != 0 || table->Setup() != 0) std::abort();
      std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
      for (const RowValues& row : rows) {
        if (table->InitRecord(record.data(), false) != 0) std::abort();
        table->SetInt32(record.data(), 1, row.k);
        // The flag is set only for t2's row with k 0, so that n value is the only one in which the
        // two tables differ.
        table->SetInt32(record.data(), 2, row.n, t == 2 && row.k == 0);
        // A missing string is written as empty text with the flag set.
        table->SetWideString(record.data(), 3, row.s ? row.s : u"", !row.s);
        if (row.d) table->SetAsStringA(record.data(), 4, row.d);
        if (row.m) {
          // Memo text is stored as bytes encoded by the table's collation, not as raw UTF-8.
          std::string memo = TBdxCollation::Get(u"Hungarian_ci_as").Encode(Utf8ToUtf16(row.m));
          if (table->WriteMemoString(record.data(), 5, memo) != 0) std::abort();
        }
        // AppendRecord returns zero or less on failure.
        if (table->AppendRecord(record.data(), nullptr) <= 0) std::abort();
      }
      tables.push_back(std::move(table));
    }
  }
};

// A function-local static: built once, on the first call, and shared by every input afterwards.
Database& TheDatabase() {
  static Database database;
  return database;
}

// Input: byte 0 sets the depth of the query; the rest drives the grammar.
std::vector<brindex::fuzz::Seed> MakeSeeds() {
  std::vector<brindex::fuzz::Seed> seeds;
  for (uint8_t first = 0; first < 8; ++first) {
    brindex::fuzz::Seed seed{first};
    for (int i = 0; i < 96; ++i) seed.push_back(static_cast<uint8_t>(first * 37 + i * 11));
    seeds.push_back(seed);
  }
  return seeds;
}

// Prepares and runs the query and reads every row of its result.
void Run(const std::u16string& Text) {
  // A fresh relation set per input over the shared tables, so one query's relation state does not
  // carry over to the next.
  Database& db = TheDatabase();
  TBdxSqlRelationSet relations(*db.services);
  for (auto& table : db.tables) relations.Add(*table);
  TBdxSelect select(relations);
  // A negative result means the engine rejected the query, which is an accepted outcome.
  if (select.Run(Text) < 0) return;
  // Rows are numbered from 1; a row that fails to read is skipped while the rest are still read.
  for (int32_t row = 1; row <= select.RowCount(); ++row) {
    if (select.ReadRow(row) < 0) continue;
    // Asking for each field's text forces every value to be converted; the text itself is
    // discarded.
    for (int field = 1; field <= select.ColumnCount(); ++field) (void)select.Text(field);
  }
}

}  // namespace

// Builds the database up front so that the first input does not pay for it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  TheDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Longer inputs are skipped, which keeps each query's text bounded.
  if (size < 1 || size > 4096) return 0;
  // Byte 0 sets the depth and is not passed to the grammar.
  Choices choices(data + 1, size - 1);
  Writer writer(choices);
  // Depth runs from 1 to 3, e.g. a first byte of 5 gives 5 % 3 + 1 = 3.
  std::string text = writer.Query(1 + data[0] % 3);
  // Static, so the environment is read once per process.
  static const bool print = std::getenv("BRINDEX_FUZZ_PRINT") != nullptr;
  if (print) std::fprintf(stderr, "%s\n", text.c_str());
  Run(Utf8ToUtf16(text));
  return 0;
}
