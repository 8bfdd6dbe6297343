// Executable commands: each wraps one statement tree (which it owns) and carries it out
// against the open database of a session, and the ordered list of commands that a
// statement text yields. Commands report failures as negated engine codes with the last
// error recorded in the session's services; they do not raise.
//
// Life of a command: made by TBdxCommandList::AddSqlCommand -> SplitCommands -> SetupTables
// (opens the tables it uses, binds the tree) -> InitExecution -> any number of Execute,
// each after UpdateParameterValues -> Unprepare.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxSqlCatalog.h"
#include "BdxSqlCommand.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlRowSource.h"

namespace brindex {

class TBdxCommandList;

// The execution context of a command: the relations it uses, each with a row source that
// expressions of the command read (the accessors of the statement).
class TBdxSqlContext {
 public:
  explicit TBdxSqlContext(TBdxSqlCatalog& Catalog) : FCatalog(&Catalog) {}
  TBdxSqlContext(const TBdxSqlContext&) = delete;
  TBdxSqlContext& operator=(const TBdxSqlContext&) = delete;

  // Adds the relation with a row source named Tag (once per index); its row source.
  TBdxSqlBufferRowSource& AddRelation(int RltnIdx, const std::u16string& Tag);
  TBdxSqlBufferRowSource* FindSource(int RltnIdx) const;
  // The row sources in ascending relation index order.
  TBdxSqlRowSources Sources() const;
  TBdxSqlCatalog& Catalog() const { return *FCatalog; }

 private:
  struct TEntry {
    int RltnIdx;
    std::u16string Tag;
    std::unique_ptr<TBdxSqlBufferRowSource> Source;
  };
  TBdxSqlCatalog* FCatalog;
  std::vector<TEntry> FEntries;  // ascending RltnIdx
};

// The relations a command reads and writes when it executes, and those whose locks it
// manages itself (its own result relations).
struct TBdxTouchedRelations {
  TBdxRelationIdxSet ReadSet;
  TBdxRelationIdxSet WriteSet;
  TBdxRelationIdxSet ManagedSet;
  int ManagedCount = 0;
  int WriteCount = 0;
  int ReadCount = 0;
};

class TBdxCommand {
 public:
  TBdxCommand(TBdxSqlCatalog* Catalog, std::unique_ptr<TBdxSqlCommand> SqlCommand);
  virtual ~TBdxCommand();
  TBdxCommand(const TBdxCommand&) = delete;
  TBdxCommand& operator=(const TBdxCommand&) = delete;

  virtual TBdxSqlContext* GetContext() { return FContext.get(); }
  // Splits off the parts that must be computed first as sub-commands (0 or < 0).
  virtual int16_t SplitCommands();
  // The names of the tables the statement refers to (not those of sub-commands).
  virtual void CollectTables(std::vector<std::u16string>& TableNames);
  // The callback of the tree's preparation for names of enclosing queries; UserData is
  // the command. The base knows none.
  static bool CheckOuterReference(void* UserData, const std::u16string& ColumnName,
                                  TBdxSqlVariable*& Variable);
  // Creates the result relation of a query (0 or < 0); the base has none.
  virtual int16_t SetupResult(TBdxSqlVariableList& Parameters);
  // Opens the collected tables, records them in FUsedRelations and makes the context
  // with a row source per used relation tagged "Statement_Context" (0 or < 0).
  virtual int16_t OpenTables();
  // The second preparation pass and the execution plan (0 or < 0).
  virtual int16_t InitExecution();
  // Takes the current parameter values before an execution.
  virtual void UpdateParameterValues(TBdxSqlVariableList& Parameters);
  // Carries the command out: a count of rows (0 for a query) or < 0.
  virtual int32_t Execute() = 0;
  virtual void Unprepare();
  // Adds the relations the command (and its sub-commands) touch.
  virtual void GetTouchedRelations(TBdxTouchedRelations& Touched);

  // Sets up the sub-commands, then opens the tables, binds the tree to the parameters and
  // prepares it (PreparePhase1, case-insensitive), then the result (0 or < 0).
  int16_t SetupTables(TBdxSqlVariableList& Parameters);
  // The binding pass over the tree; the base runs the tree's PreparePhase1. Raises.
  virtual void PrepareTree(TBdxSqlVariableList& Parameters);
  // A SELECT (its result is counted by its result relation, not by Execute).
  virtual bool IsQuery() const { return false; }
  // The result a query is asked for: 0 static, 1 key set, 2 live. Others ignore it.
  virtual void SetRequestedCursorType(int /*CursorType*/) {}
  // The relation index of a query's result relation (0 none) and the index number of its
  // live order.
  virtual int GetResultRltnIdx() const { return 0; }
  virtual int GetLiveResultIndexNo() const { return 0; }
  // A query that reads columns of an enclosing statement (run by that statement).
  virtual bool IsCorrelated() const { return false; }

  TBdxSqlCommand* SqlCommand() const { return FSqlCommand.get(); }
  TBdxSqlCatalog& Catalog() const { return *FCatalog; }
  TBdxServices& Services() const { return FCatalog->Services(); }
  // The relation index of an open table used by the command, 0 when none.
  int UsedRltnIdx(const std::u16string& TableName) const;
  // Gives every untyped parameter that is compared with a column of the context (x = :p,
  // :p < x, x BETWEEN :a AND :b, x IN (:a, :b)) the type of that column, so that the
  // preparation can bind it. Call after the parameters were handed to the tree.
  void TypeParametersByColumns(TBdxSqlNode& Tree);

  TBdxSqlCatalog* FCatalog;
  std::unique_ptr<TBdxSqlCommand> FSqlCommand;
  std::unique_ptr<TBdxCommandList> FSubCommands;  // split-off sub-queries, or none
  TBdxRelationIdxSet FUsedRelations;
  std::unique_ptr<TBdxSqlContext> FContext;

 protected:
  // Runs Body, turning an engine exception into its negated code (recorded) and any
  // other exception into -52 with its message.
  template <typename Body>
  int32_t Guarded(Body&& body) {
    try {
      return body();
    } catch (const EBdxEngine& error) {
      return Services().SetLastError(error);
    } catch (const std::exception& error) {
      Services().SetLastError(52, FormatArgs{error.what()});
      return -52;
    }
  }
  // The tables in the order CollectTables gave them, with their relation indexes.
  std::vector<std::u16string> FTableNames;
  std::vector<int> FTableRltnIdxs;
};

// Commands that read or change rows of tables: queries and the write commands.
class TBdxDmlCommand : public TBdxCommand {
 public:
  using TBdxCommand::TBdxCommand;
};

// A statement this engine cannot carry out: splitting it answers engine error 187
// ("This feature is not supported: %s") naming what is missing.
class TBdxUnsupportedCommand : public TBdxDmlCommand {
 public:
  TBdxUnsupportedCommand(TBdxSqlCatalog* Catalog, std::unique_ptr<TBdxSqlCommand> SqlCommand,
                         std::string What)
      : TBdxDmlCommand(Catalog, std::move(SqlCommand)), FWhat(std::move(What)) {}
  int16_t SplitCommands() override { return Services().SetLastError(187, FormatArgs{FWhat}); }
  int32_t Execute() override { return Services().SetLastError(187, FormatArgs{FWhat}); }

 private:
  std::string FWhat;
};

// The commands of a statement text, in order.
class TBdxCommandList {
 public:
  TBdxCommandList() = default;
  TBdxCommandList(const TBdxCommandList&) = delete;
  TBdxCommandList& operator=(const TBdxCommandList&) = delete;

  // A command for the tree (a query, INSERT, UPDATE, DELETE, CREATE TABLE/INDEX/
  // FULLTEXTINDEX, ALTER TABLE, DROP, UPDATE INDEX); other trees are ignored. The new
  // command, or null when ignored.
  TBdxCommand* AddSqlCommand(TBdxSqlCatalog* Catalog, std::unique_ptr<TBdxSqlCommand> SqlCommand);
  void Add(std::unique_ptr<TBdxCommand> Command) { FCommands.push_back(std::move(Command)); }
  int Count() const { return static_cast<int>(FCommands.size()); }
  TBdxCommand& Items(int Index) const { return *FCommands.at(static_cast<size_t>(Index)); }
  void Clear() { FCommands.clear(); }

  // Each command in order; the first negative result stops and is returned.
  int16_t SplitCommands();
  int16_t SetupTables(TBdxSqlVariableList& Parameters);
  int16_t InitExecution();
  // Executes in order, skipping correlated queries: the first negative result, else the
  // sum of the results.
  int32_t Execute();
  // These apply to every command and its sub-commands.
  void GetTouchedRelations(TBdxTouchedRelations& Touched);
  void UpdateParameterValues(TBdxSqlVariableList& Parameters);
  void Unprepare();
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor);

 private:
  std::vector<std::unique_ptr<TBdxCommand>> FCommands;
};

}  // namespace brindex
