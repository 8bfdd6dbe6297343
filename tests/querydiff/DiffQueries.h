// Random queries from the subset that BrindexSQL and SQLite share, written once for each
// engine. Where the dialects differ the generator writes each side's own form (integer
// division DIV and MOD against / and %, TOP against LIMIT) or keeps out of the case:
// - BrindexSQL's "/" divides as floats: integer division is written DIV;
// - "-" is a name character in BrindexSQL (a-b is one name): operators stand between blanks;
// - LIKE never gives unknown in BrindexSQL (a NULL operand makes it false): SQLite's LIKE is
//   replaced by one that does the same (DiffData.h);
// - a "%" followed only by "%" needs a character in BrindexSQL ('a' LIKE 'a%%' is false):
//   patterns never hold two "%" in a row;
// - x IN (..., NULL, ...) and BETWEEN with a NULL bound follow other rules: lists and bounds
//   are non-NULL literals;
// - a bare column name binds to the first relation that has it, where SQLite reports it
//   as ambiguous: every column is qualified;
// - TOP 0 means no limit in BrindexSQL: TOP counts start at 1;
// - the select list of a grouping query is exactly its GROUP BY columns and aggregates;
// - which of several rows equal under the collation (akta, AKTA; zzs, zszs) a DISTINCT,
//   GROUP BY, UNION, MIN or MAX shows is open in both: such results compare by the
//   collation's sort keys;
// - a scalar sub-query of more than one row is an error in BrindexSQL (SQLite takes the
//   first): scalar sub-queries are aggregates; SQLite has no ANY, SOME or ALL.
#pragma once

#include <string>
#include <vector>

#include "DiffData.h"

namespace brindex::querydiff {

// One query in the two dialects. Ordered: the ORDER BY fixes the order of the rows up to
// rows that the collation finds equal; Fold: string cells compare by their sort keys.
struct Query {
  std::string engine;
  std::string peer;
  bool ordered = false;
  bool fold = false;
};

class QueryGenerator {
 public:
  QueryGenerator(Rng& R, const Database& Data) : FRng(R), FData(Data) {}

  // A search condition over the columns of the given tables (alias, table index).
  struct Scope {
    std::string alias;
    size_t table;
  };
  Query Condition(const std::vector<Scope>& Tables, int Depth);
  // A whole query: single-table, joined, grouped, aggregated, distinct or a set operation;
  // its conditions may hold sub-queries.
  Query Select();

 private:
  int64_t Int(int64_t Low, int64_t High) { return RandomInt(FRng, Low, High); }
  bool Chance(int Percent) { return Int(0, 99) < Percent; }
  // A literal of a column's kind, often a value that the table holds.
  std::string Literal(const Scope& S, int Column);
  std::string LikePattern(const Scope& S, int Column, bool& Escaped);
  Query Predicate(const std::vector<Scope>& Tables);
  // EXISTS, IN with a sub-query, or a comparison with a scalar sub-query (an aggregate, so
  // one row), correlated with one of Tables or not.
  Query SubQueryPredicate(const std::vector<Scope>& Tables);
  // "(SELECT COUNT(*) ...)" correlated with one of Tables: an integer select item.
  std::string ScalarCount(const std::vector<Scope>& Tables);
  Query IntOperand(const Scope& S);
  // The FROM clause of one to three tables, with the scopes it brings.
  Query From(std::vector<Scope>& Tables);
  Query SimpleSelect(std::vector<Kind>* Kinds, bool SetOperand);
  Query GroupingSelect();
  Query AnySelect();
  std::string OrderBy(size_t Columns, Query& Q);

  Rng& FRng;
  const Database& FData;
  // Sub-queries belong to whole selects (a bare condition is evaluated without a query)
  // and are not nested.
  bool FSubQueries = false;
  bool FInSubQuery = false;
};

}  // namespace brindex::querydiff
