// The node base and the quoting rules of the statement tree's text output.
#include "BdxSqlNode.h"

#include "BdxSqlNames.h"

namespace brindex {

void TBdxSqlNode::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
}

std::u16string QuoteSqlName(std::u16string_view Name) {
  std::u16string result;
  result.reserve(Name.size() + 2);
  if (Name.find(u']') != Name.npos) {
    result += u'"';
    for (char16_t c : Name) {
      if (c == u'"') result += u'"';
      result += c;
    }
    result += u'"';
    return result;
  }
  result += u'[';
  for (char16_t c : Name) {
    if (c == u'[') result += u'[';
    result += c;
  }
  result += u']';
  return result;
}

std::u16string QuoteSqlString(std::u16string_view Text) {
  std::u16string result;
  result.reserve(Text.size() + 2);
  result += u'\'';
  for (char16_t c : Text) {
    if (c == u'\'') result += u'\'';
    result += c;
  }
  result += u'\'';
  return result;
}

std::u16string InParentheses(std::u16string_view Text) {
  std::u16string result;
  result.reserve(Text.size() + 2);
  result += u'(';
  result += Text;
  result += u')';
  return result;
}

std::u16string JoinSqlTexts(const std::vector<std::u16string>& Items,
                            std::u16string_view Separator) {
  std::u16string result;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i) result += Separator;
    result += Items[i];
  }
  return result;
}

bool ReplaceNameAlias(std::u16string& Name, std::u16string_view Alias,
                      std::u16string_view InternalName) {
  if (Name.size() <= Alias.size() + 1 || Name[Alias.size()] != u'.') return false;
  if (!SameAsciiText(std::u16string_view(Name).substr(0, Alias.size()), Alias)) return false;
  Name = std::u16string(InternalName) + Name.substr(Alias.size());
  return true;
}

std::u16string JoinSqlNames(const std::vector<std::u16string>& Names) {
  std::vector<std::u16string> quoted;
  quoted.reserve(Names.size());
  for (const auto& name : Names) quoted.push_back(QuoteSqlName(name));
  return JoinSqlTexts(quoted, u", ");
}

}  // namespace brindex
