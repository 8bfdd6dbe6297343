// Visitors over statement trees that need no bound relations: handing every factor the
// statement's parameter list, and finding references to an enclosing query.
#pragma once

#include "BdxExpression.h"

namespace brindex {

// Gives each simple factor the statement's parameter list, so that parameters are bound
// by name.
class TBdxInitNodesVisitor : public TBdxSyntaxNodeVisitor {
 public:
  explicit TBdxInitNodesVisitor(TBdxSqlVariableList* Parameters) : FParameters(Parameters) {}
  void PerformOperation(TBdxSqlNode& Node) override;

 private:
  TBdxSqlVariableList* FParameters;  // not owned
};

// Inside a sub-query, rewrites column references that start with an outer query's alias
// so that they start with that table's internal name.
class TBdxReplaceOuterAliasVisitor : public TBdxSyntaxNodeVisitor {
 public:
  TBdxReplaceOuterAliasVisitor(std::u16string Alias, std::u16string InternalName)
      : FAlias(std::move(Alias)), FInternalName(std::move(InternalName)) {}
  void PerformOperation(TBdxSqlNode& Node) override;

 private:
  std::u16string FAlias, FInternalName;
};

// Resets the running values of the aggregate functions before a group.
class TBdxResetAggregationsVisitor : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override;
  bool GetVisitsSubQueries() const override { return false; }
};

// Adds the current row to the aggregate functions.
class TBdxCalcAggregationsVisitor : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override;
  bool GetVisitsSubQueries() const override { return false; }
};

// Sets FIsCorrelated when a node refers to an outer query.
class TBdxCheckCorrelatedVisitor : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override;
  bool FIsCorrelated = false;
};

}  // namespace brindex
