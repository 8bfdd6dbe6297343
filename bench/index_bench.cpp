// The B+ tree index against SQLite on the same keys in the same order: inserting 1,000,000
// random Hungarian string keys of up to 60 characters, 100,000 point lookups and one full
// ordered walk. Both sides order the keys with the same Hungarian case-insensitive
// collation (SQLite through a registered collation that calls it).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxDefinitions.h"
#include "BdxIndexFile.h"
#include "BdxIndexKey.h"
#include "BenchRatio.h"
#include "HungarianWords.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Both sides insert the same 1,000,000 keys and look up the same 100,000.
constexpr size_t kKeyCount = 1000000;
constexpr size_t kLookups = 100000;
constexpr int kMaxLength = 60;
// Record layout: byte 0 is 1 for a non-null value, byte 1 is the encoded length, and at most 60
// encoded bytes follow, 62 bytes in all.
constexpr int kRecordSize = kMaxLength + 2;  // null byte, length, characters

const TBdxCollation& Hungarian() {
  return TBdxCollation::Get(u"Hungarian_ci_as");
}

// The keys as UTF-16 text and as record images of a nullable ansi string column.
struct KeySet {
  std::vector<std::u16string> texts;
  std::vector<std::vector<uint8_t>> records;
  std::vector<size_t> lookups;  // indexes of keys to look up
};

const KeySet& Keys() {
  // Built once on first use from seed 2024, so every run and both sides see identical keys,
  // records and lookup order.
  static KeySet keys = [] {
    KeySet set;
    std::mt19937 random(2024);
    set.texts.reserve(kKeyCount);
    for (size_t i = 0; i < kKeyCount; ++i) {
      std::u16string text = bench::HungarianWord(random);
      size_t words = random() % 5;
      // A key is one word plus zero to four more joined by spaces, then cut to 60 characters.
      for (size_t w = 0; w < words; ++w) text += u' ' + bench::HungarianWord(random);
      if (text.size() > size_t(kMaxLength)) text.resize(kMaxLength);
      set.texts.push_back(std::move(text));
    }
    for (const std::u16string& text : set.texts) {
      // The record carries the collation's byte encoding of the text, while SQLite receives the
      // UTF-16 text itself.
      std::string bytes = Hungarian().Encode(text);
      std::vector<uint8_t> record(kRecordSize, 0);
      record[0] = 1;
      record[1] = uint8_t(bytes.size());
      std::copy(bytes.begin(), bytes.end(), record.begin() + 2);
      set.records.push_back(std::move(record));
    }
    // Lookup indexes are drawn after all keys from the same generator, lie between 0 and 999,999,
    // and may repeat.
    for (size_t i = 0; i < kLookups; ++i) set.lookups.push_back(random() % kKeyCount);
    return set;
  }();
  return keys;
}

std::string MakeDirectory() {
  char pattern[] = "/tmp/index-bench-XXXXXX";
  // mkdtemp replaces the Xs with a unique name and creates the directory; failure aborts.
  if (!mkdtemp(pattern)) std::abort();
  return pattern;
}

void RemoveDirectory(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  // A failed removal is only reported, so the benchmark result still stands.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path.c_str());
}

// An index of the key column, level 6: a B+ tree with variable-size keys.
class EngineIndex {
 public:
  // FDirectory is declared before FFileSystem, so it already holds the path when the file system
  // is built from it.
  EngineIndex() : FDirectory(MakeDirectory()), FFileSystem(Utf8ToUtf16(FDirectory)) {
    // The engine's page cache for client 1 is the same number as the SQLite side's cache_size of
    // -1048576 KiB.
    FManager.RegisterClient(1, 1024 * 1024);
    TBdxColumnSpec spec;
    spec.Name = u"K";
    spec.ColumnType = ctString;
    spec.Nullable = true;
    spec.MaxLength = kMaxLength;
    FColumns.Add(BuildColumnDef(FColumns, spec, 6, u"Hungarian_ci_as", DefaultExpressionFactory()));
    TBdxSortDef def(u"K");
    def.Items.push_back({1, int16_t(kRecordSize), uint8_t(ctString), false});
    // The keys are marked variable-size, and CalcSize works out the entry sizes for level 6.
    def.IsVarSize = true;
    def.CalcSize(6);
    auto storage = std::make_unique<TBdxClientStorage>(FManager, FFileSystem, 1);
    storage->FName = u"t!K.bdxi";
    FIndex = std::make_unique<TBdxIndexFile>(std::move(storage), 6);
    FIndex->SetName(u"K");
    FIndex->SetIndexDefinition(def);
    FIndex->SetColumnDefs(&FColumns);
    // Pages are sized for a capacity of 10,000,000 entries; a non-zero result aborts.
    if (FIndex->NewStorage(FIndex->CalcPageSizeForCapacity(10000000)) != 0) std::abort();
    // FEntry holds one index entry and is reused for every key, so no allocation happens per
    // insert.
    FEntry.resize(size_t(FIndex->IndSize()));
  }
  ~EngineIndex() {
    FIndex->Close(false);
    FIndex.reset();
    RemoveDirectory(FDirectory);
  }

  void InsertAll() {
    const KeySet& keys = Keys();
    for (size_t i = 0; i < keys.records.size(); ++i) {
      // Entry i gets record number i + 1, the same as the rowid SQLite gives that key.
      CalcIndexInfo(keys.records[i].data(), FIndex->IndexDef(), FColumns, 6, FEntry.data(),
                    int32_t(i + 1));
      if (FIndex->Add_Index(FEntry.data(), FIndex->IndSize()) != 0) std::abort();
    }
    // The flush runs inside the timed part, so writing pages out counts toward the insert time.
    FIndex->Flush();
  }

  // The record number of the first entry with the key of record i, or 0.
  int32_t Lookup(size_t i) {
    const KeySet& keys = Keys();
    CalcIndexInfo(keys.records[i].data(), FIndex->IndexDef(), FColumns, 6, FEntry.data(), 0);
    std::vector<uint8_t>& probe = FProbe;
    // The search writes the entry it lands on into probe, so FEntry keeps the key that was asked
    // for.
    probe = FEntry;
    if (FIndex->Suche_Index(probe.data()) != 0) return 0;
    int32_t size = FIndex->IndSize();
    // Only an entry whose key compares equal counts as found; any other key yields 0.
    if (FIndex->Comparer().CompareKeys(probe.data(), size, FEntry.data(), size) != 0) return 0;
    return TqwMemory::ReadInt32(probe.data(), 0);
  }

  size_t Walk() {
    size_t count = 0;
    // Erster_Index and Naechster_Index return 0 while they deliver an entry, so any other value
    // ends the walk.
    for (int16_t r = FIndex->Erster_Index(FEntry.data()); r == 0;
         r = FIndex->Naechster_Index(FEntry.data())) {
      ++count;
    }
    return count;
  }

 private:
  std::string FDirectory;
  TqwOSFileSystem FFileSystem;
  TBdxPageManager FManager;
  TBdxColumnDefs FColumns;
  std::unique_ptr<TBdxIndexFile> FIndex;
  std::vector<uint8_t> FEntry, FProbe;
};

// SQLite passes lengths in bytes, which are halved to UTF-16 units because the collation is
// registered for UTF-16LE.
int CompareHungarian(void*, int lengthA, const void* a, int lengthB, const void* b) {
  return Hungarian().Compare(
      std::u16string_view(static_cast<const char16_t*>(a), size_t(lengthA) / 2),
      std::u16string_view(static_cast<const char16_t*>(b), size_t(lengthB) / 2));
}

// A table with an index on its key column under the same collation.
class SqliteIndex {
 public:
  SqliteIndex() : FDirectory(MakeDirectory()) {
    std::string path = FDirectory + "/t.db";
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) std::abort();
    // Must run before the first table is created to take effect; texts are then stored as UTF-16
    // and reach the collation without conversion.
    Exec("PRAGMA encoding='UTF-16le'");
    Exec("PRAGMA cache_size=-1048576");  // as much cache as the engine gets
    // The journal is kept in memory and synchronous is off, so the file is never force-flushed
    // during the test.
    Exec("PRAGMA journal_mode=MEMORY");
    Exec("PRAGMA synchronous=OFF");
    // HU must be registered before CREATE INDEX, which names it.
    sqlite3_create_collation(FDb, "HU", SQLITE_UTF16LE, nullptr, CompareHungarian);
    Exec("CREATE TABLE t(k TEXT)");
    Exec("CREATE INDEX i ON t(k COLLATE HU)");
  }
  ~SqliteIndex() {
    // FLookup is still null if no lookup ran, and finalizing null does nothing.
    sqlite3_finalize(FLookup);
    sqlite3_close(FDb);
    RemoveDirectory(FDirectory);
  }

  void InsertAll() {
    const KeySet& keys = Keys();
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t(rowid, k) VALUES (?1, ?2)", -1, &insert, nullptr);
    for (size_t i = 0; i < keys.texts.size(); ++i) {
      sqlite3_bind_int64(insert, 1, int64_t(i + 1));
      sqlite3_bind_text16(insert, 2, keys.texts[i].data(), int(keys.texts[i].size() * 2),
                          SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  int64_t Lookup(size_t i) {
    // Prepared on the first lookup and kept, so later lookups only bind, step and reset.
    if (!FLookup) {
      // LIMIT 1 takes a single match, as the engine returns the first equal entry.
      sqlite3_prepare_v2(FDb, "SELECT rowid FROM t WHERE k = ?1 COLLATE HU LIMIT 1", -1, &FLookup,
                         nullptr);
    }
    const std::u16string& text = Keys().texts[i];
    sqlite3_bind_text16(FLookup, 1, text.data(), int(text.size() * 2), SQLITE_STATIC);
    int64_t rowid = sqlite3_step(FLookup) == SQLITE_ROW ? sqlite3_column_int64(FLookup, 0) : 0;
    sqlite3_reset(FLookup);
    return rowid;
  }

  size_t Walk() {
    sqlite3_stmt* scan = nullptr;
    // Orders with the same collation as the index.
    sqlite3_prepare_v2(FDb, "SELECT k FROM t ORDER BY k COLLATE HU", -1, &scan, nullptr);
    size_t count = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text16(scan, 0));
      ++count;
    }
    sqlite3_finalize(scan);
    return count;
  }

 private:
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, error);
      std::abort();
    }
  }

  std::string FDirectory;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FLookup = nullptr;
};

void BM_EngineInsert(benchmark::State& state) {
  // Generates the keys before timing starts, so their creation is not measured.
  Keys();
  for (auto _ : state) {
    // Creating and destroying the index are paused, so only InsertAll is timed.
    state.PauseTiming();
    auto index = std::make_unique<EngineIndex>();
    state.ResumeTiming();
    index->InsertAll();
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}

void BM_SqliteInsert(benchmark::State& state) {
  Keys();
  for (auto _ : state) {
    state.PauseTiming();
    auto index = std::make_unique<SqliteIndex>();
    state.ResumeTiming();
    index->InsertAll();
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}

EngineIndex& FilledEngine() {
  // Built and filled on the first call, then shared by the lookup and walk benchmarks; the static
  // owner deletes it and its directory at exit.
  static std::unique_ptr<EngineIndex> index = [] {
    auto made = std::make_unique<EngineIndex>();
    made->InsertAll();
    return made;
  }();
  return *index;
}

SqliteIndex& FilledSqlite() {
  static std::unique_ptr<SqliteIndex> index = [] {
    auto made = std::make_unique<SqliteIndex>();
    made->InsertAll();
    return made;
  }();
  return *index;
}

void BM_EngineLookup(benchmark::State& state) {
  EngineIndex& index = FilledEngine();
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t i : Keys().lookups) found += index.Lookup(i) != 0;
    // Every lookup key was inserted, so anything short of 100,000 hits marks the run as failed.
    if (found != int64_t(kLookups)) state.SkipWithError("a key was not found");
  }
}

void BM_SqliteLookup(benchmark::State& state) {
  SqliteIndex& index = FilledSqlite();
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t i : Keys().lookups) found += index.Lookup(i) != 0;
    if (found != int64_t(kLookups)) state.SkipWithError("a key was not found");
  }
}

void BM_EngineWalk(benchmark::State& state) {
  EngineIndex& index = FilledEngine();
  for (auto _ : state) {
    // The walk must reach all 1,000,000 entries, duplicates included.
    if (index.Walk() != kKeyCount) state.SkipWithError("walk incomplete");
  }
}

void BM_SqliteWalk(benchmark::State& state) {
  SqliteIndex& index = FilledSqlite();
  for (auto _ : state) {
    if (index.Walk() != kKeyCount) state.SkipWithError("walk incomplete");
  }
}

// Each insert iteration builds a fresh index, so one iteration per repetition is enough.
BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EngineLookup)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_EngineWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_SqliteWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  // The ratios set the engine's insert, lookup and walk times against SQLite's.
  return brindex::bench::RunWithRatios(argc, argv,
                                       {{"BM_EngineInsert", "BM_SqliteInsert"},
                                        {"BM_EngineLookup", "BM_SqliteLookup"},
                                        {"BM_EngineWalk", "BM_SqliteWalk"}});
}
