// Expressions and conditions given as BrindexSQL text: computed columns, check constraints,
// calculated index keys and filters. They implement the table layer's expression hooks,
// and InstallSqlExpressions makes a session's services create them for SQL texts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxExpression.h"
#include "BdxExpressionHooks.h"
#include "BdxSqlEvaluation.h"

namespace brindex {

class TBdxServices;

// Finds the open relation of a relation index (null when there is none).
using TBdxRelationResolver = std::function<TBdxRelation*(int RltnIdx)>;

// Binding state shared by calculations and conditions: the row sources a text is bound
// to, either given by the caller or made over relations found by index (then each reads
// the record buffer handed to Calculate/Evaluate).
class TBdxSqlTextBinding {
 public:
  explicit TBdxSqlTextBinding(TBdxRelationResolver Environment)
      : FEnvironment(std::move(Environment)) {}
  // Row sources over the relations of the indexes, ascending; 88 for an index that names
  // no open relation.
  const TBdxSqlRowSources& BindIndexes(const TBdxRelationIdxSet& RltnIdxs);
  const TBdxSqlRowSources& BindSources(const TBdxSqlRowSources& Sources);
  // Makes the own row source of RltnIdx read Buffer (no effect for sources not owned).
  void SetRecord(int RltnIdx, const uint8_t* Buffer);
  void Clear();
  const TBdxRelationResolver& Environment() const { return FEnvironment; }

 private:
  TBdxRelationResolver FEnvironment;
  TBdxSqlRowSources FSources;
  std::vector<std::unique_ptr<TBdxSqlBufferRowSource>> FOwnSources;
};

// An expression text. Prepare parses and binds it and takes its type as the result type
// (unless forced); Calculate computes it and converts the value to the result type.
class TBdxSqlCalculation : public TBdxCalculation {
 public:
  TBdxSqlCalculation(std::u16string Source, TBdxRelationResolver Environment);
  ~TBdxSqlCalculation() override;

  // Binds to the given row sources; parameters are found in Variables (may be null).
  // Raises EBdxEngine 25 when the text does not parse, and the binding errors.
  void Prepare(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
               TBdxSqlVariableList* Variables = nullptr);
  // TBdxCalculation: binds to the relation of RltnIdx found through the environment.
  void Prepare(int RltnIdx, TBdxPrepareOptions Options) override;
  void Unprepare() override;
  void ForceResultType(const TBdxDataType* DataType) override;
  bool IsSame(const TBdxCalculation& OtherCalculation) const override;
  // On the current rows of the sources; 161 when not prepared.
  void Calculate(TBdxDataValue& CalcResult) override;
  // On Record as the row of the relation RltnIdx.
  void Calculate(int RltnIdx, uint8_t* RecBuffer, TBdxDataValue& CalcResult) override;
  std::unique_ptr<TBdxCalculation> Clone() const override;

  TBdxExpression* Expression() const { return FExpression.get(); }

 private:
  void Bind(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
            TBdxSqlVariableList* Variables);

  TBdxSqlTextBinding FContext;
  std::unique_ptr<TBdxExpression> FExpression;
  bool FForcedType = false;
};

// A condition text. Prepare parses (local formats with tpoLocalFormats), optimizes and
// binds it; Evaluate answers whether it holds. A condition without text always holds.
class TBdxSqlCondition : public TBdxCondition {
 public:
  TBdxSqlCondition(std::u16string Source, TBdxRelationResolver Environment);
  ~TBdxSqlCondition() override;

  void Prepare(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
               TBdxSqlVariableList* Variables = nullptr);
  // TBdxCondition: binds to the relations of the indexes found through the environment.
  void Prepare(const TBdxRelationIdxSet& AvailableRltnIdxs, int PrimaryRltnIdx,
               TBdxPrepareOptions Options) override;
  void Unprepare() override;
  // True when the condition holds on the current rows; Relations receives the relations
  // whose columns decided it. Raises 7 when a text exists but was not prepared.
  bool EvaluateRelations(TBdxRelationIdxSet& Relations);
  bool Evaluate() override;
  bool Evaluate(const TBdxRelationIdxSet& RltnIdxs) override;
  bool Evaluate(int RltnIdx, const uint8_t* RecBuffer) override;
  // Index rating belongs to query planning; a text condition rates no index.
  int FindBestIndexAndBounds(int RltnIdx, TBdxDataValue& RangeLowerBound,
                             TBdxDataValue& RangeUpperBound) override;
  std::unique_ptr<TBdxCondition> Clone() const override;

  TBdxSearchCondition* SearchCondition() const { return FSearchCondition.get(); }

 private:
  void Bind(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
            TBdxSqlVariableList* Variables);

  TBdxSqlTextBinding FContext;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;
};

// Makes Services create TBdxSqlCalculation / TBdxSqlCondition objects for SQL texts
// (procedural texts keep the default behaviour), binding them to the session's relations.
void InstallSqlExpressions(TBdxServices& Services);

}  // namespace brindex
