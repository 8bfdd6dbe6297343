// The table operations of the handle interface: each table handle is a cursor (an
// accessor of its own) over an open relation of a local session. Engine results become
// result codes; exceptions never cross the C boundary.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxColumnDef.h"
#include "BdxHandleSupport.h"
#include "BdxIndexFile.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlParser.h"
#include "BdxTableHandles.h"
#include "qwMemory.h"

using namespace brindex;
using namespace brindex::handles;

namespace {

constexpr int32_t kFilterCaseInsensitive = 0x10;

// Runs Body on the cursor of a table handle; -101 for a handle that names no cursor of an
// open local session, -102 (engine error 123 recorded) when Body raises.
template <typename Body>
int32_t WithCursor(int32_t TableHdl, Body&& body) {
  TBdxTableCursor* cursor = TBdxTableHandleList::Instance().Get(TableHdl);
  if (!cursor) return BDX_E_INVALID_TABLE;
  TBdxLocalSession* session = OpenSession(cursor->SessHdl());
  if (!session) return BDX_E_INVALID_TABLE;
  try {
    return body(*cursor, *session);
  } catch (const std::exception& error) {
    session->Services().LastError().SetLastError(123, FormatArgs{error.what()});
    return BDX_E_ENGINE_EXCEPTION;
  }
}

// A move's result: 0, -11 when there is no such row, else the engine's error as a code.
int32_t MoveResult(int16_t Result) {
  if (Result == TBdxAccessor::kNoRecord) return BDX_E_RECORD_NOT_FOUND;
  if (Result == TBdxAccessor::kFilterError) return BDX_E_INVALID_CONDITION;
  return EngineResult(Result);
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

// A prepared search condition over the cursor's relation; raises the parser's and the
// binding's engine errors.
std::unique_ptr<TBdxSearchCondition> PrepareCondition(TBdxTableCursor& Cursor,
                                                      const std::u16string& Text, int32_t Flags) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  std::unique_ptr<TBdxSearchCondition> condition = parser.ParseCondition(nullptr);
  if (!condition) throw EBdxEngine(7, FormatArgs{Text});
  TBdxSqlPrepareContext context;
  context.Sources = {&Cursor};
  if (Flags & kFilterCaseInsensitive) context.Options |= tpoCaseInsensitive;
  PrepareSearchCondition(*condition, context);
  return condition;
}

int32_t ConditionFailure(TBdxLocalSession& Session, const std::exception& Error) {
  Session.Services().SetLastError(Error);
  return BDX_E_INVALID_CONDITION;
}

}  // namespace

extern "C" {

int32_t BdxTableCreate(int32_t RltnHdl) {
  return WithRelation(RltnHdl, [&](TBdxLocalSession& session, int, TBdxRelation& relation) {
    auto cursor = std::make_unique<TBdxTableCursor>(relation, session.Handle(), relation.GetName());
    int32_t handle = TBdxTableHandleList::Instance().Add(std::move(cursor));
    return handle > 0 ? handle : BDX_E_OUT_OF_MEMORY;
  });
}

int32_t BdxTableDelete(int32_t TableHdl) {
  TBdxTableCursor* cursor = TBdxTableHandleList::Instance().Get(TableHdl);
  if (!cursor) return BDX_E_INVALID_TABLE;
  const int32_t sessHdl = cursor->SessHdl();
  const int rltnIdx = cursor->Relation().RltnIdx();
  if (!TBdxTableHandleList::Instance().Delete(TableHdl)) return BDX_E_INVALID_TABLE;
  // The last cursor on a query's result frees the result's slot.
  if (TBdxLocalSession* session = OpenSession(sessHdl)) session->Catalog().CursorClosed(rltnIdx);
  return BDX_OK;
}

int32_t BdxTableSetChangeCallback(int32_t TableHdl, BdxTableChangeCallback Callback,
                                  void* Context) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession& session) {
    cursor.FOnChange = nullptr;
    if (Callback) {
      const int32_t sessHdl = session.Handle();
      cursor.FOnChange = [=](int32_t Deleted, int32_t Moved) {
        Callback(Context, sessHdl, TableHdl, Deleted, Moved);
      };
    }
    return BDX_OK;
  });
}

int32_t BdxTableGetRltnHdl(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetRltnHdl();
  });
}

int32_t BdxTableGetNumFields(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetColumnCount();
  });
}

int32_t BdxTableGetFieldSpec(int32_t TableHdl, int32_t FieldNo, BdxFieldSpec* Spec) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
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
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (FieldNo < 1 || FieldNo > cursor.Relation().GetColumnCount()) return BDX_E_NOT_IN_CONTEXT;
    return cursor.Relation().GetColumnDef(FieldNo).ColumnType();
  });
}

int32_t BdxTableGetFieldCodePage(int32_t TableHdl, int32_t FieldNo) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (FieldNo < 1 || FieldNo > cursor.Relation().GetColumnCount()) return BDX_E_NOT_IN_CONTEXT;
    const TBdxColumnDef& column = cursor.Relation().GetColumnDef(FieldNo);
    const int16_t type = column.ColumnType();
    if ((type & 0xFF) != ctString && (type & 0xFF) != ctMemo) return 0;
    return TBdxCollation::Get(column.CollationName()).CodePage();
  });
}

int32_t BdxTableGetRecordSize(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetRecordSize();
  });
}

int32_t BdxTableGetRltnVersion(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetLevel();
  });
}

int32_t BdxTableCanModify(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.Relation().GetReadOnly() ? 0 : 1;
  });
}

int32_t BdxTableSetAccess(int32_t TableHdl, const char* IndexName, int32_t Reverse) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    std::u16string name = Text(IndexName);
    int access = TBdxAccessor::kAccessRecordNo;
    if (!name.empty()) {
      access = cursor.Relation().GetIndexNo(name);
      if (access < 0) return BDX_E_NO_INDEX;
    }
    cursor.SetAccess(access, Reverse != 0);
    return BDX_OK;
  });
}

int32_t BdxTableSetRange(int32_t TableHdl, const char* Lower, const char* Upper) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.SetRangeFromText(Text(Lower), Text(Upper)));
  });
}

int32_t BdxTableClearRange(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    cursor.ClearRange();
    return BDX_OK;
  });
}

namespace {

// The first entry of index IndexNo whose key is not less than Key: its record number, 0
// when every key is less, or a negated engine error.
int32_t FindNearestRecord(TBdxRelation& Relation, int IndexNo, const std::u16string& Key) {
  int32_t result = Relation.CheckIndexOpen(IndexNo);
  if (result < 0) return result;
  std::vector<uint8_t> lower(static_cast<size_t>(Relation.GetIndexFile(IndexNo)->IndSize()));
  std::vector<uint8_t> found(lower.size());
  if ((result = Relation.StringToIndex(IndexNo, 1, u';', Key, lower.data())) < 0) return result;
  result = Relation.FindSortInfo(IndexNo, lower.data(), found.data());
  if (result <= 0) return result;
  return TqwMemory::ReadInt32(found.data(), 0);
}

}  // namespace

int32_t BdxTableGotoKey(int32_t TableHdl, const char* Key, int32_t Nearest) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (cursor.AccessType() != tatIndex) return BDX_E_NO_INDEX;
    const int index = cursor.IndexNo();
    int32_t recordNo = Nearest ? FindNearestRecord(cursor.Relation(), index, Text(Key))
                               : cursor.LocateRecord2(index, Text(Key), u';', false);
    if (recordNo < 0) return EngineResult(static_cast<int16_t>(recordNo));
    if (recordNo == 0) return BDX_E_RECORD_NOT_FOUND;
    if (int16_t result = cursor.GotoRecord(recordNo); result < 0) return EngineResult(result);
    return recordNo;
  });
}

int32_t BdxTableFirst(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return MoveResult(cursor.First());
  });
}

int32_t BdxTableLast(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return MoveResult(cursor.Last());
  });
}

int32_t BdxTableMoveBy(int32_t TableHdl, int32_t Delta) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return MoveResult(cursor.MoveBy(Delta));
  });
}

int32_t BdxTableGetRecord(int32_t TableHdl, void* Buffer, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    const int32_t size = cursor.Relation().GetRecordSize();
    if (!Buffer || Size < size) return BDX_E_BUFFER_TOO_SMALL;
    const uint8_t* record = nullptr;
    if (int16_t r = cursor.GetRecordPtr(record); r < 0) return BDX_E_ENGINE;
    std::memcpy(Buffer, record, static_cast<size_t>(size));
    return BDX_OK;
  });
}

int32_t BdxTableGetRecordNo(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.IsRecordDeleted() ? -1 : cursor.RecordNo();
  });
}

int32_t BdxTableSetRecNo(int32_t TableHdl, int32_t RecordNo) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    int16_t result = cursor.GotoRecord(RecordNo);
    return result < 0 ? MoveResult(result) : cursor.RecordNo();
  });
}

int32_t BdxTableGetRowCount(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return cursor.GetRecordCount();
  });
}

int32_t BdxTableGetSequenceNo(int32_t TableHdl) {
  return WithCursor(
      TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) { return cursor.GetSequenceNo(); });
}

int32_t BdxTableSetSequenceNo(int32_t TableHdl, int32_t SequenceNo) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    int16_t result = cursor.GotoSequenceNo(SequenceNo);
    return result < 0 ? MoveResult(result) : SequenceNo;
  });
}

int32_t BdxTableIsSequenced(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    // Positions are known cheaply without a filter (and counting works below the limit).
    return cursor.HasFilter() ? 0 : 1;
  });
}

int32_t BdxTableGetFieldText(int32_t TableHdl, int32_t FieldNo, char* Buffer, int32_t Capacity) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    std::u16string text;
    int16_t result = cursor.GetAsString(FieldNo, text);
    if (result < 0) return EngineResult(result);
    return CopyOut(Utf16ToUtf8(text), Buffer, Capacity);
  });
}

int32_t BdxTableInitGetBlob(int32_t TableHdl, int32_t FieldNo, int32_t /*Reserved*/,
                            int32_t* BlobType) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    cursor.DoneGetBlob();  // a transfer left open by the caller ends here
    int16_t result = cursor.InitGetBlob(FieldNo);
    if (result < 0) return EngineResult(result);
    cursor.FBlobReadPos = 0;
    if (BlobType) {
      const int16_t type = cursor.Relation().GetColumnDef(FieldNo).ColumnType();
      *BlobType = type == ctBlob ? std::max(cursor.GetBlobType(FieldNo), 0) : 0;
    }
    return cursor.GetBlobTransferSize();
  });
}

int32_t BdxTablePerformGetBlob(int32_t TableHdl, void* Buffer, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (!Buffer || Size < 0) return BDX_E_BUFFER_TOO_SMALL;
    int32_t count = cursor.GetBlobChunk(cursor.FBlobReadPos, Buffer, Size);
    if (count < 0) return EngineResult(count);
    cursor.FBlobReadPos += count;
    return count;
  });
}

int32_t BdxTableRefresh(int32_t TableHdl, int32_t /*Mode*/) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    // A read lock applies other sessions' changes; the row is then read again.
    TBdxRelation& relation = cursor.Relation();
    if (int16_t r = relation.BeginRead(true); r < 0) return EngineResult(r);
    relation.EndRead();
    cursor.RelationChanged();
    return BDX_OK;
  });
}

int32_t BdxTableSetSQLFilter(int32_t TableHdl, const char* Condition, int32_t Flags) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession& session) -> int32_t {
    std::u16string text = Text(Condition);
    if (!text.empty()) {
      try {
        PrepareCondition(cursor, text, Flags);  // refuse a bad text now
      } catch (const std::exception& error) {
        return ConditionFailure(session, error);
      }
    }
    cursor.FFilterText = text;
    cursor.FFilterFlags = Flags;
    if (cursor.FFilterActive) {
      if (text.empty()) {
        cursor.SetFilter(std::unique_ptr<TBdxSearchCondition>());
      } else {
        cursor.SetFilter(PrepareCondition(cursor, text, Flags));
      }
    }
    return BDX_OK;
  });
}

int32_t BdxTableActivateFilter(int32_t TableHdl, int32_t On) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession& session) -> int32_t {
    cursor.FFilterActive = On != 0;
    if (!cursor.FFilterActive || cursor.FFilterText.empty()) {
      cursor.SetFilter(std::unique_ptr<TBdxSearchCondition>());
      return BDX_OK;
    }
    try {
      cursor.SetFilter(PrepareCondition(cursor, cursor.FFilterText, cursor.FFilterFlags));
    } catch (const std::exception& error) {
      cursor.FFilterActive = false;
      return ConditionFailure(session, error);
    }
    return BDX_OK;
  });
}

int32_t BdxTableLocateRec3(int32_t TableHdl, const char* Condition, int32_t Flags) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession& session) -> int32_t {
    // A clone walks the order so that the cursor moves only when a row is found.
    std::unique_ptr<TBdxAccessor> walker = TBdxAccessor::CreateClone(cursor);
    walker->TakeOver(cursor, ttmAll);
    walker->ToBoT();
    std::unique_ptr<TBdxSearchCondition> condition;
    try {
      TSqlParser parser;
      parser.SetStatementText(Text(Condition));
      condition = parser.ParseCondition(nullptr);
      if (!condition) throw EBdxEngine(7, FormatArgs{Text(Condition)});
      TBdxSqlPrepareContext context;
      context.Sources = {walker.get()};
      if (Flags & kFilterCaseInsensitive) context.Options |= tpoCaseInsensitive;
      PrepareSearchCondition(*condition, context);
    } catch (const std::exception& error) {
      return ConditionFailure(session, error);
    }
    // The walker has no copy of a condition filter: a found row must also pass the
    // cursor's own filter.
    const int32_t saved = cursor.RecordNo();
    for (int16_t r = walker->First(); r == 0; r = walker->Next()) {
      if (!EvaluateSearchCondition(*condition)) continue;
      const int32_t recNo = walker->RecordNo();
      cursor.GotoRecord(recNo);
      if (!cursor.HasFilter() || (cursor.MoveBy(0) == 0 && cursor.RecordNo() == recNo)) {
        return recNo;
      }
    }
    if (saved > 0) {
      cursor.GotoRecord(saved);
    } else {
      cursor.ToBoT();
    }
    return BDX_E_RECORD_NOT_FOUND;
  });
}

int32_t BdxTableCompareBookmarks(int32_t TableHdl, int32_t A, int32_t B) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (A == B) return 0;
    if (cursor.AccessType() == tatRecordNo) {
      return (A < B) != cursor.Reverse() ? -1 : 1;
    }
    // Other orders: compare the positions in the order.
    cursor.Push();
    int32_t positionA = -1, positionB = -1;
    if (cursor.GotoRecord(A) == 0) positionA = cursor.GetSequenceNo();
    if (cursor.GotoRecord(B) == 0) positionB = cursor.GetSequenceNo();
    cursor.Pop();
    return positionA < positionB ? -1 : positionA > positionB ? 1 : 0;
  });
}

int32_t BdxTableAppend(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.Append());
  });
}

int32_t BdxTableEdit(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.Edit());
  });
}

int32_t BdxTableSetRecord(int32_t TableHdl, const void* Buffer, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (!cursor.WorkBuffer()) return BDX_E_NOT_EDITING;
    if (!Buffer || Size < cursor.Relation().GetRecordSize()) return BDX_E_BUFFER_TOO_SMALL;
    // The memo and blob references stay those of the row: their values come through
    // SetBlob, never from a caller's bytes.
    cursor.SetWorkRecord(static_cast<const uint8_t*>(Buffer));
    return BDX_OK;
  });
}

int32_t BdxTableSetFieldText(int32_t TableHdl, int32_t FieldNo, const char* Value) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    if (!Value) return EngineResult(cursor.SetNull(FieldNo));
    return EngineResult(cursor.SetAsStringW(FieldNo, Text(Value)));
  });
}

int32_t BdxTableSetBlob(int32_t TableHdl, int32_t FieldNo, const void* Data, int32_t Size) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (Size < 0 || (Size > 0 && !Data)) return BDX_E_BUFFER_TOO_SMALL;
    std::string bytes(static_cast<const char*>(Data), static_cast<size_t>(Size));
    return EngineResult(cursor.SetBlob(FieldNo, bytes));
  });
}

int32_t BdxTablePost(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    int16_t result = cursor.Post();
    if (result == -19) return BDX_E_RECORD_NOT_FOUND;
    if (result < 0) {
      int32_t code = EngineResult(result);
      return code == BDX_E_ENGINE ? BDX_E_WRITE_FAILED : code;
    }
    return cursor.RecordNo();
  });
}

int32_t BdxTableCancel(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) {
    return EngineResult(cursor.Cancel());
  });
}

int32_t BdxTableDeleteRecord(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    int16_t result = cursor.DeleteRecord();
    if (result == -182) return BDX_E_RECORD_NOT_FOUND;
    return result < 0 ? EngineResult(result) : BDX_OK;
  });
}

int32_t BdxTableSetAutoNum(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    uint8_t* work = cursor.WorkBuffer();
    if (!work) return BDX_E_NOT_EDITING;
    int16_t result = cursor.Relation().SetAutoNum(work);
    if (result < 0) return EngineResult(result);
    return cursor.Relation().GetRecordId(work);
  });
}

int32_t BdxTableGetAutoNum(int32_t TableHdl) {
  return WithCursor(TableHdl, [&](TBdxTableCursor& cursor, TBdxLocalSession&) -> int32_t {
    if (cursor.Relation().RecordIdFieldNo() <= 0) return 0;
    const uint8_t* record = nullptr;
    if (int16_t r = cursor.GetRecordPtr(record); r < 0) return EngineResult(r);
    return cursor.Relation().GetRecordId(record);
  });
}

}  // extern "C"
