// The parser on the lexicon's own statements, a table of statements per kind with the
// text they print back as, expressions and conditions on their own, and parameters.
#include <gtest/gtest.h>

#include "SqlTestSupport.h"

namespace brindex {
namespace {

using sqltest::ParseOne;
using sqltest::ParseStatements;
using sqltest::SqlText;

// Casts the command to a query that must be a single primitive query, then goes down through the
// table expression, table term and primitive to its select expression. A command of another kind
// throws std::bad_cast from the reference casts.
TBdxSqlSelectExpression& OnlySelect(TBdxSqlCommand& Command) {
  auto& query = dynamic_cast<TBdxSqlQuery&>(Command);
  EXPECT_TRUE(query.IsPrimitiveQuery());
  return dynamic_cast<TBdxSqlSelectExpression&>(
      *query.FTableExpression->FTableTerm->FTablePrimitive);
}

TEST(SqlParserLexicon, SearchStatementBuildsOrOfTwoLikesAndOneSortColumn) {
  // The literal '%abc%' touches ORDER with no space between them, and the tokenizer must still
  // split the two.
  auto command = ParseOne(
      "Select * FROM tbl_Data WHERE CIMSZO like '%abc%' or LEIRAS like '%abc%'ORDER By CIMSZO");
  auto& query = dynamic_cast<TBdxSqlQuery&>(*command);
  TBdxSqlSelectExpression& select = OnlySelect(*command);

  ASSERT_EQ(select.SelectElementCount(), 1);
  // The bare * is one select element that is not a scalar expression and has no table name; its
  // label is the single empty string.
  EXPECT_FALSE(select.GetSelectElement(0).IsScalarExpression());
  EXPECT_TRUE(select.GetSelectElement(0).FTableName.empty());
  EXPECT_EQ(select.FLabelList, std::vector<std::u16string>{u""});
  ASSERT_EQ(select.FTableReferences.Count(), 1);
  EXPECT_EQ(select.FTableReferences.Items(0).FTableName, u"tbl_Data");
  // Without an alias, the alias equals the table name.
  EXPECT_EQ(select.FTableReferences.Items(0).FTableAlias, u"tbl_Data");

  const TBdxSearchCondition& where = *select.FSearchCondition;
  // There are exactly two OR links: the WHERE condition and the one it points to.
  ASSERT_TRUE(where.FSearchCondition);
  EXPECT_FALSE(where.FSearchCondition->FSearchCondition);
  const std::pair<const TBdxSearchCondition*, const char16_t*> likes[] = {
      {&where, u"CIMSZO"}, {where.FSearchCondition.get(), u"LEIRAS"}};
  // Each OR link holds one term with no further AND term: a LIKE, not negated, of a column against
  // a string literal.
  for (const auto& [link, column] : likes) {
    const TBdxBooleanFactor& like = *link->FBooleanTerm->FBooleanFactor;
    EXPECT_FALSE(link->FBooleanTerm->FBooleanTerm);
    EXPECT_EQ(like.FComparisonOperator, tcoLike);
    EXPECT_FALSE(like.FIsNot);
    auto* left = dynamic_cast<TBdxSimpleFactor*>(like.FExpressionLeft->SingleFactor());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->FType, sftColumn);
    EXPECT_EQ(left->FColumnNameOrLiteral, column);
    auto* pattern = dynamic_cast<TBdxSimpleFactor*>(like.FExpressionRight->SingleFactor());
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->FType, sftLiteral);
    EXPECT_EQ(pattern->FColumnNameOrLiteral, u"%abc%");
    // A quoted literal is typed ctString.
    EXPECT_EQ(pattern->FDataType->ColumnType(), ctString);
  }
  ASSERT_EQ(query.FSortSpecificationList.Count(), 1);
  EXPECT_EQ(query.FSortSpecificationList.Items(0).FColumnNameOrIdx, u"CIMSZO");
  // ASC is the default sort direction.
  EXPECT_TRUE(query.FSortSpecificationList.Items(0).FAsc);
  // Printing brackets the identifiers, capitalises the keywords and separates the literal from
  // ORDER.
  EXPECT_EQ(SqlText(*command),
            "SELECT * FROM [tbl_Data] WHERE [CIMSZO] LIKE '%abc%' OR [LEIRAS] LIKE '%abc%' "
            "ORDER BY [CIMSZO]");
}

TEST(SqlParserLexicon, StartAndResetStatementsGiveTheSameTree) {
  // A CRLF line break in place of a space, and keywords in any letter case, give identical tree
  // dumps.
  auto twoLines = ParseOne("select * from tbl_Data\r\norder by CIMSZO");
  auto reset = ParseOne("Select * FROM tbl_Data ORDER By CIMSZO");
  EXPECT_EQ(sqltest::DumpTree(*twoLines), sqltest::DumpTree(*reset));
  TBdxSqlSelectExpression& select = OnlySelect(*reset);
  EXPECT_FALSE(select.FSearchCondition);
  // With no WHERE clause, the select counts as trivial.
  EXPECT_TRUE(select.IsTrivial());
  EXPECT_EQ(SqlText(*reset), "SELECT * FROM [tbl_Data] ORDER BY [CIMSZO]");
}

// The doubled quote is a single quote in the stored literal and is doubled again in the printed
// text.
TEST(SqlParserLexicon, SearchTextWithQuoteReachesThePatternOnce) {
  auto command = ParseOne(
      "Select * FROM tbl_Data WHERE CIMSZO like '%O''Neil%' or LEIRAS like "
      "'%O''Neil%'ORDER By CIMSZO");
  TBdxSqlSelectExpression& select = OnlySelect(*command);
  auto* pattern = dynamic_cast<TBdxSimpleFactor*>(
      select.FSearchCondition->FBooleanTerm->FBooleanFactor->FExpressionRight->SingleFactor());
  EXPECT_EQ(pattern->FColumnNameOrLiteral, u"%O'Neil%");
  EXPECT_NE(SqlText(*command).find("'%O''Neil%'"), std::string::npos);
}

// A statement text and the text that SqlText must print for it.
struct TStatementCase {
  const char* Text;
  const char* Printed;
};

// Each statement kind with the text it prints back as.
const TStatementCase kStatements[] = {
    // queries
    {"select a, b as x, c y, d as 'lbl.z' from t",
     "SELECT [a], [b] AS [x], [c] AS [y], [d] AS [lbl.z] FROM [t]"},
    {"select t.*, u.c from t, u", "SELECT [t].*, [u.c] FROM [t], [u]"},
    {"select (select max(b) from u) + 1, 'x'", "SELECT (SELECT MAX([b]) FROM [u]) + 1, 'x'"},
    {"select a from t where a < (select b from u)",
     "SELECT [a] FROM [t] WHERE [a] < (SELECT [b] FROM [u])"},
    {"select top 5 distinct a from t", "SELECT TOP 5 DISTINCT [a] FROM [t]"},
    {"select * from t x where x.a = 1", "SELECT * FROM [t] AS [x] WHERE [x.a] = 1"},
    {"select * from a join b on a.x = b.x join c on b.y = c.y",
     "SELECT * FROM [a] INNER JOIN [b] ON [a.x] = [b.x] INNER JOIN [c] ON [b.y] = [c.y]"},
    {"select * from a left outer join b on a.x=b.x right join c on 1=1 full join d on 2=2",
     "SELECT * FROM [a] LEFT OUTER JOIN [b] ON [a.x] = [b.x] RIGHT OUTER JOIN [c] ON 1 = 1 "
     "FULL OUTER JOIN [d] ON 2 = 2"},
    {"select * from a cross join (b inner join c on p = 1) ",
     "SELECT * FROM [a] CROSS JOIN ([b] INNER JOIN [c] ON [p] = 1)"},
    {"select count(*), sum(a), g from t group by g having count(*) > 1",
     "SELECT COUNT(*), SUM([a]), [g] FROM [t] GROUP BY [g] HAVING COUNT(*) > 1"},
    {"select a from t union all select a from u except select a from v intersect select a from w",
     "SELECT [a] FROM [t] UNION ALL SELECT [a] FROM [u] EXCEPT SELECT [a] FROM [v] INTERSECT "
     "SELECT [a] FROM [w]"},
    {"select a from t union corresponding by (t.a, b) table u",
     "SELECT [a] FROM [t] UNION CORRESPONDING BY ([a], [b]) TABLE [u]"},
    {"(select a from t) union corresponding (select a from u) order by 1 desc, t.a asc",
     "(SELECT [a] FROM [t]) UNION CORRESPONDING (SELECT [a] FROM [u]) ORDER BY 1 DESC, [t.a]"},
    {"select * from t where a in (select b from u) and not exists (select * from v where v.c = "
     "t.c)",
     "SELECT * FROM [t] WHERE [a] IN (SELECT [b] FROM [u]) AND NOT EXISTS (SELECT * FROM [v] "
     "WHERE [v.c] = [t.c])"},
    {"select * from t where a > all (select b from u) or a = some (select b from u)",
     "SELECT * FROM [t] WHERE [a] > ALL (SELECT [b] FROM [u]) OR [a] = ANY (SELECT [b] FROM [u])"},
    {"select * from t where a not between 1 and 5 and b in (1, 2, 3) and c is not null and d is "
     "null",
     "SELECT * FROM [t] WHERE NOT [a] BETWEEN 1 AND 5 AND [b] IN (1, 2, 3) AND [c] IS NOT NULL "
     "AND [d] IS NULL"},
    {"select * from t where a like 'x!%' escape '!' and b has 'y' and c <> 1 and d != 2",
     "SELECT * FROM [t] WHERE [a] LIKE 'x!%' ESCAPE '!' AND [b] HAS 'y' AND [c] != 1 AND [d] != 2"},
    {"select * from t where contains('word' in *, t.c, t.*, d)",
     "SELECT * FROM [t] WHERE CONTAINS ('word' IN *, [t].[c], [t].*, [d])"},
    {"select * from t where (a = 1 or b = 2) and not (c < 3)",
     "SELECT * FROM [t] WHERE ([a] = 1 OR [b] = 2) AND NOT ([c] < 3)"},
    {"select * from t where (a + b) * 2 >= 3", "SELECT * FROM [t] WHERE ([a] + [b])*2 >= 3"},
    // expressions
    {"select a - b + c, a - b - c, a + b + c, 8 / 4 * 2, a div b mod c % d from t",
     "SELECT [a] - ([b] - [c]), [a] - ([b] + [c]), [a] + ([b] + [c]), 8/4*2, [a] DIV [b] MOD "
     "[c] MOD [d] FROM [t]"},
    {"select -a, +1.5, 'it''s', \"quoted name\", [br[[acket], $dollar, NULL, true, False from t",
     "SELECT -[a], +1.5, 'it''s', [quoted name], [br[[acket], [dollar], NULL, true, False FROM "
     "[t]"},
    {"select date '2020-12-31', time '12:30', timestamp '31.12.2020_10:00', 31.12.2020, "
     "12:30:00, 1e5, 7 from t",
     "SELECT DATE'2020-12-31', TIME'12:30', TIMESTAMP'31.12.2020_10:00', DATE'31.12.2020', "
     "TIME'12:30:00', 1e5, 7 FROM [t]"},
    {"select case when a = 1 then 'x' when a = 2 then 'y' else 'z' end, case a when 1 then 2 end "
     "from t",
     "SELECT CASE WHEN [a] = 1 THEN 'x' WHEN [a] = 2 THEN 'y' ELSE 'z' END, CASE WHEN [a] = 1 "
     "THEN 2 END FROM [t]"},
    {"select cast(a as varchar(20)), extract(year from d), substring(s from 2 for 3), "
     "trim(s), trim(leading 'x' from s), ltrim(s, 'y'), rtrim(s), currentrecordid(t) from t",
     "SELECT CAST([a] AS VARCHAR(20)), EXTRACT(YEAR FROM [d]), SUBSTRING([s] FROM 2 FOR 3), "
     "TRIM([s]), TRIM(LEADING 'x' FROM [s]), TRIM(LEADING 'y' FROM [s]), TRIM(TRAILING FROM "
     "[s]), CURRENTRECORDID([t]) FROM [t]"},
    {"select upper(a), length(b), now, today, round(x, 2), str(1, 2, 3), a || b from t",
     "SELECT UPPER([a]), LEN([b]), CURRENT_TIME, CURRENT_DATE, ROUND([x], 2), STR(1, 2, 3), [a] "
     "+ [b] FROM [t]"},
    {"select :p, a from \"c:\\dir\\t.dat\" where t.x = :q",
     "SELECT :p, [a] FROM [c:\\dir\\t.dat] WHERE [t.x] = :q"},
    {"select [c:\\x\\t.dat].c from t", "SELECT [t.c] FROM [t]"},
    // data manipulation
    {"insert into t (a, b) values (1, 'x')", "INSERT INTO [t] ([a], [b]) VALUES (1, 'x')"},
    {"insert into t values (1, 2, 3)", "INSERT INTO [t] VALUES (1, 2, 3)"},
    {"insert into t select * from u", "INSERT INTO [t] SELECT * FROM [u]"},
    {"insert into t (a) values select b from u", "INSERT INTO [t] ([a]) SELECT [b] FROM [u]"},
    {"update t set a = 1, b = (select max(c) from u), c = (c + 1) where d = 2",
     "UPDATE [t] SET [a] = 1, [b] = (SELECT MAX([c]) FROM [u]), [c] = ([c] + 1) WHERE [d] = 2"},
    {"delete from 'file.dat' where a = 1", "DELETE FROM [file.dat] WHERE [a] = 1"},
    {"delete from t", "DELETE FROM [t]"},
    // definitions
    {"create table t (a integer not null, b varchar(20) collate Hungarian_ci_as default 'x', "
     "c autoinc('id', 2) unique, d float precision(3), e time(2), f link(u), g enum(x, y z), "
     "h longvarchar set a + 1, primary key (a), constraint u1 unique (b, c), "
     "check (a > 0), foreign key (f) references u (id) on delete cascade on update no action)",
     "CREATE TABLE [t] ([a] INTEGER NOT NULL, [b] VARCHAR(20) COLLATE Hungarian_ci_as DEFAULT "
     "'x', [c] AUTOINC('id', 2) UNIQUE, [d] DECIMAL(3), [e] TIME(2), [f] LINK([u]), [g] "
     "ENUM([x], [y], [z]), [h] LONGVARCHAR SET [a] + 1, PRIMARY KEY ([a]), CONSTRAINT [u1] UNIQUE "
     "([b], [c]), FOREIGN KEY ([f]) REFERENCES [u] ([id]) ON DELETE CASCADE, CHECK ([a] > 0))"},
    {"create table t level 4 collate German encryption 'AES' password 'pw' (a byte)",
     "CREATE TABLE [t] LEVEL 4 COLLATE German ENCRYPTION AES PASSWORD 'pw' ([a] BYTE)"},
    {"alter table t level 5 add column x integer, drop y, modify z wchar(5), rename a to b, "
     "add constraint c check (x > 1), drop constraint d add unique (x)",
     "ALTER TABLE [t] LEVEL 5 ADD COLUMN [x] INTEGER, DROP COLUMN [y], MODIFY COLUMN [z] "
     "WCHAR(5), RENAME COLUMN [a] TO [b], DROP CONSTRAINT [d], ADD UNIQUE ([x]), ADD CONSTRAINT "
     "[c] CHECK ([x] > 1)"},
    {"create unique index i on t (a desc b, 'c')",
     "CREATE UNIQUE INDEX [i] ON [t] ([a] DESC, [b], [c])"},
    {"create index i on t (a)", "CREATE INDEX [i] ON [t] ([a])"},
    {"create fulltextindex f on t (a, b) dictionary d create update separators ' ,.'",
     "CREATE FULLTEXTINDEX [f] ON [t] (a, b) DICTIONARY d CREATE UPDATE SEPARATORS ' ,.'"},
    {"update index t.* ", "UPDATE INDEX [t].*"},
    {"update fulltextindex t.f", "UPDATE FULLTEXTINDEX [t].[f]"},
    {"drop table t", "DROP TABLE [t]"},
    {"drop index t.i", "DROP INDEX [t].[i]"},
    {"drop fulltextindex t.f", "DROP FULLTEXTINDEX [t].[f]"},
};

// Each text must give exactly one command. Printing normalises as well as quoting: <> becomes !=,
// SOME becomes ANY, NOT BETWEEN moves the NOT to the front, and chained + and - nest to the right,
// as in [a] - ([b] - [c]). CASE a WHEN becomes CASE WHEN [a] =, LENGTH becomes LEN, NOW and TODAY
// become CURRENT_TIME and CURRENT_DATE, || becomes +, and FLOAT PRECISION becomes DECIMAL.
TEST(SqlParserStatements, EveryKindPrintsBackAsBrindexSql) {
  for (const TStatementCase& statement : kStatements) {
    SCOPED_TRACE(statement.Text);
    auto commands = ParseStatements(statement.Text);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(SqlText(*commands[0]), statement.Printed);
  }
}

TEST(SqlParserStatements, StatementListsAndTrailingSemicolon) {
  // A trailing semicolon adds no empty statement.
  EXPECT_EQ(ParseStatements("select * from t;").size(), 1u);
  // The two statements come back in text order, as a delete command and an insert command.
  auto two = ParseStatements("delete from t; insert into t values (1)");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(dynamic_cast<TBdxSqlDeleteCommand*>(two[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<TBdxSqlInsertCommand*>(two[1].get()), nullptr);
  // Comments of every form, and keywords in any letter case.
  auto commented = ParseStatements(
      "SeLeCt a -- the column\n, b // another\nFROM /* a\nlong comment */ t /* open to the end");
  // Line comments, block comments and an unclosed block comment all vanish; the unclosed one runs
  // to the end of the text.
  EXPECT_EQ(SqlText(*commented[0]), "SELECT [a], [b] FROM [t]");
}

TEST(SqlParserStatements, AliasesAreReplacedByInternalNames) {
  // x is the alias of t, u has no alias, and X.c differs from x.c only in letter case.
  auto command = ParseOne("select x.a, y from t x join u on x.b = u.b where X.c = 1 order by x.d");
  auto& query = dynamic_cast<TBdxSqlQuery&>(*command);
  TBdxSqlSelectExpression& select = OnlySelect(*command);
  // The lists hold quoted names separated by commas, tables in FROM order. The alias list gives u
  // its own name.
  EXPECT_EQ(select.GetTableList(), u"\"t\",\"u\"");
  EXPECT_EQ(select.GetAliasList(), u"\"x\",\"u\"");
  EXPECT_EQ(query.GetTableList(), u"\"t\",\"u\"");
  // Table names match regardless of letter case, and an alias does not count as a table name.
  EXPECT_TRUE(query.ContainsTableName(u"U"));
  EXPECT_FALSE(query.ContainsTableName(u"x"));
  // ReplaceAliases rewrites both x. and X. to t. in the select list, the join, WHERE and ORDER BY,
  // while FROM keeps AS [x]. The unqualified y is left alone.
  query.ReplaceAliases();
  EXPECT_EQ(SqlText(query),
            "SELECT [t.a], [y] FROM [t] AS [x] INNER JOIN [u] ON [t.b] = [u.b] WHERE [t.c] = 1 "
            "ORDER BY [t.d]");
}

TEST(SqlParserStatements, InsertAndUpdateKeepColumnsAndValuesInOrder) {
  auto insert = ParseOne("insert into t (a, b) values (1, 2)");
  auto& ins = dynamic_cast<TBdxSqlInsertCommand&>(*insert);
  // Columns and values are kept in matching order, one value per column here.
  EXPECT_EQ(ins.ColumnCount(), 2);
  EXPECT_EQ(ins.FValues.size(), 2u);
  auto update = ParseOne("update t set a = (select b from u), c = 3");
  auto& upd = dynamic_cast<TBdxSqlUpdateCommand&>(*update);
  // FSubQueries and FExpressions run parallel to FColumns, and each column has exactly one of the
  // two set.
  ASSERT_EQ(upd.FColumns.size(), 2u);
  EXPECT_TRUE(upd.FSubQueries[0] && !upd.FExpressions[0]);
  EXPECT_TRUE(!upd.FSubQueries[1] && upd.FExpressions[1]);
  // A table named only inside a subquery still counts.
  EXPECT_TRUE(upd.ContainsTableName(u"u"));
}

TEST(SqlParserStatements, TableOptionsAndColumnDefinitions) {
  auto create = ParseOne(
      "create table t encryption Blowfish password 'k' (a autoinc, b char(3) not null, c double)");
  auto& table = dynamic_cast<TBdxSqlCreateTableCommand&>(*create);
  // The level is 6 when the statement gives none. The encryption name Blowfish maps to
  // temBlowfish, and the password is kept as FKey.
  EXPECT_EQ(table.FLevel, 6);
  EXPECT_EQ(table.FSecurityLevel, temBlowfish);
  EXPECT_EQ(table.FKey, u"k");
  ASSERT_EQ(table.FColumnDefinitions.size(), 3u);
  const TBdxSqlColumnDefinition& autoinc = *table.FColumnDefinitions[0];
  EXPECT_EQ(autoinc.FSqlType, sqlAutoInc);
  // AUTOINC without arguments gets precision 1.
  EXPECT_EQ(autoinc.FPrecision, 1);
  EXPECT_FALSE(autoinc.FMayBeNull);  // no UNIQUE
  EXPECT_EQ(table.FColumnDefinitions[1]->FSize, 3);
  EXPECT_FALSE(table.FColumnDefinitions[1]->FMayBeNull);
  // DOUBLE without a precision gets 4 and stays nullable.
  EXPECT_EQ(table.FColumnDefinitions[2]->FPrecision, 4);
  EXPECT_TRUE(table.FColumnDefinitions[2]->FMayBeNull);
  // These check the type-mapping helpers and do not depend on the statement above.
  EXPECT_EQ(GetBdxType(sqlVarWChar), 18);
  EXPECT_EQ(GetBdxType(sqlNone), 255);
  EXPECT_EQ(GetSqlTypeName(sqlDouble), u"DECIMAL");

  auto alter = ParseOne("alter table t drop column a");
  auto& change = dynamic_cast<TBdxSqlAlterTableCommand&>(*alter);
  // ALTER TABLE without LEVEL leaves FLevel at 0 and the encryption at temNone.
  EXPECT_EQ(change.FLevel, 0);
  EXPECT_EQ(change.FEncryptionMethod, temNone);
  ASSERT_EQ(change.FColumnNames.size(), 1u);
  // DROP COLUMN records the column name with a null definition at the same index.
  EXPECT_EQ(change.FColumnNames[0], std::u16string(u"a"));
  EXPECT_FALSE(change.FColumnDefinitions[0]);
}

// Expressions and conditions on their own, as calculated columns and filters use them.
TEST(SqlParserEntryPoints, ExpressionConditionAndParameter) {
  TSqlParser parser;
  parser.SetStatementText(u"a - b + c * 2");
  // Reading an expression on its own is bracketed by InitParsing before it and ParseEnd after it.
  parser.InitParsing(nullptr);
  auto expression = parser.ParseExpression();
  parser.ParseEnd();
  // a - b + c*2 is stored as a minus (b minus c*2).
  EXPECT_EQ(expression->FOperator, dboMinus);
  EXPECT_EQ(expression->FExpression->FOperator, dboMinus);
  // Multiplication binds tighter than minus, so it needs no parentheses in the printout.
  EXPECT_EQ(expression->GetSqlText(), u"[a] - ([b] - [c]*2)");

  parser.SetStatementText(u"a = 1 or b like 'x%'");
  // ParseCondition reads the text set just before it, with no InitParsing call in between here.
  auto condition = parser.ParseCondition(nullptr);
  EXPECT_EQ(condition->GetSqlText(), u"[a] = 1 OR [b] LIKE 'x%'");
  parser.SetStatementText(u"a = 1 b");
  // A token left over after a complete condition raises EBdxSqlUnexpectedToken.
  EXPECT_THROW(parser.ParseCondition(nullptr), EBdxSqlUnexpectedToken);

  parser.SetStatementText(u"-:value");
  // A signed parameter reads as one factor that keeps its minus sign.
  auto factor = parser.ParseParameter();
  EXPECT_TRUE(factor->GetIsParam());
  EXPECT_EQ(factor->GetSqlText(), u"-:value");
}

TEST(SqlParserEntryPoints, OdbcPlaceholdersAreNumberedInOrder) {
  // true selects ODBC mode, where each ? becomes :Param1, :Param2 and so on, in order of
  // appearance, including inside parentheses.
  auto commands = ParseStatements("select * from t where a = ? and (b = ? or c = ?)", true);
  EXPECT_EQ(SqlText(*commands[0]),
            "SELECT * FROM [t] WHERE [a] = :Param1 AND ([b] = :Param2 OR [c] = :Param3)");
  // The trial reading of a parenthesised predicate does not count its placeholders twice.
  auto retried = ParseStatements("select * from t where (? + 1) > ?", true);
  EXPECT_EQ(SqlText(*retried[0]), "SELECT * FROM [t] WHERE (:Param1 + 1) > :Param2");
}

TEST(SqlParserEntryPoints, LocalDecimalSeparator) {
  TSqlParser parser;
  parser.SetAllowLocalFormats(true);
  parser.SetDecimalSeparator(u',');
  // With the comma as decimal separator, a comma followed by a space separates list items, while
  // 1,2 without a space is the number 1.2, and 1,5 is 1.5.
  parser.SetStatementText(u"a in (1, 2) and b in (1,2) and c = 1,5");
  auto condition = parser.ParseCondition(nullptr);
  EXPECT_EQ(condition->GetSqlText(), u"[a] IN (1, 2) AND [b] IN (1.2) AND [c] = 1.5");
}

TEST(SqlParserEntryPoints, LiteralsHaveTheirTypes) {
  // Each literal text with the column type that its factor must get.
  struct {
    const char16_t* Text;
    int16_t Type;
  } const cases[] = {
      {u"7", ctBigInt},        {u"1.5E-3", ctFloat},    {u"1e5", ctFloat},
      {u"31.12.2020", ctDate}, {u"12:30:00", ctTime},   {u"TRUE", ctBoolean},
      {u"'abc'", ctString},    {u"'\u00e9'", ctString}, {u"'\u4e2d'", ctWideString},
      {u"NULL", ctNull},       {u"NUMERIC", ctNull},    {u"date '1.2.2003'", ctDate},
  };
  // Integers read as ctBigInt and an exponent makes ctFloat. The dotted and colon forms are a date
  // and a time. A string holding é fits ctString, while the CJK character needs ctWideString.
  // NUMERIC reads as a literal typed ctNull.
  for (const auto& literal : cases) {
    TSqlParser parser;
    parser.SetStatementText(literal.Text);
    parser.InitParsing(nullptr);
    auto expression = parser.ParseExpression();
    auto* factor = dynamic_cast<TBdxSimpleFactor*>(expression->SingleFactor());
    ASSERT_TRUE(factor);
    EXPECT_EQ(factor->FType, sftLiteral);
    EXPECT_EQ(factor->FDataType->ColumnType(), literal.Type) << Utf16ToUtf8(literal.Text);
  }
  // A literal too long for a string type is a memo.
  TSqlParser parser;
  // A literal of 40000 characters.
  parser.SetStatementText(u"'" + std::u16string(40000, u'x') + u"'");
  parser.InitParsing(nullptr);
  auto memo = parser.ParseExpression();
  EXPECT_EQ(memo->SingleFactor()->FDataType->ColumnType(), ctMemo);
}

}  // namespace
}  // namespace brindex
