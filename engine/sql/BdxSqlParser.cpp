// TSqlParser: entry points, expressions, literals, functions, CASE and search conditions.
// Every production starts at its first token and leaves the token after it current.
#include "BdxSqlParser.h"

#include <algorithm>
#include <limits>

#include "BdxDataTypes.h"
#include "BdxNumberText.h"
#include "qwText.h"

namespace brindex {

namespace {

// Builds an expression of one term that holds only Factor. It serves where the tree needs an
// expression but the grammar allows a single factor, such as the search text of CONTAINS and the
// COUNT(*) argument.
std::unique_ptr<TBdxExpression> WrapFactor(std::unique_ptr<TBdxFactor> Factor) {
  return std::make_unique<TBdxExpression>(std::make_unique<TBdxTerm>(std::move(Factor)));
}

// True only for an expression that is one unsigned column reference, such as t.x; -t.x and t.x + 1
// both give false.
bool IsPlainColumn(const TBdxExpression& Expression) {
  TBdxFactor* factor = Expression.SingleFactor();
  return factor && factor->IsColumnName() && factor->FSign == sfsNone;
}

// Whether every character of Text survives the round trip through the code page.
bool FitsCodePage(const std::u16string& Text, int CodePage) {
  // Text with no character at or above 0x80 counts as fitting without any conversion. At the first
  // such character, the whole text is converted to the code page and back and then compared.
  for (char16_t c : Text) {
    if (c >= 0x80) return CodePageToUtf16(Utf16ToCodePage(Text, CodePage), CodePage) == Text;
  }
  return true;
}

}  // namespace

// --- entry points ---

void TSqlParser::InitParsing(TBdxCatalog* Catalog) {
  FCatalog = Catalog;
  // Scanner positions are 1-based, matching CharAt, which returns 0 outside 1..TextLength.
  FStatementPos = 1;
  FParameterCount = 0;
  FDepth = 0;
  FErrorMessage.clear();
  // One flag per position from 0 up to one past the end of the text, so a token position of
  // TextLength()+1 still indexes it.
  FFailedConditionAt.assign(FStatementText.size() + 2, false);
  // Reads the first token so that every production starts with the current token already set.
  NextToken();
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseFirstStatement(TBdxCatalog* Catalog) {
  InitParsing(Catalog);
  return ParseStatement();
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseNextStatement(TBdxCatalog* Catalog) {
  // Scanning continues where the previous statement stopped, because position and token are not
  // reset; it relies on InitParsing having run through ParseFirstStatement.
  FCatalog = Catalog;
  if (Is(sqltEndOfStatement)) return nullptr;
  return ParseStatement();
}

std::unique_ptr<TBdxExpression> TSqlParser::ParseExpression() {
  // Grows the flags only when the text is longer than they cover, and otherwise keeps the flags
  // already set. This entry point parses from the token that is already current.
  if (FFailedConditionAt.size() < FStatementText.size() + 2)
    FFailedConditionAt.assign(FStatementText.size() + 2, false);
  return ParseExpressionChain();
}

std::unique_ptr<TBdxSearchCondition> TSqlParser::ParseCondition(TBdxCatalog* Catalog) {
  InitParsing(Catalog);
  auto condition = ParseSearchCondition();
  // Text after the condition would otherwise be ignored silently.
  ParseEnd();
  return condition;
}

std::unique_ptr<TBdxFactor> TSqlParser::ParseParameter() {
  // Unlike InitParsing, this leaves the catalog and the error message as they are; only the
  // position, the counters and the flags restart.
  FStatementPos = 1;
  FParameterCount = 0;
  FDepth = 0;
  FFailedConditionAt.assign(FStatementText.size() + 2, false);
  NextToken();
  return ParseFactor();
}

void TSqlParser::ParseEnd() {
  if (!Is(sqltEndOfStatement)) RaiseExpected(sqltEndOfStatement);
}

// --- token helpers ---

bool TSqlParser::Accept(TSqlTokenType Token) {
  if (!Is(Token)) return false;
  NextToken();
  return true;
}

void TSqlParser::Expect(TSqlTokenType Token) {
  // RaiseExpected never returns, so the token is consumed only on a match.
  if (!Is(Token)) RaiseExpected(Token);
  NextToken();
}

std::u16string TSqlParser::TakeName() {
  if (!IsName()) RaiseExpected(sqltReference);
  std::u16string name = FLastTokenString;
  NextToken();
  return name;
}

std::u16string TSqlParser::TakeNameOrString() {
  if (!IsNameOrString()) RaiseExpected(sqltReference);
  std::u16string name = FLastTokenString;
  NextToken();
  return name;
}

std::u16string TSqlParser::TakeAnyToken() {
  if (Is(sqltEndOfStatement)) RaiseExpected(sqltIdentifier);
  std::u16string text = FLastTokenString;
  NextToken();
  return text;
}

int32_t TSqlParser::TokenAsInt32(int16_t FailureCode) {
  int64_t value = 0;
  // The 64-bit reading and the range check reject text such as 3000000000 with FailureCode before
  // the cast, so the narrowing never changes the value.
  if (!Is(sqltNumber) || !TextToInt64(Utf16ToUtf8(FLastTokenString), value) ||
      value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    RaiseError(FailureCode, FLastTokenString);
  NextToken();
  return static_cast<int32_t>(value);
}

// --- expressions ---

// expression = term [ ( "+" | "-" ) expression ], read as a loop. The operator stored
// after a link that was written with "-" is the inverse of the one written, so that the
// right-nested chain keeps the left association of what was written.
std::unique_ptr<TBdxExpression> TSqlParser::ParseExpressionChain() {
  // Counts toward the nesting limit; an operator chain loops inside one guard, so a + b + c costs
  // one level.
  TDepthGuard guard(*this);
  auto head = std::make_unique<TBdxExpression>(ParseTerm());
  TBdxExpression* link = head.get();
  bool previousMinus = false;
  bool first = true;
  while (Is(sqltPlus) || Is(sqltMinus)) {
    bool minus = Is(sqltMinus);
    NextToken();
    auto term = ParseTerm();
    // Trace a - b - c: the first - is stored as -, and the second follows a written - so it is
    // stored as +, giving a - (b + c). For a - b + c the + becomes -, giving a - (b - c). Both
    // equal the written left-to-right value.
    bool storedMinus = (!first && previousMinus) ? !minus : minus;
    // The operator sits on the link to the left of the term it joins.
    link->FOperator = storedMinus ? dboMinus : dboPlus;
    link->FExpression = std::make_unique<TBdxExpression>(std::move(term));
    link = link->FExpression.get();
    previousMinus = minus;
    first = false;
  }
  return head;
}

std::unique_ptr<TBdxTerm> TSqlParser::ParseTerm() {
  // Multiplicative operators bind tighter because each term of an expression is read here before +
  // or - is examined. Each operator is stored on the link before the factor it joins.
  auto head = std::make_unique<TBdxTerm>(ParseFactor());
  TBdxTerm* link = head.get();
  for (;;) {
    TBdxDataBinaryOperator op;
    if (Is(sqltAsterisk)) {
      op = dboMultiply;
    } else if (Is(sqltDivisor)) {
      op = dboDivide;
    } else if (Is(sqltDiv)) {
      op = dboDiv;
    } else if (Is(sqltMod)) {
      op = dboMod;
    } else {
      return head;
    }
    NextToken();
    link->FOperator = op;
    link->FTerm = std::make_unique<TBdxTerm>(ParseFactor());
    link = link->FTerm.get();
  }
}

std::unique_ptr<TBdxFactor> TSqlParser::ParseFactor() {
  // At most one sign is read; a second sign reaches ParseSimpleFactor, which has no case for it
  // and raises.
  TSqlFactorSign sign = sfsNone;
  if (Is(sqltPlus)) sign = sfsPlus;
  if (Is(sqltMinus)) sign = sfsMinus;
  if (sign != sfsNone) NextToken();
  std::unique_ptr<TBdxFactor> factor;
  if (Is(sqltCase)) {
    factor = ParseCase();
  } else {
    factor = ParseSimpleFactor();
  }
  // The sign is set after the factor is built, so it applies to the whole CASE or simple factor.
  factor->FSign = sign;
  return factor;
}

std::unique_ptr<TBdxSimpleFactor> TSqlParser::ParseSimpleFactor() {
  switch (FLastTokenType) {
    case sqltLeftParenthesis: {
      NextToken();
      auto factor = std::make_unique<TBdxSimpleFactor>();
      // A SELECT right after the ( makes the parentheses a scalar sub-query. Otherwise they hold
      // an expression, which passes through the depth guard of ParseExpressionChain.
      if (Is(sqltSelect)) {
        // A scalar sub-query.
        factor->FType = sftSubQuery;
        factor->FSubQuery = ParseQuery();
        Expect(sqltRightParenthesis);
        return factor;
      }
      factor->FType = sftExpression;
      factor->FExpression = ParseExpressionChain();
      Expect(sqltRightParenthesis);
      return factor;
    }
    case sqltTrue:
    case sqltFalse: {
      auto factor = std::make_unique<TBdxSimpleFactor>();
      factor->FType = sftLiteral;
      factor->FColumnNameOrLiteral = FLastTokenString;
      factor->FDataType = GetDataType(ctBoolean, false, 6);
      // TRUE stores 1 and FALSE stores 0 in a boolean-typed value.
      factor->FDataType->SetInteger(factor->FLiteralValue, Is(sqltTrue) ? 1 : 0);
      NextToken();
      return factor;
    }
    case sqltNull: {
      auto factor = std::make_unique<TBdxSimpleFactor>();
      factor->FType = sftLiteral;
      factor->FColumnNameOrLiteral = FLastTokenString;
      factor->FDataType = GetNullType();
      factor->FDataType->SetNull(factor->FLiteralValue);
      NextToken();
      return factor;
    }
    case sqltNumber: {
      auto factor = MakeNumberLiteral();
      NextToken();
      return factor;
    }
    case sqltString: {
      auto factor = MakeStringLiteral(FLastTokenString);
      NextToken();
      return factor;
    }
    case sqltParameter: {
      auto factor = std::make_unique<TBdxSimpleFactor>();
      factor->FType = sftParameter;
      factor->FParameterName = FLastTokenString;
      NextToken();
      return factor;
    }
    case sqltIdentifier:
    case sqltReference:
      return ParseIdentifierFactor();
    default:
      // Any other token, a second sign included, fails as if an identifier were expected.
      RaiseExpected(sqltIdentifier);
  }
}

// A typed literal, a function call, or a column reference.
std::unique_ptr<TBdxSimpleFactor> TSqlParser::ParseIdentifierFactor() {
  std::u16string name = FLastTokenString;
  // Only an unquoted identifier can start a typed literal or a function call; a quoted name always
  // becomes a column.
  if (Is(sqltIdentifier)) {
    int16_t typed = SameAsciiText(name, u"DATE")        ? ctDate
                    : SameAsciiText(name, u"TIME")      ? ctTime
                    : SameAsciiText(name, u"TIMESTAMP") ? ctTimeStamp
                                                        : ctNull;
    // An unquoted DATE, TIME or TIMESTAMP must be followed by a string, as in DATE '...', and is
    // never read as a column.
    if (typed != ctNull) {
      NextToken();
      if (!Is(sqltString)) RaiseExpected(sqltString);
      auto factor = MakeTypedLiteral(typed);
      NextToken();
      return factor;
    }
    int function = FindFunctionByName(name);
    // Function names are looked up before columns, so an unquoted identifier that matches a
    // function is always read as a call.
    if (function >= 0) {
      auto factor = std::make_unique<TBdxSimpleFactor>();
      factor->FType = sftFunction;
      factor->FSqlFunction = ParseFunctionCall(function);
      return factor;
    }
  }
  NextToken();
  if (Accept(sqltDot)) {
    std::u16string column = TakeName();
    // x.y: x is reduced to its file name, and a ".dat" name loses its extension.
    size_t delimiter = name.find_last_of(u"\\/");
    if (delimiter != name.npos) name = name.substr(delimiter + 1);
    if (AsciiUpper(name).find(u".DAT") != std::u16string::npos && name.size() >= 4)
      name.resize(name.size() - 4);
    name += u'.';
    name += column;
  }
  auto factor = std::make_unique<TBdxSimpleFactor>();
  factor->FType = sftColumn;
  factor->FColumnNameOrLiteral = std::move(name);
  return factor;
}

// The number rule: "_" a time stamp, two "." a date, ":" a time, at most one "." a 64-bit
// integer or else a float; three or more "." are incomplete.
std::unique_ptr<TBdxSimpleFactor> TSqlParser::MakeNumberLiteral() {
  std::u16string text = FLastTokenString;
  // With local formats on and a comma as the separator, for example, the token text 1,5 becomes
  // 1.5 before it is classified.
  if (FAllowLocalFormats && FDecimalSeparator != u'.') {
    for (char16_t& c : text) {
      if (c == FDecimalSeparator) c = u'.';
    }
  }
  int underscores = 0, colons = 0, dots = 0;
  for (char16_t c : text) {
    underscores += c == u'_';
    colons += c == u':';
    dots += c == u'.';
  }
  auto factor = std::make_unique<TBdxSimpleFactor>();
  factor->FType = sftLiteral;
  factor->FColumnNameOrLiteral = text;
  factor->FLiteralSize = static_cast<int>(text.size());
  // The order decides mixed cases: any underscore wins, then exactly two dots, then any colon. For
  // example, 1.2.3 is a date and 12:30 is a time.
  int16_t dateType = underscores ? ctTimeStamp : dots == 2 ? ctDate : colons ? ctTime : ctNull;
  if (dateType != ctNull) {
    factor->FDataType = GetDataType(dateType, false, 6);
    try {
      factor->FDataType->ConvertFromString(factor->FLiteralValue, text);
    } catch (const Exception&) {
      // Any conversion failure of a number-form date, time or time stamp reports code 158 with the
      // written token.
      RaiseError(158, FLastTokenString);
    }
    return factor;
  }
  // Past this point, dots is 0 or 1 and the text has no underscore or colon.
  if (dots > 2) RaiseError(41, FLastTokenString);
  std::string utf8 = Utf16ToUtf8(text);
  int64_t integer;
  double real;
  // The integer reading is tried first; only text it rejects is read as a float, and text that
  // both readings reject raises code 46.
  if (TextToInt64(utf8, integer)) {
    factor->FDataType = GetDataType(ctBigInt, false, 6);
    factor->FDataType->SetInteger(factor->FLiteralValue, integer);
  } else if (TextToFloat(utf8, real)) {
    factor->FDataType = GetFloatType(2, false, 6);
    factor->FDataType->SetDouble(factor->FLiteralValue, real);
  } else {
    RaiseError(46, FLastTokenString);
  }
  return factor;
}

// An ANSI string when every character fits the code page, else a wide string; a text
// longer than the longest string type becomes a memo of its kind.
std::unique_ptr<TBdxSimpleFactor> TSqlParser::MakeStringLiteral(const std::u16string& Text) {
  auto factor = std::make_unique<TBdxSimpleFactor>();
  factor->FType = sftLiteral;
  factor->FColumnNameOrLiteral = Text;
  factor->FLiteralSize = static_cast<int>(Text.size());
  // An empty string still gets a type of length 1, while FLiteralSize above keeps the real length
  // 0.
  int length = std::max(1, static_cast<int>(Text.size()));
  // This ANSI type, capped at 32764, is built even when a memo is chosen, because it supplies the
  // code page tested below.
  const TBdxDataType* ansi = GetStringType(ctString, std::min(length, 32764), u"", false, 6);
  int codePage = static_cast<const TBdxAnsiStringType*>(ansi)->CodePage();
  if (FitsCodePage(Text, codePage)) {
    // Example: 40000 fitting characters give a memo, while 20000 characters outside the code page
    // exceed 16382 and give a wide memo.
    factor->FDataType = length <= 32764 ? ansi : GetStringType(ctMemo, 0, u"", false, 6);
  } else {
    factor->FDataType = length <= 16382 ? GetStringType(ctWideString, length, u"", false, 6)
                                        : GetStringType(ctWideMemo, 0, u"", false, 6);
  }
  factor->FDataType->SetWideString(factor->FLiteralValue, Text);
  return factor;
}

std::unique_ptr<TBdxSimpleFactor> TSqlParser::MakeTypedLiteral(int16_t ColumnType) {
  auto factor = std::make_unique<TBdxSimpleFactor>();
  factor->FType = sftLiteral;
  factor->FColumnNameOrLiteral = FLastTokenString;
  factor->FLiteralSize = static_cast<int>(FLastTokenString.size());
  factor->FDataType = GetDataType(ColumnType, false, 6);
  try {
    factor->FDataType->ConvertFromString(factor->FLiteralValue, FLastTokenString);
  } catch (const Exception&) {
    // Unlike number-form literals, a typed literal reports 137 for DATE, 140 for TIME and 158 for
    // TIMESTAMP.
    RaiseError(ColumnType == ctDate ? 137 : ColumnType == ctTime ? 140 : 158, FLastTokenString);
  }
  return factor;
}

std::unique_ptr<TBdxFunction> TSqlParser::ParseFunctionCall(int FunctionIndex) {
  const TSqlFunctionEntry& entry = GetFunctionEntry(FunctionIndex);
  NextToken();
  // Special forms have their own keyword syntax and read their own parentheses.
  if (entry.IsSpecialForm()) return ParseSpecialForm(entry.Id);
  auto function = std::make_unique<TSqlStdFunction>(entry.Id);
  // A function that takes no arguments, or one written without (, returns here before any ( is
  // read; that ( then stays the current token.
  if (entry.MaxArgs == 0 || !Is(sqltLeftParenthesis)) return function;
  NextToken();
  // COUNT(*) becomes COUNT with one big-integer literal 1 as its argument.
  if (entry.Id == sftCount && Is(sqltAsterisk)) {
    NextToken();
    Expect(sqltRightParenthesis);
    auto one = std::make_unique<TBdxSimpleFactor>();
    one->FType = sftLiteral;
    one->FColumnNameOrLiteral.assign(1, u'1');
    one->FLiteralSize = 1;
    one->FDataType = GetDataType(ctBigInt, false, 6);
    one->FDataType->SetInteger(one->FLiteralValue, 1);
    function->AddArgument(WrapFactor(std::move(one)));
    return function;
  }
  function->AddArgument(ParseExpressionChain());
  while (Is(sqltComma)) {
    // A comma past MaxArgs fails at that comma, and too few arguments fail at the closing token.
    // With limits 2 and 3, f(a,b,c,d) fails at the third comma and f(a) fails at the ).
    if (function->ArgumentCount() >= entry.MaxArgs) RaiseExpected(sqltRightParenthesis);
    NextToken();
    function->AddArgument(ParseExpressionChain());
  }
  if (function->ArgumentCount() < entry.MinArgs) RaiseExpected(sqltComma);
  Expect(sqltRightParenthesis);
  return function;
}

std::unique_ptr<TBdxFunction> TSqlParser::ParseSpecialForm(TFunctionId Id) {
  // Each form reads its own ( here and its ) after the switch.
  Expect(sqltLeftParenthesis);
  std::unique_ptr<TBdxFunction> result;
  switch (Id) {
    case sftCast: {
      auto cast = std::make_unique<TSqlCastFunction>();
      cast->AddArgument(ParseExpressionChain());
      Expect(sqltAs);
      cast->FTargetType = std::make_unique<TBdxSqlColumnDefinition>();
      // The target type is read by the column-definition grammar into a fresh definition.
      ParseDataType(*cast->FTargetType);
      result = std::move(cast);
      break;
    }
    case sftExtract: {
      if (!Is(sqltIdentifier)) RaiseExpected(sqltIdentifier);
      TFunctionId part;
      if (!FindExtractPart(FLastTokenString, part)) RaiseError(50, FLastTokenString);
      NextToken();
      Expect(sqltFrom);
      // The function id is that of the extracted part, not of EXTRACT itself.
      auto extract = std::make_unique<TSqlStdFunction>(part);
      extract->AddArgument(ParseExpressionChain());
      result = std::move(extract);
      break;
    }
    case sftSubString: {
      auto substring = std::make_unique<TSqlStdFunction>(sftSubString);
      substring->AddArgument(ParseExpressionChain());
      Expect(sqltFrom);
      substring->AddArgument(ParseExpressionChain());
      // The arguments are the text, the start and an optional length, in written order.
      if (Accept(sqltFor)) substring->AddArgument(ParseExpressionChain());
      result = std::move(substring);
      break;
    }
    case sftTrim: {
      TFunctionId variant = sftTrimBoth;
      bool keyword = true;
      if (Is(sqltLeading)) {
        variant = sftTrimLeading;
      } else if (Is(sqltTrailing)) {
        variant = sftTrimTrailing;
      } else if (!Is(sqltBoth)) {
        keyword = false;
      }
      if (keyword) NextToken();
      std::unique_ptr<TBdxExpression> characters, text;
      // TRIM(LEADING FROM x) has no characters, while TRIM(LEADING 'a' FROM x) and TRIM('a' FROM
      // x) have 'a'. TRIM(x) trims both ends, and TRIM(LEADING x) fails for want of FROM.
      if (keyword && Accept(sqltFrom)) {
        text = ParseExpressionChain();
      } else {
        auto first = ParseExpressionChain();
        if (Accept(sqltFrom)) {
          characters = std::move(first);
          text = ParseExpressionChain();
        } else {
          if (keyword) RaiseExpected(sqltFrom);
          text = std::move(first);
        }
      }
      auto trim = std::make_unique<TSqlStdFunction>(variant);
      // The text is always the first argument and the characters, when given, the second, which
      // reverses the written order.
      trim->AddArgument(std::move(text));
      if (characters) trim->AddArgument(std::move(characters));
      result = std::move(trim);
      break;
    }
    default: {  // CURRENTRECORDID
      auto recordId = std::make_unique<TSqlCurrentRecordIdFunction>();
      auto argument = ParseExpressionChain();
      // CURRENTRECORDID takes only one unsigned column reference, checked after it has been parsed
      // as a general expression.
      if (!IsPlainColumn(*argument))
        RaiseError(135, u"Argument to CurrentRecordId must be a table name literal");
      recordId->AddArgument(std::move(argument));
      result = std::move(recordId);
      break;
    }
  }
  Expect(sqltRightParenthesis);
  return result;
}

// CASE WHEN c THEN e ... or CASE x WHEN v THEN e ...; the simple form becomes searched
// WHENs x = v, each with its own copy of x.
std::unique_ptr<TBdxFactor> TSqlParser::ParseCase() {
  TDepthGuard guard(*this);
  NextToken();
  auto result = std::make_unique<TBdxSqlCaseOperation>();
  std::unique_ptr<TBdxExpression> operand;
  // Anything but WHEN right after CASE is the operand of a simple CASE; at least one WHEN must
  // follow in either form.
  if (!Is(sqltWhen)) operand = ParseExpressionChain();
  if (!Is(sqltWhen)) RaiseExpected(sqltWhen);
  while (Accept(sqltWhen)) {
    std::unique_ptr<TBdxSearchCondition> condition;
    if (operand) {
      auto equal = std::make_unique<TBdxBooleanFactor>();
      // Each WHEN gets its own deep copy of the operand because every condition owns its
      // expressions. For example, CASE x WHEN 1 THEN a becomes WHEN x = 1 THEN a.
      equal->FExpressionLeft = operand->CreateCopy();
      equal->FComparisonOperator = tcoEqual;
      equal->FExpressionRight = ParseExpressionChain();
      condition = std::make_unique<TBdxSearchCondition>(
          std::make_unique<TBdxBooleanTerm>(std::move(equal)));
    } else {
      condition = ParseSearchCondition();
    }
    Expect(sqltThen);
    result->FWhenConditions.push_back(std::move(condition));
    result->FThenExpressions.push_back(ParseExpressionChain());
  }
  // ELSE is appended to the THEN list, so that list holds one more entry than the WHEN list
  // exactly when ELSE is present.
  if (Accept(sqltElse)) result->FThenExpressions.push_back(ParseExpressionChain());
  Expect(sqltEnd);
  return result;
}

// --- search conditions ---

std::unique_ptr<TBdxSearchCondition> TSqlParser::ParseSearchCondition() {
  TDepthGuard guard(*this);
  // OR links are read in a loop under one guard; AND binds tighter because each OR operand is a
  // whole boolean term.
  auto head = std::make_unique<TBdxSearchCondition>(ParseBooleanTerm());
  TBdxSearchCondition* link = head.get();
  while (Accept(sqltOr)) {
    link->FSearchCondition = std::make_unique<TBdxSearchCondition>(ParseBooleanTerm());
    link = link->FSearchCondition.get();
  }
  return head;
}

std::unique_ptr<TBdxBooleanTerm> TSqlParser::ParseBooleanTerm() {
  auto head = std::make_unique<TBdxBooleanTerm>(ParseBooleanFactor());
  TBdxBooleanTerm* link = head.get();
  while (Accept(sqltAnd)) {
    link->FBooleanTerm = std::make_unique<TBdxBooleanTerm>(ParseBooleanFactor());
    link = link->FBooleanTerm.get();
  }
  return head;
}

std::unique_ptr<TBdxBooleanFactor> TSqlParser::ParseBooleanFactor() {
  bool isNot = Accept(sqltNot);
  std::unique_ptr<TBdxBooleanFactor> factor;
  size_t at = static_cast<size_t>(FLastTokenPos);
  // The flags grow whenever a token position lies past them, so the index below is always in
  // range.
  if (FFailedConditionAt.size() <= at)
    FFailedConditionAt.resize(std::max(at + 1, FStatementText.size() + 2));
  // A ( already marked as failed goes straight to the predicate reading.
  if (Is(sqltLeftParenthesis) && !FFailedConditionAt[at]) {
    // First try "(" condition ")"; on any failure read the text again as a predicate
    // whose left expression starts with the parenthesis.
    TScanState state = SavePosition();
    // Example: (a + 1) > 2 fails as a condition at the ), since a + 1 is no predicate. The
    // position is then restored and (a + 1) is read again as the left expression of >.
    try {
      NextToken();
      auto condition = ParseSearchCondition();
      Expect(sqltRightParenthesis);
      factor = std::make_unique<TBdxBooleanFactor>();
      factor->FSearchCondition = std::move(condition);
    } catch (const ESqlNestingTooDeep&) {
      // The nesting error is rethrown so the fallback reading never hides it.
      throw;
    } catch (const Exception&) {
      FFailedConditionAt[at] = true;
      RestorePosition(state);
    }
  }
  if (!factor) {
    if (Is(sqltContains)) {
      factor = ParseContains();
    } else if (Is(sqltExists)) {
      NextToken();
      auto exists = std::make_unique<TBdxSqlSubQueryComparison>();
      exists->FComparisonOperator = tcoExists;
      exists->FSubQuery = ParseSubQuery();
      factor = std::move(exists);
    } else {
      factor = ParsePredicate();
    }
  }
  // A leading NOT and a NOT inside the predicate cancel each other: NOT a NOT LIKE b ends with
  // FIsNot false.
  factor->FIsNot = factor->FIsNot != isNot;
  return factor;
}

std::unique_ptr<TBdxSqlQuery> TSqlParser::ParseSubQuery() {
  Expect(sqltLeftParenthesis);
  auto query = ParseQuery();
  Expect(sqltRightParenthesis);
  return query;
}

// CONTAINS "(" ( string | parameter ) IN search-column { "," search-column } ")"
std::unique_ptr<TBdxBooleanFactor> TSqlParser::ParseContains() {
  NextToken();
  Expect(sqltLeftParenthesis);
  auto contains = std::make_unique<TBdxSqlFulltextPredicate>();
  // Only a string or a parameter is accepted, checked before reading, so no other factor reaches
  // ParseSimpleFactor here.
  if (!Is(sqltString) && !Is(sqltParameter)) RaiseExpected(sqltString);
  contains->FExpressionRight = WrapFactor(ParseSimpleFactor());
  Expect(sqltIn);
  do {
    TBdxSqlSearchColumn column;
    if (Accept(sqltAsterisk)) {
      column.Column.assign(1, u'*');
    } else {
      column.Column = TakeName();
      // A name followed by a dot is the table, so t.x and t.* give both a table and a column,
      // while x and * leave the table empty.
      if (Accept(sqltDot)) {
        column.Table = std::move(column.Column);
        column.Column = Accept(sqltAsterisk) ? u"*" : TakeName();
      }
    }
    contains->FSearchColumnNames.push_back(std::move(column));
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return contains;
}

std::unique_ptr<TBdxBooleanFactor> TSqlParser::ParsePredicate() {
  auto left = ParseExpressionChain();
  // A NOT after the left expression negates whichever predicate follows, as in x NOT LIKE y or x
  // NOT IN (...).
  bool negate = Accept(sqltNot);
  std::unique_ptr<TBdxBooleanFactor> factor;
  TBdxComparisonOperator op = tcoNone;
  switch (FLastTokenType) {
    case sqltEqual:
      op = tcoEqual;
      break;
    case sqltNotEqual:
      op = tcoUnequal;
      break;
    case sqltLess:
      op = tcoLess;
      break;
    case sqltEqualOrLess:
      op = tcoLessOrEqual;
      break;
    case sqltGreater:
      op = tcoGreater;
      break;
    case sqltEqualOrGreater:
      op = tcoGreaterOrEqual;
      break;
    case sqltLike:
      op = tcoLike;
      break;
    case sqltHas:
      op = tcoHas;
      break;
    default:
      break;
  }
  if (op != tcoNone) {
    NextToken();
    if (Is(sqltAll) || Is(sqltAny) || Is(sqltSome)) {
      auto comparison = std::make_unique<TBdxSqlSubQueryComparison>();
      // ANY and SOME are treated the same here; only ALL sets FIsAll.
      comparison->FIsAll = Is(sqltAll);
      NextToken();
      comparison->FSubQuery = ParseSubQuery();
      factor = std::move(comparison);
    } else {
      factor = std::make_unique<TBdxBooleanFactor>();
      factor->FExpressionRight = ParseExpressionChain();
      if (op == tcoLike && Is(sqltEscape)) {
        NextToken();
        // The escape must be a one-character string; anything else raises code 25.
        if (!Is(sqltString) || FLastTokenString.size() != 1) RaiseError(25, FLastTokenString);
        factor->FLikeEscapeChar = FLastTokenString[0];
        NextToken();
      }
    }
    factor->FComparisonOperator = op;
  } else if (Accept(sqltBetween)) {
    factor = std::make_unique<TBdxBooleanFactor>();
    factor->FComparisonOperator = tcoBetween;
    // The lower bound goes to FExpressionRightEx and the upper bound to FExpressionRight. AND ends
    // the first expression because expressions never read AND.
    factor->FExpressionRightEx = ParseExpressionChain();
    Expect(sqltAnd);
    factor->FExpressionRight = ParseExpressionChain();
  } else if (Accept(sqltIn)) {
    Expect(sqltLeftParenthesis);
    // The ( is already read, so the sub-query is parsed by ParseQuery directly; both the sub-query
    // and list forms use tcoIn.
    if (Is(sqltSelect)) {
      auto comparison = std::make_unique<TBdxSqlSubQueryComparison>();
      comparison->FSubQuery = ParseQuery();
      factor = std::move(comparison);
    } else {
      factor = std::make_unique<TBdxBooleanFactor>();
      factor->FValueSet = std::make_unique<TBdxSqlValueSet>();
      do {
        factor->FValueSet->FExpressions.push_back(ParseExpressionChain());
      } while (Accept(sqltComma));
    }
    Expect(sqltRightParenthesis);
    factor->FComparisonOperator = tcoIn;
  } else if (Accept(sqltIs)) {
    bool notNull = Accept(sqltNot);
    Expect(sqltNull);
    factor = std::make_unique<TBdxBooleanFactor>();
    factor->FComparisonOperator = notNull ? tcoIsNotNull : tcoIsNull;
  } else {
    // A left expression with no comparison, BETWEEN, IN or IS after it fails as if = were
    // expected.
    RaiseExpected(sqltEqual);
  }
  // The left expression is attached last, for every kind of predicate built above.
  factor->FExpressionLeft = std::move(left);
  factor->FIsNot = negate;
  return factor;
}

}  // namespace brindex
