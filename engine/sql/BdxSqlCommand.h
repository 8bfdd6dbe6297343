// The statements of the statement tree (queries, INSERT, UPDATE, DELETE, the table and index
// commands) and the predicates that hold sub-queries. Commands keep the catalog the
// parser hands them; preparing and executing them belongs to the execution layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BdxConstraintDefs.h"
#include "BdxSqlFunction.h"
#include "BdxSqlTable.h"
#include "qwCrypt.h"

namespace brindex {

class TBdxSqlQuery;

// Links a column of an outer query's relation to the variable a correlated sub-query reads.
class TSqlOuterReference {
 public:
  TBdxSqlQuery* FSubQuery = nullptr;  // not owned
  int16_t FRltnIdx = 0;
  int16_t FFieldNo = 0;
  TBdxSqlVariable* FVariable = nullptr;  // not owned
};

class TBdxSqlCommand : public TBdxSqlNode {
 public:
  ~TBdxSqlCommand() override;

  // Table names in double quotes, joined with ","; the base gives FTableName.
  virtual std::u16string GetTableList() const;
  // Aliases in the same order; the base gives an empty quoted name.
  virtual std::u16string GetAliasList() const;
  virtual std::u16string GetSqlText() const = 0;
  // Whether the statement refers to that table (letter case ignored).
  virtual bool ContainsTableName(const std::u16string& TableName) const;
  virtual std::unique_ptr<TBdxSqlCommand> CreateCopy() const = 0;
  // Resolves a column of an enclosing query for a correlated sub-query; the base answers no.
  virtual bool CheckForOuterReference(TBdxSqlCommand* Source, const std::u16string& ColumnName,
                                      TBdxSqlVariable*& Variable);
  // The two preparation passes of the execution layer: the first binds select lists and
  // table references, the second the conditions. The base's second pass sets FIsPrepared.
  virtual void PreparePhase1(TBdxSqlContext* Context, TBdxPrepareOptions Options,
                             TBdxOuterReferenceCallback Callback, void* UserData);
  virtual void PreparePhase2(TBdxSqlContext* Context, TBdxPrepareOptions Options,
                             TBdxOuterReferenceCallback Callback, void* UserData);
  // Rewrites the search conditions; the base does nothing.
  virtual void Optimize() {}

  std::u16string SqlText() const { return GetSqlText(); }

  TBdxCatalog* FCatalog = nullptr;     // not owned, not used by the tree
  TBdxSqlContext* FContext = nullptr;  // set while preparing; not owned
  std::u16string FTableName;
  std::vector<std::unique_ptr<TSqlOuterReference>> FOuterReferences;
  bool FIsPrepared = false;

 protected:
  explicit TBdxSqlCommand(TBdxCatalog* Catalog) : FCatalog(Catalog) {}
  // Copies the base fields; outer references and the context are bindings and not copied.
  TBdxSqlCommand(const TBdxSqlCommand& Other);
};

// SELECT, set operations and ORDER BY.
class TBdxSqlQuery : public TBdxSqlCommand {
 public:
  explicit TBdxSqlQuery(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlQuery(const TBdxSqlQuery& Other);
  ~TBdxSqlQuery() override;

  std::u16string GetTableList() const override;
  std::u16string GetAliasList() const override;
  std::u16string GetSqlText() const override;
  bool ContainsTableName(const std::u16string& TableName) const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  // A node of the query reads a column of an enclosing query.
  bool IsCorrelated();
  // One term of one primitive.
  bool IsPrimitiveQuery() const;
  bool MustRecalc() const { return FMustRecalc; }
  void OuterReferenceModified() { FMustRecalc = true; }
  // Calls FOnRecalc and clears the flag.
  void Recalc();
  void SetParentCommand(TBdxSqlCommand* ParentCommand) { FParentCommand = ParentCommand; }
  void SetResultSet(TBdxRelation* ResultSet) { FResultSet = ResultSet; }
  // Alias replacement in every select expression, and in the sort specifications.
  void ReplaceAliases();

  TBdxSqlCommand* FParentCommand = nullptr;  // not owned
  std::unique_ptr<TBdxSqlTableExpression> FTableExpression;
  TBdxSqlSortSpecificationList FSortSpecificationList;
  TBdxRelation* FResultSet = nullptr;  // not owned
  std::function<void()> FOnRecalc;
  bool FMustRecalc = false;
};

class TBdxSqlDeleteCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlDeleteCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlDeleteCommand(const TBdxSqlDeleteCommand& Other);
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  std::unique_ptr<TBdxSearchCondition> FSearchCondition;
};

// Either values or a source query.
class TBdxSqlInsertCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlInsertCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlInsertCommand(const TBdxSqlInsertCommand& Other);
  std::u16string GetSqlText() const override;
  bool ContainsTableName(const std::u16string& TableName) const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  void AddColumn(std::unique_ptr<TBdxExpression> Column) { FColumns.push_back(std::move(Column)); }
  void AddValue(std::unique_ptr<TBdxExpression> Value) { FValues.push_back(std::move(Value)); }

  std::vector<std::unique_ptr<TBdxExpression>> FColumns;  // column references
  std::vector<std::unique_ptr<TBdxExpression>> FValues;
  std::unique_ptr<TBdxSqlQuery> FSourceQuery;
};

// One expression or one sub-query per column, in order (the other entry is none).
class TBdxSqlUpdateCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlUpdateCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlUpdateCommand(const TBdxSqlUpdateCommand& Other);
  std::u16string GetSqlText() const override;
  bool ContainsTableName(const std::u16string& TableName) const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  void AddColumn(std::unique_ptr<TBdxExpression> Column) { FColumns.push_back(std::move(Column)); }
  void AddExpression(std::unique_ptr<TBdxExpression> Expression);
  void AddSubQuery(std::unique_ptr<TBdxSqlQuery> SubQuery);

  std::vector<std::unique_ptr<TBdxExpression>> FColumns;
  std::vector<std::unique_ptr<TBdxExpression>> FExpressions;
  std::vector<std::unique_ptr<TBdxSqlQuery>> FSubQueries;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;
};

class TBdxSqlCheckConstraint {
 public:
  TBdxSqlCheckConstraint(std::u16string Name, std::unique_ptr<TBdxSearchCondition> Condition)
      : FName(std::move(Name)), FSearchCondition(std::move(Condition)) {}
  TBdxSqlCheckConstraint(const TBdxSqlCheckConstraint& Other)
      : FName(Other.FName), FSearchCondition(CopyOwned(Other.FSearchCondition)) {}
  std::unique_ptr<TBdxSqlCheckConstraint> CreateCopy() const {
    return std::make_unique<TBdxSqlCheckConstraint>(*this);
  }
  // [CONSTRAINT name] CHECK (condition)
  std::u16string GetSqlText() const;

  std::u16string FName;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;
};

// Foreign key actions as stored in table headers.
constexpr uint8_t kForeignKeyNoAction = 0;
constexpr uint8_t kForeignKeyCascade = 1;

// The constraint lists that CREATE and ALTER TABLE share (a base of both commands).
struct TBdxSqlTableConstraints {
  TBdxSqlTableConstraints() = default;
  TBdxSqlTableConstraints(const TBdxSqlTableConstraints& Other);
  // Every constraint as written in a table element list, ADD in front when Adding.
  void AppendSqlTexts(std::vector<std::u16string>& Texts, bool Adding) const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor);

  std::vector<std::unique_ptr<TBdxCandidateKeyDef>> FCandidateKeys;
  std::vector<std::unique_ptr<TBdxForeignKeyDef>> FForeignKeys;
  std::vector<std::unique_ptr<TBdxSqlCheckConstraint>> FCheckConstraints;
};

// The constraint lists (FCandidateKeys, FForeignKeys, FCheckConstraints) come from
// TBdxSqlTableConstraints.
class TBdxSqlCreateTableCommand : public TBdxSqlCommand, public TBdxSqlTableConstraints {
 public:
  explicit TBdxSqlCreateTableCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlCreateTableCommand(const TBdxSqlCreateTableCommand& Other);
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  int16_t FLevel = 6;
  std::u16string FLanguage;  // collation name
  TBdxEncryptionMethod FSecurityLevel = temDefault;
  std::u16string FKey;  // password
  int32_t FCapacity = 0;
  std::vector<std::unique_ptr<TBdxSqlColumnDefinition>> FColumnDefinitions;
};

// FColumnNames and FColumnDefinitions run in parallel: (old name, definition) modifies,
// or renames when the definition has no type; (none, definition) adds; (name, none) drops.
class TBdxSqlAlterTableCommand : public TBdxSqlCommand, public TBdxSqlTableConstraints {
 public:
  explicit TBdxSqlAlterTableCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlAlterTableCommand(const TBdxSqlAlterTableCommand& Other);
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  void AddColumnName(std::optional<std::u16string> Name) {
    FColumnNames.push_back(std::move(Name));
  }
  void AddColumnDefinition(std::unique_ptr<TBdxSqlColumnDefinition> Definition) {
    FColumnDefinitions.push_back(std::move(Definition));
  }
  void AddConstraintNameToDelete(std::u16string Name) {
    FDeletedConstraintNames.push_back(std::move(Name));
  }
  void AddCheck(std::unique_ptr<TBdxSqlCheckConstraint> Check) {
    FCheckConstraints.push_back(std::move(Check));
  }
  void AddForeignKey(std::unique_ptr<TBdxForeignKeyDef> Key) {
    FForeignKeys.push_back(std::move(Key));
  }
  void AddCandidateKey(std::unique_ptr<TBdxCandidateKeyDef> Key) {
    FCandidateKeys.push_back(std::move(Key));
  }

  int16_t FLevel = 0;
  TBdxEncryptionMethod FEncryptionMethod = temNone;
  std::u16string FKey;
  std::u16string FLanguage;
  int32_t FCapacity = 0;
  std::vector<std::optional<std::u16string>> FColumnNames;
  std::vector<std::unique_ptr<TBdxSqlColumnDefinition>> FColumnDefinitions;
  std::vector<std::u16string> FDeletedConstraintNames;
};

class TBdxSqlCreateIndexCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlCreateIndexCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlCreateIndexCommand(const TBdxSqlCreateIndexCommand& Other) = default;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;

  std::u16string FIndexName;
  bool FUnique = false;
  TBdxSqlSortSpecificationList FSortSpecifications;
};

class TBdxSqlCreateFulltextIndexCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlCreateFulltextIndexCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlCreateFulltextIndexCommand(const TBdxSqlCreateFulltextIndexCommand& Other) = default;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;

  std::u16string FIndexName;
  std::vector<std::u16string> FFieldNames;
  std::u16string FDictionaryName;
  bool FCreateDictionary = false;
  bool FUpdateDictionary = false;
  std::u16string FSeparators;
};

class TBdxSqlUpdateIndexCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlUpdateIndexCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlUpdateIndexCommand(const TBdxSqlUpdateIndexCommand& Other) = default;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;

  std::u16string FIndexName;  // "*" for all
  bool FIsFulltext = false;
};

// DROP TABLE (no index name) or DROP INDEX / FULLTEXTINDEX.
class TBdxSqlDropCommand : public TBdxSqlCommand {
 public:
  explicit TBdxSqlDropCommand(TBdxCatalog* Catalog) : TBdxSqlCommand(Catalog) {}
  TBdxSqlDropCommand(const TBdxSqlDropCommand& Other) = default;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxSqlCommand> CreateCopy() const override;

  std::u16string FIndexName;  // empty when a table is dropped
  bool FIsFulltext = false;
};

// Comparison with ALL/ANY/SOME, IN with a sub-query, and EXISTS.
class TBdxSqlSubQueryComparison : public TBdxBooleanFactor {
 public:
  TBdxSqlSubQueryComparison() = default;
  TBdxSqlSubQueryComparison(const TBdxSqlSubQueryComparison& Other);
  ~TBdxSqlSubQueryComparison() override;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxBooleanFactor> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  bool FIsAll = false;  // ALL rather than ANY/SOME
  std::unique_ptr<TBdxSqlQuery> FSubQuery;
  // Set by the query that runs the sub-query: the predicate's truth on the current row
  // (0 false, 1 true, 2 unknown), before NOT; adds the relations it read to the set.
  // Without it the predicate cannot be prepared.
  std::function<int(TBdxRelationIdxSet& Relations)> FEvaluate;
  TBdxRelation* FSubResultSet = nullptr;  // not owned
  int16_t FSubResultSetIndexNo = 0;
};

// A column of a CONTAINS predicate: "*", "c", "t.c" or "t.*" (Column "*").
struct TBdxSqlSearchColumn {
  std::u16string Table;
  std::u16string Column;
  friend bool operator==(const TBdxSqlSearchColumn&, const TBdxSqlSearchColumn&) = default;
};

// CONTAINS (text IN columns); the search text is FExpressionRight. Full-text search
// itself lives in its own subsystem.
class TBdxSqlFulltextPredicate : public TBdxBooleanFactor {
 public:
  TBdxSqlFulltextPredicate() { FComparisonOperator = tcoContains; }
  TBdxSqlFulltextPredicate(const TBdxSqlFulltextPredicate& Other) = default;
  std::u16string GetSqlText() const override;
  std::unique_ptr<TBdxBooleanFactor> CreateCopy() const override;

  TBdxRelation* FFullTextTable = nullptr;  // not owned
  std::vector<TBdxSqlSearchColumn> FSearchColumnNames;
  TBdxAccessor* FAccessor = nullptr;  // not owned
  TBdxRelation* FFulltextResult = nullptr;
  std::vector<int16_t> FSearchColumns;
};

}  // namespace brindex
