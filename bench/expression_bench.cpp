// Evaluating search conditions row by row against SQLite evaluating the same WHERE on the
// same rows: the lexicon's search (headword LIKE '%x%' OR description LIKE '%x%', case
// ignored, accents kept) over 100,000 lexicon-like rows, with SQLite's LIKE replaced by an
// ICU case-folding function registered through its C API; and a * 2 + b > 100 over
// 1,000,000 rows (BRINDEX_BENCH_ROWS). Both sides read every row from their files.
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxDefinitions.h"
#include "BdxServices.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "BenchRatio.h"
#include "HungarianRows.h"
#include "HungarianWords.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using bench::Hungarian;
using bench::kCacheKB;

// Rows are numbered from 1 to kLexiconRows on both sides, and headwords are taken by that number.
constexpr int32_t kLexiconRows = 100000;
// Each description is a slice of this many characters from one shared text of kDescriptionLength *
// 64 = 38,400 characters.
constexpr size_t kDescriptionLength = 600;

// ---- SQLite's LIKE as ICU case folding: both texts folded, then "%" and "_" matched ----

std::u16string Fold(const char16_t* Text, int Length) {
  // Full case folding can lengthen text (for example ß folds to "ss"), so the buffer starts 16
  // units larger than the input.
  std::u16string folded(static_cast<size_t>(Length) + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t size = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), Text, Length,
                               U_FOLD_CASE_DEFAULT, &status);
  // On overflow ICU still returns the length it needs, so the buffer is grown to exactly that and
  // folding is run again.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    folded.resize(static_cast<size_t>(size));
    status = U_ZERO_ERROR;
    size = u_strFoldCase(folded.data(), size, Text, Length, U_FOLD_CASE_DEFAULT, &status);
  }
  // Trims the spare zero units so the result holds only the folded text.
  folded.resize(static_cast<size_t>(size));
  return folded;
}

// The classic wildcard walk with one back-tracking point per "%".
bool Wildcard(std::u16string_view text, std::u16string_view pattern) {
  // star remembers the last "%" seen in the pattern and mark the text position it has absorbed up
  // to. Example: text "abcd", pattern "%cd": "%" sets star 0 and mark 0; "c" fails on "a" and "b",
  // so mark moves to 1 and then 2; "c" and "d" then match, and the pattern is used up, which means
  // a match.
  size_t t = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (t < text.size()) {
    // "_" matches any single character, and any other pattern character must be equal after
    // folding.
    if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == text[t])) {
      ++t, ++p;
    } else if (p < pattern.size() && pattern[p] == u'%') {
      star = p++;
      mark = t;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last "%" swallows one more text character and matching resumes just
      // after it.
      p = star + 1;
      t = ++mark;
    } else {
      // A mismatch with no "%" before it cannot be recovered.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'%') ++p;
  // Once the text is used up, only trailing "%" may remain, since each of them can match nothing.
  return p == pattern.size();
}

// SQLite calls the like function with the pattern first and the text second, so argv[0] is the
// pattern.
void IcuLike(sqlite3_context* context, int, sqlite3_value** argv) {
  auto text16 = [](sqlite3_value* value) {
    return std::u16string_view(static_cast<const char16_t*>(sqlite3_value_text16(value)),
                               size_t(sqlite3_value_bytes16(value)) / 2);
  };
  // A NULL on either side gives NULL, which a WHERE clause treats as not matching.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    return sqlite3_result_null(context);
  }
  std::u16string_view pattern = text16(argv[0]), text = text16(argv[1]);
  // Folding both operands makes the comparison ignore case, while accented letters stay distinct
  // from unaccented ones.
  std::u16string foldedPattern = Fold(pattern.data(), int(pattern.size()));
  std::u16string foldedText = Fold(text.data(), int(text.size()));
  sqlite3_result_int(context, Wildcard(foldedText, foldedPattern) ? 1 : 0);
}

// ---- the two databases ----

struct EngineSession {
  // The declaration order fs, manager, services is also the order they are built in, so manager is
  // constructed before services receives its address.
  explicit EngineSession(const std::filesystem::path& dir)
      : fs(Utf8ToUtf16(dir.string())), services(1, &manager) {
    manager.RegisterClient(1, kCacheKB);
    // Data and lock files both go through the same OS file system rooted at the bench directory,
    // and the station is the same number 1 as the client registered above.
    services.FDataFileSystem = &fs;
    services.FLockFileSystem = &fs;
    services.FStation = 1;
  }
  TqwOSFileSystem fs;
  TBdxPageManager manager;
  TBdxServices services;
};

// Rows of both sides are written by Fill (record buffer, row number) and Bind (statement,
// row number).
struct Database {
  // Both sides receive rows 1 to Rows from the Fill and Bind callbacks, so any row number names
  // the same data in the engine's file and in SQLite.
  Database(const std::string& Name, const std::vector<TBdxColumnSpec>& Columns,
           const char* SqliteSchema, const char* SqliteInsert, int32_t Rows,
           const std::function<void(TBdxBaseTable&, uint8_t*, int32_t)>& Fill,
           const std::function<void(sqlite3_stmt*, int32_t)>& Bind)
      : dir(std::filesystem::temp_directory_path() / ("brindex-expression-bench-" + Name)),
        rows(Rows) {
    // Removes what an earlier run left behind, so NewFile and the SQLite inserts start from empty
    // files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The session must exist before the table, because the table is built on its services.
    session = std::make_unique<EngineSession>(dir);
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec : Columns) {
      // Each column definition is built at level 6 under the Hungarian collation, with the
      // definitions added so far passed in.
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    table = std::make_unique<TBdxBaseTable>(session->services);
    table->SetRltnIdx(1);
    table->SetFileName(u"t.bdxt");
    if (table->NewFile(defs, 6, emNone) < 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    for (int32_t n = 1; n <= rows; ++n) {
      // The buffer is zeroed for every row, so fields that Fill leaves unset hold no data from the
      // previous row.
      std::fill(record.begin(), record.end(), 0);
      Fill(*table, record.data(), n);
      // The engine must hand out record numbers 1, 2, 3 in insertion order, matching the SQLite
      // rowids that Bind sets.
      if (table->DataFile()->InsertRecord(record.data()) != n) std::abort();
      // Flushes every 8,192 rows and again after the last row, so the file holds every record
      // before any count reads it.
      if (n % 8192 == 0 && table->Flush() < 0) std::abort();
    }
    if (table->Flush() < 0) std::abort();

    if (sqlite3_open((dir / "t.db").string().c_str(), &db) != SQLITE_OK) std::abort();
    Exec("PRAGMA cache_size = -262144");
    Exec(SqliteSchema);
    // Replaces SQLite's two-argument LIKE with IcuLike; it is registered before any query runs.
    // Its return value is not checked.
    sqlite3_create_function16(db, u"like", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, IcuLike,
                              nullptr, nullptr);
    // All inserts run in one transaction instead of one transaction per row.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, SqliteInsert, -1, &insert, nullptr);
    for (int32_t n = 1; n <= rows; ++n) {
      Bind(insert, n);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  // The table is released before the session whose services it uses, and the files are removed
  // last.
  ~Database() {
    table.reset();
    session.reset();
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  // Rows where the condition holds, every record read and the condition evaluated on it.
  int64_t EngineCount(const std::u16string& Condition) {
    // Parses the text as a bare condition, binds its column names to the table through the row
    // source, and prepares it once before the loop.
    TSqlParser parser;
    parser.SetStatementText(Condition);
    auto condition = parser.ParseCondition(nullptr);
    TBdxSqlBufferRowSource source(*table, 1);
    TBdxSqlPrepareContext context;
    context.Sources = {&source};
    PrepareSearchCondition(*condition, context);
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    int64_t count = 0;
    // Walks the record numbers in file order until a non-positive number ends the chain.
    for (int32_t n = table->GetFirstRecordNo(); n > 0; n = table->GetNextRecordNo(n)) {
      if (table->ReadRecord(n, record.data()) < 0) std::abort();
      // The source must point at the freshly read record before each evaluation, or the condition
      // would see the previous row.
      source.SetRecord(n, record.data());
      count += EvaluateSearchCondition(*condition);
    }
    return count;
  }

  int64_t SqliteCount(const std::string& Where) {
    sqlite3_stmt* select = nullptr;
    // The condition is pasted into the SQL text as it stands, so it must already be valid SQLite
    // syntax.
    std::string sql = "SELECT count(*) FROM t WHERE " + Where;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) std::abort();
    // count(*) always gives exactly one row.
    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
    int64_t count = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    return count;
  }

  std::filesystem::path dir;
  int32_t rows;
  std::unique_ptr<EngineSession> session;
  std::unique_ptr<TBdxBaseTable> table;
  sqlite3* db = nullptr;
};

// ---- the lexicon's search ----

struct Lexicon {
  // A fixed seed gives the same headwords on every run, one per row.
  std::vector<std::u16string> words = bench::HungarianHeadwords(size_t(kLexiconRows), 7);
  std::u16string text = bench::HungarianText(kDescriptionLength * 64, 3);
  std::u16string term;  // a word of the descriptions, in capitals
  std::unique_ptr<Database> database;

  Lexicon() {
    // The term begins after the first space at or after position 500; if none were found, npos + 1
    // wraps to 0 and the term would start at the beginning.
    size_t start = text.find(u' ', 500) + 1;
    // The term is upper-cased, so a match is found only when the search ignores case.
    term = Hungarian().Upper(text.substr(start, 4));
    database = std::make_unique<Database>(
        "lexicon",
        std::vector<TBdxColumnSpec>{ColumnSpec(u"CIMSZO", ctString, true, 250),
                                    ColumnSpec(u"LEIRAS", ctMemo)},
        "CREATE TABLE t(k TEXT, memo TEXT)", "INSERT INTO t(rowid, k, memo) VALUES (?1, ?2, ?3)",
        kLexiconRows,
        [this](TBdxBaseTable& table, uint8_t* record, int32_t n) {
          table.SetWideString(record, 1, Headword(n));
          // The description is stored as a memo in the Hungarian encoding, and a negative result
          // aborts.
          if (table.WriteMemoString(record, 2, Hungarian().Encode(Description(n))) < 0) {
            std::abort();
          }
        },
        [this](sqlite3_stmt* insert, int32_t n) {
          std::u16string headword = Headword(n), description = Description(n);
          // The rowid is set to n so that SQLite rows line up with engine record numbers.
          sqlite3_bind_int64(insert, 1, n);
          sqlite3_bind_text16(insert, 2, headword.data(), int(headword.size() * 2),
                              SQLITE_TRANSIENT);
          sqlite3_bind_text16(insert, 3, description.data(), int(description.size() * 2),
                              SQLITE_TRANSIENT);
        });
  }
  std::u16string Headword(int32_t n) const { return words[static_cast<size_t>(n - 1)]; }
  // Offsets step by 300 characters: n = 62 gives 62 % 61 = 1, so the slice is 300 to 900. The
  // largest offset, 60 * 300 = 18,000, plus 600 stays inside the 38,400-character text, and
  // neighbouring slices overlap by half.
  std::u16string Description(int32_t n) const {
    return text.substr(static_cast<size_t>(n % 61) * kDescriptionLength / 2, kDescriptionLength);
  }
  std::u16string Condition() const {
    // The engine's condition uses its column names; Where below is the same test written against
    // SQLite's columns k and memo, in UTF-8.
    return u"CIMSZO like '%" + term + u"%' or LEIRAS like '%" + term + u"%'";
  }
  std::string Where() const {
    std::string pattern = Utf16ToUtf8(term);
    return "k LIKE '%" + pattern + "%' OR memo LIKE '%" + pattern + "%'";
  }
};

Lexicon& TheLexicon() {
  // Built on the first call and shared by both searches, so the data is written only once.
  static Lexicon lexicon;
  return lexicon;
}

void BM_EngineLexiconSearch(benchmark::State& state) {
  Lexicon& lexicon = TheLexicon();
  int64_t count = 0;
  for (auto _ : state) count = lexicon.database->EngineCount(lexicon.Condition());
  // The row counter lets both sides' results be compared.
  state.counters["rows"] = double(count);
}

void BM_SqliteLexiconSearch(benchmark::State& state) {
  Lexicon& lexicon = TheLexicon();
  int64_t count = 0;
  for (auto _ : state) count = lexicon.database->SqliteCount(lexicon.Where());
  state.counters["rows"] = double(count);
}

// ---- arithmetic ----

Database& TheNumbers() {
  // a is n % 97 (0 to 96) and b is n % 13 (0 to 12), so a * 2 + b ranges from 0 to 204. For
  // example, n = 60 gives 60 * 2 + 8 = 128, which counts.
  static Database database(
      "numbers", {ColumnSpec(u"a", ctInteger), ColumnSpec(u"b", ctInteger)},
      "CREATE TABLE t(a INTEGER, b INTEGER)", "INSERT INTO t(rowid, a, b) VALUES (?1, ?2, ?3)",
      bench::RowCount(),
      [](TBdxBaseTable& table, uint8_t* record, int32_t n) {
        table.SetInt32(record, 1, n % 97);
        table.SetInt32(record, 2, n % 13);
      },
      [](sqlite3_stmt* insert, int32_t n) {
        sqlite3_bind_int64(insert, 1, n);
        sqlite3_bind_int(insert, 2, n % 97);
        sqlite3_bind_int(insert, 3, n % 13);
      });
  return database;
}

void BM_EngineArithmetic(benchmark::State& state) {
  Database& numbers = TheNumbers();
  int64_t count = 0;
  for (auto _ : state) count = numbers.EngineCount(u"a * 2 + b > 100");
  state.counters["rows"] = double(count);
}

void BM_SqliteArithmetic(benchmark::State& state) {
  Database& numbers = TheNumbers();
  int64_t count = 0;
  for (auto _ : state) count = numbers.SqliteCount("a * 2 + b > 100");
  state.counters["rows"] = double(count);
}

// Each iteration is a full scan of the table, so one iteration per repetition is measured.
BENCHMARK(BM_EngineLexiconSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_SqliteLexiconSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_EngineArithmetic)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_SqliteArithmetic)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
}  // namespace brindex

// Each pair sets the engine's time against SQLite's on the same work.
int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineLexiconSearch", "BM_SqliteLexiconSearch"},
                                        {"BM_EngineArithmetic", "BM_SqliteArithmetic"}});
}
