// The dataset component: opening over a table handle, reading rows into record buffers,
// positions, bookmarks, field values decoded from the engine record, blobs through the
// blob cache, filters and the write path.
#include "BdxDataSet.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BdxBlobStream.h"
#include "BdxData.h"
#include "BdxDateTime.h"
#include "BdxErrors.h"
#include "BdxFields.h"
#include "DBError.h"
#include "qwText.h"

namespace brindex::bdxdataset {

using namespace dbframework;

namespace {

// The engine's value types (this unit's TBdxDataType is the components' enumeration).
using EngineValueType = brindex::TBdxDataType;

// A blob value, as stored and as cached: a signed 16-bit header b, then for b even
// (embedded) the data, for b odd (linked) the 16-bit length L of a file name and the L
// bytes of the name; the cache follows a linked value with the contents of its file.
bool IsLinkedBlob(const std::vector<uint8_t>& Bytes) {
  // A value is linked when the low bit of its first byte is set, which is the low bit of the
  // little-endian 16-bit header; a one-byte value never counts as linked.
  return Bytes.size() >= 2 && (Bytes[0] & 1) != 0;
}

// Header, length and name of a linked value (cut to the bytes there are).
size_t BlobLinkSize(const std::vector<uint8_t>& Bytes) {
  // A value too short to hold the 16-bit name length is returned whole; otherwise the size is four
  // header bytes plus the length in bytes 2 and 3 (low byte first), capped at the vector's size.
  // Example: FF FF 03 00 'a' 'b' 'c' 'x' gives 4 + 3 = 7, so the trailing 'x' (file contents in
  // the cache) is excluded.
  if (Bytes.size() < 4) return Bytes.size();
  return std::min(Bytes.size(), 4 + size_t(Bytes[2] | (Bytes[3] << 8)));
}

// The file name of a linked value (empty when the value is too short to hold one).
std::string_view BlobLinkName(const std::vector<uint8_t>& Bytes) {
  const size_t size = BlobLinkSize(Bytes);
  // A size of four or less means a zero-length or missing name, so an empty view is returned
  // rather than one past the header.
  if (size <= 4) return {};
  return {reinterpret_cast<const char*>(Bytes.data()) + 4, size - 4};
}

// Replaces a linked file's contents as a whole: written beside it, then renamed over it.
void WriteLinkedFile(const std::filesystem::path& File, const uint8_t* Data, size_t Size) {
  std::filesystem::path temporary = File;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    // Closing before testing the stream makes a failure while flushing show up in the stream state
    // as well as a failure while writing.
    out.close();
    if (!out) DatabaseErrorFmt("Cannot write linked blob file \"%s\"", File.string());
  }
  std::error_code error;
  std::filesystem::rename(temporary, File, error);
  // On a failed rename the temporary copy is removed (its own error ignored through the same
  // error_code) before the error is raised.
  if (error) {
    std::filesystem::remove(temporary, error);
    DatabaseErrorFmt("Cannot write linked blob file \"%s\"", File.string());
  }
}

// GetRecord and Locate compare engine results against this value to tell that the cursor moved off
// the table's end rather than that a call failed.
constexpr int32_t kNoRow = -11;
constexpr int kComponentVersion[3] = {6, 1, 13};
constexpr int kEngineVersion = 8102;  // the engine version the components are built with

// Offsets inside the record information that follows the calculated fields.
constexpr size_t kRecNoAt = 8, kFlagAt = 12, kIdAt = 13, kDeletedAt = 17, kInfoSize = 24;

int32_t ReadInt(const uint8_t* At) {
  int32_t value;
  // memcpy is used because the fields sit at unaligned offsets such as 13, where a direct int32
  // read is not allowed.
  std::memcpy(&value, At, 4);
  return value;
}

void WriteInt(uint8_t* At, int32_t Value) {
  std::memcpy(At, &Value, 4);
}

// The engine's value type of a column: the nullable or plain type whose size fits the
// column's buffer size.
const EngineValueType* ColumnType(const TBdxFieldDef& Def, int Level) {
  // Only the low byte of the column's engine type is the type code; the upper bits are dropped
  // before the lookup.
  auto code = static_cast<int16_t>(Def.EngineType & 0xFF);
  // The nullable variant is tried first, so when both variants have the buffer's size, the
  // nullable one is chosen.
  for (bool nullable : {true, false}) {
    const EngineValueType* type = GetDataType(code, nullable, Def.Size, Level);
    if (type && type->GetDataSize() == Def.BufferSize) return type;
  }
  // When neither variant matches the column's buffer size, the nullable type is returned anyway;
  // it can be null when GetDataType finds no type, which the callers check.
  return GetDataType(code, true, Def.Size, Level);
}

// The engine's change notice, passed to the dataset that holds the table handle.
void ChangeCallback(void*, int32_t SessHdl, int32_t TableHdl, int32_t DeletedId, int32_t MovedId) {
  // The engine passes session and table handles only; the lookup finds the dataset that owns that
  // table handle and forwards the ids to RecordsChanged.
  TBdxDatabase::WithDataSetOfHandle(
      SessHdl, TableHdl, [&](TBdxDataSet& DataSet) { DataSet.RecordsChanged(DeletedId, MovedId); });
}

// Days with 0001-01-01 as day 1, from the engine's day numbers (0001-01-01 is day 367).
constexpr int64_t kEngineDayOffset = 366;

}  // namespace

TBdxDataSet::TBdxDataSet(TComponent* AOwner) : TDataSet(AOwner), FFieldDefsBdx(FieldDefs()) {}

TBdxDataSet::~TBdxDataSet() = default;

// Worked value: 8102 / 1000 = 8, (8102 % 1000) / 100 = 1 and 8102 % 10 = 2, so the text is
// "6.1.13/8.1.2".
std::string TBdxDataSet::Version() {
  // "%d.%d.%d/%d.%d.%d": the component version, then the engine's split in three.
  const int parts[] = {kComponentVersion[0],  kComponentVersion[1],          kComponentVersion[2],
                       kEngineVersion / 1000, (kEngineVersion % 1000) / 100, kEngineVersion % 10};
  std::string text;
  for (size_t i = 0; i < std::size(parts); ++i) {
    // A '/' goes before the fourth part and a '.' between all others; nothing precedes the first.
    if (i > 0) text += i == 3 ? '/' : '.';
    text += std::to_string(parts[i]);
  }
  return text;
}

void TBdxDataSet::SetDatabaseName(const std::string& Value) {
  std::string name = Value;
  // One trailing backslash is dropped, so "C:\db\" and "C:\db" name the same database and the
  // early return below skips a needless reopen.
  if (!name.empty() && name.back() == '\\') name.pop_back();
  if (name == FDatabaseName) return;
  bool reopen = Active();
  // The database pointer is cleared after closing, since InternalClose releases the old database
  // through it; Database() then looks the new name up on the next use.
  Close();
  FDatabaseName = name;
  FDatabase = nullptr;
  if (reopen) Open();
}

TBdxDatabase& TBdxDataSet::Database() {
  // The database is found by name on first use and connected if it is not yet, so every caller
  // gets a connected database.
  if (!FDatabase) FDatabase = &TBdxDatabase::FindDatabase(FDatabaseName);
  if (!FDatabase->Connected()) FDatabase->Open();
  return *FDatabase;
}

int32_t TBdxDataSet::Check(const std::string& Context, int32_t Result) const {
  return CheckBdx(SessionHandle(), Context, Result);
}

// ---- opening and closing ---------------------------------------------------------------------

void TBdxDataSet::InternalOpen() {
  // The order matters: the handle must exist before the callback, the field definitions and the
  // record size can be read from it, and the record layout below depends on the record size and
  // the calculated fields size.
  FHandle = OpenTableHandle();
  FOutOfTable = ootBOT;
  FCanModify = FHandle->CanModify() > 0;
  FHandle->SetChangeCallback(ChangeCallback, nullptr);
  Database().RegisterClient(this);
  // A bookmark is the four-byte record id, read and written by GetBookmarkData and
  // SetBookmarkData.
  SetBookmarkSize(4);
  InitFields();
  FTableLevel = FHandle->GetRltnVersion();
  FValueTypes.assign(static_cast<size_t>(FFieldDefsBdx.Count()), nullptr);
  FRecordSize = Check("Opening dataset", FHandle->GetRecordSize());
  // Buffer layout: the engine record, then the calculated fields, then 24 bytes of record
  // information starting at b. Example: a 100-byte record with 16 bytes of calculated fields puts
  // the blob slot at 116, the relations value at 120, the record number at 124 and the buffer size
  // at 140.
  size_t b = static_cast<size_t>(FRecordSize) + CalcFieldsSize();
  SetCalcFieldsOffset(static_cast<size_t>(FRecordSize));
  FBlobOffset = b;
  FRelationsOffset = b + 4;
  FInfoOffset = b;  // record number at +8, flag +12, id +13, deleted +17
  SetRecordBufferSize(b + kInfoSize);
  FFieldBuffer.assign(512, 0);
  // -1 marks the filtered count as unknown; RecordCount counts again and stores it.
  FFilteredCount = -1;
  // A filter already sent to this handle is not sent again; InternalClose clears the flag, so a
  // reopened handle receives the filter.
  if (!FFilterUpdated) SendFilter();
}

void TBdxDataSet::InternalClose() {
  // The database is released before the handle is deleted, and the blob cache and free slots are
  // cleared together so no buffer keeps a slot index into an emptied cache.
  if (FDatabase) TBdxDatabase::ReleaseDatabase(*FDatabase, this);
  FDatabase = nullptr;
  FFieldBuffer.clear();
  FValueTypes.clear();
  FBlobCache.clear();
  FFreeSlots.clear();
  FHandle.reset();  // deletes the handle
  // Clearing the flag makes the next open send the filter to the new handle.
  FFilterUpdated = false;
}

void TBdxDataSet::InternalInitFieldDefs() {
  // The column count comes from the engine and fields are numbered from 1, matching FieldNo and
  // the engine's field numbers used by GetFieldSpec and SetBlob.
  FFieldDefsBdx.Clear();  // the framework's definitions, their twins, are cleared already
  FValueTypes.clear();
  // The dataset's code page starts at this default and becomes the first positive code page among
  // the columns, in field order.
  FCodePage = 1252;
  bool textSeen = false;
  int32_t count = Check("Reading field definitions", FHandle->GetNumFields());
  for (int32_t number = 1; number <= count; ++number) {
    TBdxFieldSpec spec;
    Check("Reading field definitions", FHandle->GetFieldSpec(number, spec));
    TBdxDataType type = EngineToBdxType(spec.EngineType);
    // Auto-increment columns are required only when option bit 0x40 is set; all other columns are
    // required when option bit 0x20 is clear.
    bool required = type == dtAutoInc ? (spec.Options & 0x40) != 0 : (spec.Options & 0x20) == 0;
    int size = 0;
    // Only string columns take their size from the engine; enum, link, relation and GUID columns
    // get fixed sizes, and all other types keep size 0.
    switch (type) {
      case dtString:
      case dtWideString:
        size = spec.Size;
        break;
      case dtEnum:
        size = 40;
        break;
      case dtLink:
        size = 255;
        break;
      case dtRelation:
        size = 8192;
        break;
      case dtGuid:
        size = 38;
        break;
      default:
        break;
    }
    TBdxFieldDef& def = FFieldDefsBdx.Add(spec.Name, type, size, required);
    def.FieldNo = def.InitialFieldNo = number;
    def.BufferPosition = spec.BufferPosition;
    def.BufferSize = spec.BufferSize;
    def.Options = spec.Options;
    def.EngineType = spec.EngineType;
    // Precision is kept only for float and time columns and is copied to the framework's
    // definition below.
    def.Precision = type == dtFloat || type == dtTime ? spec.Precision : 0;
    def.Specification = spec.Specification;
    def.CalcExpression = spec.Calculation;
    def.CodePage = spec.CodePage;
    if (spec.CodePage > 0 && !textSeen) {
      FCodePage = spec.CodePage;
      textSeen = true;
    }
    TFieldDef& twin = *def.Twin();
    twin.FieldNo = number;
    twin.Precision = def.Precision;
    if (spec.Options & 1) twin.Attributes |= faReadonly;  // calculated inside the engine
    // Auto-increment columns are also marked read-only in the framework, whatever their options
    // say.
    if (type == dtAutoInc) twin.Attributes |= faReadonly;
  }
}

std::unique_ptr<TField> TBdxDataSet::CreateFieldForDef(const TFieldDef& Def) {
  // String, wide string, large integer, blob and wide memo definitions get this unit's field
  // classes; all other types get the framework's default field.
  switch (Def.DataType) {
    case ftString:
      return std::make_unique<TBdxStringField>(Def.Size);
    case ftWideString:
      return std::make_unique<TBdxWideStringField>(Def.Size);
    case ftLargeint:
      return std::make_unique<TBdxLargeIntField>();
    case ftBlob:
    case ftWideMemo:
      return std::make_unique<TBdxBlobField>(Def.Size, Def.DataType);
    default:
      return TDataSet::CreateFieldForDef(Def);
  }
}

std::u16string TBdxDataSet::AnsiToText(std::string_view Bytes) const {
  return CodePageToUtf16(Bytes, FCodePage);
}

std::string TBdxDataSet::TextToAnsi(std::u16string_view Text) const {
  return Utf16ToCodePage(Text, FCodePage);
}

int TBdxDataSet::CodePageOf(const TField& Field) const {
  // Calculated fields (FieldNo below 1) and numbers past the definitions use the dataset's code
  // page.
  if (Field.FieldNo < 1 || Field.FieldNo > FFieldDefsBdx.Count()) return FCodePage;
  int codePage = FFieldDefsBdx[Field.FieldNo - 1].CodePage;
  // A column without its own positive code page falls back to the dataset's code page.
  return codePage > 0 ? codePage : FCodePage;
}

std::u16string TBdxDataSet::FieldAnsiToText(const TField& Field, std::string_view Bytes) const {
  return CodePageToUtf16(Bytes, CodePageOf(Field));
}

std::string TBdxDataSet::FieldTextToAnsi(const TField& Field, std::u16string_view Text) const {
  return Utf16ToCodePage(Text, CodePageOf(Field));
}

// ---- record buffers ----------------------------------------------------------------------------

int32_t TBdxDataSet::RecordId(TRecordBuffer Buffer) const {
  // A null buffer yields id 0, the same id a row that was never posted carries.
  return Buffer ? ReadInt(Buffer + FInfoOffset + kIdAt) : 0;
}

void TBdxDataSet::SetRecordId(TRecordBuffer Buffer, int32_t Id) {
  WriteInt(Buffer + FInfoOffset + kIdAt, Id);
}

int32_t& TBdxDataSet::SlotOf(TRecordBuffer Buffer) const {
  // Returns a reference into the buffer, so an assignment through it changes the slot stored in
  // that buffer.
  return *reinterpret_cast<int32_t*>(Buffer + FBlobOffset);
}

void TBdxDataSet::InitRecordBuffer(TRecordBuffer Buffer) {
  // -1 in both places means no blob cache slot and no relations value yet; DropCaches relies on a
  // negative slot meaning nothing to free.
  WriteInt(Buffer + FBlobOffset, -1);
  WriteInt(Buffer + FRelationsOffset, -1);
}

void TBdxDataSet::FreeRecordBuffer(TRecordBuffer Buffer) {
  // A buffer's blob slot goes back to the free list before the framework frees the buffer, so
  // slots are reused instead of left behind.
  DropCaches(Buffer);
}

void TBdxDataSet::DropCaches(TRecordBuffer Buffer) {
  // The slot is returned to the free list only when it is in range and still holds a cache, so a
  // buffer that was dropped twice does not put the same slot on the list twice.
  int32_t slot = ReadInt(Buffer + FBlobOffset);
  if (slot >= 0 && static_cast<size_t>(slot) < FBlobCache.size() && FBlobCache[size_t(slot)]) {
    FBlobCache[size_t(slot)].reset();
    FFreeSlots.push_back(slot);
  }
  WriteInt(Buffer + FBlobOffset, -1);
  WriteInt(Buffer + FRelationsOffset, -1);
}

void TBdxDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  // The old slot is released before clearing, since the memset below covers only the engine record
  // and the slot index would otherwise survive the reset.
  DropCaches(Buffer);
  // Only the engine record part is zeroed; calculated fields and record information beyond
  // FRecordSize are set separately.
  std::memset(Buffer, 0, static_cast<size_t>(FRecordSize));
  WriteInt(Buffer + FInfoOffset + kRecNoAt, 0);
  SetRecordId(Buffer, 0);
  Buffer[FInfoOffset + kDeletedAt] = 0;
}

void TBdxDataSet::RecordsChanged(int32_t DeletedId, int32_t MovedId) {
  // DeletedId is the row removed; when MovedId is positive, the row that had MovedId now has
  // DeletedId's id, so buffers holding it are renumbered. The deleted mark later makes
  // InternalEdit and InternalDelete refuse the row.
  bool sequenced = FHandle && FHandle->IsSequenced() > 0;
  for (int i = 0; i < BufferedRecords(); ++i) {
    TRecordBuffer buffer = BufferAt(i);
    int32_t id = RecordId(buffer);
    if (id == DeletedId) {
      buffer[FInfoOffset + kDeletedAt] = 1;
    } else if (MovedId > 0 && id == MovedId) {
      SetRecordId(buffer, DeletedId);
      // In a sequenced table the record number is not the id, so it is left as it is.
      if (!sequenced) WriteInt(buffer + FInfoOffset + kRecNoAt, DeletedId);
    }
  }
}

void TBdxDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Bookmark) {
  WriteInt(Bookmark.data(), RecordId(Buffer));
}

void TBdxDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Bookmark) {
  SetRecordId(Buffer, ReadInt(Bookmark.data()));
}

TBookmarkFlag TBdxDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  // The flag is a single byte at offset 12 of the record information.
  return static_cast<TBookmarkFlag>(Buffer[FInfoOffset + kFlagAt]);
}

void TBdxDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FInfoOffset + kFlagAt] = static_cast<uint8_t>(Value);
}

// ---- reading rows ------------------------------------------------------------------------------

TGetResult TBdxDataSet::GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) {
  // FOutOfTable records whether the cursor is before the first row, after the last or on a row;
  // gmNext from before the start calls First and gmPrior from after the end calls Last, so the
  // first fetch in either direction lands on the end row instead of stepping past it.
  int32_t result = 0;
  switch (Mode) {
    case gmCurrent:
      result = FHandle->MoveBy(0);
      // For gmCurrent, the side the cursor fell off is decided by the last edge state: before the
      // start gives BOF, everything else EOF.
      if (result == kNoRow) return FOutOfTable == ootBOT ? grBOF : grEOF;
      break;
    case gmNext:
      result = FOutOfTable == ootBOT ? FHandle->First() : FHandle->MoveBy(1);
      if (result == kNoRow) {
        FOutOfTable = ootEOT;
        return grEOF;
      }
      break;
    case gmPrior:
      result = FOutOfTable == ootEOT ? FHandle->Last() : FHandle->MoveBy(-1);
      if (result == kNoRow) {
        FOutOfTable = ootBOT;
        return grBOF;
      }
      break;
  }
  // Any other negative result marks the buffer with record number and id -1 so it cannot be taken
  // for a row; the error is raised only when DoCheck is set.
  if (result < 0) {
    if (DoCheck) Check("Fetching record", result);
    InternalInitRecord(Buffer);
    WriteInt(Buffer + FInfoOffset + kRecNoAt, -1);
    SetRecordId(Buffer, -1);
    return grError;
  }
  FOutOfTable = ootNone;
  // Dropping the old blob cache before the engine record is overwritten keeps a cached blob of the
  // previous row from showing for the new one.
  DropCaches(Buffer);
  Check("Fetching records", FHandle->GetRecord(Buffer, FRecordSize));
  WriteInt(Buffer + FInfoOffset + kRecNoAt, 0);
  int32_t id = FHandle->GetRecordNo();
  SetRecordId(Buffer, id);
  // An id of 0 means the engine has not given the row a record number yet, so it is flagged as
  // inserted.
  SetBookmarkFlag(Buffer, id == 0 ? bfInserted : bfCurrent);
  Buffer[FInfoOffset + kDeletedAt] = 0;
  return grOK;
}

void TBdxDataSet::InternalFirst() {
  FHandle->First();
  FOutOfTable = ootBOT;
}

void TBdxDataSet::InternalLast() {
  // During an insert the cursor is set to record 0 instead of the last row; in both cases the
  // state is after the end, so the next gmPrior fetch calls Last.
  if (State() == dsInsert)
    FHandle->SetRecNo(0);
  else
    FHandle->Last();
  FOutOfTable = ootEOT;
}

void TBdxDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  int32_t id = RecordId(Buffer);
  // Nothing moves when the engine is already on this id and on a row; otherwise a failed or
  // non-positive id leaves the cursor after the end.
  if (FHandle->GetRecordNo() == id && FOutOfTable == ootNone) return;
  if (id > 0 && FHandle->SetRecNo(id) == id)
    FOutOfTable = ootNone;
  else
    FOutOfTable = ootEOT;
}

void TBdxDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  // A bookmark holds just the record id, so going to it is SetRecNo with that id; a failure is
  // raised by Check.
  Check("Going to bookmark", FHandle->SetRecNo(ReadInt(Bookmark.data())));
  FOutOfTable = ootNone;
}

bool TBdxDataSet::InternalGotoRecNo(int RecNo) {
  // In a sequenced table the number is a sequence position, otherwise a record id; success means
  // the engine returned exactly the number asked for.
  int32_t result =
      FHandle->IsSequenced() > 0 ? FHandle->SetSequenceNo(RecNo) : FHandle->SetRecNo(RecNo);
  if (result != RecNo) return false;
  FOutOfTable = ootNone;
  return true;
}

bool TBdxDataSet::IsSequenced() {
  return FHandle && FHandle->IsSequenced() > 0;
}

int TBdxDataSet::RecordCount() {
  CheckActive();
  // Without an active filter the engine's row count is returned; with one, the count is cached in
  // FFilteredCount until a post, a delete, a filter change or a reopen resets it to -1.
  if (!FilterActive()) return Check("Counting records", FHandle->GetRowCount());
  if (FFilteredCount >= 0) return FFilteredCount;
  // Counted once through the filter, the cursor put back where it was.
  int32_t saved = FHandle->GetRecordNo();
  TOutOfTableState savedState = FOutOfTable;
  int count = 0;
  // Counting starts before the first row so the first gmNext fetch calls First; the temporary
  // buffer keeps the visible rows untouched.
  FOutOfTable = ootBOT;
  while (FetchRecord(TempBuffer(), gmNext, false) == grOK) ++count;
  // The engine cursor returns to the saved row only when it was on one (id above 0); the edge
  // state is restored in all cases, and CursorPosChanged makes the framework set its cursor again
  // before the next fetch.
  if (saved > 0) FHandle->SetRecNo(saved);
  FOutOfTable = savedState;
  CursorPosChanged();
  FFilteredCount = count;
  return count;
}

int TBdxDataSet::RecNo() {
  CheckActive();
  TRecordBuffer buffer = ActiveBuffer();
  // No record number is given while inserting or when there is no active buffer.
  if (!buffer || State() == dsInsert) return -1;
  // Without sequencing the record number is the row's id; with it, the engine cursor is put on the
  // active row first and its sequence number returned.
  if (!IsSequenced()) return RecordId(buffer);
  UpdateCursorPos();
  return FHandle->GetSequenceNo();
}

void TBdxDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  int32_t result = IsSequenced() ? FHandle->SetSequenceNo(Value) : FHandle->SetRecNo(Value);
  CursorPosChanged();
  // A negative result is raised as the engine's error; a non-negative result other than the value
  // asked for means no such row and raises "not found".
  if (result != Value) {
    if (result < 0) Check(Format("Setting to record number %d", Value), result);
    DatabaseErrorFmt("Record %d not found", Value);
  }
  FOutOfTable = ootNone;
  // The found row is centred in the buffers, for example at index 5 with 11 buffers.
  Resync(true, (BufferCount() - 1) / 2);
}

bool TBdxDataSet::BookmarkValid(const TBookmark& Bookmark) {
  // A bookmark must be exactly four bytes, and its id must lie between 1 and the engine's relation
  // record count.
  if (!FHandle || Bookmark.size() != 4) return false;
  int32_t id = ReadInt(Bookmark.data());
  return id >= 1 && id <= FHandle->RelationRecordCount();
}

int TBdxDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  // Empty bookmarks sort before all others and equal each other.
  if (A.empty() && B.empty()) return 0;
  if (A.empty()) return -1;
  if (B.empty()) return 1;
  // The engine's result is raised by one before Check and lowered by one after, so a comparison
  // result of -1 goes through Check as 0 and comes back as -1.
  return Check("Comparing bookmarks",
               FHandle->CompareBookmarks(ReadInt(A.data()), ReadInt(B.data())) + 1) -
         1;
}

void TBdxDataSet::InternalRefresh() {
  Check("Refreshing", FHandle->Refresh());
}

// ---- field values ------------------------------------------------------------------------------

const TBdxFieldDef& TBdxDataSet::DefOf(const TField& Field) const {
  // A field without a column definition, such as a calculated field, raises the framework's "field
  // not found" error.
  if (Field.FieldNo < 1 || Field.FieldNo > FFieldDefsBdx.Count())
    DatabaseErrorFmt(msg::FieldNotFound, Field.FieldName);
  return FFieldDefsBdx[Field.FieldNo - 1];
}

const EngineValueType* TBdxDataSet::ValueTypeOf(const TBdxFieldDef& Def) {
  const auto at = static_cast<size_t>(Def.FieldNo - 1);
  // Types are cached per column after the first lookup; a field number outside the cache, as
  // before the cache is sized at open, is looked up each time without caching.
  if (Def.FieldNo < 1 || at >= FValueTypes.size()) return ColumnType(Def, FTableLevel);
  if (!FValueTypes[at]) FValueTypes[at] = ColumnType(Def, FTableLevel);
  return FValueTypes[at];
}

bool TBdxDataSet::GetFieldData(const TField& Field, void* Buffer) {
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) return false;
  // Calculated fields are read from the calculated fields part of the buffer, and only in the
  // states listed; in any other state they read as empty.
  if (Field.FieldNo < 1) {
    TDataSetState state = State();
    if (state != dsBrowse && state != dsEdit && state != dsInsert && state != dsCalcFields &&
        state != dsFilter)
      return false;
    return GetCalcFieldData(Field, record, Buffer);
  }
  TBdxFieldDef& def = const_cast<TBdxFieldDef&>(DefOf(Field));
  const EngineValueType* type = ValueTypeOf(def);
  if (!type) DatabaseErrorFmt("Reading Data: %s", Field.FieldName);
  TBdxDataValue value;
  // The value refers to the column's bytes inside the record buffer, so reads and writes through
  // it act on the buffer directly.
  type->SetReference(value, record + def.BufferPosition);
  TBdxDataType bdxType = def.DataTypeBdx();
  if (bdxType == dtMemo || bdxType == dtBlob || bdxType == dtWideMemo) {
    // A value written but not yet posted is present when it is not empty.
    int32_t slot = ReadInt(record + FBlobOffset);
    if (slot >= 0 && static_cast<size_t>(slot) < FBlobCache.size() && FBlobCache[size_t(slot)]) {
      const TBlobSlot& entries = *FBlobCache[size_t(slot)];
      size_t at = static_cast<size_t>(Field.FieldNo - 1);
      if (at < entries.size() && entries[at].Modified) return !entries[at].Bytes.empty();
    }
    // A blob column holds an int at its position in the engine record; nonzero means a block is
    // stored, so the field is not null.
    return ReadInt(record + def.BufferPosition) != 0;
  }
  // Null gives false before any conversion, so the cases below handle only present values.
  if (type->IsNull(value)) return false;
  switch (bdxType) {
    case dtString: {
      if (!Buffer) return true;
      std::string text = type->GetAnsiString(value);
      // The text is cut to the field's size and copied with its terminating zero, so Buffer must
      // hold Size + 1 bytes.
      text.resize(std::min(text.size(), static_cast<size_t>(Field.Size())));
      std::memcpy(Buffer, text.c_str(), text.size() + 1);
      return true;
    }
    case dtWideString:
    case dtEnum:
    case dtGuid: {
      std::u16string text;
      type->GetWideString(value, text);
      if (bdxType == dtEnum) {
        // The stored number n selects the n-th entry of the value list (0: empty).
        int64_t n = type->GetInteger(value);
        std::string entry;
        size_t start = 0;
        // Example: the specification "red,green,blue" with n = 2 gives "green"; n = 4 runs past
        // the last entry (start becomes the size plus one and the loop ends) and gives an empty
        // text, as does n = 0.
        for (int64_t i = 1; n > 0 && start <= def.Specification.size(); ++i) {
          size_t end = def.Specification.find(',', start);
          if (end == std::string::npos) end = def.Specification.size();
          if (i == n) {
            entry = def.Specification.substr(start, end - start);
            break;
          }
          start = end + 1;
        }
        // The enum's name replaces the engine's text value; the specification is taken as UTF-8.
        text = Utf8ToUtf16(entry);
      }
      if (!Buffer) return true;
      text.resize(std::min(text.size(), static_cast<size_t>(Field.Size())));
      // Wide text is copied as 16-bit units with its terminating zero, so Buffer must hold (Size +
      // 1) * 2 bytes.
      std::memcpy(Buffer, text.c_str(), (text.size() + 1) * 2);
      return true;
    }
    case dtSmallInt: {
      auto v = static_cast<int16_t>(type->GetInteger(value));
      if (Buffer) std::memcpy(Buffer, &v, 2);
      return true;
    }
    case dtInteger:
    case dtAutoInc: {
      auto v = static_cast<int32_t>(type->GetInteger(value));
      if (Buffer) std::memcpy(Buffer, &v, 4);
      return true;
    }
    case dtLargeInt: {
      int64_t v = type->GetInteger(value);
      if (Buffer) std::memcpy(Buffer, &v, 8);
      return true;
    }
    case dtFloat: {
      double v = type->GetDouble(value);
      if (Buffer) std::memcpy(Buffer, &v, 8);
      return true;
    }
    case dtByte: {
      auto v = static_cast<uint8_t>(type->GetInteger(value));
      if (Buffer) std::memcpy(Buffer, &v, 1);
      return true;
    }
    case dtBoolean: {
      // Any nonzero engine value becomes 1, and the result is written as a 16-bit value.
      int16_t v = type->GetInteger(value) != 0 ? 1 : 0;
      if (Buffer) std::memcpy(Buffer, &v, 2);
      return true;
    }
    case dtDate: {
      int64_t day = PackedDateToDayNumber(type->GetDate(value));
      // A date at or below day 0 reads as null; otherwise day 367, which is 0001-01-01 for the
      // engine, becomes day 1.
      if (day <= 0) return false;
      auto v = static_cast<int32_t>(day - kEngineDayOffset);
      if (Buffer) std::memcpy(Buffer, &v, 4);
      return true;
    }
    case dtTime: {
      // The engine time is in ticks; dividing by kTicksPerMillisecond gives whole milliseconds,
      // with any remainder dropped.
      auto v = static_cast<int32_t>(type->GetTime(value) / kTicksPerMillisecond);
      if (Buffer) std::memcpy(Buffer, &v, 4);
      return true;
    }
    case dtDateTime: {
      TBdxTimeStamp stamp = type->GetTimeStamp(value);
      int64_t day = PackedDateToDayNumber(stamp.Date);
      // Example: engine day 368 with time 0 gives (368 - 366) * kMillisecondsPerDay, two days'
      // worth of milliseconds; a result below zero reads as null, like a date at or below day 0.
      double ms = static_cast<double>(day - kEngineDayOffset) * kMillisecondsPerDay + stamp.Time;
      if (day <= 0 || ms < 0) return false;
      if (Buffer) std::memcpy(Buffer, &ms, 8);
      return true;
    }
    default:
      return false;  // link and relation columns are not presented
  }
}

void TBdxDataSet::SetFieldData(TField& Field, const void* Buffer) {
  TRecordBuffer record = GetActiveRecBuf();
  // Writing needs an active buffer; without one the "not editing" error is raised.
  if (!record) DatabaseError(msg::NotEditing, this);
  if (Field.FieldNo < 1) return SetCalcFieldData(Field, record, Buffer);
  TBdxFieldDef& def = const_cast<TBdxFieldDef&>(DefOf(Field));
  const EngineValueType* type = ValueTypeOf(def);
  if (!type) DatabaseErrorFmt(msg::FieldReadOnly, Field.FieldName);
  TBdxDataValue value;
  type->SetReference(value, record + def.BufferPosition);
  if (!Buffer) {
    TBdxDataType bdxType = def.DataTypeBdx();
    // A blob column set to null is not nulled in the engine record; an empty, modified cache entry
    // makes WriteModifiedBlobs send an empty value at the post.
    if (bdxType == dtMemo || bdxType == dtBlob || bdxType == dtWideMemo) {
      // A store value is cleared as if written empty: the post frees what it held (a
      // linked file stays where it is).
      TBlobEntry& entry = BlobEntry(record, Field.FieldNo);
      entry.Bytes.clear();
      entry.Loaded = entry.Modified = true;
      entry.FileChanged = false;
      return;
    }
    type->SetNull(value);
    return;
  }
  switch (def.DataTypeBdx()) {
    case dtString:
      // The string is taken up to its first zero or the field's size, whichever comes first.
      type->SetAnsiString(
          value, static_cast<const char*>(Buffer),
          strnlen(static_cast<const char*>(Buffer), static_cast<size_t>(Field.Size())));
      break;
    case dtWideString: {
      const auto* text = static_cast<const char16_t*>(Buffer);
      size_t length = 0;
      while (length < static_cast<size_t>(Field.Size()) && text[length]) ++length;
      type->SetWideString(value, text, length);
      break;
    }
    case dtSmallInt:
      type->SetInteger(value, *static_cast<const int16_t*>(Buffer));
      break;
    case dtInteger:
    case dtAutoInc:
      type->SetInteger(value, *static_cast<const int32_t*>(Buffer));
      break;
    case dtLargeInt:
      type->SetInteger(value, *static_cast<const int64_t*>(Buffer));
      break;
    case dtByte:
      type->SetInteger(value, *static_cast<const uint8_t*>(Buffer));
      break;
    case dtBoolean:
      // Any nonzero 16-bit value is stored as 1.
      type->SetInteger(value, *static_cast<const int16_t*>(Buffer) != 0);
      break;
    case dtFloat:
      type->SetDouble(value, *static_cast<const double*>(Buffer));
      break;
    case dtDate:
      type->SetDate(value,
                    DayNumberToPackedDate(*static_cast<const int32_t*>(Buffer) + kEngineDayOffset));
      break;
    case dtTime:
      type->SetTime(value, int64_t{*static_cast<const int32_t*>(Buffer)} * kTicksPerMillisecond);
      break;
    case dtDateTime: {
      double ms = *static_cast<const double*>(Buffer);
      // Example: 1.5 days of milliseconds gives days = 1 (truncated) and the remaining half day as
      // the time; the date is engine day 367.
      auto days = static_cast<int64_t>(ms / kMillisecondsPerDay);
      TBdxTimeStamp stamp{
          DayNumberToPackedDate(days + kEngineDayOffset),
          static_cast<int32_t>(ms - static_cast<double>(days) * kMillisecondsPerDay)};
      type->SetTimeStamp(value, stamp);
      break;
    }
    default:
      // Link, relation, enum, GUID and blob columns cannot be set through this path.
      DatabaseErrorFmt(msg::FieldReadOnly, Field.FieldName);
  }
}

// ---- blobs -------------------------------------------------------------------------------------

TBdxDataSet::TBlobEntry& TBdxDataSet::BlobEntry(TRecordBuffer Buffer, int FieldNo) {
  // A buffer with no slot, or a slot that was freed, gets a slot from the free list first; the
  // cache grows only when none is free.
  int32_t slot = ReadInt(Buffer + FBlobOffset);
  if (slot < 0 || static_cast<size_t>(slot) >= FBlobCache.size() || !FBlobCache[size_t(slot)]) {
    if (!FFreeSlots.empty()) {
      slot = FFreeSlots.back();
      FFreeSlots.pop_back();
    } else {
      // The cache grows by a hundred entries at a time.
      if (FBlobCache.size() == FBlobCache.capacity()) FBlobCache.reserve(FBlobCache.size() + 100);
      slot = static_cast<int32_t>(FBlobCache.size());
      FBlobCache.emplace_back();
    }
    FBlobCache[size_t(slot)] = std::make_unique<TBlobSlot>();
    WriteInt(Buffer + FBlobOffset, slot);
  }
  TBlobSlot& entries = *FBlobCache[size_t(slot)];
  // A slot's entries are grown to the field number on demand, so entry FieldNo - 1 always exists
  // after this point.
  if (entries.size() < static_cast<size_t>(FieldNo)) entries.resize(static_cast<size_t>(FieldNo));
  return entries[static_cast<size_t>(FieldNo - 1)];
}

std::filesystem::path TBdxDataSet::BlobBaseDir() {
  std::filesystem::path base(Database().Location());
  // For a single-file database the location names the file, so its directory is the base;
  // otherwise the location is the base directory itself.
  if (Database().DatabaseType() == dbtSingleFile) base = base.parent_path();
  return base.lexically_normal();
}

// A stored link name ("\" separates its parts) as a file of the database's directory; a
// name that is absolute or climbs out of the directory is refused, whatever wrote it.
std::filesystem::path TBdxDataSet::LinkedFilePath(std::string_view StoredName) {
  // The stored name is decoded with the dataset's code page, then its backslashes become slashes
  // so the path splits into parts.
  std::string name = ToUtf8(AnsiToText(StoredName));
  std::replace(name.begin(), name.end(), '\\', '/');
  std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
  // Example: "docs\..\a.pdf" normalizes to "a.pdf" and is accepted; "..\a.pdf" starts with ".."
  // and is refused, as is an absolute name.
  if (relative.is_absolute() || (!relative.empty() && *relative.begin() == ".."))
    DatabaseErrorFmt("Linked blob file \"%s\" is outside the database directory", name);
  return BlobBaseDir() / relative;
}

void TBdxDataSet::LoadBlob(TRecordBuffer Buffer, const TBdxFieldDef& Def, TBlobEntry& Entry,
                           bool WithLinkedFile) {
  // The cursor visits the buffer's row and comes back in any case.
  int32_t saved = FHandle->GetRecordNo();
  TOutOfTableState savedState = FOutOfTable;
  // The destructor brings the engine cursor back to the saved row (when it was on one) and
  // restores the edge state, also when an error leaves this method.
  struct Back {
    TBdxDataSet& DataSet;
    int32_t Id;
    TOutOfTableState State;
    ~Back() {
      if (Id > 0) DataSet.FHandle->SetRecNo(Id);
      DataSet.FOutOfTable = State;
      DataSet.CursorPosChanged();
    }
  } back{*this, saved, savedState};
  int32_t id = RecordId(Buffer);
  if (id > 0 && saved != id) FHandle->SetRecNo(id);
  int32_t blobType = 0;
  // InitGetBlob returns the byte count and gives the blob type; a size of zero or less leaves the
  // entry empty.
  int32_t size = Check("Reading blob", FHandle->InitGetBlob(Def.FieldNo, blobType));
  Entry.Bytes.clear();
  if (size > 0) {
    // Engine type codes 7 and 19 are read as plain bytes; all others get the blob type written
    // over their first two bytes.
    bool memo = (Def.EngineType & 0xFF) == 7 || (Def.EngineType & 0xFF) == 19;
    Entry.Bytes.resize(static_cast<size_t>(size));
    Check(memo ? "Reading memo" : "Reading blob",
          FHandle->PerformGetBlob(Entry.Bytes.data(), size));
    if (!memo) {
      // The blob type is the value's first word: a value too short for one has type 0.
      if (Entry.Bytes.size() < 2) Entry.Bytes.insert(Entry.Bytes.begin(), 2, uint8_t{0});
      Entry.Bytes[0] = static_cast<uint8_t>(blobType & 0xFF);
      Entry.Bytes[1] = static_cast<uint8_t>((blobType >> 8) & 0xFF);
      if (IsLinkedBlob(Entry.Bytes)) {
        // Only the header, the length and the name are kept; any bytes after the name are dropped,
        // and the file's contents are appended only when asked for.
        Entry.Bytes.resize(BlobLinkSize(Entry.Bytes));
        if (WithLinkedFile) {
          std::string_view name = BlobLinkName(Entry.Bytes);
          std::filesystem::path file = LinkedFilePath(name);
          // A missing name and a path that is not a regular file both raise the same "does not
          // exist" error.
          if (name.empty() || !std::filesystem::is_regular_file(file))
            DatabaseErrorFmt("Linked blob file \"%s\" does not exist.", file.string());
          std::ifstream in(file, std::ios::binary);
          Entry.Bytes.insert(Entry.Bytes.end(), std::istreambuf_iterator<char>(in), {});
          if (in.bad()) DatabaseErrorFmt("Cannot read linked blob file \"%s\"", file.string());
        }
      }
    }
  }
  // A linked value read without its file stays not loaded, so a later read through
  // CreateBlobStream loads it again with the file.
  Entry.Loaded = WithLinkedFile || !IsLinkedBlob(Entry.Bytes);
}

std::unique_ptr<TStream> TBdxDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  // Write modes need edit or insert state and a writable field; reading is allowed in every state.
  if (Mode != bmRead) {
    if (State() != dsEdit && State() != dsInsert) DatabaseError(msg::NotEditing, this);
    if (Field.ReadOnly) DatabaseErrorFmt(msg::FieldReadOnly, Field.Title());
  }
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) DatabaseError(msg::DataSetEmpty, this);
  const TBdxFieldDef& def = DefOf(Field);
  TBlobEntry& entry = BlobEntry(record, Field.FieldNo);
  // The int at the column's position is nonzero when the engine has a block for this row; with
  // none, reading yields an empty value without asking the engine.
  bool stored = ReadInt(record + def.BufferPosition) != 0;
  bool isBlob = (def.EngineType & 0xFF) == 11;
  if (Mode == bmRead) {
    if (!entry.Loaded) {
      if (stored)
        LoadBlob(record, def, entry, true);
      else
        entry.Loaded = true;  // no block: empty
    }
    return std::make_unique<TBdxBlobStream>(entry.Bytes, isBlob, Mode, &entry.Modified);
  }
  // Data written to a linked value stays linked: it goes into the file when the row is
  // posted. Only the link is needed here, not the file.
  std::vector<uint8_t> header;
  if (isBlob) {
    // Only the link is loaded here, and only when no write or load happened before; a value
    // already in the cache provides its header as it is.
    if (!entry.Loaded && !entry.Modified && stored) LoadBlob(record, def, entry, false);
    // A linked value keeps its header, length and name as the stream's header; any other blob gets
    // a two-byte zero header.
    if (IsLinkedBlob(entry.Bytes))
      header.assign(entry.Bytes.begin(), entry.Bytes.begin() + BlobLinkSize(entry.Bytes));
    else
      header.assign(2, uint8_t{0});
  }
  // Marking the entry loaded keeps later reads from replacing what the stream writes with the
  // engine's old value.
  entry.Loaded = true;  // the stream replaces the bytes
  return std::make_unique<TBdxBlobStream>(entry.Bytes, isBlob, Mode, &entry.Modified,
                                          std::move(header), &entry.FileChanged);
}

void TBdxDataSet::LinkBlobFile(TField& Field, const std::string& FileName) {
  if (State() != dsEdit && State() != dsInsert) DatabaseError(msg::NotEditing, this);
  if (Field.ReadOnly) DatabaseErrorFmt(msg::FieldReadOnly, Field.Title());
  TRecordBuffer record = GetActiveRecBuf();
  const TBdxFieldDef& def = DefOf(Field);
  if ((def.EngineType & 0xFF) != 11)
    DatabaseErrorFmt("Field '%s' cannot link a file", Field.Title());
  // The name kept is relative to the database's directory, its parts separated by "\".
  std::string given = FileName;
  // The given name is normalized, and an absolute name is made relative to the database's base
  // directory.
  std::replace(given.begin(), given.end(), '\\', '/');
  std::filesystem::path path = std::filesystem::path(given).lexically_normal();
  if (path.is_absolute()) path = path.lexically_relative(BlobBaseDir());
  std::string name = path.generic_string();
  if (name.empty() || name == ".") DatabaseError("Blob file name to link must not be empty");
  // Names that stay absolute (another drive or root) or climb out of the base directory are
  // refused.
  if (path.is_absolute() || *path.begin() == "..")
    DatabaseErrorFmt("Blob file \"%s\" to link is outside the database directory", FileName);
  std::replace(name.begin(), name.end(), '/', '\\');
  std::u16string text = FromUtf8(name);
  std::string storedName = TextToAnsi(text);
  // The name must come back unchanged from the dataset's code page, and it must fit the 16-bit
  // length field, at most 65535 bytes.
  if (AnsiToText(storedName) != text || storedName.size() > 0xFFFF)
    DatabaseErrorFmt("Blob file name \"%s\" cannot be kept in the table", FileName);
  TBlobEntry& entry = BlobEntry(record, Field.FieldNo);
  // Format 0, linked: the header -1, then the name's length and the name.
  entry.Bytes = {0xFF, 0xFF, static_cast<uint8_t>(storedName.size() & 0xFF),
                 static_cast<uint8_t>(storedName.size() >> 8)};
  entry.Bytes.insert(entry.Bytes.end(), storedName.begin(), storedName.end());
  std::filesystem::path file = LinkedFilePath(storedName);
  // A file that is not there yet is made (empty, or with what is written) at the post.
  entry.FileChanged = !std::filesystem::is_regular_file(file);
  if (!entry.FileChanged) {
    std::ifstream in(file, std::ios::binary);
    entry.Bytes.insert(entry.Bytes.end(), std::istreambuf_iterator<char>(in), {});
  }
  entry.Loaded = true;
  entry.Modified = true;
  // The field change event lets controls bound to the field show the new value.
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
}

std::string TBdxDataSet::LinkedBlobFile(TField& Field) {
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) return {};
  const TBdxFieldDef& def = DefOf(Field);
  // Only columns with engine type code 11 can link a file; for all others, and for unlinked
  // values, the result is an empty string.
  if ((def.EngineType & 0xFF) != 11) return {};
  TBlobEntry& entry = BlobEntry(record, Field.FieldNo);
  // Only the link is loaded, not the file, and only if the cache does not already hold a value.
  if (!entry.Loaded && !entry.Modified && ReadInt(record + def.BufferPosition) != 0)
    LoadBlob(record, def, entry, false);
  if (!IsLinkedBlob(entry.Bytes)) return {};
  return ToUtf8(AnsiToText(BlobLinkName(entry.Bytes)));
}

// ---- filters and locating ----------------------------------------------------------------------

void TBdxDataSet::SetFilterText(const std::string& Value) {
  TDataSet::SetFilterText(Value);
  // Changing the text marks the engine's filter out of date; in browse mode a filtered dataset
  // sends it at once, and the cursor goes to the first row either way.
  FFilterUpdated = false;
  FFilteredCount = -1;
  if (Active() && State() == dsBrowse) {
    if (Filtered()) SendFilter();
    First();
  }
}

void TBdxDataSet::SetFilterOptions(unsigned Value) {
  TDataSet::SetFilterOptions(Value);
  FFilterUpdated = false;
  if (Active() && Filtered()) SendFilter();
}

void TBdxDataSet::FilterChanged() {
  FFilteredCount = -1;
  if (!FHandle) return;
  // With the engine's filter current and no word condition, only activation is switched; otherwise
  // the whole condition is sent again.
  if (!FFilterUpdated || !WordFilterCondition().empty())
    SendFilter();
  else
    Check("Setting filter", FHandle->ActivateFilter(Filtered() && !Filter().empty()));
}

void TBdxDataSet::WordFilterChanged() {
  FFilterUpdated = false;
  FFilteredCount = -1;
  if (Active() && State() == dsBrowse) {
    SendFilter();
    First();
  }
}

// The flag is set only after ApplyFilter returns, so a failed send leaves the filter marked out of
// date and it is sent again later.
void TBdxDataSet::SendFilter() {
  ApplyFilter();
  FFilterUpdated = true;
}

void TBdxDataSet::ApplyFilter() {
  if (!FHandle) return;
  // The old filter is switched off before the new condition is set, and switched on afterwards
  // only when there is a condition to apply.
  Check("Setting filter", FHandle->ActivateFilter(false));
  int32_t flags = FilterMethod == tfeIncremental ? 79 : 65;
  // Bit 0x10 makes the comparison case-insensitive; bit 0x20 is set unless partial comparison is
  // turned off.
  if (FilterOptions() & foCaseInsensitive) flags |= 0x10;
  if (!(FilterOptions() & foNoPartialCompare)) flags |= 0x20;
  std::string condition = Filtered() ? Filter() : std::string();
  if (std::string words = WordFilterCondition(); !words.empty())
    condition = condition.empty() ? words : "(" + condition + ") AND " + words;
  else
    condition = Filter();
  Check("Setting filter", FHandle->SetSQLFilter(condition, flags));
  if ((Filtered() && !Filter().empty()) || !WordFilterCondition().empty())
    Check("Setting filter", FHandle->ActivateFilter(true));
}

std::string TBdxDataSet::FormatLocateValue(const TBdxFieldDef& Def, const TVariant& Value) const {
  std::string text = ToUtf8(VarToText(Value));
  TBdxDataType type = const_cast<TBdxFieldDef&>(Def).DataTypeBdx();
  // Text, date, time, GUID and memo values are quoted; numbers and all other types go in as their
  // text.
  bool quoted = type == dtString || type == dtWideString || type == dtDate || type == dtTime ||
                type == dtDateTime || type == dtGuid || type == dtMemo || type == dtWideMemo;
  if (!quoted) return text;
  std::string result = "'";
  for (char c : text) {
    // Each quote is doubled: O'Brien becomes 'O''Brien'.
    if (c == '\'') result += '\'';
    result += c;
  }
  return result + "'";
}

bool TBdxDataSet::Locate(const std::string& KeyFields, const std::vector<TVariant>& KeyValues,
                         unsigned Options) {
  CheckBrowseMode();
  std::vector<std::string> names;
  // Field names are split at ';' and empty parts are skipped, so "Name;;City" gives two names.
  for (size_t start = 0; start <= KeyFields.size();) {
    size_t end = KeyFields.find(';', start);
    if (end == std::string::npos) end = KeyFields.size();
    if (end > start) names.push_back(KeyFields.substr(start, end - start));
    start = end + 1;
  }
  std::string condition;
  for (size_t i = 0; i < names.size(); ++i) {
    TField& field = FieldByName(names[i]);
    const TBdxFieldDef& def = DefOf(field);
    TVariant value = i < KeyValues.size() ? KeyValues[i] : TVariant{};
    std::string term;
    TBdxDataType type = const_cast<TBdxFieldDef&>(def).DataTypeBdx();
    // Each field gets one term, all joined with "and": null values test "is null", enum values
    // compare by their name, and partial keys on string fields become a "like" with '%' appended.
    if (VarIsNull(value)) {
      term = field.FieldName + " is null";
    } else if (type == dtEnum) {
      term = field.FieldName + " = '" + ToUtf8(VarToText(value)) + "'";
    } else if ((type == dtString || type == dtWideString) && (Options & loPartialKey)) {
      std::string formatted = FormatLocateValue(def, TVariant(VarToText(value) + u"%"));
      term = "$" + field.FieldName + " like " + formatted;
    } else {
      term = "$" + field.FieldName + "=" + FormatLocateValue(def, value);
    }
    condition += (i ? " and " : "") + term;
  }
  int32_t optionBits = 0;
  if (Options & loPartialKey) optionBits |= 0x20;
  if (Options & loCaseInsensitive) optionBits |= 0x10;
  // With a filter active the search runs under a combined condition through LocateFiltered;
  // otherwise the engine's LocateRec3 searches directly.
  int32_t result = FilterActive() ? LocateFiltered(condition, 1 | optionBits)
                                  : FHandle->LocateRec3(condition, 5 | optionBits);
  CursorPosChanged();
  // Zero and the no-row result mean nothing matched; other negative results are raised as errors.
  if (result == kNoRow || result == 0) {
    return false;
  }
  if (result < 0) Check(Format("Locating in dataset %s", Name()), result);
  // The row found under the locate's own filter, now under the dataset's filter again.
  if (FilterActive()) Check(Format("Locating in dataset %s", Name()), FHandle->SetRecNo(result));
  FOutOfTable = ootNone;
  Resync(true, (BufferCount() - 1) / 2);
  return true;
}

// With an OnFilterRecord handler the engine filters by the condition (and the dataset's own
// filter text) and the handler picks among those rows: the record id of the first it
// accepts, or -11. The dataset's filter is restored in any case.
int32_t TBdxDataSet::LocateFiltered(const std::string& Condition, int32_t Flags) {
  std::string condition = Condition;
  // The dataset's own filter text is added to the search condition, so only rows it accepts are
  // candidates.
  if (Filtered() && !Filter().empty()) condition = "(" + Filter() + ") and (" + Condition + ")";
  TOutOfTableState savedState = FOutOfTable;
  int32_t saved = FHandle->GetRecordNo();
  struct Restore {
    TBdxDataSet& DataSet;
    ~Restore() {
      // The dataset's filter is sent again whatever happens; an error while restoring it is
      // swallowed so it does not replace an error already under way.
      try {
        DataSet.SendFilter();
      } catch (...) {
        // The locate's own error, if any, is the one reported.
      }
    }
  } restore{*this};
  Check("Setting filter", FHandle->ActivateFilter(false));
  Check("Setting filter", FHandle->SetSQLFilter(condition, Flags));
  Check("Setting filter", FHandle->ActivateFilter(true));
  // Starting before the first row makes the fetch call First, so the first matching row is found.
  FOutOfTable = ootBOT;
  TGetResult found = FetchRecord(TempBuffer(), gmNext, false);
  int32_t id = found == grOK ? RecordId(TempBuffer()) : kNoRow;
  // When nothing is found the cursor goes back to where it was; when a row is found it stays
  // there, and Locate positions it again by id once the filter is restored.
  if (found != grOK) {
    if (saved > 0) FHandle->SetRecNo(saved);
    FOutOfTable = savedState;
  }
  return id;
}

// ---- the write path ----------------------------------------------------------------------------

void TBdxDataSet::InternalEdit() {
  TRecordBuffer record = ActiveBuffer();
  // A row marked deleted by RecordsChanged cannot be edited.
  if (record[FInfoOffset + kDeletedAt]) DatabaseError("This record has been deleted");
  Check("Entering record", FHandle->SetRecNo(RecordId(record)));
  Check("Entering record", FHandle->Edit());
  FOutOfTable = ootNone;
  // The buffer is read again after Edit, so the edit starts from the engine's current values.
  Check("Entering record", FHandle->GetRecord(record, FRecordSize));
}

void TBdxDataSet::InternalInsert() {
  // Append starts the new row in the engine, and the buffer is filled from the engine's fresh
  // record, defaults included.
  Check(Format("Inserting record into dataset %s", Name()), FHandle->Append());
  TRecordBuffer record = ActiveBuffer();
  Check(Format("Inserting record into dataset %s", Name()),
        FHandle->GetRecord(record, FRecordSize));
  CursorPosChanged();
}

void TBdxDataSet::InternalPost() {
  // A post can change which rows pass the filter, so the cached filtered count is dropped.
  FFilteredCount = -1;
  TRecordBuffer record = ActiveBuffer();
  std::string context = State() == dsEdit ? Format("Writing record to dataset %s", Name())
                                          : Format("Appending record to dataset %s", Name());
  // Blobs go to the engine before Post, so the posted row carries the new blob values.
  WriteModifiedBlobs(record, context);
  Check(context, FHandle->Post(record, FRecordSize));
  FOutOfTable = ootNone;
}

// A row made whole by AppendRecord or InsertRecord: the engine appended it when the insert
// began (its place in the order is the engine's), so both post it the same way.
void TBdxDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  FFilteredCount = -1;
  WriteModifiedBlobs(Buffer, "Adding record");
  Check("Adding record", FHandle->Post(Buffer, FRecordSize));
  FOutOfTable = ootNone;
}

// The memos and blobs changed through write streams go to the engine with the row.
void TBdxDataSet::WriteModifiedBlobs(TRecordBuffer Buffer, const std::string& Context) {
  int32_t slot = ReadInt(Buffer + FBlobOffset);
  if (slot < 0 || static_cast<size_t>(slot) >= FBlobCache.size() || !FBlobCache[size_t(slot)])
    return;
  TBlobSlot& entries = *FBlobCache[size_t(slot)];
  for (size_t i = 0; i < entries.size(); ++i) {
    TBlobEntry& entry = entries[i];
    if (!entry.Modified) continue;
    // Entry i belongs to field number i + 1, matching the column definitions' order.
    const TBdxFieldDef& def = FFieldDefsBdx[static_cast<int>(i)];
    // A blob goes with its header; a linked one stores only its link, its data goes into
    // the file.
    size_t size = entry.Bytes.size();
    // Only engine type 11 with a linked value splits: the link (size up to the name's end) goes to
    // the engine, and the bytes after it go to the file.
    if ((def.EngineType & 0xFF) == 11 && IsLinkedBlob(entry.Bytes)) {
      size = BlobLinkSize(entry.Bytes);
      // A link with a zero-length name cannot be posted.
      if (size <= 4) DatabaseError("Blob file name to link must not be empty");
      if (entry.FileChanged) {
        // The file is written only when the cache says its contents changed, and is marked
        // unchanged afterwards so a second post does not write it again.
        WriteLinkedFile(LinkedFilePath(BlobLinkName(entry.Bytes)), entry.Bytes.data() + size,
                        entry.Bytes.size() - size);
        entry.FileChanged = false;
      }
    }
    Check(Context, FHandle->SetBlob(static_cast<int32_t>(i + 1), entry.Bytes.data(),
                                    static_cast<int32_t>(size)));
    // Clearing Modified means the next post sends this blob only if it changes again.
    entry.Modified = false;
  }
}

void TBdxDataSet::InternalCancel() {
  // In edit state the cursor returns afterwards to the row being edited.
  Check(State() == dsEdit ? "Cancelling record" : "Cancelling Record", FHandle->Cancel());
  if (State() == dsEdit) {
    int32_t id = RecordId(ActiveBuffer());
    if (id > 0) FHandle->SetRecNo(id);
  }
}

void TBdxDataSet::InternalDelete() {
  // Deleting needs a table that can be modified, and a row not already marked deleted by
  // RecordsChanged.
  if (!FCanModify) DatabaseError("Cannot modify a read-only dataset");
  TRecordBuffer record = ActiveBuffer();
  if (record[FInfoOffset + kDeletedAt]) DatabaseError("This record has been deleted");
  Check("Deleting record", FHandle->DeleteRecord());
  FFilteredCount = -1;
  // Once the table is empty the cursor is put after the end, so the next fetch reports EOF.
  if (FHandle->GetRowCount() == 0) FOutOfTable = ootEOT;
}

}  // namespace brindex::bdxdataset
