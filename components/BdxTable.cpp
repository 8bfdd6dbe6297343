// The table component: opening a table by name with its own cursor, the order of an index,
// key ranges, master-detail links and the maintenance statements.
#include "BdxTable.h"

#include <algorithm>

#include "BdxErrors.h"
#include "BdxHandleInterface.h"
#include "BdxHandleTable.h"
#include "DBError.h"

namespace brindex::bdxdataset {

using namespace dbframework;

namespace {

// "A;B" -> {"A", "B"}, blanks around names dropped, empty names skipped.
std::vector<std::string> SplitNames(const std::string& Names) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start <= Names.size()) {
    size_t end = Names.find(';', start);
    if (end == std::string::npos) end = Names.size();
    std::string name = Names.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) list.push_back(name);
    start = end + 1;
  }
  return list;
}

bool SameNames(const std::string& A, const std::string& B) {
  std::vector<std::string> a = SplitNames(A), b = SplitNames(B);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameName);
}

// Key values as the engine reads a range bound: texts separated by ";".
std::string KeyText(const std::vector<TVariant>& Values) {
  std::string text;
  for (size_t i = 0; i < Values.size(); ++i) {
    if (i) text += ';';
    text += ToUtf8(VarToText(Values[i]));
  }
  return text;
}

// The column type of a field definition in a CREATE TABLE statement.
std::string SqlColumnType(TBdxFieldDef& Def, const std::string& Collation) {
  switch (Def.DataTypeBdx()) {
    case dtString: {
      std::string type = "VARCHAR(" + std::to_string(std::max(Def.Size, 1)) + ")";
      return Collation.empty() ? type : type + " COLLATE " + Collation;
    }
    case dtWideString:
      return "VARWCHAR(" + std::to_string(std::max(Def.Size, 1)) + ")";
    case dtInteger:
      return "INTEGER";
    case dtSmallInt:
      return "SMALLINT";
    case dtFloat:
      return "FLOAT";
    case dtByte:
      return "BYTE";
    case dtBoolean:
      return "BOOLEAN";
    case dtDate:
      return "DATE";
    case dtMemo:
      return "LONGVARCHAR";
    case dtWideMemo:
      return "LONGVARWCHAR";
    case dtBlob:
      return "LONGVARBINARY";
    case dtTime:
      return "TIME";
    case dtDateTime:
      return "TIMESTAMP";
    case dtAutoInc:
      return "AUTOINC";
    case dtLargeInt:
      return "BIGINT";
    case dtGuid:
      return "GUID";
    case dtEnum:
      return "ENUM(" + Def.Specification + ")";
    case dtLink:
      return "LINK(" + Def.Specification + ")";
    case dtRelation:
      return "RELATION(" + Def.Specification + ")";
    case dtUnknown:
      break;
  }
  DatabaseErrorFmt("Field '%s' is of an unknown type", Def.Name);
}

}  // namespace

TBdxTable::TBdxTable(TComponent* AOwner) : TBdxDataSet(AOwner), FMasterLink(*this) {}

TBdxTable::~TBdxTable() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing.
  }
}

void TBdxTable::SetTableName(const std::string& Value) {
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  FIndexDefs.clear();
}

int32_t TBdxTable::TableLevel() const {
  return Active() ? TBdxDataSet::TableLevel() : FLevel;
}

// ---- opening ------------------------------------------------------------------------------

std::unique_ptr<TBdxTableHandle> TBdxTable::OpenTableHandle() {
  TBdxDatabase& database = Database();
  FRelationHandle = database.OpenTable(FTableName, "", ReadOnly ? 0 : 15, Exclusive, FlushMode);
  int32_t handle = BdxTableCreate(FRelationHandle);
  if (handle == 0) handle = BDX_E_OUT_OF_MEMORY;
  Check(Format("Opening Brindex table %s", FTableName), handle);
  return std::make_unique<TBdxHandleTable>(handle);
}

void TBdxTable::InternalOpen() {
  TBdxDataSet::InternalOpen();
  char collation[256] = {};
  int32_t capacity = 0;
  if (BdxRltnGetTableInfo(FRelationHandle, collation, sizeof collation, &FEncryptionMethod,
                          &capacity) >= 0) {
    Collation = collation;
    Capacity = capacity;
  }
  FLevel = TBdxDataSet::TableLevel();
  if (ReadOnly) FCanModify = false;
  ReadIndexDefs();
  ApplyOrder();
  if (MasterSource()) ApplyMasterRange();
  FOutOfTable = ootBOT;
}

void TBdxTable::InternalClose() {
  for (TKeyBuffer& key : FKeyBuffers) {
    if (!key.Data.empty()) FreeRecordBuffer(key.Data.data());
    key = TKeyBuffer();
  }
  FEditedKey = nullptr;
  TBdxDataSet::InternalClose();
  FRelationHandle = 0;
  FNoMasterRow = false;
  FMasterValues.clear();
}

void TBdxTable::ReadIndexDefs() {
  std::vector<char> names(64 * 1024, '\0');
  int32_t length = Check(
      Format("Opening Brindex table %s", FTableName),
      BdxRltnGetIndexNames(FRelationHandle, names.data(), static_cast<int32_t>(names.size())));
  FIndexDefs.clear();
  for (const std::string& name : SplitNames(std::string(names.data(), size_t(length)))) {
    std::vector<char> spec(4096, '\0');
    int32_t unique = 0;
    int32_t size = BdxRltnGetIndexDesc(FRelationHandle, name.c_str(), spec.data(),
                                       static_cast<int32_t>(spec.size()), &unique);
    if (size < 0) continue;  // an index that cannot be opened is not offered
    // An index description names its key columns separated by ",", a descending one with a
    // leading "-", a shortened one followed by ":" and its size; a calculated index is an
    // expression in parentheses and has no key columns.
    std::string text(spec.data(), size_t(size)), fields;
    std::replace(text.begin(), text.end(), ',', ';');
    if (text.empty() || text[0] != '(') {
      for (std::string part : SplitNames(text)) {
        if (part[0] == '-') part.erase(0, 1);
        if (!fields.empty()) fields += ';';
        fields += part.substr(0, part.find(':'));
      }
    }
    FIndexDefs.push_back({name, fields, unique != 0});
  }
}

const TBdxIndexDef* TBdxTable::IndexOfFields(const std::string& Fields) const {
  for (const TBdxIndexDef& def : FIndexDefs) {
    if (SameNames(def.Fields, Fields)) return &def;
  }
  // An index whose leading columns are the fields serves as well.
  std::vector<std::string> wanted = SplitNames(Fields);
  for (const TBdxIndexDef& def : FIndexDefs) {
    std::vector<std::string> have = SplitNames(def.Fields);
    if (have.size() >= wanted.size() &&
        std::equal(wanted.begin(), wanted.end(), have.begin(), SameName))
      return &def;
  }
  return nullptr;
}

std::string TBdxTable::OrderIndex() const {
  if (!FIndexName.empty()) return FIndexName;
  std::string fields = FIndexFieldNames;
  if (fields.empty() && MasterSource()) fields = FDetailFields;
  if (fields.empty()) return "";
  const TBdxIndexDef* def = IndexOfFields(fields);
  if (!def) DatabaseErrorFmt("No index for fields '%s'", fields);
  return def->Name;
}

void TBdxTable::ApplyOrder() {
  std::string index = OrderIndex();
  Check(Format("Setting index %s", index), BdxTableSetAccess(TableHdl(), index.c_str(), 0));
  FMasterValues.clear();  // the order changed: a master range is applied anew
}

void TBdxTable::SetIndexName(const std::string& Value) {
  if (Value == FIndexName && FIndexFieldNames.empty()) return;
  OrderChanged(Value, "");
}

void TBdxTable::SetIndexFieldNames(const std::string& Value) {
  if (Value == FIndexFieldNames && FIndexName.empty()) return;
  OrderChanged("", Value);
}

void TBdxTable::OrderChanged(const std::string& IndexName, const std::string& FieldNames) {
  if (Active()) CheckBrowseMode();
  FIndexName = IndexName;
  FIndexFieldNames = FieldNames;
  if (!Active()) return;
  ApplyOrder();
  if (MasterSource()) ApplyMasterRange();
  First();
}

// ---- ranges and keys ----------------------------------------------------------------------

void TBdxTable::ApplyRange(const std::string& Lower, const std::string& Upper) {
  Check("Setting range", BdxTableSetRange(TableHdl(), Lower.c_str(), Upper.c_str()));
}

void TBdxTable::BeginKey(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  KeyFields();  // only an index order has keys
  TKeyBuffer& key = FKeyBuffers[Index];
  if (key.Data.size() != RecordBufferSize()) Clear = true;
  if (Clear) {
    for (TRecordBuffer buffer : {key.Data.data(), key.Saved.data()}) {
      if (buffer) FreeRecordBuffer(buffer);
    }
    key.Data.assign(RecordBufferSize(), 0);
    InitRecordBuffer(key.Data.data());
    key.Assigned.assign(size_t(Fields().Count()), false);
    key.Values.clear();
  }
  key.Saved = key.Data;
  key.SavedAssigned = key.Assigned;
  FEditedKey = &key;
  BeginKeyEdit(key.Data.data());
}

void TBdxTable::SetKey() {
  BeginKey(kiLookup, true);
}
void TBdxTable::EditKey() {
  BeginKey(kiLookup, false);
}
void TBdxTable::SetRangeStart() {
  BeginKey(kiRangeStart, true);
}
void TBdxTable::SetRangeEnd() {
  BeginKey(kiRangeEnd, true);
}
void TBdxTable::EditRangeStart() {
  BeginKey(kiRangeStart, false);
}
void TBdxTable::EditRangeEnd() {
  BeginKey(kiRangeEnd, false);
}

void TBdxTable::SetFieldData(TField& Field, const void* Buffer) {
  TBdxDataSet::SetFieldData(Field, Buffer);
  if (State() == dsSetKey && FEditedKey && Field.FieldNo >= 1 &&
      size_t(Field.FieldNo) <= FEditedKey->Assigned.size())
    FEditedKey->Assigned[size_t(Field.FieldNo - 1)] = true;
}

// Post keeps the values of the key columns up to the last one given a value; Cancel (and
// closing) puts the buffer back as it was.
void TBdxTable::PostKeyBuffer(bool Commit) {
  TKeyBuffer* key = std::exchange(FEditedKey, nullptr);
  if (!key) return;
  if (!Commit) {
    key->Data = key->Saved;
    key->Assigned = key->SavedAssigned;
    return;
  }
  std::vector<TVariant> values;
  size_t given = 0;
  for (const std::string& name : KeyFields()) {
    TField& field = FieldByName(name);
    bool assigned = field.FieldNo >= 1 && size_t(field.FieldNo) <= key->Assigned.size() &&
                    key->Assigned[size_t(field.FieldNo - 1)];
    values.push_back(assigned ? field.AsVariant() : TVariant());
    if (assigned) given = values.size();
  }
  values.resize(given);
  key->Values = std::move(values);
}

std::vector<std::string> TBdxTable::KeyFields() const {
  std::string index = OrderIndex();
  if (index.empty()) DatabaseError("No index selected");
  for (const TBdxIndexDef& def : FIndexDefs) {
    if (SameName(def.Name, index)) return SplitNames(def.Fields);
  }
  DatabaseErrorFmt("No index for fields '%s'", index);
}

void TBdxTable::AssignKey(const std::vector<TVariant>& Values) {
  std::vector<std::string> fields = KeyFields();
  for (size_t i = 0; i < Values.size() && i < fields.size(); ++i)
    FieldByName(fields[i]).SetAsVariant(Values[i]);
}

bool TBdxTable::GotoKeyText(bool Nearest) {
  CheckBrowseMode();
  std::string key = KeyText(FKeyBuffers[kiLookup].Values);
  int32_t result = BdxTableGotoKey(TableHdl(), key.c_str(), Nearest ? 1 : 0);
  CursorPosChanged();
  if (result == BDX_E_RECORD_NOT_FOUND) {
    if (Nearest) Last();
    return false;
  }
  Check("Searching key", result);
  FOutOfTable = ootNone;
  Resync(true, (BufferCount() - 1) / 2);
  return true;
}

bool TBdxTable::GotoKey() {
  return GotoKeyText(false);
}

void TBdxTable::GotoNearest() {
  GotoKeyText(true);
}

bool TBdxTable::FindKey(const std::vector<TVariant>& Values) {
  SetKey();
  AssignKey(Values);
  return GotoKey();
}

void TBdxTable::FindNearest(const std::vector<TVariant>& Values) {
  SetKey();
  AssignKey(Values);
  GotoNearest();
}

void TBdxTable::ApplyRange() {
  CheckBrowseMode();
  ApplyRange(KeyText(FKeyBuffers[kiRangeStart].Values), KeyText(FKeyBuffers[kiRangeEnd].Values));
  First();
}

void TBdxTable::SetRange(const std::vector<TVariant>& Start, const std::vector<TVariant>& End) {
  SetRangeStart();
  AssignKey(Start);
  SetRangeEnd();
  AssignKey(End);
  ApplyRange();
}

void TBdxTable::CancelRange() {
  CheckBrowseMode();
  Check("Setting range", BdxTableClearRange(TableHdl()));
  for (TKeyIndex index : {kiRangeStart, kiRangeEnd}) FKeyBuffers[index].Values.clear();
  FMasterValues.clear();
  if (MasterSource()) ApplyMasterRange();
  First();
}

// ---- master-detail ------------------------------------------------------------------------

void TBdxTable::SetMasterSource(TDataSource* Value) {
  if (Value && Value->IsLinkedTo(this)) DatabaseError("Circular datalinks are not allowed");
  if (Active()) CheckBrowseMode();
  FMasterLink.SetDataSource(Value);
  LinkChanged();
}

void TBdxTable::SetMasterFields(const std::string& Value) {
  if (Active()) CheckBrowseMode();
  FMasterFields = Value;
  LinkChanged();
}

void TBdxTable::SetDetailFields(const std::string& Value) {
  if (Active()) CheckBrowseMode();
  FDetailFields = Value;
  LinkChanged();
}

// The detail fields may choose the order: it is applied anew with the link's range.
void TBdxTable::LinkChanged() {
  FMasterValues.clear();
  if (!Active()) return;
  ApplyOrder();
  ApplyMasterRange();
  First();
}

void TBdxTable::MasterChanged() {
  if (!Active() || State() != dsBrowse) return;
  std::vector<std::string> before = FMasterValues;
  bool noRowBefore = FNoMasterRow;
  ApplyMasterRange();
  if (FMasterValues == before && FNoMasterRow == noRowBefore && !before.empty()) return;
  First();
}

// The range of the detail rows: the master's field values for both bounds; a master
// without a row, or with a NULL key, leaves the detail without rows.
void TBdxTable::ApplyMasterRange() {
  TDataSet* master = FMasterLink.DataSet();
  std::vector<std::string> fields = SplitNames(FMasterFields);
  if (!master || fields.empty()) {
    if (FNoMasterRow || !FMasterValues.empty())
      Check("Setting range", BdxTableClearRange(TableHdl()));
    FNoMasterRow = false;
    FMasterValues.clear();
    return;
  }
  std::vector<TVariant> values;
  bool noRow = !master->Active() || master->IsEmpty();
  for (size_t i = 0; !noRow && i < fields.size(); ++i) {
    TVariant value = master->FieldByName(fields[i]).AsVariant();
    if (VarIsNull(value)) noRow = true;
    values.push_back(std::move(value));
  }
  FNoMasterRow = noRow;
  if (noRow) {
    FMasterValues.clear();
    return;
  }
  std::vector<std::string> texts;
  for (const TVariant& value : values) texts.push_back(ToUtf8(VarToText(value)));
  if (texts == FMasterValues) return;
  FMasterValues = texts;
  std::string key = KeyText(values);
  ApplyRange(key, key);
}

TGetResult TBdxTable::GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) {
  if (FNoMasterRow) return Mode == gmPrior ? grBOF : grEOF;
  return TBdxDataSet::GetRecord(Buffer, Mode, DoCheck);
}

int TBdxTable::RecordCount() {
  CheckActive();
  return FNoMasterRow ? 0 : TBdxDataSet::RecordCount();
}

// ---- maintenance --------------------------------------------------------------------------

void TBdxTable::ExecuteStatement(const std::string& SQL) {
  CheckInactive();
  if (FTableName.empty()) DatabaseError("Table name is missing");
  Database().Execute(SQL);
}

void TBdxTable::CreateTable() {
  CheckInactive();
  if (FieldDefsBdx().Count() == 0) DatabaseError("Field definitions are missing");
  std::string sql = "CREATE TABLE " + FTableName + " LEVEL " + std::to_string(FLevel);
  if (!Collation.empty()) sql += " COLLATE " + Collation;
  sql += " (";
  for (int i = 0; i < FieldDefsBdx().Count(); ++i) {
    TBdxFieldDef& def = FieldDefsBdx()[i];
    sql += (i ? ", " : "") + def.Name + " " + SqlColumnType(def, "");
    if (def.Required && def.DataTypeBdx() != dtAutoInc) sql += " NOT NULL";
  }
  sql += ")";
  for (const TBdxIndexDef& index : FIndexDefs) {
    std::string fields = index.Fields;
    std::replace(fields.begin(), fields.end(), ';', ',');
    sql += std::string(";\nCREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " + index.Name +
           " ON " + FTableName + " (" + fields + ")";
  }
  ExecuteStatement(sql);
}

void TBdxTable::DeleteTable() {
  ExecuteStatement("DROP TABLE " + FTableName);
}

void TBdxTable::EmptyTable() {
  ExecuteStatement("DELETE FROM " + FTableName);
}

bool TBdxTable::Exists() {
  std::vector<std::string> names;
  Database().GetTableNames(names, false);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return SameName(name, FTableName); });
}

void TBdxTable::AddIndex(const std::string& Name, const std::string& Fields, bool Unique) {
  std::string fields = Fields;
  std::replace(fields.begin(), fields.end(), ';', ',');
  ExecuteStatement(std::string("CREATE ") + (Unique ? "UNIQUE " : "") + "INDEX " + Name + " ON " +
                   FTableName + " (" + fields + ")");
}

void TBdxTable::DeleteIndex(const std::string& Name) {
  ExecuteStatement("DROP INDEX " + FTableName + "." + Name);
}

}  // namespace brindex::bdxdataset
