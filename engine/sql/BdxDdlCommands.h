// The data definition commands: CREATE TABLE, CREATE [UNIQUE] INDEX, CREATE FULLTEXTINDEX,
// ALTER TABLE, UPDATE [FULLTEXT]INDEX and DROP TABLE/INDEX. They open no tables while
// being prepared and take their own locks through the catalog when they execute.
#pragma once

#include "BdxCommand.h"

namespace brindex {

class TBdxBaseTable;

class TBdxDdlCommand : public TBdxCommand {
 public:
  using TBdxCommand::TBdxCommand;
  void CollectTables(std::vector<std::u16string>&) override {}
  void PrepareTree(TBdxSqlVariableList&) override {}
  int16_t InitExecution() override { return 0; }

 protected:
  // The open base table of the statement's table name, opened when needed: its relation
  // index, or < 0 (engine error recorded).
  int OpenBaseTable(TBdxBaseTable*& Table);
  // The full-text commands: engine error 187, since no full-text index exists here.
  int16_t FullTextNotSupported();
};

// CREATE TABLE, CREATE INDEX and CREATE FULLTEXTINDEX: 0 or < 0 (-14 for a table that
// could not be created, -50 for an unknown table).
class TBdxCreateCommand : public TBdxDdlCommand {
 public:
  using TBdxDdlCommand::TBdxDdlCommand;
  int32_t Execute() override;

 private:
  int32_t CreateTable();
  int32_t CreateIndex();
};

// ALTER TABLE: -1 for a name that is no open base table, -60 for an unknown column.
class TBdxAlterTableCommand : public TBdxDdlCommand {
 public:
  using TBdxDdlCommand::TBdxDdlCommand;
  int32_t Execute() override;
};

// UPDATE INDEX t.name / t.*: -1 no table, -16 no such index, -60 a failed rebuild.
class TBdxUpdateIndexCommand : public TBdxDdlCommand {
 public:
  using TBdxDdlCommand::TBdxDdlCommand;
  int32_t Execute() override;
};

// DROP TABLE t / DROP INDEX t.name: -1 no table, -16 no such index, -60 failed deletion.
class TBdxDropCommand : public TBdxDdlCommand {
 public:
  using TBdxDdlCommand::TBdxDdlCommand;
  int32_t Execute() override;
};

// The column definition of a statement as a column of a table of Level (type, size,
// collation, options, expression). Raises EBdxEngine.
std::unique_ptr<TBdxColumnDef> MakeColumnDef(const TBdxSqlColumnDefinition& Definition,
                                             const TBdxColumnDefs& Columns, int Level,
                                             const std::u16string& TableCollation,
                                             TBdxServices& Services);

}  // namespace brindex
