// The dataset: opening and closing, the window of buffers, navigation, bookmarks and the
// calculated fields and filters applied to every fetched row.
#include "DBDataSet.h"

#include <algorithm>
#include <cstring>

#include "DBDataSource.h"
#include "DBError.h"
#include "DBFieldTypes.h"

namespace dbframework {

namespace {

// Enters a state for a moment without telling the data sources (calculation, filtering).
class TTempState {
 public:
  // Switches FState directly rather than through SetState, so no deUpdateState reaches the links
  // and FModified keeps its value; the destructor restores the saved state even when a handler
  // throws.
  TTempState(TDataSetState& State, TDataSetState Value) : FState(State), FSaved(State) {
    FState = Value;
  }
  ~TTempState() { FState = FSaved; }
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  TDataSetState& FState;
  TDataSetState FSaved;
};

}  // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

// Walks a copy of FDataSources, so the loop does not depend on the list staying unchanged while
// each source lets go.
TDataSet::~TDataSet() {
  // Subclasses close before this runs (InternalClose is theirs); the sources let go here.
  std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

// ---- opening and closing --------------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (Active() == Value) return;
  if (Value) {
    DoEvent(BeforeOpen);
    try {
      // In dsOpening, CheckActive still treats the dataset as closed and CheckInactive already
      // treats it as open.
      FState = dsOpening;
      OpenCursor();
    } catch (...) {
      FState = dsInactive;
      CloseCursor();
      throw;
    }
    // The first rows are read before the links hear of the open, so they show them at once.
    try {
      ReadFirstRows();
    } catch (...) {
      FState = dsInactive;
      CloseCursor();
      throw;
    }
    // FState goes back to dsInactive first, so that SetState sees a change and sends deUpdateState
    // to the links.
    FState = dsInactive;
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    DoEvent(AfterOpen);
  } else {
    DoEvent(BeforeClose);
    // Pending edits and an edited key are dropped, not posted, before the cursor closes.
    if (FState == dsEdit || FState == dsInsert) InternalCancel();
    if (FState == dsSetKey) PostKeyBuffer(false);
    FKeyBuffer = nullptr;
    SetState(dsInactive);
    CloseCursor();
    DoEvent(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  InternalOpen();
  // A zero record size becomes 1, so every buffer is non-empty, which FreeBuffers needs before it
  // calls FreeRecordBuffer.
  if (FRecordBufferSize == 0) FRecordBufferSize = 1;
  UpdateBufferCount();
  AllocateBuffers();
}

void TDataSet::CloseCursor() {
  // Buffers are released while the cursor they were read from is still open.
  FreeBuffers();
  if (IsCursorOpen()) InternalClose();
  // Only fields the dataset created for itself are destroyed; fields added with AddField stay for
  // the next open.
  DestroyAutomaticFields();
  FFieldDefs.Updated = false;
  FFiltered = FFiltered;  // the filter settings outlive the cursor
}

void TDataSet::InitFields() {
  // Definitions are read anew on each open; fields are created from them only when none exist, so
  // added fields keep their setup, and every field is then bound to its definition.
  FFieldDefs.Clear();
  InternalInitFieldDefs();
  FFieldDefs.Updated = true;
  if (FFields.Count() == 0) CreateFields();
  BindFields();
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    // Hidden columns get no field.
    if ((def.Attributes & faHiddenCol) != 0) continue;
    std::unique_ptr<TField> field = CreateFieldForDef(def);
    field->FieldName = def.Name;
    field->FieldNo = def.FieldNo;
    field->ReadOnly = (def.Attributes & faReadonly) != 0;
    field->Required = def.Required();
    if (def.InternalCalcField) field->FieldKind = fkInternalCalc;
    field->FDataSet = this;
    FFields.FItems.push_back({std::move(field), true});
  }
}

void TDataSet::BindFields() {
  FCalcFieldsSize = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& field = FFields[i];
    if (field.Calculated()) {
      field.Offset = FCalcFieldsSize;
      // Each calculated field takes its size plus one byte in the calculated area: two such fields
      // of DataSize 4 and 8 get offsets 0 and 5, and FCalcFieldsSize becomes 14.
      FCalcFieldsSize += field.DataSize() + 1;  // a presence byte, then the value
      // The field at index 2 gets -3, so each calculated field has a distinct negative number.
      field.FieldNo = -1 - i;
      continue;
    }
    int index = FFieldDefs.IndexOf(field.FieldName);
    if (index < 0) DatabaseErrorFmt(msg::FieldNotFound, field.FieldName);
    const TFieldDef& def = FFieldDefs[index];
    // A blob field may bind to any blob column type; every other type must match exactly, or the
    // open raises.
    if (def.DataType != field.DataType() &&
        !(IsBlobType(def.DataType) && IsBlobType(field.DataType()))) {
      DatabaseErrorFmt(msg::FieldTypeMismatch, field.FieldName);
    }
    field.FieldNo = def.FieldNo;
  }
}

void TDataSet::DestroyAutomaticFields() {
  std::erase_if(FFields.FItems, [](const TFields::Item& item) { return item.Automatic; });
}

std::unique_ptr<TField> TDataSet::CreateFieldForDef(const TFieldDef& Def) {
  return CreateDefaultField(Def.DataType, Def.Size);
}

TField& TDataSet::AddField(std::unique_ptr<TField> Field) {
  CheckInactive();
  // Names are unique per dataset, and fields can be added only while closed.
  if (FFields.FindField(Field->FieldName))
    DatabaseErrorFmt(msg::DuplicateFieldName, Field->FieldName);
  Field->FDataSet = this;
  FFields.FItems.push_back({std::move(Field), false});
  return *FFields.FItems.back().Field;
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive || FState == dsOpening) DatabaseError(msg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(msg::DataSetOpen, this);
}

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  // Every real state change starts out unmodified.
  FModified = false;
  DataEvent(deUpdateState);
}

// ---- buffers ----------------------------------------------------------------------------

void TDataSet::AllocateBuffers() {
  // Each buffer is zeroed to the record size, then handed to InitRecordBuffer.
  auto fresh = [this](std::vector<uint8_t>& buffer) {
    buffer.assign(FRecordBufferSize, 0);
    InitRecordBuffer(buffer.data());
  };
  FBuffers.resize(static_cast<size_t>(FBufferCount));
  for (auto& buffer : FBuffers) fresh(buffer);
  // FSpare receives each fetched row before it is swapped into the window; ReadRecordAt reads into
  // FPrivate.
  fresh(FSpare);
  fresh(FTempBuffer);
  fresh(FPrivate);
  ClearBuffers();
}

void TDataSet::FreeBuffers() {
  for (auto& buffer : FBuffers) {
    if (!buffer.empty()) FreeRecordBuffer(buffer.data());
  }
  for (auto* buffer : {&FSpare, &FTempBuffer, &FPrivate}) {
    if (!buffer->empty()) FreeRecordBuffer(buffer->data());
    buffer->clear();
  }
  FBuffers.clear();
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  // -1 means the cursor's position matches no buffer, so the next SetCurrentRecord repositions it.
  FCurrentRecord = -1;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (FRecordCount == 0) return nullptr;
  return const_cast<uint8_t*>(FBuffers[static_cast<size_t>(FActiveRecord)].data());
}

TRecordBuffer TDataSet::GetActiveRecBuf() const {
  // FReadBuffer, set only while ReadRecordAt runs its reader, overrides the state, so field reads
  // see the row read there.
  if (FReadBuffer) return FReadBuffer;
  switch (FState) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    case dsSetKey:
      return FKeyBuffer;
    default:
      return nullptr;
  }
}

void TDataSet::UpdateBufferCount() {
  int count = 1;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->DataLinks()) count = std::max(count, link->BufferCount());
  }
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int Value) {
  // While closed, only the number is kept, and AllocateBuffers uses it on opening.
  if (!Active()) {
    FBufferCount = Value;
    return;
  }
  if (Value == FBufferCount) return;
  // Shrinking drops rows from the end of the window, or from its start when the current
  // row would otherwise fall out.
  while (static_cast<int>(FBuffers.size()) > Value) {
    size_t drop = FBuffers.size() - 1;
    // With 5 buffers all filled and the fifth active, shrinking to 4 drops buffer 0 and the active
    // index goes from 4 to 3; otherwise the last buffer goes.
    if (FRecordCount == static_cast<int>(FBuffers.size()) && FActiveRecord == FRecordCount - 1) {
      drop = 0;
      --FActiveRecord;
    }
    FreeRecordBuffer(FBuffers[drop].data());
    FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(drop));
    // The row count drops only when a filled buffer is removed.
    if (static_cast<int>(drop) < FRecordCount) --FRecordCount;
    FCurrentRecord = -1;
  }
  while (static_cast<int>(FBuffers.size()) < Value) {
    FBuffers.emplace_back(FRecordBufferSize, 0);
    InitRecordBuffer(FBuffers.back().data());
  }
  FBufferCount = Value;
  // Growing fills the new buffers with the rows after the window, then with rows before it once
  // the end is reached.
  if (FState == dsBrowse && FRecordCount > 0) {
    GetNextRecords();
    GetPriorRecords();
    DataEvent(deDataSetChange);
  }
}

void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  InternalSetToRecord(FBuffers[static_cast<size_t>(Index)].data());
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  // The cursor is first placed on the window's last row, so gmNext reads the row after it.
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  if (FetchRecord(FSpare.data(), gmNext, true) != grOK) {
    FCurrentRecord = -1;  // the cursor stands past the rows now
    return false;
  }
  // In a full window, the oldest buffer rotates to the end for reuse and the active index follows
  // its row: with 3 buffers and active 2, it becomes 1.
  if (FRecordCount == FBufferCount) {
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
    --FActiveRecord;
  } else {
    ++FRecordCount;
  }
  // The fetched row enters the window, and the buffer it replaces becomes the spare.
  std::swap(FBuffers[static_cast<size_t>(FRecordCount - 1)], FSpare);
  FCurrentRecord = FRecordCount - 1;
  // An active row that was rotated out leaves the index at -1, which is clamped to the first
  // buffer.
  if (FActiveRecord < 0) FActiveRecord = 0;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (FetchRecord(FSpare.data(), gmPrior, true) != grOK) {
    FCurrentRecord = -1;
    return false;
  }
  // used counts the filled buffers once the new row is in: one more than now until the window is
  // full.
  int used = FRecordCount < FBufferCount ? FRecordCount + 1 : FRecordCount;
  // The buffer after the used ones (or the last one, dropped) comes to the front.
  std::rotate(FBuffers.begin(), FBuffers.begin() + (used - 1), FBuffers.begin() + used);
  std::swap(FBuffers[0], FSpare);
  FRecordCount = used;
  // The active index follows its row, but stays inside the window when the last buffer was
  // dropped.
  FActiveRecord = std::min(FActiveRecord + 1, FRecordCount - 1);
  FCurrentRecord = 0;
  return true;
}

void TDataSet::GetNextRecords() {
  while (FRecordCount < FBufferCount && GetNextRecord()) {
  }
}

void TDataSet::GetPriorRecords() {
  while (FRecordCount < FBufferCount && GetPriorRecord()) {
  }
}

// Every row gets its calculated fields before OnFilterRecord sees it, so the filter can test them;
// a rejected row is skipped by reading again in the same direction, and gmCurrent, which cannot
// move on, returns grError.
TGetResult TDataSet::FetchRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) {
  for (;;) {
    TGetResult result = GetRecord(Buffer, Mode, DoCheck);
    if (result != grOK) return result;
    GetCalcFields(Buffer);
    if (!FilterActive()) return grOK;
    bool accept = true;
    {
      // OnFilterRecord reads fields through FFilterBuffer in dsFilter, and the links hear nothing
      // of the temporary state.
      TTempState state(FState, dsFilter);
      FFilterBuffer = Buffer;
      OnFilterRecord(*this, accept);
      FFilterBuffer = nullptr;
    }
    if (accept) return grOK;
    if (Mode == gmCurrent) return grError;
  }
}

// Rebuilds the window around the cursor's row; unless FromCursor, the cursor is first put back on
// the active buffer's row.
void TDataSet::Resync(bool FromCursor, int TargetActive) {
  if (TargetActive < 0) TargetActive = FActiveRecord;
  if (!FromCursor) {
    // An empty window is filled from the first row instead.
    if (FRecordCount == 0) {
      ReadFirstRows();
      DataEvent(deDataSetChange);
      return;
    }
    InternalSetToRecord(ActiveBuffer());
  }
  FCurrentRecord = -1;
  TGetResult result = FetchRecord(FSpare.data(), gmCurrent, false);
  // When the row itself cannot be read, the row after it takes its place, and failing that the row
  // before it.
  if (result != grOK) result = FetchRecord(FSpare.data(), gmNext, false);
  if (result != grOK) result = FetchRecord(FSpare.data(), gmPrior, false);
  ClearBuffers();
  if (result == grOK) {
    std::swap(FBuffers[0], FSpare);
    FRecordCount = 1;
    FCurrentRecord = 0;
    // Earlier rows are read until the row sits at TargetActive: with 5 buffers and target 2, up to
    // two rows come before it, and the rest fills with later rows, then with earlier ones at the
    // end of the data.
    while (FActiveRecord < TargetActive && FRecordCount < FBufferCount && GetPriorRecord()) {
    }
    GetNextRecords();
    GetPriorRecords();
    FBOF = FEOF = false;
  } else {
    // Nothing readable in any direction leaves the window empty at both BOF and EOF.
    FBOF = FEOF = true;
  }
  DataEvent(deDataSetChange);
}

bool TDataSet::ReadRecordAt(int RecNo, const std::function<void()>& Reader) {
  // Reads row RecNo without touching the window; it returns false when not browsing, when buffers
  // are not allocated, when there is no such row, or when the filter rejects it.
  if (FState != dsBrowse || FPrivate.empty()) return false;
  FCurrentRecord = -1;  // the cursor leaves the current row in any case
  if (!InternalGotoRecNo(RecNo)) return false;
  if (FetchRecord(FPrivate.data(), gmCurrent, false) != grOK) return false;
  FReadBuffer = FPrivate.data();
  try {
    Reader();
  } catch (...) {
    // The override ends even when Reader throws, so later reads use the normal buffers again.
    FReadBuffer = nullptr;
    throw;
  }
  FReadBuffer = nullptr;
  return true;
}

// ---- calculated fields ------------------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize > 0) std::memset(Buffer + FCalcFieldsOffset, 0, FCalcFieldsSize);
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize == 0) return;
  TTempState state(FState, dsCalcFields);
  FCalcBuffer = Buffer;
  // With no OnCalcFields, or AutoCalcFields off, the calculated fields stay cleared.
  ClearCalcFields(Buffer);
  if (OnCalcFields && AutoCalcFields) OnCalcFields(*this);
  FCalcBuffer = nullptr;
}

bool TDataSet::GetCalcFieldData(const TField& Field, TRecordBuffer Buffer, void* Data) const {
  if (!Buffer) return false;
  const uint8_t* slot = Buffer + FCalcFieldsOffset + Field.Offset;
  // The first byte of a slot says whether a value is present; a null Data only tests presence.
  if (slot[0] == 0) return false;
  if (Data) std::memcpy(Data, slot + 1, Field.DataSize());
  return true;
}

void TDataSet::SetCalcFieldData(const TField& Field, TRecordBuffer Buffer, const void* Data) {
  if (!Buffer) return;
  uint8_t* slot = Buffer + FCalcFieldsOffset + Field.Offset;
  // A null Data marks the slot empty and zeroes its value bytes.
  slot[0] = Data ? 1 : 0;
  if (Data)
    std::memcpy(slot + 1, Data, Field.DataSize());
  else
    std::memset(slot + 1, 0, Field.DataSize());
}

// ---- navigation -------------------------------------------------------------------------

void TDataSet::ReadFirstRows() {
  ClearBuffers();
  InternalFirst();
  if (GetNextRecord()) GetNextRecords();
  // BOF is set even when rows were read; EOF only when there are none.
  FBOF = true;
  FEOF = FRecordCount == 0;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ReadFirstRows();
  DataEvent(deDataSetChange);
  DoEvent(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  // Reads backward from past the end, filling the window with the last rows, and makes the last of
  // them active.
  InternalLast();
  if (GetPriorRecord()) GetPriorRecords();
  FActiveRecord = std::max(FRecordCount - 1, 0);
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange);
  DoEvent(AfterScroll);
}

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int moved = 0;
  // Moves inside the window where it can and fetches at its edges; MoveBy(5) with only 2 rows
  // after the current one returns 2 and sets EOF, and no scroll events fire when already at BOF or
  // EOF in that direction.
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    DoEvent(BeforeScroll);
    FBOF = FEOF = false;
    while (Distance > 0) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
      } else if (GetNextRecord()) {
        // The fetched row always lands in the last buffer.
        FActiveRecord = FRecordCount - 1;
      } else {
        FEOF = true;
        break;
      }
      --Distance;
      ++moved;
    }
    while (Distance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else if (GetPriorRecord()) {
        FActiveRecord = 0;
      } else {
        FBOF = true;
        break;
      }
      ++Distance;
      --moved;
    }
    DataEvent(deDataSetScroll, moved);
    DoEvent(AfterScroll);
  }
  return moved;
}

bool TDataSet::IsEmpty() const {
  return FRecordCount == 0;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor is placed on the active row first, so the refresh and Resync(true) keep that row.
  UpdateCursorPos();
  InternalRefresh();
  Resync(true);
}

int TDataSet::RecordCount() {
  CheckActive();
  return -1;
}

int TDataSet::RecNo() {
  return -1;
}

void TDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  // A missing row raises after the cursor position is forgotten; a row that is found is shown
  // mid-window, at index 2 with 5 buffers.
  if (!InternalGotoRecNo(Value)) {
    FCurrentRecord = -1;
    DatabaseError(msg::RecordNotFound, this);
  }
  Resync(true, (FBufferCount - 1) / 2);
  DoEvent(AfterScroll);
}

// ---- bookmarks --------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  CheckActive();
  TRecordBuffer buffer = ActiveBuffer();
  // No active row, or a row being inserted, gives an empty bookmark, which GotoBookmark ignores.
  if (!buffer || GetBookmarkFlag(buffer) == bfInserted) return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(buffer, bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  FCurrentRecord = -1;
  InternalGotoBookmark(Bookmark);
  Resync(true, (FBufferCount - 1) / 2);
  DoEvent(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark& /*Bookmark*/) {
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark& /*A*/, const TBookmark& /*B*/) {
  return 0;
}

bool TDataSet::Locate(const std::string& /*KeyFields*/, const std::vector<TVariant>& /*KeyValues*/,
                      unsigned /*Options*/) {
  return false;
}

// ---- filters ----------------------------------------------------------------------------

void TDataSet::SetFiltered(bool Value) {
  if (FFiltered == Value) return;
  FFiltered = Value;
  // Changing the setting while open re-evaluates the filter and returns to the first row.
  if (Active()) {
    FilterChanged();
    First();
  }
}

// ---- data sources and controls ----------------------------------------------------------

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  // The window size follows the largest BufferCount among the links.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  std::erase(FDataSources, Source);
  UpdateBufferCount();
}

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one records the state to compare against later.
  if (FDisableCount++ == 0) {
    FDisabledState = FState;
    FEventPending = false;
  }
}

void TDataSet::EnableControls() {
  // Only the last EnableControls tells the links: first a state change made while disabled, then a
  // single deDataSetChange for every event held back, unless the dataset is closed.
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  if (FDisabledState != FState) NotifyLinks(deUpdateState, 0);
  if (FEventPending && FState != dsInactive) NotifyLinks(deDataSetChange, 0);
  FEventPending = false;
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(Info);
    if (FState == dsEdit || FState == dsInsert) FModified = true;
    // A data field's change recalculates the active row's calculated fields; fields set while
    // calculating or filtering trigger no recalculation.
    if (field && field->FieldKind == fkData && FState != dsCalcFields && FState != dsFilter &&
        ActiveBuffer()) {
      GetCalcFields(ActiveBuffer());
    }
  }
  // deUpdateRecord and deCheckBrowseMode still reach the links while controls are disabled.
  if (FDisableCount > 0 && Event != deUpdateRecord && Event != deCheckBrowseMode) {
    FEventPending = true;
    return;
  }
  NotifyLinks(Event, Info);
}

void TDataSet::NotifyLinks(TDataEvent Event, intptr_t Info) {
  std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->DataEvent(Event, Info);
}

}  // namespace dbframework
