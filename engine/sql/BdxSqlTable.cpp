// Copies, walks, name lists and text output of the table level of queries.
#include "BdxSqlTable.h"

namespace brindex {

namespace {

// A missing list writes nothing; an empty list means CORRESPONDING without BY. The trailing space
// lets the next operand follow directly.
std::u16string CorrespondingText(const TBdxSqlCorrespondingFields& Fields) {
  if (!Fields) return {};
  if (Fields->empty()) return u"CORRESPONDING ";
  return u"CORRESPONDING BY (" + JoinSqlNames(*Fields) + u") ";
}

// Rewrites column references of one alias; does not enter sub-queries, whose own
// references are theirs to rewrite.
class TReplaceAliasVisitor : public TBdxSyntaxNodeVisitor {
 public:
  // Both views refer to strings owned by the caller, so the visitor must not outlive them; in
  // ReplaceAliases they are elements of local vectors that live through the traversal.
  TReplaceAliasVisitor(std::u16string_view Alias, std::u16string_view InternalName)
      : FAlias(Alias), FInternalName(InternalName) {}
  // Only simple factors carry table-qualified column names here; every other node is passed over
  // unchanged.
  void PerformOperation(TBdxSqlNode& Node) override {
    if (auto* factor = dynamic_cast<TBdxSimpleFactor*>(&Node))
      factor->ReplaceAlias(FAlias, FInternalName);
  }
  bool GetVisitsSubQueries() const override { return false; }

 private:
  std::u16string_view FAlias, FInternalName;
};

}  // namespace

// An empty vector gives an empty string; {A, B} gives "A","B" with no space after the comma and no
// escaping of quotes inside names.
std::u16string QuotedNameList(const std::vector<std::u16string>& Names) {
  std::u16string text;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i) text += u',';
    text += u'"' + Names[i] + u'"';
  }
  return text;
}

// --- table expression and term ---

TBdxSqlTableExpression::TBdxSqlTableExpression(std::unique_ptr<TBdxSqlTableTerm> Term)
    : FTableTerm(std::move(Term)) {}

// CopyLink copies only this link's own fields. The lambda builds each further link the same way,
// so CopyChain, not the copy constructor, walks and copies the rest of the right-nested chain.
TBdxSqlTableExpression::TBdxSqlTableExpression(const TBdxSqlTableExpression& Other)
    : TBdxSqlNode(Other) {
  CopyLink(Other);
  CopyChain(FTableExpression, Other.FTableExpression, &TBdxSqlTableExpression::FTableExpression,
            [](const TBdxSqlTableExpression& link) {
              auto copy = std::make_unique<TBdxSqlTableExpression>();
              copy->CopyLink(link);
              return copy;
            });
}

// The links hanging off FTableExpression are released through FreeChain instead of leaving that to
// the nested unique_ptr destructors.
TBdxSqlTableExpression::~TBdxSqlTableExpression() {
  FreeChain(FTableExpression, &TBdxSqlTableExpression::FTableExpression);
}

// FTableExpression is left alone here: the next link is the job of CopyChain in the copy
// constructor.
void TBdxSqlTableExpression::CopyLink(const TBdxSqlTableExpression& Other) {
  FTableTerm = CopyOwned(Other.FTableTerm);
  FIsUnion = Other.FIsUnion;
  FAll = Other.FAll;
  FCorrespondingFields = Other.FCorrespondingFields;
}

std::unique_ptr<TBdxSqlTableExpression> TBdxSqlTableExpression::CreateCopy() const {
  return std::make_unique<TBdxSqlTableExpression>(*this);
}

// The operator after a link's term is stored on that same link. For link 1 {A, union, all}, link 2
// {B, except} and link 3 {C}, the text is "A UNION ALL B EXCEPT C". The last link's flags are
// never written.
std::u16string TBdxSqlTableExpression::GetSqlText() const {
  std::u16string text;
  for (const TBdxSqlTableExpression* link = this; link; link = link->FTableExpression.get()) {
    if (link->FTableTerm) text += link->FTableTerm->GetSqlText();
    if (!link->FTableExpression) break;
    text += link->FIsUnion ? u" UNION " : u" EXCEPT ";
    if (link->FAll) text += u"ALL ";
    text += CorrespondingText(link->FCorrespondingFields);
  }
  return text;
}

// Each link is visited before its term, and the term then walks its own INTERSECT chain, so the
// order is link 1, term chain 1, link 2, and so on.
void TBdxSqlTableExpression::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (TBdxSqlTableExpression* link = this; link; link = link->FTableExpression.get()) {
    Visitor.PerformOperation(*link);
    TraverseOwned(link->FTableTerm, Visitor);
  }
}

// Goes into every primitive of every INTERSECT chain of every link; the nodes of the chains
// themselves hold no column references to rewrite.
void TBdxSqlTableExpression::ReplaceAliases() {
  for (TBdxSqlTableExpression* link = this; link; link = link->FTableExpression.get()) {
    for (TBdxSqlTableTerm* term = link->FTableTerm.get(); term; term = term->FTableTerm.get()) {
      if (term->FTablePrimitive) term->FTablePrimitive->ReplaceAliases();
    }
  }
}

TBdxSqlTableTerm::TBdxSqlTableTerm(std::unique_ptr<TBdxSqlTablePrimitive> Primitive)
    : FTablePrimitive(std::move(Primitive)) {}

// Deep copy as in TBdxSqlTableExpression: the head link through CopyLink, and the chain through
// CopyChain using the lambda.
TBdxSqlTableTerm::TBdxSqlTableTerm(const TBdxSqlTableTerm& Other) : TBdxSqlNode(Other) {
  CopyLink(Other);
  CopyChain(FTableTerm, Other.FTableTerm, &TBdxSqlTableTerm::FTableTerm,
            [](const TBdxSqlTableTerm& link) {
              auto copy = std::make_unique<TBdxSqlTableTerm>();
              copy->CopyLink(link);
              return copy;
            });
}

// The rest of the INTERSECT chain is released through FreeChain, as in TBdxSqlTableExpression.
TBdxSqlTableTerm::~TBdxSqlTableTerm() {
  FreeChain(FTableTerm, &TBdxSqlTableTerm::FTableTerm);
}

// Copies this link's primitive and flags only; FTableTerm is copied by CopyChain.
void TBdxSqlTableTerm::CopyLink(const TBdxSqlTableTerm& Other) {
  FTablePrimitive = CopyOwned(Other.FTablePrimitive);
  FAll = Other.FAll;
  FCorrespondingFields = Other.FCorrespondingFields;
}

std::unique_ptr<TBdxSqlTableTerm> TBdxSqlTableTerm::CreateCopy() const {
  return std::make_unique<TBdxSqlTableTerm>(*this);
}

// Links are always joined by INTERSECT, with ALL and CORRESPONDING taken from the left link; the
// last link's flags are not written.
std::u16string TBdxSqlTableTerm::GetSqlText() const {
  std::u16string text;
  for (const TBdxSqlTableTerm* link = this; link; link = link->FTableTerm.get()) {
    if (link->FTablePrimitive) text += link->FTablePrimitive->GetSqlText();
    if (!link->FTableTerm) break;
    text += u" INTERSECT ";
    if (link->FAll) text += u"ALL ";
    text += CorrespondingText(link->FCorrespondingFields);
  }
  return text;
}

// Each link is visited and then its primitive, following the chain to its end.
void TBdxSqlTableTerm::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  for (TBdxSqlTableTerm* link = this; link; link = link->FTableTerm.get()) {
    Visitor.PerformOperation(*link);
    TraverseOwned(link->FTablePrimitive, Visitor);
  }
}

// --- simple primitive ---

TBdxSqlTableSimplePrimitive::TBdxSqlTableSimplePrimitive(const TBdxSqlTableSimplePrimitive& Other)
    : TBdxSqlTablePrimitive(Other),
      FTableName(Other.FTableName),
      FAliasName(Other.FAliasName),
      FTableExpression(CopyOwned(Other.FTableExpression)) {}

// A simple primitive names exactly one table, so each of its name lists holds one entry.
std::u16string TBdxSqlTableSimplePrimitive::GetTableList() const {
  return QuotedNameList({FTableName});
}

// Without an alias, the table name stands as the alias.
std::u16string TBdxSqlTableSimplePrimitive::GetAliasList() const {
  return QuotedNameList({FAliasName.empty() ? FTableName : FAliasName});
}

// Without an internal name, the table name stands in its place, as in
// TBdxSqlTableReference::GetInternalName.
std::u16string TBdxSqlTableSimplePrimitive::GetInternalNameList() const {
  return QuotedNameList({FInternalName.empty() ? FTableName : FInternalName});
}

// A nested table expression takes precedence over FTableName, so a parenthesised expression never
// prints as TABLE.
std::u16string TBdxSqlTableSimplePrimitive::GetSqlText() const {
  if (FTableExpression) return InParentheses(FTableExpression->GetSqlText());
  return u"TABLE " + QuoteSqlName(FTableName);
}

std::unique_ptr<TBdxSqlTablePrimitive> TBdxSqlTableSimplePrimitive::CreateCopy() const {
  return std::make_unique<TBdxSqlTableSimplePrimitive>(*this);
}

void TBdxSqlTableSimplePrimitive::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FTableExpression, Visitor);
}

// Only a nested expression holds select expressions whose aliases can be rewritten; a plain table
// name has nothing to rewrite.
void TBdxSqlTableSimplePrimitive::ReplaceAliases() {
  if (FTableExpression) FTableExpression->ReplaceAliases();
}

// --- select element ---

TBdxSqlSelectElement::TBdxSqlSelectElement(const TBdxSqlSelectElement& Other)
    : TBdxSqlNode(Other),
      FTableName(Other.FTableName),
      FScalarExpression(CopyOwned(Other.FScalarExpression)) {}

std::unique_ptr<TBdxSqlSelectElement> TBdxSqlSelectElement::CreateCopy() const {
  return std::make_unique<TBdxSqlSelectElement>(*this);
}

// An expression wins over FTableName; with neither, the element is the bare "*".
std::u16string TBdxSqlSelectElement::GetSqlText() const {
  if (FScalarExpression) return FScalarExpression->GetSqlText();
  if (!FTableName.empty()) return QuoteSqlName(FTableName) + u".*";
  return u"*";
}

void TBdxSqlSelectElement::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FScalarExpression, Visitor);
}

// --- table references ---

TBdxSqlTableReference::TBdxSqlTableReference(const TBdxSqlTableReference& Other)
    : TBdxSqlNode(Other),
      FIsJoinedTable(Other.FIsJoinedTable),
      FTableAlias(Other.FTableAlias),
      FInternalName(Other.FInternalName),
      FTableName(Other.FTableName),
      FJoinType(Other.FJoinType),
      FSqlTableReferenceLeft(CopyOwned(Other.FSqlTableReferenceLeft)),
      FSqlTableReferenceRight(CopyOwned(Other.FSqlTableReferenceRight)),
      FSearchCondition(CopyOwned(Other.FSearchCondition)) {}

TBdxSqlTableReference::~TBdxSqlTableReference() = default;

std::unique_ptr<TBdxSqlTableReference> TBdxSqlTableReference::CreateCopy() const {
  return std::make_unique<TBdxSqlTableReference>(*this);
}

// A plain reference appends one entry to each of the three vectors, so they stay parallel by
// index. A join recurses left and then right, giving the leaf tables in text order: a JOIN b JOIN
// c gives a, b and c.
void TBdxSqlTableReference::CollectTables(std::vector<std::u16string>& Tables,
                                          std::vector<std::u16string>& Aliases,
                                          std::vector<std::u16string>& InternalNames) const {
  if (!FIsJoinedTable) {
    Tables.push_back(FTableName);
    Aliases.push_back(FTableAlias);
    InternalNames.push_back(GetInternalName());
    return;
  }
  if (FSqlTableReferenceLeft) FSqlTableReferenceLeft->CollectTables(Tables, Aliases, InternalNames);
  if (FSqlTableReferenceRight)
    FSqlTableReferenceRight->CollectTables(Tables, Aliases, InternalNames);
}

// A plain reference writes AS only when the alias differs from the table name. tjtNone falls
// through to INNER JOIN along with tjtInnerJoin.
std::u16string TBdxSqlTableReference::GetSqlText() const {
  if (!FIsJoinedTable) {
    std::u16string text = QuoteSqlName(FTableName);
    if (FTableAlias != FTableName) text += u" AS " + QuoteSqlName(FTableAlias);
    return text;
  }
  std::u16string text = FSqlTableReferenceLeft ? FSqlTableReferenceLeft->GetSqlText() : u"";
  switch (FJoinType) {
    case tjtCrossJoin:
      text += u" CROSS JOIN ";
      break;
    case tjtLeftOuterJoin:
      text += u" LEFT OUTER JOIN ";
      break;
    case tjtRightOuterJoin:
      text += u" RIGHT OUTER JOIN ";
      break;
    case tjtFullOuterJoin:
      text += u" FULL OUTER JOIN ";
      break;
    default:
      text += u" INNER JOIN ";
      break;
  }
  // A joined right side goes in parentheses: unbracketed, its joins would take the ON.
  if (FSqlTableReferenceRight) {
    bool nested = FSqlTableReferenceRight->FIsJoinedTable;
    text += nested ? InParentheses(FSqlTableReferenceRight->GetSqlText())
                   : FSqlTableReferenceRight->GetSqlText();
  }
  // CROSS JOIN never takes ON, even when a condition is set.
  if (FJoinType != tjtCrossJoin && FSearchCondition)
    text += u" ON " + FSearchCondition->GetSqlText();
  return text;
}

// The node is visited first, then the left side, the right side and the ON condition.
void TBdxSqlTableReference::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwned(FSqlTableReferenceLeft, Visitor);
  TraverseOwned(FSqlTableReferenceRight, Visitor);
  TraverseOwned(FSearchCondition, Visitor);
}

// Each reference is copied deeply through CopyOwnedList, so the copy shares no nodes with Other.
TBdxSqlTableReferenceList::TBdxSqlTableReferenceList(const TBdxSqlTableReferenceList& Other)
    : FItems(CopyOwnedList(Other.FItems)) {}

void TBdxSqlTableReferenceList::Add(std::unique_ptr<TBdxSqlTableReference> Reference) {
  FItems.push_back(std::move(Reference));
}

// The lists of all references are appended in FROM order, for example FROM a, b JOIN c gives a, b,
// c.
void TBdxSqlTableReferenceList::CollectTables(std::vector<std::u16string>& Tables,
                                              std::vector<std::u16string>& Aliases,
                                              std::vector<std::u16string>& InternalNames) const {
  for (const auto& item : FItems) item->CollectTables(Tables, Aliases, InternalNames);
}

// FROM items are separated by ", " in the order they were added.
std::u16string TBdxSqlTableReferenceList::GetSqlText() const {
  std::vector<std::u16string> texts;
  for (const auto& item : FItems) texts.push_back(item->GetSqlText());
  return JoinSqlTexts(texts, u", ");
}

void TBdxSqlTableReferenceList::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  TraverseOwnedList(FItems, Visitor);
}

// --- select expression ---

TBdxSqlSelectExpression::TBdxSqlSelectExpression(const TBdxSqlSelectExpression& Other)
    : TBdxSqlTablePrimitive(Other),
      FCatalog(Other.FCatalog),
      FSelectElements(CopyOwnedList(Other.FSelectElements)),
      FLabelList(Other.FLabelList),
      FTableReferences(Other.FTableReferences),
      FSearchCondition(CopyOwned(Other.FSearchCondition)),
      FGroupByExpressions(CopyOwnedList(Other.FGroupByExpressions)),
      FGroupByRasterBegin(CopyOwned(Other.FGroupByRasterBegin)),
      FGroupByRasterEnd(CopyOwned(Other.FGroupByRasterEnd)),
      FGroupByRasterStep(CopyOwned(Other.FGroupByRasterStep)),
      FHavingCondition(CopyOwned(Other.FHavingCondition)),
      FDistinct(Other.FDistinct),
      FVirtualRelations(Other.FVirtualRelations),
      FTopCount(Other.FTopCount) {}

TBdxSqlSelectExpression::~TBdxSqlSelectExpression() = default;

// All three lists are gathered and only the table names are kept; the three getters differ only in
// which vector they quote.
std::u16string TBdxSqlSelectExpression::GetTableList() const {
  std::vector<std::u16string> tables, aliases, internals;
  FTableReferences.CollectTables(tables, aliases, internals);
  return QuotedNameList(tables);
}

std::u16string TBdxSqlSelectExpression::GetAliasList() const {
  std::vector<std::u16string> tables, aliases, internals;
  FTableReferences.CollectTables(tables, aliases, internals);
  return QuotedNameList(aliases);
}

std::u16string TBdxSqlSelectExpression::GetInternalNameList() const {
  std::vector<std::u16string> tables, aliases, internals;
  FTableReferences.CollectTables(tables, aliases, internals);
  return QuotedNameList(internals);
}

// TOP is written before DISTINCT. A label is written only when its index exists in FLabelList and
// is not empty. Raster bounds, FVirtualRelations and FCatalog never appear in the text.
std::u16string TBdxSqlSelectExpression::GetSqlText() const {
  std::u16string text = u"SELECT ";
  if (FTopCount) {
    text += u"TOP " + DecimalText(FTopCount) + u" ";
  }
  if (FDistinct) text += u"DISTINCT ";
  for (size_t i = 0; i < FSelectElements.size(); ++i) {
    if (i) text += u", ";
    text += FSelectElements[i]->GetSqlText();
    if (i < FLabelList.size() && !FLabelList[i].empty())
      text += u" AS " + QuoteSqlName(FLabelList[i]);
  }
  if (FTableReferences.Count() > 0) text += u" FROM " + FTableReferences.GetSqlText();
  if (FSearchCondition) text += u" WHERE " + FSearchCondition->GetSqlText();
  if (!FGroupByExpressions.empty()) {
    std::vector<std::u16string> groups;
    for (const auto& group : FGroupByExpressions) groups.push_back(group->GetSqlText());
    text += u" GROUP BY " + JoinSqlTexts(groups, u", ");
  }
  if (FHavingCondition) text += u" HAVING " + FHavingCondition->GetSqlText();
  return text;
}

// Trivial means exactly one unjoined reference, with no WHERE, HAVING, GROUP BY, DISTINCT or TOP,
// and only "*" or "t.*" elements.
bool TBdxSqlSelectExpression::GetIsTrivial() const {
  if (FTableReferences.Count() != 1 || FTableReferences.Items(0).FIsJoinedTable) return false;
  if (FSearchCondition || FHavingCondition || !FGroupByExpressions.empty() || FDistinct ||
      FTopCount)
    return false;
  for (const auto& element : FSelectElements) {
    if (element->IsScalarExpression()) return false;
  }
  return true;
}

std::unique_ptr<TBdxSqlTablePrimitive> TBdxSqlSelectExpression::CreateCopy() const {
  return std::make_unique<TBdxSqlSelectExpression>(*this);
}

// The node comes first, then the select list, FROM, WHERE, GROUP BY, the three raster bounds and
// HAVING.
void TBdxSqlSelectExpression::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  TraverseOwnedList(FSelectElements, Visitor);
  FTableReferences.TraverseDepthFirst(Visitor);
  TraverseOwned(FSearchCondition, Visitor);
  TraverseOwnedList(FGroupByExpressions, Visitor);
  TraverseOwned(FGroupByRasterBegin, Visitor);
  TraverseOwned(FGroupByRasterEnd, Visitor);
  TraverseOwned(FGroupByRasterStep, Visitor);
  TraverseOwned(FHavingCondition, Visitor);
}

// Internal names come from GetInternalName, which falls back to the table name. For FROM "Orders"
// AS o with internal name T1, the references o.c become T1.c. Each differing alias costs a full
// traversal of this select, without entering sub-queries.
void TBdxSqlSelectExpression::ReplaceAliases() {
  std::vector<std::u16string> tables, aliases, internals;
  FTableReferences.CollectTables(tables, aliases, internals);
  for (size_t i = 0; i < aliases.size(); ++i) {
    if (aliases[i] == internals[i]) continue;
    TReplaceAliasVisitor visitor(aliases[i], internals[i]);
    TraverseDepthFirst(visitor);
  }
}

// Adds the label together with the element so that FLabelList and FSelectElements keep the same
// indexes.
void TBdxSqlSelectExpression::AddSelectElement(std::unique_ptr<TBdxSqlSelectElement> Element,
                                               std::u16string Label) {
  FSelectElements.push_back(std::move(Element));
  FLabelList.push_back(std::move(Label));
}

// Finds the element by address, not by content; an element that is not in this select changes no
// label.
void TBdxSqlSelectExpression::AddLabelForSelectElement(std::u16string Label,
                                                       const TBdxSqlSelectElement& Element) {
  for (size_t i = 0; i < FSelectElements.size(); ++i) {
    if (FSelectElements[i].get() == &Element) FLabelList[i] = std::move(Label);
  }
}

void TBdxSqlSelectExpression::AddGroupByExpression(std::unique_ptr<TBdxExpression> Expression) {
  FGroupByExpressions.push_back(std::move(Expression));
}

// Replaces any previous WHERE condition, which is then destroyed; SetHavingCondition does the same
// for HAVING.
void TBdxSqlSelectExpression::SetSearchCondition(std::unique_ptr<TBdxSearchCondition> Condition) {
  FSearchCondition = std::move(Condition);
}

void TBdxSqlSelectExpression::SetHavingCondition(std::unique_ptr<TBdxSearchCondition> Condition) {
  FHavingCondition = std::move(Condition);
}

// at() throws std::out_of_range for an index outside the list, and GetGroupByExpression does the
// same.
TBdxSqlSelectElement& TBdxSqlSelectExpression::GetSelectElement(int Index) const {
  return *FSelectElements.at(static_cast<size_t>(Index));
}

TBdxExpression& TBdxSqlSelectExpression::GetGroupByExpression(int Index) const {
  return *FGroupByExpressions.at(static_cast<size_t>(Index));
}

// An index out of range is ignored. Otherwise the element and its label are erased at the same
// index, keeping the two lists aligned.
void TBdxSqlSelectExpression::RemoveSelectElement(int Index) {
  if (Index < 0 || Index >= SelectElementCount()) return;
  FSelectElements.erase(FSelectElements.begin() + Index);
  FLabelList.erase(FLabelList.begin() + Index);
}

// The caller takes ownership and FSearchCondition is left null, so GetSqlText then writes no
// WHERE.
std::unique_ptr<TBdxSearchCondition> TBdxSqlSelectExpression::ExtractSearchCondition() {
  return std::move(FSearchCondition);
}

std::unique_ptr<TBdxSearchCondition> TBdxSqlSelectExpression::ExtractHavingCondition() {
  return std::move(FHavingCondition);
}

// HAVING alone does not make the select aggregated; only GROUP BY or an aggregating element
// expression does.
bool TBdxSqlSelectExpression::IsAggregated() const {
  if (!FGroupByExpressions.empty()) return true;
  for (const auto& element : FSelectElements) {
    if (element->FScalarExpression && element->FScalarExpression->IsAggregated()) return true;
  }
  return false;
}

// --- sort specifications ---

std::u16string TBdxSqlSortSpecification::GetSqlText() const {
  // A non-empty all-digit text is a column number and is written bare: "2" stays 2, while a name
  // is quoted. Ascending writes no direction and descending appends DESC.
  bool number = !FColumnNameOrIdx.empty();
  for (char16_t c : FColumnNameOrIdx) number = number && c >= u'0' && c <= u'9';
  std::u16string text = number ? FColumnNameOrIdx : QuoteSqlName(FColumnNameOrIdx);
  return FAsc ? text : text + u" DESC";
}

// Items are joined by ", " in the order they were added.
std::u16string TBdxSqlSortSpecificationList::GetSqlText() const {
  std::vector<std::u16string> texts;
  for (const auto& item : FItems) texts.push_back(item.GetSqlText());
  return JoinSqlTexts(texts, u", ");
}

}  // namespace brindex
