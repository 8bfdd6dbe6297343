// The data definition commands: they turn the statement's definitions into table
// definitions and leave the file work to the catalog and the base table.
#include "BdxDdlCommands.h"

#include "BdxBaseTable.h"
#include "BdxSqlNames.h"

namespace brindex {

namespace {

std::u16string ReplaceBrackets(std::u16string Text) {
  // Turns every '[' into '{' and every ']' into '}', so "[a],[b]" becomes "{a},{b}".
  for (char16_t& c : Text) {
    if (c == u'[') c = u'{';
    if (c == u']') c = u'}';
  }
  return Text;
}

// The key specification of sort specifications: "{name}" ascending, "-{name}"
// descending, joined with ",".
std::u16string IndexSpecification(const TBdxSqlSortSpecificationList& Items) {
  std::u16string spec;
  // For name ascending and date descending this gives "{name},-{date}".
  for (int i = 0; i < Items.Count(); ++i) {
    if (!spec.empty()) spec += u',';
    if (!Items.Items(i).FAsc) spec += u'-';
    spec += u'{' + Items.Items(i).FColumnNameOrIdx + u'}';
  }
  return spec;
}

std::unique_ptr<TBdxCheckDef> MakeCheckDef(const TBdxSqlCheckConstraint& Check, int Level,
                                           TBdxServices& Services) {
  // A check without a search condition gets an empty condition source.
  std::u16string source = Check.FSearchCondition ? Check.FSearchCondition->GetSqlText() : u"";
  return std::make_unique<TBdxCheckDef>(Check.FName,
                                        Services.CreateCondition(tesBrindexSQL, source, Level));
}

void AddConstraints(TBdxTableDefs& Defs, const TBdxSqlTableConstraints& Constraints, int Level,
                    TBdxServices& Services) {
  // Every candidate key, foreign key and check of the statement is appended to Defs as a new copy,
  // in that order.
  for (const auto& key : Constraints.FCandidateKeys)
    Defs.KeyDefs.Add(std::make_unique<TBdxCandidateKeyDef>(*key));
  for (const auto& key : Constraints.FForeignKeys)
    Defs.ForeignKeyDefs.Add(std::make_unique<TBdxForeignKeyDef>(*key));
  for (const auto& check : Constraints.FCheckConstraints)
    Defs.CheckDefs.Add(MakeCheckDef(*check, Level, Services));
}

}  // namespace

std::unique_ptr<TBdxColumnDef> MakeColumnDef(const TBdxSqlColumnDefinition& Definition,
                                             const TBdxColumnDefs& Columns, int Level,
                                             const std::u16string& TableCollation,
                                             TBdxServices& Services) {
  // Fills a column spec from the statement's definition according to its SQL type. FPrecision
  // means the scale for doubles, the precision for times and the start value for auto-increment
  // columns. FStringParam means the collation, the enum list, the index spec or the linked table.
  TBdxColumnSpec spec;
  spec.Name = Definition.FColumnName;
  spec.ColumnType = GetBdxType(Definition.FSqlType);
  spec.Nullable = Definition.FMayBeNull;
  switch (Definition.FSqlType) {
    case sqlDouble:
      spec.Scale = Definition.FPrecision;
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      spec.MaxLength = Definition.FSize;
      spec.CollationName = Definition.FStringParam;
      break;
    case sqlLongVarChar:
    case sqlLongVarWChar:
      spec.CollationName = Definition.FStringParam;
      break;
    case sqlTime:
      spec.Precision = Definition.FPrecision;
      break;
    case sqlEnum:
      spec.EnumValues = SplitAtCommas(Definition.FStringParam);
      break;
    case sqlAutoInc:
      // For a record-id column the flag stands for UNIQUE.
      spec.Nullable = false;
      // The auto-increment column itself is never nullable; a nullable flag on the definition
      // becomes cdoUniqueIdInfo instead.
      if (Definition.FMayBeNull) spec.Options |= cdoUniqueIdInfo;
      // The index spec may use [name] or {name}; both are stored with braces.
      spec.IndexSpec = ReplaceBrackets(Definition.FStringParam);
      spec.StartValue = Definition.FPrecision;
      break;
    case sqlLink:
    case sqlRelation:
      spec.LinkedTable = Definition.FStringParam;
      break;
    default:
      break;
  }
  if (Definition.FExpression) {
    spec.Source = Definition.FExpression->GetSqlText();
    // An expression is either a default value or, when not marked as a default, the formula of a
    // calculated column.
    if (!Definition.FExpressionIsDefault) spec.Options |= cdoCalculated;
  }
  return BuildColumnDef(Columns, spec, Level, TableCollation, Services);
}

// --- DDL base ---

int TBdxDdlCommand::OpenBaseTable(TBdxBaseTable*& Table) {
  // Table stays null on any failure. A relation that is not a base table records error 88.
  Table = nullptr;
  int index = FCatalog->TryOpenTable(FSqlCommand->FTableName, {}, true, false,
                                     15 | FCatalog->SqlOpenRights());
  if (index < 0) return index;
  Table = dynamic_cast<TBdxBaseTable*>(FCatalog->GetRelation(index));
  if (!Table) return Services().SetLastError(88, FormatArgs{FSqlCommand->FTableName});
  return index;
}

int16_t TBdxDdlCommand::FullTextNotSupported() {
  return Services().SetLastError(187, FormatArgs{std::string("full-text indexes")});
}

// --- CREATE ---

int32_t TBdxCreateCommand::Execute() {
  // The command's dynamic type chooses the action. Anything else, which covers CREATE
  // FULLTEXTINDEX, is rejected as not supported.
  if (dynamic_cast<TBdxSqlCreateTableCommand*>(FSqlCommand.get())) return CreateTable();
  if (dynamic_cast<TBdxSqlCreateIndexCommand*>(FSqlCommand.get())) return CreateIndex();
  return FullTextNotSupported();
}

int32_t TBdxCreateCommand::CreateTable() {
  auto& create = static_cast<TBdxSqlCreateTableCommand&>(*FSqlCommand);
  TBdxTableSpec table;
  table.Name = create.FTableName;
  table.Level = create.FLevel;
  table.Password = create.FKey;
  table.EncryptionMethod = EncryptionMethodFromHeader(create.FSecurityLevel);
  table.Defs.CollationName = create.FLanguage;
  // A statement gives no capacity; the handle interface may set one on the command.
  table.Defs.Capacity = create.FCapacity > 0 ? create.FCapacity : 1000000;
  // Each column is built against the columns defined before it, then the table constraints are
  // added.
  int32_t built = Guarded([&] {
    for (const auto& column : create.FColumnDefinitions)
      table.Defs.ColumnDefs.Add(MakeColumnDef(*column, table.Defs.ColumnDefs, table.Level,
                                              table.Defs.CollationName, Services()));
    AddConstraints(table.Defs, create, table.Level, Services());
    return 0;
  });
  // Any failure of the definition or of the file creation is the command's create failure.
  constexpr int32_t kCreateFailed = -14;
  // Any failure to build the definition, like a failed file creation, gives -14.
  if (built < 0) return kCreateFailed;
  return FCatalog->CreateTable(table) < 0 ? kCreateFailed : 0;
}

int32_t TBdxCreateCommand::CreateIndex() {
  auto& create = static_cast<TBdxSqlCreateIndexCommand&>(*FSqlCommand);
  int index =
      FCatalog->TryOpenTable(create.FTableName, {}, true, false, 15 | FCatalog->SqlOpenRights());
  // Any failure to open the table is reported as an unknown table with -50.
  if (index < 0) {
    Services().SetLastError(50, FormatArgs{create.FTableName});
    return -50;
  }
  auto* table = dynamic_cast<TBdxBaseTable*>(FCatalog->GetRelation(index));
  if (!table) return Services().SetLastError(88, FormatArgs{create.FTableName});
  // The key specification comes from the sort specifications, and the index is created with the
  // table's current capacity.
  int16_t result =
      table->CreateUserIndex(create.FIndexName, IndexSpecification(create.FSortSpecifications),
                             nullptr, table->GetCapacity(), create.FUnique);
  return result < 0 ? result : 0;
}

// --- ALTER TABLE ---

int32_t TBdxAlterTableCommand::Execute() {
  auto& alter = static_cast<TBdxSqlAlterTableCommand&>(*FSqlCommand);
  TBdxBaseTable* table = nullptr;
  int index = OpenBaseTable(table);
  if (index < 0 || !table) return -1;
  TBdxTableSpec spec;
  spec.Name = table->GetName();
  // Level, capacity and collation keep the table's values unless the statement gives new ones.
  spec.Level = alter.FLevel > 0 ? alter.FLevel : table->GetLevel();
  spec.Defs.Capacity = alter.FCapacity > 0 ? alter.FCapacity : table->GetCapacity();
  spec.Defs.CollationName = alter.FLanguage.empty() ? table->CollationName() : alter.FLanguage;
  // With neither a key nor an encryption method in the statement, the table's encryption method
  // and key are kept.
  if (alter.FKey.empty() && alter.FEncryptionMethod <= temNone) {
    spec.EncryptionMethod = table->GetCryptor()->EncryptionMethod();
    spec.Password = table->GetCryptor()->Key();
  } else {
    spec.EncryptionMethod = EncryptionMethodFromHeader(alter.FEncryptionMethod);
    spec.Password = alter.FKey;
  }
  spec.Defs.ColumnDefs = table->ColumnDefs();
  TBdxCarryOver carryOver;
  // carryOver holds, for each new column, the old field number its data comes from. A three-column
  // table starts as {1,2,3}; after ADD it is {1,2,3,0}; after dropping the second column it is
  // {1,3,0}.
  for (int fieldNo = 1; fieldNo <= table->GetColumnCount(); ++fieldNo) carryOver.push_back(fieldNo);

  TBdxColumnDefs& columns = spec.Defs.ColumnDefs;
  int32_t applied = Guarded([&]() -> int32_t {
    // Actions run in statement order: no name means ADD, no definition means DROP, sqlNone means
    // RENAME, and anything else means MODIFY.
    for (size_t i = 0; i < alter.FColumnNames.size(); ++i) {
      const auto& name = alter.FColumnNames[i];
      const TBdxSqlColumnDefinition* definition = alter.FColumnDefinitions[i].get();
      if (!name) {  // ADD
        columns.Add(
            MakeColumnDef(*definition, columns, spec.Level, spec.Defs.CollationName, Services()));
        carryOver.push_back(0);
        continue;
      }
      int position = columns.Find(*name);
      // An unknown column records error 14, and the action stops with -60.
      if (position < 0) {
        Services().SetLastError(14, FormatArgs{*name});
        return -60;
      }
      if (!definition) {  // DROP
        columns.Delete(position);
        columns.ColumnDefChanged(0);
        carryOver.erase(carryOver.begin() + position);
      } else if (definition->FSqlType == sqlNone) {  // RENAME
        const std::u16string oldName = columns.Items(position).Name();
        columns.Items(position).SetName(definition->FColumnName);
        // Record-id index specs that name the old column in either bracket form are rewritten with
        // braces, so renaming a to x turns "[a],-{b}" into "{x},-{b}".
        for (int c = 0; c < columns.Count(); ++c) {
          auto* recordId = dynamic_cast<TBdxRecordIdColumnDef*>(&columns.Items(c));
          if (!recordId) continue;
          std::u16string& spec = recordId->IndexSpec;
          for (const std::u16string& form : {u"{" + oldName + u"}", u"[" + oldName + u"]"}) {
            for (size_t at = spec.find(form); at != std::u16string::npos;
                 at = spec.find(form, at + 1)) {
              spec.replace(at, form.size(), u"{" + definition->FColumnName + u"}");
            }
          }
        }
      } else {  // MODIFY: the new definition under the old name
        // The new definition is built against every column except itself, then takes the old name,
        // so the carried-over data still lands in it.
        TBdxColumnDefs others = columns;
        others.Delete(position);
        auto modified =
            MakeColumnDef(*definition, others, spec.Level, spec.Defs.CollationName, Services());
        modified->SetName(columns.Items(position).Name());
        columns.Replace(position, std::move(modified));
      }
    }
    // Keys, checks and foreign keys are copied from the table. Every one named in the drop list is
    // then removed, before the statement's new constraints are added.
    spec.Defs.KeyDefs = table->KeyDefs();
    for (int i = 0; i < table->GetConstraintCount(); ++i)
      spec.Defs.CheckDefs.Add(std::make_unique<TBdxCheckDef>(*table->GetConstraint(i)));
    for (int i = 0; i < table->GetIntegrityRuleCount(); ++i)
      spec.Defs.ForeignKeyDefs.Add(
          std::make_unique<TBdxForeignKeyDef>(*table->GetIntegrityRule(i)));
    for (const std::u16string& dropped : alter.FDeletedConstraintNames) {
      int at;
      while ((at = spec.Defs.KeyDefs.Find(dropped)) >= 0) spec.Defs.KeyDefs.Delete(at);
      while ((at = spec.Defs.CheckDefs.Find(dropped)) >= 0) spec.Defs.CheckDefs.Delete(at);
      while ((at = spec.Defs.ForeignKeyDefs.Find(dropped)) >= 0)
        spec.Defs.ForeignKeyDefs.Delete(at);
    }
    AddConstraints(spec.Defs, alter, spec.Level, Services());
    return 0;
  });
  if (applied < 0) return applied == -60 ? -60 : -60;
  // The restructure is given carryOver to move existing data; any failure gives -60.
  int16_t result = FCatalog->RestructureTable(index, spec, carryOver);
  return result < 0 ? -60 : 0;
}

// --- UPDATE INDEX ---

int32_t TBdxUpdateIndexCommand::Execute() {
  auto& update = static_cast<TBdxSqlUpdateIndexCommand&>(*FSqlCommand);
  // Full-text index updates are rejected.
  if (update.FIsFulltext) return FullTextNotSupported();
  TBdxBaseTable* table = nullptr;
  int index = OpenBaseTable(table);
  if (index < 0 || !table) {
    Services().SetLastError(88, FormatArgs{update.FTableName});
    return -1;
  }
  if (update.FIndexName == u"*") {
    // "*" rebuilds every index number that has an index file and stops at the first failed
    // rebuild.
    for (int indexNo = table->GetFirstIndexNo(); indexNo <= table->GetLastIndexNo(); ++indexNo)
      if (table->GetIndexFile(indexNo) && table->RegenIndex(indexNo) < 0) return -60;
    return 0;
  }
  int indexNo = table->GetIndexNo(update.FIndexName);
  if (indexNo < 0) {
    Services().SetLastError(36, FormatArgs{update.FIndexName});
    return -16;
  }
  return table->RegenIndex(indexNo) < 0 ? -60 : 0;
}

// --- DROP ---

int32_t TBdxDropCommand::Execute() {
  auto& drop = static_cast<TBdxSqlDropCommand&>(*FSqlCommand);
  TBdxBaseTable* table = nullptr;
  int index = OpenBaseTable(table);
  if (index < 0 || !table) return -1;
  // Without an index name the whole table is dropped.
  if (drop.FIndexName.empty()) return FCatalog->DeleteTable(index) < 0 ? -60 : 0;
  // A full-text index name is never looked up, so it always ends in error 36 and -16.
  int indexNo = drop.FIsFulltext ? -1 : table->GetIndexNo(drop.FIndexName);
  if (indexNo < 0) {
    Services().SetLastError(36, FormatArgs{drop.FIndexName});
    return -16;
  }
  return table->DeleteIndex(indexNo) < 0 ? -60 : 0;
}

}  // namespace brindex
