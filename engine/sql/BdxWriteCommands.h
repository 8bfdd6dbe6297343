// The commands that change rows: INSERT (values or a source query), UPDATE and DELETE,
// with an optional WHERE condition evaluated on each record of the table.
#pragma once

#include <vector>

#include "BdxCommand.h"

namespace brindex {

class TBdxWriteCommand : public TBdxDmlCommand {
 public:
  using TBdxDmlCommand::TBdxDmlCommand;
  // Opens the tables and finds the target among them.
  int16_t OpenTables() override { return OpenTarget(); }
  // The write commands bind everything in PrepareTree.
  int16_t InitExecution() override { return 0; }
  // The target table is written, every other used relation read.
  void GetTouchedRelations(TBdxTouchedRelations& Touched) override;
  void Unprepare() override;

 protected:
  // Binds a value assigned to column FieldNo (an untyped parameter takes its type).
  void PrepareValue(TBdxExpression& Expression, int FieldNo);
  // Binds the WHERE condition (when there is one) to the target's row source.
  void PrepareCondition(TBdxSearchCondition* Condition);
  // The 1-based column of the target named by a column reference ("c" or "t.c");
  // raises EBdxEngine 50 when the table has none.
  int ResolveColumn(const TBdxExpression& Column) const;
  // Computes Expression and stores it in column FieldNo of Record; memo and blob values
  // go to Blobs. Raises EBdxEngine.
  void AssignValue(TBdxExpression& Expression, int FieldNo, uint8_t* Record,
                   TBdxBlobDataList& Blobs);
  // The record numbers of the target that satisfy Condition (all when none), ascending.
  std::vector<int32_t> MatchingRecords(TBdxSearchCondition* Condition);
  TBdxSqlPrepareContext PrepareContext() const;
  // Opens the tables and finds the target among them (0 or < 0).
  int16_t OpenTarget();

  TBdxRelation* FTarget = nullptr;  // the written table, set by OpenTables
  int FTargetIdx = 0;
  std::vector<uint8_t> FRecord;  // the record being written
};

class TBdxInsertCommand : public TBdxWriteCommand {
 public:
  using TBdxWriteCommand::TBdxWriteCommand;
  int16_t SplitCommands() override;
  void PrepareTree(TBdxSqlVariableList& Parameters) override;
  // 1 for a row of values, the number of rows copied from a source query, or < 0.
  int32_t Execute() override;

 private:
  std::vector<int> FFieldNos;  // the column of each value
};

class TBdxUpdateCommand : public TBdxWriteCommand {
 public:
  using TBdxWriteCommand::TBdxWriteCommand;
  int16_t SplitCommands() override;
  void PrepareTree(TBdxSqlVariableList& Parameters) override;
  // The number of updated records, or the first failure (-31 no edit mode, -25 a failed
  // assignment or write).
  int32_t Execute() override;

 private:
  std::vector<int> FFieldNos;
};

class TBdxDeleteCommand : public TBdxWriteCommand {
 public:
  using TBdxWriteCommand::TBdxWriteCommand;
  void PrepareTree(TBdxSqlVariableList& Parameters) override;
  // The number of deleted records (from the last to the first), or the failure (-60
  // when none could be deleted).
  int32_t Execute() override;
};

}  // namespace brindex
