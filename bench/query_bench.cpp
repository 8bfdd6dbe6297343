// Whole queries prepared, run and read by the engine against SQLite on the same rows:
// - the lexicon's list (all rows ordered by CIMSZO) and search (CIMSZO LIKE '%x%' OR
//   LEIRAS LIKE '%x%' ORDER BY CIMSZO) on the real 1525 entries and on 100,000 and
//   1,000,000 lexicon-like rows, "Hungarian_ci_as" on our side, ICU's Hungarian collation
//   and an ICU case-folding LIKE registered through SQLite's C API on the other; both
//   sides have an index on CIMSZO;
// - an equi-join of two tables on an indexed key, a GROUP BY into 1,000 groups and an
//   ORDER BY of every row, at 100,000 and 1,000,000 rows.
// Every result row is read (the headword for the lexicon, every column otherwise).
// BRINDEX_BENCH_MAX_ROWS (default 1,000,000) caps the row counts.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxDefinitions.h"
#include "BdxSelect.h"
#include "BdxServices.h"
#include "BdxSqlDatabase.h"
#include "BenchRatio.h"
#include "HungarianRows.h"
#include "HungarianWords.h"
#include "LexiconSource.h"
#include "SqliteHungarian.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using bench::Hungarian;
using bench::kCacheKB;

// The size that Lexicon reads from LEXICON_DIR instead of generating, and the first size
// RegisterAll goes through.
constexpr int64_t kRealLexicon = 1525;

// Texts joined (literals in front of strings upset GCC 12's -Wrestrict).
template <class... Parts>
std::string Cat(const Parts&... Items) {
  std::string text;
  (text += ... += Items);
  return text;
}

// Unset or empty gives 1,000,000. A value atoll cannot read gives 0, and then RegisterAll
// registers nothing. 100000 drops only the 1,000,000-row sizes.
int64_t MaxRows() {
  const char* text = std::getenv("BRINDEX_BENCH_MAX_ROWS");
  return text && *text ? std::atoll(text) : 1000000;
}

// ---- one database on both sides ----

struct Side {
  // The members are built in declaration order: dir, fs, manager, services, relations. So manager
  // exists before services takes its address, and services exists before relations is built on it.
  // Reordering the fields would break this.
  explicit Side(const std::filesystem::path& Dir)
      : dir(Dir), fs(Utf8ToUtf16(Dir.string())), services(1, &manager), relations(services) {
    // Client 1 matches the client id given to services in the initializer list.
    manager.RegisterClient(1, kCacheKB);
    services.FDataFileSystem = &fs;
    services.FLockFileSystem = &fs;
    services.FStation = 1;
    // The SQLite file lives in the same directory, so the destructor's remove_all takes it away as
    // well.
    if (sqlite3_open((Dir / "peer.db").string().c_str(), &db) != SQLITE_OK) std::abort();
    // Must come before any CREATE TABLE that names COLLATE HU, since the lexicon schema uses that
    // collation.
    sqlitehu::Register(db);
    // A negative cache_size counts KiB, so -262144 gives SQLite 256 MiB of page cache. The journal
    // and sync settings cut the cost of loading the rows.
    Exec("PRAGMA cache_size = -262144");
    Exec("PRAGMA journal_mode = OFF");
    Exec("PRAGMA synchronous = OFF");
  }
  // Closes our tables before the directory holding their files is removed.
  ~Side() {
    for (auto& table : tables) table->Close();
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
  // Any SQLite error prints the statement and message, then aborts the benchmark program.
  void Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", Sql.c_str(), error);
      std::abort();
    }
  }

  // A table of Rows rows on both sides: Fill writes our record (memos through the record
  // changes), Bind the SQLite insert; Indexes are made on both sides afterwards.
  void AddTable(const std::u16string& Name, const std::vector<TBdxColumnSpec>& Columns,
                const std::string& Schema, const std::string& Insert, int64_t Rows,
                const std::function<void(TBdxBaseTable&, uint8_t*, int64_t)>& Fill,
                const std::function<void(sqlite3_stmt*, int64_t)>& Bind,
                const std::vector<std::string>& Indexes) {
    // Every table uses the Hungarian_ci_as collation, so CIMSZO comparisons and LIKE on our side
    // fold case the Hungarian way.
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    for (const TBdxColumnSpec& spec : Columns) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
    }
    auto table = std::make_unique<TBdxBaseTable>(services);
    table->SetFileName(Name + u".bdxt");
    // A negative result means the file could not be created; the benchmark then aborts.
    if (table->NewFile(defs, 6, emNone) < 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    for (int64_t n = 1; n <= Rows; ++n) {
      // The record is zeroed for every row, so any field that Fill does not set is stored as
      // zeros.
      std::fill(record.begin(), record.end(), 0);
      Fill(*table, record.data(), n);
      // Record numbers are expected to come back as 1, 2, 3 in insert order, the same numbers the
      // SQLite side uses as rowid.
      if (table->DataFile()->InsertRecord(record.data()) != n) std::abort();
      // Flushes every 8,192 rows while filling, and once more after the last row.
      if (n % 8192 == 0 && table->Flush() < 0) std::abort();
    }
    if (table->Flush() < 0) std::abort();
    // Indexes are built after all rows are in, on the same columns as the SQLite side.
    for (const std::string& column : Indexes) {
      if (table->CreateIndex(AsciiToUtf16(column), AsciiToUtf16(column), false,
                             static_cast<int32_t>(Rows) + 16, nullptr) < 0) {
        std::abort();
      }
    }
    // Adding the table to relations is what lets TBdxSelect find it by name in the queries below.
    relations.Add(*table);
    tables.push_back(std::move(table));

    Exec(Schema);
    // All inserts run in one transaction; the indexes come afterwards, then ANALYZE gives the
    // planner statistics.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, Insert.c_str(), -1, &insert, nullptr);
    for (int64_t n = 1; n <= Rows; ++n) {
      Bind(insert, n);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // Reset lets the one prepared statement be bound and stepped again for the next row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    std::string name = Utf16ToUtf8(Name);
    for (const std::string& column : Indexes) {
      // The index is named after table and column, for example tbl_Data_CIMSZO.
      Exec(Cat("CREATE INDEX ", name, "_", column, " ON ", name, "(", column, ")"));
    }
    Exec("ANALYZE");
  }

  // Runs a query and reads the first Columns columns (0: all) of every row; the row count.
  int64_t Engine(const std::u16string& Sql, int Columns, std::string* Plan = nullptr) {
    TBdxSelect select(relations);
    if (select.Run(Sql) < 0) {
      std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(Sql).c_str(), services.LastErrorMsg().c_str());
      std::abort();
    }
    if (Plan) *Plan = Utf16ToUtf8(select.PlanText());
    int count = Columns ? Columns : select.ColumnCount();
    for (int32_t row = 1; row <= select.RowCount(); ++row) {
      if (select.ReadRow(row) < 0) std::abort();
      for (int field = 1; field <= count; ++field) benchmark::DoNotOptimize(select.Text(field));
    }
    return select.RowCount();
  }

  // Steps through every row and asks SQLite for each wanted column as UTF-16 text, the counterpart
  // of Engine's Text. Column numbers here are 0-based. Returns the number of rows stepped.
  int64_t Peer(const std::string& Sql, int Columns) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    int count = Columns ? Columns : sqlite3_column_count(statement);
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < count; ++c) benchmark::DoNotOptimize(sqlite3_column_text16(statement, c));
      ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
  }

  std::filesystem::path dir;
  TqwOSFileSystem fs;
  TBdxPageManager manager;
  TBdxServices services;
  TBdxSqlRelationSet relations;
  std::vector<std::unique_ptr<TBdxBaseTable>> tables;
  sqlite3* db = nullptr;
};

// Removes whatever an earlier run left under the same name, so every database starts empty.
std::filesystem::path BenchDir(const std::string& Name) {
  auto dir = std::filesystem::temp_directory_path() / Cat("brindex-query-bench-", Name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- the lexicon ----

struct Lexicon {
  // Headwords and descriptions are kept in memory so that both Fill and Bind write the same row n
  // from element n − 1.
  std::vector<std::u16string> headwords, descriptions;
  std::unique_ptr<Side> side;

  explicit Lexicon(int64_t Rows) {
    if (Rows == kRealLexicon) {
      for (const lapora::LexiconEntry& entry : lapora::ReadLexiconDirectory(LEXICON_DIR)) {
        headwords.push_back(entry.Headword);
        descriptions.push_back(entry.Description);
      }
    } else {
      // Generated descriptions are 400-character slices starting at (n mod 61) × 200 of one text.
      // For example, n = 62 starts at 200, and the last start is 60 × 200 = 12,000.
      headwords = bench::HungarianHeadwords(static_cast<size_t>(Rows), 7);
      std::u16string text = bench::HungarianText(64 * 400, 3);
      for (int64_t n = 0; n < Rows; ++n) {
        descriptions.push_back(text.substr(static_cast<size_t>(n % 61) * 200, 400));
      }
    }
    side = std::make_unique<Side>(BenchDir(Cat("lexicon-", std::to_string(Rows))));
    side->AddTable(
        u"tbl_Data", {ColumnSpec(u"CIMSZO", ctString, true, 250), ColumnSpec(u"LEIRAS", ctMemo)},
        "CREATE TABLE tbl_Data(CIMSZO TEXT COLLATE HU, LEIRAS TEXT)",
        "INSERT INTO tbl_Data(rowid, CIMSZO, LEIRAS) VALUES (?1, ?2, ?3)",
        static_cast<int64_t>(headwords.size()),
        [this](TBdxBaseTable& table, uint8_t* record, int64_t n) {
          // Field 1 is CIMSZO, taken as wide text. Field 2, the memo, is first encoded with
          // Hungarian() and then written through WriteMemoString, which may fail and abort.
          table.SetWideString(record, 1, headwords[static_cast<size_t>(n - 1)]);
          if (table.WriteMemoString(
                  record, 2, Hungarian().Encode(descriptions[static_cast<size_t>(n - 1)])) < 0) {
            std::abort();
          }
        },
        [this](sqlite3_stmt* insert, int64_t n) {
          const std::u16string& h = headwords[static_cast<size_t>(n - 1)];
          const std::u16string& d = descriptions[static_cast<size_t>(n - 1)];
          // The explicit rowid makes SQLite row n the same entry as our record n.
          sqlite3_bind_int64(insert, 1, n);
          // Byte lengths are twice the UTF-16 code-unit counts. SQLITE_TRANSIENT has SQLite copy
          // the text, since h and d are not guaranteed to outlive the step.
          sqlite3_bind_text16(insert, 2, h.data(), int(h.size() * 2), SQLITE_TRANSIENT);
          sqlite3_bind_text16(insert, 3, d.data(), int(d.size() * 2), SQLITE_TRANSIENT);
        },
        {"CIMSZO"});
  }
};

// Only one lexicon exists at a time. Asking for a new size destroys the old one first, and its
// Side deletes its directory, before the new one is built. The map is indexed again after clear()
// because the earlier reference no longer points into it.
Lexicon& TheLexicon(int64_t Rows) {
  static std::map<int64_t, std::unique_ptr<Lexicon>> lexicons;
  auto& lexicon = lexicons[Rows];
  if (!lexicon) {
    lexicons.clear();  // one at a time on disk
    lexicons[Rows] = std::make_unique<Lexicon>(Rows);
  }
  return *lexicons[Rows];
}

// The lexicon's search for "könyv" typed as "KÖNYV".
const char16_t* const kSearch =
    u"Select * FROM tbl_Data WHERE CIMSZO like '%KÖNYV%' or LEIRAS like '%KÖNYV%'ORDER By CIMSZO";
// The SQLite form names the two columns, while our query selects *; both benchmarks read only the
// first column of each row.
const char* const kPeerSearch =
    "SELECT CIMSZO, LEIRAS FROM tbl_Data WHERE CIMSZO LIKE '%KÖNYV%' OR LEIRAS LIKE '%KÖNYV%' "
    "ORDER BY CIMSZO";

void BM_EngineLexiconList(benchmark::State& state) {
  Side& side = *TheLexicon(state.range(0)).side;
  int64_t rows = 0;
  // Reads only column 1, the headword, of every row in CIMSZO order.
  for (auto _ : state) rows = side.Engine(u"Select * FROM tbl_Data ORDER BY CIMSZO", 1);
  state.counters["rows"] = double(rows);
}
void BM_SqliteLexiconList(benchmark::State& state) {
  Side& side = *TheLexicon(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Peer("SELECT CIMSZO, LEIRAS FROM tbl_Data ORDER BY CIMSZO", 1);
  state.counters["rows"] = double(rows);
}
void BM_EngineLexiconSearch(benchmark::State& state) {
  Side& side = *TheLexicon(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Engine(kSearch, 1);
  state.counters["rows"] = double(rows);
}
void BM_SqliteLexiconSearch(benchmark::State& state) {
  Side& side = *TheLexicon(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Peer(kPeerSearch, 1);
  state.counters["rows"] = double(rows);
}

// ---- joins, grouping and sorting over numbers ----

// Tables a(id, v) and b(id, w) of Rows rows with an index on id (b's ids in another order),
// and t(g, v) with g in 1,000 groups and v scattered.
struct Numbers {
  std::unique_ptr<Side> side;
  explicit Numbers(int64_t Rows) {
    side = std::make_unique<Side>(BenchDir(Cat("numbers-", std::to_string(Rows))));
    // Maps 1..Rows onto 1..Rows, each value once: 7919 shares no factor with 100,000 or 1,000,000,
    // and n = Rows lands on 0 + 1. For example, with Rows = 100,000, n = 1 gives 7,920.
    auto scatter = [Rows](int64_t n) { return (n * 7919) % Rows + 1; };
    side->AddTable(
        u"a", {ColumnSpec(u"id", ctInteger), ColumnSpec(u"v", ctInteger)},
        "CREATE TABLE a(id INTEGER, v INTEGER)", "INSERT INTO a VALUES (?1, ?2)", Rows,
        [](TBdxBaseTable& table, uint8_t* record, int64_t n) {
          table.SetInt32(record, 1, int32_t(n));
          // v takes n mod 1000, so a's values repeat every thousand rows.
          table.SetInt32(record, 2, int32_t(n % 1000));
        },
        [](sqlite3_stmt* insert, int64_t n) {
          sqlite3_bind_int64(insert, 1, n);
          sqlite3_bind_int64(insert, 2, n % 1000);
        },
        {"id"});
    side->AddTable(
        u"b", {ColumnSpec(u"id", ctInteger), ColumnSpec(u"w", ctInteger)},
        "CREATE TABLE b(id INTEGER, w INTEGER)", "INSERT INTO b VALUES (?1, ?2)", Rows,
        [scatter](TBdxBaseTable& table, uint8_t* record, int64_t n) {
          // b holds the same ids as a, but in scattered order, so the join cannot walk both tables
          // in step.
          table.SetInt32(record, 1, int32_t(scatter(n)));
          table.SetInt32(record, 2, int32_t(n % 77));
        },
        [scatter](sqlite3_stmt* insert, int64_t n) {
          sqlite3_bind_int64(insert, 1, scatter(n));
          sqlite3_bind_int64(insert, 2, n % 77);
        },
        {"id"});
    side->AddTable(
        u"t", {ColumnSpec(u"g", ctInteger), ColumnSpec(u"v", ctInteger)},
        "CREATE TABLE t(g INTEGER, v INTEGER)", "INSERT INTO t VALUES (?1, ?2)", Rows,
        [scatter](TBdxBaseTable& table, uint8_t* record, int64_t n) {
          // g = scatter(n) mod 1000 gives groups 0..999. Since scatter covers every value once,
          // each group gets Rows / 1000 rows, 100 at 100,000. The v values are all distinct, so
          // ORDER BY t.v has no ties.
          table.SetInt32(record, 1, int32_t(scatter(n) % 1000));
          table.SetInt32(record, 2, int32_t(scatter(n)));
        },
        [scatter](sqlite3_stmt* insert, int64_t n) {
          sqlite3_bind_int64(insert, 1, scatter(n) % 1000);
          sqlite3_bind_int64(insert, 2, scatter(n));
        },
        {});
  }
};

// Same one-at-a-time rule as TheLexicon: a new size first drops the old database and its
// directory.
Numbers& TheNumbers(int64_t Rows) {
  static std::map<int64_t, std::unique_ptr<Numbers>> numbers;
  auto& made = numbers[Rows];
  if (!made) {
    numbers.clear();
    numbers[Rows] = std::make_unique<Numbers>(Rows);
  }
  return *numbers[Rows];
}

void BM_EngineJoin(benchmark::State& state) {
  Side& side = *TheNumbers(state.range(0)).side;
  std::string plan;
  // Without an index link the join is a nested loop of Rows x Rows candidates.
  TBdxSelect probe(side.relations);
  // The plan is checked once, before timing. A plan with no '[' is taken as a join without an
  // index, and the benchmark is skipped rather than timed.
  if (probe.Prepare(u"SELECT a.v, b.w FROM a JOIN b ON a.id = b.id") < 0 ||
      probe.PlanText().find(u'[') == std::u16string::npos) {
    state.SkipWithError("the plan uses no index for the join");
    return;
  }
  int64_t rows = 0;
  // 0 columns means every column, here a.v and b.w.
  for (auto _ : state) rows = side.Engine(u"SELECT a.v, b.w FROM a JOIN b ON a.id = b.id", 0);
  state.counters["rows"] = double(rows);
}
void BM_SqliteJoin(benchmark::State& state) {
  Side& side = *TheNumbers(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Peer("SELECT a.v, b.w FROM a JOIN b ON a.id = b.id", 0);
  state.counters["rows"] = double(rows);
}
void BM_EngineGroupBy(benchmark::State& state) {
  Side& side = *TheNumbers(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Engine(u"SELECT t.g, COUNT(*), SUM(t.v) FROM t GROUP BY t.g", 0);
  state.counters["rows"] = double(rows);
}
void BM_SqliteGroupBy(benchmark::State& state) {
  Side& side = *TheNumbers(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Peer("SELECT g, COUNT(*), SUM(v) FROM t GROUP BY g", 0);
  state.counters["rows"] = double(rows);
}
void BM_EngineOrderBy(benchmark::State& state) {
  Side& side = *TheNumbers(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Engine(u"SELECT t.g, t.v FROM t ORDER BY t.v", 0);
  state.counters["rows"] = double(rows);
}
void BM_SqliteOrderBy(benchmark::State& state) {
  Side& side = *TheNumbers(state.range(0)).side;
  int64_t rows = 0;
  for (auto _ : state) rows = side.Peer("SELECT g, v FROM t ORDER BY v", 0);
  state.counters["rows"] = double(rows);
}

// Runs of one query on one side at one size, registered size by size so that each
// database is built once.
using QueryRun = void (*)(benchmark::State&);

// The database is built inside the benchmark function but before its timed loop, so building is
// not timed. Each repetition times one run of the query, three repetitions in all.
void Register(const std::string& Name, QueryRun Run, int64_t Rows) {
  benchmark::RegisterBenchmark(Name.c_str(), Run)
      ->Arg(Rows)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
}

// Sizes are the outer loop, so every query at one size runs against a database built once, before
// the next size replaces it. Benchmarks with an Arg report as name/Rows, which is how the ratio
// pairs are named, for example BM_EngineJoin/100000 against BM_SqliteJoin/100000.
std::vector<std::pair<std::string, std::string>> RegisterAll() {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto pair = [&](const std::string& Query, QueryRun Engine, QueryRun Peer, int64_t Rows) {
    // A size above MaxRows registers neither side and adds no pair, so no ratio refers to a
    // missing run.
    if (Rows > MaxRows()) return;
    Register(Cat("BM_Engine", Query), Engine, Rows);
    Register(Cat("BM_Sqlite", Query), Peer, Rows);
    std::string suffix = Cat("/", std::to_string(Rows));
    pairs.push_back({Cat("BM_Engine", Query, suffix), Cat("BM_Sqlite", Query, suffix)});
  };
  for (int64_t rows : {kRealLexicon, int64_t{100000}, int64_t{1000000}}) {
    pair("LexiconList", BM_EngineLexiconList, BM_SqliteLexiconList, rows);
    pair("LexiconSearch", BM_EngineLexiconSearch, BM_SqliteLexiconSearch, rows);
  }
  for (int64_t rows : {int64_t{100000}, int64_t{1000000}}) {
    pair("Join", BM_EngineJoin, BM_SqliteJoin, rows);
    pair("GroupBy", BM_EngineGroupBy, BM_SqliteGroupBy, rows);
    pair("OrderBy", BM_EngineOrderBy, BM_SqliteOrderBy, rows);
  }
  return pairs;
}

}  // namespace
}  // namespace brindex

int main(int argc, char** argv) {
  // Registers everything first, then runs it, printing for each pair our time against SQLite's.
  return brindex::bench::RunWithRatios(argc, argv, brindex::RegisterAll());
}
