// Cuts SQL text into statements at every ";" that lies outside string literals, quoted
// names and comments, as the shell reads it line by line.
#pragma once

#include <string>
#include <vector>

namespace bdxsql {

class TStatementSplitter {
 public:
  // Adds text (a line with its line break); the statements it completes, each without its
  // ";", in order.
  std::vector<std::string> Add(const std::string& Text);
  // The text of a statement not yet ended by ";" (blank when none).
  const std::string& Pending() const { return FPending; }
  bool HasPending() const;
  void Clear();

 private:
  enum class TState { Code, String, QuotedName, BracketName, LineComment, BlockComment };
  std::string FPending;
  TState FState = TState::Code;
};

}  // namespace bdxsql
