// The dataset components against SQLite's C API on the same rows:
// - opening the lexicon's list query (all 1525 entries ordered by CIMSZO) through
//   TBdxDatabase + TBdxQuery and reading the record count / preparing the same query in
//   SQLite and stepping through it to count the rows;
// - scrolling the open list from the first to the last row reading the headword (what a
//   grid of headwords does; no memo is read) / stepping and reading the column;
// - walking a table of 1,000,000 lexicon-like rows through a table component reading one
//   string field / SQLite step + column read;
// - posting 1,000 edits of a headword through a table component / 1,000 prepared UPDATEs
//   by rowid.
// SQLite has the ICU Hungarian collation on CIMSZO and an index on it, as the engine's table
// has; both write without a journal's forced flushes (the engine's default flush mode,
// SQLite with synchronous OFF). BRINDEX_BENCH_MAX_ROWS (default 1,000,000) caps the walk.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BdxHandleInterface.h"
#include "BdxQuery.h"
#include "BdxTable.h"
#include "BenchRatio.h"
#include "HungarianWords.h"
#include "LexiconSource.h"
#include "SqliteHungarian.h"
#include "qwText.h"

namespace brindex {
namespace {

using bdxdataset::TBdxDatabase;
using bdxdataset::TBdxTable;
using bdxquery::TBdxQuery;

constexpr int kEdits = 1000;

int64_t WalkRows() {
  const char* text = std::getenv("BRINDEX_BENCH_MAX_ROWS");
  return text && *text ? std::atoll(text) : 1000000;
}

void Exec(sqlite3* Db, const std::string& Sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", Sql.c_str(), error);
    std::abort();
  }
}

// The lexicon database as the program ships it, a directory database with the big table,
// and the SQLite peer of both.
struct Sides {
  Sides() {
    dir = std::filesystem::temp_directory_path() / "brindex-dataset-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "big");
    lexicon = (dir / "Data.bdxd").string();
    std::string command =
        std::string(LEXIKON_BUILD_PATH) + " '" + LEXICON_DIR + "' '" + lexicon + "' >/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    database.SetName("Lexicon");
    database.SetLocation(lexicon);
    database.Password = "MervakTolunie";
    database.Open();
    big.SetName("Big");
    big.SetLocation((dir / "big").string());
    big.Open();

    if (sqlite3_open((dir / "peer.db").string().c_str(), &db) != SQLITE_OK) std::abort();
    sqlitehu::Register(db);
    Exec(db, "PRAGMA cache_size = -262144");
    Exec(db, "PRAGMA synchronous = OFF");
    Exec(db, "CREATE TABLE tbl_Data (CIMSZO TEXT COLLATE HU, LEIRAS TEXT)");
    Exec(db, "CREATE TABLE big (CIMSZO TEXT COLLATE HU)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tbl_Data VALUES (?, ?)", -1, &insert, nullptr);
    for (const lapora::LexiconEntry& entry : lapora::ReadLexiconDirectory(LEXICON_DIR)) {
      sqlite3_bind_text16(insert, 1, entry.Headword.data(), int(entry.Headword.size() * 2),
                          SQLITE_TRANSIENT);
      sqlite3_bind_text16(insert, 2, entry.Description.data(), int(entry.Description.size() * 2),
                          SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);

    // The big table: the same headwords on both sides, ours through the table component
    // inside one transaction.
    big.Execute("CREATE TABLE big LEVEL 6 COLLATE Hungarian_ci_as (CIMSZO VARCHAR(250))");
    sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?)", -1, &insert, nullptr);
    TBdxTable table;
    table.SetDatabaseName("Big");
    table.SetTableName("big");
    table.Open();
    big.StartTransaction();
    int64_t n = 0;
    for (const std::u16string& word : bench::HungarianHeadwords(size_t(WalkRows()), 7)) {
      table.Append();
      table.Fields()[0].SetAsString(word);
      table.Post();
      sqlite3_bind_text16(insert, 1, word.data(), int(word.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
      if (++n % 100000 == 0) std::fprintf(stderr, "big table: %lld rows\n", (long long)n);
    }
    big.Commit();
    table.Close();
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    Exec(db, "CREATE INDEX tbl_Data_CIMSZO ON tbl_Data(CIMSZO)");
    Exec(db, "ANALYZE");
  }
  ~Sides() {
    sqlite3_close(db);
    database.Close();
    big.Close();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::string lexicon;
  TBdxDatabase database, big;
  sqlite3* db = nullptr;
};

// Made on first use and freed by main before the process ends (the components' registry
// must still exist then).
Sides* TheSidesMade = nullptr;
Sides& TheSides() {
  if (!TheSidesMade) TheSidesMade = new Sides;
  return *TheSidesMade;
}

constexpr const char* kList = "select * from tbl_Data order by CIMSZO";

void BM_DataSetOpenList(benchmark::State& state) {
  TheSides();
  for (auto _ : state) {
    TBdxQuery query;
    query.SetDatabaseName("Lexicon");
    query.SQL().Add(kList);
    query.Open();
    benchmark::DoNotOptimize(query.RecordCount());
  }
}

// The same through the statement operations alone: what the components add is the rest.
void BM_StatementOpenList(benchmark::State& state) {
  int32_t session = TheSides().database.SessionHandle();
  for (auto _ : state) {
    int32_t statement = BdxSessCreateStatement(session);
    if (BdxStmtSetSqlText(statement, kList) < 0 || BdxStmtPrepare(statement, 2) < 0 ||
        BdxStmtExecute(statement) < 0)
      std::abort();
    int32_t table = BdxStmtCreateResultTableHdl(statement);
    BdxStmtUnprepare(statement);
    BdxStmtDelete(statement);
    benchmark::DoNotOptimize(BdxTableGetRowCount(table));
    BdxTableDelete(table);
  }
}

void BM_SqliteOpenList(benchmark::State& state) {
  sqlite3* db = TheSides().db;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kList, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_DataSetScrollList(benchmark::State& state) {
  TheSides();
  TBdxQuery query;
  query.SetDatabaseName("Lexicon");
  query.SQL().Add(kList);
  query.Open();
  dbframework::TField& headword = query.FieldByName("CIMSZO");
  for (auto _ : state) {
    for (query.First(); !query.Eof(); query.Next()) benchmark::DoNotOptimize(headword.AsString());
  }
}

void BM_SqliteScrollList(benchmark::State& state) {
  sqlite3* db = TheSides().db;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, kList, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    while (sqlite3_step(statement) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_text16(statement, 0));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}

void BM_DataSetWalkBig(benchmark::State& state) {
  TheSides();
  TBdxTable table;
  table.SetDatabaseName("Big");
  table.SetTableName("big");
  table.Open();
  dbframework::TField& headword = table.Fields()[0];
  for (auto _ : state) {
    for (table.First(); !table.Eof(); table.Next()) benchmark::DoNotOptimize(headword.AsString());
  }
}

void BM_SqliteWalkBig(benchmark::State& state) {
  sqlite3* db = TheSides().db;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "select CIMSZO from big", -1, &statement, nullptr) != SQLITE_OK)
    std::abort();
  for (auto _ : state) {
    while (sqlite3_step(statement) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_text16(statement, 0));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}

// Each iteration edits the headwords of the first kEdits rows in record order.
void BM_DataSetPostEdits(benchmark::State& state) {
  TheSides();
  TBdxTable table;
  table.SetDatabaseName("Lexicon");
  table.SetTableName("tbl_Data");
  table.Open();
  int round = 0;
  for (auto _ : state) {
    std::u16string suffix = (++round % 2) ? u"!" : u"";
    table.First();
    for (int i = 0; i < kEdits && !table.Eof(); ++i, table.Next()) {
      dbframework::TField& headword = table.FieldByName("CIMSZO");
      std::u16string text = headword.AsString();
      if (!text.empty() && text.back() == u'!') text.pop_back();
      table.Edit();
      headword.SetAsString(text + suffix);
      table.Post();
    }
  }
}

void BM_SqlitePostEdits(benchmark::State& state) {
  sqlite3* db = TheSides().db;
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "SELECT CIMSZO FROM tbl_Data WHERE rowid = ?", -1, &read, nullptr);
  sqlite3_prepare_v2(db, "UPDATE tbl_Data SET CIMSZO = ? WHERE rowid = ?", -1, &update, nullptr);
  int round = 0;
  for (auto _ : state) {
    std::u16string suffix = (++round % 2) ? u"!" : u"";
    for (int row = 1; row <= kEdits; ++row) {
      sqlite3_bind_int(read, 1, row);
      if (sqlite3_step(read) != SQLITE_ROW) std::abort();
      std::u16string text(static_cast<const char16_t*>(sqlite3_column_text16(read, 0)));
      sqlite3_reset(read);
      if (!text.empty() && text.back() == u'!') text.pop_back();
      text += suffix;
      sqlite3_bind_text16(update, 1, text.data(), int(text.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 2, row);
      if (sqlite3_step(update) != SQLITE_DONE) std::abort();
      sqlite3_reset(update);
    }
  }
  sqlite3_finalize(read);
  sqlite3_finalize(update);
}

BENCHMARK(BM_DataSetOpenList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StatementOpenList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_SqliteOpenList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_DataSetScrollList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_SqliteScrollList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_DataSetWalkBig)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_SqliteWalkBig)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_DataSetPostEdits)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_SqlitePostEdits)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  int result = brindex::bench::RunWithRatios(argc, argv,
                                             {{"BM_DataSetOpenList", "BM_SqliteOpenList"},
                                              {"BM_DataSetOpenList", "BM_StatementOpenList"},
                                              {"BM_DataSetScrollList", "BM_SqliteScrollList"},
                                              {"BM_DataSetWalkBig", "BM_SqliteWalkBig"},
                                              {"BM_DataSetPostEdits", "BM_SqlitePostEdits"}});
  delete brindex::TheSidesMade;
  return result;
}
