// Calculations and conditions given as BrindexSQL text, and their installation as a
// session's expression factory.
#include "BdxSqlCalculation.h"

#include "BdxError.h"
#include "BdxRelation.h"
#include "BdxRelationList.h"
#include "BdxServices.h"
#include "BdxSqlParser.h"
#include "BdxSqlVisitors.h"
#include "qwText.h"

namespace brindex {

namespace {

// Parses Text with Parse, turning a parse error into 25 with the parser's message.
template <class Result, class Parse>
std::unique_ptr<Result> ParseText(const std::u16string& Text, TBdxPrepareOptions Options,
                                  Parse parse) {
  // Local formats are allowed only when the options carry tpoLocalFormats.
  TSqlParser parser;
  parser.SetStatementText(Text);
  parser.SetAllowLocalFormats((Options & tpoLocalFormats) != 0);
  try {
    return parse(parser);
  } catch (const EBdxCompilerError& error) {
    throw EBdxEngine(25, error.what());
  }
}

// The visitor hands the variable list, which may be null, to every node of the tree, so that
// parameters can be looked up during preparation.
void GiveVariables(TBdxSqlNode& Tree, TBdxSqlVariableList* Variables) {
  TBdxInitNodesVisitor visitor(Variables);
  Tree.TraverseDepthFirst(visitor);
}

// The relation indexes of the bound columns of a tree.
class TUsedRelationsVisitor : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override {
    auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node);
    // Only column factors that are bound to a row source count. The index is masked to its low 8
    // bits, so the set bit stays within 0..255.
    if (factor && factor->FType == sftColumn && factor->FRowSource) {
      FRelations.set(static_cast<size_t>(factor->FRowSource->GetRltnIdx() & 0xFF));
    }
  }
  TBdxRelationIdxSet FRelations;
};

TBdxRelationIdxSet UsedRelationsOf(TBdxSqlNode& Tree) {
  TUsedRelationsVisitor visitor;
  Tree.TraverseDepthFirst(visitor);
  return visitor.FRelations;
}

TBdxRelationIdxSet Single(int RltnIdx) {
  TBdxRelationIdxSet set;
  // An index outside 0..255 gives an empty set, so BindIndexes then binds no relation at all.
  if (RltnIdx >= 0 && RltnIdx < 256) set.set(static_cast<size_t>(RltnIdx));
  return set;
}

}  // namespace

// --- binding ------------------------------------------------------------------------------

const TBdxSqlRowSources& TBdxSqlTextBinding::BindIndexes(const TBdxRelationIdxSet& RltnIdxs) {
  // Earlier sources are dropped first, so a rebind never mixes old and new relations.
  Clear();
  for (size_t idx = 0; idx < RltnIdxs.size(); ++idx) {
    if (!RltnIdxs.test(idx)) continue;
    TBdxRelation* relation = FEnvironment ? FEnvironment(static_cast<int>(idx)) : nullptr;
    // A missing relation raises 88 with the index as its text. Sources made before it stay in the
    // lists until the next Clear.
    if (!relation) throw EBdxEngine(88, std::to_string(idx));
    FOwnSources.push_back(std::make_unique<TBdxSqlBufferRowSource>(*relation, int(idx)));
    // FOwnSources owns each source, while FSources only holds pointers to them in ascending index
    // order.
    FSources.push_back(FOwnSources.back().get());
  }
  return FSources;
}

const TBdxSqlRowSources& TBdxSqlTextBinding::BindSources(const TBdxSqlRowSources& Sources) {
  Clear();
  // The caller's sources are copied as pointers and none are owned, so SetRecord has no effect on
  // them.
  FSources = Sources;
  return FSources;
}

void TBdxSqlTextBinding::SetRecord(int RltnIdx, const uint8_t* Buffer) {
  for (auto& source : FOwnSources) {
    // Every owned source with that relation index is switched to read the given buffer.
    if (source->GetRltnIdx() == RltnIdx) source->SetRecord(0, Buffer);
  }
}

void TBdxSqlTextBinding::Clear() {
  FSources.clear();
  FOwnSources.clear();
}

// --- calculation --------------------------------------------------------------------------

TBdxSqlCalculation::TBdxSqlCalculation(std::u16string Source, TBdxRelationResolver Environment)
    : TBdxCalculation(std::move(Source), tesBrindexSQL), FContext(std::move(Environment)) {}

TBdxSqlCalculation::~TBdxSqlCalculation() = default;

void TBdxSqlCalculation::Bind(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
                              TBdxSqlVariableList* Variables) {
  // The old expression is released before parsing, so a parse or bind failure leaves the
  // calculation unprepared and Calculate raises 161.
  FExpression.reset();
  auto expression = ParseText<TBdxExpression>(FSource, Options, [](TSqlParser& parser) {
    parser.InitParsing(nullptr);
    auto result = parser.ParseExpression();
    // ParseEnd makes the parse fail when text remains after the expression.
    parser.ParseEnd();
    return result;
  });
  GiveVariables(*expression, Variables);
  TBdxSqlPrepareContext context;
  context.Sources = Sources;
  context.Options = Options;
  PrepareExpression(*expression, context);
  // A forced result type survives rebinding. Otherwise the result type follows the bound
  // expression's type.
  if (!FForcedType) FResultType = expression->FDataType;
  // The set of relations whose columns the expression reads, collected after binding.
  FUsedRelations = UsedRelationsOf(*expression);
  FExpression = std::move(expression);
}

void TBdxSqlCalculation::Prepare(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
                                 TBdxSqlVariableList* Variables) {
  Bind(FContext.BindSources(Sources), Options, Variables);
}

void TBdxSqlCalculation::Prepare(int RltnIdx, TBdxPrepareOptions Options) {
  // Binds to the single relation RltnIdx. The environment must resolve it, or error 88 is raised.
  Bind(FContext.BindIndexes(Single(RltnIdx)), Options, nullptr);
}

void TBdxSqlCalculation::Unprepare() {
  FExpression.reset();
  FContext.Clear();
  FUsedRelations.reset();
  // As in Bind, a forced result type is kept when the calculation is unprepared.
  if (!FForcedType) FResultType = nullptr;
}

void TBdxSqlCalculation::ForceResultType(const TBdxDataType* DataType) {
  FForcedType = DataType != nullptr;
  // Passing null ends the forcing, and the type falls back to the expression's type, or to null
  // when nothing is prepared.
  FResultType = DataType ? DataType : FExpression ? FExpression->FDataType : nullptr;
}

bool TBdxSqlCalculation::IsSame(const TBdxCalculation& OtherCalculation) const {
  // Two calculations count as the same when their syntax and source text match. Their bindings are
  // not compared.
  return OtherCalculation.Syntax() == FSyntax && OtherCalculation.Source() == FSource;
}

void TBdxSqlCalculation::Calculate(TBdxDataValue& CalcResult) {
  if (!FExpression) throw EBdxEngine(161);
  TBdxDataValue value;
  TBdxRelationIdxSet relations;
  // The relations set filled here is not used afterwards.
  CalculateExpression(*FExpression, value, relations);
  CalcResult.InitValue();
  // The value is moved without conversion when no result type is set or it equals the expression's
  // type. Otherwise it is converted to the result type.
  if (!FResultType || FResultType == FExpression->FDataType) {
    CalcResult = std::move(value);
    return;
  }
  TBdxDataType::Convert(value, FExpression->FDataType, CalcResult, FResultType, true);
}

void TBdxSqlCalculation::Calculate(int RltnIdx, uint8_t* RecBuffer, TBdxDataValue& CalcResult) {
  FContext.SetRecord(RltnIdx, RecBuffer);
  Calculate(CalcResult);
}

std::unique_ptr<TBdxCalculation> TBdxSqlCalculation::Clone() const {
  // The copy shares the source text, the resolver and a forced type, but it is unprepared and must
  // be prepared before Calculate.
  auto copy = std::make_unique<TBdxSqlCalculation>(FSource, FContext.Environment());
  if (FForcedType) copy->ForceResultType(FResultType);
  return copy;
}

// --- condition ----------------------------------------------------------------------------

TBdxSqlCondition::TBdxSqlCondition(std::u16string Source, TBdxRelationResolver Environment)
    : TBdxCondition(std::move(Source), tesBrindexSQL), FContext(std::move(Environment)) {}

TBdxSqlCondition::~TBdxSqlCondition() = default;

void TBdxSqlCondition::Bind(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
                            TBdxSqlVariableList* Variables) {
  FSearchCondition.reset();
  // An empty text leaves no search condition, and EvaluateRelations then answers true without one.
  if (FSource.empty()) return;
  auto condition = ParseText<TBdxSearchCondition>(
      FSource, Options, [](TSqlParser& parser) { return parser.ParseCondition(nullptr); });
  // The condition is optimized before the variables are handed out and before it is bound.
  condition->Optimize();
  GiveVariables(*condition, Variables);
  TBdxSqlPrepareContext context;
  context.Sources = Sources;
  context.Options = Options;
  PrepareSearchCondition(*condition, context);
  FSearchCondition = std::move(condition);
}

void TBdxSqlCondition::Prepare(const TBdxSqlRowSources& Sources, TBdxPrepareOptions Options,
                               TBdxSqlVariableList* Variables) {
  Bind(FContext.BindSources(Sources), Options, Variables);
}

void TBdxSqlCondition::Prepare(const TBdxRelationIdxSet& AvailableRltnIdxs, int /*PrimaryRltnIdx*/,
                               TBdxPrepareOptions Options) {
  Bind(FContext.BindIndexes(AvailableRltnIdxs), Options, nullptr);
}

void TBdxSqlCondition::Unprepare() {
  FSearchCondition.reset();
  FContext.Clear();
}

bool TBdxSqlCondition::EvaluateRelations(TBdxRelationIdxSet& Relations) {
  if (FSource.empty()) return true;
  // When a text exists but was never prepared, error 7 is raised carrying the text in UTF-8.
  if (!FSearchCondition) throw EBdxEngine(7, Utf16ToUtf8(FSource));
  // Only True counts as holding, so any other truth value makes the condition fail.
  return EvaluateSearchCondition(*FSearchCondition, Relations) == TBdxTruth::True;
}

bool TBdxSqlCondition::Evaluate() {
  TBdxRelationIdxSet relations;
  return EvaluateRelations(relations);
}

// The relation set is ignored, and the condition is evaluated on the current rows of every bound
// source.
bool TBdxSqlCondition::Evaluate(const TBdxRelationIdxSet& /*RltnIdxs*/) {
  return Evaluate();
}

bool TBdxSqlCondition::Evaluate(int RltnIdx, const uint8_t* RecBuffer) {
  FContext.SetRecord(RltnIdx, RecBuffer);
  return Evaluate();
}

int TBdxSqlCondition::FindBestIndexAndBounds(int /*RltnIdx*/, TBdxDataValue& /*RangeLowerBound*/,
                                             TBdxDataValue& /*RangeUpperBound*/) {
  // Always answers -1, naming no index and leaving both bounds untouched.
  return -1;
}

std::unique_ptr<TBdxCondition> TBdxSqlCondition::Clone() const {
  return std::make_unique<TBdxSqlCondition>(FSource, FContext.Environment());
}

// --- the services' factory ------------------------------------------------------------------

void InstallSqlExpressions(TBdxServices& Services) {
  // The session handle is captured by value, and each relation is looked up in the global list
  // when the resolver is called.
  const int32_t session = Services.FSessionHdl;
  TBdxRelationResolver resolve = [session](int RltnIdx) {
    return TRelationList::Instance().GetSessionRelation(session, RltnIdx);
  };
  Services.FOnCreateCalculation = [resolve](TBdxExpressionSyntax Syntax,
                                            const std::u16string& Source,
                                            int Level) -> std::unique_ptr<TBdxCalculation> {
    // Only BrindexSQL texts get the SQL classes, bound through the session resolver. Every other
    // syntax goes to the default factory together with its Level.
    if (Syntax == tesBrindexSQL) return std::make_unique<TBdxSqlCalculation>(Source, resolve);
    return DefaultExpressionFactory().CreateCalculation(Syntax, Source, Level);
  };
  Services.FOnCreateCondition = [resolve](TBdxExpressionSyntax Syntax, const std::u16string& Source,
                                          int Level) -> std::unique_ptr<TBdxCondition> {
    if (Syntax == tesBrindexSQL) return std::make_unique<TBdxSqlCondition>(Source, resolve);
    return DefaultExpressionFactory().CreateCondition(Syntax, Source, Level);
  };
}

}  // namespace brindex
