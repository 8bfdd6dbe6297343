// Copies, walks and text output of expression and condition nodes.
#include "BdxExpression.h"

#include <typeinfo>

#include "BdxLikeMatcher.h"
#include "BdxSqlCommand.h"
#include "BdxSqlFunction.h"
#include "BdxSqlNames.h"

namespace brindex {

// Gives the operator text that TBdxBooleanFactor::GetSqlText places between its operands. tcoNone,
// tcoIn, tcoEqualNull and tcoExists fall to the empty default; GetSqlText writes tcoIn and
// tcoEqualNull itself.
std::u16string FindComparisonString(TBdxComparisonOperator AComparisonOperator) {
  switch (AComparisonOperator) {
    case tcoIsNull:
      return u"IS NULL";
    case tcoIsNotNull:
      return u"IS NOT NULL";
    case tcoEqual:
      return u"=";
    case tcoUnequal:
      return u"!=";
    case tcoLess:
      return u"<";
    case tcoLessOrEqual:
      return u"<=";
    case tcoGreater:
      return u">";
    case tcoGreaterOrEqual:
      return u">=";
    case tcoBetween:
      return u"BETWEEN";
    case tcoLike:
      return u"LIKE";
    case tcoHas:
      return u"HAS";
    case tcoContains:
      return u"CONTAINS";
    case tcoFullTextRank:
      return u"FULL";
    default:
      return {};
  }
}

// --- variables ---

TBdxSqlVariable* TBdxSqlVariableList::Find(std::u16string_view Name) const {
  // This is a linear scan that returns the first match. FindOrAdd never adds a second variable
  // whose name differs only in ASCII letter case, so at most one item can match.
  for (const auto& item : FItems) {
    if (SameAsciiText(item->FName, Name)) return item.get();
  }
  return nullptr;
}

TBdxSqlVariable& TBdxSqlVariableList::FindOrAdd(const std::u16string& Name) {
  if (TBdxSqlVariable* found = Find(Name)) return *found;
  // Each variable is held by unique_ptr, so the returned reference and any earlier TBdxSqlVariable
  // pointers stay valid when the vector grows.
  FItems.push_back(std::make_unique<TBdxSqlVariable>(Name));
  return *FItems.back();
}

// --- expression ---

TBdxExpression::TBdxExpression(std::unique_ptr<TBdxTerm> Term) : FTerm(std::move(Term)) {}

// CopyLink copies this link's own fields. CopyChain then rebuilds the rest link by link, so
// copying a long chain does not nest one copy constructor per link.
TBdxExpression::TBdxExpression(const TBdxExpression& Other) : TBdxSqlNode(Other) {
  CopyLink(Other);
  // The lambda builds each following link with the default constructor plus CopyLink. It must not
  // use the copy constructor, because that would copy the link's whole rest a second time.
  CopyChain(FExpression, Other.FExpression, &TBdxExpression::FExpression,
            [](const TBdxExpression& link) {
              auto copy = std::make_unique<TBdxExpression>();
              copy->CopyLink(link);
              return copy;
            });
}

// Without FreeChain, the default unique_ptr destruction of FExpression would run one nested
// destructor per link.
TBdxExpression::~TBdxExpression() {
  FreeChain(FExpression, &TBdxExpression::FExpression);
}

// FExpression is deliberately left out: the chain pointer is set only by CopyChain. FTerm is a
// separate product chain, and its own copy constructor copies it.
void TBdxExpression::CopyLink(const TBdxExpression& Other) {
  FIntermediateValue = Other.FIntermediateValue;
  FCatalog = Other.FCatalog;
  FTerm = CopyOwned(Other.FTerm);
  FOperator = Other.FOperator;
  FDataType = Other.FDataType;
  ResultValue = Other.ResultValue;
  FIntegerPath = Other.FIntegerPath;
}

std::unique_ptr<TBdxExpression> TBdxExpression::CreateCopy() const {
  return std::make_unique<TBdxExpression>(*this);
}

// The rest of the chain is wrapped when it has two or more links. Trace a, minus, b, plus, c: the
// loop writes "a", " - ", then "(" because b has a successor, then "b + c". The final append
// closes the parenthesis, giving "a - (b + c)".
std::u16string TBdxExpression::GetSqlText() const {
  std::u16string text;
  int open = 0;
  for (const TBdxExpression* link = this; link; link = link->FExpression.get()) {
    if (link->FTerm) text += link->FTerm->GetSqlText();
    if (!link->FExpression) break;
    // Any operator other than dboMinus prints as plus, and the operator is written only when
    // another link follows.
    text += link->FOperator == dboMinus ? u" - " : u" + ";
    if (link->FExpression->FExpression) {
      text += u'(';
      ++open;
    }
  }
  // All the parentheses opened along the chain are closed here at the end, one per open, because
  // every one of them encloses the whole remaining chain.
  text.append(static_cast<size_t>(open), u')');
  return text;
}

// Each link is visited and then its term, in chain order. The loop keeps the walk flat however
// long the sum is.
void TBdxExpression::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (TBdxExpression* link = this; link; link = link->FExpression.get()) {
    Visitor.PerformOperation(*link);
    TraverseOwned(link->FTerm, Visitor);
  }
}

void TBdxExpression::InvertOperation() {
  FOperator = FOperator == dboPlus ? dboMinus : dboPlus;
}

bool TBdxExpression::IsAggregated() const {
  for (const TBdxExpression* link = this; link; link = link->FExpression.get()) {
    if (link->FTerm && link->FTerm->IsAggregated()) return true;
  }
  return false;
}

// The comparison is by printed text. Quoting and spacing are normalised that way, but a + b and b
// + a count as different.
bool TBdxExpression::IsSyntacticallyEqual(const TBdxExpression& Other) const {
  return GetSqlText() == Other.GetSqlText();
}

// Null when the sum has a second link, when there is no term, or when the term has a second
// factor.
TBdxFactor* TBdxExpression::SingleFactor() const {
  if (FExpression || !FTerm || FTerm->FTerm) return nullptr;
  return FTerm->FFactor.get();
}

// --- term ---

TBdxTerm::TBdxTerm(std::unique_ptr<TBdxFactor> Factor) : FFactor(std::move(Factor)) {}

// This follows the same scheme as the expression copy: this link through CopyLink, then the rest
// through CopyChain, without recursion.
TBdxTerm::TBdxTerm(const TBdxTerm& Other) : TBdxSqlNode(Other) {
  CopyLink(Other);
  CopyChain(FTerm, Other.FTerm, &TBdxTerm::FTerm, [](const TBdxTerm& link) {
    auto copy = std::make_unique<TBdxTerm>();
    copy->CopyLink(link);
    return copy;
  });
}

TBdxTerm::~TBdxTerm() {
  FreeChain(FTerm, &TBdxTerm::FTerm);
}

void TBdxTerm::CopyLink(const TBdxTerm& Other) {
  FFactor = CopyOwned(Other.FFactor);
  FOperator = Other.FOperator;
  FDataType = Other.FDataType;
  FValue = Other.FValue;
}

std::unique_ptr<TBdxTerm> TBdxTerm::CreateCopy() const {
  return std::make_unique<TBdxTerm>(*this);
}

std::u16string TBdxTerm::GetSqlText() const {
  std::u16string text;
  for (const TBdxTerm* link = this; link; link = link->FTerm.get()) {
    // Terms are joined with no spaces around "*" and "/". DIV and MOD, being words, are printed
    // with surrounding spaces.
    if (link->FFactor) text += link->FFactor->GetSqlText();
    if (!link->FTerm) break;
    switch (link->FOperator) {
      case dboDivide:
        text += u"/";
        break;
      case dboDiv:
        text += u" DIV ";
        break;
      case dboMod:
        text += u" MOD ";
        break;
      default:
        text += u"*";
        break;
    }
  }
  return text;
}

void TBdxTerm::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (TBdxTerm* link = this; link; link = link->FTerm.get()) {
    Visitor.PerformOperation(*link);
    TraverseOwned(link->FFactor, Visitor);
  }
}

bool TBdxTerm::IsAggregated() const {
  for (const TBdxTerm* link = this; link; link = link->FTerm.get()) {
    if (link->FFactor && link->FFactor->IsAggregated()) return true;
  }
  return false;
}

// --- factors ---

bool TBdxFactor::IsSyntacticallyEqual(const TBdxFactor& Other) const {
  // The typeid check keeps a simple factor and a factor of another kind from matching even when
  // both print the same text.
  return typeid(*this) == typeid(Other) && GetSqlText() == Other.GetSqlText();
}

std::u16string TBdxFactor::SignText() const {
  switch (FSign) {
    case sfsMinus:
      return u"-";
    case sfsPlus:
      return u"+";
    default:
      return {};
  }
}

TBdxSimpleFactor::TBdxSimpleFactor() = default;

TBdxSimpleFactor::TBdxSimpleFactor(const TBdxSimpleFactor& Other)
    : TBdxFactor(Other),
      FVariables(Other.FVariables),
      FType(Other.FType),
      FColumnNameOrLiteral(Other.FColumnNameOrLiteral),
      FLiteralSize(Other.FLiteralSize),
      FLiteralValue(Other.FLiteralValue),
      FParameterName(Other.FParameterName),
      FExpression(CopyOwned(Other.FExpression)),
      FSqlFunction(CopyOwned(Other.FSqlFunction)),
      FVariable(Other.FVariable),
      FAccessor(Other.FAccessor),
      FRowSource(Other.FRowSource),
      FRltnPos(Other.FRltnPos),
      FFieldNo(Other.FFieldNo),
      FSubQuery(Other.FSubQuery ? std::make_unique<TBdxSqlQuery>(*Other.FSubQuery) : nullptr),
      FEvaluateSubQuery(Other.FEvaluateSubQuery) {}

TBdxSimpleFactor::~TBdxSimpleFactor() = default;

bool TBdxSimpleFactor::GetIsAggregated() const {
  if (FType == sftFunction && FSqlFunction) return FSqlFunction->IsAggregated();
  if (FType == sftExpression && FExpression) return FExpression->IsAggregated();
  return false;
}

std::u16string TBdxSimpleFactor::LiteralText() const {
  // A factor with no data type is printed as NULL.
  int16_t code = FDataType ? FDataType->ColumnType() : int16_t{ctNull};
  switch (code) {
    case ctNull:
      return u"NULL";
    case ctChar:
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
    case ctEnum:
    case ctBlob:
      // Character, enum and blob literals print their source text as a quoted SQL string.
      return QuoteSqlString(FColumnNameOrLiteral);
    // Date and time literals print as the type keyword directly followed by the quoted text, for
    // example DATE'...'.
    case ctDate:
      return u"DATE" + QuoteSqlString(FColumnNameOrLiteral);
    case ctTime:
      return u"TIME" + QuoteSqlString(FColumnNameOrLiteral);
    case ctTimeStamp:
      return u"TIMESTAMP" + QuoteSqlString(FColumnNameOrLiteral);
    // Every other type, such as the numbers, prints its source text as it is.
    default:
      return FColumnNameOrLiteral;
  }
}

std::u16string TBdxSimpleFactor::GetSqlText() const {
  // The sign is printed before every kind of factor, including parenthesised expressions and
  // subqueries.
  std::u16string text = SignText();
  switch (FType) {
    case sftFunction:
      if (FSqlFunction) text += FSqlFunction->GetSqlText();
      break;
    case sftExpression:
      // Parentheses are written even when FExpression is missing, which then gives "()".
      text += u'(';
      if (FExpression) text += FExpression->GetSqlText();
      text += u')';
      break;
    case sftLiteral:
      text += LiteralText();
      break;
    case sftColumn:
      text += QuoteSqlName(FColumnNameOrLiteral);
      break;
    case sftParameter:
      text += u':';
      text += FParameterName;
      break;
    case sftOuterReference:
      // A bound outer reference prints its variable's name; an unbound one prints the stored
      // column text.
      text += FVariable ? FVariable->FName : FColumnNameOrLiteral;
      break;
    case sftSubQuery:
      text += u'(';
      if (FSubQuery) text += FSubQuery->GetSqlText();
      text += u')';
      break;
    case sftUnknown:
      break;
  }
  return text;
}

std::unique_ptr<TBdxFactor> TBdxSimpleFactor::CreateCopy() const {
  return std::make_unique<TBdxSimpleFactor>(*this);
}

void TBdxSimpleFactor::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FExpression, Visitor);
  TraverseOwned(FSqlFunction, Visitor);
  // The subquery is walked only when the visitor asks for it. The expression and the function are
  // always walked, in that order, after this node.
  if (FSubQuery && Visitor.GetVisitsSubQueries()) FSubQuery->TraverseDepthFirst(Visitor);
}

void TBdxSimpleFactor::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  // Only column factors hold a name that can carry an alias, so literals and parameters with the
  // same text are left untouched.
  if (FType == sftColumn) ReplaceNameAlias(FColumnNameOrLiteral, Alias, InternalName);
}

// --- value set ---

TBdxSqlValueSet::TBdxSqlValueSet(const TBdxSqlValueSet& Other)
    : TBdxSqlNode(Other), FExpressions(CopyOwnedList(Other.FExpressions)) {}

std::unique_ptr<TBdxSqlValueSet> TBdxSqlValueSet::CreateCopy() const {
  return std::make_unique<TBdxSqlValueSet>(*this);
}

// An empty list prints as "()".
std::u16string TBdxSqlValueSet::GetSqlText() const {
  std::vector<std::u16string> items;
  for (const auto& expression : FExpressions) items.push_back(expression->GetSqlText());
  std::u16string text = u"(";
  text += JoinSqlTexts(items, u", ");
  text += u')';
  return text;
}

void TBdxSqlValueSet::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwnedList(FExpressions, Visitor);
}

// --- boolean factor ---

TBdxBooleanFactor::TBdxBooleanFactor(const TBdxBooleanFactor& Other)
    : TBdxSqlNode(Other),
      FExpressionLeft(CopyOwned(Other.FExpressionLeft)),
      FExpressionRight(CopyOwned(Other.FExpressionRight)),
      FExpressionRightEx(CopyOwned(Other.FExpressionRightEx)),
      FValueSet(CopyOwned(Other.FValueSet)),
      FSearchCondition(CopyOwned(Other.FSearchCondition)),
      FLeftValue(Other.FLeftValue),
      FRightValue(Other.FRightValue),
      FOptions(Other.FOptions),
      FIsNot(Other.FIsNot),
      FComparisonOperator(Other.FComparisonOperator),
      FLikeEscapeChar(Other.FLikeEscapeChar),
      FCompareType(Other.FCompareType),
      FIntegerOperands(Other.FIntegerOperands) {}

TBdxBooleanFactor::~TBdxBooleanFactor() = default;

std::unique_ptr<TBdxBooleanFactor> TBdxBooleanFactor::CreateCopy() const {
  return std::make_unique<TBdxBooleanFactor>(*this);
}

std::u16string TBdxBooleanFactor::GetSqlText() const {
  std::u16string text = NotText();
  // A parenthesised condition ignores the comparison fields entirely and prints as an optional NOT
  // followed by the condition in parentheses.
  if (FSearchCondition) return text + InParentheses(FSearchCondition->GetSqlText());
  auto left = [this] { return FExpressionLeft ? FExpressionLeft->GetSqlText() : u""; };
  auto right = [this] { return FExpressionRight ? FExpressionRight->GetSqlText() : u""; };
  switch (FComparisonOperator) {
    case tcoIsNull:
    case tcoIsNotNull:
      return text + left() + u" " + FindComparisonString(FComparisonOperator);
    // The lower bound is held in FExpressionRightEx and printed first; FExpressionRight is the
    // upper bound, printed after AND.
    case tcoBetween:
      return text + left() + u" BETWEEN " +
             (FExpressionRightEx ? FExpressionRightEx->GetSqlText() : u"") + u" AND " + right();
    case tcoIn:
      return text + left() + u" IN " + (FValueSet ? FValueSet->GetSqlText() : u"()");
    // For example, a tcoEqualNull b with NOT set prints "NOT (a = b OR a IS NULL AND b IS NULL)".
    // The operand texts are computed once and used twice.
    case tcoEqualNull: {
      // The optimizer's form of a = b OR a IS NULL AND b IS NULL.
      std::u16string a = left(), b = right();
      return text +
             InParentheses(a + u" = " + b + u" OR " + a + u" IS NULL AND " + b + u" IS NULL");
    }
    default:
      break;
  }
  // This is the generic form: left, operator text, right, each separated by a single space.
  text += left() + u" " + FindComparisonString(FComparisonOperator) + u" " + right();
  // ESCAPE is written only for LIKE and only when an escape character is set, because 0 means
  // none.
  if (FComparisonOperator == tcoLike && FLikeEscapeChar)
    text += u" ESCAPE " + QuoteSqlString(std::u16string(1, FLikeEscapeChar));
  return text;
}

// Operands are visited in printed order, so for BETWEEN the lower bound is visited before the
// upper bound.
void TBdxBooleanFactor::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FExpressionLeft, Visitor);
  TraverseOwned(FExpressionRightEx, Visitor);
  TraverseOwned(FExpressionRight, Visitor);
  TraverseOwned(FValueSet, Visitor);
  TraverseOwned(FSearchCondition, Visitor);
}

// --- AND and OR chains ---

TBdxBooleanTerm::TBdxBooleanTerm(std::unique_ptr<TBdxBooleanFactor> Factor)
    : FBooleanFactor(std::move(Factor)) {}

TBdxBooleanTerm::TBdxBooleanTerm(const TBdxBooleanTerm& Other)
    : TBdxSqlNode(Other), FBooleanFactor(CopyOwned(Other.FBooleanFactor)) {
  CopyChain(FBooleanTerm, Other.FBooleanTerm, &TBdxBooleanTerm::FBooleanTerm,
            [](const TBdxBooleanTerm& link) {
              // A link holds only its factor and the chain pointer. Building the link from a copy
              // of the factor therefore copies it completely, and CopyChain links it in.
              return std::make_unique<TBdxBooleanTerm>(CopyOwned(link.FBooleanFactor));
            });
}

TBdxBooleanTerm::~TBdxBooleanTerm() {
  FreeChain(FBooleanTerm, &TBdxBooleanTerm::FBooleanTerm);
}

std::unique_ptr<TBdxBooleanTerm> TBdxBooleanTerm::CreateCopy() const {
  return std::make_unique<TBdxBooleanTerm>(*this);
}

std::u16string TBdxBooleanTerm::GetSqlText() const {
  std::u16string text;
  for (const TBdxBooleanTerm* link = this; link; link = link->FBooleanTerm.get()) {
    // " AND " goes between links only, with no parentheses added. An OR can sit inside an AND only
    // through a parenthesised factor, and that factor prints its own parentheses.
    if (link != this) text += u" AND ";
    if (link->FBooleanFactor) text += link->FBooleanFactor->GetSqlText();
  }
  return text;
}

void TBdxBooleanTerm::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (TBdxBooleanTerm* link = this; link; link = link->FBooleanTerm.get()) {
    Visitor.PerformOperation(*link);
    TraverseOwned(link->FBooleanFactor, Visitor);
  }
}

TBdxSearchCondition::TBdxSearchCondition(std::unique_ptr<TBdxBooleanTerm> Term)
    : FBooleanTerm(std::move(Term)) {}

// This copies the first AND chain, then the rest of the OR chain link by link, each new link built
// from a copy of its AND chain.
TBdxSearchCondition::TBdxSearchCondition(const TBdxSearchCondition& Other)
    : TBdxSqlNode(Other), FBooleanTerm(CopyOwned(Other.FBooleanTerm)) {
  CopyChain(FSearchCondition, Other.FSearchCondition, &TBdxSearchCondition::FSearchCondition,
            [](const TBdxSearchCondition& link) {
              return std::make_unique<TBdxSearchCondition>(CopyOwned(link.FBooleanTerm));
            });
}

TBdxSearchCondition::~TBdxSearchCondition() {
  FreeChain(FSearchCondition, &TBdxSearchCondition::FSearchCondition);
}

std::unique_ptr<TBdxSearchCondition> TBdxSearchCondition::CreateCopy() const {
  return std::make_unique<TBdxSearchCondition>(*this);
}

std::u16string TBdxSearchCondition::GetSqlText() const {
  std::u16string text;
  for (const TBdxSearchCondition* link = this; link; link = link->FSearchCondition.get()) {
    // " OR " goes between links only. AND binds tighter, so the printed text keeps the tree's
    // grouping without parentheses.
    if (link != this) text += u" OR ";
    if (link->FBooleanTerm) text += link->FBooleanTerm->GetSqlText();
  }
  return text;
}

void TBdxSearchCondition::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (TBdxSearchCondition* link = this; link; link = link->FSearchCondition.get()) {
    Visitor.PerformOperation(*link);
    TraverseOwned(link->FBooleanTerm, Visitor);
  }
}

// --- rewrites ---

namespace {

// The factor of a parenthesised condition of one term of one factor, else null.
TBdxBooleanFactor* SoleFactor(const TBdxSearchCondition& Condition) {
  // The result is non-null only when the condition has a single OR link whose AND chain also has a
  // single link.
  if (Condition.FSearchCondition || !Condition.FBooleanTerm) return nullptr;
  if (Condition.FBooleanTerm->FBooleanTerm) return nullptr;
  return Condition.FBooleanTerm->FBooleanFactor.get();
}

// The check is exact, so factors of derived types are never unwrapped or rewritten by these
// rewrites.
bool IsPlainFactor(const TBdxBooleanFactor& Factor) {
  return typeid(Factor) == typeid(TBdxBooleanFactor);
}

// a = b, or NOT a <> b.
bool IsEquality(const TBdxBooleanFactor& Factor) {
  // Parenthesised conditions and factors missing an operand are excluded before the operator is
  // checked.
  if (!IsPlainFactor(Factor) || Factor.FSearchCondition || !Factor.FExpressionLeft ||
      !Factor.FExpressionRight) {
    return false;
  }
  // NOT a <> b is accepted because it holds exactly when a = b holds.
  return (Factor.FComparisonOperator == tcoEqual && !Factor.FIsNot) ||
         (Factor.FComparisonOperator == tcoUnequal && Factor.FIsNot);
}

// Only a non-negated IS NULL with an operand qualifies, so IS NOT NULL and NOT ... IS NULL are
// rejected.
bool IsNullTest(const TBdxBooleanFactor* Factor) {
  return Factor && IsPlainFactor(*Factor) && !Factor->FSearchCondition && !Factor->FIsNot &&
         Factor->FComparisonOperator == tcoIsNull && Factor->FExpressionLeft;
}

// Term is exactly "a IS NULL AND b IS NULL" for the operands of Equality (either order).
bool IsBothNull(const TBdxBooleanTerm& Term, const TBdxBooleanFactor& Equality) {
  // The AND chain must have exactly two links, neither more nor fewer.
  const TBdxBooleanTerm* second = Term.FBooleanTerm.get();
  if (!second || second->FBooleanTerm) return false;
  const TBdxBooleanFactor* x = Term.FBooleanFactor.get();
  const TBdxBooleanFactor* y = second->FBooleanFactor.get();
  if (!IsNullTest(x) || !IsNullTest(y)) return false;
  const TBdxExpression& a = *Equality.FExpressionLeft;
  const TBdxExpression& b = *Equality.FExpressionRight;
  const TBdxExpression& p = *x->FExpressionLeft;
  const TBdxExpression& q = *y->FExpressionLeft;
  // Operands are compared by printed text, and both pairings are tried, so "b IS NULL AND a IS
  // NULL" also matches a = b.
  return (a.IsSyntacticallyEqual(p) && b.IsSyntacticallyEqual(q)) ||
         (a.IsSyntacticallyEqual(q) && b.IsSyntacticallyEqual(p));
}

}  // namespace

void TBdxBooleanFactor::Normalize() {
  // Nesting depth here follows the parentheses in the statement, not the length of any chain.
  if (FSearchCondition) FSearchCondition->Optimize();
}

void TBdxBooleanTerm::Normalize() {
  for (TBdxBooleanTerm* link = this; link; link = link->FBooleanTerm.get()) {
    std::unique_ptr<TBdxBooleanFactor>& factor = link->FBooleanFactor;
    if (!factor) continue;
    // The factor is normalised first, so its inner condition is already optimised, and possibly
    // flattened, before it is tested for a sole factor.
    factor->Normalize();
    // Derived factor types and predicate factors are left as they are.
    if (!IsPlainFactor(*factor) || !factor->FSearchCondition) continue;
    TBdxBooleanFactor* inner = SoleFactor(*factor->FSearchCondition);
    if (!inner) continue;
    // The inner factor is taken out before the wrapper is replaced. Assigning to factor destroys
    // the wrapper and its now empty condition.
    std::unique_ptr<TBdxBooleanFactor> taken =
        std::move(factor->FSearchCondition->FBooleanTerm->FBooleanFactor);
    // The != acts as an exclusive or of the two negations. For example, NOT (NOT a = 1) gives
    // false != true, which is true, so the result is NOT a = 1.
    taken->FIsNot = taken->FIsNot != factor->FIsNot;
    factor = std::move(taken);
  }
}

void TBdxSearchCondition::Optimize() {
  for (TBdxSearchCondition* link = this; link; link = link->FSearchCondition.get()) {
    // Each OR link's AND chain is normalised before the two rewrites below look at the factors.
    if (link->FBooleanTerm) link->FBooleanTerm->Normalize();
  }
  TBdxBooleanFactor* single = SoleFactor(*this);
  // The condition is flattened only when its sole factor is a plain, non-negated "(...)". A
  // negated one must keep its parentheses to keep its meaning.
  if (single && IsPlainFactor(*single) && !single->FIsNot && single->FSearchCondition) {
    std::unique_ptr<TBdxSearchCondition> inner = std::move(single->FSearchCondition);
    // The old term, which owns the emptied factor, is moved out so that it survives until the
    // block ends. The outer FSearchCondition is null here, as SoleFactor requires, so overwriting
    // it drops nothing.
    std::unique_ptr<TBdxBooleanTerm> outerTerm = std::move(FBooleanTerm);
    FBooleanTerm = std::move(inner->FBooleanTerm);
    FSearchCondition = std::move(inner->FSearchCondition);
  }
  // Each link is paired with the link that follows it. After a merge, the loop steps to the link
  // that came after the removed one.
  for (TBdxSearchCondition* link = this; link && link->FSearchCondition;
       link = link->FSearchCondition.get()) {
    TBdxBooleanTerm* term = link->FBooleanTerm.get();
    TBdxSearchCondition* next = link->FSearchCondition.get();
    // The current link must be a single factor and the next link must have an AND chain.
    // Everything else is skipped.
    if (!term || term->FBooleanTerm || !term->FBooleanFactor || !next->FBooleanTerm) continue;
    TBdxBooleanFactor& equality = *term->FBooleanFactor;
    // For example, "a = b OR a IS NULL AND b IS NULL OR c" matches at its first link.
    if (!IsEquality(equality) || !IsBothNull(*next->FBooleanTerm, equality)) continue;
    // The NOT is cleared because a NOT a <> b match means plain equality.
    equality.FComparisonOperator = tcoEqualNull;
    equality.FIsNot = false;
    // The IS NULL link is dropped and the chain goes on after it, so the example becomes "a
    // tcoEqualNull b OR c". The merged link is no longer an equality and is not matched again.
    link->FSearchCondition = std::move(next->FSearchCondition);
  }
}

}  // namespace brindex
