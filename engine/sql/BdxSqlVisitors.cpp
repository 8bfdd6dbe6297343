// Visitors over statement trees that need no bound relations.
#include "BdxSqlVisitors.h"

namespace brindex {

void TBdxInitNodesVisitor::PerformOperation(TBdxSqlNode& Node) {
  if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node)) factor->FVariables = FParameters;
}

void TBdxCheckCorrelatedVisitor::PerformOperation(TBdxSqlNode& Node) {
  if (auto* factor = dynamic_cast<TBdxFactor*>(&Node)) {
    if (factor->GetIsOuterReference()) FIsCorrelated = true;
  }
}

}  // namespace brindex
