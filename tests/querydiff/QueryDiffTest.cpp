// Differential tests against SQLite on the same random rows: search conditions evaluated
// row by row over one table and over pairs of tables, and whole selects (joins, DISTINCT,
// grouping, ORDER BY, TOP, set operations) run by the query engine. A fixed seed runs in a few
// seconds; BRINDEX_QUERYDIFF_COUNT (the number of queries) and BRINDEX_QUERYDIFF_SEED make a long
// run by hand:
//   BRINDEX_QUERYDIFF_COUNT=100000 build/tests/querydiff/querydiff_tests
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxError.h"
#include "BdxPageMan.h"
#include "BdxSelect.h"
#include "BdxServices.h"
#include "BdxSqlDatabase.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "DiffData.h"
#include "DiffQueries.h"
#include "TempDir.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex::querydiff {
namespace {

int64_t Setting(const char* Name, int64_t Default) {
  const char* text = std::getenv(Name);
  return text && *text ? std::atoll(text) : Default;
}

// A directory name of a prefix and a number.
std::string Named(const char* Prefix, int64_t Number) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%lld", Prefix, static_cast<long long>(Number));
  return name;
}

// A session over a directory database of its own.
class Session {
 public:
  explicit Session(const std::filesystem::path& Dir) : FServices(1, &FManager) {
    std::filesystem::create_directories(Dir);
    FManager.RegisterClient(1, 40960);
    FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(Dir.string()));
    FServices.FDataFileSystem = FData.get();
    FServices.FLockFileSystem = FData.get();
    FServices.FStation = 1001;
  }
  TBdxServices& Services() { return FServices; }

 private:
  TBdxPageManager FManager;
  std::unique_ptr<TqwOSFileSystem> FData;
  TBdxServices FServices;
};

// Counts the queries and keeps the differences; the first few fail the test in detail.
class Differences {
 public:
  void Count() { ++FQueries; }
  void Add(const std::string& What) {
    if (++FFound <= 10) ADD_FAILURE() << What;
  }
  ~Differences() { std::printf("[querydiff] %lld queries, %lld differences\n", FQueries, FFound); }

 private:
  long long FQueries = 0, FFound = 0;
};

// The record numbers (one per table) of the combinations of rows for which the engine finds
// Condition true, or the engine's error.
bool EngineMatches(EngineTables& Tables, const std::vector<size_t>& Used, const std::string& Text,
                   Rows& Result, std::string& Error) {
  std::vector<std::unique_ptr<TBdxSqlBufferRowSource>> sources;
  std::vector<std::vector<uint8_t>> records;
  TBdxSqlPrepareContext context;
  for (size_t index : Used) {
    TBdxBaseTable& table = Tables.Get(index);
    sources.push_back(std::make_unique<TBdxSqlBufferRowSource>(table, table.RltnIdx()));
    records.emplace_back(static_cast<size_t>(table.GetRecordSize()));
    context.Sources.push_back(sources.back().get());
  }
  try {
    TSqlParser parser;
    parser.SetStatementText(Utf8ToUtf16(Text));
    auto condition = parser.ParseCondition(nullptr);
    parser.ParseEnd();
    PrepareSearchCondition(*condition, context);
    // Nested loops over the tables, the last one innermost.
    std::vector<int32_t> at(Used.size(), 1);
    auto count = [&](size_t i) { return Tables.Get(Used[i]).GetRecordCount(); };
    for (size_t i = 0; i < Used.size(); ++i) {
      if (count(i) == 0) return true;
    }
    for (;;) {
      Row row;
      for (size_t i = 0; i < Used.size(); ++i) {
        if (Tables.Get(Used[i]).ReadRecord(at[i], records[i].data()) != 0) {
          Error = "record not readable";
          return false;
        }
        sources[i]->SetRecord(at[i], records[i].data());
        row.push_back(NumberCell(at[i]));
      }
      if (EvaluateSearchCondition(*condition)) Result.push_back(row);
      size_t i = Used.size();
      while (i > 0 && at[i - 1] == count(i - 1)) at[--i] = 1;
      if (i == 0) return true;
      ++at[i - 1];
    }
  } catch (const EBdxEngine& e) {
    Error = std::string("engine error ") + std::to_string(e.Code()) + ": " + e.what();
  } catch (const std::exception& e) {
    Error = std::string("exception: ") + e.what();
  }
  return false;
}

TEST(QueryDiff, ConditionsAgreeWithSqlite) {
  testing::TempDir dir;
  Rng rng(static_cast<uint64_t>(Setting("BRINDEX_QUERYDIFF_SEED", 20)));
  const int64_t total = Setting("BRINDEX_QUERYDIFF_COUNT", 3000);
  Differences differences;
  for (int64_t done = 0, round = 0; done < total; ++round) {
    Database data = RandomDatabase(rng, 2, 12);
    SqlitePeer peer(data);
    Session session(dir.Path() / Named("r", round));
    EngineTables tables(session.Services(), data);
    QueryGenerator generator(rng, data);
    for (int q = 0; q < 50 && done < total; ++q, ++done) {
      bool pair = RandomInt(rng, 0, 2) == 0;
      std::vector<size_t> used =
          pair ? std::vector<size_t>{0, 1} : std::vector<size_t>{size_t(RandomInt(rng, 0, 1))};
      std::vector<QueryGenerator::Scope> scopes;
      std::string from, rids;
      for (size_t index : used) {
        const std::string& name = data.tables[index].name;
        scopes.push_back({name, index});
        from += (from.empty() ? "" : ", ") + name;
        rids += (rids.empty() ? "" : ", ") + name + ".rid";
      }
      Query condition = generator.Condition(scopes, static_cast<int>(RandomInt(rng, 0, 3)));
      std::string sql =
          "SELECT " + rids + " FROM " + from + " WHERE " + condition.peer + " ORDER BY " + rids;
      Rows expected, actual;
      std::string peerError, engineError;
      differences.Count();
      if (!peer.Run(sql, expected, peerError)) {
        differences.Add("SQLite fails: " + peerError + "\n  " + sql);
        continue;
      }
      bool ran = EngineMatches(tables, used, condition.engine, actual, engineError);
      if (!ran || actual != expected) {
        std::string rows;
        for (size_t index : used) {
          Rows cells;
          for (int32_t n = 1; n <= tables.Get(index).GetRecordCount(); ++n) {
            cells.push_back(tables.Cells(index, n));
          }
          rows += "\n  " + data.tables[index].name + ": " + Describe(cells);
        }
        differences.Add("condition: " + condition.engine + "\n  SQLite: " + Describe(expected) +
                        "\n  engine: " + (ran ? Describe(actual) : engineError) + rows);
      }
    }
  }
}

// The rows of every table, for the report of a difference.
std::string Dump(EngineTables& Tables, const Database& Data) {
  std::string text;
  for (size_t t = 0; t < Tables.Count(); ++t) {
    Rows cells;
    for (int32_t n = 1; n <= Tables.Get(t).GetRecordCount(); ++n) {
      cells.push_back(Tables.Cells(t, n));
    }
    text += "\n  " + Data.tables[t].name + ": " + Describe(cells);
  }
  return text;
}

// The rows of a select run by the engine, as normalised cells; false with the engine's error.
bool EngineSelect(TBdxSqlDatabase& Database, const std::string& Sql, Rows& Result,
                  std::string& Error, int& Code, std::string* Plan = nullptr) {
  Result.clear();
  TBdxSelect select(Database);
  int32_t result = select.Run(Utf8ToUtf16(Sql));
  if (Plan) *Plan = Utf16ToUtf8(select.PlanText());
  if (result < 0) {
    Code = -result;
    Error = "engine error ";
    Error += std::to_string(-result) + ": " + Database.Services().LastErrorMsg();
    return false;
  }
  for (int32_t n = 1; n <= select.RowCount(); ++n) {
    if (select.ReadRow(n) < 0) {
      Error = "a row not readable: " + Database.Services().LastErrorMsg();
      return false;
    }
    Row row;
    for (int c = 1; c <= select.ColumnCount(); ++c) {
      std::optional<std::u16string> text = select.Text(c);
      if (!text) {
        row.push_back("N");
        continue;
      }
      std::string utf8 = Utf16ToUtf8(*text);
      switch (select.Relation()->GetDataType(c)->ColumnType()) {
        case ctDate:  // dd.mm.yyyy
          row.push_back(TextCell(utf8.size() == 10 ? utf8.substr(6, 4) + "-" + utf8.substr(3, 2) +
                                                         "-" + utf8.substr(0, 2)
                                                   : utf8));
          break;
        case ctString:
        case ctWideString:
        case ctMemo:
        case ctWideMemo:
          row.push_back(TextCell(utf8));
          break;
        default:
          row.push_back(NumberCell(std::strtod(utf8.c_str(), nullptr)));
      }
    }
    Result.push_back(std::move(row));
  }
  return true;
}

TEST(QueryDiff, SelectsAgreeWithSqlite) {
  testing::TempDir dir;
  Rng rng(static_cast<uint64_t>(Setting("BRINDEX_QUERYDIFF_SEED", 20)));
  const int64_t total = Setting("BRINDEX_QUERYDIFF_COUNT", 3000);
  Differences differences;
  std::map<std::string, long long> unsupported;
  for (int64_t done = 0, round = 0; done < total; ++round) {
    Database data = RandomDatabase(rng, 3, 10);
    SqlitePeer peer(data);
    Session session(dir.Path() / Named("s", round));
    EngineTables tables(session.Services(), data);
    TBdxSqlRelationSet database(session.Services());
    for (size_t t = 0; t < tables.Count(); ++t) database.Add(tables.Get(t));
    QueryGenerator generator(rng, data);
    for (int q = 0; q < 50 && done < total; ++q, ++done) {
      Query query = generator.Select();
      Rows expected, actual;
      std::string peerError, engineError;
      int code = 0;
      differences.Count();
      if (!peer.Run(query.peer, expected, peerError)) {
        differences.Add("SQLite fails: " + peerError + "\n  " + query.peer);
        continue;
      }
      if (!EngineSelect(database, query.engine, actual, engineError, code)) {
        if (code == 187) {
          ++unsupported[engineError];
          continue;
        }
        differences.Add(query.engine + "\n  SQLite: " + Describe(expected) +
                        "\n  engine: " + engineError);
        continue;
      }
      // Rows equal under the collation (akta, AKTA) may come in either order: the order is
      // compared by sort keys, the rows themselves as multisets (by sort keys too where the
      // query may show any one of equal texts).
      auto normal = [&](const Rows& R) { return query.fold ? Keyed(R) : R; };
      bool same = Sorted(normal(actual)) == Sorted(normal(expected)) &&
                  (!query.ordered || Keyed(actual) == Keyed(expected));
      if (!same) {
        // The same query over new copies of the tables tells whether what earlier queries
        // left behind (temporary indexes) matters.
        Session fresh(dir.Path() / Named("f", done));
        EngineTables freshTables(fresh.Services(), data);
        TBdxSqlRelationSet freshDatabase(fresh.Services());
        for (size_t t = 0; t < freshTables.Count(); ++t) freshDatabase.Add(freshTables.Get(t));
        Rows again;
        EngineSelect(freshDatabase, query.engine, again, engineError, code);
        bool freshSame = Sorted(normal(again)) == Sorted(normal(expected)) &&
                         (!query.ordered || Keyed(again) == Keyed(expected));
        differences.Add(query.engine + "\n  SQLite: " + Describe(expected) +
                        "\n  engine: " + Describe(actual) + "\n  fresh tables: " +
                        (freshSame ? "same as SQLite" : "differs too") + Dump(tables, data));
      }
    }
  }
  for (const auto& [error, count] : unsupported) {
    std::printf("[querydiff] %lld selects not supported yet: %s\n", count, error.c_str());
  }
}

// The same select over the same rows gives the same rows whatever index the plan may use:
// tables without indexes against tables with an index on one column (each in turn) and on
// two.
TEST(QueryDiff, PlansWithAndWithoutIndexesAgree) {
  testing::TempDir dir;
  Rng rng(static_cast<uint64_t>(Setting("BRINDEX_QUERYDIFF_SEED", 20)) + 1);
  const int64_t total = Setting("BRINDEX_QUERYDIFF_COUNT", 3000) / 10;
  const std::vector<std::vector<std::string>> variants = {{},    {"k"},      {"n"},     {"s"},
                                                          {"d"}, {"s", "k"}, {"n", "d"}};
  Differences differences;
  long long indexed = 0, compared = 0;
  for (int64_t done = 0, round = 0; done < total; ++round) {
    Database data = RandomDatabase(rng, 3, 12);
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<std::unique_ptr<EngineTables>> tables;
    std::vector<std::unique_ptr<TBdxSqlRelationSet>> databases;
    for (size_t v = 0; v < variants.size(); ++v) {
      std::string name = Named("p", round * 10 + static_cast<int64_t>(v));
      sessions.push_back(std::make_unique<Session>(dir.Path() / name));
      tables.push_back(
          std::make_unique<EngineTables>(sessions.back()->Services(), data, variants[v]));
      databases.push_back(std::make_unique<TBdxSqlRelationSet>(sessions.back()->Services()));
      for (size_t t = 0; t < tables.back()->Count(); ++t)
        databases.back()->Add(tables.back()->Get(t));
    }
    QueryGenerator generator(rng, data);
    for (int q = 0; q < 30 && done < total; ++q) {
      Query query = generator.Select();
      Rows plain;
      std::string error;
      int code = 0;
      if (!EngineSelect(*databases[0], query.engine, plain, error, code)) continue;
      ++done;
      // Compared by sort keys: equal texts may be shown by any of their rows, in any order.
      plain = Keyed(std::move(plain));
      if (!query.ordered) plain = Sorted(std::move(plain));
      for (size_t v = 1; v < variants.size(); ++v) {
        differences.Count();
        ++compared;
        Rows rows;
        std::string plan;
        bool ran = EngineSelect(*databases[v], query.engine, rows, error, code, &plan);
        if (plan.find('[') != std::string::npos) ++indexed;
        rows = Keyed(std::move(rows));
        if (ran && !query.ordered) rows = Sorted(std::move(rows));
        if (!ran || rows != plain) {
          differences.Add(query.engine + "\n  plan: " + plan + "\n  without indexes: " +
                          Describe(plain) + "\n  with indexes: " + (ran ? Describe(rows) : error));
        }
      }
    }
  }
  std::printf("[querydiff] %lld of %lld indexed runs used an index\n", indexed, compared);
}

// Joins whose inner side is probed through an index over tables of some hundred rows (trees
// of several pages): probes that ascend (the outer side walked through its own index), that
// jump (the outer side in record order), on integers with many equal keys and on texts under
// the collation, inner and left outer. The rows are SQLite's.
TEST(QueryDiff, IndexProbedJoinsAgreeWithSqlite) {
  testing::TempDir dir;
  Rng rng(static_cast<uint64_t>(Setting("BRINDEX_QUERYDIFF_SEED", 20)) + 2);
  const std::vector<std::string> joins = {
      "SELECT a.k, a.n, b.n, b.s FROM t1 a JOIN t2 b ON a.n = b.n",
      "SELECT a.k, b.k, b.d FROM t1 a JOIN t2 b ON a.n = b.n WHERE a.n >= -5",
      "SELECT a.n, b.n FROM t1 a JOIN t2 b ON b.n = a.n WHERE b.n < 4 AND a.k = b.k",
      "SELECT a.s, b.s, b.n FROM t1 a JOIN t2 b ON a.s = b.s",
      "SELECT a.s, b.n FROM t1 a LEFT JOIN t2 b ON a.s = b.s",
      "SELECT a.n, b.k FROM t1 a LEFT JOIN t2 b ON a.n = b.n WHERE a.n >= 0",
      "SELECT a.k, b.k FROM t2 a JOIN t1 b ON a.d = b.d",
  };
  Differences differences;
  for (int round = 0; round < 4; ++round) {
    Database data = RandomDatabase(rng, 2, 500);
    SqlitePeer peer(data);
    Session session(dir.Path() / Named("j", round));
    EngineTables tables(session.Services(), data, {"n", "s", "d"});
    TBdxSqlRelationSet database(session.Services());
    for (size_t t = 0; t < tables.Count(); ++t) database.Add(tables.Get(t));
    for (const std::string& sql : joins) {
      differences.Count();
      Rows expected, actual;
      std::string peerError, engineError, plan;
      int code = 0;
      ASSERT_TRUE(peer.Run(sql, expected, peerError)) << peerError;
      if (!EngineSelect(database, sql, actual, engineError, code, &plan)) {
        differences.Add(sql + "\n  engine: " + engineError);
        continue;
      }
      EXPECT_NE(plan.find('['), std::string::npos) << sql << ": " << plan;
      if (Sorted(actual) != Sorted(expected)) {
        differences.Add(sql + "\n  plan: " + plan + "\n  SQLite: " + Describe(expected) +
                        "\n  engine: " + Describe(actual));
      }
    }
  }
}

// Selects that name tables wrongly or compare a value with several columns: where SQLite
// refuses one, the engine does too, with its own code.
TEST(QueryDiff, RefusedSelectsAreRefusedByBoth) {
  testing::TempDir dir;
  Rng rng(5);
  Database data = RandomDatabase(rng, 2, 6);
  SqlitePeer peer(data);
  Session session(dir.Path() / "r");
  EngineTables tables(session.Services(), data);
  TBdxSqlRelationSet database(session.Services());
  for (size_t t = 0; t < tables.Count(); ++t) database.Add(tables.Get(t));
  struct Refused {
    const char* Sql;
    int Code;
  };
  for (const Refused& refused : std::vector<Refused>{
           // One name for two references.
           {"SELECT * FROM t1 x, t2 x", 71},
           {"SELECT x.k FROM t1 x JOIN t1 x ON x.k = x.n", 71},
           {"SELECT * FROM t1, t1", 71},
           // A table's own name where it is listed under an alias.
           {"SELECT t1.k FROM t1 x", 50},
           {"SELECT x.k FROM t1 x, t2 WHERE t1.n = t2.n", 50},
           {"SELECT x.k FROM t1 x ORDER BY t1.k", 50},
           {"SELECT k FROM t2 WHERE k IN (SELECT t1.k FROM t1 x)", 50},
           // Several columns where one value is wanted.
           {"SELECT k FROM t1 WHERE k IN (SELECT k, n FROM t2)", 57},
           {"SELECT k FROM t1 WHERE k = (SELECT k, n FROM t2)", 57},
           {"SELECT (SELECT k, n FROM t2) FROM t1", 57},
       }) {
    Rows rows;
    std::string peerError, engineError;
    int code = 0;
    EXPECT_FALSE(peer.Run(refused.Sql, rows, peerError)) << "SQLite runs " << refused.Sql;
    EXPECT_FALSE(EngineSelect(database, refused.Sql, rows, engineError, code)) << refused.Sql;
    EXPECT_EQ(code, refused.Code) << refused.Sql << ": " << engineError;
  }
}

// The generated selects are valid SQLite (a check of the generator itself).
TEST(QueryDiff, GeneratedSelectsRunOnSqlite) {
  Rng rng(7);
  for (int round = 0; round < 20; ++round) {
    Database data = RandomDatabase(rng, 3, 10);
    SqlitePeer peer(data);
    QueryGenerator generator(rng, data);
    for (int q = 0; q < 50; ++q) {
      Query query = generator.Select();
      Rows rows;
      std::string error;
      EXPECT_TRUE(peer.Run(query.peer, rows, error)) << error << "\n  " << query.peer;
    }
  }
}

}  // namespace
}  // namespace brindex::querydiff
