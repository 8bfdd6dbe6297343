// Wrong statements: the engine code, the message with its token texts, and the 1-based
// row and column of the token where parsing failed; the nesting limit.
#include <gtest/gtest.h>

#include "SqlTestSupport.h"

namespace brindex {
namespace {

// One wrong statement with what ESqlParser must report for it: the engine code, the message, and
// the 1-based row and column of the failing token.
struct TErrorCase {
  const char* Text;
  int Code;
  const char* Message;
  int Row;
  int Column;
};

// The column points at the token where reading stopped. At the end of the text it is one past the
// last character: select * from is 13 characters long and is reported at 14. An unclosed string or
// bracket is reported at its opening character, as with the quote at 27. Rows count line breaks,
// so in the three-line case # sits at row 3, column 7. An empty text fails at row 1, column 1.
const TErrorCase kErrors[] = {
    {"select * from", 56,
     "\"<name of table, index, column etc.>\" expected but \"<end of statement>\" found", 1, 14},
    {"select * from t where x = 'abc", 56, "\"'\" expected but \"<end of statement>\" found", 1,
     27},
    {"select * from [t", 56, "\"]\" expected but \"<end of statement>\" found", 1, 15},
    {"select * from t where x=5-3", 45, "The character \"-\" is not allowed here", 1, 25},
    {"select 5a from t", 45, "The character \"a\" is not allowed here", 1, 8},
    {"select # from t", 45, "The character \"#\" is not allowed here", 1, 8},
    {"select ? from t", 45, "The character \"?\" is not allowed here", 1, 8},
    {"select top x * from t", 25, "Syntax error in expression \"x\"", 1, 12},
    {"select top 99999999999 * from t", 25, "Syntax error in expression \"99999999999\"", 1, 12},
    {"select * from t where a like 'x' escape 'ab'", 25, "Syntax error in expression \"ab\"", 1,
     41},
    {"select extract(foo from d) from t", 50, "Unknown identifier \"foo\"", 1, 16},
    {"insert into t (a) values (1, 2)", 150,
     "The value list contains more items the the column list", 1, 30},
    {"select 1.2.3.4 from t", 41, "Expression not complete", 1, 8},
    {"select 1e from t", 46, "\"1e\" is not a valid number", 1, 8},
    {"select 31.13.2020 from t", 158, "\"31.13.2020\" is not a valid timestamp", 1, 8},
    {"select date 'x' from t", 137, "\"x\" is not a valid date", 1, 13},
    {"select date 5 from t", 56, "\"<string>\" expected but \"5\" found", 1, 13},
    {"create table t password 'x' (a integer)", 56, "\"ENCRYPTION\" expected but \"(\" found", 1,
     29},
    {"create table t encryption aes (a integer)", 56, "\"PASSWORD\" expected but \"(\" found", 1,
     31},
    {"create table t encryption foo (a integer)", 50, "Unknown identifier \"foo\"", 1, 27},
    {"create table t (constraint c foo)", 56, "\"PRIMARY\" expected but \"foo\" found", 1, 30},
    {"create table t (a foo)", 56, "\"<data type>\" expected but \"foo\" found", 1, 19},
    {"create table t (a 5)", 56, "\"<identifier>\" expected but \"5\" found", 1, 19},
    {"create view v", 56, "\"TABLE\" expected but \"view\" found", 1, 8},
    {"select abs(1, 2) from t", 56, "\")\" expected but \",\" found", 1, 13},
    {"select round(1) from t", 56, "\",\" expected but \")\" found", 1, 15},
    {"select currentrecordid(1) from t", 135,
     "Argument to CurrentRecordId must be a table name literal", 1, 25},
    {"select *\nfrom t\nwhere #", 45, "The character \"#\" is not allowed here", 3, 7},
    {"select * from t where a", 56, "\"=\" expected but \"<end of statement>\" found", 1, 24},
    {"select * from t where a = 1 )", 56, "\";\" expected but \")\" found", 1, 29},
    {"insert into t (a + 1) values (1)", 56,
     "\"<name of table, index, column etc.>\" expected but \")\" found", 1, 21},
    {"update t set -a = 1", 56, "\"<name of table, index, column etc.>\" expected but \"=\" found",
     1, 17},
    {"select * from t; x", 56, "\"SELECT\" expected but \"x\" found", 1, 18},
    {"", 56, "\"SELECT\" expected but \"<end of statement>\" found", 1, 1},
    {"select a b c from t", 56, "\"FROM\" expected but \"c\" found", 1, 12},
    {"select * from t where a mod 2 = 1 and b % 2", 56,
     "\"=\" expected but \"<end of statement>\" found", 1, 44},
    {"select * from t order by a, ", 56,
     "\"<identifier>\" expected but \"<end of statement>\" found", 1, 29},
};

// Every case must throw ESqlParser; any other exception type escapes the catch and fails the test.
TEST(SqlParserErrors, MessagesCarryTokenTextsAndPositions) {
  for (const TErrorCase& error : kErrors) {
    SCOPED_TRACE(error.Text);
    try {
      sqltest::ParseStatements(error.Text);
      // ADD_FAILURE is used rather than FAIL, so the loop goes on to the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.Code(), error.Code);
      EXPECT_EQ(e.Message(), error.Message);
      EXPECT_EQ(e.Row(), error.Row);
      EXPECT_EQ(e.Column(), error.Column);
      EXPECT_EQ(e.ErrorUnitName(), "SQL command");
    }
  }
}

TEST(SqlParserErrors, UnexpectedTokenKeepsBothTextsAndTheLine) {
  TSqlParser parser;
  // Each CRLF starts one new row. order is on row 3 after two spaces, so at column 3.
  parser.SetStatementText(u"select *\r\nfrom t where a =\r\n  order by b");
  try {
    parser.ParseFirstStatement(nullptr);
    FAIL() << "no error";
  } catch (const EBdxSqlUnexpectedToken& e) {
    EXPECT_EQ(e.FDesc, u"<identifier>");
    EXPECT_EQ(e.FTokenFound, u"order");
    EXPECT_EQ(e.ErrorLine(), "  order by b");
    EXPECT_EQ(e.Row(), 3);
    EXPECT_EQ(e.Column(), 3);
    // The parser keeps the message of its last failure, and it matches the exception's text.
    EXPECT_EQ(Utf16ToUtf8(parser.ErrorMessage()), e.Message());
  }
}

TEST(SqlParserErrors, OdbcModeRejectsColonParameters) {
  // The second argument selects ODBC mode, where :a parameters are rejected; outside that mode
  // they parse.
  EXPECT_THROW(sqltest::ParseStatements("select :a from t", true), ESqlParser);
  EXPECT_NO_THROW(sqltest::ParseStatements("select :a from t", false));
}

// Puts Count copies of Text in a row; a Count of zero or less gives an empty string.
std::string Repeat(const std::string& Text, int Count) {
  std::string result;
  for (int i = 0; i < Count; ++i) result += Text;
  return result;
}

// Nesting beyond the limit is an error with a position, never a stack overflow.
TEST(SqlParserErrors, NestingLimit) {
  // Stays 8 levels under kSqlMaxNestingDepth. The subquery and CASE texts use half as many
  // repetitions.
  const int inside = kSqlMaxNestingDepth - 8;
  const std::string shallow[] = {
      "select " + Repeat("(", inside) + "1" + Repeat(")", inside) + " from t",
      "select * from t where " + Repeat("(", inside) + "a = 1" + Repeat(")", inside),
      "select * from t where a in " + Repeat("(select a from t where a in ", inside / 2) + "(1)" +
          Repeat(")", inside / 2),
      "select * from " + Repeat("(", inside) + "t" + Repeat(")", inside),
      "select " + Repeat("case when a = 1 then ", inside / 2) + "1" + Repeat(" end", inside / 2) +
          " from t",
  };
  for (const std::string& text : shallow) {
    // Each shallow text must parse without throwing.
    auto commands = sqltest::ParseStatements(text);
    // The tree is printed and copied without trouble.
    auto copy = commands[0]->CreateCopy();
    // The copy must print exactly as the original does.
    EXPECT_EQ(copy->GetSqlText(), commands[0]->GetSqlText());
  }
  // Forty times the limit, nested through parentheses, subqueries, joins, function calls and
  // signs.
  const int beyond = kSqlMaxNestingDepth * 40;
  // Several of these texts stop unclosed or have no FROM. Only ESqlNestingTooDeep is caught, so
  // the nesting error must be raised before the parser reaches their end.
  const std::string deep[] = {
      "select " + Repeat("(", beyond) + "1" + Repeat(")", beyond) + " from t",
      "select * from t where " + Repeat("(", beyond) + "a = 1" + Repeat(")", beyond),
      "select * from t where " + Repeat("not exists (select * from t where ", beyond),
      "select * from " + Repeat("(", beyond) + "t",
      "select * from t" + Repeat(" join t on a = 1", beyond),
      "select " + Repeat("abs(", beyond) + "1" + Repeat(")", beyond) + " from t",
      "select " + Repeat("-(", beyond) + "1",
  };
  for (const std::string& text : deep) {
    try {
      sqltest::ParseStatements(text);
      ADD_FAILURE() << "no error for " << text.substr(0, 40);
    } catch (const ESqlNestingTooDeep& e) {
      // Code 135, with a row and a column past the first character, so the error carries a
      // position.
      EXPECT_EQ(e.Code(), 135);
      EXPECT_EQ(e.Row(), 1);
      EXPECT_GT(e.Column(), 1);
    }
  }
}

// Long flat chains are read, printed, copied and freed link by link.
TEST(SqlParserErrors, LongChainsNeedNoDeepStack) {
  // 30000 links each in a sum, an OR list and an AND list, plus 3000 UNIONs.
  const int links = 30000;
  std::string sum = "select " + Repeat("a + ", links) + "1 from t where " +
                    Repeat("a = 1 or ", links) + "b = 2 and " + Repeat("c = 1 and ", links) +
                    "d = 1 " + Repeat("union select * from t ", links / 10);
  auto commands = sqltest::ParseStatements(sum);
  auto copy = commands[0]->CreateCopy();
  // The two printouts must have the same size.
  EXPECT_EQ(copy->GetSqlText().size(), commands[0]->GetSqlText().size());
  // The dump of the copy must exceed four characters per link, 120000 in all.
  EXPECT_GT(sqltest::DumpTree(*copy).size(), static_cast<size_t>(links * 4));
}

// A parenthesised condition that fails is read again as an expression; hostile nesting of
// such failures must not take exponential time.
TEST(SqlParserErrors, FailedTrialReadingsAreNotRepeated) {
  // Sixty unclosed (case when levels, each of which fails its trial reading; the whole parse must
  // end with ESqlParser.
  std::string failing = "select * from t where " + Repeat("(case when ", 60) + "a = 1";
  EXPECT_THROW(sqltest::ParseStatements(failing), ESqlParser);
  // Forty closed levels, each holding a parenthesised predicate a = 1, must parse.
  std::string nested = "select * from t where " + Repeat("(case when (a = 1) then ", 40) + "1" +
                       Repeat(" end)", 40) + " = 1";
  EXPECT_NO_THROW(sqltest::ParseStatements(nested));
}

}  // namespace
}  // namespace brindex
