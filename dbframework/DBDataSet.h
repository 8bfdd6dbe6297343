// The dataset: a window of record buffers over a cursor that a subclass provides, with a
// current row, BOF/EOF, navigation, bookmarks, fields, calculated fields, OnFilterRecord
// filters, edit/insert/post/cancel/delete and the notifications of its data sources.
//
// Buffers: FBuffers[0 .. FRecordCount-1] hold consecutive rows of the cursor in its order,
// FActiveRecord is the current row among them (0 when empty). FCurrentRecord names the
// buffer whose row the cursor sits on, or -1 when the cursor has moved elsewhere; before a
// fetch relative to a buffer the cursor is put back on that buffer's row
// (InternalSetToRecord). FBufferCount is the largest buffer count of the data links (1 at
// least). States: dsInactive (closed) -> dsBrowse <-> dsEdit / dsInsert / dsSetKey; dsCalcFields
// and dsFilter are entered for the time of OnCalcFields / OnFilterRecord. In dsSetKey the
// fields read and write a key buffer of the subclass; Post keeps the key, Cancel drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBComponent.h"
#include "DBField.h"
#include "DBFieldDefs.h"
#include "DBStream.h"
#include "DBTypes.h"

namespace dbframework {

class TDataSource;
class TDataSet;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
// Action of OnPostError / OnEditError / OnDeleteError.
enum TDataAction { daFail, daAbort, daRetry };
using TDataSetErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& Accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;

  // Events of the framework.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  TFilterRecordEvent OnFilterRecord;
  bool AutoCalcFields = true;

  // Opening and closing.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool Value);
  TDataSetState State() const { return FState; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int Distance);  // the number of rows actually moved, signed
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const;
  void Refresh();
  virtual int RecordCount();
  virtual int RecNo();  // 1-based position of the current row, -1 when unknown
  virtual void SetRecNo(int Value);
  virtual bool IsSequenced() { return true; }

  // Bookmarks.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  virtual int CompareBookmarks(const TBookmark& A, const TBookmark& B);
  int BookmarkSize() const { return FBookmarkSize; }

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // A new row at the end (AppendRecord) or before the current row (InsertRecord) whose
  // fields take Values in the order of Fields (a null value leaves the field NULL; fields
  // after the last value keep what a new row has), posted at once. A row that cannot be set
  // or posted is cancelled and the error raised: the dataset is browsing again.
  void AppendRecord(const std::vector<TVariant>& Values);
  void InsertRecord(const std::vector<TVariant>& Values);
  // Values of the fields in their order, while editing; more values than fields raises.
  void SetFields(const std::vector<TVariant>& Values);
  void CheckBrowseMode();  // posts pending changes of data links, then a pending edit
  bool Modified() const { return FModified; }
  virtual bool CanModify() { return true; }

  // Filters. The filter text is the subclass's to apply; OnFilterRecord runs here.
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value);
  const std::string& Filter() const { return FFilterText; }
  virtual void SetFilterText(const std::string& Value) { FFilterText = Value; }
  unsigned FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(unsigned Value) { FFilterOptions = Value; }

  // Fields.
  TFields& Fields() { return FFields; }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TField* FindField(const std::string& Name) const { return FFields.FindField(Name); }
  TField& FieldByName(const std::string& Name) const { return FFields.FieldByName(Name); }
  // Adds a persistent field (kept over close and open); only while closed.
  TField& AddField(std::unique_ptr<TField> Field);
  // A field of the class that fits a definition.
  virtual std::unique_ptr<TField> CreateFieldForDef(const TFieldDef& Def);
  // Low-level access for the fields: the value of a field in the buffer of the state.
  virtual bool GetFieldData(const TField& Field, void* Buffer) = 0;
  virtual void SetFieldData(TField& Field, const void* Buffer) = 0;
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) = 0;
  // 8-bit text of string and memo fields to UTF-16 and back (Latin-1 unless overridden).
  virtual std::u16string AnsiToText(std::string_view Bytes) const { return Latin1ToText(Bytes); }
  virtual std::string TextToAnsi(std::u16string_view Text) const { return TextToLatin1(Text); }
  // The same for the value of one field: a dataset whose columns differ in code page
  // converts each by its own.
  virtual std::u16string FieldAnsiToText(const TField&, std::string_view Bytes) const {
    return AnsiToText(Bytes);
  }
  virtual std::string FieldTextToAnsi(const TField&, std::u16string_view Text) const {
    return TextToAnsi(Text);
  }
  virtual bool Locate(const std::string& KeyFields, const std::vector<TVariant>& KeyValues,
                      unsigned Options);

  // Controls and data sources.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // Sends an event to every data source and its links (deferred while controls are off).
  void DataEvent(TDataEvent Event, intptr_t Info = 0);
  const std::vector<TDataSource*>& DataSources() const { return FDataSources; }

  // The window of buffers as the data links see it.
  int BufferCount() const { return FBufferCount; }
  int BufferedRecords() const { return FRecordCount; }
  int ActiveRecord() const { return FActiveRecord; }
  // The buffer of the current row (null when the dataset has no row).
  TRecordBuffer ActiveBuffer() const;
  // The buffer the fields read in the present state.
  TRecordBuffer GetActiveRecBuf() const;

  // Reads the row at 1-based position RecNo into a private buffer, without moving the
  // current row, and runs Reader while the fields read from that buffer; for controls that
  // show rows away from the current one. False (Reader not run) when the dataset is not
  // browsing, cannot position by number, or has no such row.
  bool ReadRecordAt(int RecNo, const std::function<void()>& Reader);
  // The data source whose dataset supplies values to this one (a master), if any.
  virtual TDataSource* GetDataSource() const { return nullptr; }

 protected:
  // The cursor, implemented by subclasses.
  virtual void InternalOpen() = 0;  // opens the cursor, fills FieldDefs, sets sizes
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;  // before the first row
  virtual void InternalLast() = 0;   // after the last row
  // Fills Buffer with the row in the direction of Mode; grOK, grBOF, grEOF or grError (only
  // when DoCheck is false; with DoCheck an error raises).
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  // Positions on the 1-based row number; false when the cursor cannot or the row is absent.
  virtual bool InternalGotoRecNo(int /*RecNo*/) { return false; }
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Bookmark) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  // A buffer was allocated zero-filled / is about to be freed or refilled elsewhere.
  virtual void InitRecordBuffer(TRecordBuffer /*Buffer*/) {}
  virtual void FreeRecordBuffer(TRecordBuffer /*Buffer*/) {}
  virtual void ClearCalcFields(TRecordBuffer Buffer);
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  // Posts a row made whole by AppendRecord/InsertRecord (Append tells which).
  virtual void InternalAddRecord(TRecordBuffer /*Buffer*/, bool /*Append*/) { InternalPost(); }
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalHandleException() {}
  // Filter text or options changed while open: the subclass sends them to its cursor.
  virtual void FilterChanged() {}

  // Helpers for subclasses.
  // Called by InternalOpen once the cursor is open: field definitions (InternalInitFieldDefs),
  // fields from them when there are no persistent ones, binding, calculated-fields size.
  void InitFields();
  void SetBookmarkSize(int Value) { FBookmarkSize = Value; }
  // The record buffer size and where the calculated-fields area starts inside a buffer.
  void SetRecordBufferSize(size_t Size) { FRecordBufferSize = Size; }
  size_t RecordBufferSize() const { return FRecordBufferSize; }
  // Enters dsSetKey (after CheckBrowseMode) with the fields on KeyBuffer, a buffer of the
  // subclass of RecordBufferSize bytes.
  void BeginKeyEdit(TRecordBuffer KeyBuffer);
  // Leaving dsSetKey: Commit (Post) keeps the key buffer, otherwise (Cancel, Close) the
  // subclass restores what it held before.
  virtual void PostKeyBuffer(bool /*Commit*/) {}
  void SetCalcFieldsOffset(size_t Offset) { FCalcFieldsOffset = Offset; }
  size_t CalcFieldsSize() const { return FCalcFieldsSize; }
  size_t CalcFieldsOffset() const { return FCalcFieldsOffset; }
  // Calculated values in a buffer's calculated-fields area: a presence byte then the data.
  bool GetCalcFieldData(const TField& Field, TRecordBuffer Buffer, void* Data) const;
  void SetCalcFieldData(const TField& Field, TRecordBuffer Buffer, const void* Data);
  // Runs OnCalcFields for Buffer (dsCalcFields state).
  void GetCalcFields(TRecordBuffer Buffer);
  // GetRecord with OnFilterRecord applied: rejected rows are skipped (mode current: grError).
  TGetResult FetchRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck);
  bool FilterActive() const { return FFiltered && OnFilterRecord != nullptr; }
  // The cursor no longer sits on any buffered row.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Puts the cursor on the current row.
  void UpdateCursorPos();
  // Re-reads the window around the row under the cursor (FromCursor) or the current row.
  // The current row lands at TargetActive in the window when rows before it allow.
  void Resync(bool FromCursor, int TargetActive = -1);
  void SetModified(bool Value) { FModified = Value; }
  void CheckActive() const;
  void CheckInactive() const;
  void SetState(TDataSetState Value);
  TRecordBuffer TempBuffer() { return FTempBuffer.data(); }
  // The buffers of the window that hold rows (BufferedRecords of them).
  TRecordBuffer BufferAt(int Index) { return FBuffers.at(static_cast<size_t>(Index)).data(); }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void OpenCursor();
  void CloseCursor();
  void CreateFields();
  void BindFields();
  void DestroyAutomaticFields();
  void AllocateBuffers();
  void FreeBuffers();
  void ClearBuffers();
  void SetBufferCount(int Value);
  void UpdateBufferCount();
  void SetCurrentRecord(int Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  void GetNextRecords();
  void GetPriorRecords();
  void CheckEditing() const;
  void DoEvent(const TDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
  }
  // Runs Operation, asking ErrorEvent what to do when it raises.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void InitRecord(TRecordBuffer Buffer);
  // Clears the window and reads the first rows (BOF set).
  void ReadFirstRows();
  // The checks and events before an insert or append, and all after its buffer is placed.
  void BeginInsertAppend();
  void EndInsertAppend(bool AtEnd);
  void CheckRequiredFields();
  void AddRecord(const std::vector<TVariant>& Values, bool Append);
  void UpdateRecord();
  void NotifyLinks(TDataEvent Event, intptr_t Info);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);

  TDataSetState FState = dsInactive;
  TFields FFields;
  TFieldDefs FFieldDefs;
  std::vector<TDataSource*> FDataSources;
  std::vector<std::vector<uint8_t>> FBuffers;  // FBufferCount window buffers
  std::vector<uint8_t> FSpare;                 // receives fetches before they join the window
  std::vector<uint8_t> FTempBuffer;            // subclasses' scratch buffer
  std::vector<uint8_t> FPrivate;               // ReadRecordAt's buffer
  TRecordBuffer FCalcBuffer = nullptr;         // the buffer of dsCalcFields
  TRecordBuffer FFilterBuffer = nullptr;       // the buffer of dsFilter
  TRecordBuffer FReadBuffer = nullptr;         // ReadRecordAt's buffer while Reader runs
  TRecordBuffer FKeyBuffer = nullptr;          // the buffer of dsSetKey
  size_t FRecordBufferSize = 0;
  size_t FCalcFieldsOffset = 0;
  size_t FCalcFieldsSize = 0;
  int FBookmarkSize = 0;
  int FBufferCount = 1;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  int FAddingRecord = 0;  // 1 while AppendRecord posts, 2 while InsertRecord does
  bool FFiltered = false;
  std::string FFilterText;
  unsigned FFilterOptions = 0;
  int FDisableCount = 0;
  bool FEventPending = false;
  TDataSetState FDisabledState = dsInactive;
};

}  // namespace dbframework
