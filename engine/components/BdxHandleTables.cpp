// The table operations of the handle interface: each table handle is an engine cursor over
// an open relation of a local session, whose order, range and filter it sets so that a
// rebuilt access keeps them. Cursor and engine results become result codes; exceptions
// never cross the C boundary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxColumnDef.h"
#include "BdxHandleSupport.h"
#include "BdxIndexFile.h"
#include "BdxTableHandles.h"
#include "qwMemory.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

constexpr int32_t kFilterCaseInsensitive = 0x10;

// Runs Body on a table handle and its local session; -101 for a handle that names no
// cursor of an open local session, -102 (engine error 123 recorded) when Body raises.
template <typename Body>
int32_t WithHandle(int32_t TableHdl, Body&& body) {
  TBdxTableHandle* handle = TBdxTableHandleList::Instance().Get(TableHdl);
  if (!handle) return BDX_E_INVALID_TABLE;
  TBdxLocalSession* session = OpenSession(handle->SessHdl);
  if (!session) return BDX_E_INVALID_TABLE;
  try {
    return body(*handle, *session);
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

// The same for operations that need only the cursor.
template <typename Body>
int32_t WithCursor(int32_t TableHdl, Body&& body) {
  return WithHandle(TableHdl, [&](TBdxTableHandle& Handle, TBdxLocalSession& Session) {
    return body(*Handle.Cursor, Session);
  });
}

// The result code of a cursor operation. The cursor answers its own codes; where the
// caller is told the engine's reason instead (a locked row, a duplicate key), that is the
// error the failure recorded, which Session's last error holds once it was cleared before.
int32_t CursorResult(TBdxLocalSession& Session, int32_t Result, int32_t Fallback) {
  if (Result >= 0 || Result == TBdxCursor::kNotFound || Result == TBdxCursor::kNotEditing) {
    return Result;
  }
  const int16_t code = Session.Services().LastErrorCode();
  if (code <= 0) return Fallback;
  const int32_t mapped = EngineResult(-code);
  return mapped == BDX_E_ENGINE ? Fallback : mapped;
}

// A move's result: 0, -11 when there is no such row, else the engine's reason. (A walk
// asks this for every row, so the last error is not cleared before a move: a failure
// other than running off an end records its own.)
int32_t MoveResult(TBdxLocalSession& Session, int32_t Result) {
  return CursorResult(Session, Result < 0 ? Result : 0, BDX_E_ENGINE);
}

// Copies a UTF-8 text into a fixed field, cut at a character boundary.
void CopyField(const std::u16string& Value, char* Field, size_t Capacity) {
  std::string text = Utf16ToUtf8(Value);
  if (text.size() >= Capacity) {
    size_t cut = Capacity - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  std::memcpy(Field, text.c_str(), text.size() + 1);
}

TBdxPrepareOptions FilterOptions(int32_t Flags) {
  TBdxPrepareOptions options = 0;
  if (Flags & kFilterCaseInsensitive) options |= tpoCaseInsensitive;
  return options;
}

// Installs the handle's filter text as the cursor's active filter, evaluated row by row
// (an empty text: no filter); -44 when the text cannot be prepared.
int32_t ApplyFilter(TBdxTableHandle& Handle) {
  TBdxCursor& cursor = *Handle.Cursor;
  if (Handle.FilterText.empty()) return cursor.DeactivateFilter();
  return cursor.SetUserSqlFilter(Handle.FilterText, tesBrindexSQL, true, kFilterIncremental,
                                 FilterOptions(Handle.FilterFlags));
}

}  // namespace

extern "C" {

int32_t BdxTableCreate(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int index, TBdxRelation& relation) {
    auto cursor = std::make_unique<TBdxCursor>(session.Catalog(), index, relation.GetName());
    if (int32_t result = cursor->Open(); result < 0) return EngineResult(result);
    cursor->SetRecordNo(-1);  // a new handle stands before the first row
    int32_t handle = TBdxTableHandleList::Instance().Add(session.Handle(), std::move(cursor));
    return handle > 0 ? handle : BDX_E_OUT_OF_MEMORY;
  });
}

int32_t BdxTableDelete(int32_t TableHdl) {
  TBdxTableHandle* handle = TBdxTableHandleList::Instance().Get(TableHdl);
  if (!handle) return BDX_E_INVALID_TABLE;
  const int32_t sessHdl = handle->SessHdl;
  const int rltnIdx = handle->Cursor->RltnIdx();
  if (!TBdxTableHandleList::Instance().Delete(TableHdl)) return BDX_E_INVALID_TABLE;
  // The last cursor on a query's result frees the result's slot.
  if (TBdxLocalSession* session = OpenSession(sessHdl)) session->Catalog().CursorClosed(rltnIdx);
  return BDX_OK;
}

int32_t BdxTableSetChangeCallback(int32_t TableHdl, BdxTableChangeCallback Callback,
                                  void* Context) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) {
    cursor.SetChangeProc(nullptr);
    if (Callback) {
      const int32_t sessHdl = session.Handle();
      cursor.SetChangeProc([=](int32_t Deleted, int32_t Moved) {
        Callback(Context, sessHdl, TableHdl, Deleted, Moved);
      });
    }
    return BDX_OK;
  });
}

int32_t BdxTableGetRltnHdl(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetRltnHdl();
  });
}

int32_t BdxTableGetNumFields(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetColumnCount();
  });
}

int32_t BdxTableGetFieldSpec(int32_t TableHdl, int32_t FieldNo, BdxFieldSpec* Spec) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    TBdxRelation& relation = cursor.Relation();
    if (!Spec || FieldNo < 1 || FieldNo > relation.GetColumnCount()) return BDX_E_NOT_IN_CONTEXT;
    const TBdxColumnDef& column = relation.GetColumnDef(FieldNo);
    std::memset(Spec, 0, sizeof(BdxFieldSpec));
    CopyField(column.Name(), Spec->Name, sizeof Spec->Name);
    Spec->EngineType = column.ColumnType();
    const uint32_t options = column.Options();
    Spec->Options = static_cast<int32_t>((options & cdoCalculated ? 0x01 : 0) |
                                         (options & cdoNullable ? 0x20 : 0) |
                                         (options & cdoUniqueIdInfo ? 0x40 : 0));
    Spec->Size = column.Size();
    Spec->Precision = column.DataType() ? column.DataType()->Key().Precision : 0;
    Spec->BufferPosition = column.Position();
    Spec->BufferSize = column.Size();
    CopyField(relation.GetFieldSpec(FieldNo), Spec->Specification, sizeof Spec->Specification);
    if (const TBdxCalculation* calculation = column.Calculation()) {
      CopyField(calculation->Source(), Spec->Calculation, sizeof Spec->Calculation);
    }
    return BDX_OK;
  });
}

int32_t BdxTableGetDataType(int32_t TableHdl, int32_t FieldNo) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (FieldNo < 1 || FieldNo > cursor.Relation().GetColumnCount()) return BDX_E_NOT_IN_CONTEXT;
    return cursor.Relation().GetColumnDef(FieldNo).ColumnType();
  });
}

int32_t BdxTableGetFieldCodePage(int32_t TableHdl, int32_t FieldNo) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (FieldNo < 1 || FieldNo > cursor.Relation().GetColumnCount()) return BDX_E_NOT_IN_CONTEXT;
    const TBdxColumnDef& column = cursor.Relation().GetColumnDef(FieldNo);
    const int16_t type = column.ColumnType();
    if ((type & 0xFF) != ctString && (type & 0xFF) != ctMemo) return 0;
    return TBdxCollation::Get(column.CollationName()).CodePage();
  });
}

int32_t BdxTableGetRecordSize(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetRecordSize();
  });
}

int32_t BdxTableGetRltnVersion(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetLevel();
  });
}

int32_t BdxTableCanModify(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetReadOnly() ? 0 : 1;
  });
}

int32_t BdxTableSetAccess(int32_t TableHdl, const char* IndexName, int32_t Reverse) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    std::u16string name = Text(IndexName);
    if (!name.empty() && cursor.Relation().GetIndexNo(name) < 0) return BDX_E_NO_INDEX;
    // A range belongs to the order it was set in.
    if (int32_t result = cursor.ClearUserRange(); result < 0) return EngineResult(result);
    int32_t result = cursor.SetIndex(name, Reverse != 0);
    return result == TBdxCursor::kNoIndex ? result : EngineResult(result);
  });
}

int32_t BdxTableSetRange(int32_t TableHdl, const char* Lower, const char* Upper) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.SetUserRange(Text(Lower), Text(Upper)));
  });
}

int32_t BdxTableClearRange(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.ClearUserRange());
  });
}

namespace {

// The first entry of index IndexNo whose key is not less than Key (with Greater, greater
// than Key): its record number, 0 when there is none, or a negated engine error.
int32_t FindNearestRecord(TBdxRelation& Relation, int IndexNo, const std::u16string& Key,
                          bool Greater) {
  int32_t result = Relation.CheckIndexOpen(IndexNo);
  if (result < 0) return result;
  std::vector<uint8_t> lower(static_cast<size_t>(Relation.GetIndexFile(IndexNo)->IndSize()));
  std::vector<uint8_t> found(lower.size());
  // Record number 1 puts the bound before the entries with that key, the greatest one after.
  const int32_t recordNo = Greater ? INT32_MAX : 1;
  if ((result = Relation.StringToIndex(IndexNo, recordNo, u';', Key, lower.data())) < 0)
    return result;
  result = Relation.FindSortInfo(IndexNo, lower.data(), found.data());
  if (result <= 0) return result;
  return TqwMemory::ReadInt32(found.data(), 0);
}

}  // namespace

int32_t BdxTableGotoKey(int32_t TableHdl, const char* Key, int32_t Nearest) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    TBdxAccessor& accessor = cursor.Accessor();
    if (accessor.AccessType() != tatIndex) return BDX_E_NO_INDEX;
    const int index = accessor.IndexNo();
    int32_t recordNo = Nearest
                           ? FindNearestRecord(cursor.Relation(), index, Text(Key), Nearest == 2)
                           : accessor.LocateRecord2(index, Text(Key), u';', false);
    if (recordNo < 0) return EngineResult(static_cast<int16_t>(recordNo));
    if (recordNo == 0) return BDX_E_RECORD_NOT_FOUND;
    return cursor.SetRecordNo(recordNo);  // -11 when the range or filter hides the row
  });
}

int32_t BdxTableFirst(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) {
    return MoveResult(session, cursor.First());
  });
}

int32_t BdxTableLast(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) {
    return MoveResult(session, cursor.Last());
  });
}

int32_t BdxTableMoveBy(int32_t TableHdl, int32_t Delta) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) {
    return MoveResult(session, cursor.MoveBy(Delta));
  });
}

int32_t BdxTableGetRecord(int32_t TableHdl, void* Buffer, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    int32_t result = cursor.GetRecord(static_cast<uint8_t*>(Buffer), Size);
    if (result == -103) return BDX_E_BUFFER_TOO_SMALL;
    return result < 0 ? BDX_E_ENGINE : BDX_OK;
  });
}

int32_t BdxTableGetRecordNo(int32_t TableHdl) {
  return WithCursor(TableHdl,
                    [&](TBdxCursor& cursor, TBdxLocalSession&) { return cursor.GetRecordNo(); });
}

int32_t BdxTableSetRecNo(int32_t TableHdl, int32_t RecordNo) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    // 0 is the row being appended, which no access holds yet.
    if (RecordNo == 0) {
      return cursor.Accessor().GotoRecord(0) == 0 ? 0 : BDX_E_RECORD_NOT_FOUND;
    }
    return cursor.SetRecordNo(RecordNo);
  });
}

int32_t BdxTableGetRowCount(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    // The rows the cursor shows: its range and filter count.
    return cursor.Accessor().GetRecordCount();
  });
}

int32_t BdxTableGetSequenceNo(int32_t TableHdl) {
  return WithCursor(TableHdl,
                    [&](TBdxCursor& cursor, TBdxLocalSession&) { return cursor.GetSequenceNo(); });
}

int32_t BdxTableSetSequenceNo(int32_t TableHdl, int32_t SequenceNo) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.SetSequenceNo(SequenceNo);
  });
}

int32_t BdxTableIsSequenced(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.IsSequenced() ? 1 : 0;
  });
}

int32_t BdxTableGetFieldText(int32_t TableHdl, int32_t FieldNo, char* Buffer, int32_t Capacity) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    std::u16string text;
    int32_t result = cursor.GetRecordField(FieldNo, text);
    if (result == TBdxCursor::kBadField) return BDX_E_NOT_IN_CONTEXT;
    if (result < 0) return BDX_E_ENGINE;
    return CopyOut(Utf16ToUtf8(text), Buffer, Capacity);
  });
}

int32_t BdxTableInitGetBlob(int32_t TableHdl, int32_t FieldNo, int32_t /*Reserved*/,
                            int32_t* BlobType) {
  return WithHandle(TableHdl, [&](TBdxTableHandle& handle, TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    int32_t type = 0;
    int32_t size = handle.Cursor->InitGetBlob(FieldNo, 0, type);
    if (size < 0) return CursorResult(session, size, BDX_E_ENGINE);
    handle.BlobReadPos = 0;
    if (BlobType) *BlobType = type;
    return size;
  });
}

int32_t BdxTablePerformGetBlob(int32_t TableHdl, void* Buffer, int32_t Size) {
  return WithHandle(TableHdl, [&](TBdxTableHandle& handle, TBdxLocalSession& session) -> int32_t {
    if (!Buffer || Size < 0) return BDX_E_BUFFER_TOO_SMALL;
    session.Services().ClearLastError();
    int32_t count = handle.Cursor->GetBlobChunk(handle.BlobReadPos, Size, Buffer);
    if (count < 0) return CursorResult(session, count, BDX_E_ENGINE);
    handle.BlobReadPos += count;
    return count;
  });
}

int32_t BdxTableRefresh(int32_t TableHdl, int32_t /*Mode*/) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    // Other sessions' changes are taken in and the row is read again.
    int32_t result = cursor.Refresh(true);
    return result < 0 ? EngineResult(result) : BDX_OK;
  });
}

int32_t BdxTableSetSQLFilter(int32_t TableHdl, const char* Condition, int32_t Flags) {
  return WithHandle(TableHdl, [&](TBdxTableHandle& handle, TBdxLocalSession&) -> int32_t {
    std::u16string text = Text(Condition);
    TBdxCursor& cursor = *handle.Cursor;
    // Prepared as the user filter first, so that a bad text is refused now.
    if (!text.empty()) {
      int32_t result = cursor.SetUserSqlFilter(text, tesBrindexSQL, false, kFilterIncremental,
                                               FilterOptions(Flags));
      if (result < 0) return BDX_E_INVALID_CONDITION;
    }
    handle.FilterText = text;
    handle.FilterFlags = Flags;
    if (!handle.FilterActive) return BDX_OK;
    int32_t result = ApplyFilter(handle);
    return result == BDX_E_INVALID_CONDITION ? result : EngineResult(result);
  });
}

int32_t BdxTableActivateFilter(int32_t TableHdl, int32_t On) {
  return WithHandle(TableHdl, [&](TBdxTableHandle& handle, TBdxLocalSession&) -> int32_t {
    handle.FilterActive = On != 0;
    if (!handle.FilterActive) return EngineResult(handle.Cursor->DeactivateFilter());
    int32_t result = ApplyFilter(handle);
    if (result == BDX_E_INVALID_CONDITION) handle.FilterActive = false;
    return result == BDX_E_INVALID_CONDITION ? result : EngineResult(result);
  });
}

int32_t BdxTableLocateRec3(int32_t TableHdl, const char* Condition, int32_t Flags) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    int mode = kLocateMove;
    if (Flags & kFilterCaseInsensitive) mode |= kLocateCaseInsensitive;
    int32_t result = cursor.Locate(Text(Condition), tesBrindexSQL, mode);
    if (result == TBdxCursor::kLocateFailed) return BDX_E_INVALID_CONDITION;
    return result == 1 ? cursor.GetRecordNo() : BDX_E_RECORD_NOT_FOUND;
  });
}

int32_t BdxTableCompareBookmarks(int32_t TableHdl, int32_t A, int32_t B) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (A == B) return 0;
    TBdxAccessor& accessor = cursor.Accessor();
    if (accessor.AccessType() == tatRecordNo) {
      return (A < B) != accessor.Reverse() ? -1 : 1;
    }
    // Other orders: compare the positions in the order.
    accessor.Push();
    int32_t positionA = -1, positionB = -1;
    if (accessor.GotoRecord(A) == 0) positionA = accessor.GetSequenceNo();
    if (accessor.GotoRecord(B) == 0) positionB = accessor.GetSequenceNo();
    accessor.Pop();
    return positionA < positionB ? -1 : positionA > positionB ? 1 : 0;
  });
}

int32_t BdxTableAppend(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) {
    session.Services().ClearLastError();
    return CursorResult(session, cursor.Append(), BDX_E_WRITE_FAILED);
  });
}

int32_t BdxTableEdit(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) {
    session.Services().ClearLastError();
    return CursorResult(session, cursor.Edit(), BDX_E_TABLE_BUSY);
  });
}

int32_t BdxTableSetRecord(int32_t TableHdl, const void* Buffer, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    // The memo and blob references stay those of the row: their values come through
    // SetBlob, never from a caller's bytes.
    int32_t result = cursor.SetRecord(static_cast<const uint8_t*>(Buffer), Size);
    if (result == -103) return BDX_E_BUFFER_TOO_SMALL;
    return result == TBdxCursor::kNotEditing ? result : EngineResult(result);
  });
}

int32_t BdxTableSetFieldText(int32_t TableHdl, int32_t FieldNo, const char* Value) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    int32_t result =
        Value ? cursor.SetFieldAsStringW(FieldNo, Text(Value)) : cursor.Accessor().SetNull(FieldNo);
    return result == TBdxCursor::kNotEditing ? result : EngineResult(result);
  });
}

int32_t BdxTableSetBlob(int32_t TableHdl, int32_t FieldNo, const void* Data, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) -> int32_t {
    if (Size < 0 || (Size > 0 && !Data)) return BDX_E_BUFFER_TOO_SMALL;
    session.Services().ClearLastError();
    int32_t result = cursor.SetBlob(FieldNo, Data, Size);
    if (result == TBdxCursor::kBadField) return BDX_E_WRONG_TYPE;
    return CursorResult(session, result, BDX_E_ENGINE);
  });
}

int32_t BdxTablePost(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    const TBdxEditState state = cursor.Accessor().EditState();
    if (state == esBrowse) return BDX_E_NOT_EDITING;
    int32_t result = state == esAppend ? cursor.AppendConfirm() : cursor.EditConfirm();
    if (result < 0) return CursorResult(session, result, BDX_E_WRITE_FAILED);
    // The row the cursor stands on: the posted one while it is visible.
    return cursor.GetRecordNo();
  });
}

int32_t BdxTableCancel(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return cursor.Accessor().EditState() == esAppend ? cursor.AppendCancel() : cursor.EditCancel();
  });
}

int32_t BdxTableDeleteRecord(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession& session) -> int32_t {
    session.Services().ClearLastError();
    int32_t result = cursor.DeleteRecord();
    if (result < 0 && session.Services().LastErrorCode() == 182) return BDX_E_RECORD_NOT_FOUND;
    return CursorResult(session, result, BDX_E_ENGINE);
  });
}

int32_t BdxTableSetAutoNum(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    uint8_t* work = cursor.Accessor().WorkBuffer();
    if (!work) return BDX_E_NOT_EDITING;
    int16_t result = cursor.Relation().SetAutoNum(work);
    if (result < 0) return EngineResult(result);
    return cursor.Relation().GetRecordId(work);
  });
}

int32_t BdxTableGetAutoNum(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (cursor.Relation().RecordIdFieldNo() <= 0) return 0;
    const uint8_t* record = nullptr;
    if (int16_t r = cursor.Accessor().GetRecordPtr(record); r < 0) return EngineResult(r);
    return cursor.Relation().GetRecordId(record);
  });
}

int32_t BdxTableSetKeyRange(int32_t TableHdl, const char* Lower, const char* Upper, int32_t Flags) {
  return WithCursor(TableHdl, [&](TBdxCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.SetUserRange(Text(Lower), Text(Upper),
                                            (Flags & BDX_RANGE_LOWER_EXCLUSIVE) != 0,
                                            (Flags & BDX_RANGE_UPPER_EXCLUSIVE) != 0));
  });
}

}  // extern "C"
