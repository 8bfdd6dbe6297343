// Running the relation tree of a query: relation nodes walk their relation, operator
// nodes join two sub-trees like nested loops (with the unmatched rows of outer joins), and
// the plan evaluates the WHERE on each combination, moving on from the last relation that
// decided a failure.
#include "BdxQueryExecPlan.h"

#include <algorithm>
#include <limits>
#include <set>

#include "BdxError.h"
#include "BdxSqlDatabase.h"
#include "BdxSqlEvaluation.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

// --- Sources ----------------------------------------------------------------------------

TBdxQuerySource::TBdxQuerySource(TBdxRelation& Relation, int RltnIdx)
    : FRelation(&Relation), FRltnIdx(RltnIdx) {
  // The buffer holds at least one byte even when the relation's record size is 0, so the read
  // target always has storage.
  FBuffer.assign(static_cast<size_t>(std::max(Relation.GetRecordSize(), 1)), 0);
}

bool TBdxQuerySource::AnswersTo(const std::u16string& Name) {
  // A source given a qualifier, such as an alias, answers only to that qualifier and no longer to
  // what the base row source would match; without one the base rule applies.
  return FQualifier.empty() ? TBdxSqlRowSource::AnswersTo(Name) : SameName(Name, FQualifier);
}

void TBdxQuerySource::GotoRecord(int32_t RecordNo) {
  // Record number 0 reads nothing and only marks the source as standing on the empty row that
  // outer joins and exhausted walks use. A failed read throws the engine code as a positive
  // number.
  if (RecordNo > 0) {
    int16_t result = FRelation->ReadRecord(RecordNo, FBuffer.data());
    if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result));
  }
  FRecordNo = RecordNo;
}

// --- Relation nodes ---------------------------------------------------------------------

namespace {

// The positions that a visited-row set tells apart: the record numbers of the sub-tree.
void CurrentTuple(TBdxQueryExecutionPlan& Plan, const TBdxQueryExecNode& Node,
                  std::vector<int32_t>& Tuple) {
  Tuple.clear();
  // Positions run from FirstPos to LastPos inclusive. Empty rows add record number 0, so a
  // combination with a null part is a distinct tuple.
  for (int pos = Node.FirstPos(); pos <= Node.LastPos(); ++pos) {
    Tuple.push_back(Plan.GetSource(pos).GetRecordNo());
  }
}

std::u16string JoinName(TBdxJoinType Type) {
  // Cross joins and any other type print as a comma, as in a FROM list.
  switch (Type) {
    case tjtInnerJoin:
      return u" JOIN ";
    case tjtLeftOuterJoin:
      return u" LEFT JOIN ";
    case tjtRightOuterJoin:
      return u" RIGHT JOIN ";
    case tjtFullOuterJoin:
      return u" FULL JOIN ";
    default:
      return u", ";
  }
}

}  // namespace

TBdxQueryRelationNode::TBdxQueryRelationNode(TBdxQueryExecutionPlan& Plan, TBdxQuerySource& Source)
    : TBdxQueryExecNode(Plan), FSource(&Source) {}

std::u16string TBdxQueryRelationNode::GetExpressionText() const {
  TBdxRelation& relation = FSource->GetRelation();
  std::u16string text = relation.GetName();
  // A fixed record hides the index: relation Orders fixed on record 17 prints as "Orders#17".
  // Otherwise an index walk prints the index name in brackets, with " reverse" when walking
  // backwards.
  if (FFixedRecNo > 0) return text + u"#" + Utf8ToUtf16(std::to_string(FFixedRecNo));
  if (FIndexNo >= 0) {
    text += u"[";
    text += relation.GetRealIndexName(FIndexNo);
    if (FReverse) text += u" reverse";
    text += u"]";
  }
  return text;
}

TBdxQueryRelationNode* TBdxQueryRelationNode::FindRelation(int RltnIdx) {
  return FSource->GetRltnIdx() == RltnIdx ? this : nullptr;
}

void TBdxQueryRelationNode::GetRltnIdxVector(std::vector<int>& Vector) const {
  Vector.push_back(FSource->GetRltnIdx());
}

int TBdxQueryRelationNode::CalcRltnVectorIdx(int Next) {
  // A leaf takes exactly one plan position, so its first and last position are the same.
  FRltnVectorIdx = FLastVectorIdx = Next;
  return Next + 1;
}

// This runs again after each SetIndexRange, so the key-info buffers are sized for the index
// finally chosen. A relation read in record order needs none of them.
void TBdxQueryRelationNode::CheckIndexesOpen() {
  if (FIndexNo < 0) return;
  TBdxRelation& relation = FSource->GetRelation();
  if (relation.CheckIndexOpen(FIndexNo) < 0 || !relation.GetIndexFile(FIndexNo)) {
    throw EBdxEngine::CreateMsg(187, "Could not open indexes.");
  }
  size_t size = static_cast<size_t>(relation.GetIndexFile(FIndexNo)->IndSize());
  FFirstIndexInfo.assign(size, 0);
  FLastIndexInfo.assign(size, 0);
  FCurrentIndexInfo.assign(size, 0);
  // Columns outside the bound levels keep their initial values: their parts of a key image
  // are replaced by the limits when the image is completed.
  FBoundRecord.assign(static_cast<size_t>(std::max(relation.GetRecordSize(), 1)), 0);
  relation.InitRecord(FBoundRecord.data(), false);
}

void TBdxQueryRelationNode::SetIndexRange(int IndexNo, bool Reverse,
                                          std::vector<TBdxKeyRangeLevel> Levels) {
  FIndexNo = IndexNo;
  FReverse = Reverse;
  FExpressions = std::move(Levels);
  // The bounds are compared as pointers, so only a level whose lower and upper bound are the same
  // expression counts as equal. With no levels this is true and neither bound is set.
  FEqualBounds = std::all_of(FExpressions.begin(), FExpressions.end(),
                             [](const TBdxKeyRangeLevel& L) { return L.Lower == L.Upper; });
}

// Only a leading run of levels is filled: evaluation stops at the first missing bound. Example: on
// an index over (A, B), levels A = 5 and B >= 3 give 2 lower levels but only 1 upper level.
int TBdxQueryRelationNode::FillBoundRecord(bool Upper) {
  TBdxRelation& relation = FSource->GetRelation();
  const TBdxSortDef& def = relation.GetIndexFile(FIndexNo)->IndexDef();
  int levels = 0;
  for (size_t i = 0; i < FExpressions.size() && i < def.Items.size(); ++i) {
    TBdxExpression* bound = Upper ? FExpressions[i].Upper : FExpressions[i].Lower;
    if (!bound) break;
    TBdxDataValue value;
    TBdxRelationIdxSet relations;
    try {
      CalculateExpression(*bound, value, relations);
      relation.SetValue(FBoundRecord.data(), def.Items[i].ColumnNo, value, bound->FDataType);
    } catch (const EBdxEngine&) {
      // A bound that does not fit the column leaves this level and the rest open: the
      // range only narrows the walk, the conditions still decide.
      break;
    }
    ++levels;
  }
  return levels;
}

bool TBdxQueryRelationNode::CompleteBound(bool Upper, int Levels, std::vector<uint8_t>& Info) {
  // Zero levels means this side of the range is open. The first four bytes of a key image hold a
  // record number (IndexStep reads the result there). Setting them to 0 or to the largest int32
  // keeps every entry with an equal key inside the bound.
  if (Levels == 0) return false;
  // Key columns after the bound's levels stay open: CompleteIndexInfo marks the bound.
  TqwMemory::WriteInt32(Info.data(), 0, Upper ? std::numeric_limits<int32_t>::max() : 0);
  return FSource->GetRelation().CompleteIndexInfo(Info.data(), FIndexNo, Levels, Upper) >= 0;
}

void TBdxQueryRelationNode::Reset() {
  FStarted = false;
  FRowNo = 0;
  // Record-order walks and fixed records have no key range to compute.
  if (FIndexNo < 0 || FFixedRecNo > 0) return;
  TBdxRelation& relation = FSource->GetRelation();
  // Walking backwards swaps the roles of the bounds.
  std::vector<uint8_t>& lower = FReverse ? FLastIndexInfo : FFirstIndexInfo;
  std::vector<uint8_t>& upper = FReverse ? FFirstIndexInfo : FLastIndexInfo;
  // The bounds are evaluated afresh on every Reset, so a bound that reads a parameter or another
  // relation's current row takes its value at this moment. The right side of a join is reset for
  // each left row.
  const int lowerLevels = FillBoundRecord(false);
  if (lowerLevels > 0) relation.CalcIndexInfo(FIndexNo, FBoundRecord.data(), lower.data(), 0);
  int upperLevels = lowerLevels;
  if (FEqualBounds) {
    // Equal bounds give the same key image: it is computed once and copied, with the same level
    // count.
    upper = lower;
  } else {
    upperLevels = FillBoundRecord(true);
    if (upperLevels > 0) relation.CalcIndexInfo(FIndexNo, FBoundRecord.data(), upper.data(), 0);
  }
  const bool hasLower = CompleteBound(false, lowerLevels, lower);
  const bool hasUpper = CompleteBound(true, upperLevels, upper);
  // Example: a reverse walk with only A >= 5 has hasLower true, which becomes FHasLast; the walk
  // then stops once it passes below 5.
  FHasFirst = FReverse ? hasUpper : hasLower;
  FHasLast = FReverse ? hasLower : hasUpper;
}

void TBdxQueryRelationNode::SetNullRow() {
  FSource->GotoRecord(0);
}

// The result is the record number of the current index entry, or 0 when the walk is over.
int32_t TBdxQueryRelationNode::IndexStep(bool First) {
  TBdxRelation& relation = FSource->GetRelation();
  int16_t result;
  if (First) {
    if (FHasFirst) {
      // The probes of a join often come in ascending order: the index starts where the
      // previous probe ended.
      result =
          relation.FindSortInfoNear(FIndexNo, FFirstIndexInfo.data(), FCurrentIndexInfo.data());
      if (result < 0) throw EBdxEngine(static_cast<int16_t>(-result));
      if (result == 0) {
        // No entry at or above the key. A backward walk starts from the last entry,
        // which may lie inside the range: the range reaches past the end.
        if (!FReverse) return 0;
        result = relation.FindLastIndexInfo(FIndexNo, FCurrentIndexInfo.data());
        if (result < -1) throw EBdxEngine(static_cast<int16_t>(-result));
        if (result != 0) return 0;
      }
      if (FReverse) {
        // FindSortInfo lands on the first entry at or above the key: step back inside.
        while (relation.TestFilterRange(FIndexNo, nullptr, FFirstIndexInfo.data(),
                                        FCurrentIndexInfo.data(), 0) == 1) {
          // Each step back that lands outside the range is tested again; running off the start of
          // the index ends the walk with no rows.
          result = relation.FindPrevIndexInfo(FIndexNo, FCurrentIndexInfo.data());
          if (result != 0) return 0;
        }
      }
    } else {
      // Without a starting bound the walk begins at the first entry, or at the last entry when
      // reverse. A result of -1 counts as an empty index and is not an error.
      result = FReverse ? relation.FindLastIndexInfo(FIndexNo, FCurrentIndexInfo.data())
                        : relation.FindFirstIndexInfo(FIndexNo, FCurrentIndexInfo.data());
      if (result < -1) throw EBdxEngine(static_cast<int16_t>(-result));
      if (result != 0) return 0;
    }
  } else {
    result = FReverse ? relation.FindPrevIndexInfo(FIndexNo, FCurrentIndexInfo.data())
                      : relation.FindNextIndexInfo(FIndexNo, FCurrentIndexInfo.data());
    if (result < -1) throw EBdxEngine(static_cast<int16_t>(-result));
    if (result != 0) return 0;
  }
  // Only the far bound is tested on each step. An ascending walk checks against the upper image, a
  // descending one against the lower image, which Reset stored in FLastIndexInfo. A result of 1
  // means the entry lies outside the range.
  if (FHasLast) {
    const uint8_t* lower = FReverse ? FLastIndexInfo.data() : nullptr;
    const uint8_t* upper = FReverse ? nullptr : FLastIndexInfo.data();
    if (relation.TestFilterRange(FIndexNo, lower, upper, FCurrentIndexInfo.data(), 0) == 1) {
      return 0;
    }
  }
  return TqwMemory::ReadInt32(FCurrentIndexInfo.data(), 0);
}

int32_t TBdxQueryRelationNode::Step(bool First) {
  TBdxRelation& relation = FSource->GetRelation();
  // A fixed record gives one row on the first step and none after it. It gives no row at all when
  // the number is beyond the record count.
  if (FFixedRecNo > 0) return First && FFixedRecNo <= relation.GetRecordCount() ? FFixedRecNo : 0;
  if (FIndexNo >= 0) return IndexStep(First);
  int32_t next =
      First ? relation.GetFirstRecordNo() : relation.GetNextRecordNo(FSource->GetRecordNo());
  return next > 0 ? next : 0;
}

bool TBdxQueryRelationNode::FindNext(int /*CutPos*/) {
  // A leaf ignores CutPos: any cut that reaches it simply advances this relation.
  int32_t next = Step(!FStarted);
  FStarted = true;
  if (next <= 0) {
    // At the end the source is left on the empty row, not on the last record it read.
    FSource->GotoRecord(0);
    return false;
  }
  FSource->GotoRecord(next);
  ++FRowNo;
  return true;
}

// --- Operator nodes ---------------------------------------------------------------------

TBdxQueryOperatorNode::TBdxQueryOperatorNode(TBdxQueryExecutionPlan& Plan,
                                             std::unique_ptr<TBdxQueryExecNode> Left,
                                             TBdxJoinType Operator,
                                             std::unique_ptr<TBdxQueryExecNode> Right,
                                             TBdxSearchCondition* SearchCondition)
    : TBdxQueryExecNode(Plan),
      FLeftOperand(std::move(Left)),
      FOperator(Operator),
      FRightOperand(std::move(Right)),
      FSearchCondition(SearchCondition) {}

std::u16string TBdxQueryOperatorNode::GetExpressionText() const {
  std::u16string text(u"(");
  text += FLeftOperand->GetExpressionText();
  text += JoinName(FOperator);
  text += FRightOperand->GetExpressionText();
  text += u")";
  return text;
}

TBdxQueryRelationNode* TBdxQueryOperatorNode::FindRelation(int RltnIdx) {
  if (auto* node = FLeftOperand->FindRelation(RltnIdx)) return node;
  return FRightOperand->FindRelation(RltnIdx);
}

void TBdxQueryOperatorNode::GetRltnIdxVector(std::vector<int>& Vector) const {
  FLeftOperand->GetRltnIdxVector(Vector);
  FRightOperand->GetRltnIdxVector(Vector);
}

int TBdxQueryOperatorNode::CalcRltnVectorIdx(int Next) {
  // Positions follow the leaves left to right, the same order GetRltnIdxVector gives. Example: for
  // ((A JOIN B) JOIN C), A gets 0, B 1 and C 2; the inner node spans 0..1 and the root 0..2.
  FRltnVectorIdx = Next;
  Next = FLeftOperand->CalcRltnVectorIdx(Next);
  Next = FRightOperand->CalcRltnVectorIdx(Next);
  FLastVectorIdx = Next - 1;
  return Next;
}

void TBdxQueryOperatorNode::CheckIndexesOpen() {
  FLeftOperand->CheckIndexesOpen();
  FRightOperand->CheckIndexesOpen();
}

void TBdxQueryOperatorNode::Reset() {
  FPhase = TPhase::Start;
  FRowNo = 0;
  FLeftMatched = false;
  FVisitedRows.Clear();
  FVisitedTuples.clear();
  // Right and full joins record the right rows they match, so the unmatched ones can be delivered
  // at the end. The right side needs no reset here, because NextLeft resets it for each left row.
  bool logRight = FOperator == tjtRightOuterJoin || FOperator == tjtFullOuterJoin;
  FRightOperand->FBrowseMode = logRight ? qbmLog : qbmNormal;
  FLeftOperand->Reset();
}

void TBdxQueryOperatorNode::SetNullRow() {
  FLeftOperand->SetNullRow();
  FRightOperand->SetNullRow();
}

bool TBdxQueryOperatorNode::OnHolds() {
  // Both false and unknown reject the pair; the relations that decided the result are not used.
  if (!FSearchCondition) return true;
  TBdxRelationIdxSet relations;
  return EvaluateSearchCondition(*FSearchCondition, relations) == TBdxTruth::True;
}

bool TBdxQueryOperatorNode::NextLeft(int CutPos, bool First) {
  // The first left row is searched with a cut at the left side's last position. Later calls pass
  // the failing position down, so the left side moves on from there.
  if (!FLeftOperand->FindNext(First ? FLeftOperand->LastPos() : CutPos)) return false;
  FLeftMatched = false;
  FRightOperand->Reset();
  return true;
}

void TBdxQueryOperatorNode::MarkRight() {
  if (FRightOperand->FBrowseMode != qbmLog) return;
  // A single relation is marked by record number in a bit set. A composite right side stores the
  // whole record-number tuple.
  if (auto* relation = dynamic_cast<TBdxQueryRelationNode*>(FRightOperand.get())) {
    FVisitedRows.SetBit(relation->Source().GetRecordNo());
    return;
  }
  std::vector<int32_t> tuple;
  CurrentTuple(*FQueryExecPlan, *FRightOperand, tuple);
  FVisitedTuples.insert(std::move(tuple));
}

bool TBdxQueryOperatorNode::RightVisited() {
  if (auto* relation = dynamic_cast<TBdxQueryRelationNode*>(FRightOperand.get())) {
    return FVisitedRows.GetBit(relation->Source().GetRecordNo());
  }
  std::vector<int32_t> tuple;
  CurrentTuple(*FQueryExecPlan, *FRightOperand, tuple);
  return FVisitedTuples.count(tuple) != 0;
}

bool TBdxQueryOperatorNode::EnterOuter() {
  // This runs once the left side is exhausted. Joins other than right and full joins end here.
  if (FOperator != tjtRightOuterJoin && FOperator != tjtFullOuterJoin) {
    FPhase = TPhase::Done;
    return false;
  }
  // The left side stands after its end; the right side delivers its unmarked rows.
  FLeftOperand->SetNullRow();
  FRightOperand->Reset();
  FRightOperand->FBrowseMode = qbmOuter;
  FPhase = TPhase::Outer;
  return NextOuter();
}

bool TBdxQueryOperatorNode::NextOuter() {
  // Every right row that no left row matched comes once, joined with an empty left row.
  while (FRightOperand->FindNext(FRightOperand->LastPos())) {
    if (!RightVisited()) {
      FLeftOperand->SetNullRow();
      ++FRowNo;
      return true;
    }
  }
  FPhase = TPhase::Done;
  return false;
}

bool TBdxQueryOperatorNode::FindNext(int CutPos) {
  // The phase carries the join's state between calls, so each call resumes where the previous row
  // was delivered.
  switch (FPhase) {
    case TPhase::Done:
      return false;
    case TPhase::Outer:
      return NextOuter();
    case TPhase::Start:
      if (!NextLeft(CutPos, true)) return EnterOuter();
      break;
    case TPhase::LeftUnmatched:
      // The left row was delivered with an empty right side: move on with the left.
      if (!NextLeft(std::min(CutPos, FLeftOperand->LastPos()), false)) return EnterOuter();
      break;
    case TPhase::Inner:
      // The failing position lies on the left side, so the left row itself must change.
      if (CutPos <= FLeftOperand->LastPos()) {
        // The failure did not depend on the right side: no other right row can help this
        // left row. The right rows it would have joined still count as matched when the
        // unmatched right rows are delivered at the end.
        if (FRightOperand->FBrowseMode == qbmLog) {
          while (FRightOperand->FindNext(FRightOperand->LastPos())) {
            if (OnHolds()) MarkRight();
          }
        }
        if (!NextLeft(CutPos, false)) return EnterOuter();
      }
      break;
  }
  FPhase = TPhase::Inner;
  // A right side whose rows are marked is walked whole: a skipped combination might have
  // been matched.
  int rightCut = FRightOperand->FBrowseMode == qbmLog
                     ? FRightOperand->LastPos()
                     : std::clamp(CutPos, FRightOperand->FirstPos(), FRightOperand->LastPos());
  for (;;) {
    while (FRightOperand->FindNext(rightCut)) {
      rightCut = FRightOperand->LastPos();
      if (!OnHolds()) continue;
      FLeftMatched = true;
      MarkRight();
      ++FRowNo;
      return true;
    }
    // A left row that found no right row is delivered once with an empty right side. The
    // LeftUnmatched phase then advances the left side on the next call.
    if ((FOperator == tjtLeftOuterJoin || FOperator == tjtFullOuterJoin) && !FLeftMatched) {
      FRightOperand->SetNullRow();
      FPhase = TPhase::LeftUnmatched;
      ++FRowNo;
      return true;
    }
    if (!NextLeft(FLeftOperand->LastPos(), false)) return EnterOuter();
    rightCut = FRightOperand->LastPos();
  }
}

// --- The plan ---------------------------------------------------------------------------

TBdxQuerySource* TBdxQueryExecutionPlan::SourceOf(int RltnIdx) const {
  // The sources are searched one by one. An unknown index throws code 50 naming "#" and the index.
  for (TBdxQuerySource* source : FSources) {
    if (source->GetRltnIdx() == RltnIdx) return source;
  }
  throw EBdxEngine(50, FormatArgs{"#" + std::to_string(RltnIdx)});
}

void TBdxQueryExecutionPlan::BeginBuild(std::vector<TBdxQuerySource*> Sources) {
  FSources = std::move(Sources);
  FBuildingStack.clear();
  FRelationTree.reset();
  FRltnIdxVector.clear();
}

void TBdxQueryExecutionPlan::AddRelation(int RltnIdx) {
  // The tree is built in postfix order: each relation is pushed here, and AddOperator joins the
  // two latest sub-trees.
  FBuildingStack.push_back(std::make_unique<TBdxQueryRelationNode>(*this, *SourceOf(RltnIdx)));
}

void TBdxQueryExecutionPlan::AddOperator(TBdxJoinType JoinType,
                                         TBdxSearchCondition* SearchCondition) {
  if (FBuildingStack.size() < 2) throw EBdxEngine(187, FormatArgs{"join without two operands"});
  auto right = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  auto left = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  FBuildingStack.push_back(std::make_unique<TBdxQueryOperatorNode>(
      *this, std::move(left), JoinType, std::move(right), SearchCondition));
}

// The whole stack is searched, sub-trees not yet joined included.
bool TBdxQueryExecutionPlan::IsBuilt(int RltnIdx) const {
  return std::any_of(FBuildingStack.begin(), FBuildingStack.end(),
                     [&](const auto& Node) { return Node->FindRelation(RltnIdx) != nullptr; });
}

void TBdxQueryExecutionPlan::EndBuild() {
  while (FBuildingStack.size() > 1) AddOperator(tjtCrossJoin, nullptr);
  FRltnIdxVector.clear();
  if (FBuildingStack.empty()) return;  // a query without tables: one row
  FRelationTree = std::move(FBuildingStack.back());
  FBuildingStack.clear();
  FRelationTree->CalcRltnVectorIdx(0);
  FRelationTree->GetRltnIdxVector(FRltnIdxVector);
  FRelationTree->CheckIndexesOpen();
}

void TBdxQueryExecutionPlan::SetIndexRange(int RltnIdx, int IndexNo, bool Reverse,
                                           std::vector<TBdxKeyRangeLevel> Levels) {
  TBdxQueryRelationNode* node = FRelationTree ? FRelationTree->FindRelation(RltnIdx) : nullptr;
  // Index ranges can only be set after EndBuild, on a relation that is in the tree.
  if (!node) throw EBdxEngine(50, FormatArgs{"#" + std::to_string(RltnIdx)});
  node->SetIndexRange(IndexNo, Reverse, std::move(Levels));
  node->CheckIndexesOpen();
}

void TBdxQueryExecutionPlan::SetFixedRecord(int RltnIdx, int32_t RecordNo) {
  TBdxQueryRelationNode* node = FRelationTree ? FRelationTree->FindRelation(RltnIdx) : nullptr;
  if (!node) throw EBdxEngine(50, FormatArgs{"#" + std::to_string(RltnIdx)});
  node->SetFixedRecord(RecordNo);
}

void TBdxQueryExecutionPlan::Reset() {
  // A cut of -1 means the next search starts from the last position.
  FCutPos = -1;
  FExhausted = false;
  FRowAccessCount = 0;
  if (FRelationTree) FRelationTree->Reset();
}

bool TBdxQueryExecutionPlan::FindNext() {
  if (!FRelationTree) {
    // Without tables the plan delivers one empty combination, when the WHERE allows it.
    if (FExhausted) return false;
    FExhausted = true;
    ++FRowAccessCount;
    // Without tables, the WHERE is evaluated once against no rows.
    return !FSearchCondition || EvaluateSearchCondition(*FSearchCondition);
  }
  const int last = RltnIdxCount() - 1;
  while (!FExhausted) {
    if (!FRelationTree->FindNext(FCutPos < 0 ? last : FCutPos)) {
      FExhausted = true;
      break;
    }
    ++FRowAccessCount;
    // Values that sub-queries read from this combination are refreshed before the WHERE can run
    // those sub-queries.
    if (FOnNeedOuterReferences) FOnNeedOuterReferences();
    FCutPos = -1;
    if (!FSearchCondition) return true;
    TBdxRelationIdxSet relations;
    if (EvaluateSearchCondition(*FSearchCondition, relations) == TBdxTruth::True) return true;
    // Only the relations that took part in the failure need to move on: the last of them
    // in plan order is where the next search starts.
    for (int pos = last; pos >= 0; --pos) {
      // The set is indexed by the low byte of the relation index.
      if (relations.test(static_cast<size_t>(GetRltnIdx(pos) & 0xFF))) {
        FCutPos = pos;
        break;
      }
    }
  }
  return false;
}

int TBdxQueryExecutionPlan::GetRltnPos(int RltnIdx) const {
  auto it = std::find(FRltnIdxVector.begin(), FRltnIdxVector.end(), RltnIdx);
  // The result is -1 for a relation that is not in the plan.
  return it == FRltnIdxVector.end() ? -1 : static_cast<int>(it - FRltnIdxVector.begin());
}

TBdxRelationIdxSet TBdxQueryExecutionPlan::RltnIdxSet() const {
  TBdxRelationIdxSet set;
  // Only the low byte of each index is used, the same way FindNext tests the failing relations.
  for (int index : FRltnIdxVector) set.set(static_cast<size_t>(index & 0xFF));
  return set;
}

TBdxQuerySource& TBdxQueryExecutionPlan::GetSource(int Position) const {
  return *SourceOf(GetRltnIdx(Position));
}

std::u16string TBdxQueryExecutionPlan::GetExpressionText() const {
  // A plan without tables has empty text.
  return FRelationTree ? FRelationTree->GetExpressionText() : std::u16string();
}

}  // namespace brindex
