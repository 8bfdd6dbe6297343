// The function library of BrindexSQL: result types, NULL rules and values of the built-in
// functions, CAST, CURRENTRECORDID and CASE, and the running values of the aggregates
// (MAX, MIN, SUM, AVG, COUNT, FIRST, LAST) with the tree-wide reset and accumulate steps.
#pragma once

#include "BdxSqlEvaluation.h"
#include "BdxSqlFunction.h"

namespace brindex {

// Prepares the arguments (an untyped parameter or NULL literal takes the column type the
// function expects at its position; where it expects none, 44 "Unknown parameter type")
// and fixes FResultType. Raises 44 for arguments of the wrong type, 88 for
// CURRENTRECORDID of a table that is not open, 187 for full-text functions.
void PrepareFunction(TBdxFunction& Function, const TBdxSqlPrepareContext& Context);
// Text with every occurrence of Search replaced (Text itself for an empty Search).
std::u16string ReplaceAll(std::u16string Text, const std::u16string& Search,
                          const std::u16string& Replacement);
// The function's value of type FResultType. An aggregate gives the result of the rows
// accumulated since its last reset (COUNT 0 and the others NULL when there were none).
void CalculateFunction(TBdxFunction& Function, TBdxDataValue& Value, TBdxRelationIdxSet& Relations);

// CASE: the type is the common super type of the THEN branches (else 44 "a->b"); the value
// is the first THEN whose WHEN is true, else the ELSE, else 161.
void PrepareCase(TBdxSqlCaseOperation& Case, const TBdxSqlPrepareContext& Context);
void CalculateCase(TBdxSqlCaseOperation& Case, TBdxDataValue& Value, TBdxRelationIdxSet& Relations);

// Grouping over a prepared tree (an expression, a condition or a whole select list): reset
// every aggregate in it before a group, accumulate the current row of the bound row
// sources into every aggregate for each row of the group, then read the group's results
// with CalculateExpression / EvaluateSearchCondition. Sub-queries are not entered.
void ResetAggregations(TBdxSqlNode& Tree);
void CalcAggregations(TBdxSqlNode& Tree);

// The SQL type of a column definition (the target of CAST) as a value type of level 6.
const TBdxDataType* SqlDefinitionType(const TBdxSqlColumnDefinition& Definition);

}  // namespace brindex
