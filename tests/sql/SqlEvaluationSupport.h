// Helpers of the evaluation tests: parsing an expression or condition text, preparing it
// without tables (or in a given context) and reading its value or truth as text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BdxError.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex::sqltest {

inline std::unique_ptr<TBdxExpression> ParseExpressionText(const std::string& Text) {
  TSqlParser parser;
  parser.SetStatementText(Utf8ToUtf16(Text));
  parser.InitParsing(nullptr);
  auto expression = parser.ParseExpression();
  parser.ParseEnd();
  return expression;
}

inline std::unique_ptr<TBdxSearchCondition> ParseConditionText(const std::string& Text) {
  TSqlParser parser;
  parser.SetStatementText(Utf8ToUtf16(Text));
  return parser.ParseCondition(nullptr);
}

// A value as text ("NULL" for NULL).
inline std::string ValueText(const TBdxDataType* Type, const TBdxDataValue& Value) {
  if (Type->IsNull(Value)) return "NULL";
  return Utf16ToUtf8(Type->ConvertToString(Value));
}

// The value of a prepared expression as text.
inline std::string ComputeText(TBdxExpression& Expression) {
  TBdxDataValue value;
  TBdxRelationIdxSet relations;
  CalculateExpression(Expression, value, relations);
  return ValueText(Expression.FDataType, value);
}

// The value as text, "NULL" for NULL, and the SQL name of the result type.
inline std::string Compute(const std::string& Text, std::string* TypeName = nullptr,
                           const TBdxSqlPrepareContext& Context = {}) {
  auto expression = ParseExpressionText(Text);
  PrepareExpression(*expression, Context);
  if (TypeName) *TypeName = Utf16ToUtf8(expression->FDataType->SqlName());
  return ComputeText(*expression);
}

inline const char* TruthText(TBdxTruth Value) {
  return Value == TBdxTruth::True ? "true" : Value == TBdxTruth::False ? "false" : "unknown";
}

inline std::string Evaluate(const std::string& Text, const TBdxSqlPrepareContext& Context = {}) {
  auto condition = ParseConditionText(Text);
  PrepareSearchCondition(*condition, Context);
  TBdxRelationIdxSet relations;
  return TruthText(EvaluateSearchCondition(*condition, relations));
}

// The engine code Action raises (0 for none) and its message.
inline int ErrorCode(const std::function<void()>& Action, std::string* Message = nullptr) {
  try {
    Action();
  } catch (const EBdxEngine& e) {
    if (Message) *Message = e.what();
    return e.Code();
  }
  return 0;
}

}  // namespace brindex::sqltest
