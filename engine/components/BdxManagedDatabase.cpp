// The system tables of a managed database, read and written through accessors of their
// own, so that their rows change under the tables' locks like any other rows.
#include "BdxManagedDatabase.h"

#include "BdxAccessor.h"
#include "BdxColumnDef.h"
#include "BdxDefinitions.h"
#include "qwText.h"

namespace brindex {
namespace {

// The size of the TABLE_NAME and COLUMN_NAME text columns.
constexpr int kNameLength = 128;

// TABLE_NAME is always built first, so column 1 of either system table holds a table name.
// kSysColumns adds the column number, name, type and size. Any other Name gets TABLE_NAME alone.
TBdxTableSpec SystemTableSpec(const std::u16string& Name, TqwEncryptionMethod Method,
                              const std::u16string& Key, TBdxExpressionFactory& Factory) {
  TBdxTableSpec table;
  table.Name = Name;
  table.EncryptionMethod = Method;
  table.Password = Key;
  std::vector<TBdxColumnSpec> columns{ColumnSpec(u"TABLE_NAME", ctString, false, kNameLength)};
  if (Name == kSysColumns) {
    columns.push_back(ColumnSpec(u"COLUMN_NO", ctInteger, false));
    columns.push_back(ColumnSpec(u"COLUMN_NAME", ctString, false, kNameLength));
    columns.push_back(ColumnSpec(u"COLUMN_TYPE", ctInteger, false));
    columns.push_back(ColumnSpec(u"COLUMN_SIZE", ctInteger, false));
  }
  for (const TBdxColumnSpec& column : columns) {
    table.Defs.ColumnDefs.Add(BuildColumnDef(table.Defs.ColumnDefs, column, table.Level,
                                             table.Defs.CollationName, Factory));
  }
  return table;
}

// The open system table Name, or null with engine error 88 recorded.
TBdxRelation* SystemTable(TBdxCatalog& Catalog, const char16_t* Name) {
  TBdxRelation* relation = Catalog.FindRelation(Name);
  if (!relation) Catalog.Services().SetLastError(88, FormatArgs{std::u16string(Name)});
  return relation;
}

// Deletes every row of Table whose column 1 names the table Name.
int16_t DeleteRows(TBdxRelation& Table, const std::u16string& Name) {
  // Names are compared in their standardised form, so two spellings that standardise alike count
  // as the same table.
  TBdxAccessor accessor(Table, u"Session_System");
  const std::u16string stdName = TBdxRelation::CalcStdTableName(Name);
  // A deletion moves another row into the gap: each search starts again from the top.
  for (bool deleted = true; deleted;) {
    deleted = false;
    int16_t result = accessor.First();
    for (; result == 0; result = accessor.Next()) {
      std::u16string text;
      if (int16_t read = accessor.GetAsString(1, text); read < 0) return read;
      if (!SameName(TBdxRelation::CalcStdTableName(text), stdName)) continue;
      if (int16_t removed = accessor.DeleteRecord(); removed < 0) return removed;
      deleted = true;
      break;
    }
    // kNoRecord only marks the end of a pass. Any other negative result is returned.
    if (result < 0 && result != TBdxAccessor::kNoRecord) return result;
  }
  return 0;
}

// Appends one row of texts (numbers as decimal text).
int16_t AppendRow(TBdxRelation& Table, const std::vector<std::u16string>& Values) {
  // Values go to fields 1, 2, and so on, in order. If any value fails, the append is cancelled so
  // that no partial row is posted. A positive Post result becomes 0.
  TBdxAccessor accessor(Table, u"Session_System");
  if (int16_t result = accessor.Append(); result < 0) return result;
  for (size_t i = 0; i < Values.size(); ++i) {
    if (int16_t result = accessor.SetAsStringW(static_cast<int>(i) + 1, Values[i]); result < 0) {
      accessor.Cancel();
      return result;
    }
  }
  int16_t result = accessor.Post();
  return result < 0 ? result : 0;
}

std::u16string Number(int64_t Value) {
  return AsciiToUtf16(std::to_string(Value));
}

}  // namespace

// kSysTables is created before kSysColumns, with the same encryption method and key. The first
// failure stops creation, which can leave kSysTables in place without kSysColumns.
int16_t CreateSystemTables(TBdxCatalog& Catalog, TqwEncryptionMethod Method,
                           const std::u16string& Key) {
  for (const char16_t* name : {kSysTables, kSysColumns}) {
    try {
      TBdxTableSpec table = SystemTableSpec(name, Method, Key, Catalog.Services());
      if (int16_t result = Catalog.CreateTable(table); result < 0) return result;
    } catch (const std::exception& error) {
      return Catalog.Services().SetLastError(error);
    }
  }
  return 0;
}

// Names is emptied even when the call fails. After a read error it holds the names read so far.
// Reaching the last row returns 0.
int16_t ReadRegisteredTables(TBdxCatalog& Catalog, std::vector<std::u16string>& Names) {
  Names.clear();
  TBdxRelation* tables = SystemTable(Catalog, kSysTables);
  if (!tables) return -88;
  TBdxAccessor accessor(*tables, u"Session_System");
  int16_t result = accessor.First();
  for (; result == 0; result = accessor.Next()) {
    std::u16string name;
    if (int16_t read = accessor.GetAsString(1, name); read < 0) return read;
    Names.push_back(name);
  }
  return result == TBdxAccessor::kNoRecord ? 0 : result;
}

// Any earlier registration is removed first, so registering a table again leaves no duplicates. A
// table of 3 columns gets one row in kSysTables and three in kSysColumns, numbered 1 to 3. A
// failure partway keeps the rows already appended.
int16_t RegisterTable(TBdxCatalog& Catalog, int Index) {
  TBdxRelation* table = Catalog.GetRelation(Index);
  TBdxRelation* tables = SystemTable(Catalog, kSysTables);
  TBdxRelation* columns = SystemTable(Catalog, kSysColumns);
  if (!table || !tables || !columns) return -88;
  const std::u16string name = table->GetName();
  if (int16_t result = UnregisterTable(Catalog, name); result < 0) return result;
  if (int16_t result = AppendRow(*tables, {name}); result < 0) return result;
  for (int field = 1; field <= table->GetColumnCount(); ++field) {
    const TBdxColumnDef& column = table->GetColumnDef(field);
    int16_t result = AppendRow(*columns, {name, Number(field), column.Name(),
                                          Number(column.ColumnType()), Number(column.Size())});
    if (result < 0) return result;
  }
  return 0;
}

// Rows are removed from both system tables. A name with no rows is not an error and returns 0.
int16_t UnregisterTable(TBdxCatalog& Catalog, const std::u16string& Name) {
  for (const char16_t* system : {kSysTables, kSysColumns}) {
    TBdxRelation* table = SystemTable(Catalog, system);
    if (!table) return -88;
    if (int16_t result = DeleteRows(*table, Name); result < 0) return result;
  }
  return 0;
}

}  // namespace brindex
