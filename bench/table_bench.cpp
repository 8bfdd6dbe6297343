// The heap data file and memo store against SQLite on the same rows: appending 1,000,000
// records of 256 bytes, each with a 600-byte memo, then reading them all back by record
// number with their memos. SQLite inserts and reads the same rows in one transaction
// (synchronous=OFF, as the engine does not sync either); the engine flushes every 8,192
// records, as a writer that commits in batches would.
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BdxBlobFile.h"
#include "BdxHeapDataFile.h"
#include "BenchRatio.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

// The read checks use this count; the engine read loop itself runs to RecordCount().
constexpr int32_t kRecords = 1000000;
constexpr size_t kMemoSize = 600;
constexpr int32_t kFlushEvery = 8192;

// Produces a 600-character memo of pseudo-random lowercase letters seeded from n, so every run
// writes the same bytes. Each position with i % 9 == 8 is a space, which gives 66 spaces: 8, 17,
// ..., 593.
std::string MemoText(int32_t n) {
  std::string text(kMemoSize, ' ');
  uint32_t state = static_cast<uint32_t>(n) * 2654435761u + 1;
  for (size_t i = 0; i < kMemoSize; ++i) {
    state = state * 1103515245u + 12345u;
    text[i] = (i % 9 == 8) ? ' ' : static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

// Builds a zeroed 256-byte record: byte 0 is 1, byte 1 is the headword length, and the headword
// starts at byte 2. For n = 42, "headword 42" puts 11 in byte 1 and fills bytes 2 to 12. Bytes 252
// to 255 later receive the memo's block number.
void Record(int32_t n, std::vector<uint8_t>& record) {
  std::fill(record.begin(), record.end(), 0);
  std::string headword = "headword ";
  headword.append(std::to_string(n));
  record[0] = 1;
  record[1] = static_cast<uint8_t>(headword.size());
  std::memcpy(record.data() + 2, headword.data(), headword.size());
}

TBdxTableDefs Defs() {
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  TBdxColumnSpec headword;
  headword.Name = u"CIMSZO";
  headword.ColumnType = ctString;
  headword.MaxLength = 250;
  headword.Nullable = true;
  TBdxColumnSpec memo;
  memo.Name = u"LEIRAS";
  memo.ColumnType = ctMemo;
  memo.Nullable = true;
  // Both columns are built against the same ColumnDefs, so the memo column's definition is made
  // after the headword column has been added.
  for (const TBdxColumnSpec& spec : {headword, memo}) {
    defs.ColumnDefs.Add(
        BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
  }
  return defs;
}

// A directory removed with everything in it.
struct ScratchDir {
  explicit ScratchDir(const char* name) : path(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Members are constructed in declaration order, so fs and manager exist before `table` is built
// with them. Moving `table` above them would hand it unconstructed objects.
struct EngineTable {
  explicit EngineTable(const std::filesystem::path& dir)
      : fs(Utf8ToUtf16(dir.string())), table(manager, fs, 1, u"t.bdxt") {
    // Client 1 is also the number that `table` and MakeMemo's storage use.
    manager.RegisterClient(1, 40960);  // the default cache of a database
  }
  // The memo storage shares the table's page manager and file system under client 1, and its file
  // is t.bdxm.
  std::unique_ptr<TBdxMemoFile> MakeMemo() {
    auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
    storage->FName = u"t.bdxm";
    auto result = std::make_unique<TBdxMemoFile>(std::move(storage));
    result->SetVersion(6);
    return result;
  }
  TqwOSFileSystem fs;
  TBdxPageManager manager;
  TBdxHeapDataFile table;
  std::unique_ptr<TBdxMemoFile> memo;
};

void EngineWrite(const std::filesystem::path& dir) {
  EngineTable t(dir);
  t.table.NewFile(6, nullptr, Defs());
  t.memo = t.MakeMemo();
  if (t.memo->NewFile() < 0) std::abort();
  std::vector<uint8_t> record(256);
  for (int32_t n = 1; n <= kRecords; ++n) {
    Record(n, record);
    // The memo is written before its record, so that the record can carry the memo's block number
    // in its last four bytes.
    const int32_t block = t.memo->WriteString(0, MemoText(n));
    TqwMemory::WriteInt32(record.data(), 252, block);
    // InsertRecord must return n, so record numbers run from 1 up without gaps; the read benchmark
    // depends on this.
    if (block <= 0 || t.table.InsertRecord(record.data()) != n) std::abort();
    if (n % kFlushEvery == 0) {
      t.memo->Flush();
      t.table.Flush();
    }
  }
  // The final flush covers the last partial batch: 1,000,000 - 122 * 8,192 leaves 576 records.
  t.memo->Flush();
  t.table.Flush();
}

sqlite3* SqliteOpen(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  return db;
}

void SqliteWrite(const std::filesystem::path& dir) {
  sqlite3* db = SqliteOpen(dir / "t.db");
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, rec BLOB, memo TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  std::vector<uint8_t> record(256);
  for (int32_t n = 1; n <= kRecords; ++n) {
    Record(n, record);
    const std::string memo = MemoText(n);
    sqlite3_bind_int(insert, 1, n);
    // SQLITE_STATIC works here because `record` and `memo` are alive through the step that reads
    // them.
    sqlite3_bind_blob(insert, 2, record.data(), 256, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, memo.data(), static_cast<int>(memo.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Only EngineWrite is timed, including the flushes made when its EngineTable is destroyed;
// creating and removing the directory are paused.
void BM_EngineAppend(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>("brindex-table-bench-append");
    state.ResumeTiming();
    EngineWrite(dir->path);
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
}

void BM_SqliteAppend(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>("brindex-table-bench-append-sqlite");
    state.ResumeTiming();
    SqliteWrite(dir->path);
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
}

// Both databases, written once for the read benchmarks.
struct ReadFixture {
  // The engine files (t.bdxt and t.bdxm) and SQLite's t.db share one directory, written once for
  // both read benchmarks.
  ReadFixture() : dir("brindex-table-bench-read") {
    EngineWrite(dir.path);
    SqliteWrite(dir.path);
  }
  ScratchDir dir;
};

ReadFixture& Fixture() {
  static ReadFixture fixture;
  return fixture;
}

void BM_EngineReadAll(benchmark::State& state) {
  ReadFixture& fixture = Fixture();
  for (auto _ : state) {
    // The table and memo are reopened in every iteration, so the cost of opening is part of the
    // timing.
    EngineTable t(fixture.dir.path);
    TBdxTableDefs defs;
    t.table.Open(true, false, nullptr, defs);
    t.memo = t.MakeMemo();
    if (t.memo->Open(true, false) < 0) std::abort();
    std::vector<uint8_t> record(256);
    std::string memo;
    size_t bytes = 0;
    for (int32_t n = 1; n <= t.table.RecordCount(); ++n) {
      t.table.ReadRecord(n, record.data());
      // The memo's block number is read back from offset 252, where EngineWrite stored it.
      if (t.memo->ReadString(TqwMemory::ReadInt32(record.data(), 252), memo) < 0) std::abort();
      bytes += memo.size() + record[1];
    }
    // Every record carries a 600-byte memo, so a total below 600 per record means a read came back
    // short.
    if (bytes < size_t(kRecords) * kMemoSize) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_SqliteReadAll(benchmark::State& state) {
  ReadFixture& fixture = Fixture();
  for (auto _ : state) {
    sqlite3* db = SqliteOpen(fixture.dir.path / "t.db");
    // Keeping one read transaction open across the whole million lookups avoids a transaction per
    // SELECT.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    // `id` is an INTEGER PRIMARY KEY, so each lookup goes by rowid.
    sqlite3_prepare_v2(db, "SELECT rec, memo FROM t WHERE id = ?", -1, &select, nullptr);
    size_t bytes = 0;
    for (int32_t n = 1; n <= kRecords; ++n) {
      sqlite3_bind_int(select, 1, n);
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      const uint8_t* record = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
      std::string memo(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                       static_cast<size_t>(sqlite3_column_bytes(select, 1)));
      bytes += memo.size() + record[1];
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (bytes < size_t(kRecords) * kMemoSize) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_EngineAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineReadAll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteReadAll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  return brindex::bench::RunWithRatios(
      argc, argv,
      {{"BM_EngineAppend", "BM_SqliteAppend"}, {"BM_EngineReadAll", "BM_SqliteReadAll"}});
}
