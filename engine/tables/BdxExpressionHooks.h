// The hooks through which table definitions hold stored expressions: computed columns,
// default values, check conditions and calculated index keys. The expression languages
// plug in through a factory; until one is installed, stored expressions are kept as text
// and raise engine error 187 when they are used.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "BdxData.h"

namespace brindex {

// The language of an expression text.
enum TBdxExpressionSyntax : uint8_t { tesBrindexPL = 0, tesBrindexSQL = 1 };

// Options passed to every preparation of expressions and conditions.
enum TBdxPrepareOption : uint8_t {
  tpoLocalFormats = 0x01,
  tpoCaseInsensitive = 0x02,
  tpoUseJokers = 0x04,
  tpoNativeJokers = 0x08,
};
using TBdxPrepareOptions = uint8_t;

// A set of relation indexes (0 .. 255).
using TBdxRelationIdxSet = std::bitset<256>;

// An expression that computes a value. Owned by the definition it belongs to.
class TBdxCalculation {
 public:
  TBdxCalculation(std::u16string Source, TBdxExpressionSyntax Syntax)
      : FSource(std::move(Source)), FSyntax(Syntax) {}
  virtual ~TBdxCalculation() = default;
  TBdxCalculation(const TBdxCalculation&) = delete;
  TBdxCalculation& operator=(const TBdxCalculation&) = delete;

  // The text as compiled (without the "@" that marks stored procedural-language text).
  const std::u16string& Source() const { return FSource; }
  // The language of the source.
  TBdxExpressionSyntax Syntax() const { return FSyntax; }
  // Null until prepared.
  const TBdxDataType* ResultType() const { return FResultType; }
  const TBdxRelationIdxSet& UsedRelations() const { return FUsedRelations; }

  virtual void Prepare(int RltnIdx, TBdxPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  virtual void ForceResultType(const TBdxDataType* DataType) = 0;
  virtual bool IsSame(const TBdxCalculation& OtherCalculation) const = 0;
  virtual void Calculate(TBdxDataValue& CalcResult) = 0;
  virtual void Calculate(int RltnIdx, uint8_t* RecBuffer, TBdxDataValue& CalcResult) = 0;
  virtual std::unique_ptr<TBdxCalculation> Clone() const = 0;

 protected:
  std::u16string FSource;
  TBdxExpressionSyntax FSyntax;
  TBdxRelationIdxSet FUsedRelations;
  const TBdxDataType* FResultType = nullptr;
};

// A search condition. Owned by the definition it belongs to.
class TBdxCondition {
 public:
  TBdxCondition(std::u16string Source, TBdxExpressionSyntax Syntax)
      : FSource(std::move(Source)), FSyntax(Syntax) {}
  virtual ~TBdxCondition() = default;
  TBdxCondition(const TBdxCondition&) = delete;
  TBdxCondition& operator=(const TBdxCondition&) = delete;

  const std::u16string& Source() const { return FSource; }
  TBdxExpressionSyntax Syntax() const { return FSyntax; }

  virtual void Prepare(const TBdxRelationIdxSet& AvailableRltnIdxs, int PrimaryRltnIdx,
                       TBdxPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  virtual bool Evaluate() = 0;
  virtual bool Evaluate(const TBdxRelationIdxSet& RltnIdxs) = 0;
  virtual bool Evaluate(int RltnIdx, const uint8_t* RecBuffer) = 0;
  // The number of the index that serves the condition best (-1 for none) and the range
  // of keys it selects.
  virtual int FindBestIndexAndBounds(int RltnIdx, TBdxDataValue& RangeLowerBound,
                                     TBdxDataValue& RangeUpperBound) = 0;
  virtual std::unique_ptr<TBdxCondition> Clone() const = 0;

 protected:
  std::u16string FSource;
  TBdxExpressionSyntax FSyntax;
};

// Makes expression objects from source texts. The session services own the real one;
// the default keeps texts that cannot be compiled yet (see DefaultExpressionFactory).
class TBdxExpressionFactory {
 public:
  virtual ~TBdxExpressionFactory() = default;
  // Compiles Source (a text of the given language) for a table of Level.
  virtual std::unique_ptr<TBdxCalculation> CreateCalculation(TBdxExpressionSyntax Syntax,
                                                             const std::u16string& Source,
                                                             int Level) = 0;
  virtual std::unique_ptr<TBdxCondition> CreateCondition(TBdxExpressionSyntax Syntax,
                                                         const std::u16string& Source,
                                                         int Level) = 0;
};

// The factory used when no language is installed: its objects keep the source text (so
// definitions can be read, copied and written back) and raise EBdxEngine 187 naming the
// language as soon as they are prepared or evaluated.
TBdxExpressionFactory& DefaultExpressionFactory();

// A stored expression text: in tables of level 4 and below always procedural language;
// from level 5 on procedural when it begins with "@" (removed), else SQL.
struct TBdxStoredExpression {
  TBdxExpressionSyntax Syntax;
  std::u16string Source;
};
TBdxStoredExpression ParseStoredExpression(const std::u16string& Text, int Level);
// The text to store for an expression of Syntax in a table of Level (the inverse).
std::u16string StoredExpressionText(TBdxExpressionSyntax Syntax, const std::u16string& Source,
                                    int Level);

}  // namespace brindex
