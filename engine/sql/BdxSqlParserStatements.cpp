// TSqlParser: statements, queries with their table expressions and joins, and the table
// and index commands with column definitions and data types.
#include <limits>

#include "BdxNumberText.h"
#include "BdxSqlParser.h"
#include "qwText.h"

namespace brindex {

namespace {

// True for each token that can open a join clause, so the join loop of ParseTableReference stops
// at ON, WHERE, a comma or any other token.
bool IsJoinStart(TSqlTokenType Token) {
  return Token == sqltCross || Token == sqltFull || Token == sqltInner || Token == sqltJoin ||
         Token == sqltLeft || Token == sqltRight;
}

}  // namespace

// Dispatches on the first token of the statement. Each branch except the query default consumes
// that keyword before calling its parser, and ParseSelect skips SELECT itself. ALTER is accepted
// only as ALTER TABLE.
std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseStatement() {
  std::unique_ptr<TBdxSqlCommand> command;
  switch (FLastTokenType) {
    case sqltAlter:
      NextToken();
      Expect(sqltTable);
      command = ParseAlterTable();
      break;
    case sqltCreate:
      NextToken();
      command = ParseCreate();
      break;
    case sqltDelete:
      NextToken();
      command = ParseDelete();
      break;
    case sqltDrop:
      NextToken();
      command = ParseDrop();
      break;
    case sqltInsert:
      NextToken();
      command = ParseInsert();
      break;
    case sqltUpdate:
      NextToken();
      // UPDATE INDEX and UPDATE FULLTEXTINDEX go to ParseUpdateIndex, which reads the index kind
      // from this same token. Anything else after UPDATE is a table name for a row update.
      command = Is(sqltIndex) || Is(sqltFullTextIndex) ? ParseUpdateIndex() : ParseUpdate();
      break;
    default:
      command = ParseQuery();
      break;
  }
  // A semicolon is consumed, but the end-of-statement mark is left in place. Any other token after
  // a complete statement raises "semicolon expected": in "DELETE FROM t x", for example, the x
  // raises it.
  if (!Accept(sqltSemicolon) && !Is(sqltEndOfStatement)) RaiseExpected(sqltSemicolon);
  return command;
}

// --- queries ---

std::unique_ptr<TBdxSqlQuery> TSqlParser::ParseQuery() {
  // ORDER BY is parsed once here, after the whole chain of UNION, EXCEPT and INTERSECT, so it
  // sorts the combined result and not a single SELECT.
  auto query = std::make_unique<TBdxSqlQuery>(FCatalog);
  query->FTableExpression = ParseTableExpression();
  if (Accept(sqltOrder)) {
    Expect(sqltBy);
    do {
      query->FSortSpecificationList.Add(ParseSortSpecification());
    } while (Accept(sqltComma));
  }
  return query;
}

// Returns nullopt when CORRESPONDING is absent and an empty list for CORRESPONDING without BY, so
// callers can tell the two apart.
TBdxSqlCorrespondingFields TSqlParser::ParseCorresponding() {
  if (!Accept(sqltCorresponding)) return std::nullopt;
  std::vector<std::u16string> fields;
  if (Accept(sqltBy)) {
    Expect(sqltLeftParenthesis);
    do {
      std::u16string name = TakeName();
      if (Accept(sqltDot)) name = TakeName();  // of t.c only c counts
      fields.push_back(std::move(name));
    } while (Accept(sqltComma));
    Expect(sqltRightParenthesis);
  }
  return fields;
}

// Builds a right-linked chain in which the operator flags sit on the link to the left of the
// operator. "A UNION ALL B EXCEPT C" gives A(union, all) -> B(except) -> C. Because the operands
// are table terms, INTERSECT binds tighter than UNION and EXCEPT.
std::unique_ptr<TBdxSqlTableExpression> TSqlParser::ParseTableExpression() {
  // The guard counts this recursion level, since parenthesized primitives re-enter here.
  TDepthGuard guard(*this);
  auto head = std::make_unique<TBdxSqlTableExpression>(ParseTableTerm());
  TBdxSqlTableExpression* link = head.get();
  while (Is(sqltUnion) || Is(sqltExcept)) {
    // Read before NextToken moves past the operator token.
    link->FIsUnion = Is(sqltUnion);
    NextToken();
    link->FAll = Accept(sqltAll);
    link->FCorrespondingFields = ParseCorresponding();
    link->FTableExpression = std::make_unique<TBdxSqlTableExpression>(ParseTableTerm());
    link = link->FTableExpression.get();
  }
  return head;
}

// Uses the same chaining as ParseTableExpression, for INTERSECT only. Each link's FAll and
// corresponding fields describe the operator that follows its own primitive.
std::unique_ptr<TBdxSqlTableTerm> TSqlParser::ParseTableTerm() {
  auto head = std::make_unique<TBdxSqlTableTerm>(ParseTablePrimitive());
  TBdxSqlTableTerm* link = head.get();
  while (Accept(sqltIntersect)) {
    link->FAll = Accept(sqltAll);
    link->FCorrespondingFields = ParseCorresponding();
    link->FTableTerm = std::make_unique<TBdxSqlTableTerm>(ParseTablePrimitive());
    link = link->FTableTerm.get();
  }
  return head;
}

std::unique_ptr<TBdxSqlTablePrimitive> TSqlParser::ParseTablePrimitive() {
  // The parentheses hold a full table expression, so a UNION chain can be an operand of INTERSECT.
  if (Accept(sqltLeftParenthesis)) {
    auto primitive = std::make_unique<TBdxSqlTableSimplePrimitive>();
    primitive->FTableExpression = ParseTableExpression();
    Expect(sqltRightParenthesis);
    return primitive;
  }
  if (Accept(sqltTable)) {
    auto primitive = std::make_unique<TBdxSqlTableSimplePrimitive>();
    // TABLE x names a whole table, and any token is taken as that name.
    primitive->FTableName = TakeAnyToken();
    return primitive;
  }
  if (!Is(sqltSelect)) RaiseExpected(sqltSelect);
  return ParseSelect();
}

// Precondition: the current token is SELECT, which ParseTablePrimitive checks and this first call
// skips.
std::unique_ptr<TBdxSqlSelectExpression> TSqlParser::ParseSelect() {
  NextToken();
  auto select = std::make_unique<TBdxSqlSelectExpression>();
  select->FCatalog = FCatalog;
  if (Accept(sqltTop)) {
    select->FTopCount = TokenAsInt32(25);
  }
  select->FDistinct = Accept(sqltDistinct);
  if (Accept(sqltAsterisk)) {
    // A lone "*" becomes an element with neither a table name nor an expression. No further select
    // items may follow it, because a comma then fails the FROM check.
    select->AddSelectElement(std::make_unique<TBdxSqlSelectElement>());
  } else {
    do {
      ParseSelectItem(*select);
    } while (Accept(sqltComma));
  }
  // Without FROM a select computes one row from its expressions; FROM may be left out
  // only where the select ends.
  const bool noTables = Is(sqltEndOfStatement) || Is(sqltSemicolon) || Is(sqltRightParenthesis) ||
                        Is(sqltUnion) || Is(sqltExcept) || Is(sqltIntersect) || Is(sqltOrder);
  // A select without FROM returns here, so it also gets no WHERE, GROUP BY or HAVING.
  if (noTables) return select;
  // Otherwise FROM is required. In "SELECT a b c", b becomes the label of a and c then raises
  // "FROM expected".
  Expect(sqltFrom);
  // The FROM list is comma-separated, and each entry may carry its own joins. The following
  // clauses are read only in the order WHERE, GROUP BY, HAVING; a clause out of that order is left
  // for the caller.
  do {
    select->FTableReferences.Add(ParseTableReference());
  } while (Accept(sqltComma));
  if (Accept(sqltWhere)) select->SetSearchCondition(ParseSearchCondition());
  if (Accept(sqltGroup)) {
    Expect(sqltBy);
    do {
      select->AddGroupByExpression(ParseExpressionChain());
    } while (Accept(sqltComma));
  }
  if (Accept(sqltHaving)) select->SetHavingCondition(ParseSearchCondition());
  return select;
}

// name "." "*", or expression [ [ AS ] label ].
void TSqlParser::ParseSelectItem(TBdxSqlSelectExpression& Select) {
  auto element = std::make_unique<TBdxSqlSelectElement>();
  if (IsName()) {
    // The position is saved because "t.c" or "f(x)" also start with a name. Those are re-read from
    // the start as an expression.
    TScanState state = SavePosition();
    std::u16string table = FLastTokenString;
    NextToken();
    // Both Accept calls must succeed; "t." followed by anything else falls through to the restore.
    if (Accept(sqltDot) && Accept(sqltAsterisk)) {
      element->FTableName = std::move(table);
      Select.AddSelectElement(std::move(element));
      return;
    }
    RestorePosition(state);
  }
  element->FScalarExpression = ParseExpressionChain();
  std::u16string label;
  // After AS the label may be a string. Without AS only a bare name is taken, so a string after an
  // expression is never read as its label.
  if (Accept(sqltAs)) {
    label = ParseLabel(true);
  } else if (IsName()) {
    label = ParseLabel(false);
  }
  // Unlabelled items pass an empty label.
  Select.AddSelectElement(std::move(element), std::move(label));
}

// Joins dotted parts with ".", so AS s.total gives "s.total". Only the first part depends on
// AllowString; later parts may always be names or strings.
std::u16string TSqlParser::ParseLabel(bool AllowString) {
  std::u16string label = AllowString ? TakeNameOrString() : TakeName();
  while (Accept(sqltDot)) {
    label += u'.';
    label += TakeNameOrString();
  }
  return label;
}

std::unique_ptr<TBdxSqlTableReference> TSqlParser::ParseTableReference() {
  TDepthGuard guard(*this);
  std::unique_ptr<TBdxSqlTableReference> reference;
  // A parenthesized reference may itself hold joins, and joins after ")" nest on top of it.
  if (Accept(sqltLeftParenthesis)) {
    reference = ParseTableReference();
    Expect(sqltRightParenthesis);
  } else {
    reference = std::make_unique<TBdxSqlTableReference>();
    reference->FTableName = TakeNameOrString();
    if (Accept(sqltAs)) {
      reference->FTableAlias = ParseLabel(true);
    } else if (IsNameOrString()) {
      reference->FTableAlias = ParseLabel(true);
    } else {
      // Without an alias the table name doubles as the alias, so columns can be qualified by the
      // table name.
      reference->FTableAlias = reference->FTableName;
    }
  }
  // Joins nest to the left; each one is a level of the tree.
  int joins = 0;
  // "a LEFT JOIN b ON x JOIN c ON y" gives (a LEFT b ON x) INNER c ON y. The right side comes from
  // a recursive call, which stops at ON because ON starts no join.
  while (IsJoinStart(FLastTokenType)) {
    TBdxJoinType type = tjtInnerJoin;
    if (Accept(sqltCross)) {
      type = tjtCrossJoin;
    } else if (Accept(sqltLeft)) {
      type = tjtLeftOuterJoin;
      Accept(sqltOuter);
    } else if (Accept(sqltRight)) {
      type = tjtRightOuterJoin;
      Accept(sqltOuter);
    } else if (Accept(sqltFull)) {
      type = tjtFullOuterJoin;
      Accept(sqltOuter);
    } else {
      // A bare JOIN and INNER JOIN both stay tjtInnerJoin. OUTER is optional after LEFT, RIGHT and
      // FULL.
      Accept(sqltInner);
    }
    Expect(sqltJoin);
    // Joins are counted on top of the current depth: with FDepth 3, the fourth join checks 3 + 4
    // against kSqlMaxNestingDepth.
    if (FDepth + ++joins > kSqlMaxNestingDepth) RaiseTooDeep();
    auto joined = std::make_unique<TBdxSqlTableReference>();
    joined->FIsJoinedTable = true;
    joined->FJoinType = type;
    joined->FSqlTableReferenceLeft = std::move(reference);
    joined->FSqlTableReferenceRight = ParseTableReference();
    // CROSS JOIN takes no ON clause; every other join type requires one.
    if (type != tjtCrossJoin) {
      Expect(sqltOn);
      joined->FSearchCondition = ParseSearchCondition();
    }
    reference = std::move(joined);
  }
  return reference;
}

// Any token as a column name or number, "." and a second token appended; DESC or ASC.
TBdxSqlSortSpecification TSqlParser::ParseSortSpecification() {
  // TakeAnyToken lets a column position number or a keyword-like name stand as the column. ORDER
  // BY 2 DESC gives ("2", false), and t.c gives "t.c".
  std::u16string column = TakeAnyToken();
  if (Accept(sqltDot)) {
    column += u'.';
    column += TakeAnyToken();
  }
  bool ascending = true;
  // Sorting is ascending by default, and ASC is optional; only DESC clears ascending.
  if (Accept(sqltDesc)) ascending = false;
  Accept(sqltAsc);
  return TBdxSqlSortSpecification(std::move(column), ascending);
}

// A column of INSERT or an UPDATE assignment: an expression that is a plain column.
std::unique_ptr<TBdxExpression> TSqlParser::ParseColumn() {
  // The column is parsed as a full expression and then checked: "c" passes, while "-c", "a+b" or
  // "1" raise "reference expected".
  auto column = ParseExpressionChain();
  TBdxFactor* factor = column->SingleFactor();
  if (!factor || !factor->IsColumnName() || factor->FSign != sfsNone) RaiseExpected(sqltReference);
  return column;
}

// --- DELETE, INSERT, UPDATE ---

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseDelete() {
  // Without WHERE the search condition is left unset.
  Expect(sqltFrom);
  auto command = std::make_unique<TBdxSqlDeleteCommand>(FCatalog);
  command->FTableName = TakeNameOrString();
  if (Accept(sqltWhere)) command->FSearchCondition = ParseSearchCondition();
  return command;
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseInsert() {
  Expect(sqltInto);
  auto command = std::make_unique<TBdxSqlInsertCommand>(FCatalog);
  command->FTableName = TakeNameOrString();
  // The column list is optional. Without it, values are not counted against columns.
  if (Accept(sqltLeftParenthesis)) {
    do {
      command->AddColumn(ParseColumn());
    } while (Accept(sqltComma));
    Expect(sqltRightParenthesis);
  }
  // A value list needs both VALUES and "(". Otherwise the rest is parsed as a query that feeds the
  // insert.
  if (Accept(sqltValues) && Accept(sqltLeftParenthesis)) {
    int values = 0;
    do {
      // With columns (a, b), "VALUES (1, 2, 3)" raises at the third value, since values is then 2
      // and equals the column count. Fewer values than columns are not checked here.
      if (command->ColumnCount() > 0 && values >= command->ColumnCount())
        RaiseError(150, FLastTokenString);
      command->AddValue(ParseExpressionChain());
      ++values;
    } while (Accept(sqltComma));
    Expect(sqltRightParenthesis);
  } else {
    command->FSourceQuery = ParseQuery();
  }
  return command;
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseUpdate() {
  auto command = std::make_unique<TBdxSqlUpdateCommand>(FCatalog);
  command->FTableName = TakeNameOrString();
  Expect(sqltSet);
  do {
    // Columns and values are added in the same order, so the i-th assignment's column pairs with
    // its expression or subquery.
    command->AddColumn(ParseColumn());
    Expect(sqltEqual);
    bool subQuery = false;
    // Looks one token past "(" and then restores, so ParseSubQuery still sees the parenthesis. "(1
    // + 2)" stays an ordinary expression, while "(SELECT ...)" becomes a subquery.
    if (Is(sqltLeftParenthesis)) {
      TScanState state = SavePosition();
      NextToken();
      subQuery = Is(sqltSelect);
      RestorePosition(state);
    }
    if (subQuery) {
      command->AddSubQuery(ParseSubQuery());
    } else {
      command->AddExpression(ParseExpressionChain());
    }
  } while (Accept(sqltComma));
  if (Accept(sqltWhere)) command->FSearchCondition = ParseSearchCondition();
  return command;
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseUpdateIndex() {
  auto command = std::make_unique<TBdxSqlUpdateIndexCommand>(FCatalog);
  command->FIsFulltext = Is(sqltFullTextIndex);
  NextToken();
  command->FTableName = TakeNameOrString();
  Expect(sqltDot);
  // UPDATE INDEX t.* stores "*" as the index name; otherwise the single index named after the dot
  // is stored.
  command->FIndexName = Accept(sqltAsterisk) ? u"*" : TakeName();
  return command;
}

// --- DDL ---

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseCreate() {
  // UNIQUE must be followed by INDEX. Any other token after CREATE raises "TABLE expected".
  if (Accept(sqltTable)) return ParseCreateTable();
  if (Accept(sqltIndex)) return ParseCreateIndex(false);
  if (Accept(sqltUnique)) {
    Expect(sqltIndex);
    return ParseCreateIndex(true);
  }
  if (Accept(sqltFullTextIndex)) return ParseCreateFulltext();
  RaiseExpected(sqltTable);
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseCreateTable() {
  auto command = std::make_unique<TBdxSqlCreateTableCommand>(FCatalog);
  command->FTableName = TakeNameOrString();
  // Table options come before the column list and write straight into the command's fields.
  ParseTableOptions(command->FLevel, command->FLanguage, command->FSecurityLevel, command->FKey);
  Expect(sqltLeftParenthesis);
  do {
    // After CONSTRAINT name a constraint must follow. Unnamed constraints get an empty name, and
    // an item that is not a constraint is a column definition.
    if (Accept(sqltConstraint)) {
      std::u16string name = TakeName();
      if (!ParseConstraint(name, *command)) RaiseExpected(sqltPrimary);
    } else if (!ParseConstraint(u"", *command)) {
      command->FColumnDefinitions.push_back(ParseColumnDefinition());
    }
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return command;
}

// PRIMARY KEY, UNIQUE, CHECK or FOREIGN KEY at the current token; false for none of them.
bool TSqlParser::ParseConstraint(const std::u16string& Name, TBdxSqlTableConstraints& Constraints) {
  // PRIMARY KEY and UNIQUE differ only in the flag passed to TBdxCandidateKeyDef. Both take a
  // parenthesized list of at least one column.
  if (Accept(sqltPrimary)) {
    Expect(sqltKey);
    auto key = std::make_unique<TBdxCandidateKeyDef>(Name, true);
    for (auto& column : ParseNameList()) key->AddColumnName(std::move(column));
    Constraints.FCandidateKeys.push_back(std::move(key));
  } else if (Accept(sqltUnique)) {
    auto key = std::make_unique<TBdxCandidateKeyDef>(Name, false);
    for (auto& column : ParseNameList()) key->AddColumnName(std::move(column));
    Constraints.FCandidateKeys.push_back(std::move(key));
  } else if (Accept(sqltCheck)) {
    Expect(sqltLeftParenthesis);
    auto condition = ParseSearchCondition();
    Expect(sqltRightParenthesis);
    Constraints.FCheckConstraints.push_back(
        std::make_unique<TBdxSqlCheckConstraint>(Name, std::move(condition)));
  } else if (Accept(sqltForeign)) {
    Expect(sqltKey);
    auto key = std::make_unique<TBdxForeignKeyDef>(Name);
    // Column lists are stored joined by commas, so (a, b) becomes "a,b". The parent column list is
    // optional.
    key->ColumnNames = JoinSqlTexts(ParseNameList(), u",");
    Expect(sqltReferences);
    key->ParentTable = TakeName();
    if (Is(sqltLeftParenthesis)) key->ParentColumnNames = JoinSqlTexts(ParseNameList(), u",");
    // ON DELETE and ON UPDATE may come in any order and may repeat; a later clause for the same
    // event overwrites the earlier one.
    while (Accept(sqltOn)) {
      bool onDelete = Is(sqltDelete);
      if (!onDelete && !Is(sqltUpdate)) RaiseExpected(sqltDelete);
      NextToken();
      // NO ACTION keeps this value; only CASCADE changes it.
      uint8_t action = kForeignKeyNoAction;
      if (Accept(sqltCascade)) {
        action = kForeignKeyCascade;
      } else if (Accept(sqltNo)) {
        Expect(sqltAction);
      } else {
        RaiseExpected(sqltCascade);
      }
      (onDelete ? key->DeleteAction : key->UpdateAction) = action;
    }
    Constraints.FForeignKeys.push_back(std::move(key));
  } else {
    // Nothing has been consumed when false is returned, so the caller can parse the same token as
    // a column definition.
    return false;
  }
  return true;
}

// Requires "(", then one or more comma-separated names, then ")".
std::vector<std::u16string> TSqlParser::ParseNameList() {
  Expect(sqltLeftParenthesis);
  std::vector<std::u16string> names;
  do {
    names.push_back(TakeName());
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return names;
}

// { COLLATE identifier | ENCRYPTION ( identifier | string ) | LEVEL number |
//   PASSWORD string }; a password needs an encryption of Protection or stronger and such
// an encryption needs a password.
void TSqlParser::ParseTableOptions(int16_t& Level, std::u16string& Language,
                                   TBdxEncryptionMethod& Method, std::u16string& Key) {
  // Options may come in any order and may repeat; a repeated option overwrites the earlier value.
  bool password = false;
  for (;;) {
    if (Accept(sqltCollate)) {
      if (!Is(sqltIdentifier)) RaiseExpected(sqltIdentifier);
      Language = FLastTokenString;
      NextToken();
    } else if (Accept(sqltEncryption)) {
      if (!Is(sqltIdentifier) && !Is(sqltString)) RaiseExpected(sqltIdentifier);
      // The method name may be an identifier or a string. An unknown name raises an error carrying
      // that name.
      if (!FindEncryptionMethod(FLastTokenString, Method)) RaiseError(50, FLastTokenString);
      NextToken();
    } else if (Accept(sqltLevel)) {
      int32_t level = TokenAsInt32(46);
      // Out-of-range levels are clamped: LEVEL 40000 gives 32767 and LEVEL -40000 gives -32768.
      Level = static_cast<int16_t>(std::clamp<int32_t>(level, -32768, 32767));
    } else if (Accept(sqltPassword)) {
      if (!Is(sqltString)) RaiseExpected(sqltString);
      Key = FLastTokenString;
      password = true;
      NextToken();
    } else {
      break;
    }
  }
  // Checked after the loop on Method as it stands, which is the caller's value if no ENCRYPTION
  // was given. A strong method without PASSWORD raises "PASSWORD expected"; a password with a
  // weaker method raises "ENCRYPTION expected".
  bool strong = Method >= temProtection;
  if (password && !strong) RaiseExpected(sqltEncryption);
  if (strong && !password) RaiseExpected(sqltPassword);
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseCreateIndex(bool Unique) {
  auto command = std::make_unique<TBdxSqlCreateIndexCommand>(FCatalog);
  command->FUnique = Unique;
  // Index and table names must be plain names here, unlike CREATE TABLE, which also accepts a
  // string.
  command->FIndexName = TakeName();
  Expect(sqltOn);
  command->FTableName = TakeName();
  Expect(sqltLeftParenthesis);
  // Commas between sort specifications are optional. The loop ends at ")", which NextToken then
  // skips, and an empty list "()" raises because ")" is no name.
  do {
    if (!IsNameOrString()) RaiseExpected(sqltReference);
    command->FSortSpecifications.Add(ParseSortSpecification());
    Accept(sqltComma);
  } while (!Is(sqltRightParenthesis));
  NextToken();
  return command;
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseCreateFulltext() {
  auto command = std::make_unique<TBdxSqlCreateFulltextIndexCommand>(FCatalog);
  command->FIndexName = TakeName();
  Expect(sqltOn);
  command->FTableName = TakeName();
  Expect(sqltLeftParenthesis);
  // Field names must be identifiers. Commas are optional, and the list may be empty.
  while (Is(sqltIdentifier)) {
    command->FFieldNames.push_back(FLastTokenString);
    NextToken();
    Accept(sqltComma);
  }
  Expect(sqltRightParenthesis);
  Expect(sqltDictionary);
  if (!Is(sqltIdentifier)) RaiseExpected(sqltIdentifier);
  command->FDictionaryName = FLastTokenString;
  NextToken();
  // CREATE is checked before UPDATE, so "UPDATE CREATE" sets only the update flag and leaves
  // CREATE for the caller.
  command->FCreateDictionary = Accept(sqltCreate);
  command->FUpdateDictionary = Accept(sqltUpdate);
  // SEPARATORS has no token type of its own, so it is matched by the text of an identifier.
  if (Is(sqltIdentifier) && SameAsciiText(FLastTokenString, u"SEPARATORS")) {
    NextToken();
    if (!Is(sqltString)) RaiseExpected(sqltString);
    command->FSeparators = FLastTokenString;
    NextToken();
  }
  return command;
}

std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseAlterTable() {
  auto command = std::make_unique<TBdxSqlAlterTableCommand>(FCatalog);
  // Any token is accepted as the table name here.
  command->FTableName = TakeAnyToken();
  ParseTableOptions(command->FLevel, command->FLanguage, command->FEncryptionMethod, command->FKey);
  // Actions repeat until a token that starts none of them, and commas between actions are
  // optional.
  for (;;) {
    // Each column action adds exactly one name and one definition, keeping both lists
    // index-aligned. ADD pairs no old name with the new definition, and DROP COLUMN pairs the name
    // with no definition. An added constraint goes to the constraint lists instead.
    if (Accept(sqltAdd)) {
      std::u16string name;
      if (Accept(sqltConstraint)) name = TakeName();
      Accept(sqltColumn);
      if (!ParseConstraint(name, *command)) {
        command->AddColumnName(std::nullopt);
        command->AddColumnDefinition(ParseColumnDefinition());
      }
    } else if (Accept(sqltDrop)) {
      if (Accept(sqltConstraint)) {
        command->AddConstraintNameToDelete(TakeName());
      } else {
        Accept(sqltColumn);
        command->AddColumnName(TakeName());
        command->AddColumnDefinition(nullptr);
      }
    } else if (Accept(sqltModify)) {
      Accept(sqltColumn);
      auto definition = ParseColumnDefinition();
      // MODIFY names the column by the new definition's own name, so a modified column keeps its
      // name.
      command->AddColumnName(definition->FColumnName);
      command->AddColumnDefinition(std::move(definition));
    } else if (Accept(sqltRename)) {
      Accept(sqltColumn);
      std::u16string oldName = TakeName();
      Expect(sqltTo);
      // RENAME puts only the new name into an otherwise default definition, paired with the old
      // name.
      auto definition = std::make_unique<TBdxSqlColumnDefinition>();
      definition->FColumnName = TakeName();
      command->AddColumnName(std::move(oldName));
      command->AddColumnDefinition(std::move(definition));
    } else {
      break;
    }
    Accept(sqltComma);
  }
  return command;
}

// Handles DROP TABLE name, or DROP INDEX or FULLTEXTINDEX followed by table.index. The index token
// sets the full-text flag before it is skipped.
std::unique_ptr<TBdxSqlCommand> TSqlParser::ParseDrop() {
  auto command = std::make_unique<TBdxSqlDropCommand>(FCatalog);
  if (Accept(sqltTable)) {
    command->FTableName = TakeNameOrString();
    return command;
  }
  if (!Is(sqltIndex) && !Is(sqltFullTextIndex)) RaiseExpected(sqltTable);
  command->FIsFulltext = Is(sqltFullTextIndex);
  NextToken();
  command->FTableName = TakeNameOrString();
  Expect(sqltDot);
  command->FIndexName = TakeName();
  return command;
}

std::unique_ptr<TBdxSqlColumnDefinition> TSqlParser::ParseColumnDefinition() {
  auto definition = std::make_unique<TBdxSqlColumnDefinition>();
  definition->FColumnName = TakeName();
  ParseDataType(*definition);
  // DEFAULT and SET both take an expression, and FExpressionIsDefault records which keyword
  // introduced it.
  if (Is(sqltDefault) || Is(sqltSet)) {
    definition->FExpressionIsDefault = Is(sqltDefault);
    NextToken();
    definition->FExpression = ParseExpressionChain();
  }
  return definition;
}

void TSqlParser::ParseDataType(TBdxSqlColumnDefinition& Definition) {
  // The type name must be an identifier that FindSqlTypeName knows. It sets FSqlType, which picks
  // the parameters parsed below.
  if (!Is(sqltIdentifier)) RaiseExpected(sqltIdentifier);
  if (!FindSqlTypeName(FLastTokenString, Definition.FSqlType)) RaiseExpected(sqltDataType);
  NextToken();
  auto optionalNumber = [this](int32_t& Target) {
    if (!Accept(sqltLeftParenthesis)) return;
    Target = TokenAsInt32(46);
    Expect(sqltRightParenthesis);
  };
  switch (Definition.FSqlType) {
    case sqlDouble:
      Accept(sqltPrecision);
      // For DOUBLE [PRECISION] [(n)], the precision is 4 unless a number in parentheses follows.
      Definition.FPrecision = 4;
      optionalNumber(Definition.FPrecision);
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      // Character types require a size, so VARCHAR(40) gives FSize 40. They may add COLLATE name,
      // which is kept in FStringParam.
      Expect(sqltLeftParenthesis);
      if (!Is(sqltNumber)) RaiseExpected(sqltNumber);
      Definition.FSize = TokenAsInt32(46);
      Expect(sqltRightParenthesis);
      if (Accept(sqltCollate)) {
        if (!Is(sqltIdentifier)) RaiseExpected(sqltIdentifier);
        Definition.FStringParam = FLastTokenString;
        NextToken();
      }
      break;
    case sqlTime:
      // TIME defaults to precision 0.
      Definition.FPrecision = 0;
      optionalNumber(Definition.FPrecision);
      break;
    case sqlAutoInc:
      // The may-be-null flag of AUTOINC carries UNIQUE.
      Definition.FPrecision = 1;
      // Handles AUTOINC [( ["text",] [n] )]: the string and the number are each optional, and a
      // number replaces the default precision 1.
      if (Accept(sqltLeftParenthesis)) {
        if (Is(sqltString)) {
          Definition.FStringParam = FLastTokenString;
          NextToken();
          Accept(sqltComma);
        }
        if (Is(sqltNumber)) Definition.FPrecision = TokenAsInt32(46);
        Expect(sqltRightParenthesis);
      }
      // NOT NULL is accepted but changes nothing for AUTOINC. The return skips the nullable
      // default below.
      if (Accept(sqltNot)) Expect(sqltNull);
      Definition.FMayBeNull = Accept(sqltUnique);
      return;
    case sqlLink:
    case sqlRelation:
      Expect(sqltLeftParenthesis);
      // LINK and RELATION take one name in parentheses, so LINK(orders) stores "orders".
      Definition.FStringParam = TakeName();
      Expect(sqltRightParenthesis);
      break;
    case sqlEnum: {
      Expect(sqltLeftParenthesis);
      // At least one name is required. Commas are optional and the list ends at ")", so ENUM(a, b
      // c) stores "a,b,c".
      std::vector<std::u16string> names{TakeName()};
      for (;;) {
        Accept(sqltComma);
        if (Is(sqltRightParenthesis)) break;
        names.push_back(TakeName());
      }
      NextToken();
      Definition.FStringParam = JoinSqlTexts(names, u",");
      break;
    }
    default:
      break;
  }
  // Every type except AUTOINC is nullable unless NOT NULL follows.
  Definition.FMayBeNull = true;
  if (Accept(sqltNot)) {
    Expect(sqltNull);
    Definition.FMayBeNull = false;
  }
}

}  // namespace brindex
