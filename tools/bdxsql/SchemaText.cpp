// .schema: the statement trees built from a table's columns, constraints and indexes,
// printed by the trees themselves, so that the text reads back as the same definition.
#include "SchemaText.h"

#include "BdxSqlCommand.h"
#include "BdxSqlNames.h"
#include "BdxSqlParser.h"
#include "qwCrypt.h"

using namespace brindex;

namespace bdxsql {

namespace {

// Column types that have no SQL type here map to sqlNone.
TBdxSqlType SqlTypeOf(int16_t ColumnType) {
  switch (ColumnType) {
    case ctChar:
      return sqlChar;
    case ctString:
      return sqlVarChar;
    case ctSmallInt:
      return sqlSmallInt;
    case ctFloat:
      return sqlDouble;
    case ctByte:
      return sqlByte;
    case ctBoolean:
      return sqlBoolean;
    case ctDate:
      return sqlDate;
    case ctMemo:
      return sqlLongVarChar;
    case ctEnum:
      return sqlEnum;
    case ctRecordId:
      return sqlAutoInc;
    case ctLink:
      return sqlLink;
    case ctBlob:
      return sqlLongVarBinary;
    case ctRelation:
      return sqlRelation;
    case ctTime:
      return sqlTime;
    case ctInteger:
      return sqlInteger;
    case ctTimeStamp:
      return sqlTimeStamp;
    case ctWideString:
      return sqlVarWChar;
    case ctWideMemo:
      return sqlLongVarWChar;
    case ctBigInt:
      return sqlBigInt;
    case ctGuid:
      return sqlGuid;
    default:
      return sqlNone;
  }
}

// The stored source text becomes an expression tree, so the statement prints it from the tree
// rather than copying the text.
std::unique_ptr<TBdxExpression> ParseExpressionText(const std::u16string& Text) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  parser.InitParsing(nullptr);
  auto expression = parser.ParseExpression();
  parser.ParseEnd();
  return expression;
}

// The dynamic_cast chain is tried in order and only the first match fills the kind-specific
// fields. Text columns give size and collation, numbers give scale, times give precision, record
// ids give index spec and start value, links give the linked table, and enums give their value
// list.
std::unique_ptr<TBdxSqlColumnDefinition> ColumnDefinition(const TBdxColumnDef& Column) {
  auto definition = std::make_unique<TBdxSqlColumnDefinition>();
  definition->FColumnName = Column.Name();
  definition->FSqlType = SqlTypeOf(Column.ColumnType());
  definition->FMayBeNull = Column.Nullable();
  if (auto* text = dynamic_cast<const TBdxTextColumnDef*>(&Column)) {
    // A MaxLength of 0 or less is written as size 1.
    definition->FSize = std::max(1, text->MaxLength());
    definition->FStringParam = text->ExplicitCollationName();
  } else if (auto* number = dynamic_cast<const TBdxNumberColumnDef*>(&Column)) {
    definition->FPrecision = number->Scale();
  } else if (auto* time = dynamic_cast<const TBdxTimeColumnDef*>(&Column)) {
    // Only ctTime keeps its precision; the other time-like columns get 0.
    definition->FPrecision = Column.ColumnType() == ctTime ? time->Precision() : 0;
  } else if (auto* recordId = dynamic_cast<const TBdxRecordIdColumnDef*>(&Column)) {
    std::u16string spec = recordId->IndexSpec;
    // Braces become brackets: "{a}" becomes "[a]".
    for (char16_t& c : spec) c = c == u'{' ? u'[' : c == u'}' ? u']' : c;
    definition->FStringParam = spec;
    definition->FPrecision = recordId->StartValue;
    // For record-id columns FMayBeNull carries UniqueIdInfo() in place of Nullable().
    definition->FMayBeNull = recordId->UniqueIdInfo();
  } else if (auto* link = dynamic_cast<const TBdxAdlColumnDef*>(&Column)) {
    definition->FStringParam = link->LinkedTable;
  } else if (auto* enumeration = dynamic_cast<const TBdxEnumColumnDef*>(&Column)) {
    definition->FStringParam = enumeration->CalcEnumValueList(u',');
  }
  if (Column.Calculation() && !Column.Calculation()->Source().empty()) {
    definition->FExpression = ParseExpressionText(Column.Calculation()->Source());
    // Without cdoCalculated the expression is the column's default value; with it, the column is
    // computed.
    definition->FExpressionIsDefault = (Column.Options() & cdoCalculated) == 0;
  }
  return definition;
}

}  // namespace

// CREATE TABLE always comes first. A CREATE INDEX follows for each index number that has a file,
// is a user index, opens, and has a column list. Indexes that fail to open are skipped without a
// message.
std::vector<std::u16string> SchemaStatements(TBdxBaseTable& Table) {
  TBdxSqlCreateTableCommand create(nullptr);
  create.FTableName = Table.GetName();
  create.FLevel = static_cast<int16_t>(Table.GetLevel());
  create.FLanguage = Table.CollationName();
  // An encrypted table is recreated encrypted, with the password it was opened with.
  if (const TqwCryptor* cryptor = Table.GetCryptor();
      cryptor && cryptor->EncryptionMethod() != emNone) {
    // The table's encryption method is turned into its header form for the statement, and the key
    // is the one the table holds.
    create.FSecurityLevel =
        static_cast<TBdxEncryptionMethod>(HeaderFromEncryptionMethod(cryptor->EncryptionMethod()));
    create.FKey = cryptor->Key();
  }
  for (int fieldNo = 1; fieldNo <= Table.GetColumnCount(); ++fieldNo)
    create.FColumnDefinitions.push_back(ColumnDefinition(Table.GetColumnDef(fieldNo)));
  for (int i = 0; i < Table.KeyDefs().Count(); ++i)
    create.FCandidateKeys.push_back(std::make_unique<TBdxCandidateKeyDef>(Table.KeyDefs()[i]));
  for (int i = 0; i < Table.GetIntegrityRuleCount(); ++i)
    create.FForeignKeys.push_back(std::make_unique<TBdxForeignKeyDef>(*Table.GetIntegrityRule(i)));
  for (int i = 0; i < Table.GetConstraintCount(); ++i) {
    const TBdxCheckDef& check = *Table.GetConstraint(i);
    TSqlParser parser;
    // A constraint without a stored condition is parsed from empty text.
    parser.SetStatementText(check.Condition() ? check.Condition()->Source() : u"");
    create.FCheckConstraints.push_back(
        std::make_unique<TBdxSqlCheckConstraint>(check.Name(), parser.ParseCondition(nullptr)));
  }
  std::vector<std::u16string> statements{create.GetSqlText()};

  // Index numbers may have gaps; numbers without an index file are skipped.
  for (int indexNo = Table.GetFirstIndexNo(); indexNo <= Table.GetLastIndexNo(); ++indexNo) {
    if (!Table.GetIndexFile(indexNo)) continue;
    std::u16string name = Table.GetRealIndexName(indexNo);
    if (Table.GetIndexKind(name) != tikUser || Table.CheckIndexOpen(indexNo) < 0) continue;
    const TBdxSortDef& def = Table.GetIndexFile(indexNo)->IndexDef();
    if (def.IsCalculated) continue;  // a computed key has no column list
    TBdxSqlCreateIndexCommand index(nullptr);
    index.FIndexName = name;
    index.FTableName = Table.GetName();
    index.FUnique = def.IsUnique;
    for (const TBdxSortItem& item : def.Items)
      index.FSortSpecifications.Add(
          TBdxSqlSortSpecification(Table.GetFieldName(item.ColumnNo), !item.Descending));
    statements.push_back(index.GetSqlText());
  }
  return statements;
}

}  // namespace bdxsql
