// TSqlParser turns BrindexSQL text into statement trees: a hand-written recursive-descent
// parser with its own scanner. It parses a list of statements separated by ";", a single
// expression, or a single search condition. Names are not resolved here: the catalog is
// only handed to the command nodes.
//
// Nesting limit: parentheses, sub-queries, CASE and function arguments, and joins may nest
// at most kSqlMaxNestingDepth (256) levels; deeper text fails with a parse error at the
// token where the limit was passed, so hostile input cannot exhaust the stack. Chains of
// operators (a + b + ..., AND, OR, UNION) are read in loops and do not count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxError.h"
#include "BdxSqlCommand.h"
#include "BdxSqlNames.h"

namespace brindex {

constexpr int kSqlMaxNestingDepth = 256;

// A parse failure: the code and message of the engine's table, the row and column of the
// token where parsing failed, the line holding it, and the unit name "SQL command".
class ESqlParser : public EBdxCompilerError {
 public:
  ESqlParser(int16_t Code, const FormatArgs& Args, std::u16string Desc, int Row, int Column,
             std::string Line);
  int Row() const { return ErrorLineNo(); }
  int Column() const { return ErrorCharNo(); }

  std::u16string FDesc;
};

// Code 56: "\"%s\" expected but \"%s\" found".
class EBdxSqlUnexpectedToken : public ESqlParser {
 public:
  EBdxSqlUnexpectedToken(std::u16string Expected, std::u16string Found, int Row, int Column,
                         std::string Line);
  std::u16string FTokenFound;
};

// Nesting deeper than kSqlMaxNestingDepth; never caught inside the parser.
class ESqlNestingTooDeep : public ESqlParser {
 public:
  using ESqlParser::ESqlParser;
};

class TSqlParser {
 public:
  TSqlParser();
  TSqlParser(const TSqlParser&) = delete;
  TSqlParser& operator=(const TSqlParser&) = delete;

  // The text to parse; set before any Parse call.
  const std::u16string& StatementText() const { return FStatementText; }
  void SetStatementText(std::u16string Text) { FStatementText = std::move(Text); }
  // "?" placeholders allowed, ":name" parameters forbidden.
  bool IsOdbcCompatible() const { return FIsOdbcCompatible; }
  void SetIsOdbcCompatible(bool Value) { FIsOdbcCompatible = Value; }
  // Numbers may use the locale's decimal separator.
  bool AllowLocalFormats() const { return FAllowLocalFormats; }
  void SetAllowLocalFormats(bool Value) { FAllowLocalFormats = Value; }
  // The locale's decimal separator; by default that of the process locale.
  char16_t DecimalSeparator() const { return FDecimalSeparator; }
  void SetDecimalSeparator(char16_t Value) { FDecimalSeparator = Value; }

  // Stores the catalog, starts at position 1 and reads the first token.
  void InitParsing(TBdxCatalog* Catalog);
  // InitParsing, then one statement.
  std::unique_ptr<TBdxSqlCommand> ParseFirstStatement(TBdxCatalog* Catalog);
  // None at the end of the text, else the next statement.
  std::unique_ptr<TBdxSqlCommand> ParseNextStatement(TBdxCatalog* Catalog);
  // One expression from the current token.
  std::unique_ptr<TBdxExpression> ParseExpression();
  // InitParsing, one search condition, and the end of the text.
  std::unique_ptr<TBdxSearchCondition> ParseCondition(TBdxCatalog* Catalog);
  // Restarts at position 1, reads a token and parses one factor.
  std::unique_ptr<TBdxFactor> ParseParameter();
  // Raises the "expected" error unless the current token is the end of the text.
  void ParseEnd();

  int LastTokenRow() const;
  int LastTokenColumn() const;
  std::u16string CurrentStatementLine() const;
  const std::u16string& ErrorMessage() const { return FErrorMessage; }

  // The current token (for callers that drive ParseExpression themselves, and tests).
  TSqlTokenType LastTokenType() const { return FLastTokenType; }
  const std::u16string& LastTokenString() const { return FLastTokenString; }
  int LastTokenPos() const { return FLastTokenPos; }
  // Reads the next token into the current token.
  void NextToken();

 private:
  // One scanner position: saved before a trial reading and restored when it fails.
  struct TScanState {
    int StatementPos;
    TSqlTokenType TokenType;
    std::u16string TokenString;
    int TokenPos;
    int ParameterCount;
  };
  // Counts one level of nesting for as long as a production runs.
  class TDepthGuard {
   public:
    explicit TDepthGuard(TSqlParser& Parser) : FParser(Parser) {
      if (FParser.FDepth >= kSqlMaxNestingDepth) FParser.RaiseTooDeep();
      ++FParser.FDepth;
    }
    ~TDepthGuard() { --FParser.FDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

   private:
    TSqlParser& FParser;
  };

  // --- scanner (BdxSqlScanner.cpp) ---
  bool ScanOneToken();  // false after a comment: scan again
  void ScanQuoted(char16_t Delimiter);
  // Moves past the identifier characters at the scan position; the text from Start on.
  std::u16string TakeIdentifierChars(int Start);
  void ScanNumber();
  char16_t CharAt(int Pos) const {
    return Pos >= 1 && Pos <= TextLength() ? FStatementText[static_cast<size_t>(Pos - 1)] : 0;
  }
  int TextLength() const { return static_cast<int>(FStatementText.size()); }
  TScanState SavePosition() const;
  void RestorePosition(const TScanState& State);

  // --- errors ---
  [[noreturn]] void RaiseError(int16_t Code, const std::u16string& Desc);
  [[noreturn]] void RaiseExpected(TSqlTokenType Expected);
  [[noreturn]] void RaiseExpectedText(const std::u16string& Expected);
  [[noreturn]] void RaiseTooDeep();

  // --- token helpers ---
  bool Is(TSqlTokenType Token) const { return FLastTokenType == Token; }
  bool Accept(TSqlTokenType Token);
  void Expect(TSqlTokenType Token);
  bool IsName() const { return Is(sqltIdentifier) || Is(sqltReference); }
  bool IsNameOrString() const { return IsName() || Is(sqltString); }
  std::u16string TakeName();          // identifier or quoted name
  std::u16string TakeNameOrString();  // also a string
  std::u16string TakeAnyToken();      // any token but the end
  int32_t TokenAsInt32(int16_t FailureCode);

  // --- expressions and conditions (BdxSqlParser.cpp) ---
  std::unique_ptr<TBdxExpression> ParseExpressionChain();
  std::unique_ptr<TBdxTerm> ParseTerm();
  std::unique_ptr<TBdxFactor> ParseFactor();
  std::unique_ptr<TBdxSimpleFactor> ParseSimpleFactor();
  std::unique_ptr<TBdxSimpleFactor> ParseIdentifierFactor();
  std::unique_ptr<TBdxSimpleFactor> MakeNumberLiteral();
  std::unique_ptr<TBdxSimpleFactor> MakeStringLiteral(const std::u16string& Text);
  std::unique_ptr<TBdxSimpleFactor> MakeTypedLiteral(int16_t ColumnType);
  std::unique_ptr<TBdxFunction> ParseFunctionCall(int FunctionIndex);
  std::unique_ptr<TBdxFunction> ParseSpecialForm(TFunctionId Id);
  std::unique_ptr<TBdxFactor> ParseCase();
  std::unique_ptr<TBdxSearchCondition> ParseSearchCondition();
  std::unique_ptr<TBdxBooleanTerm> ParseBooleanTerm();
  std::unique_ptr<TBdxBooleanFactor> ParseBooleanFactor();
  std::unique_ptr<TBdxBooleanFactor> ParsePredicate();
  std::unique_ptr<TBdxBooleanFactor> ParseContains();
  std::unique_ptr<TBdxSqlQuery> ParseSubQuery();  // "(" query ")"

  // --- statements (BdxSqlParserStatements.cpp) ---
  std::unique_ptr<TBdxSqlCommand> ParseStatement();
  std::unique_ptr<TBdxSqlQuery> ParseQuery();
  std::unique_ptr<TBdxSqlTableExpression> ParseTableExpression();
  std::unique_ptr<TBdxSqlTableTerm> ParseTableTerm();
  std::unique_ptr<TBdxSqlTablePrimitive> ParseTablePrimitive();
  TBdxSqlCorrespondingFields ParseCorresponding();
  std::unique_ptr<TBdxSqlSelectExpression> ParseSelect();
  void ParseSelectItem(TBdxSqlSelectExpression& Select);
  std::u16string ParseLabel(bool AllowString);
  std::unique_ptr<TBdxSqlTableReference> ParseTableReference();
  TBdxSqlSortSpecification ParseSortSpecification();
  std::unique_ptr<TBdxExpression> ParseColumn();
  std::unique_ptr<TBdxSqlCommand> ParseDelete();
  std::unique_ptr<TBdxSqlCommand> ParseInsert();
  std::unique_ptr<TBdxSqlCommand> ParseUpdate();
  std::unique_ptr<TBdxSqlCommand> ParseUpdateIndex();
  std::unique_ptr<TBdxSqlCommand> ParseCreate();
  std::unique_ptr<TBdxSqlCommand> ParseCreateTable();
  std::unique_ptr<TBdxSqlCommand> ParseCreateIndex(bool Unique);
  std::unique_ptr<TBdxSqlCommand> ParseCreateFulltext();
  std::unique_ptr<TBdxSqlCommand> ParseAlterTable();
  std::unique_ptr<TBdxSqlCommand> ParseDrop();
  void ParseTableOptions(int16_t& Level, std::u16string& Language, TBdxEncryptionMethod& Method,
                         std::u16string& Key);
  bool ParseConstraint(const std::u16string& Name, TBdxSqlTableConstraints& Constraints);
  std::vector<std::u16string> ParseNameList();
  std::unique_ptr<TBdxSqlColumnDefinition> ParseColumnDefinition();
  void ParseDataType(TBdxSqlColumnDefinition& Definition);

  TBdxCatalog* FCatalog = nullptr;
  bool FIsOdbcCompatible = false;
  bool FAllowLocalFormats = false;
  char16_t FDecimalSeparator = u'.';
  std::u16string FStatementText;
  int FParameterCount = 0;
  int FStatementPos = 1;
  std::u16string FLastTokenString;
  int FLastTokenPos = 1;
  TSqlTokenType FLastTokenType = sqltEndOfStatement;
  std::u16string FErrorMessage;
  int FDepth = 0;
  // Positions of "(" where reading a parenthesised search condition failed already: the
  // fallback reading as an expression never tries them again, which keeps backtracking
  // from growing exponentially with the nesting.
  std::vector<bool> FFailedConditionAt;
};

}  // namespace brindex
