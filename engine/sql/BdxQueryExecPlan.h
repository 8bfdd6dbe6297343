// The execution plan of a query: a tree of relation nodes (one relation each, read in
// record order, through a key range of an index, or on one fixed record) and operator
// nodes (joins of two sub-trees), run like nested loops. The plan delivers one
// combination of records at a time that satisfies the join conditions and the WHERE.
//
// Positions: the relations of the plan are numbered 0.. from left to right (the relation
// vector); each relation has a row source that the query's expressions are bound to.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BdxBitArray.h"
#include "BdxExpression.h"
#include "BdxRelation.h"
#include "BdxSqlRowSource.h"
#include "BdxSqlTable.h"

namespace brindex {

class TBdxSqlDatabase;
class TBdxQueryExecutionPlan;

// One relation of a query and the record that the plan, or a row of the result, stands
// on. Record number 0 is the empty row of an outer join: every column reads NULL.
class TBdxQuerySource : public TBdxSqlRowSource {
 public:
  TBdxQuerySource(TBdxRelation& Relation, int RltnIdx);
  TBdxRelation& GetRelation() override { return *FRelation; }
  int GetRltnIdx() override { return FRltnIdx; }
  int32_t GetRecordNo() override { return FRecordNo; }
  const uint8_t* GetRecordBuffer() override { return FRecordNo > 0 ? FBuffer.data() : nullptr; }
  bool IsNullRow() override { return FRecordNo == 0; }
  bool CanBeNullRow() override { return FCanBeNullRow; }
  void SetCanBeNullRow(bool Value) { FCanBeNullRow = Value; }
  // A source listed under an alias answers to that alias only: the table's own name is
  // hidden in the query that gave it another.
  void SetQualifier(std::u16string Name) { FQualifier = std::move(Name); }
  bool AnswersTo(const std::u16string& Name) override;
  // Reads record n (> 0) into the buffer, or stands on the empty row (0). Raises
  // EBdxEngine when the record cannot be read.
  void GotoRecord(int32_t RecordNo);
  // Stands on record n again with the image read from it earlier (RecordSize bytes), or
  // on the empty row (0), without reading the relation.
  void RestoreRecord(int32_t RecordNo, const uint8_t* Image, size_t RecordSize) {
    if (RecordNo > 0) std::memcpy(FBuffer.data(), Image, RecordSize);
    FRecordNo = RecordNo;
  }
  uint8_t* Buffer() { return FBuffer.data(); }

 private:
  TBdxRelation* FRelation;
  int FRltnIdx;
  int32_t FRecordNo = -1;
  std::vector<uint8_t> FBuffer;
  bool FCanBeNullRow = false;
  std::u16string FQualifier;  // empty: the relation's name
};

enum TBdxQueryBrowseMode : uint8_t {
  qbmNormal,
  qbmLog,    // marks each delivered row in the visited-rows bit array
  qbmOuter,  // delivers only the rows not marked
};

// The bound of one level of a key range: an expression computed when the node is reset
// (none: the level is open on that side).
struct TBdxKeyRangeLevel {
  TBdxExpression* Lower = nullptr;  // not owned
  TBdxExpression* Upper = nullptr;  // not owned
};

class TBdxQueryExecNode {
 public:
  explicit TBdxQueryExecNode(TBdxQueryExecutionPlan& Plan) : FQueryExecPlan(&Plan) {}
  virtual ~TBdxQueryExecNode() = default;
  TBdxQueryExecNode(const TBdxQueryExecNode&) = delete;
  TBdxQueryExecNode& operator=(const TBdxQueryExecNode&) = delete;

  // The plan as text: relations by name with their access, joins in parentheses.
  virtual std::u16string GetExpressionText() const = 0;
  // The relation node of a relation index in this sub-tree, or null.
  virtual class TBdxQueryRelationNode* FindRelation(int RltnIdx) = 0;
  // Appends the relation indexes of the sub-tree, left to right.
  virtual void GetRltnIdxVector(std::vector<int>& Vector) const = 0;
  // Numbers the relations of the sub-tree from Next on; answers the next free position.
  virtual int CalcRltnVectorIdx(int Next) = 0;
  virtual void CheckIndexesOpen() = 0;
  // Before the first row of the sub-tree.
  virtual void Reset() = 0;
  // Puts every relation of the sub-tree on the empty row.
  virtual void SetNullRow() = 0;
  // The next row. Relations at plan positions before CutPos keep their records; the
  // relation at CutPos (or the last one of the sub-tree when CutPos lies beyond it) moves
  // on. False when the sub-tree has no more rows.
  virtual bool FindNext(int CutPos) = 0;

  int FirstPos() const { return FRltnVectorIdx; }
  int LastPos() const { return FLastVectorIdx; }

  int FRltnVectorIdx = 0;  // plan position of the sub-tree's first relation
  int FLastVectorIdx = 0;  // and of its last
  TBdxBitArray FVisitedRows{64, true};
  TBdxQueryBrowseMode FBrowseMode = qbmNormal;
  int64_t FRowNo = 0;  // rows delivered since the last reset

 protected:
  TBdxQueryExecutionPlan* FQueryExecPlan;
};

class TBdxQueryRelationNode : public TBdxQueryExecNode {
 public:
  TBdxQueryRelationNode(TBdxQueryExecutionPlan& Plan, TBdxQuerySource& Source);
  std::u16string GetExpressionText() const override;
  TBdxQueryRelationNode* FindRelation(int RltnIdx) override;
  void GetRltnIdxVector(std::vector<int>& Vector) const override;
  int CalcRltnVectorIdx(int Next) override;
  void CheckIndexesOpen() override;
  void Reset() override;
  void SetNullRow() override;
  bool FindNext(int CutPos) override;

  // Reads through an index restricted to a key range (one entry per index level, from
  // the first; fewer levels leave the rest open).
  void SetIndexRange(int IndexNo, bool Reverse, std::vector<TBdxKeyRangeLevel> Levels);
  void SetFixedRecord(int32_t RecordNo) { FFixedRecNo = RecordNo; }
  int IndexNo() const { return FIndexNo; }
  bool Reverse() const { return FReverse; }
  TBdxQuerySource& Source() const { return *FSource; }

 private:
  // The next record number of the access (from the start when First); 0 at the end.
  int32_t Step(bool First);
  int32_t IndexStep(bool First);
  // Sets the key columns of the bound record from the bound expressions of one side
  // (Upper: the upper bound); answers the number of levels set, from the first.
  int FillBoundRecord(bool Upper);
  // Completes a key image of Levels set levels into a bound; false when that side of the
  // range stays open.
  bool CompleteBound(bool Upper, int Levels, std::vector<uint8_t>& Info);

  TBdxQuerySource* FSource;
  int FIndexNo = -1;  // -1 record order
  bool FReverse = false;
  std::vector<TBdxKeyRangeLevel> FExpressions;
  std::vector<uint8_t> FFirstIndexInfo, FLastIndexInfo, FCurrentIndexInfo;
  // The record the bound values are put into for their key images, kept between resets (a
  // join resets the inner side once per outer row).
  std::vector<uint8_t> FBoundRecord;
  // Every level has one expression for both bounds (equalities): the key is computed once.
  bool FEqualBounds = false;
  bool FHasFirst = false, FHasLast = false;
  int32_t FFixedRecNo = 0;
  bool FStarted = false;
};

class TBdxQueryOperatorNode : public TBdxQueryExecNode {
 public:
  TBdxQueryOperatorNode(TBdxQueryExecutionPlan& Plan, std::unique_ptr<TBdxQueryExecNode> Left,
                        TBdxJoinType Operator, std::unique_ptr<TBdxQueryExecNode> Right,
                        TBdxSearchCondition* SearchCondition);
  std::u16string GetExpressionText() const override;
  TBdxQueryRelationNode* FindRelation(int RltnIdx) override;
  void GetRltnIdxVector(std::vector<int>& Vector) const override;
  int CalcRltnVectorIdx(int Next) override;
  void CheckIndexesOpen() override;
  void Reset() override;
  void SetNullRow() override;
  bool FindNext(int CutPos) override;

  TBdxQueryExecNode& Left() const { return *FLeftOperand; }
  TBdxQueryExecNode& Right() const { return *FRightOperand; }
  TBdxJoinType Operator() const { return FOperator; }

 private:
  enum class TPhase : uint8_t { Start, Inner, LeftUnmatched, Outer, Done };
  bool OnHolds();
  // Moves the left side on (or to its first row) and restarts the right side; false when
  // the left side is exhausted.
  bool NextLeft(int CutPos, bool First);
  // Right and full outer joins: the right rows that met a left row are marked; once the
  // left side is exhausted the unmarked ones follow with an empty left side.
  void MarkRight();
  bool RightVisited();
  bool EnterOuter();
  bool NextOuter();

  std::unique_ptr<TBdxQueryExecNode> FLeftOperand;
  TBdxJoinType FOperator;
  std::unique_ptr<TBdxQueryExecNode> FRightOperand;
  TBdxSearchCondition* FSearchCondition;  // ON; not owned
  TPhase FPhase = TPhase::Start;
  bool FLeftMatched = false;
  // Visited rows of a right side that is itself a join (a relation uses FVisitedRows).
  std::set<std::vector<int32_t>> FVisitedTuples;
};

class TBdxQueryExecutionPlan {
 public:
  explicit TBdxQueryExecutionPlan(TBdxSqlDatabase& Database) : FDatabase(&Database) {}
  TBdxQueryExecutionPlan(const TBdxQueryExecutionPlan&) = delete;
  TBdxQueryExecutionPlan& operator=(const TBdxQueryExecutionPlan&) = delete;

  // Building: the row sources of the query's relations (not owned); then relations and
  // operators in postfix order, each operator joining the two sub-trees built last.
  void BeginBuild(std::vector<TBdxQuerySource*> Sources);
  void AddRelation(int RltnIdx);
  void AddOperator(TBdxJoinType JoinType, TBdxSearchCondition* SearchCondition);
  // Whether a relation is already part of what is being built.
  bool IsBuilt(int RltnIdx) const;
  // Joins what is left on the stack by cross joins and numbers the positions; raises
  // EBdxEngine when an index of a relation node cannot be opened.
  void EndBuild();

  void SetIndexRange(int RltnIdx, int IndexNo, bool Reverse, std::vector<TBdxKeyRangeLevel> Levels);
  void SetFixedRecord(int RltnIdx, int32_t RecordNo);
  void SetSearchCondition(TBdxSearchCondition* Condition) { FSearchCondition = Condition; }

  // Before the first row.
  void Initialize() { Reset(); }
  void Reset();
  // The next combination that satisfies the WHERE; false at the end.
  bool FindNext();

  int RltnIdxCount() const { return static_cast<int>(FRltnIdxVector.size()); }
  int GetRltnIdx(int Position) const { return FRltnIdxVector.at(static_cast<size_t>(Position)); }
  int GetRltnPos(int RltnIdx) const;
  TBdxRelationIdxSet RltnIdxSet() const;
  TBdxQuerySource& GetSource(int Position) const;
  TBdxQueryExecNode* RelationTree() const { return FRelationTree.get(); }
  std::u16string GetExpressionText() const;
  TBdxSqlDatabase& Database() const { return *FDatabase; }

  // Run before each candidate row: correlated sub-queries refresh their outer values.
  std::function<void()> FOnNeedOuterReferences;
  int64_t FRowAccessCount = 0;

 private:
  TBdxQuerySource* SourceOf(int RltnIdx) const;

  TBdxSqlDatabase* FDatabase;
  std::unique_ptr<TBdxQueryExecNode> FRelationTree;
  std::vector<std::unique_ptr<TBdxQueryExecNode>> FBuildingStack;
  TBdxSearchCondition* FSearchCondition = nullptr;  // WHERE; not owned
  std::vector<TBdxQuerySource*> FSources;
  std::vector<int> FRltnIdxVector;
  int FCutPos = -1;  // where the next FindNext starts; -1: the last position
  bool FExhausted = false;
};

}  // namespace brindex
