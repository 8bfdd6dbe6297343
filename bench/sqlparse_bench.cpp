// Parsing the lexicon's search statement into a statement tree, against SQLite preparing
// the same statement (parse and plan) over a table of the same shape with an index on the
// headword. Each run does 100,000 statements.
#include <sqlite3.h>

#include <cstdlib>

#include "BdxSqlParser.h"
#include "BenchRatio.h"

namespace {

using namespace brindex;

const char kSearch[] =
    "Select * FROM tbl_Data WHERE CIMSZO like '%abc%' or LEIRAS like '%abc%'ORDER By CIMSZO";

void BM_EngineParseSearch(benchmark::State& state) {
  const std::u16string text(std::begin(kSearch), std::end(kSearch) - 1);
  for (auto _ : state) {
    TSqlParser parser;
    parser.SetStatementText(text);
    auto command = parser.ParseFirstStatement(nullptr);
    if (!command || parser.ParseNextStatement(nullptr)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(command.get());
  }
}
BENCHMARK(BM_EngineParseSearch)->Iterations(100000)->Repetitions(5);

void BM_SqlitePrepareSearch(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db,
               "CREATE TABLE tbl_Data(CIMSZO TEXT, LEIRAS TEXT);"
               "CREATE INDEX CIMSZO ON tbl_Data(CIMSZO);",
               nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kSearch, -1, &statement, nullptr) != SQLITE_OK)
      state.SkipWithError("prepare");
    benchmark::DoNotOptimize(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepareSearch)->Iterations(100000)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineParseSearch", "BM_SqlitePrepareSearch"}});
}
