// The relation's life cycle, metadata, listeners and the defaults of its virtual
// operations. Values are in BdxRelationValues.cpp, index operations in
// BdxRelationIndexes.cpp.
#include "BdxRelation.h"

#include <algorithm>
#include <array>

#include "BdxCollation.h"
#include "BdxRelationList.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// Tells each listener of a copy of the list, since a listener may unregister itself or
// others while it is told. Most relations have a listener or two: their copy stays off
// the heap (a change is told once per appended record).
template <class Tell>
void TellListeners(const std::vector<IRelationListener*>& Listeners, Tell tell) {
  constexpr size_t kOnStack = 4;
  if (Listeners.size() > kOnStack) {
    for (IRelationListener* listener : std::vector(Listeners)) tell(listener);
    return;
  }
  // Up to four listener pointers are copied into this array, and only the first `count` entries
  // are read. A larger list is copied into a heap vector above. Either way, a listener that
  // removes itself or another one during the walk does not disturb the loop.
  std::array<IRelationListener*, kOnStack> copy{};
  const size_t count = Listeners.size();
  std::copy(Listeners.begin(), Listeners.end(), copy.begin());
  for (size_t i = 0; i < count; ++i) tell(copy[i]);
}

// The text must be strictly longer than the suffix. A bare ".dat" therefore keeps its name, while
// "Orders.DAT" matches, letter case ignored.
bool EndsWithNoCase(const std::u16string& Text, std::u16string_view Suffix) {
  return Text.size() > Suffix.size() &&
         SameName(Text.substr(Text.size() - Suffix.size()), std::u16string(Suffix));
}

}  // namespace

TBdxRelation::TBdxRelation(TBdxServices& Services) : FServices(&Services) {}

TBdxRelation::~TBdxRelation() = default;

// Life cycle.

int16_t TBdxRelation::Open(bool Force) {
  try {
    // OpenFiles is the concrete part and reports any failure by throwing. The catch below turns
    // that into the recorded error code.
    OpenFiles(Force);
    // Link columns name their target by its standard table name.
    for (int i = 0; i < FColumnDefs.Count(); ++i) {
      // A link column's target "@" stands for this relation itself (GetLinkedTableName resolves it
      // to FStdName). Any other target is reduced to its standard name, so "data\\Kunden.bdxt"
      // becomes "Kunden".
      if (auto* link = dynamic_cast<TBdxAdlColumnDef*>(&FColumnDefs[i])) {
        if (link->LinkedTable != u"@") link->LinkedTable = CalcStdTableName(link->LinkedTable);
      }
    }
    return 0;
  } catch (const std::exception& error) {
    // The open's error is recorded first. A failure of the cleanup that follows is swallowed, so
    // the returned and recorded error stays the one from opening.
    int16_t result = Fail(error);
    try {
      CloseFiles();
    } catch (const std::exception&) {
    }
    // The record buffer is dropped so a relation whose open failed holds no record buffer.
    FRecBuffer.clear();
    return result;
  }
}

int16_t TBdxRelation::Setup(bool /*Force*/) {
  return 0;
}

int16_t TBdxRelation::Close() {
  int16_t result = 0;
  try {
    CloseFiles();
  } catch (const std::exception& error) {
    result = Fail(error);
  }
  // The buffer is cleared even when CloseFiles failed; the result then carries that failure's
  // negated code.
  FRecBuffer.clear();
  return result;
}

int16_t TBdxRelation::ClearDat() {
  return NotSupported("ClearDat");
}

int16_t TBdxRelation::Flush(int32_t /*NewFileSize*/) {
  return 0;
}

int16_t TBdxRelation::Undo() {
  return 0;
}

// Calls nest as a counter. Disabling twice and enabling once leaves the count at 1 and sends
// nothing; the second enable brings it to 0 and sends RelationChanged once. An enable while the
// count is already 0 is ignored.
void TBdxRelation::EnableNotifications(bool Enabled) {
  if (!Enabled) {
    ++FNotificationDisableCount;
    return;
  }
  if (FNotificationDisableCount == 0) return;
  if (--FNotificationDisableCount == 0) NotifyRelationChanged();
}

int32_t TBdxRelation::GetRltnHdl() const {
  // The handle is derived from the session handle and this relation's index through TRelationList.
  return TRelationList::CalcRltnHdl(FServices->FSessionHdl, FRltnIdx);
}

void TBdxRelation::ClearColumns() {
  FColumnDefs.Clear();
  FHasMemo = FHasBlob = false;
  FRecordIdFieldNo = 0;
  FCalculationPurposes = 0;
  HasLinkField = false;
}

void TBdxRelation::ScanColumns() {
  // The same derived values that ClearColumns resets are recomputed from scratch. A repeated scan
  // therefore never keeps flags of columns that are gone.
  FHasMemo = FHasBlob = false;
  FRecordIdFieldNo = 0;
  FCalculationPurposes = 0;
  HasLinkField = false;
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TBdxColumnDef& column = FColumnDefs[i];
    switch (column.ColumnType()) {
      case ctMemo:
        FHasMemo = true;
        break;
      case ctBlob:
      case ctWideMemo:
        FHasBlob = true;
        break;
      case ctRecordId:
        // The stored field number is 1-based. With several record-id columns, the last one scanned
        // wins.
        FRecordIdFieldNo = i + 1;
        break;
      case ctLink:
      case ctRelation:
        HasLinkField = true;
        break;
      default:
        break;
    }
    // Purposes are OR-ed over all columns, so the result is the union of every column's
    // calculation purposes.
    FCalculationPurposes |= column.CalculationPurposes();
  }
}

// Metadata.

const TBdxColumnDef& TBdxRelation::GetColumnDef(int ColumnNo) const {
  // Column numbers are 1-based. Both 0 and Count()+1 raise error 83 with the number as text.
  if (ColumnNo < 1 || ColumnNo > FColumnDefs.Count()) {
    throw EBdxEngine(83, FormatArgs{std::to_string(ColumnNo)});
  }
  return FColumnDefs[ColumnNo - 1];
}

std::u16string TBdxRelation::GetFieldSpec(int FieldNo) const {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  std::u16string spec = column.DataType()->SqlName();
  if (auto* text = dynamic_cast<const TBdxTextColumnDef*>(&column)) {
    // A size is appended only for a positive maximum length and only when the type name has no
    // parenthesis yet. A "VARCHAR" of length 40 gives "VARCHAR(40)".
    if (text->MaxLength() > 0 && spec.find(u'(') == std::u16string::npos) {
      spec += u'(';
      spec += AsciiToUtf16(std::to_string(text->MaxLength()));
      spec += u')';
    }
  }
  return spec;
}

int TBdxRelation::FindColumn(const std::u16string& Name, bool CaseSensitive) const {
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const std::u16string& name = FColumnDefs[i].Name();
    // The first matching column wins, and its number is returned 1-based.
    if (CaseSensitive ? name == Name : SameName(name, Name)) return i + 1;
  }
  return 0;
}

std::u16string TBdxRelation::CalcStdTableName(const std::u16string& FileName) {
  std::u16string name = ExtractFileName(FileName);
  // The lengths cut off are those of the suffixes, 5 for ".bdxt" and 4 for ".dat". Only one suffix
  // is removed.
  if (EndsWithNoCase(name, u".bdxt")) return name.substr(0, name.size() - 5);
  if (EndsWithNoCase(name, u".dat")) return name.substr(0, name.size() - 4);
  return name;
}

bool TBdxRelation::IsSameTableName(const std::u16string& Name) {
  return SameName(CalcStdTableName(Name), FStdName);
}

std::u16string TBdxRelation::GetLinkedTableName(int FieldNo) const {
  if (auto* link = dynamic_cast<const TBdxAdlColumnDef*>(&GetColumnDef(FieldNo))) {
    // A column that is not a link column yields an empty name.
    return link->LinkedTable == u"@" ? FStdName : link->LinkedTable;
  }
  return {};
}

std::u16string TBdxRelation::GetEnumString(int FieldNo, int Value) const {
  if (auto* column = dynamic_cast<const TBdxEnumColumnDef*>(&GetColumnDef(FieldNo))) {
    const auto& values = column->EnumValues();
    // Enumeration values are 1-based. A value out of range, or a column that is not an
    // enumeration, yields empty text.
    if (Value >= 1 && Value <= static_cast<int>(values.size())) {
      return values[static_cast<size_t>(Value - 1)];
    }
  }
  return {};
}

int TBdxRelation::GetEnumValue(int FieldNo, const std::u16string& Text) const {
  if (auto* column = dynamic_cast<const TBdxEnumColumnDef*>(&GetColumnDef(FieldNo))) {
    return column->GetEnumValue(Text);
  }
  return 0;
}

const TBdxSortDef& TBdxRelation::GetNativeSortDef() const {
  return FNativeSortDef;
}

// The write path: a relation that keeps no records of its own refuses it.

int16_t TBdxRelation::InitRecord(uint8_t* RecBuffer, bool /*Preset*/) {
  // The whole record of GetRecordSize() bytes is zeroed; Preset is not used here.
  std::fill(RecBuffer, RecBuffer + GetRecordSize(), uint8_t{0});
  return 0;
}

int32_t TBdxRelation::AppendRecord(uint8_t* /*RecBuffer*/, const TBdxBlobDataList* /*Blobs*/) {
  return NotSupported("AppendRecord");
}

int16_t TBdxRelation::DeleteRecord(uint8_t* /*RecBuffer*/, int32_t /*RecNo*/) {
  return NotSupported("DeleteRecord");
}

int16_t TBdxRelation::BerechneFormeln(uint8_t* /*ARecordPtr*/, uint8_t /*Purposes*/) {
  return 0;
}

int16_t TBdxRelation::SetAutoNum(uint8_t* /*RecBuffer*/) {
  return 0;
}

int16_t TBdxRelation::AdjustRecordId(uint8_t* /*RecBuffer*/) {
  return 0;
}

int16_t TBdxRelation::CancelAutoNum(int32_t /*RecordId*/) {
  return 0;
}

int32_t TBdxRelation::ReadNextRecordId() {
  return 0;
}

int32_t TBdxRelation::GetRecordId(const uint8_t* RecBuffer) const {
  // Without a record-id column the id reads as 0. GetInt32's boolean answer is not looked at.
  if (FRecordIdFieldNo == 0) return 0;
  int32_t id = 0;
  GetInt32(RecBuffer, FRecordIdFieldNo, id);
  return id;
}

void TBdxRelation::SetRecordId(uint8_t* RecBuffer, int32_t RecordId) const {
  if (FRecordIdFieldNo != 0) SetInt32(RecBuffer, FRecordIdFieldNo, RecordId);
}

int32_t TBdxRelation::FindRecordId(int32_t RecordId) {
  // GetSysIndexNo(-1) is the index on the record-id column. Without it, or without that column,
  // the search fails with error 64 naming the table.
  const int indexNo = GetSysIndexNo(-1);
  if (indexNo < 0 || FRecordIdFieldNo == 0) return Fail(64, FormatArgs{FStdName});
  // A zeroed record that carries only the id is enough for LocateRecord, which compares keys of
  // the record-id index.
  std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()), 0);
  SetRecordId(record.data(), RecordId);
  return LocateRecord(record.data(), indexNo);
}

int32_t TBdxRelation::ReadRecordId(int32_t RecordNo) {
  std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()), 0);
  // A negative read result is passed on unchanged as the answer.
  int16_t result = ReadRecord(RecordNo, record.data());
  if (result < 0) return result;
  return GetRecordId(record.data());
}

// Memo and blob values: relations without stores have none.

int32_t TBdxRelation::GetMemoLength(const uint8_t*, int) {
  return NotSupported("memo values");
}
int16_t TBdxRelation::ReadMemoString(const uint8_t*, int, std::string&, int32_t, bool) {
  return NotSupported("memo values");
}
int32_t TBdxRelation::GetBlobLength(const uint8_t*, int) {
  return NotSupported("blob values");
}
int32_t TBdxRelation::GetBlobType(const uint8_t*, int) {
  return NotSupported("blob values");
}
int16_t TBdxRelation::ReadBlobData(const uint8_t*, int, std::string&) {
  return NotSupported("blob values");
}
int16_t TBdxRelation::ReadBlobDataWide(const uint8_t*, int, std::u16string&) {
  return NotSupported("blob values");
}
int16_t TBdxRelation::WriteMemoString(uint8_t*, int, const std::string&) {
  return NotSupported("memo values");
}
int16_t TBdxRelation::WriteBlobData(uint8_t*, int, const std::string&) {
  return NotSupported("blob values");
}
int16_t TBdxRelation::WriteBlobDataWide(uint8_t*, int, const std::u16string&) {
  return NotSupported("blob values");
}

int16_t TBdxRelation::ReadMemoText(const uint8_t* ARecordPtr, int FieldNo, std::u16string& Text) {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  // Wide memos come through the wide blob reader. Other memos are read as bytes into the reused
  // FMemoBytes and then decoded with the column's collation.
  if (column.ColumnType() == ctWideMemo) return ReadBlobDataWide(ARecordPtr, FieldNo, Text);
  int16_t result = ReadMemoString(ARecordPtr, FieldNo, FMemoBytes);
  if (result < 0) return result;
  column.Collation().DecodeInto(FMemoBytes, Text);
  return 0;
}

// Edit locks and other sessions: a relation without a lock file only counts.

int16_t TBdxRelation::CheckEdit(int32_t /*RecordNo*/, IRelationListener* /*ExcludedAccessor*/) {
  // This base class keeps no locks and only counts open edits. EndEdit never lowers the count
  // below zero.
  ++FEditLockCount;
  return 0;
}

int16_t TBdxRelation::SwitchEdit(int32_t /*RecNoFrom*/, int32_t /*RecNoTo*/) {
  return 0;
}

int16_t TBdxRelation::EndEdit(int32_t /*RecordNo*/) {
  if (FEditLockCount > 0) --FEditLockCount;
  return 0;
}

int16_t TBdxRelation::UpdateTable(int32_t, int, int64_t) {
  return 0;
}

int32_t TBdxRelation::Check(TBdxRelation* /*ReportRelation*/, const TBdxProgress& /*ProgFun*/) {
  return 0;
}

// Listeners.

void TBdxRelation::AddAccessor(IRelationListener* Accessor) {
  // Null pointers and listeners already registered are ignored, so each listener appears at most
  // once.
  if (Accessor && std::find(FClientAccessors.begin(), FClientAccessors.end(), Accessor) ==
                      FClientAccessors.end()) {
    FClientAccessors.push_back(Accessor);
  }
}

void TBdxRelation::RemoveAccessor(IRelationListener* Accessor) {
  auto it = std::find(FClientAccessors.begin(), FClientAccessors.end(), Accessor);
  // Removing a listener that is not registered does nothing.
  if (it != FClientAccessors.end()) FClientAccessors.erase(it);
}

// A listener may leave the list while it is told (an accessor closing itself): the
// notifications walk a copy.
void TBdxRelation::NotifyRecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) {
  // These four notifications are dropped while the disable count is above zero. The index
  // notifications below are sent regardless of that count.
  if (FNotificationDisableCount > 0) return;
  TellListeners(FClientAccessors, [&](IRelationListener* listener) {
    listener->RecordDeleted(DeletedRecordNo, MovedRecordNo);
  });
}

void TBdxRelation::NotifyRecordChanged(int32_t RecordNo) {
  if (FNotificationDisableCount > 0) return;
  TellListeners(FClientAccessors,
                [&](IRelationListener* listener) { listener->RecordChanged(RecordNo); });
}

void TBdxRelation::NotifyRelationChanged() {
  if (FNotificationDisableCount > 0) return;
  TellListeners(FClientAccessors, [](IRelationListener* listener) { listener->RelationChanged(); });
}

void TBdxRelation::NotifyRelationEmptied() {
  if (FNotificationDisableCount > 0) return;
  TellListeners(FClientAccessors, [](IRelationListener* listener) { listener->RelationEmptied(); });
}

bool TBdxRelation::NotifyCanRemoveIndex(int IndexNo) {
  // With no listeners the answer is true. Every listener is still asked after one has cleared the
  // flag, and any single refusal makes the answer false.
  bool allowed = true;
  TellListeners(FClientAccessors,
                [&](IRelationListener* listener) { listener->CanRemoveIndex(IndexNo, allowed); });
  return allowed;
}

void TBdxRelation::NotifyIndexRemoved(int IndexNo) {
  // Listeners are told after removal without regard to the disable count.
  TellListeners(FClientAccessors,
                [&](IRelationListener* listener) { listener->IndexRemoved(IndexNo); });
}

}  // namespace brindex
