// Fuzzes the query layer with statements built from the parser's grammar: the input bytes
// choose, production by production, a search condition or expression (functions, CASE,
// CAST, arithmetic, comparisons, LIKE, IN, BETWEEN, literals of every kind and column
// references good and bad) over a small database of two tables held in memory. The text is
// parsed, prepared against both tables and evaluated on every pair of rows. Any failure must
// come back as an engine error: no crash, hang, sanitizer finding or other exception.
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
#include "BdxServices.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "FuzzSeeds.h"
#include "qwMemoryFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Choices taken from the input; zeros once it is used up, which ends every recursion.
class Choices {
 public:
  Choices(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  int Pick(int Count) { return FPos < FSize ? FData[FPos++] % Count : 0; }
  bool Flag() { return Pick(2) == 1; }
  bool Empty() const { return FPos >= FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

template <size_t N>
const char* OneOf(Choices& C, const char* const (&Items)[N]) {
  return Items[C.Pick(static_cast<int>(N))];
}

// Texts of the grammar's productions, each bounded in depth.
class Writer {
 public:
  explicit Writer(Choices& C) : FC(C) {}

  std::string Condition(int Depth) {
    std::string term = BooleanTerm(Depth);
    if (Depth > 0 && FC.Pick(4) == 0) return term + " OR " + Condition(Depth - 1);
    return term;
  }

  std::string Expression(int Depth) {
    static const char* const kOperators[] = {" + ", " - ", " * ", " / ", " DIV ", " MOD ", " % "};
    std::string factor = Factor(Depth);
    if (Depth > 0 && FC.Pick(3) == 0) return factor + OneOf(FC, kOperators) + Expression(Depth - 1);
    return factor;
  }

 private:
  std::string BooleanTerm(int Depth) {
    std::string factor = BooleanFactor(Depth);
    if (Depth > 0 && FC.Pick(3) == 0) return factor + " AND " + BooleanTerm(Depth - 1);
    return factor;
  }

  std::string BooleanFactor(int Depth) {
    std::string negation = FC.Pick(5) == 0 ? "NOT " : "";
    if (Depth > 0 && FC.Pick(4) == 0) return negation + "(" + Condition(Depth - 1) + ")";
    return negation + Predicate(Depth);
  }

  std::string Predicate(int Depth) {
    static const char* const kComparisons[] = {
        "=", "<>", "!=", "<", "<=", ">", ">=", "LIKE", "HAS"};
    std::string left = Expression(Depth - 1);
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
        return left + negation + " " + OneOf(FC, kComparisons) + " " + Expression(Depth - 1);
    }
  }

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

  std::string Arguments(int Count, int Depth) {
    std::string list;
    for (int i = 0; i < Count; ++i) list += (i ? ", " : "") + Expression(Depth);
    return list;
  }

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

constexpr int32_t kSessionHdl = 1;

// Two tables t1 and t2 (k integer, n integer, s string 8 "Hungarian_ci_as", d date,
// m memo) with a few rows each, NULLs included, in a memory file system.
struct Database {
  TBdxPageManager manager;
  TqwMemoryFileSystem files;
  std::unique_ptr<TBdxServices> services;
  std::vector<std::unique_ptr<TBdxBaseTable>> tables;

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
      table->SetFileName(u"t" + std::u16string(1, char16_t(u'0' + t)) + u".bdxt");
      if (table->NewFile(defs, 6, emNone) != 0 || table->Setup() != 0) std::abort();
      std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
      for (const RowValues& row : rows) {
        if (table->InitRecord(record.data(), false) != 0) std::abort();
        table->SetInt32(record.data(), 1, row.k);
        table->SetInt32(record.data(), 2, row.n, t == 2 && row.k == 0);
        table->SetWideString(record.data(), 3, row.s ? row.s : u"", !row.s);
        if (row.d) table->SetAsStringA(record.data(), 4, row.d);
        if (row.m) {
          std::string memo = TBdxCollation::Get(u"Hungarian_ci_as").Encode(Utf8ToUtf16(row.m));
          if (table->WriteMemoString(record.data(), 5, memo) != 0) std::abort();
        }
        if (table->AppendRecord(record.data(), nullptr) <= 0) std::abort();
      }
      tables.push_back(std::move(table));
    }
  }
};

Database& TheDatabase() {
  static Database database;
  return database;
}

// Input: byte 0 chooses a condition or an expression; the rest drives the grammar.
std::vector<brindex::fuzz::Seed> MakeSeeds() {
  std::vector<brindex::fuzz::Seed> seeds;
  for (uint8_t first = 0; first < 8; ++first) {
    brindex::fuzz::Seed seed{first};
    for (int i = 0; i < 64; ++i) seed.push_back(static_cast<uint8_t>(first * 37 + i * 11));
    seeds.push_back(seed);
  }
  return seeds;
}

// Every pair of rows of the two tables evaluates the condition or computes the expression.
void RunOnAllRows(const std::u16string& Text, bool IsCondition) {
  Database& db = TheDatabase();
  std::vector<std::unique_ptr<TBdxSqlBufferRowSource>> sources;
  std::vector<std::vector<uint8_t>> records;
  TBdxSqlPrepareContext context;
  for (auto& table : db.tables) {
    sources.push_back(std::make_unique<TBdxSqlBufferRowSource>(*table, table->RltnIdx()));
    records.emplace_back(static_cast<size_t>(table->GetRecordSize()));
    context.Sources.push_back(sources.back().get());
  }
  TSqlParser parser;
  parser.SetStatementText(Text);
  std::unique_ptr<TBdxSearchCondition> condition;
  std::unique_ptr<TBdxExpression> expression;
  if (IsCondition) {
    condition = parser.ParseCondition(nullptr);
    parser.ParseEnd();
    PrepareSearchCondition(*condition, context);
  } else {
    parser.InitParsing(nullptr);
    expression = parser.ParseExpression();
    parser.ParseEnd();
    PrepareExpression(*expression, context);
  }
  for (int32_t a = 1; a <= db.tables[0]->GetRecordCount(); ++a) {
    for (int32_t b = 1; b <= db.tables[1]->GetRecordCount(); ++b) {
      for (int i = 0; i < 2; ++i) {
        int32_t recordNo = i == 0 ? a : b;
        if (db.tables[i]->ReadRecord(recordNo, records[i].data()) != 0) std::abort();
        sources[i]->SetRecord(recordNo, records[i].data());
      }
      // A failing row is an engine error like any other; the next rows still run.
      try {
        TBdxRelationIdxSet relations;
        if (condition) {
          EvaluateSearchCondition(*condition, relations);
        } else {
          TBdxDataValue value;
          CalculateExpression(*expression, value, relations);
          if (expression->FDataType && !value.IsEmpty()) {
            (void)expression->FDataType->ConvertToString(value);
          }
        }
      } catch (const EBdxEngine&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brindex::fuzz::WriteSeedsIfAsked(MakeSeeds);
  TheDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  Choices choices(data + 1, size - 1);
  Writer writer(choices);
  bool isCondition = data[0] % 2 == 0;
  int depth = 2 + data[0] / 2 % 4;
  std::string text = isCondition ? writer.Condition(depth) : writer.Expression(depth);
  static const bool print = std::getenv("BRINDEX_FUZZ_PRINT") != nullptr;
  if (print) std::fprintf(stderr, "%s\n", text.c_str());
  try {
    RunOnAllRows(Utf8ToUtf16(text), isCondition);
  } catch (const EBdxEngine&) {
    // Parse, binding and type errors are the engine's answers.
  }
  return 0;
}
