// The scanner of TSqlParser: one token at a time into the current token, token positions
// as rows and columns, saved positions, and the parser's errors.
#include <algorithm>
#include <clocale>

#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex {

namespace {

// The scanner skips these four characters between tokens; line feed (10) is also the character
// that LastTokenRow and LastTokenColumn count as a line break.
bool IsBlank(char16_t c) {
  return c == u' ' || c == 9 || c == 10 || c == 13;
}

// These six code points may start an identifier in addition to the ASCII letters.
bool IsUmlaut(char16_t c) {
  return c == 196 || c == 214 || c == 220 || c == 228 || c == 246 || c == 252;
}

bool IsLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool IsIdentifierStart(char16_t c) {
  return IsLetter(c) || IsUmlaut(c);
}

// Code point 223, digits, '-' and '_' may continue an identifier but never start one, so "a-b_1"
// scans as a single identifier.
bool IsIdentifierChar(char16_t c) {
  return IsLetter(c) || IsUmlaut(c) || c == 223 || IsDigit(c) || c == u'-' || c == u'_';
}

// '_' and ':' are accepted inside a number as well as '.', so the scanned text is handed on
// without checking its grouping or time format.
bool IsNumberChar(char16_t c) {
  return IsDigit(c) || c == u'_' || c == u'.' || c == u':';
}

// Takes the C locale's decimal point only when it is exactly one ASCII character; a multi-byte or
// empty separator falls back to '.'. ScanNumber uses it only when FAllowLocalFormats is set.
char16_t ProcessDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (conv && conv->decimal_point && conv->decimal_point[0] &&
      static_cast<unsigned char>(conv->decimal_point[0]) < 0x80 && !conv->decimal_point[1])
    return static_cast<char16_t>(conv->decimal_point[0]);
  return u'.';
}

// The same text stands as FLastTokenString at the end of input and when a quoted token runs off
// the end, so error messages show it as the token found.
std::u16string EndOfStatementText() {
  return std::u16string(SqlTokenText(sqltEndOfStatement));
}

}  // namespace

// --- errors ---

ESqlParser::ESqlParser(int16_t Code, const FormatArgs& Args, std::u16string Desc, int Row,
                       int Column, std::string Line)
    : EBdxCompilerError(Code, Args, Column, Row, std::move(Line), "SQL command"),
      FDesc(std::move(Desc)) {}

// Error 56 receives both the expected and the found text as format arguments, while the
// description keeps only the expected text.
EBdxSqlUnexpectedToken::EBdxSqlUnexpectedToken(std::u16string Expected, std::u16string Found,
                                               int Row, int Column, std::string Line)
    : ESqlParser(56, {Expected, Found}, Expected, Row, Column, std::move(Line)),
      FTokenFound(std::move(Found)) {}

// Each Raise method builds its exception at the last token's row and column, stores the message in
// FErrorMessage before throwing, and never returns to the caller.
void TSqlParser::RaiseError(int16_t Code, const std::u16string& Desc) {
  ESqlParser error(Code, FormatArgs{Desc}, Desc, LastTokenRow(), LastTokenColumn(),
                   Utf16ToUtf8(CurrentStatementLine()));
  FErrorMessage = Utf8ToUtf16(error.Message());
  throw error;
}

void TSqlParser::RaiseExpectedText(const std::u16string& Expected) {
  EBdxSqlUnexpectedToken error(Expected, FLastTokenString, LastTokenRow(), LastTokenColumn(),
                               Utf16ToUtf8(CurrentStatementLine()));
  FErrorMessage = Utf8ToUtf16(error.Message());
  throw error;
}

void TSqlParser::RaiseExpected(TSqlTokenType Expected) {
  RaiseExpectedText(std::u16string(SqlTokenText(Expected)));
}

// FErrorMessage gets the plain text here, not the exception's formatted Message() as in the other
// two Raise methods.
void TSqlParser::RaiseTooDeep() {
  std::u16string text = u"Statement nested too deeply (more than 256 levels)";
  ESqlNestingTooDeep error(135, FormatArgs{text}, text, LastTokenRow(), LastTokenColumn(),
                           Utf16ToUtf8(CurrentStatementLine()));
  FErrorMessage = text;
  throw error;
}

// --- construction and positions ---

TSqlParser::TSqlParser() : FDecimalSeparator(ProcessDecimalSeparator()) {}

// Token positions are 1-based, so characters at 0-based indexes below FLastTokenPos - 1 lie before
// the token. Each line feed among them adds a row: for "ab\ncd" with the token at 'c' (position
// 4), index 2 is a line feed and the row is 2.
int TSqlParser::LastTokenRow() const {
  int row = 1;
  int end = std::min(FLastTokenPos - 1, TextLength());
  for (int i = 0; i < end; ++i) {
    if (FStatementText[static_cast<size_t>(i)] == 10) ++row;
  }
  return row;
}

// lineStart is the 0-based index just after the last line feed before the token, so FLastTokenPos
// - lineStart is the 1-based column: in "ab\ncd" at position 4, lineStart is 3 and the column is
// 1.
int TSqlParser::LastTokenColumn() const {
  int end = std::min(FLastTokenPos - 1, TextLength());
  int lineStart = 0;
  for (int i = 0; i < end; ++i) {
    if (FStatementText[static_cast<size_t>(i)] == 10) lineStart = i + 1;
  }
  return FLastTokenPos - lineStart;
}

std::u16string TSqlParser::CurrentStatementLine() const {
  // The clamp keeps the index inside the text when the token position is 0 or past the end, as at
  // end of statement.
  size_t token = static_cast<size_t>(std::clamp(FLastTokenPos - 1, 0, TextLength()));
  size_t start = 0;
  if (token > 0) {
    size_t lineFeed = FStatementText.rfind(u'\n', token - 1);
    if (lineFeed != std::u16string::npos) start = lineFeed + 1;
  }
  // The line ends at the first CR or LF, so CRLF line endings do not leave a trailing CR in the
  // reported line.
  size_t end = FStatementText.find_first_of(u"\r\n", start);
  if (end == std::u16string::npos) end = FStatementText.size();
  return FStatementText.substr(start, end - start);
}

// FParameterCount is saved along with the position, so after a restore, re-scanning "?" gives the
// same ParamN names again.
TSqlParser::TScanState TSqlParser::SavePosition() const {
  return {FStatementPos, FLastTokenType, FLastTokenString, FLastTokenPos, FParameterCount};
}

void TSqlParser::RestorePosition(const TScanState& State) {
  FStatementPos = State.StatementPos;
  FLastTokenType = State.TokenType;
  FLastTokenString = State.TokenString;
  FLastTokenPos = State.TokenPos;
  FParameterCount = State.ParameterCount;
}

// --- scanning ---

void TSqlParser::NextToken() {
  // ScanOneToken returns false only after skipping a comment, so this loop goes on until a real
  // token or end of statement is reached.
  while (!ScanOneToken()) {
  }
}

bool TSqlParser::ScanOneToken() {
  while (FStatementPos <= TextLength() && IsBlank(CharAt(FStatementPos))) ++FStatementPos;
  // FLastTokenPos is set after the blanks are skipped, so error positions point at the token
  // itself and not at the whitespace before it.
  FLastTokenPos = FStatementPos;
  if (FStatementPos > TextLength()) {
    FLastTokenType = sqltEndOfStatement;
    FLastTokenString = EndOfStatementText();
    return true;
  }
  char16_t c = CharAt(FStatementPos);
  char16_t next = CharAt(FStatementPos + 1);
  // Takes Length characters from the current 1-based position as the token text and moves past
  // them; it serves all fixed one- and two-character symbols.
  auto symbol = [this](TSqlTokenType Token, int Length) {
    FLastTokenType = Token;
    FLastTokenString =
        FStatementText.substr(static_cast<size_t>(FStatementPos - 1), static_cast<size_t>(Length));
    FStatementPos += Length;
    return true;
  };
  switch (c) {
    case u'\'':
      ScanQuoted(c);
      FLastTokenType = sqltString;
      return true;
    case u'"':
    case u'[':
      ScanQuoted(c);
      FLastTokenType = sqltReference;
      return true;
    // "$name" is a reference whose text omits the '$', because TakeIdentifierChars starts after
    // it; a '$' with no identifier characters after it gives an empty reference.
    case u'$':
      ++FStatementPos;
      FLastTokenType = sqltReference;
      FLastTokenString = TakeIdentifierChars(FStatementPos);
      return true;
    // Named parameters (":name") and positional ones ("?") exclude each other: each form raises
    // error 45 in the other mode.
    case u':': {
      if (FIsOdbcCompatible) RaiseError(45, u":");
      if (!IsIdentifierStart(next)) RaiseError(45, next ? std::u16string(1, next) : u":");
      ++FStatementPos;
      FLastTokenType = sqltParameter;
      FLastTokenString = TakeIdentifierChars(FStatementPos);
      return true;
    }
    // Positional parameters are numbered in scan order: "a = ? AND b = ?" gives Param1 and then
    // Param2.
    case u'?': {
      if (!FIsOdbcCompatible) RaiseError(45, u"?");
      ++FStatementPos;
      std::string number = std::to_string(++FParameterCount);
      FLastTokenType = sqltParameter;
      FLastTokenString = u"Param" + std::u16string(number.begin(), number.end());
      return true;
    }
    case u'-':
      // A line comment stops at the line feed, leaving it for the blank skipping on the next call.
      if (next == u'-') {
        while (FStatementPos <= TextLength() && CharAt(FStatementPos) != 10) ++FStatementPos;
        return false;
      }
      return symbol(sqltMinus, 1);
    case u'/':
      if (next == u'/') {
        while (FStatementPos <= TextLength() && CharAt(FStatementPos) != 10) ++FStatementPos;
        return false;
      }
      if (next == u'*') {
        FStatementPos += 2;
        while (FStatementPos <= TextLength() &&
               !(CharAt(FStatementPos) == u'*' && CharAt(FStatementPos + 1) == u'/'))
          ++FStatementPos;
        FStatementPos = std::min(FStatementPos + 2, TextLength() + 1);
        return false;
      }
      return symbol(sqltDivisor, 1);
    case u'<':
      if (next == u'=') return symbol(sqltEqualOrLess, 2);
      if (next == u'>') return symbol(sqltNotEqual, 2);
      return symbol(sqltLess, 1);
    case u'>':
      if (next == u'=') return symbol(sqltEqualOrGreater, 2);
      return symbol(sqltGreater, 1);
    case u'!':
      if (next == u'=') return symbol(sqltNotEqual, 2);
      return symbol(sqltExclamationMark, 1);
    case u'=':
      return symbol(sqltEqual, 1);
    case u'|':
      // "||" is the concatenation, which is the "+" operator.
      FStatementPos = std::min(FStatementPos + 2, TextLength() + 1);
      FLastTokenType = sqltPlus;
      FLastTokenString = u"||";
      return true;
    case u'(':
      return symbol(sqltLeftParenthesis, 1);
    case u')':
      return symbol(sqltRightParenthesis, 1);
    case u',':
      return symbol(sqltComma, 1);
    case u'.':
      return symbol(sqltDot, 1);
    case u';':
      return symbol(sqltSemicolon, 1);
    case u'*':
      return symbol(sqltAsterisk, 1);
    case u'+':
      return symbol(sqltPlus, 1);
    case u'%':
      return symbol(sqltMod, 1);
    default:
      break;
  }
  // Keywords are found by FindSqlKeyword on the scanned text; any other word becomes an identifier
  // with its original text.
  if (IsIdentifierStart(c)) {
    FLastTokenString = TakeIdentifierChars(FStatementPos);
    TSqlTokenType keyword;
    FLastTokenType = FindSqlKeyword(FLastTokenString, keyword) ? keyword : sqltIdentifier;
    return true;
  }
  if (IsDigit(c)) {
    ScanNumber();
    return true;
  }
  RaiseError(45, std::u16string(1, c));
}

// Start is the 1-based position where the returned text begins; it may lie after a sigil that was
// already skipped, so that the sigil is left out of the text.
std::u16string TSqlParser::TakeIdentifierChars(int Start) {
  while (FStatementPos <= TextLength() && IsIdentifierChar(CharAt(FStatementPos))) ++FStatementPos;
  return FStatementText.substr(static_cast<size_t>(Start - 1),
                               static_cast<size_t>(FStatementPos - Start));
}

// FLastTokenString receives the content without its delimiters. For quotes a doubled closing
// delimiter stands for one, so 'it''s' gives it's. For brackets any ']' ends the token and "[["
// gives a single '['.
void TSqlParser::ScanQuoted(char16_t Delimiter) {
  char16_t closing = Delimiter == u'[' ? u']' : Delimiter;
  FLastTokenString.clear();
  ++FStatementPos;
  for (;;) {
    // At the end of input the token string is replaced by the end-of-statement text, so the error
    // reports the missing closing delimiter as expected and end of statement as found.
    if (FStatementPos > TextLength()) {
      FLastTokenString = EndOfStatementText();
      RaiseExpectedText(std::u16string(1, closing));
    }
    char16_t c = CharAt(FStatementPos);
    if (Delimiter == u'[') {
      if (c == u']') break;
      if (c == u'[' && CharAt(FStatementPos + 1) == u'[') ++FStatementPos;
    } else if (c == closing) {
      if (CharAt(FStatementPos + 1) != closing) break;
      ++FStatementPos;  // a doubled delimiter stands for one
    }
    FLastTokenString += c;
    ++FStatementPos;
  }
  ++FStatementPos;  // the closing delimiter
}

void TSqlParser::ScanNumber() {
  int start = FStatementPos;
  // Without local formats only '.' is a separator, and "1,5" scans as 1 followed by a comma token.
  char16_t local = FAllowLocalFormats ? FDecimalSeparator : u'.';
  while (FStatementPos <= TextLength()) {
    char16_t c = CharAt(FStatementPos);
    if (!IsNumberChar(c) && c != local) break;
    ++FStatementPos;
  }
  // "1, 2" with "," as decimal separator: the comma belongs to the list, not the number.
  if (local == u',' && CharAt(FStatementPos - 1) == u',') --FStatementPos;
  // An exponent is an 'E' or 'e', an optional sign and digits, so "1.5e-3" is one number token.
  char16_t c = CharAt(FStatementPos);
  if (c == u'E' || c == u'e') {
    ++FStatementPos;
    if (CharAt(FStatementPos) == u'+' || CharAt(FStatementPos) == u'-') ++FStatementPos;
    while (FStatementPos <= TextLength() && IsDigit(CharAt(FStatementPos))) ++FStatementPos;
  }
  FLastTokenType = sqltNumber;
  FLastTokenString = FStatementText.substr(static_cast<size_t>(start - 1),
                                           static_cast<size_t>(FStatementPos - start));
  // A number directly followed by an identifier character is rejected, so "12abc" raises error 45
  // at 'a'.
  if (FStatementPos <= TextLength() && IsIdentifierChar(CharAt(FStatementPos)))
    RaiseError(45, std::u16string(1, CharAt(FStatementPos)));
}

}  // namespace brindex
