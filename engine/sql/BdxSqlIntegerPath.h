// The integer path of evaluation: an expression whose factors are integer columns, integer
// literals and such expressions in parentheses, joined by +, -, *, DIV and MOD into integer
// results, is computed on 64-bit integers, with no value objects between its nodes. Its
// results, NULLs, range checks and errors are those of the general path.
#pragma once

#include <cstdint>

#include "BdxExpression.h"

namespace brindex {

// SmallInt, Byte, RecordId, Link, Integer and BigInt (not Boolean).
bool IsIntegerType(const TBdxDataType* Type);

// A Op B for +, -, *, DIV and MOD on 64-bit integers: false when the result has no 64-bit
// value (overflow), else true and the result in R. Raises 178 for a zero divisor.
bool IntegerStep(TBdxDataBinaryOperator Op, int64_t A, int64_t B, int64_t& R);

// Whether a prepared expression can take the integer path; parenthesised expressions in
// it are prepared (and marked in FIntegerPath) before it.
bool TakesIntegerPath(const TBdxExpression& Expression);

// Computes an expression marked FIntegerPath: false for NULL, else true and the value in
// Result. Every column read adds its relation index to Relations. Raises 43 when a step
// leaves its result type's range, 161 for a source without a record, 178 for a zero
// divisor.
bool CalculateInteger(TBdxExpression& Expression, int64_t& Result, TBdxRelationIdxSet& Relations);

}  // namespace brindex
