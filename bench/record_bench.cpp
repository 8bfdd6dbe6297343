// Record changes of a base table against SQLite on the same rows: a 60-character
// Hungarian headword with an index under the Hungarian collation and a 600-character memo.
//   append:   1,000,000 appends in one transaction, then commit / INSERTs in one transaction;
//   replace:  100,000 replacements that change the indexed key / UPDATE by rowid;
//   delete:   100,000 deletions / DELETE by rowid;
//   commit:   a transaction of 10,000 mixed changes, then commit / the same in SQLite;
//   rollback: the same transaction rolled back.
// Replacements and deletions run in one transaction on both sides too. BRINDEX_BENCH_ROWS
// sets another row count (the others scale with it); BRINDEX_BENCH_SHARED=1 gives the
// engine a lock file, as a table that other sessions may open (every change then reaches
// the files before its lock is released). Both sides get a 256 MB cache and do not sync.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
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

// Returns true only when BRINDEX_BENCH_SHARED is set and its first character is '1', so "10"
// counts as on; an unset variable or any other value leaves the engine without a lock file system.
bool Shared() {
  const char* text = std::getenv("BRINDEX_BENCH_SHARED");
  return text && text[0] == '1';
}

struct Fixture {
  // Removes whatever an earlier run left in the directory before creating it again, so each run
  // starts from empty files.
  Fixture() : dir(std::filesystem::temp_directory_path() / "brindex-record-bench") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    rows = RowCount();
    // Twice as many words as rows: appended row n takes its first word from n, and each change
    // takes key rows + i, so with 1,000,000 rows the changes start from words 1,000,000 and above,
    // which no appended row starts with.
    words = bench::HungarianHeadwords(size_t(rows) * 2, 7);
    // 600 × 64 = 38,400 characters, enough for every slice that Memo takes.
    text = bench::HungarianText(kMemoLength * 64, 3);
    fs = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(dir.string()));
    manager.RegisterClient(1, kCacheKB);
    services.FDataFileSystem = fs.get();
    // The data and lock file systems are the same object; the lock file system is set only in
    // shared mode.
    if (Shared()) services.FLockFileSystem = fs.get();
    services.FStation = 1;
    services.FIsolationLevel = tilReadCommitted;
  }
  ~Fixture() {
    // The table is closed before the directory under it is removed; sqlite3_close accepts a null
    // handle when the SQLite table was never made.
    if (table) table->Close();
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }

  // The first word comes from n, and each pass of the loop appends the same second word, chosen
  // from n × 7919 modulo the word count, until the text reaches 60 characters. It is then cut to
  // exactly 60, so a long first word alone is also truncated.
  std::u16string Headword(int32_t n) const {
    std::u16string headword = words[static_cast<size_t>(n) % words.size()];
    while (headword.size() < kHeadwordLength) {
      headword += u' ';
      // 64-bit: n * 7919 passes the 32-bit range from row 271,000 on.
      headword += words[static_cast<size_t>((int64_t{n} * 7919) % int64_t(words.size()))];
    }
    headword.resize(kHeadwordLength);
    return headword;
  }
  // Slice start is (n mod 63) × 75. For example, n = 10 gives characters 750 to 1349; the largest
  // start, 4650, still ends at 5250, inside the text.
  std::u16string Memo(int32_t n) const {
    return text.substr(static_cast<size_t>(n % 63) * kMemoLength / 8, kMemoLength);
  }

  // Must run before EngineAppend and the other engine methods, because it creates the table and
  // sizes the record and old buffers to the table's record size.
  void MakeEngineTable() {
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec : {ColumnSpec(u"CIMSZO", ctString, true, int(kHeadwordLength)),
                                       ColumnSpec(u"LEIRAS", ctMemo)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    table = std::make_unique<TBdxBaseTable>(services);
    table->SetRltnIdx(1);
    table->SetFileName(u"t.bdxt");
    if (table->NewFile(defs, 6, emNone) < 0) std::abort();
    if (table->CreateIndex(u"ByName", u"CIMSZO", false, 10000000, nullptr) < 0) std::abort();
    record.assign(static_cast<size_t>(table->GetRecordSize()), 0);
    old.assign(record.size(), 0);
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  void MakeSqliteTable() {
    if (sqlite3_open((dir / "t.db").string().c_str(), &db) != SQLITE_OK) std::abort();
    // SQLite applies the encoding only before the database's first table exists, so it has to
    // precede CREATE TABLE.
    Exec("PRAGMA encoding='UTF-16le'");
    // A negative cache_size is in KiB: 262,144 KiB is the 256 MB given to the engine.
    Exec("PRAGMA cache_size=-262144");
    Exec("PRAGMA journal_mode=MEMORY");
    Exec("PRAGMA synchronous=OFF");
    // The collation must be registered before CREATE INDEX names HU; the comparison is the bench's
    // Hungarian one.
    sqlite3_create_collation(db, "HU", SQLITE_UTF16LE, nullptr, CompareHungarian);
    Exec("CREATE TABLE t(k TEXT, memo TEXT)");
    Exec("CREATE INDEX i ON t(k COLLATE HU)");
  }

  // One change of each side.
  void EngineAppend(int32_t n) {
    if (table->InitRecord(record.data(), false) < 0) std::abort();
    table->SetWideString(record.data(), 1, Headword(n));
    // The memo goes in as a blob for column 2, encoded by Hungarian(), while column 1 holds the
    // headword.
    TBdxBlobDataList blobs{TBdxBlobData{2, Hungarian().Encode(Memo(n)), {}}};
    if (table->AppendRecord(record.data(), &blobs) < 0) std::abort();
  }
  void EngineReplace(int32_t recNo, int32_t n) {
    if (table->ReadRecord(recNo, old.data()) < 0) std::abort();
    // Only the headword changes: the memo part is copied from the record just read, and no blob
    // list is passed. The old image goes along with the new one.
    record = old;
    table->SetWideString(record.data(), 1, Headword(n));
    if (table->ReplaceRecord(record.data(), old.data(), recNo, nullptr) < 0) std::abort();
  }
  void EngineDelete(int32_t recNo) {
    if (table->ReadRecord(recNo, old.data()) < 0) std::abort();
    if (table->DeleteRecord(old.data(), recNo) < 0) std::abort();
  }
  void Bind(sqlite3_stmt* statement, int index, const std::u16string& value) {
    // sqlite3_bind_text16 takes a byte count, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite
    // copy the text, which is needed because callers pass temporaries from Headword and Memo that
    // die after this call.
    sqlite3_bind_text16(statement, index, value.data(), int(value.size() * 2), SQLITE_TRANSIENT);
  }
  void Step(sqlite3_stmt* statement) {
    // Every statement run here is a write, so anything but SQLITE_DONE aborts. The reset lets the
    // same prepared statement be bound and run again.
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
  }

  // A mix of changes on both sides: the same kinds and keys, record numbers drawn anew.
  void EngineMix(int Changes, uint32_t Seed) {
    std::mt19937 random(Seed);
    for (int i = 0; i < Changes; ++i) {
      // The count is read again for each change because appends and deletions change it; record
      // numbers are drawn from 1 to count.
      const int32_t count = table->GetRecordCount();
      const int32_t recNo = int32_t(random() % uint32_t(count)) + 1;
      // The record number is drawn before the kind on every pass, even for appends, so with one
      // seed both sides get the same sequence of kinds and keys.
      switch (random() % 3) {
        case 0:
          EngineAppend(rows + i);
          break;
        case 1:
          EngineReplace(recNo, rows + i);
          break;
        default:
          EngineDelete(recNo);
      }
    }
  }
  void SqliteMix(int Changes, uint32_t Seed) {
    std::mt19937 random(Seed);
    sqlite3_stmt* insert = Prepare("INSERT INTO t(k, memo) VALUES (?1, ?2)");
    sqlite3_stmt* update = Prepare("UPDATE t SET k = ?1 WHERE rowid = ?2");
    sqlite3_stmt* remove = Prepare("DELETE FROM t WHERE rowid = ?1");
    // The range of rowids is fixed at the last rowid this connection inserted before the mix; rows
    // inserted during the mix are not drawn.
    const int64_t maxRow = sqlite3_last_insert_rowid(db);
    for (int i = 0; i < Changes; ++i) {
      // Drawn on every pass before the kind, matching EngineMix's order of draws.
      const int64_t rowid = int64_t(random() % uint64_t(maxRow)) + 1;
      switch (random() % 3) {
        case 0:
          Bind(insert, 1, Headword(rows + i));
          Bind(insert, 2, Memo(rows + i));
          Step(insert);
          break;
        case 1:
          Bind(update, 1, Headword(rows + i));
          sqlite3_bind_int64(update, 2, rowid);
          Step(update);
          break;
        default:
          sqlite3_bind_int64(remove, 1, rowid);
          Step(remove);
      }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_finalize(remove);
  }

  std::filesystem::path dir;
  int32_t rows = 0;
  std::vector<std::u16string> words;
  std::u16string text;
  // fs and manager are declared before services and table, so they are built first and destroyed
  // after them; services keeps raw pointers to both.
  std::unique_ptr<TqwOSFileSystem> fs;
  TBdxPageManager manager;
  TBdxServices services{1, &manager};
  // table and db stay null until MakeEngineTable and MakeSqliteTable run; TablesMade checks
  // exactly these two.
  std::unique_ptr<TBdxBaseTable> table;
  std::vector<uint8_t> record, old;
  sqlite3* db = nullptr;
};

Fixture& TheFixture() {
  // Built on first use and shared by every benchmark, so the change benchmarks work on the tables
  // the append benchmarks left behind.
  static Fixture fixture;
  return fixture;
}

// The changes run on the tables that the append benchmarks made: a run whose filter leaves
// those out skips them with a reason instead of using tables that are not there.
Fixture* TablesMade(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (f.table && f.db) return &f;
  state.SkipWithError("the tables come from BM_EngineAppend and BM_SqliteInsert: include them");
  return nullptr;
}

void BM_EngineAppend(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    // Table creation lies inside the timed loop; with Iterations(1) it runs once.
    f.MakeEngineTable();
    for (int32_t n = 1; n <= f.rows; ++n) f.EngineAppend(n);
    if (f.table->CommitModifications() < 0) std::abort();
  }
}

void BM_SqliteInsert(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    f.MakeSqliteTable();
    // All inserts share one transaction. The statement is finalized before COMMIT.
    f.Exec("BEGIN");
    sqlite3_stmt* insert = f.Prepare("INSERT INTO t(k, memo) VALUES (?1, ?2)");
    for (int32_t n = 1; n <= f.rows; ++n) {
      f.Bind(insert, 1, f.Headword(n));
      f.Bind(insert, 2, f.Memo(n));
      f.Step(insert);
    }
    sqlite3_finalize(insert);
    f.Exec("COMMIT");
  }
}

void BM_EngineReplace(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    // Seed 11 on both sides gives the same draws, the engine's record numbers and SQLite's rowids.
    // Both range from 1 to rows, and each replacement i takes key rows + i, for rows / 10 changes
    // (100,000 of 1,000,000).
    std::mt19937 random(11);
    for (int32_t i = 0; i < f.rows / 10; ++i) {
      f.EngineReplace(int32_t(random() % uint32_t(f.rows)) + 1, f.rows + i);
    }
    if (f.table->CommitModifications() < 0) std::abort();
  }
}

void BM_SqliteUpdate(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    std::mt19937 random(11);
    f.Exec("BEGIN");
    sqlite3_stmt* update = f.Prepare("UPDATE t SET k = ?1 WHERE rowid = ?2");
    for (int32_t i = 0; i < f.rows / 10; ++i) {
      f.Bind(update, 1, f.Headword(f.rows + i));
      sqlite3_bind_int64(update, 2, int64_t(random() % uint32_t(f.rows)) + 1);
      f.Step(update);
    }
    sqlite3_finalize(update);
    f.Exec("COMMIT");
  }
}

void BM_EngineDelete(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    std::mt19937 random(13);
    for (int32_t i = 0; i < f.rows / 10; ++i) {
      // The record count is read again each time, so the range shrinks by one with each deletion.
      f.EngineDelete(int32_t(random() % uint32_t(f.table->GetRecordCount())) + 1);
    }
    if (f.table->CommitModifications() < 0) std::abort();
  }
}

void BM_SqliteDelete(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    // Rows that exist: the deleted rowids are drawn from those not deleted yet.
    std::vector<int64_t> rowids(size_t(f.rows));
    // Rowids 1 to rows are the ones BM_SqliteInsert produced, and updates do not change them.
    for (int32_t i = 0; i < f.rows; ++i) rowids[size_t(i)] = i + 1;
    std::mt19937 random(13);
    f.Exec("BEGIN");
    sqlite3_stmt* remove = f.Prepare("DELETE FROM t WHERE rowid = ?1");
    for (int32_t i = 0; i < f.rows / 10; ++i) {
      const size_t at = random() % rowids.size();
      sqlite3_bind_int64(remove, 1, rowids[at]);
      // The last rowid is moved into the drawn slot and the vector shrinks, so a deleted rowid is
      // never drawn again. Each removal takes constant time.
      rowids[at] = rowids.back();
      rowids.pop_back();
      f.Step(remove);
    }
    sqlite3_finalize(remove);
    f.Exec("COMMIT");
  }
}

void BM_EngineCommit(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    // rows / 100 mixed changes, 10,000 for 1,000,000 rows, all committed at once.
    f.EngineMix(f.rows / 100, 17);
    if (f.table->CommitModifications() < 0) std::abort();
  }
}

void BM_SqliteCommit(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    f.Exec("BEGIN");
    f.SqliteMix(f.rows / 100, 17);
    f.Exec("COMMIT");
  }
}

void BM_EngineRollback(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    f.EngineMix(f.rows / 100, 19);
    // Seed 19 differs from the commit pair's 17, so the rolled-back mix is not the committed one.
    if (f.table->UndoModifications() < 0) std::abort();
  }
}

void BM_SqliteRollback(benchmark::State& state) {
  Fixture* made = TablesMade(state);
  if (!made) return;
  Fixture& f = *made;
  for (auto _ : state) {
    f.Exec("BEGIN");
    f.SqliteMix(f.rows / 100, 19);
    f.Exec("ROLLBACK");
  }
}

// Each benchmark runs one iteration and reports in milliseconds; the change benchmarks depend on
// these two append benchmarks having run first.
BENCHMARK(BM_EngineAppend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReplace)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDelete)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDelete)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRollback)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRollback)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  // Each engine benchmark is paired with its SQLite counterpart by name.
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineAppend", "BM_SqliteInsert"},
                                        {"BM_EngineReplace", "BM_SqliteUpdate"},
                                        {"BM_EngineDelete", "BM_SqliteDelete"},
                                        {"BM_EngineCommit", "BM_SqliteCommit"},
                                        {"BM_EngineRollback", "BM_SqliteRollback"}});
}
