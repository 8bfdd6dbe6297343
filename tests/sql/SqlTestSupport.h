// Helpers of the SQL tests: parsing UTF-8 texts into statement lists, printing them back,
// and a structural dump of a tree (every node's class and own fields in walk order) for
// comparing trees.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex::sqltest {

// The first statement is pushed without a check. Later statements are added until
// ParseNextStatement returns null, so the list always has at least one entry. Odbc only sets the
// parser's compatibility flag before parsing.
inline std::vector<std::unique_ptr<TBdxSqlCommand>> ParseStatements(const std::string& Text,
                                                                    bool Odbc = false) {
  TSqlParser parser;
  parser.SetStatementText(Utf8ToUtf16(Text));
  parser.SetIsOdbcCompatible(Odbc);
  std::vector<std::unique_ptr<TBdxSqlCommand>> commands;
  commands.push_back(parser.ParseFirstStatement(nullptr));
  while (auto next = parser.ParseNextStatement(nullptr)) commands.push_back(std::move(next));
  return commands;
}

inline std::unique_ptr<TBdxSqlCommand> ParseOne(const std::string& Text) {
  auto commands = ParseStatements(Text);
  // Any statements after the first are dropped. front() is valid because ParseStatements always
  // pushes one entry.
  return std::move(commands.front());
}

inline std::string SqlText(const TBdxSqlCommand& Command) {
  return Utf16ToUtf8(Command.GetSqlText());
}

// The separator goes only between entries, so two statements give "A; B" and an empty list gives
// "".
inline std::string JoinedSqlText(const std::vector<std::unique_ptr<TBdxSqlCommand>>& Commands) {
  std::string text;
  for (const auto& command : Commands) {
    if (!text.empty()) text += "; ";
    text += SqlText(*command);
  }
  return text;
}

// Records each node's class and own fields, in walk order.
class TTreeDumper : public TBdxSyntaxNodeVisitor {
 public:
  void PerformOperation(TBdxSqlNode& Node) override {
    // The class name comes from typeid, so its spelling depends on the compiler. Dumps are only
    // comparable with each other, not with fixed strings.
    std::string line = typeid(Node).name();
    line += " ";
    line += Describe(Node);
    Lines.push_back(line);
  }
  std::vector<std::string> Lines;

 private:
  // The first cast that matches decides the description. A node that matches several casts is
  // described only by the earliest one, and a node that matches none gets an empty text. Chained
  // parts are marked "rest" and not described here, because the walk visits them on their own
  // lines.
  static std::string Describe(TBdxSqlNode& Node) {
    auto text = [](const std::u16string& s) { return Utf16ToUtf8(s); };
    if (auto* e = dynamic_cast<TBdxExpression*>(&Node))
      return std::to_string(e->FOperator) + (e->FExpression ? " rest" : "");
    if (auto* t = dynamic_cast<TBdxTerm*>(&Node))
      return std::to_string(t->FOperator) + (t->FTerm ? " rest" : "");
    // The last number is the column type code, or 999 while the factor has no data type.
    if (auto* f = dynamic_cast<TBdxSimpleFactor*>(&Node))
      return std::to_string(f->FType) + " " + std::to_string(f->FSign) + " " +
             text(f->FColumnNameOrLiteral) + " " + text(f->FParameterName) + " " +
             std::to_string(f->FDataType ? f->FDataType->ColumnType() : 999);
    if (auto* c = dynamic_cast<TBdxSqlCaseOperation*>(&Node))
      return std::to_string(c->FSign) + " " + std::to_string(c->FWhenConditions.size()) + " " +
             std::to_string(c->FThenExpressions.size());
    if (auto* q = dynamic_cast<TBdxSqlSubQueryComparison*>(&Node))
      return std::to_string(q->FComparisonOperator) + " " + std::to_string(q->FIsNot) +
             std::to_string(q->FIsAll);
    if (auto* ft = dynamic_cast<TBdxSqlFulltextPredicate*>(&Node)) return text(ft->GetSqlText());
    if (auto* b = dynamic_cast<TBdxBooleanFactor*>(&Node))
      return std::to_string(b->FComparisonOperator) + " " + std::to_string(b->FIsNot) + " " +
             std::to_string(b->FLikeEscapeChar) + (b->FSearchCondition ? " cond" : "") +
             (b->FValueSet ? " set" : "");
    if (auto* bt = dynamic_cast<TBdxBooleanTerm*>(&Node)) return bt->FBooleanTerm ? "rest" : "";
    if (auto* sc = dynamic_cast<TBdxSearchCondition*>(&Node))
      return sc->FSearchCondition ? "rest" : "";
    if (auto* vs = dynamic_cast<TBdxSqlValueSet*>(&Node))
      return std::to_string(vs->FExpressions.size());
    if (auto* cast = dynamic_cast<TSqlCastFunction*>(&Node))
      return text(cast->FTargetType->GetTypeText());
    if (auto* fn = dynamic_cast<TSqlStdFunction*>(&Node))
      return std::to_string(fn->FSqlFunction) + " " + std::to_string(fn->ArgumentCount());
    if (auto* te = dynamic_cast<TBdxSqlTableExpression*>(&Node))
      return std::to_string(te->FIsUnion) + std::to_string(te->FAll) +
             (te->FCorrespondingFields ? "C" + std::to_string(te->FCorrespondingFields->size())
                                       : "") +
             (te->FTableExpression ? " rest" : "");
    if (auto* tt = dynamic_cast<TBdxSqlTableTerm*>(&Node))
      return std::to_string(tt->FAll) + (tt->FTableTerm ? " rest" : "");
    if (auto* sp = dynamic_cast<TBdxSqlTableSimplePrimitive*>(&Node)) return text(sp->FTableName);
    if (auto* se = dynamic_cast<TBdxSqlSelectExpression*>(&Node)) {
      std::string labels;
      for (const auto& label : se->FLabelList) labels += text(label) + ",";
      // Every label is followed by a comma. Top count 0, no distinct, label x, one table, a where
      // and one group-by expression give "0 0 x, 1 where 1".
      return std::to_string(se->FTopCount) + " " + std::to_string(se->FDistinct) + " " + labels +
             " " + std::to_string(se->FTableReferences.Count()) +
             (se->FSearchCondition ? " where" : "") + " " +
             std::to_string(se->FGroupByExpressions.size()) +
             (se->FHavingCondition ? " having" : "");
    }
    if (auto* el = dynamic_cast<TBdxSqlSelectElement*>(&Node)) return text(el->FTableName);
    if (auto* r = dynamic_cast<TBdxSqlTableReference*>(&Node))
      return std::to_string(r->FIsJoinedTable) + " " + std::to_string(r->FJoinType) + " " +
             text(r->FTableName) + " " + text(r->FTableAlias);
    if (auto* query = dynamic_cast<TBdxSqlQuery*>(&Node))
      return text(query->FSortSpecificationList.GetSqlText());
    if (auto* command = dynamic_cast<TBdxSqlCommand*>(&Node))
      return text(command->FTableName) + " " + text(command->GetSqlText());
    return {};
  }
};

// The walk is depth-first from Node, so two equal dumps mean the trees match node by node in the
// same order.
inline std::vector<std::string> DumpTree(TBdxSqlNode& Node) {
  TTreeDumper dumper;
  Node.TraverseDepthFirst(dumper);
  return dumper.Lines;
}

}  // namespace brindex::sqltest
