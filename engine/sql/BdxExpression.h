// The expression and search-condition nodes of the statement tree: sum and product chains,
// factors (literals, columns, parameters, parenthesised expressions, functions), value
// lists, predicates and the AND/OR chains, with deep copies and their BrindexSQL text.
// The fields that binding and evaluation fill (types, values, accessors, variables) are
// here; the operations that fill and read them belong to the evaluation layer.
//
// Chains (expressions, terms, AND and OR chains) are right-nested and may be long: they are
// copied, printed, walked and freed link by link, never by recursion along the chain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxData.h"
#include "BdxExpressionHooks.h"
#include "BdxSqlNode.h"

namespace brindex {

class TBdxFunction;
class TBdxLikeMatcher;
class TBdxSqlRowSource;
class TBdxSqlVariable;
class TBdxTerm;
class TBdxFactor;
class TBdxSearchCondition;
class TBdxSqlQuery;

enum TSqlFactorSign : uint8_t { sfsNone, sfsMinus, sfsPlus };

enum TBdxSimpleFactorType : uint8_t {
  sftUnknown,
  sftFunction,
  sftExpression,
  sftLiteral,
  sftColumn,
  sftParameter,
  sftOuterReference,
  sftSubQuery,  // "(" query ")": the single value of the query's first column
};

// tcoEqualNull (equal, or both NULL) is made only by the optimizer.
enum TBdxComparisonOperator : uint8_t {
  tcoNone,
  tcoIsNull,
  tcoIsNotNull,
  tcoEqual,
  tcoEqualNull,
  tcoUnequal,
  tcoLess,
  tcoLessOrEqual,
  tcoGreater,
  tcoGreaterOrEqual,
  tcoIn,
  tcoBetween,
  tcoLike,
  tcoHas,
  tcoContains,
  tcoFullTextRank,
  tcoExists,
};

// Asked while binding for a name that no open relation has: true and the variable when the
// name is a column of an enclosing query.
using TBdxOuterReferenceCallback = bool (*)(void* UserData, const std::u16string& ColumnName,
                                            TBdxSqlVariable*& Variable);

// The operator text of a comparison: "IS NULL", "=", "!=", "LIKE", ...; "FULL" for
// tcoFullTextRank; empty for the others.
std::u16string FindComparisonString(TBdxComparisonOperator AComparisonOperator);

// A named parameter or outer-reference value.
class TBdxSqlVariable {
 public:
  explicit TBdxSqlVariable(std::u16string Name) : FName(std::move(Name)) {}
  std::u16string FName;
  const TBdxDataType* FDataType = nullptr;  // none until bound
  TBdxDataValue FValue;
};

// Owns variables and finds them by name (ASCII letter case ignored).
class TBdxSqlVariableList {
 public:
  TBdxSqlVariable* Find(std::u16string_view Name) const;
  // The variable of that name, made untyped when missing.
  TBdxSqlVariable& FindOrAdd(const std::u16string& Name);
  int Count() const { return static_cast<int>(FItems.size()); }
  TBdxSqlVariable& Items(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }

 private:
  std::vector<std::unique_ptr<TBdxSqlVariable>> FItems;
};

// Sum chain: FTerm, then FOperator (dboPlus or dboMinus) and the rest of the chain. The
// parser stores a - b + c as a minus (b minus c): the first operator of a rest that
// follows a minus is inverted, so the chain keeps left association.
class TBdxExpression : public TBdxSqlNode {
 public:
  TBdxExpression() = default;
  explicit TBdxExpression(std::unique_ptr<TBdxTerm> Term);
  TBdxExpression(const TBdxExpression& Other);
  ~TBdxExpression() override;

  virtual std::unique_ptr<TBdxExpression> CreateCopy() const;
  // term, " + " or " - ", and a rest of more than one term in parentheses.
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // Swaps plus and minus of this link's own operator.
  void InvertOperation();
  bool IsAggregated() const;
  bool IsSyntacticallyEqual(const TBdxExpression& Other) const;
  // The factor of an expression of one term of one factor, else null.
  TBdxFactor* SingleFactor() const;

  TBdxDataValue FIntermediateValue;
  TBdxCatalog* FCatalog = nullptr;
  std::unique_ptr<TBdxTerm> FTerm;
  std::unique_ptr<TBdxExpression> FExpression;
  TBdxDataBinaryOperator FOperator = dboPlus;
  const TBdxDataType* FDataType = nullptr;
  TBdxDataValue ResultValue;
  // Set by preparing: the whole chain computes on 64-bit integers (BdxSqlIntegerPath.h).
  bool FIntegerPath = false;

 private:
  void CopyLink(const TBdxExpression& Other);
};

// Product chain: FFactor, then FOperator (dboMultiply, dboDivide, dboDiv, dboMod) and the
// rest, computed from the left end.
class TBdxTerm : public TBdxSqlNode {
 public:
  TBdxTerm() = default;
  explicit TBdxTerm(std::unique_ptr<TBdxFactor> Factor);
  TBdxTerm(const TBdxTerm& Other);
  ~TBdxTerm() override;

  std::unique_ptr<TBdxTerm> CreateCopy() const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  bool IsAggregated() const;

  std::unique_ptr<TBdxFactor> FFactor;
  std::unique_ptr<TBdxTerm> FTerm;
  TBdxDataBinaryOperator FOperator = dboMultiply;
  const TBdxDataType* FDataType = nullptr;
  TBdxDataValue FValue;

 private:
  void CopyLink(const TBdxTerm& Other);
};

// A factor of a product: a simple factor or a CASE, with an optional sign.
class TBdxFactor : public TBdxSqlNode {
 public:
  virtual bool GetIsAggregated() const { return false; }
  virtual bool GetIsColumnName() const { return false; }
  virtual bool GetIsFunction() const { return false; }
  virtual bool GetIsParam() const { return false; }
  virtual bool GetIsCaseOperation() const { return false; }
  virtual bool GetIsLiteral() const { return false; }
  virtual bool GetIsOuterReference() const { return false; }
  // The factor with its sign.
  virtual std::u16string GetSqlText() const = 0;
  virtual std::unique_ptr<TBdxFactor> CreateCopy() const = 0;
  // Same kind and same text.
  virtual bool IsSyntacticallyEqual(const TBdxFactor& Other) const;

  bool IsAggregated() const { return GetIsAggregated(); }
  bool IsColumnName() const { return GetIsColumnName(); }
  bool IsLiteral() const { return GetIsLiteral(); }

  TSqlFactorSign FSign = sfsNone;
  const TBdxDataType* FDataType = nullptr;
  TBdxDataValue FValue;

 protected:
  TBdxFactor() = default;
  TBdxFactor(const TBdxFactor&) = default;
  std::u16string SignText() const;
};

// Literal, column, parameter, parenthesised expression or function call.
class TBdxSimpleFactor : public TBdxFactor {
 public:
  TBdxSimpleFactor();
  TBdxSimpleFactor(const TBdxSimpleFactor& Other);
  ~TBdxSimpleFactor() override;

  bool GetIsAggregated() const override;
  bool GetIsColumnName() const override { return FType == sftColumn; }
  bool GetIsFunction() const override { return FType == sftFunction; }
  bool GetIsParam() const override { return FType == sftParameter; }
  bool GetIsLiteral() const override { return FType == sftLiteral; }
  bool GetIsOuterReference() const override { return FType == sftOuterReference; }
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxFactor> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // A column reference "Alias.c" becomes "InternalName.c" (prefix compared without case).
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);

  TBdxSqlVariableList* FVariables = nullptr;  // the statement's parameters; not owned
  TBdxSimpleFactorType FType = sftUnknown;
  std::u16string FColumnNameOrLiteral;  // column name, or the literal's source text
  int FLiteralSize = 0;
  TBdxDataValue FLiteralValue;  // of type FDataType, converted by the parser
  std::u16string FParameterName;
  std::unique_ptr<TBdxExpression> FExpression;
  std::unique_ptr<TBdxFunction> FSqlFunction;
  TBdxSqlVariable* FVariable = nullptr;    // bound parameter or outer reference; not owned
  TBdxAccessor* FAccessor = nullptr;       // not owned
  TBdxSqlRowSource* FRowSource = nullptr;  // the row a bound column reads; not owned
  int16_t FRltnPos = 0;
  int16_t FFieldNo = 0;
  // sftSubQuery: the query; its value is computed by the query that runs it, which sets
  // FDataType and FEvaluateSubQuery before the factor is prepared (a query set up again
  // sets them anew).
  std::unique_ptr<TBdxSqlQuery> FSubQuery;
  std::function<void(TBdxDataValue& Value, TBdxRelationIdxSet& Relations)> FEvaluateSubQuery;

 private:
  std::u16string LiteralText() const;
};

// The items of an IN list.
class TBdxSqlValueSet : public TBdxSqlNode {
 public:
  TBdxSqlValueSet() = default;
  TBdxSqlValueSet(const TBdxSqlValueSet& Other);
  std::unique_ptr<TBdxSqlValueSet> CreateCopy() const;
  // "(" items joined by ", " ")"
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  std::vector<std::unique_ptr<TBdxExpression>> FExpressions;
};

// A predicate or a parenthesised condition, optionally negated.
class TBdxBooleanFactor : public TBdxSqlNode {
 public:
  TBdxBooleanFactor() = default;
  TBdxBooleanFactor(const TBdxBooleanFactor& Other);
  ~TBdxBooleanFactor() override;

  virtual std::u16string GetSqlText() const;
  virtual std::unique_ptr<TBdxBooleanFactor> CreateCopy() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // Optimizes a parenthesised condition held by this factor.
  virtual void Normalize();

  std::unique_ptr<TBdxExpression> FExpressionLeft;
  std::unique_ptr<TBdxExpression> FExpressionRight;    // BETWEEN: the upper bound
  std::unique_ptr<TBdxExpression> FExpressionRightEx;  // BETWEEN: the lower bound
  std::unique_ptr<TBdxSqlValueSet> FValueSet;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;
  TBdxDataValue FLeftValue;
  TBdxDataValue FRightValue;
  TBdxPrepareOptions FOptions = 0;
  bool FIsNot = false;
  TBdxComparisonOperator FComparisonOperator = tcoEqual;
  char16_t FLikeEscapeChar = 0;  // 0 when none
  // The type that compares the left operand when the prepare options change the left
  // type's own comparison (tpoCaseInsensitive on a case-sensitive collation); else null.
  const TBdxDataType* FCompareType = nullptr;
  // Set by preparing: a comparison (or IS NULL, BETWEEN, IN) whose operands all take the
  // integer path, so that it compares 64-bit integers.
  bool FIntegerOperands = false;
  // LIKE: the pattern compiled at its first evaluation; a copy compiles its own.
  std::shared_ptr<TBdxLikeMatcher> FLikeMatcher;

 protected:
  std::u16string NotText() const { return FIsNot ? u"NOT " : u""; }
};

// AND chain.
class TBdxBooleanTerm : public TBdxSqlNode {
 public:
  TBdxBooleanTerm() = default;
  explicit TBdxBooleanTerm(std::unique_ptr<TBdxBooleanFactor> Factor);
  TBdxBooleanTerm(const TBdxBooleanTerm& Other);
  ~TBdxBooleanTerm() override;

  std::unique_ptr<TBdxBooleanTerm> CreateCopy() const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // Normalizes every factor; a factor that is a parenthesised condition of exactly one
  // factor becomes that factor, negated when exactly one of the two was.
  void Normalize();

  std::unique_ptr<TBdxBooleanFactor> FBooleanFactor;
  std::unique_ptr<TBdxBooleanTerm> FBooleanTerm;
};

// OR chain.
class TBdxSearchCondition : public TBdxSqlNode {
 public:
  TBdxSearchCondition() = default;
  explicit TBdxSearchCondition(std::unique_ptr<TBdxBooleanTerm> Term);
  TBdxSearchCondition(const TBdxSearchCondition& Other);
  ~TBdxSearchCondition() override;

  std::unique_ptr<TBdxSearchCondition> CreateCopy() const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // The rewrites run once after parsing: every AND chain normalized; a condition that is one
  // non-negated parenthesised condition becomes that condition; a = b OR a IS NULL AND
  // b IS NULL (also NOT a <> b, the IS NULL operands in either order) becomes the single
  // factor a tcoEqualNull b.
  void Optimize();

  std::unique_ptr<TBdxBooleanTerm> FBooleanTerm;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;
};

// Frees a right-nested chain link by link. Next is the member that holds the rest.
template <class T>
void FreeChain(std::unique_ptr<T>& Rest, std::unique_ptr<T> T::*Next) {
  std::unique_ptr<T> link = std::move(Rest);
  while (link) {
    std::unique_ptr<T> after = std::move((*link).*Next);
    link.reset();
    link = std::move(after);
  }
}

// Copies the rest of a chain link by link: every link is made by CopyLink-style copying of
// its own fields, never by the copy constructor of the whole rest.
template <class T, class CopyOne>
void CopyChain(std::unique_ptr<T>& Target, const std::unique_ptr<T>& Source,
               std::unique_ptr<T> T::*Next, CopyOne copyOne) {
  std::unique_ptr<T>* tail = &Target;
  for (const T* link = Source.get(); link; link = ((*link).*Next).get()) {
    *tail = copyOne(*link);
    tail = &((**tail).*Next);
  }
}

}  // namespace brindex
