// The node base and the quoting rules of the statement tree's text output.
#include "BdxSqlNode.h"

#include "BdxSqlNames.h"

namespace brindex {

// The base node has no children, so it hands only itself to the visitor and walks no further.
void TBdxSqlNode::TraverseDepthFirst(TBdxSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
}

namespace {

// Text between Open and Close, every Doubled character in it written twice.
std::u16string EncloseDoubling(std::u16string_view Text, char16_t Open, char16_t Close,
                               char16_t Doubled) {
  std::u16string result;
  result.reserve(Text.size() + 2);
  result += Open;
  for (char16_t c : Text) {
    // The doubled character gets one extra copy before its normal one, e.g. a'b enclosed in single
    // quotes gives 'a''b'.
    if (c == Doubled) result += c;
    result += c;
  }
  result += Close;
  return result;
}

}  // namespace

std::u16string QuoteSqlName(std::u16string_view Name) {
  // Any "]" forces double quotes, e.g. a]b becomes "a]b", while a[b becomes [a[[b]; only the
  // character that opens the quoting is doubled.
  if (Name.find(u']') != Name.npos) return EncloseDoubling(Name, u'"', u'"', u'"');
  return EncloseDoubling(Name, u'[', u']', u'[');
}

std::u16string QuoteSqlString(std::u16string_view Text) {
  return EncloseDoubling(Text, u'\'', u'\'', u'\'');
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
    // The separator goes only between items, so zero or one item gives no separator at all.
    if (i) result += Separator;
    result += Items[i];
  }
  return result;
}

bool ReplaceNameAlias(std::u16string& Name, std::u16string_view Alias,
                      std::u16string_view InternalName) {
  // The size check rejects a name that is only the alias and a dot, and it also keeps
  // Name[Alias.size()] in range. Example: Name t.x, Alias t and InternalName T1 give T1.x.
  if (Name.size() <= Alias.size() + 1 || Name[Alias.size()] != u'.') return false;
  if (!SameAsciiText(std::u16string_view(Name).substr(0, Alias.size()), Alias)) return false;
  Name = std::u16string(InternalName) + Name.substr(Alias.size());
  return true;
}

std::vector<std::u16string> SplitAtCommas(const std::u16string& Joined) {
  std::vector<std::u16string> names;
  if (Joined.empty()) return names;
  size_t start = 0;
  for (;;) {
    size_t comma = Joined.find(u',', start);
    // Every comma ends a piece, so a,,b gives a, an empty name and b, and a trailing comma adds an
    // empty last name.
    names.push_back(Joined.substr(start, comma == Joined.npos ? Joined.npos : comma - start));
    if (comma == Joined.npos) return names;
    start = comma + 1;
  }
}

std::u16string DecimalText(int64_t Number) {
  // std::to_string yields ASCII digits and an optional minus sign, which widen one to one into
  // UTF-16.
  std::string digits = std::to_string(Number);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string JoinSqlNames(const std::vector<std::u16string>& Names) {
  std::vector<std::u16string> quoted;
  quoted.reserve(Names.size());
  for (const auto& name : Names) quoted.push_back(QuoteSqlName(name));
  return JoinSqlTexts(quoted, u", ");
}

}  // namespace brindex
