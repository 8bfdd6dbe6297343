// Accessors and sessions against SQLite on the same rows: an integer key K (a permutation
// of 1..rows) and a 20-character name per row, 1,000,000 rows (BRINDEX_BENCH_ROWS sets
// another count), K indexed on both sides. Two pairs:
//   range:   10,000 consecutive keys through an accessor in index order with a range,
//            reading K and the name of each row / SELECT k, name WHERE k BETWEEN on the
//            index;
//   session: create a session, open the database and the table, close and delete it /
//            sqlite3_open_v2 + the first prepare on the table + finalize + close.
// Both sides keep the table's pages cached by the run (SQLite 256 MB of cache).
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BdxAccessor.h"
#include "BdxBaseTable.h"
#include "BdxHandleInterface.h"
#include "BenchRatio.h"
#include "HungarianRows.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using bench::kCacheKB;
using bench::RowCount;

// Each range covers this many consecutive keys. With the default million rows, RangeStart picks
// from 1..990,001, so a range like 990,001..1,000,000 still lies wholly inside the table.
constexpr int32_t kRangeKeys = 10000;

int32_t KeyOf(int32_t n, int32_t rows) {
  // A permutation of 1..rows: multiplication by a number prime to rows.
  return static_cast<int32_t>((int64_t{n} * 7919) % rows) + 1;
}

struct EngineSession {
  // fs, manager and services are built in declaration order, so manager exists when services takes
  // its address.
  explicit EngineSession(const std::filesystem::path& dir)
      : fs(Utf8ToUtf16(dir.string())), services(1, &manager) {
    // The cache is 262144 KB, the same 256 MB that WriteSqlite gives SQLite through
    // cache_size=-262144.
    manager.RegisterClient(1, kCacheKB);
    services.FDataFileSystem = &fs;
    services.FLockFileSystem = &fs;
    // The same number 1 as the client registered above.
    services.FStation = 1;
  }
  TqwOSFileSystem fs;
  TBdxPageManager manager;
  TBdxServices services;
};

struct Fixture {
  // The fixture is built once, on the first benchmark's call to TheFixture. remove_all clears
  // whatever an earlier run left in the directory.
  Fixture() : dir(std::filesystem::temp_directory_path() / "brindex-accessor-bench") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    rows = RowCount();
    // Aborts when rows is a multiple of 7919, since KeyOf would then repeat keys and the count
    // checks of the range benchmarks would fail.
    if (rows % 7919 == 0) std::abort();
    WriteEngine();
    WriteSqlite();
    // WriteEngine's own session has ended by now, so this session opens the finished file for the
    // benchmarks.
    engine = std::make_unique<EngineSession>(dir);
    table = std::make_unique<TBdxBaseTable>(engine->services);
    table->SetRltnIdx(1);
    table->SetFileName(u"t.bdxt");
    table->SetRights(0x0F);
    if (table->Open() < 0 || table->Setup() < 0) std::abort();
  }
  ~Fixture() {
    // The table is released before the session whose services it was built on.
    table.reset();
    engine.reset();
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }

  static std::string Name(int32_t n) {
    std::string name = "name" + std::to_string(n);
    // Pads with '-' to exactly 20 characters, for example "name42" followed by 14 dashes. "name"
    // plus at most ten digits never exceeds 20, so nothing is cut off.
    name.resize(20, '-');
    return name;
  }

  void WriteEngine() {
    EngineSession session(dir);
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec :
         {ColumnSpec(u"K", ctInteger), ColumnSpec(u"NAME", ctString, true, 20)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    TBdxBaseTable table(session.services);
    table.SetFileName(u"t.bdxt");
    if (table.NewFile(defs, 6, emNone) < 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
    for (int32_t n = 1; n <= rows; ++n) {
      // Zeroing each record keeps bytes of the previous row out of the new one.
      std::fill(record.begin(), record.end(), 0);
      table.SetInt32(record.data(), 1, KeyOf(n, rows));
      table.SetAnsiString(record.data(), 2, Name(n));
      // Rows are inserted in order, so the returned record number is expected to equal n. The
      // SQLite side gives the same row the rowid n.
      if (table.DataFile()->InsertRecord(record.data()) != n) std::abort();
      if (n % 8192 == 0 && table.Flush() < 0) std::abort();
    }
    if (table.Flush() < 0) std::abort();
    // The index is built once, after all rows are loaded and flushed.
    if (table.CreateIndex(u"ByK", u"K", false, 10000000, nullptr) < 0) std::abort();
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  void WriteSqlite() {
    if (sqlite3_open(SqlitePath().c_str(), &db) != SQLITE_OK) std::abort();
    // A negative cache_size is in KiB, giving 256 MiB to match kCacheKB. The memory journal and
    // synchronous=OFF only speed up this one-time load.
    Exec("PRAGMA cache_size=-262144");
    Exec("PRAGMA journal_mode=MEMORY");
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t(k INTEGER, name TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, k, name) VALUES (?1, ?2, ?3)", -1, &insert,
                       nullptr);
    for (int32_t n = 1; n <= rows; ++n) {
      const std::string name = Name(n);
      sqlite3_bind_int64(insert, 1, n);
      sqlite3_bind_int(insert, 2, KeyOf(n, rows));
      // SQLITE_TRANSIENT makes SQLite copy the text, because name is destroyed at the end of each
      // iteration.
      sqlite3_bind_text(insert, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX i ON t(k)");
  }

  std::string SqlitePath() const { return (dir / "t.db").string(); }

  std::filesystem::path dir;
  int32_t rows = 0;
  // Stays open after WriteSqlite; BM_SqliteRange prepares its statement on this connection.
  sqlite3* db = nullptr;
  std::unique_ptr<EngineSession> engine;
  std::unique_ptr<TBdxBaseTable> table;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The same sequence of range starts on both sides.
int32_t RangeStart(std::mt19937& random, int32_t rows) {
  // The upper bound keeps start + kRangeKeys − 1 ≤ rows, which needs rows ≥ kRangeKeys. Both range
  // benchmarks seed the generator with 7, so they draw the same starts in the same order.
  return std::uniform_int_distribution<int32_t>(1, rows - kRangeKeys + 1)(random);
}

void BM_EngineRange(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  TBdxAccessor accessor(*fixture.table, u"bench");
  accessor.SetAccess(fixture.table->GetIndexNo(u"ByK"), false);
  std::mt19937 random(7);
  for (auto _ : state) {
    const int32_t start = RangeStart(random, fixture.rows);
    const std::u16string lower = Utf8ToUtf16(std::to_string(start));
    const std::u16string upper = Utf8ToUtf16(std::to_string(start + kRangeKeys - 1));
    // The bounds are passed as decimal text. An accessor call that fails returns a negative value.
    if (accessor.SetRangeFromText(lower, upper) < 0) std::abort();
    int64_t sum = 0;
    int32_t count = 0;
    std::u16string name;
    // First and Next return 0 while they stand on a row. Any other value ends the loop.
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      int32_t key = 0;
      bool isNull = false;
      accessor.GetLongValue(1, key, isNull);
      accessor.GetAsString(2, name);
      // Folding every key and name length into sum, and passing it to DoNotOptimize, keeps the
      // reads from being optimised away.
      sum += key + static_cast<int64_t>(name.size());
      ++count;
    }
    // Keys are a permutation of 1..rows, so a complete range yields exactly kRangeKeys rows.
    if (count != kRangeKeys) std::abort();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_SqliteRange(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  sqlite3_stmt* select = nullptr;
  // Prepared once, outside the timed loop. Each iteration only rebinds and resets it.
  sqlite3_prepare_v2(fixture.db, "SELECT k, name FROM t WHERE k BETWEEN ?1 AND ?2", -1, &select,
                     nullptr);
  std::mt19937 random(7);
  for (auto _ : state) {
    const int32_t start = RangeStart(random, fixture.rows);
    sqlite3_bind_int(select, 1, start);
    sqlite3_bind_int(select, 2, start + kRangeKeys - 1);
    int64_t sum = 0;
    int32_t count = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      // The name is read as UTF-16, as the engine's GetAsString produces it. column_bytes16 counts
      // bytes, hence the division by 2.
      std::u16string name(static_cast<const char16_t*>(sqlite3_column_text16(select, 1)),
                          size_t(sqlite3_column_bytes16(select, 1)) / 2);
      sum += sqlite3_column_int(select, 0) + static_cast<int64_t>(name.size());
      ++count;
    }
    // Without the reset, the next iteration's bind and step would fail on a statement that has
    // already run.
    sqlite3_reset(select);
    if (count != kRangeKeys) std::abort();
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
}

void BM_EngineSession(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const std::string location = fixture.dir.string();
  for (auto _ : state) {
    // Each iteration times the whole session lifecycle. The checks expect a positive session, 0
    // from OpenDb and a positive result from OpenTable.
    int32_t session = BdxCreateSession("");
    if (session <= 0) std::abort();
    if (BdxSessOpenDb(session, location.c_str(), "", "", 0, 0) != 0) std::abort();
    if (BdxSessOpenTable(session, "t", "", 0) <= 0) std::abort();
    BdxSessCloseDb(session);
    BdxSessDelete(session);
  }
}

void BM_SqliteSession(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const std::string path = fixture.SqlitePath();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Opens read-write without SQLITE_OPEN_CREATE, so the database written by the fixture must
    // already exist.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_stmt* select = nullptr;
    // The first prepare on a new connection makes SQLite read the schema. That is the part of
    // opening a table this side measures.
    if (sqlite3_prepare_v2(db, "SELECT k, name FROM t WHERE k = 1", -1, &select, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_EngineRange)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_SqliteRange)->Unit(benchmark::kMicrosecond)->Repetitions(5);
// The session cases run a fixed 1000 iterations per repetition. The range cases leave the
// iteration count to the library.
BENCHMARK(BM_EngineSession)->Unit(benchmark::kMicrosecond)->Iterations(1000)->Repetitions(5);
BENCHMARK(BM_SqliteSession)->Unit(benchmark::kMicrosecond)->Iterations(1000)->Repetitions(5);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  // The names must match the registered function names exactly. RatioReporter keys runs by
  // function name, adding "/args" only when there are arguments.
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineRange", "BM_SqliteRange"},
                                        {"BM_EngineSession", "BM_SqliteSession"}});
}
