// Function nodes of the statement tree (built-in functions, CAST, CURRENTRECORDID), the
// CASE factor, and the column definition that CAST and the table commands share. The
// running values and result types are filled by the evaluation layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxExpression.h"
#include "BdxSqlNames.h"

namespace brindex {

// A column of CREATE/ALTER TABLE, or the target type of CAST.
class TBdxSqlColumnDefinition {
 public:
  TBdxSqlColumnDefinition() = default;
  TBdxSqlColumnDefinition(const TBdxSqlColumnDefinition& Other);
  TBdxSqlColumnDefinition& operator=(const TBdxSqlColumnDefinition&) = delete;
  std::unique_ptr<TBdxSqlColumnDefinition> CreateCopy() const;

  // The data type as written: "VARCHAR(20) COLLATE x NOT NULL", "AUTOINC('d', 1) UNIQUE".
  std::u16string GetTypeText() const;
  // Name, type, and DEFAULT or SET with the expression.
  std::u16string GetSqlText() const;

  std::u16string FColumnName;
  TBdxSqlType FSqlType = sqlNone;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  // Collation, display expression, target table or enumeration value list by type.
  std::u16string FStringParam;
  // For AUTOINC: whether UNIQUE was given.
  bool FMayBeNull = true;
  std::unique_ptr<TBdxExpression> FExpression;  // default or calculation
  bool FExpressionIsDefault = true;             // DEFAULT (true) or SET (false)
};

class TBdxFunction : public TBdxSqlNode {
 public:
  TBdxFunction() = default;
  TBdxFunction(const TBdxFunction& Other);
  ~TBdxFunction() override;

  virtual bool GetIsAggregation() const { return false; }
  virtual std::u16string GetSqlText() const = 0;
  virtual std::unique_ptr<TBdxFunction> CreateCopy() const = 0;
  virtual bool IsSyntacticallyEqual(const TBdxFunction& Other) const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // Running values of aggregates: cleared before a group, fed one row at a time. The
  // evaluation layer overrides them; the base does nothing.
  virtual void ResetAggregations() {}
  virtual void CalcAggregations() {}

  void AddArgument(std::unique_ptr<TBdxExpression> Argument);
  TBdxExpression* GetArgument(int Index) const;
  int ArgumentCount() const { return static_cast<int>(FArgumentList.size()); }
  // The function or one of its arguments aggregates.
  bool IsAggregated() const;

  bool FRaise = false;
  char16_t FDecimalChar = u'.';
  std::vector<std::unique_ptr<TBdxExpression>> FArgumentList;
  const TBdxDataType* FResultType = nullptr;

 protected:
  std::u16string ArgumentText(int Index) const;
};

// A function of the function table; EXTRACT and TRIM are stored by their variants
// (sftExtractYear .., sftTrimBoth ..). Arguments: SUBSTRING (text, start [, length]),
// the trims (text [, characters]).
class TSqlStdFunction : public TBdxFunction {
 public:
  explicit TSqlStdFunction(TFunctionId Id) : FSqlFunction(Id) {}
  bool GetIsAggregation() const override { return IsAggregateFunction(FSqlFunction); }
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxFunction> CreateCopy() const override;
  // Aggregates (BdxSqlFunctionLibrary.cpp): MAX, MIN and SUM restart at NULL, AVG at NULL
  // with count 0, COUNT at 0; FIRST and LAST forget their value. Calc computes the
  // argument on the current row and, when it is not NULL, adds it to the running value.
  // Other functions do nothing.
  void ResetAggregations() override;
  void CalcAggregations() override;

  TFunctionId FSqlFunction;
  // Running values of an aggregate: FValue1 of FDataType1 (maximum, minimum, sum, first or
  // last value), FValue2 of FDataType2 (the count of rows taken).
  TBdxDataValue FValue1;
  const TBdxDataType* FDataType1 = nullptr;
  TBdxDataValue FValue2;
  const TBdxDataType* FDataType2 = nullptr;
  const TBdxDataType* FResultDataType = nullptr;
};

// CAST (x AS type): one argument.
class TSqlCastFunction : public TSqlStdFunction {
 public:
  TSqlCastFunction() : TSqlStdFunction(sftCast) {}
  TSqlCastFunction(const TSqlCastFunction& Other);
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxFunction> CreateCopy() const override;

  std::unique_ptr<TBdxSqlColumnDefinition> FTargetType;
  bool FReverseConversion = false;
};

// CURRENTRECORDID (table): one argument, a column reference naming the table.
class TSqlCurrentRecordIdFunction : public TSqlStdFunction {
 public:
  TSqlCurrentRecordIdFunction() : TSqlStdFunction(sftCurrentRecordId) {}
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxFunction> CreateCopy() const override;

  TBdxSqlContext* FContext = nullptr;  // not owned
  int16_t FRltnIdx = -1;
  TBdxSqlRowSource* FRowSource = nullptr;  // the table named, bound by preparing; not owned
};

// CASE WHEN c THEN e ... [ELSE e] END; one more THEN than WHEN when there is an ELSE.
class TBdxSqlCaseOperation : public TBdxFactor {
 public:
  TBdxSqlCaseOperation() = default;
  TBdxSqlCaseOperation(const TBdxSqlCaseOperation& Other);
  bool GetIsCaseOperation() const override { return true; }
  bool GetIsAggregated() const override;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxFactor> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  std::vector<std::unique_ptr<TBdxSearchCondition>> FWhenConditions;
  std::vector<std::unique_ptr<TBdxExpression>> FThenExpressions;
};

}  // namespace brindex
