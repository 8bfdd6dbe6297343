// The commands that change rows: INSERT (values or a source query), UPDATE (values or
// sub-queries) and DELETE, whose WHERE finds its rows through an index where it can.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BdxCommand.h"

namespace brindex {

class TBdxWriteCommand : public TBdxDmlCommand {
 public:
  using TBdxDmlCommand::TBdxDmlCommand;
  // Opens the tables and finds the target among them.
  int16_t OpenTables() override { return OpenTarget(); }
  // The write commands bind everything in PrepareTree; their sub-queries build their plans.
  int16_t InitExecution() override { return FSubCommands ? FSubCommands->InitExecution() : 0; }
  // The target table is written, every other used relation read.
  void GetTouchedRelations(TBdxTouchedRelations& Touched) override;
  void Unprepare() override;

 protected:
  // Binds a value assigned to column FieldNo (an untyped parameter takes its type).
  void PrepareValue(TBdxExpression& Expression, int FieldNo);
  // Binds the WHERE condition (when there is one) to the target's row source.
  void PrepareCondition(TBdxSearchCondition* Condition);
  // The column name a column reference ("c" or "t.c") gives for the target.
  std::u16string TargetColumnName(const TBdxExpression& Column) const;
  // The 1-based column of the target named by a column reference; raises EBdxEngine 50
  // when the table has none.
  int ResolveColumn(const TBdxExpression& Column) const;
  // Computes Expression and stores it in column FieldNo of Record; memo and blob values
  // go to Blobs. Raises EBdxEngine.
  void AssignValue(TBdxExpression& Expression, int FieldNo, uint8_t* Record,
                   TBdxBlobDataList& Blobs);
  // Stores Value (of Type) in column FieldNo of Record, or in Blobs for a memo or blob.
  void StoreValue(const TBdxDataValue& Value, const TBdxDataType* Type, int FieldNo,
                  uint8_t* Record, TBdxBlobDataList& Blobs);
  // The value of column FieldNo of a record of Relation with its type; memo and blob
  // columns are read from their stores. Raises EBdxEngine.
  static void ReadStoredValue(TBdxRelation& Relation, const uint8_t* Buffer, int FieldNo,
                              TBdxDataValue& Value, const TBdxDataType*& Type);
  // The record numbers of the target that satisfy Condition (all when none), ascending,
  // found through the index the condition allows, as a query would. Raises EBdxEngine.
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
  // The result relation of the source query, or null.
  TBdxRelation* SourceResult() const;
  // Fills Record with the defaults and the columns computed from them (0 or < 0).
  int16_t NewRecord(uint8_t* Record);
  // Runs the source query and appends its rows: their number, or < 0.
  int32_t CopySourceRows();

  std::vector<int> FFieldNos;  // the column of each value
  // A name of the column list that the table lacks, when the values come from a query:
  // the copying matches the columns and reports it (last error 50, result -10).
  std::u16string FUnknownColumn;
};

class TBdxUpdateCommand : public TBdxWriteCommand {
 public:
  using TBdxWriteCommand::TBdxWriteCommand;
  int16_t SplitCommands() override;
  void PrepareTree(TBdxSqlVariableList& Parameters) override;
  // The number of updated records, or the first failure (-31 no edit mode, -25 a failed
  // assignment or write).
  int32_t Execute() override;
  void Unprepare() override;

 private:
  // A column of the updated table that a sub-query reads: a variable holding its value
  // in the record being updated.
  struct TTargetReference {
    std::unique_ptr<TBdxSqlVariable> Variable;
    int FieldNo = 0;
  };
  // The outer-reference callback of the sub-queries (UserData is the command).
  static bool TargetReference(void* UserData, const std::u16string& ColumnName,
                              TBdxSqlVariable*& Variable);
  // Sets the target references from Record (none: no reference) and runs every sub-query.
  int32_t RunSubQueries(const uint8_t* Record);
  // Assigns the value of the sub-query of assignment Index. Raises EBdxEngine.
  void AssignSubQuery(int Index, uint8_t* Record, TBdxBlobDataList& Blobs);

  std::vector<int> FFieldNos;
  std::vector<int> FSubQueryOf;  // per assignment: its sub-command, or -1
  std::vector<TTargetReference> FTargetReferences;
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
