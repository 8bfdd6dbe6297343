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

// Sets FIsCorrelated when a node refers to an outer query.
class TBdxCheckCorrelatedVisitor : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override;
  bool FIsCorrelated = false;
};

}  // namespace brindex
