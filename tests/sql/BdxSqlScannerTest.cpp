// The scanner: token kinds and texts, keywords after strings, quoted names, numbers,
// parameters, comments, positions, and the texts of token kinds in messages.
#include <gtest/gtest.h>

#include "SqlTestSupport.h"

namespace brindex {
namespace {

// One scanned token with its kind, text, row and column counted from 1; the defaulted == compares
// all four, so a wrong position fails the vector comparisons.
struct TToken {
  TSqlTokenType Type;
  std::u16string Text;
  int Row, Column;
  friend bool operator==(const TToken&, const TToken&) = default;
};

// Drives only the scanner: InitParsing reads the first token, NextToken advances, and the
// end-of-statement token is not collected. Odbc turns on the mode that names ? markers.
std::vector<TToken> Scan(const std::u16string& Text, bool Odbc = false) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  parser.SetIsOdbcCompatible(Odbc);
  parser.InitParsing(nullptr);
  std::vector<TToken> tokens;
  while (parser.LastTokenType() != sqltEndOfStatement) {
    tokens.push_back({parser.LastTokenType(), parser.LastTokenString(), parser.LastTokenRow(),
                      parser.LastTokenColumn()});
    parser.NextToken();
  }
  return tokens;
}

TEST(SqlScanner, KeywordDirectlyAfterAStringLiteral) {
  // The string closes at column 12 and ORDER follows at 13 with no space; the string token's
  // column is that of its opening quote.
  auto tokens = Scan(u"like '%abc%'ORDER By CIMSZO");
  std::vector<TToken> expected = {{sqltLike, u"like", 1, 1},
                                  {sqltString, u"%abc%", 1, 6},
                                  {sqltOrder, u"ORDER", 1, 13},
                                  {sqltBy, u"By", 1, 19},
                                  {sqltIdentifier, u"CIMSZO", 1, 22}};
  EXPECT_EQ(tokens, expected);
}

// Quoted strings and names come back without quotes and with doubled quotes collapsed; times and
// dotted dates scan as a single sqltNumber.
TEST(SqlScanner, TokenKindsAndTexts) {
  struct {
    const char16_t* Text;
    TSqlTokenType Type;
    const char16_t* TokenText;
  } const cases[] = {
      {u"ascending", sqltAsc, u"ascending"},
      {u"DESCENDING", sqltDesc, u"DESCENDING"},
      {u"numeric", sqltNull, u"numeric"},
      {u"mod", sqltMod, u"mod"},
      {u"%", sqltMod, u"%"},
      {u"Col-1", sqltIdentifier, u"Col-1"},
      {u"\u00e4\u00df_9", sqltIdentifier, u"\u00e4\u00df_9"},
      {u"'it''s'", sqltString, u"it's"},
      {u"''", sqltString, u""},
      {u"\"a \"\"b\"\"\"", sqltReference, u"a \"b\""},
      {u"[x [[y]", sqltReference, u"x [y"},
      {u"$name", sqltReference, u"name"},
      {u"$", sqltReference, u""},
      {u":par_1", sqltParameter, u"par_1"},
      {u"||", sqltPlus, u"||"},
      {u"<>", sqltNotEqual, u"<>"},
      {u"!=", sqltNotEqual, u"!="},
      {u"!", sqltExclamationMark, u"!"},
      {u"<=", sqltEqualOrLess, u"<="},
      {u">=", sqltEqualOrGreater, u">="},
      {u"12:30:00", sqltNumber, u"12:30:00"},
      {u"1.5E-3", sqltNumber, u"1.5E-3"},
      {u"31.12.2020_10:00", sqltNumber, u"31.12.2020_10:00"},
  };
  for (const auto& test : cases) {
    auto tokens = Scan(test.Text);
    ASSERT_EQ(tokens.size(), 1u) << Utf16ToUtf8(test.Text);
    EXPECT_EQ(tokens[0].Type, test.Type) << Utf16ToUtf8(test.Text);
    EXPECT_EQ(tokens[0].Text, test.TokenText) << Utf16ToUtf8(test.Text);
  }
  // Each ? becomes a parameter named Param with a count from 1; the comma is the middle token.
  auto odbc = Scan(u"? , ?", true);
  ASSERT_EQ(odbc.size(), 3u);
  EXPECT_EQ(odbc[0].Text, u"Param1");
  EXPECT_EQ(odbc[2].Text, u"Param2");
}

TEST(SqlScanner, CommentsAndPositionsOverLines) {
  auto tokens = Scan(u"a -- x\n  b // y\r\n/* c\n d */ e /* open");
  std::vector<TToken> expected = {
      {sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 2, 3}, {sqltIdentifier, u"e", 4, 7}};
  EXPECT_EQ(tokens, expected);
  auto minus = Scan(u"a - b");
  EXPECT_EQ(minus[1].Type, sqltMinus);
  // Without spaces "a-b" is one identifier, as Col-1 is.
  EXPECT_EQ(Scan(u"a-b").size(), 1u);
}

TEST(SqlScanner, TextsOfTokenKindsInMessages) {
  EXPECT_EQ(SqlTokenText(sqltMod), u"%");
  EXPECT_EQ(SqlTokenText(sqltNull), u"NULL");
  EXPECT_EQ(SqlTokenText(sqltAsc), u"ASC");
  EXPECT_EQ(SqlTokenText(sqltParameter), u":");
  EXPECT_EQ(SqlTokenText(sqltReference), u"<name of table, index, column etc.>");
  EXPECT_EQ(SqlTokenText(sqltEndOfStatement), u"<end of statement>");
  EXPECT_EQ(SqlTokenText(sqltFullTextIndex), u"FULLTEXTINDEX");
  EXPECT_EQ(FindComparisonString(tcoFullTextRank), u"FULL");
  // tcoIn has no comparison string, and sftMaxN gives -1, while current_time by enum and by name
  // give the same result.
  EXPECT_EQ(FindComparisonString(tcoIn), u"");
  EXPECT_EQ(FindFunction(sftCurrent_Time), FindFunctionByName(u"current_time"));
  EXPECT_EQ(FindFunction(sftMaxN), -1);
}

}  // namespace
}  // namespace brindex
