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
  // Splits on ";" and trims blanks: "A; B ;;C;" gives {"A", "B", "C"}. The loop runs while start
  // <= size so the text after the last ";" is read too, and each empty piece is dropped at the
  // push_back.
  std::vector<std::string> list;
  size_t start = 0;
  while (start <= Names.size()) {
    size_t end = Names.find(';', start);
    if (end == std::string::npos) end = Names.size();
    std::string name = Names.substr(start, end - start);
    // A name of only blanks is wholly erased here: find_first_not_of gives npos. The next erase
    // then gets npos + 1 == 0 and leaves the empty string empty.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) list.push_back(name);
    start = end + 1;
  }
  return list;
}

bool SameNames(const std::string& A, const std::string& B) {
  // Both lists go through SplitNames, so spacing and empty entries don't matter: "A;B" equals " A
  // ; B ". Order and count must match, and each pair is compared with SameName.
  std::vector<std::string> a = SplitNames(A), b = SplitNames(B);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameName);
}

// Key values as the engine reads a range bound: texts separated by ";".
std::string KeyText(const std::vector<TVariant>& Values) {
  // Values {1, "x"} give "1;x". An empty vector gives an empty string.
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
      // Size is raised to at least 1, so a string field with size 0 becomes VARCHAR(1).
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

// The master link is given this table so that changes in the master call back into MasterChanged.
TBdxTable::TBdxTable(TComponent* AOwner) : TBdxDataSet(AOwner), FMasterLink(*this) {}

TBdxTable::~TBdxTable() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing.
  }
}

void TBdxTable::SetTableName(const std::string& Value) {
  // Setting the same name does nothing, not even the inactive check.
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  // With StoreDefs set, the field and index definitions stay for the new name; otherwise all of
  // them are dropped.
  if (StoreDefs) return;
  FIndexDefs.clear();
  FFulltextIndexDefs.clear();
  FieldDefs().Clear();
  FieldDefsBdx().Clear();
}

int32_t TBdxTable::TableLevel() const {
  // While closed, the level recorded at the last open (or set for CreateTable) is reported.
  return Active() ? TBdxDataSet::TableLevel() : FLevel;
}

// ---- opening ------------------------------------------------------------------------------

std::unique_ptr<TBdxTableHandle> TBdxTable::OpenTableHandle() {
  TBdxDatabase& database = Database();
  // The relation stays open for the component until it closes (InternalClose).
  FRelationHandle = database.OpenTable(FTableName, "", ReadOnly ? 0 : 15, Exclusive, FlushMode);
  int32_t handle = BdxTableCreate(FRelationHandle);
  // A zero handle is treated as an error code so that Check raises.
  if (handle == 0) handle = BDX_E_OUT_OF_MEMORY;
  // On failure the relation is closed first, because Check raises on a negative code and
  // InternalClose would not see this handle.
  if (handle < 0) {
    BdxRltnClose(FRelationHandle);
    FRelationHandle = 0;
  }
  Check(Format("Opening Brindex table %s", FTableName), handle);
  return std::make_unique<TBdxHandleTable>(handle);
}

void TBdxTable::InternalOpen() {
  TBdxDataSet::InternalOpen();
  char collation[256] = {};
  int32_t capacity = 0;
  // Collation, encryption method and capacity are taken only when the engine call succeeds;
  // otherwise the properties keep their values.
  if (BdxRltnGetTableInfo(FRelationHandle, collation, sizeof collation, &FEncryptionMethod,
                          &capacity) >= 0) {
    Collation = LangDriver = collation;
    Capacity = capacity;
  }
  // Recorded so that TableLevel still answers after closing and CreateTable reuses the level.
  FLevel = TBdxDataSet::TableLevel();
  if (ReadOnly) FCanModify = false;
  ReadIndexDefs();
  FFulltextIndexDefs.clear();  // the engine opens no full-text index
  ApplyOrder();
  if (MasterSource()) ApplyMasterRange();
  // The cursor starts before the first row.
  FOutOfTable = ootBOT;
}

void TBdxTable::InternalClose() {
  // Table locks are the component's: they end with it.
  for (TBdxLockType type : {ltReadLock, ltWriteLock}) {
    // Each lock taken through LockTable is released as often as it was counted, read locks first,
    // then write locks.
    for (; FLocksHeld[type] > 0; --FLocksHeld[type]) BdxRltnUnlockTable(FRelationHandle, type);
  }
  for (TKeyBuffer& key : FKeyBuffers) {
    // A key buffer that was never started has empty Data and needs no freeing.
    if (!key.Data.empty()) FreeRecordBuffer(key.Data.data());
    key = TKeyBuffer();
  }
  FEditedKey = nullptr;
  TBdxDataSet::InternalClose();
  // After the cursor: the relation closes unless another user still has it.
  if (FRelationHandle > 0) BdxRltnClose(FRelationHandle);
  FRelationHandle = 0;
  FNoMasterRow = false;
  FMasterValues.clear();
}

void TBdxTable::ReadIndexDefs() {
  // The names arrive ";"-separated; only the length the engine returns is read from the buffer.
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
    // The index then gets no entry in FIndexDefs, so it cannot be chosen by IndexOfFields or
    // KeyFields.
    if (size < 0) continue;  // an index that cannot be opened is not offered
    // An index description names its key columns separated by ",", a descending one with a
    // leading "-", a shortened one followed by ":" and its size; a calculated index is an
    // expression in parentheses and has no key columns.
    std::string text(spec.data(), size_t(size)), fields;
    // Turning "," into ";" lets SplitNames cut the columns: "-Name:10,City" becomes "Name;City"
    // after the loop below.
    std::replace(text.begin(), text.end(), ',', ';');
    if (text.empty() || text[0] != '(') {
      for (std::string part : SplitNames(text)) {
        // part is never empty here because SplitNames drops empty names.
        if (part[0] == '-') part.erase(0, 1);
        if (!fields.empty()) fields += ';';
        fields += part.substr(0, part.find(':'));
      }
    }
    // A calculated index gets empty Fields, so it only matches an empty field list.
    FIndexDefs.push_back({name, fields, unique != 0});
  }
}

const TBdxIndexDef* TBdxTable::IndexOfFields(const std::string& Fields) const {
  for (const TBdxIndexDef& def : FIndexDefs) {
    // An exact match over all columns wins before any prefix match.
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
  // With a master linked and no order given, the detail fields choose the index, so the master
  // range can be applied on them.
  if (fields.empty() && MasterSource()) fields = FDetailFields;
  if (fields.empty()) return "";
  const TBdxIndexDef* def = IndexOfFields(fields);
  // Fields that no index covers, even as leading columns, are refused.
  if (!def) DatabaseErrorFmt("No index for fields '%s'", fields);
  return def->Name;
}

void TBdxTable::ApplyOrder() {
  std::string index = OrderIndex();
  // An empty index name is passed as it stands when no order is set.
  Check(Format("Setting index %s", index), BdxTableSetAccess(TableHdl(), index.c_str(), 0));
  // ApplyMasterRange compares against FMasterValues, so clearing it makes the next call set the
  // range again.
  FMasterValues.clear();  // the order changed: a master range is applied anew
}

void TBdxTable::SetIndexName(const std::string& Value) {
  // The same name returns early only when no field order is pending; otherwise OrderChanged still
  // clears the field names.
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
  // A master range set on the old index is set again on the new one, then the cursor goes to the
  // first row.
  ApplyOrder();
  if (MasterSource()) ApplyMasterRange();
  First();
}

// ---- ranges and keys ----------------------------------------------------------------------

void TBdxTable::ApplyRange(const std::string& Lower, const std::string& Upper, int32_t Flags) {
  Check("Setting range", BdxTableSetKeyRange(TableHdl(), Lower.c_str(), Upper.c_str(), Flags));
}

void TBdxTable::BeginKey(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  // The result is discarded; the call only raises when the order has no index.
  KeyFields();  // only an index order has keys
  TKeyBuffer& key = FKeyBuffers[Index];
  // A buffer never used (size 0) or made for another record size is always rebuilt.
  if (key.Data.size() != RecordBufferSize()) Clear = true;
  if (Clear) {
    for (TRecordBuffer buffer : {key.Data.data(), key.Saved.data()}) {
      if (buffer) FreeRecordBuffer(buffer);
    }
    key.Data.assign(RecordBufferSize(), 0);
    InitRecordBuffer(key.Data.data());
    // One flag per field, indexed by FieldNo - 1; SetFieldData sets them while the key is edited.
    key.Assigned.assign(size_t(Fields().Count()), false);
    key.Values.clear();
    key.FieldCount = 0;
    key.Exclusive = false;
  }
  // The snapshot lets PostKeyBuffer(false) put back the key as it was before this edit.
  key.Saved = key.Data;
  key.SavedAssigned = key.Assigned;
  key.SavedFieldCount = key.FieldCount;
  key.SavedExclusive = key.Exclusive;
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
  // Flags are set only in key-edit state and only for fields inside the flag vector. Calculated
  // fields (FieldNo < 1) are never marked.
  if (State() == dsSetKey && FEditedKey && Field.FieldNo >= 1 &&
      size_t(Field.FieldNo) <= FEditedKey->Assigned.size())
    FEditedKey->Assigned[size_t(Field.FieldNo - 1)] = true;
}

// Post keeps the values of the key columns up to the last one given a value; Cancel (and
// closing) puts the buffer back as it was.
void TBdxTable::PostKeyBuffer(bool Commit) {
  // The edit pointer is cleared whether the key is posted or cancelled.
  TKeyBuffer* key = std::exchange(FEditedKey, nullptr);
  if (!key) return;
  if (!Commit) {
    key->Data = key->Saved;
    key->Assigned = key->SavedAssigned;
    key->FieldCount = key->SavedFieldCount;
    key->Exclusive = key->SavedExclusive;
    return;
  }
  std::vector<TVariant> values;
  size_t given = 0;
  for (const std::string& name : KeyFields()) {
    TField& field = FieldByName(name);
    bool assigned = field.FieldNo >= 1 && size_t(field.FieldNo) <= key->Assigned.size() &&
                    key->Assigned[size_t(field.FieldNo - 1)];
    // An unassigned column is held as a NULL so that later assigned columns keep their place.
    values.push_back(assigned ? field.AsVariant() : TVariant());
    if (assigned) given = values.size();
  }
  // With key columns A;B;C and only A and C assigned, values are [a, NULL, c] and given is 3. With
  // only A, values are [a]. A positive FieldCount instead cuts to that many columns, at most all
  // of them.
  values.resize(key->FieldCount > 0 ? std::min(values.size(), size_t(key->FieldCount)) : given);
  key->Values = std::move(values);
}

TBdxTable::TKeyBuffer& TBdxTable::EditedKey() const {
  // The key properties can be read or set only between SetKey/EditKey (or a range call) and Post
  // or Cancel.
  if (State() != dsSetKey || !FEditedKey) DatabaseError(msg::NotEditing, this);
  return *FEditedKey;
}

int TBdxTable::KeyFieldCount() const {
  return EditedKey().FieldCount;
}

void TBdxTable::SetKeyFieldCount(int Value) {
  // A negative count is stored as 0, which means PostKeyBuffer keeps the columns up to the last
  // one given.
  EditedKey().FieldCount = std::max(Value, 0);
}

bool TBdxTable::KeyExclusive() const {
  return EditedKey().Exclusive;
}

void TBdxTable::SetKeyExclusive(bool Value) {
  EditedKey().Exclusive = Value;
}

std::vector<std::string> TBdxTable::KeyFields() const {
  std::string index = OrderIndex();
  if (index.empty()) DatabaseError("No index selected");
  for (const TBdxIndexDef& def : FIndexDefs) {
    // The fields of the named index in FIndexDefs, split into names; a calculated index gives an
    // empty list.
    if (SameName(def.Name, index)) return SplitNames(def.Fields);
  }
  DatabaseErrorFmt("No index for fields '%s'", index);
}

void TBdxTable::AssignKey(const std::vector<TVariant>& Values) {
  std::vector<std::string> fields = KeyFields();
  // Extra values beyond the key columns are ignored; fewer values leave the later columns
  // unassigned.
  for (size_t i = 0; i < Values.size() && i < fields.size(); ++i)
    FieldByName(fields[i]).SetAsVariant(Values[i]);
}

bool TBdxTable::GotoKeyText(bool Nearest) {
  CheckBrowseMode();
  // The lookup buffer must already be posted: only its Values are sent, as ";"-separated text.
  std::string key = KeyText(FKeyBuffers[kiLookup].Values);
  // 0 asks for an exact match; a nearest search sends 1, or 2 when the lookup key is exclusive.
  const int32_t nearest = !Nearest ? 0 : FKeyBuffers[kiLookup].Exclusive ? 2 : 1;
  int32_t result = BdxTableGotoKey(TableHdl(), key.c_str(), nearest);
  CursorPosChanged();
  if (result == BDX_E_RECORD_NOT_FOUND) {
    // A nearest search with no key at or after the value ends on the last row.
    if (Nearest) Last();
    return false;
  }
  Check("Searching key", result);
  FOutOfTable = ootNone;
  // The found row is placed mid-window: with 11 buffers it becomes buffer (11 - 1) / 2 = 5.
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
  // SetKey clears the lookup buffer, so no values from an earlier search remain.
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
  // Each bound's own Exclusive flag chooses its flag; both clear gives 0, an inclusive range.
  const int32_t flags = (FKeyBuffers[kiRangeStart].Exclusive ? BDX_RANGE_LOWER_EXCLUSIVE : 0) |
                        (FKeyBuffers[kiRangeEnd].Exclusive ? BDX_RANGE_UPPER_EXCLUSIVE : 0);
  ApplyRange(KeyText(FKeyBuffers[kiRangeStart].Values), KeyText(FKeyBuffers[kiRangeEnd].Values),
             flags);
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
  // The stored bounds are dropped so that a later ApplyRange without new keys sends empty bounds.
  for (TKeyIndex index : {kiRangeStart, kiRangeEnd}) FKeyBuffers[index].Values.clear();
  // Cleared so ApplyMasterRange doesn't skip as unchanged and sets the master range again.
  FMasterValues.clear();
  if (MasterSource()) ApplyMasterRange();
  First();
}

// ---- master-detail ------------------------------------------------------------------------

void TBdxTable::SetMasterSource(TDataSource* Value) {
  // A source that already depends on this table would make each one's change reach the other in
  // turn.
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
  // Forces ApplyMasterRange to send the range even when the master values equal the old ones.
  FMasterValues.clear();
  if (!Active()) return;
  ApplyOrder();
  ApplyMasterRange();
  First();
}

void TBdxTable::MasterChanged() {
  // Master changes are ignored while this table edits a row or a key.
  if (!Active() || State() != dsBrowse) return;
  std::vector<std::string> before = FMasterValues;
  bool noRowBefore = FNoMasterRow;
  ApplyMasterRange();
  // The cursor stays when the master's key texts and no-row state are unchanged. When there were
  // no values before, it always moves to the first row.
  if (FMasterValues == before && FNoMasterRow == noRowBefore && !before.empty()) return;
  First();
}

// The range of the detail rows: the master's field values for both bounds; a master
// without a row, or with a NULL key, leaves the detail without rows.
void TBdxTable::ApplyMasterRange() {
  TDataSet* master = FMasterLink.DataSet();
  std::vector<std::string> fields = SplitNames(FMasterFields);
  if (!master || fields.empty()) {
    // The engine range is cleared only when a master range or the no-row state was in effect.
    if (FNoMasterRow || !FMasterValues.empty())
      Check("Setting range", BdxTableClearRange(TableHdl()));
    FNoMasterRow = false;
    FMasterValues.clear();
    return;
  }
  std::vector<TVariant> values;
  // A closed or empty master leaves no values to read, so the detail shows no rows.
  bool noRow = !master->Active() || master->IsEmpty();
  for (size_t i = 0; !noRow && i < fields.size(); ++i) {
    TVariant value = master->FieldByName(fields[i]).AsVariant();
    // A NULL in any master key field empties the detail; the remaining fields are not read.
    if (VarIsNull(value)) noRow = true;
    values.push_back(std::move(value));
  }
  FNoMasterRow = noRow;
  if (noRow) {
    // The engine range stays as it was; GetRecord and RecordCount answer from FNoMasterRow
    // instead.
    FMasterValues.clear();
    return;
  }
  std::vector<std::string> texts;
  for (const TVariant& value : values) texts.push_back(ToUtf8(VarToText(value)));
  // Equal texts mean the range is already set; MasterChanged then keeps the cursor.
  if (texts == FMasterValues) return;
  FMasterValues = texts;
  std::string key = KeyText(values);
  // Both bounds are the same key: master value 42 gives the range "42" to "42", all detail rows
  // with that key.
  ApplyRange(key, key);
}

TGetResult TBdxTable::GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) {
  // With no master row, reads stop without asking the engine: going back gives BOF, any other mode
  // EOF.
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
  if (FTableName.empty()) DatabaseError("Table name is missing");
  if (FieldDefsBdx().Count() == 0) DatabaseError("Field definitions are missing");
  // Capacity is sent to the engine with the create call, so it must be above 0.
  if (Capacity <= 0) DatabaseErrorFmt("Capacity %d is not a positive number", Capacity);
  std::string columns;
  for (int i = 0; i < FieldDefsBdx().Count(); ++i) {
    TBdxFieldDef& def = FieldDefsBdx()[i];
    // Columns are sent as "Name TYPE", joined by ", ". String columns get no collation here; it
    // goes in the options instead.
    columns += (i ? ", " : "") + def.Name + " " + SqlColumnType(def, "");
    // An auto-increment column never gets NOT NULL, even when marked required.
    if (def.Required && def.DataTypeBdx() != dtAutoInc) columns += " NOT NULL";
  }
  // For example "LEVEL 4 COLLATE X". Collation comes first, and LangDriver is used only when
  // Collation is empty.
  std::string options = "LEVEL " + std::to_string(FLevel);
  const std::string& language = Collation.empty() ? LangDriver : Collation;
  if (!language.empty()) options += " COLLATE " + language;
  TBdxDatabase& database = Database();
  CheckBdx(database.SessionHandle(), Format("Creating table %s", FTableName),
           BdxSessCreateTable(database.SessionHandle(), FTableName.c_str(), columns.c_str(),
                              options.c_str(), Capacity));
  try {
    // The table is deleted if any index fails, then the error goes on to the caller.
    CreateIndexes();
  } catch (...) {
    // A table without the indexes asked for is not the table asked for.
    BdxSessDeleteTable(database.SessionHandle(), FTableName.c_str());
    throw;
  }
}

void TBdxTable::CreateIndexes() {
  if (FIndexDefs.empty() && FFulltextIndexDefs.empty()) return;
  TBdxDatabase& database = Database();
  const std::string context = Format("Creating table %s", FTableName);
  // The new table is opened for writing, not exclusive, only while the plain indexes are created.
  int32_t relation = database.OpenTable(FTableName, "", 15, false, FlushMode);
  try {
    for (const TBdxIndexDef& index : FIndexDefs) {
      std::string fields = index.Fields;
      // The stored ";" lists become the engine's "," lists.
      std::replace(fields.begin(), fields.end(), ';', ',');
      CheckBdx(
          database.SessionHandle(), context,
          BdxRltnCreateIndex(relation, index.Name.c_str(), fields.c_str(), index.Unique ? 1 : 0));
    }
  } catch (...) {
    BdxRltnClose(relation);
    throw;
  }
  BdxRltnClose(relation);
  // Full-text indexes are made by statements after the relation has been closed again.
  for (const TBdxFulltextIndexDef& index : FFulltextIndexDefs)
    AddFulltextIndex(index.Name, index.Fields, index.Dictionary);
}

void TBdxTable::DeleteTable() {
  CheckInactive();
  if (FTableName.empty()) DatabaseError("Table name is missing");
  TBdxDatabase& database = Database();
  CheckBdx(database.SessionHandle(), Format("Deleting table %s", FTableName),
           BdxSessDeleteTable(database.SessionHandle(), FTableName.c_str()));
}

void TBdxTable::EmptyTable() {
  ExecuteStatement("DELETE FROM " + FTableName);
}

void TBdxTable::RenameTable(const std::string& NewName) {
  CheckInactive();
  if (FTableName.empty()) DatabaseError("Table name is missing");
  TBdxDatabase& database = Database();
  CheckBdx(database.SessionHandle(), Format("Renaming table %s", FTableName),
           BdxSessRenameTable(database.SessionHandle(), FTableName.c_str(), NewName.c_str()));
  // Field and index definitions are kept and now describe the table under its new name.
  FTableName = NewName;  // the definitions are the same table's
}

bool TBdxTable::Exists() {
  std::vector<std::string> names;
  Database().GetTableNames(names, false);
  // Names are compared with SameName, the same test used for field and index names.
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return SameName(name, FTableName); });
}

void TBdxTable::AddIndex(const std::string& Name, const std::string& Fields, bool Unique) {
  std::string fields = Fields;
  std::replace(fields.begin(), fields.end(), ';', ',');
  // For example "CREATE UNIQUE INDEX ByCity ON Customers (City,Name)" for Fields "City;Name".
  ExecuteStatement(std::string("CREATE ") + (Unique ? "UNIQUE " : "") + "INDEX " + Name + " ON " +
                   FTableName + " (" + fields + ")");
}

void TBdxTable::DeleteIndex(const std::string& Name) {
  ExecuteStatement("DROP INDEX " + FTableName + "." + Name);
}

void TBdxTable::AddFulltextIndex(const std::string& Name, const std::string& Fields,
                                 const std::string& Dictionary) {
  std::string fields = Fields;
  std::replace(fields.begin(), fields.end(), ';', ',');
  ExecuteStatement("CREATE FULLTEXTINDEX " + Name + " ON " + FTableName + " (" + fields +
                   ") DICTIONARY " + Dictionary);
}

void TBdxTable::DeleteFulltextIndex(const std::string& Name) {
  ExecuteStatement("DROP FULLTEXTINDEX " + FTableName + "." + Name);
}

void TBdxTable::UpdateFulltextIndex(const std::string& Name) {
  // An empty name becomes "*" in the statement.
  ExecuteStatement("UPDATE FULLTEXTINDEX " + FTableName + "." + (Name.empty() ? "*" : Name));
}

// ---- word filter --------------------------------------------------------------------------

void TBdxTable::SetWordFilter(const std::string& Value) {
  if (Value == FWordFilter) return;
  if (Active()) CheckBrowseMode();
  FWordFilter = Value;
  WordFilterChanged();
}

std::string TBdxTable::WordFilterCondition() const {
  if (FWordFilter.empty()) return {};
  // Columns are prefixed with FullTextTable and a dot when that property is set.
  const std::string table = FullTextTable.empty() ? "" : FullTextTable + ".";
  std::string columns;
  for (const TBdxFulltextIndexDef& index : FFulltextIndexDefs) {
    // Only the definition named by FulltextIndexName adds its columns.
    if (!SameName(index.Name, FulltextIndexName)) continue;
    for (const std::string& field : SplitNames(index.Fields))
      columns += (columns.empty() ? "" : ", ") + table + field;
  }
  // With no matching definition the condition searches all columns, "*" or "T.*".
  if (columns.empty()) columns = table + "*";
  std::string words = "'";
  for (char c : FWordFilter) {
    // Quotes are doubled: the filter O'Neil becomes 'O''Neil' in the condition.
    if (c == '\'') words += '\'';
    words += c;
  }
  return "CONTAINS(" + words + "' IN " + columns + ")";
}

// ---- table locks --------------------------------------------------------------------------

void TBdxTable::LockTable(TBdxLockType LockType) {
  CheckActive();
  Check(Format("Locking table %s", FTableName), BdxRltnLockTable(FRelationHandle, LockType));
  // Counted only after the engine call succeeds, so InternalClose releases just what was taken.
  ++FLocksHeld[LockType];
}

void TBdxTable::UnlockTable(TBdxLockType LockType) {
  CheckActive();
  // Without a lock of this type counted, the engine is not called.
  if (FLocksHeld[LockType] == 0) return;  // nothing of this component's to release
  Check(Format("Unlocking table %s", FTableName), BdxRltnUnlockTable(FRelationHandle, LockType));
  --FLocksHeld[LockType];
}

// ---- batch move ---------------------------------------------------------------------------

void TBdxTable::CopyStructure(TDataSet& Source) {
  // All definitions are replaced; the indexes of the source are not copied.
  FieldDefs().Clear();
  FieldDefsBdx().Clear();
  FIndexDefs.clear();
  FFulltextIndexDefs.clear();
  auto add = [&](const std::string& Name, TBdxDataType Type, int Size, int Precision,
                 const std::string& Specification) {
    // Numbers are copied as they are, not drawn anew.
    if (Type == dtAutoInc) Type = dtInteger;
    if (Type == dtUnknown || Type == dtLink || Type == dtRelation)
      DatabaseErrorFmt("Field '%s' cannot be copied", Name);
    TBdxFieldDef& def = FieldDefsBdx().Add(Name, Type, Size);
    def.Precision = Precision;
    // Only enum fields keep their specification.
    if (Type == dtEnum) def.Specification = Specification;
  };
  // A Brindex source gives its own types and specifications; any other data set's types are mapped
  // through FieldToBdxType.
  if (auto* bdx = dynamic_cast<TBdxDataSet*>(&Source)) {
    for (int i = 0; i < bdx->FieldDefsBdx().Count(); ++i) {
      TBdxFieldDef& def = bdx->FieldDefsBdx()[i];
      add(def.Name, def.DataTypeBdx(), def.Size, def.Precision, def.Specification);
    }
    return;
  }
  for (int i = 0; i < Source.FieldDefs().Count(); ++i) {
    const TFieldDef& def = Source.FieldDefs()[i];
    add(def.Name, FieldToBdxType(def.DataType), def.Size, def.Precision, "");
  }
}

int TBdxTable::BatchMove(TDataSet& Source, TBdxBatchMode Mode) {
  if (&Source == this) DatabaseError("Cannot move a table onto itself");
  // A closed source is opened and stays open afterwards.
  if (!Source.Active()) Source.Open();
  if (Mode == batCopy) {
    CheckInactive();
    CopyStructure(Source);
    // A copy replaces any table of the same name, with the structure taken from the source.
    if (Exists()) DeleteTable();
    CreateTable();
    Open();
  }
  CheckActive();
  CheckBrowseMode();
  // The fields to fill: the table's data fields that the source has too.
  std::vector<std::pair<TField*, TField*>> pairs;
  for (int i = 0; i < Source.Fields().Count(); ++i) {
    TField& from = Source.Fields()[i];
    TField* to = FindField(from.FieldName);
    // Only data fields (FieldNo >= 1) that are not read-only are filled; fields the source lacks
    // keep their defaults.
    if (to && to->FieldNo >= 1 && !to->ReadOnly) pairs.emplace_back(&from, to);
  }
  // Rows are matched by the key of the current order.
  std::vector<std::string> keys;
  // Matching needs an index order: KeyFields raises otherwise. The key columns are read from the
  // source by the same names.
  if (Mode == batUpdate || Mode == batAppendUpdate || Mode == batDelete) keys = KeyFields();
  int moved = 0;
  DisableControls();
  try {
    for (Source.First(); !Source.Eof(); Source.Next()) {
      bool found = false;
      if (!keys.empty()) {
        std::vector<TVariant> values;
        for (const std::string& key : keys) values.push_back(Source.FieldByName(key).AsVariant());
        // On a match the cursor is on that row, so Delete and Edit below act on it.
        found = FindKey(values);
      }
      // Delete mode changes nothing else, and it counts only rows actually deleted.
      if (Mode == batDelete) {
        if (found) {
          Delete();
          ++moved;
        }
        continue;
      }
      // Update mode skips rows with no match, AppendUpdate appends them, and modes without keys
      // always append.
      if (Mode == batUpdate && !found) continue;
      if (found)
        Edit();
      else
        Append();
      try {
        for (auto [from, to] : pairs) to->SetAsVariant(from->AsVariant());
        Post();
      } catch (...) {
        // A failed row is cancelled so that the table is back in browse mode before the error goes
        // on.
        Cancel();
        throw;
      }
      ++moved;
    }
  } catch (...) {
    // Controls are turned on again on failure as well, since DisableControls was called once.
    EnableControls();
    throw;
  }
  EnableControls();
  return moved;
}

}  // namespace brindex::bdxdataset
