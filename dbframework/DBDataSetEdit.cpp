// The dataset's write path: edit, insert, append, post, cancel and delete, with the error
// events that may retry or abort an operation.
#include <algorithm>

#include "DBDataSet.h"
#include "DBError.h"

namespace dbframework {

// Loops until Operation returns without raising. With no handler the action stays daFail, so the
// original error is rethrown unchanged. daAbort replaces the error with EAbort. Any other action,
// such as daRetry, runs Operation again.
void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      Operation();
      return;
    } catch (const std::exception& error) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::CheckEditing() const {
  if (FState != dsEdit && FState != dsInsert) DatabaseError(msg::NotEditing, this);
}

// A new row starts from the subclass's initial values with empty calculated fields and the
// inserted flag. EndInsertAppend then turns that flag into bfEOF for an appended row.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

// deUpdateRecord lets the data links write pending control values into the fields before the row
// is posted or judged modified.
void TDataSet::UpdateRecord() {
  CheckEditing();
  DataEvent(deUpdateRecord);
}

void TDataSet::BeginKeyEdit(TRecordBuffer KeyBuffer) {
  CheckBrowseMode();
  FKeyBuffer = KeyBuffer;
  SetState(dsSetKey);
  DataEvent(deDataSetChange);
}

// A pending key edit is committed first. An edit or insert is then posted only when FModified is
// set, otherwise cancelled, so an untouched inserted row disappears.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (FState == dsSetKey) Post();
  if (FState == dsEdit || FState == dsInsert) {
    UpdateRecord();
    if (FModified)
      Post();
    else
      Cancel();
  }
}

// Calling Edit while already editing or inserting does nothing, and on an empty dataset it becomes
// Insert. The cursor is put on the current row before InternalEdit.
void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  if (!CanModify()) DatabaseError(msg::DataSetReadOnly, this);
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  DoEvent(BeforeEdit);
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  DoEvent(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckActive();
  if (!CanModify()) DatabaseError(msg::DataSetReadOnly, this);
  CheckBrowseMode();
  DoEvent(BeforeInsert);
  DoEvent(BeforeScroll);
}

// FCurrentRecord is -1 because the cursor sits on no buffered row. FModified is cleared after
// OnNewRecord, so defaults set there alone leave the row unmodified, and CheckBrowseMode would
// cancel it.
void TDataSet::EndInsertAppend(bool AtEnd) {
  FCurrentRecord = -1;
  InitRecord(ActiveBuffer());
  if (AtEnd) SetBookmarkFlag(ActiveBuffer(), bfEOF);
  InternalInsert();
  FBOF = FEOF = false;
  SetState(dsInsert);
  if (OnNewRecord) OnNewRecord(*this);
  FModified = false;
  DataEvent(deDataSetChange);
  DoEvent(AfterInsert);
  DoEvent(AfterScroll);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  UpdateCursorPos();
  // A buffer at the current position: the free one after the rows, or the window's last.
  if (FRecordCount == 0) {
    FRecordCount = 1;
    FActiveRecord = 0;
  } else {
    // Example: FBufferCount 5, FRecordCount 3, FActiveRecord 1 gives used 4. The rotate moves free
    // buffer 3 to index 1 and shifts rows 1 and 2 to indices 2 and 3. With a full window, used is
    // 5 and the last row's buffer is reused, so that row leaves the window.
    int used = std::min(FRecordCount + 1, FBufferCount);
    std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + (used - 1),
                FBuffers.begin() + used);
    FRecordCount = used;
  }
  EndInsertAppend(false);
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The last rows, then the new one after them.
  ClearBuffers();
  InternalLast();
  GetPriorRecords();
  // A full window drops its first row: the rotate sends that buffer to the end for the new row.
  // Example: FBufferCount 3 with three rows read gives FRecordCount 2, then FActiveRecord 2 and
  // FRecordCount 3.
  if (FRecordCount == FBufferCount) {
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
    --FRecordCount;
  }
  FActiveRecord = FRecordCount++;
  EndInsertAppend(true);
}

// Only required data fields that are not read-only are checked, and a null one raises before the
// subclass sees the post.
void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& field = FFields[i];
    if (field.Required && !field.ReadOnly && field.FieldKind == fkData && field.IsNull())
      DatabaseErrorFmt(msg::FieldRequired, field.Title());
  }
}

void TDataSet::Post() {
  CheckActive();
  // In dsSetKey, Post commits the key buffer and returns to browsing without touching any row.
  if (FState == dsSetKey) {
    DataEvent(deUpdateRecord);
    PostKeyBuffer(true);
    FKeyBuffer = nullptr;
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  UpdateRecord();
  DoEvent(BeforePost);
  CheckRequiredFields();
  CheckOperation(
      [this] {
        if (FAddingRecord != 0)
          InternalAddRecord(ActiveBuffer(), FAddingRecord == 1);
        else
          InternalPost();
      },
      OnPostError);
  // Resync(true) re-reads the window around the row under the cursor after the subclass posted.
  SetState(dsBrowse);
  Resync(true);
  DoEvent(AfterPost);
}

// Controls stay disabled while fields are assigned. The catch re-enables them before rethrowing,
// so the disable count stays balanced.
void TDataSet::SetFields(const std::vector<TVariant>& Values) {
  CheckEditing();
  if (Values.size() > static_cast<size_t>(FFields.Count()))
    DatabaseErrorFmt("Too many values: %d for %d fields", static_cast<int>(Values.size()),
                     FFields.Count());
  DisableControls();
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      TField& field = FFields[static_cast<int>(i)];
      if (VarIsNull(Values[i]))
        field.Clear();
      else
        field.SetAsVariant(Values[i]);
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDataSet::AddRecord(const std::vector<TVariant>& Values, bool Append) {
  if (Append)
    this->Append();
  else
    Insert();
  try {
    SetFields(Values);
    // FAddingRecord is set only for this Post, so it calls InternalAddRecord instead of
    // InternalPost, and it is cleared on both paths.
    FAddingRecord = Append ? 1 : 2;
    Post();
    FAddingRecord = 0;
  } catch (...) {
    FAddingRecord = 0;
    // The half-made row goes; the caller's values are still the caller's.
    if (FState == dsInsert) {
      try {
        Cancel();
      } catch (...) {
        // The error that stopped the row is the one reported.
      }
    }
    throw;
  }
}

void TDataSet::AppendRecord(const std::vector<TVariant>& Values) {
  AddRecord(Values, true);
}

void TDataSet::InsertRecord(const std::vector<TVariant>& Values) {
  AddRecord(Values, false);
}

void TDataSet::Cancel() {
  if (FState == dsSetKey) {
    PostKeyBuffer(false);
    FKeyBuffer = nullptr;
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  DoEvent(BeforeCancel);
  // Only an edit puts the cursor back on the current row before InternalCancel. An insert skips
  // this step.
  if (FState == dsEdit) UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(true);
  DoEvent(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // Delete during an insert only cancels the new row. Otherwise the cursor is put on the current
  // row, and errors from InternalDelete go to OnDeleteError.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(msg::DataSetEmpty, this);
  if (!CanModify()) DatabaseError(msg::DataSetReadOnly, this);
  DataEvent(deCheckBrowseMode);
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync(true);
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

}  // namespace dbframework
