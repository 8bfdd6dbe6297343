// What evaluating an expression needs of a table accessor: the relation it reads, its
// current record number and the buffer holding that record. The accessors of the layer
// above implement it; expressions are bound to it, never to the accessor class itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindex {

class TBdxRelation;

class TBdxSqlRowSource {
 public:
  virtual ~TBdxSqlRowSource() = default;
  virtual TBdxRelation& GetRelation() = 0;
  // The index of the relation in the evaluation's relation set (0 .. 255).
  virtual int GetRltnIdx() = 0;
  virtual int32_t GetRecordNo() = 0;
  // The current record image (valid until the source moves).
  virtual const uint8_t* GetRecordBuffer() = 0;
  // True while the source stands on no record (the empty side of an outer join): every
  // column then reads as NULL.
  virtual bool IsNullRow() { return false; }
  // Whether the source may stand on no record at all: columns bound to it are then typed
  // nullable whatever their definition says.
  virtual bool CanBeNullRow() { return false; }
  // Whether a column reference qualified by Name ("Name.c") may bind to this source: by
  // default the relation's table name.
  virtual bool AnswersTo(const std::u16string& Name);
};

// A row source over a relation and a record buffer that its owner fills.
class TBdxSqlBufferRowSource : public TBdxSqlRowSource {
 public:
  TBdxSqlBufferRowSource(TBdxRelation& Relation, int RltnIdx)
      : FRelation(Relation), FRltnIdx(RltnIdx) {}
  TBdxRelation& GetRelation() override { return FRelation; }
  int GetRltnIdx() override { return FRltnIdx; }
  int32_t GetRecordNo() override { return FRecordNo; }
  const uint8_t* GetRecordBuffer() override { return FBuffer; }
  void SetRecord(int32_t RecordNo, const uint8_t* Buffer) {
    FRecordNo = RecordNo;
    FBuffer = Buffer;
  }

 private:
  TBdxRelation& FRelation;
  int FRltnIdx;
  int32_t FRecordNo = 0;
  const uint8_t* FBuffer = nullptr;
};

// The open relations a preparation may bind columns to, in ascending order of their
// relation indexes (a bare column name binds to the first that has it).
using TBdxSqlRowSources = std::vector<TBdxSqlRowSource*>;

}  // namespace brindex
