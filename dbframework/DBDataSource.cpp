// Data sources pass the dataset's events to their links; links turn them into the calls a
// control overrides and keep the dataset's buffer count at their needs.
#include "DBDataSource.h"

#include <algorithm>

#include "DBDataSet.h"
#include "DBError.h"

namespace dbframework {

// ---- data source -------------------------------------------------------------------------

TDataSource::~TDataSource() {
  // SetDataSource(nullptr) erases the link from FDataLinks, so the loop walks a copy to avoid
  // iterating a vector that shrinks under it.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) link->SetDataSource(nullptr);
  // Leaving the dataset comes last; by then no links remain, so NotifyState can only reach
  // OnStateChange.
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  // Setting the same dataset again does not register this source with it a second time.
  if (FDataSet == Value) return;
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = Value;
  if (FDataSet) FDataSet->AddDataSource(this);
  // The state is recomputed against the new dataset, or becomes dsInactive when it is null.
  NotifyState();
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  NotifyState();
}

TDataSetState TDataSource::State() const {
  return FState;
}

void TDataSource::Edit() {
  // Acts only from dsBrowse; FState is dsBrowse only while FDataSet is set, so the call cannot
  // reach a null dataset.
  if (AutoEdit && FState == dsBrowse) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* DataSet) const {
  const TDataSource* source = this;
  // Walks from this source's dataset to that dataset's own source, and so on; when the chain has
  // not ended after 64 steps it is taken as a loop and the result is true.
  for (int depth = 0; source && depth < 64; ++depth) {
    if (!source->FDataSet) return false;
    if (source->FDataSet == DataSet) return true;
    source = source->FDataSet->GetDataSource();
  }
  return source != nullptr;  // a loop among other datasets
}

void TDataSource::NotifyState() {
  // A disabled source, or one without a dataset, reports dsInactive whatever the dataset is doing.
  TDataSetState state = FEnabled && FDataSet ? FDataSet->State() : dsInactive;
  // Opening counts as inactive, so links become active only after the dataset has left dsOpening.
  if (state == dsOpening) state = dsInactive;
  // Links and OnStateChange hear only of real changes.
  if (state == FState) return;
  FState = state;
  // Iterates a copy, since a link's UpdateState handlers may attach or detach links.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // deUpdateState is handled even while inactive, because it is how an inactive source becomes
  // active.
  if (Event == deUpdateState) {
    NotifyState();
    return;
  }
  // Every other event is dropped while the source is inactive.
  if (FState == dsInactive) return;
  std::vector<TDataLink*> links = FDataLinks;
  // Links hear the event before the source's own handlers run.
  for (TDataLink* link : links) link->DataEvent(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // Info carries a TField* only for field and record changes; scrolls, dataset and layout
      // changes pass null.
      if (OnDataChange)
        OnDataChange(*this, Event == deFieldChange || Event == deRecordChange
                                ? reinterpret_cast<TField*>(Info)
                                : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

// ---- data link ---------------------------------------------------------------------------

TDataLink::~TDataLink() {
  // A link destroyed while attached removes itself so the source never calls a dead link.
  if (FDataSource) std::erase(FDataSource->FDataLinks, this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (FDataSource == Value) return;
  if (FDataSource) {
    std::erase(FDataSource->FDataLinks, this);
    // Once the link has left the list, the dataset recounts its buffers without this link's need.
    if (FDataSource->DataSet()) FDataSource->DataSet()->UpdateBufferCount();
  }
  FDataSource = Value;
  if (FDataSource) FDataSource->FDataLinks.push_back(this);
  // When the new source is active, UpdateState marks the link active and asks the dataset to
  // recount buffers.
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetBufferCount(int Value) {
  // Values below 1 are stored as 1. An inactive link only stores the count; the dataset learns of
  // it when the link activates.
  FBufferCount = std::max(Value, 1);
  if (FActive) DataSet()->UpdateBufferCount();
}

int TDataLink::ActiveRecord() const {
  // Inactive links report record 0 and, below, 0 records.
  return FActive ? DataSet()->ActiveRecord() : 0;
}

int TDataLink::RecordCount() const {
  return FActive ? DataSet()->BufferedRecords() : 0;
}

bool TDataLink::Edit() {
  // ReadOnly links never start editing; the result is FEditing, the state as last passed on by the
  // source.
  if (!ReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While FUpdating is set, change events caused by the link's own write are not sent back to
  // RecordChanged. It is cleared before the exception is rethrown so a failed write does not leave
  // the link deaf.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  TDataSetState state = FDataSource ? FDataSource->State() : dsInactive;
  bool active = state != dsInactive;
  if (active != FActive) {
    FActive = active;
    // The dataset recounts buffers before ActiveChanged runs, so the control already finds its
    // rows in the window.
    if (active) DataSet()->UpdateBufferCount();
    ActiveChanged();
  }
  // Only dsEdit, dsInsert and dsSetKey count as editing, and only while active.
  bool editing = active && (state == dsEdit || state == dsInsert || state == dsSetKey);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      // Field changes made by this link's own UpdateData are not echoed back.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      // For a scroll, Info is the distance moved.
      DataSetScrolled(static_cast<int>(Info));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(Info));
      break;
    default:
      break;
  }
}

// ---- field data link ------------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& Value) {
  FFieldName = Value;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  // FField is whatever the dataset's FindField gives, or null while inactive or without a name;
  // the control is then told to redisplay.
  FField = Active() && !FFieldName.empty() ? DataSet()->FindField(FFieldName) : nullptr;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* Field) {
  // A null field means the whole record changed, so any pending control value is dropped along
  // with Modified.
  if (!Field || Field == FField) {
    Modified = false;
    if (OnDataChange) OnDataChange();
  }
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::UpdateData() {
  // Writes only a pending value, and only when a field is bound; Modified is cleared either way.
  if (Modified) {
    if (FField && OnUpdateData) OnUpdateData();
    Modified = false;
  }
}

}  // namespace dbframework
