// The table level of a query's statement tree: UNION/EXCEPT and INTERSECT chains, table
// primitives (SELECT, TABLE name, parenthesised table expression), select elements, FROM
// references with joins, and sort specifications.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BdxExpression.h"

namespace brindex {

class TBdxSqlTableTerm;
class TBdxSqlTablePrimitive;

// Column names of CORRESPONDING BY; an empty list for CORRESPONDING alone.
using TBdxSqlCorrespondingFields = std::optional<std::vector<std::u16string>>;

// Name lists of the table level: every name in double quotes, joined with ",".
std::u16string QuotedNameList(const std::vector<std::u16string>& Names);

// term UNION/EXCEPT rest (right-nested chain).
class TBdxSqlTableExpression : public TBdxSqlNode {
 public:
  TBdxSqlTableExpression() = default;
  explicit TBdxSqlTableExpression(std::unique_ptr<TBdxSqlTableTerm> Term);
  TBdxSqlTableExpression(const TBdxSqlTableExpression& Other);
  ~TBdxSqlTableExpression() override;

  std::unique_ptr<TBdxSqlTableExpression> CreateCopy() const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  void ReplaceAliases();

  std::unique_ptr<TBdxSqlTableTerm> FTableTerm;
  std::unique_ptr<TBdxSqlTableExpression> FTableExpression;
  bool FIsUnion = true;  // false for EXCEPT
  bool FAll = false;
  TBdxSqlCorrespondingFields FCorrespondingFields;

 private:
  void CopyLink(const TBdxSqlTableExpression& Other);
};

// primitive INTERSECT rest (right-nested chain).
class TBdxSqlTableTerm : public TBdxSqlNode {
 public:
  TBdxSqlTableTerm() = default;
  explicit TBdxSqlTableTerm(std::unique_ptr<TBdxSqlTablePrimitive> Primitive);
  TBdxSqlTableTerm(const TBdxSqlTableTerm& Other);
  ~TBdxSqlTableTerm() override;

  std::unique_ptr<TBdxSqlTableTerm> CreateCopy() const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  std::unique_ptr<TBdxSqlTablePrimitive> FTablePrimitive;
  std::unique_ptr<TBdxSqlTableTerm> FTableTerm;
  bool FAll = false;
  TBdxSqlCorrespondingFields FCorrespondingFields;

 private:
  void CopyLink(const TBdxSqlTableTerm& Other);
};

class TBdxSqlTablePrimitive : public TBdxSqlNode {
 public:
  virtual std::u16string GetTableList() const = 0;
  virtual std::u16string GetAliasList() const = 0;
  virtual std::u16string GetInternalNameList() const = 0;
  virtual std::u16string GetInternalName() const { return FInternalName; }
  virtual std::u16string GetSqlText() const = 0;
  // Reads one table unchanged: no own WHERE, grouping or computed columns.
  virtual bool GetIsTrivial() const = 0;
  virtual std::unique_ptr<TBdxSqlTablePrimitive> CreateCopy() const = 0;
  virtual void ReplaceAliases() = 0;

  bool IsTrivial() const { return GetIsTrivial(); }

  std::u16string FInternalName;

 protected:
  TBdxSqlTablePrimitive() = default;
  TBdxSqlTablePrimitive(const TBdxSqlTablePrimitive&) = default;
};

// TABLE name, a parenthesised table expression, or a placeholder for a result computed by
// a sub-command.
class TBdxSqlTableSimplePrimitive : public TBdxSqlTablePrimitive {
 public:
  TBdxSqlTableSimplePrimitive() = default;
  TBdxSqlTableSimplePrimitive(const TBdxSqlTableSimplePrimitive& Other);
  std::u16string GetTableList() const override;
  std::u16string GetAliasList() const override;
  std::u16string GetInternalNameList() const override;
  std::u16string GetSqlText() const override;
  bool GetIsTrivial() const override { return !FTableExpression; }
  std::unique_ptr<TBdxSqlTablePrimitive> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  void ReplaceAliases() override;

  std::u16string FTableName;
  std::u16string FAliasName;
  std::unique_ptr<TBdxSqlTableExpression> FTableExpression;
};

// "*" (no table, no expression), "t.*" (FTableName), or an expression.
class TBdxSqlSelectElement : public TBdxSqlNode {
 public:
  TBdxSqlSelectElement() = default;
  TBdxSqlSelectElement(const TBdxSqlSelectElement& Other);
  std::unique_ptr<TBdxSqlSelectElement> CreateCopy() const;
  bool IsScalarExpression() const { return FScalarExpression != nullptr; }
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  std::u16string FTableName;
  std::unique_ptr<TBdxExpression> FScalarExpression;
};

enum TBdxJoinType : uint8_t {
  tjtNone,
  tjtCrossJoin,
  tjtInnerJoin,
  tjtLeftOuterJoin,
  tjtRightOuterJoin,
  tjtFullOuterJoin,
};

// A table with its alias, or two references joined.
class TBdxSqlTableReference : public TBdxSqlNode {
 public:
  TBdxSqlTableReference() = default;
  TBdxSqlTableReference(const TBdxSqlTableReference& Other);
  ~TBdxSqlTableReference() override;
  std::unique_ptr<TBdxSqlTableReference> CreateCopy() const;

  std::u16string GetInternalName() const {
    return FInternalName.empty() ? FTableName : FInternalName;
  }
  // Tables and aliases of the plain references, left to right.
  void CollectTables(std::vector<std::u16string>& Tables, std::vector<std::u16string>& Aliases,
                     std::vector<std::u16string>& InternalNames) const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;

  bool FIsJoinedTable = false;
  std::u16string FTableAlias;
  std::u16string FInternalName;
  std::u16string FTableName;
  TBdxJoinType FJoinType = tjtNone;
  std::unique_ptr<TBdxSqlTableReference> FSqlTableReferenceLeft;
  std::unique_ptr<TBdxSqlTableReference> FSqlTableReferenceRight;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;  // ON
};

// The references of one FROM clause.
class TBdxSqlTableReferenceList {
 public:
  TBdxSqlTableReferenceList() = default;
  TBdxSqlTableReferenceList(const TBdxSqlTableReferenceList& Other);
  TBdxSqlTableReferenceList& operator=(const TBdxSqlTableReferenceList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TBdxSqlTableReference& Items(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  void Add(std::unique_ptr<TBdxSqlTableReference> Reference);
  void CollectTables(std::vector<std::u16string>& Tables, std::vector<std::u16string>& Aliases,
                     std::vector<std::u16string>& InternalNames) const;
  std::u16string GetSqlText() const;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor);

 private:
  std::vector<std::unique_ptr<TBdxSqlTableReference>> FItems;
};

// One SELECT.
class TBdxSqlSelectExpression : public TBdxSqlTablePrimitive {
 public:
  TBdxSqlSelectExpression() = default;
  TBdxSqlSelectExpression(const TBdxSqlSelectExpression& Other);
  ~TBdxSqlSelectExpression() override;

  std::u16string GetTableList() const override;
  std::u16string GetAliasList() const override;
  std::u16string GetInternalNameList() const override;
  std::u16string GetSqlText() const override;
  bool GetIsTrivial() const override;
  std::unique_ptr<TBdxSqlTablePrimitive> CreateCopy() const override;
  void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) override;
  // Rewrites column references "alias.c" to "internal name.c" for every table reference
  // whose alias and internal name differ.
  void ReplaceAliases() override;

  // Label may be empty.
  void AddSelectElement(std::unique_ptr<TBdxSqlSelectElement> Element, std::u16string Label = {});
  void AddLabelForSelectElement(std::u16string Label, const TBdxSqlSelectElement& Element);
  void AddGroupByExpression(std::unique_ptr<TBdxExpression> Expression);
  void SetSearchCondition(std::unique_ptr<TBdxSearchCondition> Condition);
  void SetHavingCondition(std::unique_ptr<TBdxSearchCondition> Condition);
  TBdxSqlSelectElement& GetSelectElement(int Index) const;
  int SelectElementCount() const { return static_cast<int>(FSelectElements.size()); }
  TBdxExpression& GetGroupByExpression(int Index) const;
  int GroupByExpressionCount() const { return static_cast<int>(FGroupByExpressions.size()); }
  // Removes the element and its label.
  void RemoveSelectElement(int Index);
  std::unique_ptr<TBdxSearchCondition> ExtractSearchCondition();
  std::unique_ptr<TBdxSearchCondition> ExtractHavingCondition();
  // Grouped, or a select element aggregates.
  bool IsAggregated() const;

  TBdxCatalog* FCatalog = nullptr;  // not owned
  std::vector<std::unique_ptr<TBdxSqlSelectElement>> FSelectElements;
  std::vector<std::u16string> FLabelList;  // one per element, empty when none
  TBdxSqlTableReferenceList FTableReferences;
  std::unique_ptr<TBdxSearchCondition> FSearchCondition;  // WHERE
  std::vector<std::unique_ptr<TBdxExpression>> FGroupByExpressions;
  // Set by no syntax; copied and walked.
  std::unique_ptr<TBdxExpression> FGroupByRasterBegin;
  std::unique_ptr<TBdxExpression> FGroupByRasterEnd;
  std::unique_ptr<TBdxExpression> FGroupByRasterStep;
  std::unique_ptr<TBdxSearchCondition> FHavingCondition;
  bool FDistinct = false;
  std::bitset<256> FVirtualRelations;
  int32_t FTopCount = 0;  // 0 for none
};

// A column name, "t.c", or a 1-based column number, and the direction.
class TBdxSqlSortSpecification {
 public:
  TBdxSqlSortSpecification(std::u16string ColumnNameOrIdx, bool Asc)
      : FColumnNameOrIdx(std::move(ColumnNameOrIdx)), FAsc(Asc) {}
  std::u16string GetSqlText() const;

  std::u16string FColumnNameOrIdx;
  bool FAsc;
};

class TBdxSqlSortSpecificationList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const TBdxSqlSortSpecification& Items(int Index) const {
    return FItems.at(static_cast<size_t>(Index));
  }
  TBdxSqlSortSpecification& Items(int Index) { return FItems.at(static_cast<size_t>(Index)); }
  void Add(TBdxSqlSortSpecification Specification) { FItems.push_back(std::move(Specification)); }
  void Clear() { FItems.clear(); }
  // The specifications joined by ", ".
  std::u16string GetSqlText() const;

 private:
  std::vector<TBdxSqlSortSpecification> FItems;
};

}  // namespace brindex
