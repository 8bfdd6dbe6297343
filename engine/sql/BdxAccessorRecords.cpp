// The record side of an accessor: typed reads of the current record, memo and blob
// transfer, the edit state with its write path through the relation, searching by key and
// the bookmark list.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "BdxAccessor.h"
#include "BdxCollation.h"
#include "BdxColumnDef.h"
#include "qwMemory.h"

namespace brindex {

namespace {

constexpr int16_t kTransferActive = -55;
constexpr int16_t kNoTransfer = -56;

// UTF-16 text as little-endian bytes, the form a wide memo travels in as a blob.
std::string WideBytes(const std::u16string& Text) {
  std::string bytes(Text.size() * 2, '\0');
  for (size_t i = 0; i < Text.size(); ++i) {
    TqwMemory::WriteUInt16(reinterpret_cast<uint8_t*>(bytes.data()), i * 2, Text[i]);
  }
  return bytes;
}

// The text of a pending memo value: a wide memo as it is, an 8-bit one decoded with the
// column's code page.
std::u16string PendingText(const TBdxRelation& Relation, const TBdxBlobData& Pending) {
  const TBdxColumnDef& column = Relation.GetColumnDef(Pending.FieldNo);
  if (column.ColumnType() == ctWideMemo) return Pending.WideData;
  return TBdxCollation::Get(column.CollationName()).Decode(Pending.AnsiData);
}

}  // namespace

// Field numbers are 1-based and valid from 1 up to the column count inclusive. Anything else
// records error 83 with the number as its argument and returns that result. A valid field returns
// 0, so callers can test the result with a plain if.
int16_t TBdxAccessor::CheckFieldNo(int FieldNo) {
  if (FieldNo < 1 || FieldNo > FRelation->GetColumnCount()) {
    return FRelation->Services().SetLastError(83, FormatArgs{std::to_string(FieldNo)});
  }
  return 0;
}

// This is the shared reply of every setter that is called while the accessor is in browse state.
int16_t TBdxAccessor::NotEditing() {
  return FRelation->Services().SetLastError(181);
}

// Pending memo and blob values count only while an edit or append is open and the accessor still
// stands on the work record; once it moves away, reads see the stored data again. During an append
// both FRecordNo and FWorkRecordNo are 0, so the new record's pending values are visible.
const TBdxBlobData* TBdxAccessor::FindPendingBlob(int FieldNo) const {
  if (FEditState == esBrowse || FRecordNo != FWorkRecordNo) return nullptr;
  for (const TBdxBlobData& item : FPendingBlobs) {
    if (item.FieldNo == FieldNo) return &item;
  }
  return nullptr;
}

// An existing entry is overwritten in place, so each field has at most one pending entry. Both
// strings are replaced, so setting an 8-bit value drops an earlier wide one and the other way
// round. Only a field seen for the first time is appended.
void TBdxAccessor::SetPendingBlob(int FieldNo, std::string Ansi, std::u16string Wide) {
  for (TBdxBlobData& item : FPendingBlobs) {
    if (item.FieldNo == FieldNo) {
      item.AnsiData = std::move(Ansi);
      item.WideData = std::move(Wide);
      return;
    }
  }
  FPendingBlobs.push_back(TBdxBlobData{FieldNo, std::move(Ansi), std::move(Wide)});
}

// EndEdit is called only when Edit took the lock; appends never set FEditLocked. This also drops
// any unfinished set-blob transfer and all pending values. FRecordNo and FCurrentValid are left
// alone, and callers set them afterwards.
void TBdxAccessor::ClearEdit() {
  if (FEditLocked) {
    FRelation->EndEdit(FWorkRecordNo);
    FEditLocked = false;
  }
  FEditState = esBrowse;
  FWorkRecordNo = -1;
  FPendingBlobs.clear();
  FSetBlobField = 0;
  FSetBlobData.clear();
}

// --- Reads ---------------------------------------------------------------------------------

int16_t TBdxAccessor::GetAsString(int FieldNo, std::u16string& Text) {
  // The output is cleared first, so every error return leaves it empty.
  Text.clear();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  try {
    // Columns that are not memo or blob columns are converted by the relation straight from the
    // record. Store columns first look for a pending value, then fall back to the stored data.
    if (!IsStoreColumnType(type)) {
      Text = FRelation->GetAsStringW(record, FieldNo);
      return 0;
    }
    if (const TBdxBlobData* pending = FindPendingBlob(FieldNo)) {
      Text = PendingText(*FRelation, *pending);
    } else if (type == ctBlob) {
      std::string bytes;
      if (int16_t r = FRelation->ReadBlobData(record, FieldNo, bytes); r < 0) return r;
      Text = TBdxCollation::Get(u"").Decode(bytes);
    } else if (int16_t r = FRelation->ReadMemoText(record, FieldNo, Text); r < 0) {
      return r;
    }
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
  // The result is 1 when text was found and 0 when the value is empty; negative values are errors.
  return Text.empty() ? 0 : 1;
}

// Only ctMemo and ctBlob columns are accepted, and a negative MaxLength means no limit.
// ReadMemoString receives the limit itself, but blob reads and pending values do not, so the
// resize below applies it in every case. For example, MaxLength 3 on "abcdef" gives "abc".
int16_t TBdxAccessor::GetMemo(int FieldNo, std::string& Text, int32_t MaxLength) {
  Text.clear();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  // The type is checked before the record is fetched, so a wrong column type reports 169 even when
  // there is no current record.
  if (type != ctMemo && type != ctBlob) return FRelation->Services().SetLastError(169);
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  if (const TBdxBlobData* pending = FindPendingBlob(FieldNo)) {
    Text = pending->AnsiData;
  } else {
    int16_t r = type == ctMemo ? FRelation->ReadMemoString(record, FieldNo, Text, MaxLength)
                               : FRelation->ReadBlobData(record, FieldNo, Text);
    if (r < 0) return r;
  }
  if (MaxLength >= 0 && Text.size() > static_cast<size_t>(MaxLength)) Text.resize(MaxLength);
  return 0;
}

int16_t TBdxAccessor::GetWideMemo(int FieldNo, std::u16string& Text) {
  Text.clear();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  // A ctMemo column is accepted as well. Its pending 8-bit value is decoded with the column's code
  // page through PendingText.
  if (type != ctWideMemo && type != ctMemo) return FRelation->Services().SetLastError(169);
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  if (const TBdxBlobData* pending = FindPendingBlob(FieldNo)) {
    Text = PendingText(*FRelation, *pending);
    return 0;
  }
  try {
    // std::min turns any non-negative result of ReadMemoText into 0. Success is therefore always
    // 0, unlike GetAsString, which reports 1 for non-empty text.
    return std::min<int16_t>(FRelation->ReadMemoText(record, FieldNo, Text), 0);
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
}

// Raw bytes are returned for any store column. Memo and blob values come as they are, and a wide
// memo comes as two bytes per unit through WideBytes, whether the value is pending or stored.
int16_t TBdxAccessor::GetBlob(int FieldNo, std::string& Data) {
  Data.clear();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  if (!IsStoreColumnType(type)) return FRelation->Services().SetLastError(168);
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  if (const TBdxBlobData* pending = FindPendingBlob(FieldNo)) {
    Data = type == ctWideMemo ? WideBytes(pending->WideData) : pending->AnsiData;
    return 0;
  }
  // Store types other than ctMemo and ctBlob fall through to ReadBlobDataWide below.
  if (type == ctMemo) return std::min<int16_t>(FRelation->ReadMemoString(record, FieldNo, Data), 0);
  if (type == ctBlob) return std::min<int16_t>(FRelation->ReadBlobData(record, FieldNo, Data), 0);
  std::u16string wide;
  if (int16_t r = FRelation->ReadBlobDataWide(record, FieldNo, wide); r < 0) return r;
  Data = WideBytes(wide);
  return 0;
}

// The whole value is copied into FGetBlobData once, and GetBlobChunk reads only from this copy, so
// later edits do not change an open transfer. Only one get transfer can be open at a time, and
// DoneGetBlob must end it before the next InitGetBlob.
int16_t TBdxAccessor::InitGetBlob(int FieldNo) {
  if (FGetBlobActive) return kTransferActive;
  int16_t r = GetBlob(FieldNo, FGetBlobData);
  if (r < 0) return r;
  FGetBlobActive = true;
  return 0;
}

int32_t TBdxAccessor::GetBlobChunk(int32_t Offset, void* Buffer, int32_t Size) {
  if (!FGetBlobActive) return kNoTransfer;
  if (Offset < 0 || Size < 0) return FRelation->Services().SetLastError(87);
  // An offset at or past the end yields 0 bytes, which ends a caller's read loop. For example,
  // with a 10-byte value, Offset 8 and Size 4 give count = min(4, 2) = 2, so bytes 8 and 9 are
  // copied.
  if (static_cast<size_t>(Offset) >= FGetBlobData.size()) return 0;
  const size_t count = std::min(static_cast<size_t>(Size), FGetBlobData.size() - Offset);
  std::memcpy(Buffer, FGetBlobData.data() + Offset, count);
  return static_cast<int32_t>(count);
}

int16_t TBdxAccessor::DoneGetBlob() {
  if (!FGetBlobActive) return kNoTransfer;
  FGetBlobActive = false;
  // Swapping with an empty string releases the buffer's capacity, which clear() alone would keep.
  std::string().swap(FGetBlobData);
  return 0;
}

// The size is in bytes, matching GetBlob, so a pending wide memo counts two bytes per unit. For
// stored values, ctMemo asks GetMemoLength and every other store type asks GetBlobLength.
int32_t TBdxAccessor::GetBlobSize(int FieldNo) {
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  if (!IsStoreColumnType(type)) return FRelation->Services().SetLastError(168);
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  if (const TBdxBlobData* pending = FindPendingBlob(FieldNo)) {
    return static_cast<int32_t>(type == ctWideMemo ? pending->WideData.size() * 2
                                                   : pending->AnsiData.size());
  }
  return type == ctMemo ? FRelation->GetMemoLength(record, FieldNo)
                        : FRelation->GetBlobLength(record, FieldNo);
}

// The field goes to the relation without any check of its column type.
int32_t TBdxAccessor::GetBlobType(int FieldNo) {
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  return FRelation->GetBlobType(record, FieldNo);
}

// Only the record image is passed to the relation. FPendingBlobs is not consulted here, unlike in
// GetAsString or GetBlob.
int16_t TBdxAccessor::GetValue(int FieldNo, TBdxDataValue& Value) {
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  try {
    FRelation->GetValue(record, FieldNo, Value);
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
  return 0;
}

int16_t TBdxAccessor::GetFieldValue(int FieldNo, int GenericType, void* Buffer,
                                    int32_t BufferLength, int32_t& Indicator) {
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  return FRelation->GetRecordField(record, FieldNo, GenericType, Buffer, BufferLength, Indicator);
}

// The outputs start as 0 and null, so an error return leaves defined values. A small int is
// sign-extended, so -5 stays -5; byte and enum values are zero-extended, so 200 stays 200; a
// boolean becomes 0 or 1. Any other type records error 162 with the field name.
int16_t TBdxAccessor::GetLongValue(int FieldNo, int32_t& Value, bool& IsNull) {
  Value = 0;
  IsNull = true;
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  bool present = false;
  switch (FRelation->GetColumnDef(FieldNo).ColumnType()) {
    case ctInteger:
    case ctRecordId:
      present = FRelation->GetInt32(record, FieldNo, Value);
      break;
    case ctLink:
      present = FRelation->GetLink(record, FieldNo, Value);
      break;
    case ctSmallInt: {
      int16_t v = 0;
      present = FRelation->GetInt16(record, FieldNo, v);
      Value = v;
      break;
    }
    case ctByte:
    case ctEnum: {
      uint8_t v = 0;
      present = FRelation->GetUInt8(record, FieldNo, v);
      Value = v;
      break;
    }
    case ctBoolean: {
      bool v = false;
      present = FRelation->GetBoolean(record, FieldNo, v);
      Value = v ? 1 : 0;
      break;
    }
    default:
      return FRelation->Services().SetLastError(162, FormatArgs{FRelation->GetFieldName(FieldNo)});
  }
  // IsNull follows the getter's result: false from the getter means the field holds no value.
  IsNull = !present;
  return 0;
}

// This throws instead of returning a code. The offset must leave four bytes inside the record
// size: with a size of 100, offset 96 passes and offset 97 throws.
int32_t TBdxAccessor::ReadInt32(int32_t Offset) {
  const uint8_t* record = GetRecordPtr();
  if (Offset < 0 || Offset + 4 > FRelation->GetRecordSize()) {
    throw EBdxEngine(43, FormatArgs{std::to_string(Offset)});
  }
  return TqwMemory::ReadInt32(record, static_cast<size_t>(Offset));
}

// --- Edit state and the write path --------------------------------------------------------------

int16_t TBdxAccessor::Edit() {
  // Calling Edit again on the record already being edited does nothing. Any other open edit or
  // append is refused with 87.
  if (FEditState == esEdit && FWorkRecordNo == FRecordNo) return 0;
  if (FEditState != esBrowse) return FRelation->Services().SetLastError(87);
  if (FRecordNo < 1 || FRecordDeleted) return FRelation->Services().SetLastError(182);
  if (FRelation->GetReadOnly()) {
    return FRelation->Services().SetLastError(160, FormatArgs{FRelation->GetName()});
  }
  // If CheckEdit fails, the method returns before FEditLocked is set, so nothing needs releasing.
  int16_t result = FRelation->CheckEdit(FRecordNo, this);
  if (result < 0) return result;
  // The record as it is stored now: another user may have changed it since it was read.
  result = FRelation->ReadRecord(FRecordNo, FWorkBuffer.data());
  // CheckEdit has already admitted this edit, so a failed read must release it with EndEdit before
  // returning.
  if (result < 0) {
    FRelation->EndEdit(FRecordNo);
    return result;
  }
  FEditLocked = true;
  // FOriginalBuffer keeps the image read at Edit, and Post hands it to ReplaceRecord together with
  // the changed work buffer.
  FOriginalBuffer = FWorkBuffer;
  FCurrentBuffer = FWorkBuffer;
  FCurrentValid = true;
  FWorkRecordNo = FRecordNo;
  FEditState = esEdit;
  FPendingBlobs.clear();
  return 0;
}

int16_t TBdxAccessor::Append() {
  if (FEditState != esBrowse) return FRelation->Services().SetLastError(87);
  if (FRelation->GetReadOnly()) {
    return FRelation->Services().SetLastError(160, FormatArgs{FRelation->GetName()});
  }
  // The second argument is true when the relation has a record-id column. Cancel later gives that
  // id back through CancelAutoNum.
  int16_t result = FRelation->InitRecord(FWorkBuffer.data(), FRelation->RecordIdFieldNo() > 0);
  if (result < 0) return result;
  // The current record is remembered so Cancel can return to it. A deleted record cannot be
  // revisited, so it is saved as -1.
  FSavedRecordNo = FRecordDeleted ? -1 : FRecordNo;
  FPendingBlobs.clear();
  // Record number 0 marks the unsaved new record. FindPendingBlob relies on FRecordNo and
  // FWorkRecordNo both being 0 to show its pending values.
  FWorkRecordNo = 0;
  FEditState = esAppend;
  FRecordNo = 0;
  FSequenceNo = -2;
  FRecordDeleted = false;
  FCurrentValid = false;
  return 0;
}

int16_t TBdxAccessor::AppendDuplicate() {
  if (FEditState != esBrowse) return FRelation->Services().SetLastError(87);
  if (FRecordNo < 1 || FRecordDeleted) return FRelation->Services().SetLastError(182);
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  std::vector<uint8_t> copy(record, record + FWorkBuffer.size());
  // The copy gets stored values of its own: the memo and blob chains are not shared.
  TBdxBlobDataList blobs;
  for (int field = 1; field <= FRelation->GetColumnCount(); ++field) {
    const int16_t type = FRelation->GetColumnDef(field).ColumnType();
    if (!IsStoreColumnType(type)) continue;
    TBdxBlobData item;
    item.FieldNo = field;
    int16_t r = type == ctMemo   ? FRelation->ReadMemoString(copy.data(), field, item.AnsiData)
                : type == ctBlob ? FRelation->ReadBlobData(copy.data(), field, item.AnsiData)
                                 : FRelation->ReadBlobDataWide(copy.data(), field, item.WideData);
    if (r < 0) return r;
    // Setting the block reference to 0 detaches the copy from the source's chain. The value itself
    // travels as a pending entry and is written anew at Post.
    FRelation->SetBlockIdx(copy.data(), field, 0);
    blobs.push_back(std::move(item));
  }
  // Append initialises the work buffer, and may assign a new record id, before the copy overwrites
  // it. The new id is therefore read first and written back into the copied image; otherwise the
  // duplicate would carry the source's id.
  int16_t result = Append();
  if (result < 0) return result;
  const int idField = FRelation->RecordIdFieldNo();
  int32_t newId = idField > 0 ? FRelation->GetRecordId(FWorkBuffer.data()) : 0;
  FWorkBuffer = std::move(copy);
  if (idField > 0) FRelation->SetRecordId(FWorkBuffer.data(), newId);
  // These are assigned only after Append, because Append clears FPendingBlobs.
  FPendingBlobs = std::move(blobs);
  return 0;
}

int16_t TBdxAccessor::SetWorkRecord(const uint8_t* Record) {
  if (FEditState == esBrowse) return NotEditing();
  // The caller's image overwrites every byte, then each store column gets its previous block
  // reference back from this copy. Memo and blob chains can therefore change only through pending
  // values.
  std::vector<uint8_t> references = FWorkBuffer;
  std::memcpy(FWorkBuffer.data(), Record, FWorkBuffer.size());
  for (int field = 1; field <= FRelation->GetColumnCount(); ++field) {
    if (IsStoreColumnType(FRelation->GetColumnDef(field).ColumnType())) {
      FRelation->SetBlockIdx(FWorkBuffer.data(), field,
                             FRelation->GetBlockIdx(references.data(), field));
    }
  }
  return 0;
}

int32_t TBdxAccessor::AppendRecord(const uint8_t* Record, const TBdxBlobDataList* Blobs) {
  if (FRelation->GetReadOnly()) {
    return FRelation->Services().SetLastError(160, FormatArgs{FRelation->GetName()});
  }
  // Record is copied into a local buffer of the work buffer's size before the relation sees it.
  // The edit state is not involved.
  std::vector<uint8_t> image(Record, Record + FWorkBuffer.size());
  return FRelation->AppendRecord(image.data(), Blobs);
}

int16_t TBdxAccessor::Post() {
  if (FEditState == esBrowse) return FRelation->Services().SetLastError(181);
  // An unfinished set-blob transfer is applied first, so its data joins the pending values before
  // the write. DoneSetBlob's result is not checked.
  if (FSetBlobField != 0) DoneSetBlob();
  if (FEditState == esAppend) {
    // BerechneFormeln runs with both the appending and updating flags before the record is
    // written. If it fails, the edit stays open.
    int16_t result = FRelation->BerechneFormeln(FWorkBuffer.data(), clpAppending | clpUpdating);
    if (result < 0) return result;
    int32_t recNo = FRelation->AppendRecord(FWorkBuffer.data(), &FPendingBlobs);
    // When the append fails, the edit state, work buffer and pending values are kept, so the
    // caller can retry Post or Cancel.
    if (recNo < 0) return static_cast<int16_t>(recNo);
    // After a successful append the accessor stands on the new record, and its cached image, index
    // information and bookmark position are invalidated.
    ClearEdit();
    FRecordNo = recNo;
    FRecordDeleted = false;
    FCurrentValid = false;
    FIndexInfoValid = false;
    FBookmarkPos = -1;
    // The sequence number equals the record number only while PlainRecordOrderNow holds; otherwise
    // -1 leaves it unknown.
    FSequenceNo = PlainRecordOrderNow() ? recNo : -1;
    if (FAccessType != tatIndex) ComputeIndexInfo();
    return 0;
  }
  if (FWorkRecordNo < 1) {
    // The record was deleted while it was being edited.
    ClearEdit();
    return FRelation->Services().SetLastError(19);
  }
  int16_t result = FRelation->BerechneFormeln(FWorkBuffer.data(), clpUpdating);
  if (result < 0) return result;
  // ReplaceRecord receives the edited image, the image read at Edit and the pending values. If it
  // fails, the edit stays open.
  result = FRelation->ReplaceRecord(FWorkBuffer.data(), FOriginalBuffer.data(), FWorkRecordNo,
                                    &FPendingBlobs);
  if (result < 0) return result;
  FRecordNo = FWorkRecordNo;
  ClearEdit();
  FCurrentValid = false;
  // Under index access the changed record may sit elsewhere in key order, so index information and
  // the sequence number are recomputed later.
  if (FAccessType == tatIndex) {
    FIndexInfoValid = false;
    FSequenceNo = -1;
  }
  return 0;
}

int16_t TBdxAccessor::Cancel() {
  if (FEditState == esBrowse) return 0;
  // An unfinished set-blob transfer is dropped without being applied.
  if (FSetBlobField != 0) {
    FSetBlobField = 0;
    FSetBlobData.clear();
  }
  if (FEditState == esAppend) {
    // This returns the record id that InitRecord assigned during Append.
    if (FRelation->RecordIdFieldNo() > 0) {
      FRelation->CancelAutoNum(FRelation->GetRecordId(FWorkBuffer.data()));
    }
    ClearEdit();
    // FRecordNo is still 0 when the accessor has not moved since Append. It then goes back to the
    // record saved by Append if that number is within the record count, else to the beginning. For
    // example, a saved 7 with 5 records left goes to ToBoT.
    if (FRecordNo == 0) {
      if (FSavedRecordNo > 0 && FSavedRecordNo <= FRelation->GetRecordCount()) {
        GotoRecord(FSavedRecordNo);
      } else {
        ToBoT();
      }
    }
    return 0;
  }
  ClearEdit();
  FCurrentValid = false;
  return 0;
}

int16_t TBdxAccessor::DeleteRecord() {
  // An unsaved append is discarded through Cancel rather than deleted.
  if (FEditState == esAppend && FRecordNo == 0) return Cancel();
  if (FRecordNo < 1 || FRecordDeleted) return FRelation->Services().SetLastError(182);
  // Deleting the record under edit first drops its pending changes and releases its edit lock.
  if (FEditState == esEdit) ClearEdit();
  const uint8_t* record = nullptr;
  if (int16_t r = GetRecordPtr(record)) return r;
  std::vector<uint8_t> image(record, record + FCurrentBuffer.size());
  return FRelation->DeleteRecord(image.data(), FRecordNo);
}

int16_t TBdxAccessor::SetValue(int FieldNo, const TBdxDataValue& Value,
                               const TBdxDataType* ValueType) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  try {
    FRelation->SetValue(FWorkBuffer.data(), FieldNo, Value, ValueType);
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
  return 0;
}

int16_t TBdxAccessor::PutFieldValue(int FieldNo, const void* Buffer, int32_t Length, bool IsNull) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const TBdxColumnDef& column = FRelation->GetColumnDef(FieldNo);
  // Memo and blob columns cannot take raw bytes here and are refused with 162 plus the column
  // name; they are set through SetMemo, SetBlob or the set-blob transfer.
  if (IsStoreColumnType(column.ColumnType()))
    return FRelation->Services().SetLastError(162, FormatArgs{column.Name()});
  if (IsNull) {
    FRelation->SetNull(FWorkBuffer.data(), FieldNo);
    return 0;
  }
  // The value may be at most the column size. For example, with size 10 and length 4, four bytes
  // are copied and the remaining six stay zero from the memset.
  if (Length < 0 || Length > column.Size())
    return FRelation->Services().SetLastError(43, FormatArgs{std::to_string(Length)});
  uint8_t* field = FWorkBuffer.data() + column.Position();
  std::memset(field, 0, static_cast<size_t>(column.Size()));
  std::memcpy(field, Buffer, static_cast<size_t>(Length));
  if (column.HasNullByte()) {
    // The column's null byte follows its value: mark the value present.
    std::vector<uint8_t> probe(FWorkBuffer);
    FRelation->SetNull(probe.data(), FieldNo);
    const size_t at = static_cast<size_t>(column.Position() + column.Size());
    if (at < FWorkBuffer.size() && probe[at] != FWorkBuffer[at]) FWorkBuffer[at] = 0;
  }
  return 0;
}

int16_t TBdxAccessor::SetAsStringA(int FieldNo, const std::string& Value) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  // Memo and blob columns take the 8-bit string as it is. A wide memo first has it decoded through
  // TBdxCollation.
  if (type == ctMemo || type == ctBlob) return SetMemo(FieldNo, Value);
  if (type == ctWideMemo) {
    return SetWideMemo(FieldNo, TBdxCollation::Get(u"").Decode(Value));
  }
  try {
    FRelation->SetAsStringA(FWorkBuffer.data(), FieldNo, Value);
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
  return 0;
}

int16_t TBdxAccessor::SetAsStringW(int FieldNo, const std::u16string& Value) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const TBdxColumnDef& column = FRelation->GetColumnDef(FieldNo);
  if (column.ColumnType() == ctWideMemo) return SetWideMemo(FieldNo, Value);
  if (column.ColumnType() == ctMemo || column.ColumnType() == ctBlob) {
    // The wide text is encoded with the column's own code page before it is stored as an 8-bit
    // pending value.
    return SetMemo(FieldNo, TBdxCollation::Get(column.CollationName()).Encode(Value));
  }
  try {
    FRelation->SetAsStringW(FWorkBuffer.data(), FieldNo, Value);
  } catch (const std::exception& error) {
    return FRelation->Services().SetLastError(error);
  }
  return 0;
}

int16_t TBdxAccessor::SetNull(int FieldNo) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  if (IsStoreColumnType(FRelation->GetColumnDef(FieldNo).ColumnType())) {
    // For a store column, null means an empty pending value in both strings, which replaces the
    // stored value at Post.
    SetPendingBlob(FieldNo, {}, {});
    return 0;
  }
  FRelation->SetNull(FWorkBuffer.data(), FieldNo);
  return 0;
}

int16_t TBdxAccessor::SetMemo(int FieldNo, const std::string& Text) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  // A wide memo given 8-bit text decodes it and continues through SetWideMemo, which also repeats
  // the edit and field checks.
  if (type == ctWideMemo) return SetWideMemo(FieldNo, TBdxCollation::Get(u"").Decode(Text));
  if (type != ctMemo && type != ctBlob) return FRelation->Services().SetLastError(169);
  SetPendingBlob(FieldNo, Text, {});
  return 0;
}

int16_t TBdxAccessor::SetWideMemo(int FieldNo, const std::u16string& Text) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const TBdxColumnDef& column = FRelation->GetColumnDef(FieldNo);
  // A ctMemo column given wide text keeps it encoded with the column's code page.
  if (column.ColumnType() == ctMemo) {
    SetPendingBlob(FieldNo, TBdxCollation::Get(column.CollationName()).Encode(Text), {});
    return 0;
  }
  if (column.ColumnType() != ctWideMemo) return FRelation->Services().SetLastError(169);
  SetPendingBlob(FieldNo, {}, Text);
  return 0;
}

int16_t TBdxAccessor::SetBlob(int FieldNo, const std::string& Data) {
  if (FEditState == esBrowse) return NotEditing();
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  const int16_t type = FRelation->GetColumnDef(FieldNo).ColumnType();
  if (!IsStoreColumnType(type)) return FRelation->Services().SetLastError(168);
  if (type == ctWideMemo) {
    // Each pair of bytes becomes one UTF-16 unit, and an odd trailing byte is dropped: 5 bytes
    // give 2 units.
    std::u16string wide(Data.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = TqwMemory::ReadUInt16(reinterpret_cast<const uint8_t*>(Data.data()), i * 2);
    }
    SetPendingBlob(FieldNo, {}, std::move(wide));
  } else {
    SetPendingBlob(FieldNo, Data, {});
  }
  return 0;
}

// The transfer state is checked before the field number. Chunks collect in FSetBlobData until
// DoneSetBlob or Post applies them through SetBlob; Cancel and ClearEdit discard them.
int16_t TBdxAccessor::InitSetBlob(int FieldNo) {
  if (FEditState == esBrowse) return NotEditing();
  if (FSetBlobField != 0) return kTransferActive;
  if (int16_t r = CheckFieldNo(FieldNo)) return r;
  if (!IsStoreColumnType(FRelation->GetColumnDef(FieldNo).ColumnType())) {
    return FRelation->Services().SetLastError(168);
  }
  FSetBlobField = FieldNo;
  FSetBlobData.clear();
  return 0;
}

int16_t TBdxAccessor::SetBlobChunk(const void* Buffer, int32_t Size) {
  if (FSetBlobField == 0) return kNoTransfer;
  if (Size < 0) return FRelation->Services().SetLastError(87);
  // Chunks are appended in call order; there is no offset, so they must arrive in sequence.
  FSetBlobData.append(static_cast<const char*>(Buffer), static_cast<size_t>(Size));
  return 0;
}

int16_t TBdxAccessor::DoneSetBlob() {
  if (FSetBlobField == 0) return kNoTransfer;
  const int field = FSetBlobField;
  // The transfer is closed before SetBlob runs, so it ends even when SetBlob fails. The clear
  // after the move makes sure the member is empty.
  FSetBlobField = 0;
  std::string data = std::move(FSetBlobData);
  FSetBlobData.clear();
  return SetBlob(field, data);
}

int16_t TBdxAccessor::WriteInt32(int32_t Offset, int32_t Value) {
  if (FEditState == esBrowse) return NotEditing();
  // The four-byte bound is the same as in ReadInt32, but it is checked against the work buffer,
  // and a violation returns an error instead of throwing.
  if (Offset < 0 || Offset + 4 > static_cast<int32_t>(FWorkBuffer.size())) {
    return FRelation->Services().SetLastError(43, FormatArgs{std::to_string(Offset)});
  }
  TqwMemory::WriteInt32(FWorkBuffer.data(), static_cast<size_t>(Offset), Value);
  return 0;
}

// --- Searching ------------------------------------------------------------------------------

int32_t TBdxAccessor::LocateRecord(int IndexNo, const uint8_t* SearchRecord, bool Move) {
  // The accessor moves only on a positive record number; 0 or a negative result is returned
  // unchanged.
  int32_t recNo = FRelation->LocateRecord(SearchRecord, IndexNo);
  if (recNo > 0 && Move) GotoRecord(recNo);
  return recNo;
}

int32_t TBdxAccessor::LocateRecord2(int IndexNo, const std::u16string& Key, char16_t Separator,
                                    bool Move) {
  int16_t result = FRelation->CheckIndexOpen(IndexNo);
  if (result < 0) return result;
  // Three buffers of the index's key size hold the lower key, the upper key and the entry that
  // FindSortInfo finds.
  const size_t size = static_cast<size_t>(FRelation->GetIndexFile(IndexNo)->IndSize());
  std::vector<uint8_t> lower(size), upper(size), found(size);
  // The same Key is converted twice, with 1 and with INT32_MAX as the second argument, into the
  // lower and the upper key.
  if ((result = FRelation->StringToIndex(IndexNo, 1, Separator, Key, lower.data())) < 0) {
    return result;
  }
  if ((result = FRelation->StringToIndex(IndexNo, INT32_MAX, Separator, Key, upper.data())) < 0) {
    return result;
  }
  result = FRelation->FindSortInfo(IndexNo, lower.data(), found.data());
  // A result of 0 or below from FindSortInfo is passed straight back to the caller.
  if (result <= 0) return result;
  // A nonzero reply means the found entry lies outside the lower and upper keys, so the method
  // reports 0 and does not move.
  if (FRelation->TestFilterRange(IndexNo, lower.data(), upper.data(), found.data(), 0) != 0) {
    return 0;
  }
  // The record number is read from the first four bytes of the found entry.
  const int32_t recNo = TqwMemory::ReadInt32(found.data(), 0);
  if (Move) GotoRecord(recNo);
  return recNo;
}

int16_t TBdxAccessor::FindFirstCommonRecord(TBdxAccessor& Other) {
  // The search starts at the current record when it is valid, otherwise it advances with Next. It
  // stops at the first record number present in Other's bookmarks; a nonzero result from Next ends
  // the search and is returned.
  int16_t result = FRecordNo > 0 && !FRecordDeleted ? 0 : Next();
  while (result == 0) {
    if (Other.FBookmarks.Find(FRecordNo) >= 0) return 0;
    result = Next();
  }
  return result;
}

// Non-positive record numbers are dropped, and the rest keep the given order. The bookmark
// position is reset, and under bookmark access the sequence number becomes unknown.
void TBdxAccessor::SetBookmarks(const std::vector<int32_t>& Bookmarks) {
  FBookmarks.Clear();
  for (int32_t recNo : Bookmarks) {
    if (recNo > 0) FBookmarks.Append(recNo);
  }
  FBookmarkPos = -1;
  if (FAccessType == tatBookmarks && FRecordNo != 0) FSequenceNo = -1;
}

// Unlike SetBookmarks, this leaves the bookmark position and sequence number unchanged.
void TBdxAccessor::AppendBookmarks(const std::vector<int32_t>& Bookmarks) {
  for (int32_t recNo : Bookmarks) {
    if (recNo > 0) FBookmarks.Append(recNo);
  }
}

void TBdxAccessor::IntersectBookmarks(const std::vector<int32_t>& Bookmarks) {
  // The accessor's own order is kept, filtered by membership in the given list. For example, mine
  // [5,3,9] with given [9,5] gives [5,9]. SetBookmarks then resets the position.
  std::unordered_set<int32_t> keep(Bookmarks.begin(), Bookmarks.end());
  std::vector<int32_t> result;
  for (int32_t pos = FBookmarks.FindFirst(); pos >= 0; pos = FBookmarks.FindNext(pos)) {
    if (keep.count(FBookmarks.GetItem(pos))) result.push_back(FBookmarks.GetItem(pos));
  }
  SetBookmarks(result);
}

int16_t TBdxAccessor::SortBookmarks(const std::u16string& OrderText) {
  std::vector<int32_t> list;
  list.reserve(static_cast<size_t>(FBookmarks.Count()));
  for (int32_t pos = FBookmarks.FindFirst(); pos >= 0; pos = FBookmarks.FindNext(pos)) {
    list.push_back(FBookmarks.GetItem(pos));
  }
  // The relation reorders the list in place by OrderText. If it fails, the bookmarks stay as they
  // were.
  int16_t result = FRelation->SortBookmarks(OrderText, list);
  if (result < 0) return result;
  SetBookmarks(list);
  return 0;
}

void TBdxAccessor::ExchangeBookmarks(TBdxAccessor& Other) {
  TBdxBookmarkList mine;
  // The swap goes through a temporary copy. Both positions are reset, and sequence numbers are
  // cleared only on accessors that use bookmark access.
  mine.CopyFrom(FBookmarks);
  FBookmarks.CopyFrom(Other.FBookmarks);
  Other.FBookmarks.CopyFrom(mine);
  FBookmarkPos = Other.FBookmarkPos = -1;
  if (FAccessType == tatBookmarks) FSequenceNo = -1;
  if (Other.FAccessType == tatBookmarks) Other.FSequenceNo = -1;
}

}  // namespace brindex
