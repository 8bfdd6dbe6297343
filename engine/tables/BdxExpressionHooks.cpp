// The placeholder expressions of the default factory and the rules that tell the language
// of a stored expression text.
#include "BdxExpressionHooks.h"

#include "BdxError.h"

namespace brindex {

namespace {

const char* LanguageName(TBdxExpressionSyntax Syntax) {
  // Any syntax other than BrindexPL is reported as BrindexSQL.
  return Syntax == tesBrindexPL ? "BrindexPL expressions" : "BrindexSQL expressions";
}

[[noreturn]] void RaiseUnsupported(TBdxExpressionSyntax Syntax) {
  throw EBdxEngine(187, LanguageName(Syntax));
}

// Holds only the source text and syntax. Preparing or evaluating raises 187 naming the language,
// so a stored expression can be loaded and saved without being run.
class TBdxUncompiledCalculation : public TBdxCalculation {
 public:
  using TBdxCalculation::TBdxCalculation;
  void Prepare(int, TBdxPrepareOptions) override { RaiseUnsupported(FSyntax); }
  void Unprepare() override {}
  void ForceResultType(const TBdxDataType* DataType) override { FResultType = DataType; }
  bool IsSame(const TBdxCalculation& Other) const override {
    // Two expressions count as the same when their syntax and text are equal, whatever their
    // result types.
    return Other.Syntax() == FSyntax && Other.Source() == FSource;
  }
  void Calculate(TBdxDataValue&) override { RaiseUnsupported(FSyntax); }
  void Calculate(int, uint8_t*, TBdxDataValue&) override { RaiseUnsupported(FSyntax); }
  std::unique_ptr<TBdxCalculation> Clone() const override {
    auto copy = std::make_unique<TBdxUncompiledCalculation>(FSource, FSyntax);
    // The forced result type carries over to the copy.
    copy->FResultType = FResultType;
    return copy;
  }
};

class TBdxUncompiledCondition : public TBdxCondition {
 public:
  using TBdxCondition::TBdxCondition;
  void Prepare(const TBdxRelationIdxSet&, int, TBdxPrepareOptions) override {
    RaiseUnsupported(FSyntax);
  }
  void Unprepare() override {}
  bool Evaluate() override { RaiseUnsupported(FSyntax); }
  bool Evaluate(const TBdxRelationIdxSet&) override { RaiseUnsupported(FSyntax); }
  bool Evaluate(int, const uint8_t*) override { RaiseUnsupported(FSyntax); }
  int FindBestIndexAndBounds(int, TBdxDataValue&, TBdxDataValue&) override {
    RaiseUnsupported(FSyntax);
  }
  std::unique_ptr<TBdxCondition> Clone() const override {
    return std::make_unique<TBdxUncompiledCondition>(FSource, FSyntax);
  }
};

class TBdxUncompiledFactory : public TBdxExpressionFactory {
 public:
  std::unique_ptr<TBdxCalculation> CreateCalculation(TBdxExpressionSyntax Syntax,
                                                     const std::u16string& Source, int) override {
    return std::make_unique<TBdxUncompiledCalculation>(Source, Syntax);
  }
  std::unique_ptr<TBdxCondition> CreateCondition(TBdxExpressionSyntax Syntax,
                                                 const std::u16string& Source, int) override {
    return std::make_unique<TBdxUncompiledCondition>(Source, Syntax);
  }
};

}  // namespace

TBdxExpressionFactory& DefaultExpressionFactory() {
  // A function-local static: one instance, created on the first call and shared by every caller.
  static TBdxUncompiledFactory factory;
  return factory;
}

TBdxStoredExpression ParseStoredExpression(const std::u16string& Text, int Level) {
  // Up to level 4, every text is BrindexPL and is kept whole.
  if (Level <= 4) return {tesBrindexPL, Text};
  // From level 5, a leading '@' marks BrindexPL and is removed: "@x+1" gives BrindexPL "x+1",
  // while "x+1" is BrindexSQL.
  if (!Text.empty() && Text[0] == u'@') return {tesBrindexPL, Text.substr(1)};
  return {tesBrindexSQL, Text};
}

std::u16string StoredExpressionText(TBdxExpressionSyntax Syntax, const std::u16string& Source,
                                    int Level) {
  // Adds the '@' that ParseStoredExpression strips, but only for BrindexPL from level 5; every
  // other text is returned as given.
  if (Level >= 5 && Syntax == tesBrindexPL) return u"@" + Source;
  return Source;
}

}  // namespace brindex
