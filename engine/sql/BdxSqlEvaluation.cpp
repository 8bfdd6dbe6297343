// Binding and row-by-row evaluation of expression and search-condition trees. Chains are
// walked link by link (never by recursion along a chain), so long sums, products and
// AND/OR chains cost no stack.
#include "BdxSqlEvaluation.h"

#include <cmath>
#include <limits>

#include "BdxCollation.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxLikeMatcher.h"
#include "BdxRelation.h"
#include "BdxSqlCommand.h"
#include "BdxSqlFunctionLibrary.h"
#include "BdxSqlIntegerPath.h"
#include "BdxSqlNames.h"
#include "qwText.h"

namespace brindex {

namespace {

std::string Utf8(const std::u16string& Text) {
  return Utf16ToUtf8(Text);
}

// Raises error 44; its text joins the two SQL type names with "->".
[[noreturn]] void TypeMismatch(const TBdxDataType* A, const TBdxDataType* B) {
  throw EBdxEngine(44, Utf8(A->SqlName() + u"->" + B->SqlName()));
}

// The narrow and wide kinds of both short strings and memos count as strings.
bool IsStringType(const TBdxDataType* Type) {
  switch (Type->ColumnType()) {
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      return true;
    default:
      return false;
  }
}

// Only integers and floats are numeric here; any other type, a date for one, calculates through
// its type object in CalculateStep.
bool IsNumericOperand(const TBdxDataType* Type) {
  return IsIntegerType(Type) || Type->ColumnType() == ctFloat;
}

// Plus becomes minus, and every other operator, minus included, becomes plus.
TBdxDataBinaryOperator Inverted(TBdxDataBinaryOperator Op) {
  return Op == dboPlus ? dboMinus : dboPlus;
}

// One arithmetic step with the range checks the types leave out: 64-bit integer
// overflow, a narrower result out of range (81 from the type) and an infinite float all
// become 43 with the text of the expression being computed; a zero divisor is 178. Integer
// and float steps are computed here directly (the result type is known from preparing);
// the other types calculate through their type objects.
template <class Node>
void CalculateStep(TBdxDataBinaryOperator Op, const TBdxDataValue& A, const TBdxDataType* TypeA,
                   const TBdxDataValue& B, const TBdxDataType* TypeB, TBdxDataValue& Result,
                   const TBdxDataType* ResultType, const Node& Source) {
  // Builds the error without throwing it, so each check below can throw it. The text is the SQL of
  // the whole node, not just this step.
  auto outOfRange = [&]() { return EBdxEngine(43, Utf8(Source.GetSqlText())); };
  // A NULL on either side gives a NULL of the result type before any other check, so NULL / 0
  // raises nothing.
  if (TypeA->IsNull(A) || TypeB->IsNull(B)) return ResultType->SetNull(Result);
  const bool integers = IsIntegerType(TypeA) && IsIntegerType(TypeB);
  const bool integerOp =
      Op == dboPlus || Op == dboMinus || Op == dboMultiply || Op == dboDiv || Op == dboMod;
  if (integers && IsIntegerType(ResultType) && integerOp) {
    int64_t r = 0;
    // IntegerStep answers false when the 64-bit step fails, and that failure is reported as 43.
    if (!IntegerStep(Op, TypeA->GetInteger(A), TypeB->GetInteger(B), r)) throw outOfRange();
    try {
      ResultType->SetInteger(Result, r);
    } catch (const EBdxEngine& e) {
      // A result that fits 64 bits but not the result type makes SetInteger raise 81, which is
      // reported as 43 with the expression text.
      if (e.Code() == 81) throw outOfRange();
      throw;
    }
    return;
  }
  const bool numbers = (integers || IsNumericOperand(TypeA)) && IsNumericOperand(TypeB);
  // The conditional below treats every operator that passes this test and is not plus, minus or
  // multiply as a division.
  if (numbers && ResultType->ColumnType() == ctFloat && Op <= dboDivide) {
    double a = TypeA->GetDouble(A), b = TypeB->GetDouble(B);
    double r = Op == dboPlus       ? a + b
               : Op == dboMinus    ? a - b
               : Op == dboMultiply ? a * b
               : b == 0            ? throw EBdxEngine(178)
                                   : a / b;
    // The zero divisor is caught before dividing, so an infinite result here comes only from
    // overflow: 1e308 * 10 gives infinity and so 43.
    if (!std::isfinite(r)) throw outOfRange();
    return ResultType->SetDouble(Result, r);
  }
  // Other type pairs, such as a date and a number, calculate through the type objects. Their float
  // results get the same finiteness check below.
  try {
    TBdxDataType::Calculate(Op, A, TypeA, B, TypeB, Result, ResultType);
  } catch (const EBdxEngine& e) {
    if (e.Code() == 81) throw outOfRange();
    throw;
  }
  if (ResultType->ColumnType() == ctFloat && !ResultType->IsNull(Result) &&
      !std::isfinite(ResultType->GetDouble(Result))) {
    throw outOfRange();
  }
}

// NULL + INTEGER, for example, gives the nullable integer type, and the NULL operand then takes
// that type's NULL.
const TBdxDataType* ResultTypeOf(TBdxDataBinaryOperator Op, const TBdxDataType* A,
                                 const TBdxDataType* B) {
  // A NULL literal takes the other operand's type.
  if (A->ColumnType() == ctNull) return B->GetNullableType(true);
  if (B->ColumnType() == ctNull) return A->GetNullableType(true);
  // A date calculates "date - number" but has no "number - date", though it answers the
  // pair's result type from either side.
  auto isDate = [](const TBdxDataType* T) {
    return T->ColumnType() == ctDate || T->ColumnType() == ctTimeStamp;
  };
  // date - 5 passes on to the types, while 5 - date is refused here, even though GetResultDataType
  // would answer a type for it.
  if (Op == dboMinus && isDate(B) && !isDate(A)) TypeMismatch(A, B);
  const TBdxDataType* type = TBdxDataType::GetResultDataType(Op, A, B);
  // A pair with no result type, a string plus a boolean for one, is error 44.
  if (!type) TypeMismatch(A, B);
  return type;
}

// --- Binding ---------------------------------------------------------------------------

void PrepareTerm(TBdxTerm& Term, const TBdxSqlPrepareContext& Context,
                 const TBdxExpression* Reference);
void PrepareFactor(TBdxFactor& Factor, const TBdxSqlPrepareContext& Context,
                   const TBdxExpression* Reference);

}  // namespace

// Matches the qualifier of a column name against the table name of the source's relation.
bool TBdxSqlRowSource::AnswersTo(const std::u16string& Name) {
  return GetRelation().IsSameTableName(Name);
}

namespace {

// Binds a column name to the first row source, in Context.Sources order, that has the column. With
// no source it tries an outer reference, and failing that raises 50. The text is split at its
// first dot: "Orders.Total" looks for column Total in sources answering to Orders, while a plain
// "Total" tries every source.
void BindColumn(TBdxSimpleFactor& Factor, const TBdxSqlPrepareContext& Context) {
  const std::u16string& fullName = Factor.FColumnNameOrLiteral;
  std::u16string tableName, columnName = fullName;
  if (size_t dot = fullName.find(u'.'); dot != std::u16string::npos) {
    tableName = fullName.substr(0, dot);
    columnName = fullName.substr(dot + 1);
  }
  for (size_t pos = 0; pos < Context.Sources.size(); ++pos) {
    TBdxSqlRowSource* source = Context.Sources[pos];
    TBdxRelation& relation = source->GetRelation();
    // A qualifier skips every source under another name.
    if (!tableName.empty() && !source->AnswersTo(tableName)) continue;
    int fieldNo = relation.FindColumn(columnName);
    // FindColumn answers 0 or less when the relation has no such column.
    if (fieldNo <= 0) continue;
    Factor.FRowSource = source;
    Factor.FRltnPos = static_cast<int16_t>(pos);
    Factor.FFieldNo = static_cast<int16_t>(fieldNo);
    Factor.FDataType = relation.GetDataType(fieldNo);
    // A source that can stand on no row may give NULL for any column, so the bound type is made
    // nullable even for a NOT NULL column.
    if (source->CanBeNullRow()) Factor.FDataType = Factor.FDataType->GetNullableType(true);
    return;
  }
  TBdxSqlVariable* variable = nullptr;
  // The callback must both answer true and set a variable; the full name, qualifier included, is
  // what it is asked about.
  if (Context.OuterReferenceCallback &&
      Context.OuterReferenceCallback(Context.UserData, fullName, variable) && variable) {
    Factor.FType = sftOuterReference;
    Factor.FVariable = variable;
    Factor.FDataType = variable->FDataType;
    return;
  }
  throw EBdxEngine(50, Utf8(fullName));
}

// The type a literal or parameter takes from the other operand of a comparison: the
// column's own type when that is a plain column, else the other side's type.
const TBdxDataType* ReferenceType(const TBdxExpression* Reference) {
  return Reference ? Reference->FDataType : nullptr;
}

// The engine error of a literal text that does not convert to Type: date 137, time 140,
// timestamp 158, boolean 44, enumeration 50, numbers and GUIDs 46.
[[noreturn]] void RaiseLiteralConversion(const TBdxSimpleFactor& Factor, const TBdxDataType& Type) {
  std::string text = Utf8(Factor.FColumnNameOrLiteral);
  switch (Type.ColumnType()) {
    case ctDate:
      throw EBdxEngine(137, text);
    case ctTime:
      throw EBdxEngine(140, text);
    case ctTimeStamp:
      throw EBdxEngine(158, text);
    case ctBoolean:
      throw EBdxEngine(44, "\"" + text + "\"->" + Utf8(Type.SqlName()));
    case ctEnum:
      throw EBdxEngine(50, text);
    default:
      throw EBdxEngine(46, text);
  }
}

// Converts a literal once, at prepare time, to the type of its reference, so rows need no
// conversion. It does so only when the reference is a plain column or the literal is an untyped
// NULL. Qty = '5' with an integer Qty turns '5' into the integer 5, while Price + 1 = '5' keeps
// the string. An untyped NULL takes the nullable reference type.
void PrepareLiteral(TBdxSimpleFactor& Factor, const TBdxExpression* Reference) {
  const TBdxDataType* target = ReferenceType(Reference);
  if (!target || !Factor.FDataType) return;
  const TBdxFactor* other = Reference->SingleFactor();
  bool toColumn = other && other->IsColumnName();
  bool untyped = Factor.FDataType->ColumnType() == ctNull;
  if (!toColumn && !untyped) return;
  const TBdxDataType* type = untyped ? target->GetNullableType(true) : target;
  // After a conversion the factor already has the target type, so preparing the same tree again
  // stops here.
  if (type == Factor.FDataType) return;
  TBdxDataValue converted;
  // A NULL literal needs no conversion, only the nullable form of the target type.
  if (Factor.FDataType->IsNull(Factor.FLiteralValue)) {
    type = type->GetNullableType(true);
    type->SetNull(converted);
  } else {
    try {
      TBdxDataType::Convert(Factor.FLiteralValue, Factor.FDataType, converted, type, true);
    } catch (const EBdxEngine&) {
      throw;
    } catch (const Exception&) {
      RaiseLiteralConversion(Factor, *type);
    }
  }
  // The literal is replaced in place, value and type together.
  Factor.FLiteralValue = std::move(converted);
  Factor.FDataType = type;
}

void PrepareSimpleFactor(TBdxSimpleFactor& Factor, const TBdxSqlPrepareContext& Context,
                         const TBdxExpression* Reference) {
  switch (Factor.FType) {
    case sftLiteral:
      PrepareLiteral(Factor, Reference);
      break;
    case sftExpression:
      PrepareExpression(*Factor.FExpression, Context);
      Factor.FDataType = Factor.FExpression->FDataType;
      break;
    case sftColumn:
      BindColumn(Factor, Context);
      break;
    case sftParameter: {
      // Without a variable list a parameter cannot be bound; error 50 names it with its colon.
      if (!Factor.FVariables) throw EBdxEngine(50, Utf8(u":" + Factor.FParameterName));
      TBdxSqlVariable& variable = Factor.FVariables->FindOrAdd(Factor.FParameterName);
      // The first occurrence that has a reference fixes the parameter's type for all later ones. A
      // parameter that has neither a type nor a reference keeps a null type and fails below with
      // 144.
      if (!variable.FDataType) variable.FDataType = ReferenceType(Reference);
      Factor.FVariable = &variable;
      Factor.FDataType = variable.FDataType;
      break;
    }
    case sftOuterReference:
      Factor.FDataType = Factor.FVariable ? Factor.FVariable->FDataType : nullptr;
      break;
    // FDataType stays whatever the query that runs the sub-query has set.
    case sftSubQuery:
      // Typed by the query that runs the sub-query; without it there is no value.
      if (!Factor.FEvaluateSubQuery) throw EBdxEngine(187, Utf8(Factor.GetSqlText()));
      break;
    case sftFunction:
      PrepareFunction(*Factor.FSqlFunction, Context);
      Factor.FDataType = Factor.FSqlFunction->FResultType;
      break;
    case sftUnknown:
      throw EBdxEngine(50, Utf8(Factor.FColumnNameOrLiteral));
  }
  // Every factor must end up typed. An untyped one is 144, named by its parameter with a colon, or
  // else by its SQL.
  if (!Factor.FDataType) {
    throw EBdxEngine(144, Utf8(Factor.FType == sftParameter ? u":" + Factor.FParameterName
                                                            : Factor.GetSqlText()));
  }
}

void PrepareFactor(TBdxFactor& Factor, const TBdxSqlPrepareContext& Context,
                   const TBdxExpression* Reference) {
  // Only simple factors receive the reference. A CASE is prepared without one, and any other
  // factor class is 187.
  if (auto* simple = dynamic_cast<TBdxSimpleFactor*>(&Factor)) {
    PrepareSimpleFactor(*simple, Context, Reference);
  } else if (auto* caseOperation = dynamic_cast<TBdxSqlCaseOperation*>(&Factor)) {
    PrepareCase(*caseOperation, Context);
  } else {
    throw EBdxEngine(187, Utf8(Factor.GetSqlText()));
  }
  // The unary minus is checked against the factor's type now, so -'abc' fails at prepare time with
  // 44 rather than on the first row.
  if (Factor.FSign == sfsMinus && !Factor.FDataType->GetResultDataType(duoMinus)) {
    throw EBdxEngine(44, Utf8(u"-" + Factor.FDataType->SqlName()));
  }
}

// Links after the first keep the type of the running value after their step; the first
// link keeps the type of the whole chain.
void PrepareTerm(TBdxTerm& Term, const TBdxSqlPrepareContext& Context,
                 const TBdxExpression* Reference) {
  // Only the first factor gets the reference. In :p * 2 = Qty the parameter takes Qty's type, but
  // in 2 * :p it gets none.
  PrepareFactor(*Term.FFactor, Context, Reference);
  const TBdxDataType* type = Term.FFactor->FDataType;
  for (TBdxTerm* link = &Term; link->FTerm; link = link->FTerm.get()) {
    TBdxTerm& next = *link->FTerm;
    PrepareFactor(*next.FFactor, Context, nullptr);
    // For a INTEGER * b FLOAT * c, b's link holds the integer-times-float type and c's link the
    // type of that times c; the term takes the last.
    type = ResultTypeOf(link->FOperator, type, next.FFactor->FDataType);
    next.FDataType = type;
  }
  Term.FDataType = type;
}

void PrepareExpressionWith(TBdxExpression& Expression, const TBdxSqlPrepareContext& Context,
                           const TBdxExpression* Reference) {
  // Cleared first so that a prepare failing below leaves the flag false.
  Expression.FIntegerPath = false;
  // The reference reaches the first term only when the expression has no further links, so in :p +
  // 1 = Qty the parameter is untyped.
  PrepareTerm(*Expression.FTerm, Context, Expression.FExpression ? nullptr : Reference);
  const TBdxDataType* type = Expression.FTerm->FDataType;
  bool inverted = false;
  for (TBdxExpression* link = &Expression; link->FExpression; link = link->FExpression.get()) {
    TBdxExpression& next = *link->FExpression;
    PrepareTerm(*next.FTerm, Context, nullptr);
    // The chain nests to the right: 10 - (3 + 2) is one minus link followed by a plus link.
    // Walking it left to right, a minus flips every following operator: 10 - 3 = 7, then the plus
    // becomes minus, giving 7 - 2 = 5, the value of the nested tree.
    TBdxDataBinaryOperator op = inverted ? Inverted(link->FOperator) : link->FOperator;
    if (link->FOperator == dboMinus) inverted = !inverted;
    type = ResultTypeOf(op, type, next.FTerm->FDataType);
    next.FDataType = type;
  }
  Expression.FDataType = type;
  // The integer path is decided after all link types are known, since TakesIntegerPath reads them.
  Expression.FIntegerPath = TakesIntegerPath(Expression);
}

// A signed literal such as -5 does not count, so it is prepared without a reference.
bool IsLiteralOrParameter(const TBdxExpression* Expression) {
  if (!Expression) return false;
  const TBdxFactor* factor = Expression->SingleFactor();
  return factor && factor->FSign == sfsNone && (factor->IsLiteral() || factor->GetIsParam());
}

// An untyped NULL operand passes as a string.
void RequireString(const TBdxExpression& Operand) {
  if (!IsStringType(Operand.FDataType) && Operand.FDataType->ColumnType() != ctNull) {
    throw EBdxEngine(44, Utf8(Operand.FDataType->SqlName() + u"-> String"));
  }
}

void RequireComparable(const TBdxExpression& A, const TBdxExpression& B) {
  if (!TBdxDataType::CanCompare(A.FDataType, B.FDataType)) TypeMismatch(A.FDataType, B.FDataType);
}

// Filters with jokers: string column = 'text*' becomes string column LIKE 'text%'.
void ApplyJoker(TBdxBooleanFactor& Factor) {
  if (Factor.FComparisonOperator != tcoEqual || !Factor.FExpressionRight) return;
  const TBdxFactor* column = Factor.FExpressionLeft->SingleFactor();
  auto* literal = dynamic_cast<TBdxSimpleFactor*>(Factor.FExpressionRight->SingleFactor());
  if (!column || !column->IsColumnName() || column->FSign != sfsNone) return;
  if (!IsStringType(Factor.FExpressionLeft->FDataType)) return;
  if (!literal || !literal->IsLiteral() || literal->FSign != sfsNone) return;
  if (!IsStringType(literal->FDataType)) return;
  std::u16string& text = literal->FColumnNameOrLiteral;
  if (text.empty() || text.back() != u'*') return;
  text.back() = u'%';
  literal->FDataType->SetWideString(literal->FLiteralValue, text);
  Factor.FComparisonOperator = tcoLike;
}

// The same string type under the collation without its case sensitivity, or null when the
// type is no string or ignores letter case already.
const TBdxDataType* CaseInsensitiveVariant(const TBdxDataType* Type) {
  if (!IsStringType(Type)) return nullptr;
  auto* string = static_cast<const TBdxStringType*>(Type);
  if ((string->CompareOptions() & coCaseSensitive) == 0) return nullptr;
  std::u16string name = string->CollationName(), accent;
  auto endsWith = [&](std::u16string_view Suffix) {
    return name.size() >= Suffix.size() &&
           SameAsciiText(std::u16string_view(name).substr(name.size() - Suffix.size()), Suffix);
  };
  if (endsWith(u"_AS") || endsWith(u"_AI")) {
    accent = name.substr(name.size() - 3);
    name.resize(name.size() - 3);
  }
  if (endsWith(u"_CS") || endsWith(u"_CI")) name.resize(name.size() - 3);
  if (name.empty()) name = u"Brindex";
  return GetStringType(Type->ColumnType(), string->MaxLength(), name + u"_CI" + accent,
                       Type->Nullable(), Type->Level());
}

// Comparisons whose operands all take the integer path compare 64-bit integers.
bool ComparesIntegers(const TBdxBooleanFactor& Factor, const std::vector<TBdxExpression*>& Others) {
  switch (Factor.FComparisonOperator) {
    case tcoLike:
    case tcoHas:
      return false;
    default:
      break;
  }
  // A case-insensitive compare type means string collation, so the integer path is out.
  if (Factor.FCompareType || !Factor.FExpressionLeft->FIntegerPath) return false;
  for (const TBdxExpression* other : Others) {
    if (!other->FIntegerPath) return false;
  }
  return true;
}

void PrepareBooleanFactor(TBdxBooleanFactor& Factor, const TBdxSqlPrepareContext& Context) {
  // The options are copied onto the factor for every kind of factor, including nested ones.
  Factor.FOptions = Context.Options;
  Factor.FIntegerOperands = false;
  // A parenthesized condition is only a nested search condition; its factors are prepared through
  // it.
  if (Factor.FSearchCondition) return PrepareSearchCondition(*Factor.FSearchCondition, Context);
  if (auto* sub = dynamic_cast<TBdxSqlSubQueryComparison*>(&Factor)) {
    // The sub-query itself is run by the query that owns the condition.
    if (!sub->FEvaluate) throw EBdxEngine(187, Utf8(Factor.GetSqlText()));
    if (sub->FExpressionLeft) PrepareExpression(*sub->FExpressionLeft, Context);
    return;
  }
  switch (Factor.FComparisonOperator) {
    case tcoIsNull:
    case tcoIsNotNull:
      PrepareExpression(*Factor.FExpressionLeft, Context);
      Factor.FIntegerOperands = Factor.FExpressionLeft->FIntegerPath;
      return;
    case tcoContains:
    case tcoFullTextRank:
      throw EBdxEngine(187, "full-text search: " + Utf8(Factor.GetSqlText()));
    case tcoExists:
    case tcoNone:
      throw EBdxEngine(187, Utf8(Factor.GetSqlText()));
    default:
      break;
  }
  TBdxExpression& left = *Factor.FExpressionLeft;
  std::vector<TBdxExpression*> others;
  if (Factor.FExpressionRight) others.push_back(Factor.FExpressionRight.get());
  if (Factor.FExpressionRightEx) others.push_back(Factor.FExpressionRightEx.get());
  if (Factor.FValueSet) {
    for (auto& item : Factor.FValueSet->FExpressions) others.push_back(item.get());
  }
  // Operands that are not literals or parameters first; then every literal or parameter
  // takes the other side as its reference (all right operands refer to the left one).
  bool leftLater =
      IsLiteralOrParameter(&left) && !others.empty() && !IsLiteralOrParameter(others.front());
  if (!leftLater) PrepareExpression(left, Context);
  for (TBdxExpression* other : others) {
    if (!IsLiteralOrParameter(other)) PrepareExpression(*other, Context);
  }
  // The joker runs while the right literal still has its parsed type, so the rewritten text is
  // converted with the others below.
  if ((Context.Options & tpoUseJokers) && !leftLater) ApplyJoker(Factor);
  bool textMatch = Factor.FComparisonOperator == tcoLike || Factor.FComparisonOperator == tcoHas;
  // The left side is checked here, before any literal takes its type, so a non-string column is
  // reported with its own type.
  if (textMatch && !leftLater) RequireString(left);
  if (leftLater) PrepareExpressionWith(left, Context, others.front());
  for (TBdxExpression* other : others) {
    if (IsLiteralOrParameter(other)) PrepareExpressionWith(*other, Context, &left);
  }
  Factor.FCompareType = nullptr;
  switch (Factor.FComparisonOperator) {
    case tcoLike:
    case tcoHas:
      RequireString(left);
      for (TBdxExpression* other : others) RequireString(*other);
      break;
    default:
      for (TBdxExpression* other : others) RequireComparable(left, *other);
      // The case-insensitive variant comes from the left side's type alone. It stays null for
      // non-strings and for collations that already ignore case.
      if (Context.Options & tpoCaseInsensitive) {
        Factor.FCompareType = CaseInsensitiveVariant(left.FDataType);
      }
      break;
  }
  Factor.FIntegerOperands = ComparesIntegers(Factor, others);
}

// --- Computing ------------------------------------------------------------------------

void CalculateFactor(TBdxFactor& Factor, TBdxDataValue& Value, TBdxRelationIdxSet& Relations);

// Reads a column of the source's current record and marks the source's relation index, taken in
// its low 8 bits, in Relations. It marks it even for a NULL, so callers know what the value
// depended on.
void ReadColumn(TBdxSimpleFactor& Factor, TBdxDataValue& Value, TBdxRelationIdxSet& Relations) {
  TBdxSqlRowSource& source = *Factor.FRowSource;
  TBdxRelation& relation = source.GetRelation();
  Relations.set(static_cast<size_t>(source.GetRltnIdx() & 0xFF));
  if (source.IsNullRow()) return Factor.FDataType->GetNullableType(true)->SetNull(Value);
  const uint8_t* buffer = source.GetRecordBuffer();
  if (!buffer) throw EBdxEngine(161);
  int fieldNo = Factor.FFieldNo;
  int16_t code = Factor.FDataType->ColumnType();
  if (code == ctMemo || code == ctWideMemo) {
    // A memo without a block has no text and reads as NULL.
    if (relation.GetBlockIdx(buffer, fieldNo) <= 0) {
      return Factor.FDataType->GetNullableType(true)->SetNull(Value);
    }
    if (code == ctMemo) {
      // The text's buffer is kept by the thread for the next record (up to 1 MB).
      thread_local std::string text;
      // A negative result is the negated engine error code. The value is set only on success, and
      // the buffer is trimmed before any throw, so a failed read still gives back a large buffer.
      int16_t result = relation.ReadMemoString(buffer, fieldNo, text);
      if (result >= 0) Factor.FDataType->SetAnsiString(Value, text);
      // 1 << 20 is 1,048,576 bytes. Any capacity above that is released rather than kept for the
      // next record.
      if (text.capacity() > (size_t{1} << 20)) std::string().swap(text);
      if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result));
      return;
    }
    std::u16string text;
    int16_t result = relation.ReadMemoText(buffer, fieldNo, text);
    if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result));
    return Factor.FDataType->SetWideString(Value, text);
  }
  const TBdxDataType* columnType = relation.GetDataType(fieldNo);
  // When the bound type is the column's own, the value is read straight in; the nullable variant
  // bound for a source that can have no row needs the copy below.
  if (columnType == Factor.FDataType) return relation.GetValue(buffer, fieldNo, Value);
  // The column is typed nullable here (its source may stand on no record).
  TBdxDataValue stored;
  relation.GetValue(buffer, fieldNo, stored);
  Factor.FDataType->Assign(Value, stored, columnType);
}

void CalculateSimpleFactor(TBdxSimpleFactor& Factor, TBdxDataValue& Value,
                           TBdxRelationIdxSet& Relations) {
  switch (Factor.FType) {
    case sftLiteral:
      // The literal, converted at prepare time, is copied for each row.
      Value = Factor.FLiteralValue;
      return;
    case sftExpression:
      return CalculateExpression(*Factor.FExpression, Value, Relations);
    case sftColumn:
      return ReadColumn(Factor, Value, Relations);
    case sftFunction:
      return CalculateFunction(*Factor.FSqlFunction, Value, Relations);
    case sftParameter:
    case sftOuterReference: {
      TBdxSqlVariable* variable = Factor.FVariable;
      // A parameter or outer reference without a value is 161, with its name and a colon appended
      // to the message.
      if (!variable || variable->FValue.IsEmpty() || !variable->FDataType) {
        std::u16string name = u":" + (variable ? variable->FName : Factor.FParameterName);
        throw EBdxEngine::CreateMsg(161,
                                    std::string(EngineMessageText(161)) + " (" + Utf8(name) + ")");
      }
      if (variable->FDataType == Factor.FDataType) {
        Value = variable->FValue;
        return;
      }
      // The variable may have been typed by another occurrence, so its value is converted to this
      // factor's type.
      TBdxDataType::Convert(variable->FValue, variable->FDataType, Value, Factor.FDataType, true);
      return;
    }
    case sftSubQuery:
      return Factor.FEvaluateSubQuery(Value, Relations);
    default:
      throw EBdxEngine(187, Utf8(Factor.GetSqlText()));
  }
}

void CalculateFactor(TBdxFactor& Factor, TBdxDataValue& Value, TBdxRelationIdxSet& Relations) {
  // A factor is a simple factor or a CASE (the only two factor classes).
  if (Factor.GetIsCaseOperation()) {
    CalculateCase(static_cast<TBdxSqlCaseOperation&>(Factor), Value, Relations);
  } else {
    CalculateSimpleFactor(static_cast<TBdxSimpleFactor&>(Factor), Value, Relations);
  }
  // An empty value means nothing produced a result; that is 161.
  if (Value.IsEmpty()) throw EBdxEngine(161);
  if (Factor.FSign != sfsMinus) return;
  const TBdxDataType* type = Factor.FDataType;
  // The negation of the smallest 64-bit integer has no 64-bit result, so it is reported as 43
  // before calculating.
  if (IsIntegerType(type) && !type->IsNull(Value) &&
      type->GetInteger(Value) == std::numeric_limits<int64_t>::min()) {
    throw EBdxEngine(43, Utf8(Factor.GetSqlText()));
  }
  TBdxDataValue negated;
  try {
    // The sign applies after the factor's value is computed. A narrower type that cannot hold the
    // negation raises 81, which becomes 43.
    type->CalculateWith(duoMinus, negated, Value, type);
  } catch (const EBdxEngine& e) {
    if (e.Code() == 81) throw EBdxEngine(43, Utf8(Factor.GetSqlText()));
    throw;
  }
  Value = std::move(negated);
}

void CalculateTerm(TBdxTerm& Term, TBdxDataValue& Value, TBdxRelationIdxSet& Relations) {
  CalculateFactor(*Term.FFactor, Value, Relations);
  const TBdxDataType* type = Term.FFactor->FDataType;
  for (TBdxTerm* link = &Term; link->FTerm; link = link->FTerm.get()) {
    TBdxTerm& next = *link->FTerm;
    // Each following factor's value is kept on its link node and reused from row to row.
    CalculateFactor(*next.FFactor, next.FValue, Relations);
    TBdxDataValue result;
    CalculateStep(link->FOperator, Value, type, next.FValue, next.FFactor->FDataType, result,
                  next.FDataType, Term);
    Value = std::move(result);
    type = next.FDataType;
  }
}

// --- Conditions -----------------------------------------------------------------------

TBdxTruth Not(TBdxTruth Value) {
  switch (Value) {
    case TBdxTruth::True:
      return TBdxTruth::False;
    case TBdxTruth::False:
      return TBdxTruth::True;
    default:
      return TBdxTruth::Unknown;
  }
}

TBdxTruth Truth(bool Value) {
  return Value ? TBdxTruth::True : TBdxTruth::False;
}

TBdxTruth CompareWith(TBdxComparisonOperator Op, int Comparison) {
  // Comparing with a NULL gives unknown for every operator; tcoIn counts as equality, and
  // operators without a rule here also give unknown.
  if (Comparison == kCompareNotComparable) return TBdxTruth::Unknown;
  switch (Op) {
    case tcoEqual:
    case tcoIn:
      return Truth(Comparison == kCompareEqual);
    case tcoUnequal:
      return Truth(Comparison != kCompareEqual);
    case tcoLess:
      return Truth(Comparison == kCompareLess);
    case tcoLessOrEqual:
      return Truth(Comparison != kCompareGreater);
    case tcoGreater:
      return Truth(Comparison == kCompareGreater);
    case tcoGreaterOrEqual:
      return Truth(Comparison != kCompareLess);
    default:
      return TBdxTruth::Unknown;
  }
}

// LIKE through the factor's compiled pattern, compiled again only when the pattern's
// value changes (a parameter, or a column on the right).
bool Like(TBdxBooleanFactor& Factor, const TBdxDataType* LeftType) {
  const TBdxDataType* rightType = Factor.FExpressionRight->FDataType;
  const TBdxDataValue& left = Factor.FLeftValue;
  const TBdxDataValue& right = Factor.FRightValue;
  if (LeftType->IsNull(left) || rightType->IsNull(right)) return false;
  if (!IsStringType(LeftType) || !IsStringType(rightType)) return false;
  auto& valueType = static_cast<const TBdxStringType&>(*LeftType);
  auto& patternType = static_cast<const TBdxStringType&>(*rightType);
  const char16_t escape = Factor.FLikeEscapeChar;
  if (!Factor.FLikeMatcher || !Factor.FLikeMatcher->IsFor(valueType, patternType, right, escape))
    Factor.FLikeMatcher = std::make_shared<TBdxLikeMatcher>(valueType, patternType, right, escape);
  return Factor.FLikeMatcher->Matches(left);
}

// A plain, case-sensitive substring search over the text, whatever the collation: 'abcdef' has
// 'cd'. An empty needle is false.
bool Has(const TBdxDataType* LeftType, const TBdxDataValue& Left, const TBdxDataType* RightType,
         const TBdxDataValue& Right) {
  if (LeftType->IsNull(Left) || RightType->IsNull(Right)) return false;
  if (!IsStringType(LeftType) || !IsStringType(RightType)) return false;
  std::u16string needle = static_cast<const TBdxStringType*>(RightType)->Text(Right);
  if (needle.empty()) return false;
  return static_cast<const TBdxStringType*>(LeftType)->Text(Left).find(needle) !=
         std::u16string::npos;
}

// BETWEEN, IN and the plain comparisons; Right compares the left operand with one right
// operand (kCompareLess ... kCompareNotComparable).
template <class CompareRight>
TBdxTruth CompareOperands(TBdxBooleanFactor& Factor, CompareRight Right) {
  switch (Factor.FComparisonOperator) {
    case tcoBetween: {
      // True only when left <= the first right operand and then left >= the second; the second is
      // computed only when the first check is true.
      TBdxTruth upper = CompareWith(tcoLessOrEqual, Right(*Factor.FExpressionRight));
      if (upper != TBdxTruth::True) return upper;
      return CompareWith(tcoGreaterOrEqual, Right(*Factor.FExpressionRightEx));
    }
    case tcoIn: {
      TBdxTruth result = TBdxTruth::False;
      // Stops at the first item that matches. An empty value set gives false.
      for (auto& item : Factor.FValueSet->FExpressions) {
        result = CompareWith(tcoEqual, Right(*item));
        if (result == TBdxTruth::True) break;
      }
      return result;
    }
    default:
      return CompareWith(Factor.FComparisonOperator, Right(*Factor.FExpressionRight));
  }
}

int CompareIntegers(bool PresentA, int64_t A, bool PresentB, int64_t B) {
  // A missing integer stands for NULL and makes the pair not comparable.
  if (!PresentA || !PresentB) return kCompareNotComparable;
  return A < B ? kCompareLess : A > B ? kCompareGreater : kCompareEqual;
}

// EvaluatePredicate of a factor marked FIntegerOperands.
TBdxTruth EvaluateIntegerPredicate(TBdxBooleanFactor& Factor, TBdxRelationIdxSet& Relations) {
  int64_t left = 0;
  // The left operand is computed once and reused for every right operand.
  const bool leftPresent = CalculateInteger(*Factor.FExpressionLeft, left, Relations);
  auto right = [&](TBdxExpression& Expression) {
    int64_t value = 0;
    const bool present = CalculateInteger(Expression, value, Relations);
    return CompareIntegers(leftPresent, left, present, value);
  };
  switch (Factor.FComparisonOperator) {
    case tcoIsNull:
      return Truth(!leftPresent);
    case tcoIsNotNull:
      return Truth(leftPresent);
    case tcoEqualNull: {
      int64_t value = 0;
      const bool present = CalculateInteger(*Factor.FExpressionRight, value, Relations);
      // Two NULLs are equal here, a single NULL is not, and two values compare as integers.
      if (!leftPresent || !present) return Truth(!leftPresent && !present);
      return Truth(left == value);
    }
    default:
      return CompareOperands(Factor, right);
  }
}

TBdxTruth EvaluatePredicate(TBdxBooleanFactor& Factor, TBdxRelationIdxSet& Relations) {
  TBdxExpression& left = *Factor.FExpressionLeft;
  // The left value is kept in the factor, where Like and the right lambda read it.
  CalculateExpression(left, Factor.FLeftValue, Relations);
  const TBdxDataType* leftType = left.FDataType;
  // The case-insensitive variant, when set, replaces only the left side's type in Compare.
  const TBdxDataType* compareType = Factor.FCompareType ? Factor.FCompareType : leftType;
  bool leftNull = leftType->IsNull(Factor.FLeftValue);
  auto right = [&](TBdxExpression& Expression) {
    CalculateExpression(Expression, Factor.FRightValue, Relations);
    return TBdxDataType::Compare(Factor.FLeftValue, compareType, Factor.FRightValue,
                                 Expression.FDataType);
  };
  switch (Factor.FComparisonOperator) {
    case tcoIsNull:
      return Truth(leftNull);
    case tcoIsNotNull:
      return Truth(!leftNull);
    case tcoEqualNull: {
      CalculateExpression(*Factor.FExpressionRight, Factor.FRightValue, Relations);
      bool rightNull = Factor.FExpressionRight->FDataType->IsNull(Factor.FRightValue);
      if (leftNull || rightNull) return Truth(leftNull && rightNull);
      return CompareWith(tcoEqual, right(*Factor.FExpressionRight));
    }
    case tcoLike:
      CalculateExpression(*Factor.FExpressionRight, Factor.FRightValue, Relations);
      return Truth(Like(Factor, leftType));
    case tcoHas:
      CalculateExpression(*Factor.FExpressionRight, Factor.FRightValue, Relations);
      return Truth(
          Has(leftType, Factor.FLeftValue, Factor.FExpressionRight->FDataType, Factor.FRightValue));
    default:
      return CompareOperands(Factor, right);
  }
}

TBdxTruth EvaluateBooleanFactor(TBdxBooleanFactor& Factor, TBdxRelationIdxSet& Relations) {
  TBdxTruth result;
  // The integer path is tried first, and FIsNot is applied last, whatever path gave the truth.
  if (Factor.FIntegerOperands) {
    result = EvaluateIntegerPredicate(Factor, Relations);
  } else if (Factor.FSearchCondition) {
    result = EvaluateSearchCondition(*Factor.FSearchCondition, Relations);
  } else if (auto* sub = dynamic_cast<TBdxSqlSubQueryComparison*>(&Factor); sub && sub->FEvaluate) {
    int truth = sub->FEvaluate(Relations);
    // The sub-query's evaluator answers 1 for true, 0 for false and anything else for unknown.
    result = truth == 1 ? TBdxTruth::True : truth == 0 ? TBdxTruth::False : TBdxTruth::Unknown;
  } else {
    result = EvaluatePredicate(Factor, Relations);
  }
  return Factor.FIsNot ? Not(result) : result;
}

// AND from the left: a false factor ends the chain, and then only its relations count.
TBdxTruth EvaluateBooleanTerm(TBdxBooleanTerm& Term, TBdxRelationIdxSet& Relations) {
  // A lone factor's relations count whatever its truth.
  if (!Term.FBooleanTerm) return EvaluateBooleanFactor(*Term.FBooleanFactor, Relations);
  TBdxTruth result = TBdxTruth::True;
  TBdxRelationIdxSet all;
  // In A AND B AND C with B false, only A's and B's relations are reported and C is not evaluated.
  // An unknown factor makes the result unknown unless a later one is false.
  for (TBdxBooleanTerm* link = &Term; link; link = link->FBooleanTerm.get()) {
    TBdxRelationIdxSet own;
    TBdxTruth value = EvaluateBooleanFactor(*link->FBooleanFactor, own);
    if (value == TBdxTruth::False) {
      // Only the false factor's own relations are added; those of the earlier true factors are
      // dropped.
      Relations |= own;
      return TBdxTruth::False;
    }
    all |= own;
    if (value == TBdxTruth::Unknown) result = TBdxTruth::Unknown;
  }
  Relations |= all;
  return result;
}

}  // namespace

// Without a reference, an untyped literal keeps its type and a parameter with no type yet fails
// with 144.
void PrepareExpression(TBdxExpression& Expression, const TBdxSqlPrepareContext& Context) {
  PrepareExpressionWith(Expression, Context, nullptr);
}

void PrepareExpressionAs(TBdxExpression& Expression, const TBdxSqlPrepareContext& Context,
                         const TBdxDataType* UntypedAs) {
  if (!UntypedAs) return PrepareExpressionWith(Expression, Context, nullptr);
  // A bare expression carrying only the type acts as the reference, for untyped NULLs and untyped
  // parameters. The parameters keep the type pointer, not this local expression, which ends with
  // the call.
  TBdxExpression reference;
  reference.FDataType = UntypedAs;
  PrepareExpressionWith(Expression, Context, &reference);
}

void PrepareSearchCondition(TBdxSearchCondition& Condition, const TBdxSqlPrepareContext& Context) {
  // Walks the OR links and, within each, the AND links, preparing every factor in order without
  // recursion.
  for (TBdxSearchCondition* orLink = &Condition; orLink; orLink = orLink->FSearchCondition.get()) {
    for (TBdxBooleanTerm* andLink = orLink->FBooleanTerm.get(); andLink;
         andLink = andLink->FBooleanTerm.get()) {
      PrepareBooleanFactor(*andLink->FBooleanFactor, Context);
    }
  }
}

void CalculateExpression(TBdxExpression& Expression, TBdxDataValue& Value,
                         TBdxRelationIdxSet& Relations) {
  // A lone factor keeps the general path: a column's value then refers to its field.
  if (Expression.FIntegerPath && (Expression.FExpression || Expression.FTerm->FTerm)) {
    int64_t integer = 0;
    const bool present = CalculateInteger(Expression, integer, Relations);
    // Clears any prior contents of Value before the integer is stored.
    Value.InitValue();  // never written through a reference into a record
    if (present) {
      Expression.FDataType->SetInteger(Value, integer);
    } else {
      Expression.FDataType->SetNull(Value);
    }
    return;
  }
  CalculateTerm(*Expression.FTerm, Value, Relations);
  const TBdxDataType* type = Expression.FTerm->FDataType;
  bool inverted = false;
  for (TBdxExpression* link = &Expression; link->FExpression; link = link->FExpression.get()) {
    TBdxExpression& next = *link->FExpression;
    // Each term's value is kept on its link node and reused from row to row.
    CalculateTerm(*next.FTerm, next.FIntermediateValue, Relations);
    TBdxDataBinaryOperator op = inverted ? Inverted(link->FOperator) : link->FOperator;
    if (link->FOperator == dboMinus) inverted = !inverted;
    TBdxDataValue result;
    CalculateStep(op, Value, type, next.FIntermediateValue, next.FTerm->FDataType, result,
                  next.FDataType, Expression);
    Value = std::move(result);
    type = next.FDataType;
  }
  // A step that produced no value is 161, as for a factor.
  if (Value.IsEmpty()) throw EBdxEngine(161);
}

// OR from the left: a true term ends the chain, and then only its relations count.
TBdxTruth EvaluateSearchCondition(TBdxSearchCondition& Condition, TBdxRelationIdxSet& Relations) {
  // A lone term's relations count whatever its truth.
  if (!Condition.FSearchCondition) return EvaluateBooleanTerm(*Condition.FBooleanTerm, Relations);
  // In A OR B OR C with B true, only A's and B's relations are reported and C is not evaluated. An
  // unknown term makes the result unknown unless a later one is true.
  TBdxTruth result = TBdxTruth::False;
  TBdxRelationIdxSet all;
  for (TBdxSearchCondition* link = &Condition; link; link = link->FSearchCondition.get()) {
    TBdxRelationIdxSet own;
    TBdxTruth value = EvaluateBooleanTerm(*link->FBooleanTerm, own);
    if (value == TBdxTruth::True) {
      Relations |= own;
      return TBdxTruth::True;
    }
    all |= own;
    if (value == TBdxTruth::Unknown) result = TBdxTruth::Unknown;
  }
  Relations |= all;
  return result;
}

bool EvaluateSearchCondition(TBdxSearchCondition& Condition) {
  TBdxRelationIdxSet relations;
  // Unknown counts as not satisfied, so a row whose condition is unknown is treated like a false
  // one.
  return EvaluateSearchCondition(Condition, relations) == TBdxTruth::True;
}

}  // namespace brindex
