// The common ground of the statement tree: the node base that visitors walk, the visitor
// interface, and the helpers every node uses to copy its children and print names and
// strings back as BrindexSQL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindex {

// Objects of the layers above that the tree refers to without owning or using them here.
class TBdxCatalog;
class TBdxAccessor;
class TBdxRelation;
class TBdxSqlContext;

class TBdxSyntaxNodeVisitor;

// Every node of a statement tree. Nodes own their children; the visitor sees a node
// before its children.
class TBdxSqlNode {
 public:
  virtual ~TBdxSqlNode() = default;
  // Calls Visitor.PerformOperation on this node and then on each child, in order.
  virtual void TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor);

 protected:
  TBdxSqlNode() = default;
  TBdxSqlNode(const TBdxSqlNode&) = default;
  TBdxSqlNode& operator=(const TBdxSqlNode&) = delete;
};

class TBdxSyntaxNodeVisitor {
 public:
  virtual ~TBdxSyntaxNodeVisitor() = default;
  virtual void PerformOperation(TBdxSqlNode& Node) = 0;
  // Whether the walk goes on into the sub-queries of predicates.
  virtual bool GetVisitsSubQueries() const { return true; }
};

// A deep copy of an owned child (or none): uses the child's CreateCopy.
template <class T>
std::unique_ptr<T> CopyOwned(const std::unique_ptr<T>& Node) {
  if (!Node) return nullptr;
  return Node->CreateCopy();
}

template <class T>
std::vector<std::unique_ptr<T>> CopyOwnedList(const std::vector<std::unique_ptr<T>>& Nodes) {
  std::vector<std::unique_ptr<T>> copy;
  copy.reserve(Nodes.size());
  for (const auto& node : Nodes) copy.push_back(CopyOwned(node));
  return copy;
}

template <class T>
void TraverseOwned(const std::unique_ptr<T>& Node, TBdxSyntaxNodeVisitor& Visitor) {
  if (Node) Node->TraverseDepthFirst(Visitor);
}

template <class T>
void TraverseOwnedList(const std::vector<std::unique_ptr<T>>& Nodes,
                       TBdxSyntaxNodeVisitor& Visitor) {
  for (const auto& node : Nodes) TraverseOwned(node, Visitor);
}

// A name as BrindexSQL writes it: in brackets, every "[" doubled; a name holding "]" is
// written in double quotes instead, with its double quotes doubled, since a bracketed
// name cannot contain "]".
std::u16string QuoteSqlName(std::u16string_view Name);
// A string literal: in single quotes, every single quote doubled.
std::u16string QuoteSqlString(std::u16string_view Text);
// "(" Text ")".
std::u16string InParentheses(std::u16string_view Text);
// The items joined with Separator.
std::u16string JoinSqlTexts(const std::vector<std::u16string>& Items,
                            std::u16string_view Separator);
// Rewrites "Alias.x" to "InternalName.x" (the prefix compared without ASCII letter case);
// false when Name does not start with the alias and a dot.
bool ReplaceNameAlias(std::u16string& Name, std::u16string_view Alias,
                      std::u16string_view InternalName);
// Names joined with "," split again (an empty text gives no names).
std::vector<std::u16string> SplitAtCommas(const std::u16string& Joined);
// A number in decimal digits.
std::u16string DecimalText(int64_t Number);
// The names of a list, each quoted as a name, joined with ", ".
std::u16string JoinSqlNames(const std::vector<std::u16string>& Names);

}  // namespace brindex
