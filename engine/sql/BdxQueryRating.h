// Rating the conditions of a query for index use and choosing an index per relation: each
// predicate "column op value" of an AND chain (the WHERE, the ON conditions) rates the
// column (= 4, LIKE with a literal prefix 3, <= and >= 2, < and > 1) and gives it a lower
// and/or an upper bound; the index whose leading columns carry the best ratings becomes
// the access of the relation's node, restricted to the key range of those bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BdxExpression.h"
#include "BdxIndexCompare.h"
#include "BdxQueryExecPlan.h"
#include "BdxSqlEvaluation.h"

namespace brindex {

enum TBdxBoundKind : uint8_t { tbkNone = 0, tbkLower = 1, tbkUpper = 2, tbkBoth = 3 };

struct TBdxFieldRating {
  int FieldNo = 0;
  int OtherRltnIdx = 0;  // the relation the bound reads; 0 for a constant
  int16_t Rating = 0;
  uint8_t BoundKind = tbkNone;
  TBdxExpression* Lower = nullptr;  // not owned
  TBdxExpression* Upper = nullptr;  // not owned
};

struct TBdxTableRating {
  int RltnIdx = 0;
  std::vector<TBdxFieldRating> Fields;
  int Sum() const;
};

// Adds the ratings of one condition (only when it is an AND chain) to the tables rated
// (one entry per relation index of Ratings). Bound expressions that the rating has to
// make (the prefix bounds of LIKE) are bound with Context and kept in Owned.
void RateCondition(TBdxSearchCondition* Condition, std::vector<TBdxTableRating>& Ratings,
                   const TBdxSqlPrepareContext& Context,
                   std::vector<std::unique_ptr<TBdxExpression>>& Owned);

struct TBdxIndexChoice {
  int IndexNo = -1;  // -1: record order
  bool Reverse = false;
  std::vector<TBdxKeyRangeLevel> Levels;
  int Score = 0;
};

// The index for a relation from its rating; AutoCreate makes a temporary index of the
// ideal definition when no open index scores above half of the ideal one.
TBdxIndexChoice ChooseIndex(TBdxRelation& Relation, const TBdxTableRating& Rating, bool AutoCreate);

// Whether index IndexNo of Relation, walked forwards, gives its records in the order of
// Order: Columns[i] (a column number of Relation) is its key column at level i, compared
// as Order[i] compares (type, size, null byte, collation, direction) at table level Level.
// Later key columns of the index only order what Order leaves equal.
bool IndexHasOrder(TBdxRelation& Relation, int IndexNo, const std::vector<int>& Columns,
                   const std::vector<TBdxKeyComponent>& Order, int Level);

}  // namespace brindex
