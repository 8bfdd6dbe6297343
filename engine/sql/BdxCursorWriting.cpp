// The engine cursor's write path (edit, append, post with the static filters kept up to
// date, delete), its blob transfers, its record marks, and searching-and-replacing and
// exporting over the records visible through it.
#include <algorithm>
#include <cstring>

#include "BdxCursor.h"
#include "BdxError.h"
#include "BdxSqlFunctionLibrary.h"

namespace brindex {

// Copies the current record into Buffer, which must hold at least GetRecordSize bytes (else -103).
// While editing or appending, a store column whose block index in the copy is still 0 but that has
// a blob pending in the accessor gets kPendingBlob in the copy, so the caller can tell that the
// column will carry data. Only the copy is changed, never the accessor's record.
int32_t TBdxCursor::GetRecord(uint8_t* Buffer, int32_t Size) {
  TBdxRelation& relation = Relation();
  const int32_t size = relation.GetRecordSize();
  if (!Buffer || Size < size) return -103;
  const uint8_t* record = nullptr;
  if (FAccessor->GetRecordPtr(record) < 0) return kFailed;
  std::memcpy(Buffer, record, static_cast<size_t>(size));
  if (FAccessor->EditState() != esBrowse) {
    // Field numbers run from 1 to GetColumnCount inclusive, here and in every field check below.
    for (int field = 1; field <= relation.GetColumnCount(); ++field) {
      if (!IsStoreColumnType(relation.GetColumnDef(field).ColumnType())) continue;
      if (relation.GetBlockIdx(Buffer, field) == 0 && FAccessor->HasPendingBlob(field)) {
        relation.SetBlockIdx(Buffer, field, kPendingBlob);
      }
    }
  }
  return kOk;
}

// A field number outside 1..GetColumnCount gives kBadField. Any negative accessor result becomes
// kFailed, and a non-negative one is passed through unchanged.
int32_t TBdxCursor::GetRecordField(int FieldNo, std::u16string& Text) {
  if (FieldNo < 1 || FieldNo > Relation().GetColumnCount()) return kBadField;
  int16_t result = FAccessor->GetAsString(FieldNo, Text);
  return result < 0 ? kFailed : result;
}

// --- Editing ------------------------------------------------------------------------------

int32_t TBdxCursor::Edit() {
  return FAccessor->Edit() < 0 ? kEditFailed : kOk;
}

int32_t TBdxCursor::Append() {
  return FAccessor->Append() < 0 ? kAppendFailed : kOk;
}

// Posts only from esEdit and only then runs AfterPost, which keeps the static filters and the
// cursor position in step with the posted record.
int32_t TBdxCursor::EditConfirm() {
  if (FAccessor->EditState() != esEdit) return kNotEditing;
  if (FAccessor->Post() < 0) return kAppendFailed;
  AfterPost(false);
  return kOk;
}

// Same as EditConfirm, but only from esAppend. AfterPost is told the record is new, so a bookmark
// filter also takes the record in.
int32_t TBdxCursor::AppendConfirm() {
  if (FAccessor->EditState() != esAppend) return kNotEditing;
  if (FAccessor->Post() < 0) return kAppendFailed;
  AfterPost(true);
  return kOk;
}

// Cancels in any state, whereas AppendCancel first checks for esAppend.
int32_t TBdxCursor::EditCancel() {
  FAccessor->Cancel();
  return kOk;
}

int32_t TBdxCursor::AppendCancel() {
  if (FAccessor->EditState() != esAppend) return kNotEditing;
  FAccessor->Cancel();
  return kOk;
}

void TBdxCursor::AfterPost(bool Appended) {
  // The accessor is still on the posted record, so its number is the record that was written.
  const int32_t recNo = FAccessor->RecordNo();
  // The post itself told the cursor that the relation changed; what the static filters
  // need is brought up to date here, without collecting them again.
  FDirtyFlag = false;
  // Without a valid record number there is nothing to re-filter or return to. FDirtyFlag stays
  // cleared anyway.
  if (recNo < 1) return;
  // A word condition counts as a static filter whatever FActiveFilterKind is.
  const bool staticFilter = FActiveFilterKind == tfkStatic || FActiveWordCondition;
  // The rows around the record in a bookmark order, where the cursor goes when the
  // record is no longer visible.
  int32_t following = 0, preceding = 0;
  if (staticFilter || (FActiveFilterKind == tfkBookmarks && Appended)) {
    bool keep = true;
    try {
      // Both conditions must hold for the record to stay. The word condition is checked only after
      // the static condition passed.
      if (FActiveFilterKind == tfkStatic && FActiveCondition) keep = FActiveCondition->Holds();
      if (keep && FActiveWordCondition) keep = FActiveWordCondition->Holds();
    } catch (const std::exception& error) {
      Services().SetLastError(error);
      // An exception while evaluating drops the record from the visible list and records the
      // error.
      keep = false;
    }
    std::vector<int32_t> list;
    TBdxBookmarkList& bookmarks = FAccessor->Bookmarks();
    bool passed = false;
    // Rebuilds the visible list without the posted record and remembers its neighbours. For
    // bookmarks 3, 7, 9 and recNo 7: preceding 3, following 9, list {3, 9}. An appended record is
    // not in the list, so preceding ends as the last item and following stays 0.
    for (int32_t pos = bookmarks.FindFirst(); pos >= 0; pos = bookmarks.FindNext(pos)) {
      const int32_t item = bookmarks.GetItem(pos);
      if (item == recNo) {
        passed = true;
        continue;
      }
      if (!passed) preceding = item;
      if (passed && following == 0) following = item;
      list.push_back(item);
    }
    if (keep) {
      list.push_back(recNo);
      try {
        // If sorting fails, the error is recorded and the list is still installed, with recNo at
        // its end.
        SortList(list);
      } catch (const std::exception& error) {
        Services().SetLastError(error);
      }
      // Under a bookmark filter, an appended record that passes joins the user marks, so the later
      // bookmark lists built from the marks keep it visible.
      if (FActiveFilterKind == tfkBookmarks && FUserBookmarks.Find(recNo) < 0) {
        FUserBookmarks.Append(recNo);
      }
    }
    FAccessor->SetBookmarks(list);
  }
  // Stay on the record when it is still visible, else the next visible row, else the
  // one before it, else the first, else before the first.
  if (ValidThroughAccess(recNo)) return;
  if (following > 0 && ValidThroughAccess(following)) return;
  if (preceding > 0 && ValidThroughAccess(preceding)) return;
  // With no neighbours at all, the accessor stays where it is if it is on a record that MoveBy(0)
  // confirms. Otherwise it goes to the first row, or before the first when there is none.
  if (following == 0 && preceding == 0 && FAccessor->RecordNo() > 0 && FAccessor->MoveBy(0) == 0) {
    return;
  }
  if (FAccessor->First() != 0) FAccessor->ToBoT();
}

int32_t TBdxCursor::DeleteRecord() {
  return FAccessor->DeleteRecord() < 0 ? kDeleteFailed : kOk;
}

// Needs a work buffer, which exists only while editing or appending. The accessor's own result is
// returned unchanged.
int32_t TBdxCursor::SetRecord(const uint8_t* Buffer, int32_t Size) {
  if (!FAccessor->WorkBuffer()) return kNotEditing;
  if (!Buffer || Size < Relation().GetRecordSize()) return -103;
  return FAccessor->SetWorkRecord(Buffer);
}

int32_t TBdxCursor::SetFieldAsString(int FieldNo, const std::string& Value) {
  if (!FAccessor->WorkBuffer()) return kNotEditing;
  if (FieldNo < 1 || FieldNo > Relation().GetColumnCount()) return kBadField;
  if (int16_t r = FAccessor->SetAsStringA(FieldNo, Value); r < 0) return r;
  // After the value is set, BerechneFormeln runs over the work buffer with clpUpdating, and its
  // result becomes the method's result.
  return Relation().BerechneFormeln(FAccessor->WorkBuffer(), clpUpdating);
}

int32_t TBdxCursor::SetFieldAsStringW(int FieldNo, const std::u16string& Value) {
  if (!FAccessor->WorkBuffer()) return kNotEditing;
  if (FieldNo < 1 || FieldNo > Relation().GetColumnCount()) return kBadField;
  if (int16_t r = FAccessor->SetAsStringW(FieldNo, Value); r < 0) return r;
  return Relation().BerechneFormeln(FAccessor->WorkBuffer(), clpUpdating);
}

// --- Blobs --------------------------------------------------------------------------------

int32_t TBdxCursor::InitGetBlob(int FieldNo, int32_t MaxSize, int32_t& BlobType) {
  // Starts a blob read and returns the number of bytes that GetBlobChunk will deliver at most. Any
  // read still open is ended first, so only one read is active at a time.
  TBdxRelation& relation = Relation();
  if (FieldNo < 1 || FieldNo > relation.GetColumnCount()) return kBadField;
  FAccessor->DoneGetBlob();  // a reading left open ends here
  if (FAccessor->InitGetBlob(FieldNo) < 0) return kBlobFailed;
  const int16_t type = relation.GetColumnDef(FieldNo).ColumnType();
  // Only ctBlob columns report a blob type, with negatives clamped to 0. Memo types give 0.
  BlobType = type == ctBlob ? std::max(FAccessor->GetBlobType(FieldNo), 0) : 0;
  FGetBlobSize = FAccessor->GetBlobTransferSize();
  // MaxSize caps the read only when positive: a transfer of 5000 with MaxSize 1024 gives 1024, and
  // MaxSize 0 gives 5000.
  if (MaxSize > 0) FGetBlobSize = std::min(FGetBlobSize, MaxSize);
  return FGetBlobSize;
}

int32_t TBdxCursor::GetBlobChunk(int32_t Start, int32_t Size, void* Buffer) {
  if (!Buffer || Start < 0 || Size < 0) return kBlobFailed;
  // The read is clipped to the bytes left. With FGetBlobSize 1024, Start 1000 and Size 100, only
  // 24 bytes are read; a Start past the end reads 0.
  Size = std::min(Size, std::max(FGetBlobSize - Start, 0));
  int32_t count = FAccessor->GetBlobChunk(Start, Buffer, Size);
  return count < 0 ? kBlobFailed : count;
}

int32_t TBdxCursor::PerformGetBlob(void* Buffer, int32_t Size) {
  // Reads at most Size bytes from offset 0, then ends the read even when the read failed.
  int32_t count = GetBlobChunk(0, Size, Buffer);
  DoneGetBlob();
  return count;
}

int32_t TBdxCursor::DoneGetBlob() {
  // Resetting the size makes any later GetBlobChunk clip to 0 bytes until InitGetBlob runs again.
  FGetBlobSize = 0;
  FAccessor->DoneGetBlob();  // nothing to end is no failure
  return kOk;
}

int32_t TBdxCursor::InitSetBlob(int FieldNo, int32_t Size) {
  if (!FAccessor->WorkBuffer()) return kNotEditing;
  TBdxRelation& relation = Relation();
  if (FieldNo < 1 || FieldNo > relation.GetColumnCount()) return kBadField;
  const int16_t type = relation.GetColumnDef(FieldNo).ColumnType();
  // Only store column types take blob data. Wide memos take two-byte units, so an odd size such as
  // 7 is rejected.
  if (!IsStoreColumnType(type) || Size < 0 || (type == ctWideMemo && Size % 2 != 0)) {
    return kBadField;
  }
  return FAccessor->InitSetBlob(FieldNo) < 0 ? kBlobFailed : kOk;
}

int32_t TBdxCursor::SetBlobChunk(const void* Buffer, int32_t Size) {
  if (!FAccessor->WorkBuffer()) return kNotEditing;
  // A null buffer is accepted only for a zero-length chunk.
  if (Size < 0 || (Size > 0 && !Buffer)) return kBlobFailed;
  return FAccessor->SetBlobChunk(Buffer, Size) < 0 ? kBlobFailed : kOk;
}

int32_t TBdxCursor::DoneSetBlob() {
  if (!FAccessor->WorkBuffer()) return kNotEditing;
  return FAccessor->DoneSetBlob() < 0 ? kBlobFailed : kOk;
}

// A whole blob in one chunk. If the chunk fails, the transfer is ended directly through the
// accessor, ignoring that result, and the chunk's error is returned.
int32_t TBdxCursor::SetBlob(int FieldNo, const void* Data, int32_t Size) {
  if (int32_t r = InitSetBlob(FieldNo, Size); r < 0) return r;
  if (int32_t r = SetBlobChunk(Data, Size); r < 0) {
    FAccessor->DoneSetBlob();
    return r;
  }
  return DoneSetBlob();
}

// --- Marks --------------------------------------------------------------------------------

int32_t TBdxCursor::Mark() {
  const int32_t recNo = GetRecordNo();
  if (recNo < 1) return kNotFound;
  // Marking an already marked record changes nothing. Without a current record the result is
  // kNotFound.
  if (FUserBookmarks.Find(recNo) < 0) FUserBookmarks.Append(recNo);
  return kOk;
}

int32_t TBdxCursor::Unmark() {
  const int32_t recNo = GetRecordNo();
  if (recNo < 1) return kNotFound;
  if (int32_t at = FUserBookmarks.Find(recNo); at >= 0) FUserBookmarks.DeleteAt(at);
  return kOk;
}

int32_t TBdxCursor::ToggleMark() {
  const int32_t recNo = GetRecordNo();
  if (recNo < 1) return kNotFound;
  // Flip removes the mark when present and adds it otherwise.
  FUserBookmarks.Flip(recNo);
  return kOk;
}

bool TBdxCursor::IsMarked() {
  const int32_t recNo = GetRecordNo();
  return recNo > 0 && FUserBookmarks.Find(recNo) >= 0;
}

int32_t TBdxCursor::GotoMark(int32_t Position) {
  // Position is 1-based in mark order. With marks 12, 4, 9, Position 3 walks FindNext twice and
  // goes to record 9.
  if (Position < 1 || Position > FUserBookmarks.Count()) return kNotFound;
  int32_t pos = FUserBookmarks.FindFirst();
  for (int32_t i = 1; i < Position; ++i) pos = FUserBookmarks.FindNext(pos);
  return SetRecordNo(FUserBookmarks.GetItem(pos)) > 0 ? kOk : kNotFound;
}

int32_t TBdxCursor::ClearMarks() {
  FUserBookmarks.Clear();
  return kOk;
}

int32_t TBdxCursor::SortMarks() {
  // The marks are copied out, sorted with SortList and written back. On an exception the marks
  // stay as they were and Failure's result is returned.
  std::vector<int32_t> list;
  for (int32_t pos = FUserBookmarks.FindFirst(); pos >= 0; pos = FUserBookmarks.FindNext(pos)) {
    list.push_back(FUserBookmarks.GetItem(pos));
  }
  try {
    SortList(list);
  } catch (const std::exception& error) {
    return Failure(error, kFailed);
  }
  FUserBookmarks.Clear();
  for (int32_t recNo : list) FUserBookmarks.Append(recNo);
  return kOk;
}

int32_t TBdxCursor::ExchangeMarks(TBdxCursor& Other) {
  // Only cursors on the same relation can swap marks (-15 otherwise). The swap goes through a
  // temporary copy.
  if (&Other.Relation() != &Relation()) return -15;
  TBdxBookmarkList mine;
  mine.CopyFrom(FUserBookmarks);
  FUserBookmarks.CopyFrom(Other.FUserBookmarks);
  Other.FUserBookmarks.CopyFrom(mine);
  return kOk;
}

int32_t TBdxCursor::DeleteMarkedRecords() {
  // Only while browsing. Each pass takes the first mark again, because a successful deletion
  // removes that record from the marks; without that, the loop would not shrink.
  if (FAccessor->EditState() != esBrowse) return kNotEditing;
  int32_t deleted = 0;
  while (FUserBookmarks.Count() > 0) {
    const int32_t pos = FUserBookmarks.FindFirst();
    const int32_t recNo = FUserBookmarks.GetItem(pos);
    // A mark whose record cannot be reached is simply dropped and not counted.
    if (FAccessor->GotoRecord(recNo) != 0) {
      FUserBookmarks.DeleteAt(pos);  // the record is gone already
      continue;
    }
    // On a failed deletion the remaining marks stay, and the records already deleted are not
    // reported.
    if (FAccessor->DeleteRecord() < 0) return kDeleteFailed;
    // The deletion notice took the record out of the marks (and renumbered a moved one).
    ++deleted;
  }
  // Keeps the position if it is still on a record; otherwise goes to the first row, or before the
  // first. Returns the number of records deleted.
  if (FAccessor->MoveBy(0) != 0 && FAccessor->First() != 0) FAccessor->ToBoT();
  return deleted;
}

// --- Bulk operations ----------------------------------------------------------------------

int32_t TBdxCursor::SearchAndReplace(int FieldNo, const std::u16string& Search,
                                     const std::u16string& Replace) {
  TBdxRelation& relation = Relation();
  if (FieldNo < 1 || FieldNo > relation.GetColumnCount()) return kBadField;
  const int16_t type = relation.GetColumnDef(FieldNo).ColumnType();
  // Only the four text column types can be searched and replaced.
  if (type != ctString && type != ctWideString && type != ctMemo && type != ctWideMemo) {
    return kBadField;
  }
  // An empty search string changes nothing and returns 0 before the edit state is even checked.
  if (Search.empty()) return 0;
  if (FAccessor->EditState() != esBrowse) return kNotEditing;
  // Changing a value may move the record in the cursor's order: the records to change are
  // found first, then changed by record number.
  std::vector<int32_t> records;
  for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
    std::u16string text;
    if (FAccessor->GetAsString(FieldNo, text) < 0) return kFailed;
    // A match is any occurrence of Search anywhere in the field's text.
    if (text.find(Search) != std::u16string::npos) records.push_back(FAccessor->RecordNo());
  }
  int32_t changed = 0;
  for (int32_t recNo : records) {
    // A record that can no longer be reached is skipped without an error.
    if (FAccessor->GotoRecord(recNo) != 0) continue;
    std::u16string text;
    if (FAccessor->GetAsString(FieldNo, text) < 0) return kFailed;
    if (FAccessor->Edit() < 0) return kEditFailed;
    // ReplaceAll runs on the field's whole text. If setting or posting fails, the edit is
    // cancelled and kAppendFailed is returned, while records posted earlier keep their changes.
    if (FAccessor->SetAsStringW(FieldNo, ReplaceAll(text, Search, Replace)) < 0 ||
        FAccessor->Post() < 0) {
      FAccessor->Cancel();
      return kAppendFailed;
    }
    ++changed;
  }
  // Marks the cursor dirty and refreshes it so that it reflects the changed values. Returns the
  // number of records changed.
  FDirtyFlag = true;
  if (Refresh(false) < 0) return kFailed;
  return changed;
}

int32_t TBdxCursor::ExportInto(TBdxCursor& Target) {
  // Copies every record visible through this cursor into Target's relation by appending, with
  // columns matched by name. Push and Pop bring this cursor back to where it was.
  TBdxRelation& source = Relation();
  TBdxRelation& target = Target.Relation();
  // Exporting into the cursor's own relation is refused with -15.
  if (&source == &target) return -15;
  // Target column for each source column, by name (0: not exported).
  std::vector<int> targetField(static_cast<size_t>(source.GetColumnCount()) + 1, 0);
  for (int field = 1; field <= source.GetColumnCount(); ++field) {
    const std::u16string& name = source.GetColumnDef(field).Name();
    for (int other = 1; other <= target.GetColumnCount(); ++other) {
      if (SameName(target.GetColumnDef(other).Name(), name)) {
        targetField[static_cast<size_t>(field)] = other;
        break;
      }
    }
  }
  TBdxAccessor& writer = Target.Accessor();
  int32_t exported = 0;
  FAccessor->Push();
  int32_t result = 0;
  // The loop stops at the first failure.
  for (int16_t r = FAccessor->First(); r == 0 && result == 0; r = FAccessor->Next()) {
    const uint8_t* record = nullptr;
    if (FAccessor->GetRecordPtr(record) < 0 || writer.Append() < 0) {
      result = kAppendFailed;
      break;
    }
    for (int field = 1; field <= source.GetColumnCount() && result == 0; ++field) {
      const int other = targetField[static_cast<size_t>(field)];
      // Calculated target columns are skipped, so the target computes them itself.
      if (other == 0 || target.GetColumnDef(other).Options() & cdoCalculated) continue;
      int16_t set = 0;
      const int16_t type = source.GetColumnDef(field).ColumnType();
      // Nulls of non-store columns are written as null, blobs are copied as bytes, and every other
      // value goes through its UTF-16 text.
      if (!IsStoreColumnType(type) && source.IsNull(record, field)) {
        set = writer.SetNull(other);
      } else if (type == ctBlob) {
        std::string data;
        set = FAccessor->GetBlob(field, data);
        if (set >= 0) set = writer.SetBlob(other, data);
      } else {
        std::u16string text;
        set = FAccessor->GetAsString(field, text);
        if (set >= 0) set = writer.SetAsStringW(other, text);
      }
      if (set < 0) result = kAppendFailed;
    }
    if (result == 0 && writer.Post() < 0) result = kAppendFailed;
    if (result == 0) ++exported;
  }
  // On failure, only the pending append is cancelled. Records posted before it stay in the target,
  // and the error is returned instead of the count.
  if (result < 0) writer.Cancel();
  FAccessor->Pop();
  return result < 0 ? result : exported;
}

}  // namespace brindex
