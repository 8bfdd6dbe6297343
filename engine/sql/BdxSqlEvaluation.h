// Binding ("preparing") expression and search-condition trees to the rows of open
// relations and computing them row by row: arithmetic with its result types and range
// checks, comparisons with NULL, three-valued AND/OR/NOT, BETWEEN, IN, LIKE and HAS.
#pragma once

#include <cstdint>

#include "BdxExpression.h"
#include "BdxSqlRowSource.h"

namespace brindex {

class TBdxServices;

// The result of a condition.
enum class TBdxTruth : uint8_t { False, True, Unknown };

struct TBdxSqlPrepareContext {
  TBdxSqlRowSources Sources;  // ascending relation indexes
  // The session; when none is given, the session of the first source counts.
  TBdxServices* Services = nullptr;
  TBdxPrepareOptions Options = 0;
  TBdxOuterReferenceCallback OuterReferenceCallback = nullptr;
  void* UserData = nullptr;
};

// Bind the tree: columns to row sources, parameters to variables, literals converted to
// the type of what they are compared with; result types fixed. Raises EBdxEngine 44, 50,
// 144 and the literal conversion errors; a failure leaves the tree to its owner.
void PrepareExpression(TBdxExpression& Expression, const TBdxSqlPrepareContext& Context);
void PrepareSearchCondition(TBdxSearchCondition& Condition, const TBdxSqlPrepareContext& Context);
// PrepareExpression; when UntypedAs is given, an expression that is a lone untyped
// parameter or literal (NULL) takes that type.
void PrepareExpressionAs(TBdxExpression& Expression, const TBdxSqlPrepareContext& Context,
                         const TBdxDataType* UntypedAs);

// The value of a prepared expression, of its type FDataType. Every column read adds the
// relation index of its row source to Relations. Raises 43 on overflow, 161 for an
// expression without a value, 178 for a division by zero.
void CalculateExpression(TBdxExpression& Expression, TBdxDataValue& Value,
                         TBdxRelationIdxSet& Relations);
TBdxTruth EvaluateSearchCondition(TBdxSearchCondition& Condition, TBdxRelationIdxSet& Relations);
// True only when the condition is true.
bool EvaluateSearchCondition(TBdxSearchCondition& Condition);

}  // namespace brindex
