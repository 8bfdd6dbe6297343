// Statement splitting: a small state machine over the characters of BrindexSQL text.
#include "StatementSplitter.h"

namespace bdxsql {

namespace {

// Blank means only spaces, tabs, CRs and LFs, so an empty string also counts as blank.
bool IsBlank(const std::string& Text) {
  return Text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// FState and FPending persist between calls, so a literal or block comment opened on one line
// carries on into the next. Each character is appended to FPending except the ending ";". For
// example, "select 1; select 2" returns {"select 1"} and leaves " select 2" pending.
std::vector<std::string> TStatementSplitter::Add(const std::string& Text) {
  std::vector<std::string> complete;
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    char next = i + 1 < Text.size() ? Text[i + 1] : '\0';
    switch (FState) {
      case TState::Code:
        if (c == ';') {
          // A piece that is only whitespace, as between ";;", yields no statement.
          if (!IsBlank(FPending)) complete.push_back(FPending);
          FPending.clear();
          continue;
        }
        if (c == '\'') FState = TState::String;
        if (c == '"') FState = TState::QuotedName;
        if (c == '[') FState = TState::BracketName;
        // Both "--" and "//" start a line comment, and the comment text stays in the statement.
        if ((c == '-' && next == '-') || (c == '/' && next == '/')) FState = TState::LineComment;
        if (c == '/' && next == '*') {
          FState = TState::BlockComment;
          FPending += c;
          FPending += next;
          ++i;
          continue;
        }
        break;
      case TState::String:  // a doubled quote leaves and re-enters the literal
        if (c == '\'') FState = TState::Code;
        break;
      case TState::QuotedName:
        if (c == '"') FState = TState::Code;
        break;
      case TState::BracketName:
        if (c == ']') FState = TState::Code;
        break;
      case TState::LineComment:
        if (c == '\n') FState = TState::Code;
        break;
      case TState::BlockComment:
        if (c == '*' && next == '/') {
          FPending += c;
          FPending += next;
          ++i;
          FState = TState::Code;
          continue;
        }
        break;
    }
    FPending += c;
  }
  return complete;
}

bool TStatementSplitter::HasPending() const {
  return !IsBlank(FPending);
}

// The state is reset as well, so an unclosed quote or comment does not swallow the next input.
void TStatementSplitter::Clear() {
  FPending.clear();
  FState = TState::Code;
}

}  // namespace bdxsql
