// Data sources and data links: a data source connects a dataset to the controls bound to
// it; each control holds a data link and hears through it of opening and closing, scrolling,
// changes of the row or a field, and state changes. A link asks the dataset for at least
// BufferCount buffers, so a control that shows several rows finds them in the window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DBComponent.h"
#include "DBTypes.h"

namespace dbframework {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool AutoEdit = true;
  // The dataset's state, dsInactive without an enabled, active dataset.
  TDataSetState State() const;
  // Puts the dataset into edit mode when AutoEdit allows it (controls call it on typing).
  void Edit();

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

  const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }
  // Whether this source leads, through master links, to DataSet (loops are refused).
  bool IsLinkedTo(const TDataSet* DataSet) const;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyState();

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  // Whether the dataset is open and the source enabled.
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  int ActiveRecord() const;
  int RecordCount() const;
  bool ReadOnly = false;
  // Puts the dataset in edit mode (through the source's AutoEdit); whether it is editing.
  bool Edit();
  // Asks the control to hand its pending value to the field (on post and on leaving).
  void UpdateRecord();

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*Distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* /*Field*/) {}

 private:
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
};

// A link to one field of the dataset, by name, for controls that show one value.
class TFieldDataLink : public TDataLink {
 public:
  std::string FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value);
  TField* Field() const { return FField; }
  // Whether the control has a value that is not yet in the field.
  bool Modified = false;

  std::function<void()> OnDataChange;  // show the field's value anew
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;  // write the control's value into the field
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  void EditingChanged() override;
  void UpdateData() override;

 private:
  void UpdateField();

  std::string FFieldName;
  TField* FField = nullptr;
};

}  // namespace dbframework
