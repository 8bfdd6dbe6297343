// A base table read through the relation layer against SQLite on the same rows: a
// 60-character Hungarian headword under the Hungarian collation and a 600-character memo
// per row (1,000,000 rows; BRINDEX_BENCH_ROWS sets another count). Three pairs:
//   scan:  every row by record number, every column as UTF-16 text / SELECT * stepping
//          every column as UTF-16 text;
//   walk:  the headword index in order (FindFirstIndexInfo/FindNextIndexInfo + ReadRecord,
//          headword as text) / SELECT ... ORDER BY k COLLATE HU served by its index, which
//          reads each row from the table as the engine does;
//   key walk: the same order with the headword taken from the index entries / the same
//          query answered by the index alone;
//   build: ErzeugeIndexFile through CreateIndex / CREATE INDEX with the same ICU collation.
// Both sides keep their database open for the run with the same cache (256 MB) and do
// not sync.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxCollation.h"
#include "BenchRatio.h"
#include "HungarianRows.h"
#include "HungarianWords.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using bench::CompareHungarian;
using bench::Hungarian;
using bench::kCacheKB;
using bench::RowCount;

constexpr size_t kHeadwordLength = 60;
constexpr size_t kMemoLength = 600;

// Row n's headword (exactly 60 characters) and memo text.
std::u16string Headword(const std::vector<std::u16string>& words, int32_t n) {
  std::u16string text = words[static_cast<size_t>(n - 1)];
  while (text.size() < kHeadwordLength) {
    text += u' ';
    text += words[static_cast<size_t>(int64_t{n} * 7919 % static_cast<int64_t>(words.size()))];
  }
  text.resize(kHeadwordLength);
  return text;
}

// The engine's table, opened as a base table of one session.
struct EngineSession {
  explicit EngineSession(const std::filesystem::path& dir)
      : fs(Utf8ToUtf16(dir.string())), services(1, &manager) {
    manager.RegisterClient(1, kCacheKB);
    services.FDataFileSystem = &fs;
    services.FLockFileSystem = &fs;
    services.FStation = 1;
  }
  std::unique_ptr<TBdxBaseTable> Open() {
    auto table = std::make_unique<TBdxBaseTable>(services);
    table->SetRltnIdx(1);
    table->SetFileName(u"t.bdxt");
    table->SetRights(0x0F);
    if (table->Open() < 0 || table->Setup() < 0) std::abort();
    return table;
  }
  TqwOSFileSystem fs;
  TBdxPageManager manager;
  TBdxServices services;
};

struct Fixture {
  Fixture() : dir(std::filesystem::temp_directory_path() / "brindex-relation-bench") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    rows = RowCount();
    const std::vector<std::u16string> words = bench::HungarianHeadwords(size_t(rows), 7);
    const std::u16string text = bench::HungarianText(kMemoLength * 64, 3);
    WriteEngine(words, text);
    WriteSqlite(words, text);
  }
  ~Fixture() {
    table.reset();
    engine.reset();
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }

  // The engine's table, open for the whole run like SQLite's database.
  TBdxBaseTable& Table() {
    if (!table) {
      engine = std::make_unique<EngineSession>(dir);
      table = engine->Open();
    }
    return *table;
  }

  std::u16string Memo(const std::u16string& text, int32_t n) const {
    return text.substr(static_cast<size_t>(n % 63) * kMemoLength / 8, kMemoLength);
  }

  void WriteEngine(const std::vector<std::u16string>& words, const std::u16string& text) {
    EngineSession session(dir);
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec : {ColumnSpec(u"CIMSZO", ctString, true, int(kHeadwordLength)),
                                       ColumnSpec(u"LEIRAS", ctMemo)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    TBdxBaseTable table(session.services);
    table.SetFileName(u"t.bdxt");
    if (table.NewFile(defs, 6, emNone) < 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
    for (int32_t n = 1; n <= rows; ++n) {
      std::fill(record.begin(), record.end(), 0);
      table.SetWideString(record.data(), 1, Headword(words, n));
      if (table.WriteMemoString(record.data(), 2, Hungarian().Encode(Memo(text, n))) < 0 ||
          table.DataFile()->InsertRecord(record.data()) != n) {
        std::abort();
      }
      if (n % 8192 == 0 && table.Flush() < 0) std::abort();
    }
    if (table.Flush() < 0) std::abort();
    if (table.CreateIndex(u"ByName", u"CIMSZO", false, 10000000, nullptr) < 0) std::abort();
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  void WriteSqlite(const std::vector<std::u16string>& words, const std::u16string& text) {
    if (sqlite3_open((dir / "t.db").string().c_str(), &db) != SQLITE_OK) std::abort();
    Exec("PRAGMA encoding='UTF-16le'");
    Exec("PRAGMA cache_size=-262144");
    Exec("PRAGMA journal_mode=MEMORY");
    Exec("PRAGMA synchronous=OFF");
    sqlite3_create_collation(db, "HU", SQLITE_UTF16LE, nullptr, CompareHungarian);
    Exec("CREATE TABLE t(k TEXT, memo TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, k, memo) VALUES (?1, ?2, ?3)", -1, &insert,
                       nullptr);
    for (int32_t n = 1; n <= rows; ++n) {
      const std::u16string headword = Headword(words, n);
      const std::u16string memo = Memo(text, n);
      sqlite3_bind_int64(insert, 1, n);
      sqlite3_bind_text16(insert, 2, headword.data(), int(headword.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_text16(insert, 3, memo.data(), int(memo.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX i ON t(k COLLATE HU)");
  }

  std::filesystem::path dir;
  int32_t rows = 0;
  sqlite3* db = nullptr;
  std::unique_ptr<EngineSession> engine;
  std::unique_ptr<TBdxBaseTable> table;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_EngineScan(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  TBdxBaseTable* table = &fixture.Table();
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (auto _ : state) {
    size_t characters = 0;
    std::u16string memo;
    for (int32_t n = table->GetFirstRecordNo(); n > 0; n = table->GetNextRecordNo(n)) {
      if (table->ReadRecord(n, record.data()) < 0) std::abort();
      characters += table->GetAsStringW(record.data(), 1).size();
      if (table->ReadMemoText(record.data(), 2, memo) < 0) std::abort();
      characters += memo.size();
    }
    if (characters < size_t(fixture.rows) * (kHeadwordLength + kMemoLength) / 2) std::abort();
    benchmark::DoNotOptimize(characters);
  }
}

void BM_SqliteScan(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(fixture.db, "SELECT * FROM t", -1, &select, nullptr);
    size_t characters = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int column = 0; column < 2; ++column) {
        std::u16string text(static_cast<const char16_t*>(sqlite3_column_text16(select, column)),
                            size_t(sqlite3_column_bytes16(select, column)) / 2);
        characters += text.size();
      }
    }
    sqlite3_finalize(select);
    if (characters < size_t(fixture.rows) * (kHeadwordLength + kMemoLength) / 2) std::abort();
    benchmark::DoNotOptimize(characters);
  }
}

void BM_EngineIndexWalk(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  TBdxBaseTable* table = &fixture.Table();
  const int index = table->GetIndexNo(u"ByName");
  std::vector<uint8_t> entry(static_cast<size_t>(table->GetIndexFile(index)->IndSize()));
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (auto _ : state) {
    size_t characters = 0;
    int32_t count = 0;
    for (int16_t step = table->FindFirstIndexInfo(index, entry.data()); step == 0;
         step = table->FindNextIndexInfo(index, entry.data())) {
      if (table->ReadRecord(TqwMemory::ReadInt32(entry.data(), 0), record.data()) < 0) std::abort();
      characters += table->GetAsStringW(record.data(), 1).size();
      ++count;
    }
    if (count != fixture.rows) std::abort();
    benchmark::DoNotOptimize(characters);
  }
}

// Steps an ordered query whose columns are the rowid, the headword and possibly more
// integers, touching each.
void SqliteWalk(benchmark::State& state, const char* Sql) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(fixture.db, Sql, -1, &select, nullptr);
    const int columns = sqlite3_column_count(select);
    size_t characters = 0;
    int32_t count = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::u16string text(static_cast<const char16_t*>(sqlite3_column_text16(select, 1)),
                          size_t(sqlite3_column_bytes16(select, 1)) / 2);
      characters += text.size() + size_t(sqlite3_column_int64(select, 0) & 1);
      for (int column = 2; column < columns; ++column) {
        characters += size_t(sqlite3_column_int(select, column));
      }
      ++count;
    }
    sqlite3_finalize(select);
    if (count != fixture.rows) std::abort();
    benchmark::DoNotOptimize(characters);
  }
}

void BM_SqliteIndexWalk(benchmark::State& state) {
  // "memo IS NULL" needs the table row (without reading the memo's text), as the engine
  // reads each record: without it the index alone would answer.
  SqliteWalk(state, "SELECT rowid, k, memo IS NULL FROM t ORDER BY k COLLATE HU");
}

// The headword in index order from the index alone: the engine takes it from each entry,
// SQLite's query is answered by its index (covering).
void BM_EngineIndexKeyWalk(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  TBdxBaseTable* table = &fixture.Table();
  const int index = table->GetIndexNo(u"ByName");
  std::vector<uint8_t> entry(static_cast<size_t>(table->GetIndexFile(index)->IndSize()));
  const TBdxDataType& type = *table->GetColumnDef(1).DataType();
  for (auto _ : state) {
    size_t characters = 0;
    int32_t count = 0;
    TBdxDataValue value;
    for (int16_t step = table->FindFirstIndexInfo(index, entry.data()); step == 0;
         step = table->FindNextIndexInfo(index, entry.data())) {
      if (table->GetValueFromIndex(index, entry.data(), 1, value) < 0) std::abort();
      characters +=
          type.ConvertToString(value).size() + (TqwMemory::ReadInt32(entry.data(), 0) & 1);
      ++count;
    }
    if (count != fixture.rows) std::abort();
    benchmark::DoNotOptimize(characters);
  }
}

void BM_SqliteIndexKeyWalk(benchmark::State& state) {
  SqliteWalk(state, "SELECT rowid, k FROM t ORDER BY k COLLATE HU");
}

void BM_EngineBuildIndex(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  TBdxBaseTable* table = &fixture.Table();
  for (auto _ : state) {
    const int index = table->CreateIndex(u"Again", u"CIMSZO", false, 10000000, nullptr);
    if (index < 0) std::abort();
    state.PauseTiming();
    if (table->DeleteIndex(index) < 0) std::abort();
    state.ResumeTiming();
  }
}

void BM_SqliteBuildIndex(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    fixture.Exec("CREATE INDEX again ON t(k COLLATE HU)");
    state.PauseTiming();
    fixture.Exec("DROP INDEX again");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_EngineScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineIndexWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteIndexWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineIndexKeyWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteIndexKeyWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteBuildIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineScan", "BM_SqliteScan"},
                                        {"BM_EngineIndexWalk", "BM_SqliteIndexWalk"},
                                        {"BM_EngineIndexKeyWalk", "BM_SqliteIndexKeyWalk"},
                                        {"BM_EngineBuildIndex", "BM_SqliteBuildIndex"}});
}
