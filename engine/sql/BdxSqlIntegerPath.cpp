// The integer path of evaluation. Every operand is computed even when an earlier one is
// NULL, as on the general path, so that the same errors arise in the same order.
#include "BdxSqlIntegerPath.h"

#include <limits>

#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxRelation.h"
#include "BdxSqlRowSource.h"
#include "qwText.h"

namespace brindex {

namespace {

const TBdxIntegerType& Integers(const TBdxDataType* Type) {
  return static_cast<const TBdxIntegerType&>(*Type);
}

template <class Node>
[[noreturn]] void OutOfRange(const Node& Source) {
  throw EBdxEngine(43, Utf16ToUtf8(Source.GetSqlText()));
}

// A Op B into the range of ResultType.
template <class Node>
int64_t Step(TBdxDataBinaryOperator Op, int64_t A, int64_t B, const TBdxDataType* ResultType,
             const Node& Source) {
  int64_t r = 0;
  const bool overflow = !IntegerStep(Op, A, B, r);
  const TBdxIntegerType& type = Integers(ResultType);
  if (overflow || r < type.Minimum() || r > type.Maximum()) OutOfRange(Source);
  return r;
}

bool ColumnValue(const TBdxSimpleFactor& Factor, int64_t& Value, TBdxRelationIdxSet& Relations) {
  TBdxSqlRowSource& source = *Factor.FRowSource;
  Relations.set(static_cast<size_t>(source.GetRltnIdx() & 0xFF));
  if (source.IsNullRow()) return false;
  const uint8_t* buffer = source.GetRecordBuffer();
  if (!buffer) throw EBdxEngine(161);
  const TBdxRelation& relation = source.GetRelation();
  // The column is looked up for every record (a restructured table has new definitions),
  // through the inline accessors: this runs for every column of every record.
  const TBdxColumnDefs& columns = relation.ColumnDefs();
  if (Factor.FFieldNo < 1 || Factor.FFieldNo > columns.Count()) {
    relation.GetColumnDef(Factor.FFieldNo);  // raises the general path's error
  }
  const TBdxColumnDef& column = columns[Factor.FFieldNo - 1];
  const TBdxDataType* columnType = column.DataType();
  if (columnType == Factor.FDataType ||
      columnType->ColumnType() == Factor.FDataType->ColumnType()) {
    return Integers(columnType).ReadImage(buffer + column.Position(), Value);
  }
  // The column changed its type since binding: converted as the general path does.
  TBdxDataValue stored, converted;
  relation.GetValue(buffer, Factor.FFieldNo, stored);
  Factor.FDataType->Assign(converted, stored, columnType);
  if (Factor.FDataType->IsNull(converted)) return false;
  Value = Factor.FDataType->GetInteger(converted);
  return true;
}

bool FactorValue(const TBdxFactor& Factor, int64_t& Value, TBdxRelationIdxSet& Relations) {
  // Only simple factors take the integer path.
  const auto& simple = static_cast<const TBdxSimpleFactor&>(Factor);
  bool present;
  switch (simple.FType) {
    case sftLiteral:
      present = Integers(simple.FDataType).ReadImage(simple.FLiteralValue.Bytes(), Value);
      break;
    case sftColumn:
      present = ColumnValue(simple, Value, Relations);
      break;
    default:  // sftExpression
      present = CalculateInteger(*simple.FExpression, Value, Relations);
      break;
  }
  if (!present || Factor.FSign != sfsMinus) return present;
  const TBdxIntegerType& type = Integers(Factor.FDataType);
  if (Value == std::numeric_limits<int64_t>::min() || -Value < type.Minimum() ||
      -Value > type.Maximum()) {
    OutOfRange(Factor);
  }
  Value = -Value;
  return true;
}

bool TermValue(const TBdxTerm& Term, int64_t& Value, TBdxRelationIdxSet& Relations) {
  bool present = FactorValue(*Term.FFactor, Value, Relations);
  for (const TBdxTerm* link = &Term; link->FTerm; link = link->FTerm.get()) {
    const TBdxTerm& next = *link->FTerm;
    int64_t operand = 0;
    present = FactorValue(*next.FFactor, operand, Relations) && present;
    if (present) Value = Step(link->FOperator, Value, operand, next.FDataType, Term);
  }
  return present;
}

bool IntegerFactor(const TBdxFactor& Factor) {
  if (Factor.GetIsCaseOperation() || !Factor.FDataType || !IsIntegerType(Factor.FDataType)) {
    return false;
  }
  const auto& simple = static_cast<const TBdxSimpleFactor&>(Factor);
  switch (simple.FType) {
    case sftLiteral:
      return !simple.FLiteralValue.IsEmpty() &&
             simple.FLiteralValue.ColumnType() == simple.FDataType->ColumnType();
    case sftColumn:
      return simple.FRowSource != nullptr;
    case sftExpression:
      return simple.FExpression && simple.FExpression->FIntegerPath;
    default:
      return false;
  }
}

bool IntegerOperator(TBdxDataBinaryOperator Op) {
  return Op == dboPlus || Op == dboMinus || Op == dboMultiply || Op == dboDiv || Op == dboMod;
}

bool IntegerTerm(const TBdxTerm& Term) {
  if (!Term.FDataType || !IsIntegerType(Term.FDataType)) return false;
  for (const TBdxTerm* link = &Term; link; link = link->FTerm.get()) {
    if (!IntegerFactor(*link->FFactor)) return false;
    if (!link->FTerm) break;
    const TBdxDataType* type = link->FTerm->FDataType;
    if (!IntegerOperator(link->FOperator) || !type || !IsIntegerType(type)) return false;
  }
  return true;
}

}  // namespace

bool IntegerStep(TBdxDataBinaryOperator Op, int64_t A, int64_t B, int64_t& R) {
  switch (Op) {
    case dboPlus:
      return !__builtin_add_overflow(A, B, &R);
    case dboMinus:
      return !__builtin_sub_overflow(A, B, &R);
    case dboMultiply:
      return !__builtin_mul_overflow(A, B, &R);
    default:  // dboDiv, dboMod
      if (B == 0) throw EBdxEngine(178);
      if (B == -1) {  // the smallest value has no negation
        if (Op == dboDiv && A == std::numeric_limits<int64_t>::min()) return false;
        R = Op == dboMod ? 0 : -A;
      } else {
        R = Op == dboDiv ? A / B : A % B;
      }
      return true;
  }
}

bool IsIntegerType(const TBdxDataType* Type) {
  // A boolean is stored as an integer but computes as a truth value.
  const int16_t code = Type->ColumnType();
  return code != ctBoolean && TBdxNumericType::IsIntegerCode(code);
}

bool TakesIntegerPath(const TBdxExpression& Expression) {
  if (!Expression.FDataType || !IsIntegerType(Expression.FDataType)) return false;
  for (const TBdxExpression* link = &Expression; link; link = link->FExpression.get()) {
    if (!link->FTerm || !IntegerTerm(*link->FTerm)) return false;
    if (!link->FExpression) break;
    const TBdxDataType* type = link->FExpression->FDataType;
    if (!IntegerOperator(link->FOperator) || !type || !IsIntegerType(type)) return false;
  }
  return true;
}

// The sum chain with the general path's inversion: the first operator of a rest that
// follows a minus is inverted.
bool CalculateInteger(TBdxExpression& Expression, int64_t& Result, TBdxRelationIdxSet& Relations) {
  bool present = TermValue(*Expression.FTerm, Result, Relations);
  bool inverted = false;
  for (const TBdxExpression* link = &Expression; link->FExpression;
       link = link->FExpression.get()) {
    const TBdxExpression& next = *link->FExpression;
    int64_t operand = 0;
    present = TermValue(*next.FTerm, operand, Relations) && present;
    TBdxDataBinaryOperator op = link->FOperator;
    if (inverted) op = op == dboPlus ? dboMinus : dboPlus;
    if (link->FOperator == dboMinus) inverted = !inverted;
    if (present) Result = Step(op, Result, operand, next.FDataType, Expression);
  }
  return present;
}

}  // namespace brindex
