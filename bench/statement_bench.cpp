// Statements against SQLite: a prepared INSERT with two parameters (an integer and a
// 40-character text) executed once per row in one transaction (1,000,000 rows;
// BRINDEX_BENCH_ROWS sets another count) / SQLite's prepared INSERT with bound parameters
// in BEGIN ... COMMIT. Both sides write a fresh table in a directory of their own and do
// not sync; the engine's table has the cache that SQLite gets.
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

namespace brindex {
namespace {

using bench::RowCount;

std::string RowText(int64_t n) {
  std::string text = "row " + std::to_string(n) + " ";
  while (text.size() < 40) text += static_cast<char>('a' + n % 26);
  return text;
}

std::filesystem::path FreshDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_EngineInsert(benchmark::State& state) {
  const int32_t rows = RowCount();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = FreshDir("brindex-statement-bench");
    int32_t handle = BdxCreateSession("");
    if (BdxSessOpenDb(handle, dir.c_str(), "", "", bench::kCacheKB, 0) < 0) std::abort();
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
      const TBdxDataType* integer = GetDataType(ctBigInt, false, 6);
      const TBdxDataType* text = GetStringType(ctString, 40, u"", false, 6);
      TBdxDataValue n, s;
      session->Services().FIsolationLevel = tilReadCommitted;
      state.ResumeTiming();
      for (int32_t row = 1; row <= rows; ++row) {
        integer->SetInteger(n, row);
        text->SetAnsiString(s, RowText(row));
        insert.SetParamValue(u"n", n, integer);
        insert.SetParamValue(u"s", s, text);
        if (insert.Execute() != 1) std::abort();
      }
      auto* table = dynamic_cast<TBdxBaseTable*>(session->Catalog().FindRelation(u"t"));
      if (table->CommitModifications() < 0 || table->Flush() < 0) std::abort();
      state.PauseTiming();
      session->Services().FIsolationLevel = tilNone;
    }
    BdxSessCloseDb(handle);
    BdxSessDelete(handle);
    state.ResumeTiming();
  }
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
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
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

BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv, {{"BM_EngineInsert", "BM_SqliteInsert"}});
}
