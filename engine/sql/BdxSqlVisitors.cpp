// Visitors over statement trees that need no bound relations.
#include "BdxSqlVisitors.h"

#include "BdxSqlFunction.h"

namespace brindex {

void TBdxInitNodesVisitor::PerformOperation(TBdxSqlNode& Node) {
  // Each simple factor is handed the same list pointer, which the visitor does not own, so the
  // list has to stay alive as long as the tree that reads parameters through it.
  if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node)) factor->FVariables = FParameters;
}

void TBdxReplaceOuterAliasVisitor::PerformOperation(TBdxSqlNode& Node) {
  if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node))
    factor->ReplaceAlias(FAlias, FInternalName);
}

void TBdxResetAggregationsVisitor::PerformOperation(TBdxSqlNode& Node) {
  if (auto* function = dynamic_cast<TBdxFunction*>(&Node)) function->ResetAggregations();
}

void TBdxCalcAggregationsVisitor::PerformOperation(TBdxSqlNode& Node) {
  if (auto* function = dynamic_cast<TBdxFunction*>(&Node)) function->CalcAggregations();
}

void TBdxCheckCorrelatedVisitor::PerformOperation(TBdxSqlNode& Node) {
  if (auto* factor = dynamic_cast<TBdxFactor*>(&Node)) {
    // The flag is only ever set and never cleared, so a visitor reused over several trees reports
    // whether any of them refers to an outer query.
    if (factor->GetIsOuterReference()) FIsCorrelated = true;
  }
}

}  // namespace brindex
