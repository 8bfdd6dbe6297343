// Statements against SQLite:
//   insert: a prepared INSERT with two parameters (an integer and a 40-character text)
//           executed once per row in one transaction (1,000,000 rows; BRINDEX_BENCH_ROWS
//           sets another count) / SQLite's prepared INSERT with bound parameters in
//           BEGIN ... COMMIT. Both sides write a fresh table and do not sync.
//   search: the lexicon's statement (headword or description LIKE '%term%', ORDER BY the
//           headword) prepared, executed and dropped 1,000 times over a lexicon-like table
//           of 1,525 rows (Hungarian headwords, 600-character descriptions) / SQLite's
//           prepare, step through every row and finalize of the same SELECT (its own LIKE,
//           ORDER BY under the engine's Hungarian collation registered as "HU").
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BdxBaseTable.h"
#include "BdxHandleInterface.h"
#include "BdxLocalSession.h"
#include "BdxStatement.h"
#include "BenchRatio.h"
#include "HungarianRows.h"
#include "HungarianWords.h"
#include "qwText.h"

namespace brindex {
namespace {

using bench::RowCount;

// Pads "row N " with the letter 'a' + N % 26 up to 40 characters. For N = 27, "row 27 " (7
// characters) is followed by 33 'b's. No int32 row number makes the prefix longer than 40.
std::string RowText(int64_t n) {
  std::string text = "row " + std::to_string(n) + " ";
  while (text.size() < 40) text += static_cast<char>('a' + n % 26);
  return text;
}

// Removing before creating means each run starts from an empty directory; the directory is left in
// place afterwards.
std::filesystem::path FreshDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Only the insert loop and the commit-and-flush are timed; opening, preparing, closing and
// deleting the session run with timing paused.
void BM_EngineInsert(benchmark::State& state) {
  const int32_t rows = RowCount();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = FreshDir("brindex-statement-bench");
    int32_t handle = BdxCreateSession("");
    if (BdxSessOpenDb(handle, dir.c_str(), "", "", bench::kCacheKB, 0) < 0) std::abort();
    // The handle comes from BdxCreateSession and the cast result is used unchecked, so the session
    // must be a TBdxLocalSession.
    auto* session = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(handle));
    {
      TBdxStatement create(session->Catalog());
      if (create.SetText(u"CREATE TABLE t (n INTEGER, s VARCHAR(40))") != 0 || create.Prepare() ||
          create.Execute() < 0)
        std::abort();
      TBdxStatement insert(session->Catalog());
      if (insert.SetText(u"INSERT INTO t VALUES (:n, :s)") != 0 ||
          insert.AddParameter(u"n", ctInteger, 0) || insert.AddParameter(u"s", ctString, 40) ||
          insert.Prepare())
        std::abort();
      // Values are written through these types and handed to SetParamValue with them. Both are
      // built once, outside the row loop.
      const TBdxDataType* integer = GetDataType(ctBigInt, false, 6);
      const TBdxDataType* text = GetStringType(ctString, 40, u"", false, 6);
      TBdxDataValue n, s;
      // The inserts run under tilReadCommitted, and the level is set back to tilNone before the
      // session is closed.
      session->Services().FIsolationLevel = tilReadCommitted;
      state.ResumeTiming();
      for (int32_t row = 1; row <= rows; ++row) {
        integer->SetInteger(n, row);
        text->SetAnsiString(s, RowText(row));
        insert.SetParamValue(u"n", n, integer);
        insert.SetParamValue(u"s", s, text);
        // Execute returns the number of rows affected, so anything but 1 ends the run.
        if (insert.Execute() != 1) std::abort();
      }
      auto* table = dynamic_cast<TBdxBaseTable*>(session->Catalog().FindRelation(u"t"));
      // Committing and flushing stay inside the timed region as the counterpart of SQLite's
      // COMMIT.
      if (table->CommitModifications() < 0 || table->Flush() < 0) std::abort();
      state.PauseTiming();
      session->Services().FIsolationLevel = tilNone;
    }
    BdxSessCloseDb(handle);
    BdxSessDelete(handle);
    state.ResumeTiming();
  }
  // Reporting iterations times rows gives a per-row rate that can be compared with
  // BM_SqliteInsert.
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_SqliteInsert(benchmark::State& state) {
  const int32_t rows = RowCount();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = FreshDir("brindex-statement-bench-sqlite");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir / "t.db").c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    // In SQLite, a negative cache_size is in KiB, so both sides get the same bench::kCacheKB
    // cache.
    sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(bench::kCacheKB)).c_str(), nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (n INTEGER, s VARCHAR(40))", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t row = 1; row <= rows; ++row) {
      std::string text = RowText(row);
      sqlite3_bind_int64(insert, 1, row);
      // SQLITE_TRANSIENT makes SQLite copy the text, because `text` is destroyed at the end of
      // each loop pass.
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // Reset makes the statement reusable for the next row; the bindings are replaced on the next
      // pass.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// ---- the lexicon's search ----

constexpr int32_t kLexiconRows = 1525;
// Each timed iteration runs the search this many times, so one iteration is a full batch.
constexpr int kSearches = 1000;

// Fills the engine and SQLite with the same 1,525 rows, and holds both connections until the
// process ends. The members are initialised in declaration order, so `dir` exists before the
// constructor body opens anything inside it.
struct LexiconFixture {
  std::filesystem::path dir = FreshDir("brindex-statement-bench-lexicon");
  std::vector<std::u16string> words = bench::HungarianHeadwords(size_t(kLexiconRows), 7);
  // Descriptions are 600-character windows of this text, starting at (n % 61) * 300. The largest
  // start is 60 * 300 = 18,000, so a window never runs past the 38,400 characters.
  std::u16string text = bench::HungarianText(600 * 64, 3);
  std::u16string term;       // as the engine is asked: in capitals
  std::u16string plainTerm;  // as the text has it, for SQLite's LIKE
  int32_t session = 0;
  TBdxLocalSession* local = nullptr;
  sqlite3* db = nullptr;

  LexiconFixture() {
    // The term is the four characters after the first space at or beyond position 500, so it
    // starts a word that appears in the descriptions.
    plainTerm = text.substr(text.find(u' ', 500) + 1, 4);
    term = bench::Hungarian().Upper(plainTerm);
    session = BdxCreateSession("");
    if (BdxSessOpenDb(session, dir.c_str(), "", "", bench::kCacheKB, 0) < 0) std::abort();
    local = dynamic_cast<TBdxLocalSession*>(TSessionList::Instance().GetSession(session));
    Run(u"CREATE TABLE tbl_Data COLLATE Hungarian_ci_as (CIMSZO VARCHAR(250), "
        u"LEIRAS LONGVARCHAR)");
    TBdxStatement insert(local->Catalog());
    if (insert.SetText(u"INSERT INTO tbl_Data VALUES (:k, :m)") || insert.Prepare()) std::abort();
    // One wide-string type of 16,000 characters serves both the headword and the 600-character
    // description.
    const TBdxDataType* wide = GetStringType(ctWideString, 16000, u"", true, 6);
    TBdxDataValue k, m;
    if (sqlite3_open((dir / "t.db").c_str(), &db) != SQLITE_OK) std::abort();
    // Registers the engine's Hungarian comparison so that SQLite's ORDER BY ... COLLATE HU sorts
    // the same way the engine does.
    sqlite3_create_collation16(db, u"HU", SQLITE_UTF16, nullptr, bench::CompareHungarian);
    // The BEGIN in the same call puts all 1,525 SQLite inserts in one transaction, which is
    // committed after the loop.
    sqlite3_exec(db, "CREATE TABLE tbl_Data (CIMSZO TEXT, LEIRAS TEXT); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* add = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tbl_Data VALUES (?1, ?2)", -1, &add, nullptr);
    for (int32_t n = 1; n <= kLexiconRows; ++n) {
      std::u16string headword = words[size_t(n - 1)];
      // Example: row 1 takes characters 300 to 899, and row 61 takes 0 to 599. Rows that share n %
      // 61 get the same description.
      std::u16string description = text.substr(size_t(n % 61) * 300, 600);
      wide->SetWideString(k, headword);
      wide->SetWideString(m, description);
      insert.SetParamValue(u"k", k, wide);
      insert.SetParamValue(u"m", m, wide);
      if (insert.Execute() != 1) std::abort();
      // The byte length is twice the character count because the text is UTF-16.
      sqlite3_bind_text16(add, 1, headword.data(), int(headword.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_text16(add, 2, description.data(), int(description.size() * 2),
                          SQLITE_TRANSIENT);
      if (sqlite3_step(add) != SQLITE_DONE) std::abort();
      sqlite3_reset(add);
    }
    sqlite3_finalize(add);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The session goes before the process-wide registries and the catalog's thread do.
  ~LexiconFixture() {
    // SQLite is closed first, then the engine database, then the session handle.
    sqlite3_close(db);
    BdxSessCloseDb(session);
    BdxSessDelete(session);
  }
  // Copying is deleted because the destructor closes the handles, and a copy would close them
  // twice.
  LexiconFixture(const LexiconFixture&) = delete;
  LexiconFixture& operator=(const LexiconFixture&) = delete;
  // Any failure to set the text, prepare or execute stops the process, so the fixture is never
  // left half built.
  void Run(const std::u16string& Sql) {
    TBdxStatement statement(local->Catalog());
    if (statement.SetText(Sql) != 0 || statement.Prepare() != 0 || statement.Execute() < 0)
      std::abort();
  }
  // The engine is given the capitalised term, as the fixture's `term` field holds it.
  std::u16string Search() const {
    return u"Select * FROM tbl_Data WHERE CIMSZO like '%" + term + u"%' or LEIRAS like '%" + term +
           u"%' ORDER By CIMSZO";
  }
};

// Built on first use, before either search benchmark's timed loop, and shared by both.
LexiconFixture& TheLexicon() {
  static LexiconFixture fixture;
  return fixture;
}

void BM_EngineLexiconSearch(benchmark::State& state) {
  LexiconFixture& lexicon = TheLexicon();
  const std::u16string sql = lexicon.Search();
  int32_t rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSearches; ++i) {
      TBdxStatement statement(lexicon.local->Catalog());
      if (statement.SetText(sql) != 0 || statement.Prepare() != 0 || statement.Execute() != 0)
        std::abort();
      // The row count of the result relation from the last search is kept for the counter.
      rows = lexicon.local->Catalog().GetRelation(statement.ResultRltnIdx())->GetRecordCount();
    }
  }
  // The "rows" counters let a reader check that the engine and SQLite found the same number of
  // rows.
  state.counters["rows"] = rows;
}

void BM_SqliteLexiconSearch(benchmark::State& state) {
  LexiconFixture& lexicon = TheLexicon();
  // SQLite gets the term in the text's own case, since its built-in LIKE folds case only for ASCII
  // letters.
  const std::string term = Utf16ToUtf8(lexicon.plainTerm);
  const std::string sql = "SELECT * FROM tbl_Data WHERE CIMSZO LIKE '%" + term +
                          "%' OR LEIRAS LIKE '%" + term + "%' ORDER BY CIMSZO COLLATE HU";
  int rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSearches; ++i) {
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(lexicon.db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK)
        std::abort();
      rows = 0;
      while (sqlite3_step(select) == SQLITE_ROW) ++rows;
      sqlite3_finalize(select);
    }
  }
  state.counters["rows"] = rows;
}

// A single iteration already holds kSearches statements, so three repetitions give three batch
// timings.
BENCHMARK(BM_EngineLexiconSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteLexiconSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineInsert", "BM_SqliteInsert"},
                                        {"BM_EngineLexiconSearch", "BM_SqliteLexiconSearch"}});
}
