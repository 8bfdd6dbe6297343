// Condition ratings and the index choice.
#include "BdxQueryRating.h"

#include <algorithm>

#include "BdxDefinitions.h"
#include "BdxSqlCommand.h"
#include "BdxSqlFunction.h"
#include "BdxSqlFunctionLibrary.h"

namespace brindex {

namespace {

// Answers the simple factor only when the expression is a single column reference with no sign and
// a bound row source; a null expression, a signed column or anything computed gives null.
TBdxSimpleFactor* PlainColumn(TBdxExpression* Expression) {
  if (!Expression) return nullptr;
  auto* factor = dynamic_cast<TBdxSimpleFactor*>(Expression->SingleFactor());
  return factor && factor->FType == sftColumn && factor->FSign == sfsNone && factor->FRowSource
             ? factor
             : nullptr;
}

// True when the expression reads no column (literals, parameters, outer references and
// what is computed from them only). A scalar sub-query may read the row it is compared
// with (correlated), so it never counts as constant.
class TColumnFinder : public TBdxSyntaxNodeVisitor {
 public:
  // Found is set on a column, a scalar sub-query or an aggregated function call and is never
  // cleared, so one such factor anywhere in the tree makes the whole expression non-constant.
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node)) {
      if (factor->FType == sftColumn || factor->FType == sftSubQuery) Found = true;
      if (factor->FType == sftFunction && factor->FSqlFunction &&
          factor->FSqlFunction->IsAggregated()) {
        Found = true;
      }
    }
  }
  // The visitor does not walk into sub-query bodies; the sub-query factor itself has already set
  // Found.
  bool GetVisitsSubQueries() const override { return false; }
  bool Found = false;
};

// Walks the whole expression depth first with a fresh finder, so each call starts with Found
// false.
bool IsConstant(TBdxExpression& Expression) {
  TColumnFinder finder;
  Expression.TraverseDepthFirst(finder);
  return !finder.Found;
}

// Maps each comparison to its complement, so NOT (x < 5) is rated as x >= 5; any other operator
// (LIKE, BETWEEN, tcoEqualNull) gives tcoNone, which reaches no rating case, so a negated
// predicate of that kind rates nothing.
TBdxComparisonOperator Negated(TBdxComparisonOperator Op) {
  switch (Op) {
    case tcoEqual:
      return tcoUnequal;
    case tcoUnequal:
      return tcoEqual;
    case tcoLess:
      return tcoGreaterOrEqual;
    case tcoGreaterOrEqual:
      return tcoLess;
    case tcoLessOrEqual:
      return tcoGreater;
    case tcoGreater:
      return tcoLessOrEqual;
    case tcoIsNull:
      return tcoIsNotNull;
    case tcoIsNotNull:
      return tcoIsNull;
    default:
      return tcoNone;
  }
}

// The operator after the two sides trade places: 5 < x is x > 5; equality, inequality and the NULL
// tests stay as they are.
TBdxComparisonOperator Mirrored(TBdxComparisonOperator Op) {
  switch (Op) {
    case tcoLess:
      return tcoGreater;
    case tcoGreater:
      return tcoLess;
    case tcoLessOrEqual:
      return tcoGreaterOrEqual;
    case tcoGreaterOrEqual:
      return tcoLessOrEqual;
    default:
      return Op;
  }
}

// Linear search; a relation without an entry answers null and its predicates are skipped, so only
// relations placed in Ratings beforehand are rated.
TBdxTableRating* RatingOf(std::vector<TBdxTableRating>& Ratings, int RltnIdx) {
  for (TBdxTableRating& rating : Ratings) {
    if (rating.RltnIdx == RltnIdx) return &rating;
  }
  return nullptr;
}

// Adds a field rating by the rules for a second predicate on the same column.
void AddRating(TBdxTableRating& Table, const TBdxFieldRating& New) {
  // An entry matches on both the column and the other relation (0 for a constant bound), so x = 5
  // and x = b.y stay separate ratings.
  for (TBdxFieldRating& field : Table.Fields) {
    if (field.FieldNo != New.FieldNo || field.OtherRltnIdx != New.OtherRltnIdx) continue;
    // The bound sides the new rating has and the existing one lacks.
    const uint8_t missing = static_cast<uint8_t>(New.BoundKind & ~field.BoundKind);
    // A range rating gains the missing side and becomes at least 3: x >= 5 (2, lower) followed by
    // x <= 9 (2, upper) gives one rating of 3 with both bounds. An equality (4) is never widened
    // this way.
    if (missing != 0 && field.Rating < 4) {
      if (missing & tbkLower) field.Lower = New.Lower;
      if (missing & tbkUpper) field.Upper = New.Upper;
      field.BoundKind |= missing;
      field.Rating = std::max<int16_t>(field.Rating, 3);
      return;
    }
    // Otherwise the higher rating wins; on a tie the first predicate is kept.
    if (field.Rating >= New.Rating) return;
    field = New;
    return;
  }
  Table.Fields.push_back(New);
}

// The prefix bound of a LIKE pattern (a function of the pattern and the escape).
TBdxExpression* LikeBound(TBdxBooleanFactor& Factor, const TBdxSqlPrepareContext& Context,
                          std::vector<std::unique_ptr<TBdxExpression>>& Owned) {
  // Builds the function call sftLikeLower(pattern[, escape]) over a copy of the pattern, prepares
  // it, and keeps it in Owned so the returned pointer stays valid as long as that vector does.
  auto function = std::make_unique<TSqlStdFunction>(sftLikeLower);
  function->AddArgument(Factor.FExpressionRight->CreateCopy());
  if (Factor.FLikeEscapeChar) {
    auto escape = std::make_unique<TBdxSimpleFactor>();
    escape->FType = sftLiteral;
    escape->FColumnNameOrLiteral = std::u16string(1, Factor.FLikeEscapeChar);
    const TBdxDataType* type = GetStringType(ctWideString, 1, u"", true, 6);
    type->SetWideString(escape->FLiteralValue, escape->FColumnNameOrLiteral);
    escape->FDataType = type;
    function->AddArgument(
        std::make_unique<TBdxExpression>(std::make_unique<TBdxTerm>(std::move(escape))));
  }
  auto factor = std::make_unique<TBdxSimpleFactor>();
  factor->FType = sftFunction;
  factor->FSqlFunction = std::move(function);
  auto expression = std::make_unique<TBdxExpression>(std::make_unique<TBdxTerm>(std::move(factor)));
  PrepareExpression(*expression, Context);
  Owned.push_back(std::move(expression));
  return Owned.back().get();
}

// True when no prefix bound can be taken: the pattern is not one factor, is neither a literal nor
// a parameter, or is a literal that is empty or starts with % or _. A parameter passes, since its
// text is not known here.
bool LiteralStartsWithWildcard(TBdxExpression& Pattern) {
  auto* factor = dynamic_cast<TBdxSimpleFactor*>(Pattern.SingleFactor());
  if (!factor) return true;
  if (factor->FType == sftParameter) return false;
  if (factor->FType != sftLiteral) return true;
  const std::u16string& text = factor->FColumnNameOrLiteral;
  return text.empty() || text[0] == u'%' || text[0] == u'_';
}

TBdxTableRating* RatingOf(std::vector<TBdxTableRating>& Ratings, int RltnIdx);
void AddRating(TBdxTableRating& Table, const TBdxFieldRating& New);

// The rating of Column for Op against another relation's column Value.
void RateSides(TBdxBooleanFactor& /*Factor*/, TBdxComparisonOperator Op, TBdxExpression* Column,
               TBdxExpression* Value, std::vector<TBdxTableRating>& Ratings) {
  // Both sides must be plain columns; Column's relation gets the rating and Value's relation is
  // stored as OtherRltnIdx. The scale is 4 for equality, 2 for an inclusive bound and 1 for a
  // strict one.
  TBdxSimpleFactor* column = PlainColumn(Column);
  TBdxSimpleFactor* other = PlainColumn(Value);
  if (!column || !other) return;
  TBdxTableRating* table = RatingOf(Ratings, column->FRowSource->GetRltnIdx());
  if (!table) return;
  TBdxFieldRating rating;
  rating.FieldNo = column->FFieldNo;
  rating.OtherRltnIdx = other->FRowSource->GetRltnIdx();
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull:
      rating = {rating.FieldNo, rating.OtherRltnIdx, 4, tbkBoth, Value, Value};
      break;
    case tcoLessOrEqual:
      rating = {rating.FieldNo, rating.OtherRltnIdx, 2, tbkUpper, nullptr, Value};
      break;
    case tcoGreaterOrEqual:
      rating = {rating.FieldNo, rating.OtherRltnIdx, 2, tbkLower, Value, nullptr};
      break;
    case tcoLess:
      rating = {rating.FieldNo, rating.OtherRltnIdx, 1, tbkUpper, nullptr, Value};
      break;
    case tcoGreater:
      rating = {rating.FieldNo, rating.OtherRltnIdx, 1, tbkLower, Value, nullptr};
      break;
    default:
      return;
  }
  AddRating(*table, rating);
}

void RatePredicate(TBdxBooleanFactor& Factor, std::vector<TBdxTableRating>& Ratings,
                   const TBdxSqlPrepareContext& Context,
                   std::vector<std::unique_ptr<TBdxExpression>>& Owned) {
  // A parenthesised condition is rated through RateCondition, but only when not negated: NOT (a
  // AND b) does not restrict each part.
  if (Factor.FSearchCondition) {
    if (!Factor.FIsNot) RateCondition(Factor.FSearchCondition.get(), Ratings, Context, Owned);
    return;
  }
  // Comparisons with a sub-query rate nothing.
  if (dynamic_cast<TBdxSqlSubQueryComparison*>(&Factor)) return;
  TBdxComparisonOperator op = Factor.FComparisonOperator;
  // BETWEEN needs a plain column and two constant bounds; a negated BETWEEN rates nothing.
  if (op == tcoBetween) {
    if (Factor.FIsNot) return;
    TBdxSimpleFactor* column = PlainColumn(Factor.FExpressionLeft.get());
    if (!column || !Factor.FExpressionRight || !Factor.FExpressionRightEx) return;
    if (!IsConstant(*Factor.FExpressionRight) || !IsConstant(*Factor.FExpressionRightEx)) return;
    TBdxTableRating* table = RatingOf(Ratings, column->FRowSource->GetRltnIdx());
    if (!table) return;
    // The two halves are added one after the other, so the second merges with the first in
    // AddRating: lower (2) then upper gives one rating of 3 with both bounds, FExpressionRightEx
    // as the lower and FExpressionRight as the upper.
    AddRating(*table, {column->FFieldNo, 0, 2, tbkLower, Factor.FExpressionRightEx.get(), nullptr});
    AddRating(*table, {column->FFieldNo, 0, 2, tbkUpper, nullptr, Factor.FExpressionRight.get()});
    return;
  }
  if (Factor.FIsNot) op = Negated(op);
  TBdxExpression* columnSide = Factor.FExpressionLeft.get();
  TBdxExpression* valueSide = Factor.FExpressionRight.get();
  if (!valueSide) return;
  TBdxSimpleFactor* column = PlainColumn(columnSide);
  bool mirrored = false;
  // The sides are swapped when the left side is not a usable column, or the right side is neither
  // constant nor a column, while the right side is a column and the left side is constant or a
  // column: 5 < x becomes x > 5. LIKE is never swapped.
  if (op != tcoLike && (!column || !(IsConstant(*valueSide) || PlainColumn(valueSide)))) {
    // column on the right: mirror the operator.
    if (PlainColumn(valueSide) && (IsConstant(*columnSide) || PlainColumn(columnSide))) {
      std::swap(columnSide, valueSide);
      column = PlainColumn(columnSide);
      mirrored = true;
    }
  }
  if (!column) return;
  if (mirrored) op = Mirrored(op);
  int otherRltnIdx = 0;
  // otherRltnIdx stays 0 for a constant bound. Two columns of the same relation rate nothing.
  if (!IsConstant(*valueSide)) {
    TBdxSimpleFactor* other = PlainColumn(valueSide);
    if (!other || other->FRowSource->GetRltnIdx() == column->FRowSource->GetRltnIdx()) return;
    otherRltnIdx = other->FRowSource->GetRltnIdx();
    // Two columns: each side is rated with the other as its bound.
    if (!mirrored && op != tcoLike) RateSides(Factor, Mirrored(op), valueSide, columnSide, Ratings);
  }
  TBdxTableRating* table = RatingOf(Ratings, column->FRowSource->GetRltnIdx());
  if (!table) return;
  TBdxFieldRating rating;
  rating.FieldNo = column->FFieldNo;
  rating.OtherRltnIdx = otherRltnIdx;
  switch (op) {
    case tcoEqual:
    case tcoEqualNull:
      rating.Rating = 4;
      rating.BoundKind = tbkBoth;
      rating.Lower = rating.Upper = valueSide;
      break;
    case tcoLike:
      // Only the lower bound: the texts with a prefix need not sort below the prefix
      // followed by any one character (a Hungarian "c" prefix also finds "cs" words,
      // which sort after every other "c" word).
      if (mirrored || otherRltnIdx || LiteralStartsWithWildcard(*valueSide)) return;
      if (column->FDataType->ColumnType() != ctString &&
          column->FDataType->ColumnType() != ctWideString) {
        return;
      }
      rating.Rating = 3;
      rating.BoundKind = tbkLower;
      rating.Lower = LikeBound(Factor, Context, Owned);
      break;
    case tcoLessOrEqual:
      rating.Rating = 2;
      rating.BoundKind = tbkUpper;
      rating.Upper = valueSide;
      break;
    case tcoGreaterOrEqual:
      rating.Rating = 2;
      rating.BoundKind = tbkLower;
      rating.Lower = valueSide;
      break;
    case tcoLess:
      rating.Rating = 1;
      rating.BoundKind = tbkUpper;
      rating.Upper = valueSide;
      break;
    case tcoGreater:
      rating.Rating = 1;
      rating.BoundKind = tbkLower;
      rating.Lower = valueSide;
      break;
    default:
      return;
  }
  AddRating(*table, rating);
}

}  // namespace

// The sum of the field ratings: an equality (4) plus a two-sided range (3) gives 7.
int TBdxTableRating::Sum() const {
  int sum = 0;
  for (const TBdxFieldRating& field : Fields) sum += field.Rating;
  return sum;
}

void RateCondition(TBdxSearchCondition* Condition, std::vector<TBdxTableRating>& Ratings,
                   const TBdxSqlPrepareContext& Context,
                   std::vector<std::unique_ptr<TBdxExpression>>& Owned) {
  // Only an AND chain: an OR at the top level rates nothing.
  if (!Condition || Condition->FSearchCondition) return;
  // Each AND term is rated on its own; the merging rules of AddRating combine predicates on the
  // same column.
  for (TBdxBooleanTerm* term = Condition->FBooleanTerm.get(); term;
       term = term->FBooleanTerm.get()) {
    if (term->FBooleanFactor) RatePredicate(*term->FBooleanFactor, Ratings, Context, Owned);
  }
}

// Picks the index whose leading columns best match the ratings, optionally creates the ideal one,
// and turns the ratings of its leading levels into key range bounds; without any rating the choice
// stays empty.
TBdxIndexChoice ChooseIndex(TBdxRelation& Relation, const TBdxTableRating& Rating,
                            bool AutoCreate) {
  TBdxIndexChoice choice;
  if (Rating.Fields.empty()) return choice;
  // One rating per column, the higher one kept; best first.
  std::vector<TBdxFieldRating> fields;
  for (const TBdxFieldRating& field : Rating.Fields) {
    auto same = std::find_if(fields.begin(), fields.end(),
                             [&](const TBdxFieldRating& f) { return f.FieldNo == field.FieldNo; });
    if (same == fields.end()) {
      fields.push_back(field);
    } else if (same->Rating < field.Rating) {
      *same = field;
    }
  }
  // The stable sort keeps the first-listed column ahead among equal ratings.
  std::stable_sort(
      fields.begin(), fields.end(),
      [](const TBdxFieldRating& a, const TBdxFieldRating& b) { return a.Rating > b.Rating; });
  // Only a positive rating counts; an unrated column ends the scoring of an index at that level.
  auto ratingOf = [&](int FieldNo) -> const TBdxFieldRating* {
    for (const TBdxFieldRating& field : fields) {
      if (field.FieldNo == FieldNo && field.Rating > 0) return &field;
    }
    return nullptr;
  };
  // The ideal index: the (at most two) best rated columns that can be indexed.
  TBdxSortDef ideal;
  // Example: an equality (4) and a range (3) give 100*4 + 50*3 = 550, so an existing index must
  // score above 275 to be chosen.
  int idealScore = 0;
  for (const TBdxFieldRating& field : fields) {
    if (ideal.Items.size() == 2 || field.Rating <= 0) break;
    const TBdxColumnDef& column = Relation.GetColumnDef(field.FieldNo);
    if (!IsIndexableType(column.ColumnType())) continue;
    idealScore += (ideal.Items.empty() ? 100 : 50) * field.Rating;
    ideal.Items.push_back(TBdxSortItem::ForColumn(field.FieldNo, column));
  }
  const int threshold = idealScore / 2;
  // Level weights halve (100, 50, 25 ...). Scoring stops at the first unrated column or at a level
  // whose direction differs from the first one, whose direction sets reverse. Index (a desc, b)
  // with a=4, b=3 scores 400 and reads reverse.
  auto score = [&](const TBdxSortDef& def, bool& reverse) {
    int total = 0, weight = 100;
    reverse = false;
    for (size_t level = 0; level < def.Items.size(); ++level, weight /= 2) {
      const TBdxSortItem& item = def.Items[level];
      const TBdxFieldRating* field = ratingOf(item.ColumnNo);
      if (!field) break;
      if (level == 0)
        reverse = item.Descending;
      else if (item.Descending != reverse)
        break;
      total += weight * field->Rating;
    }
    return total;
  };
  for (int index = Relation.GetFirstIndexNo(); index <= Relation.GetLastIndexNo(); ++index) {
    TBdxIndexFile* file = Relation.GetIndexFile(index);
    if (!file) continue;
    const TBdxSortDef& def = file->IndexDef();
    // Calculated and empty index definitions are never chosen.
    if (def.IsCalculated || def.Items.empty()) continue;
    bool reverse = false;
    int value = score(def, reverse);
    // An index must beat half the ideal score and every earlier index; on a tie the lower index
    // number stays.
    if (value > threshold && value > choice.Score) {
      choice.IndexNo = index;
      choice.Score = value;
      choice.Reverse = reverse;
    }
  }
  // The ideal index is created only when no existing one qualified, auto-creation is allowed and
  // some rated column can be indexed.
  if (choice.IndexNo < 0 && threshold >= 1 && AutoCreate && !ideal.Items.empty()) {
    try {
      ideal.CalcSize(Relation.GetLevel());
      bool reverse = false;
      int index = Relation.FindIndex(ideal, tifoExact | tifoCreate | tifoNoReverse, reverse);
      // The index number must lie below kNativeAccessId and have an index file; otherwise the
      // choice stays empty.
      if (index >= 0 && index < kNativeAccessId && Relation.GetIndexFile(index)) {
        choice.IndexNo = index;
        choice.Reverse = reverse;
        choice.Score = idealScore;
      }
    } catch (const std::exception&) {
      // No temporary index: the relation is read in record order.
    }
  }
  // Without an index the Levels stay empty and the relation is read in record order.
  if (choice.IndexNo < 0) return choice;
  const TBdxSortDef& def = Relation.GetIndexFile(choice.IndexNo)->IndexDef();
  // An equality supplies both bounds, so the next index level is bounded too; a range level ends
  // the list.
  for (const TBdxSortItem& item : def.Items) {
    const TBdxFieldRating* field = ratingOf(item.ColumnNo);
    if (!field) break;
    TBdxKeyRangeLevel level;
    level.Lower = field->Lower;
    level.Upper = field->Upper;
    // A descending level walks from high to low keys: the bounds change places.
    if (item.Descending) std::swap(level.Lower, level.Upper);
    choice.Levels.push_back(level);
    // A level without both bounds leaves the levels after it open.
    if (!level.Lower || !level.Upper) break;
  }
  return choice;
}

// True only when the index, at comparer level Level, orders by exactly the given columns: every
// leading key component must match the wanted one in type, size, direction, null byte, prefix,
// collation and options. An empty order, or columns and order of different lengths, gives false.
bool IndexHasOrder(TBdxRelation& Relation, int IndexNo, const std::vector<int>& Columns,
                   const std::vector<TBdxKeyComponent>& Order, int Level) {
  TBdxIndexFile* file = Relation.GetIndexFile(IndexNo);
  if (!file || Order.empty() || Columns.size() != Order.size()) return false;
  const TBdxSortDef& def = file->IndexDef();
  TBdxIndexComparer& comparer = file->Comparer();
  const std::vector<TBdxKeyComponent>& keys = comparer.Components();
  if (def.IsCalculated || comparer.Level() != Level || def.Items.size() < Order.size() ||
      keys.size() < Order.size()) {
    return false;
  }
  for (size_t i = 0; i < Order.size(); ++i) {
    const TBdxKeyComponent& key = keys[i];
    const TBdxKeyComponent& wanted = Order[i];
    // A key cut short of the column (a prefix index) orders only by that prefix.
    if (def.Items[i].ColumnNo != Columns[i] || key.ColumnType != wanted.ColumnType ||
        key.Size != wanted.Size || key.Descending != wanted.Descending ||
        key.HasNullByte != wanted.HasNullByte || key.PrefixBytes != wanted.PrefixBytes ||
        key.Collation != wanted.Collation || key.Options != wanted.Options) {
      return false;
    }
  }
  return true;
}

}  // namespace brindex
