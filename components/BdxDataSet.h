// The dataset component: the framework's dataset over one table handle of the engine, which
// a subclass opens (the query by executing its statement, the table by opening its relation).
// Record buffer: the engine record as the cursor returns it, the calculated fields, then
// the blob-cache slot (4), the relations slot (4), the record number (4), the bookmark flag
// (1), the record id = bookmark (4), the deleted mark (1) and 6 reserved bytes.
// The out-of-table state says where the cursor stands: before the first row (ootBOT), after
// the last (ootEOT) or on a row (ootNone).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BdxDatabase.h"
#include "BdxFieldDefs.h"
#include "BdxTableHandle.h"
#include "DBDataSet.h"

namespace brindex {
class TBdxDataType;  // the engine's value type of a column
}

namespace brindex::bdxdataset {

enum TBdxFilterMethod { tfeDefault, tfeAuto, tfeStatic, tfeIncremental };
enum TOutOfTableState { ootNone, ootBOT, ootEOT };

class TBdxBlobStream;

class TBdxDataSet : public dbframework::TDataSet {
 public:
  explicit TBdxDataSet(dbframework::TComponent* AOwner = nullptr);
  ~TBdxDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // A trailing "\" is removed; an active dataset closes and reopens.
  void SetDatabaseName(const std::string& Value);
  TBdxFilterMethod FilterMethod = tfeDefault;
  // "6.1.13/8.1.2": the component version and the engine version.
  static std::string Version();
  TBdxFieldDefs& FieldDefsBdx() { return FFieldDefsBdx; }
  bool CacheBlobs = true;
  // The database component, found (and connected) on first need.
  TBdxDatabase& Database();
  int32_t TableLevel() const { return FTableLevel; }
  TBdxTableHandle* TableHandle() const { return FHandle.get(); }
  // The engine's notice that row DeletedId went away and row MovedId now carries its id:
  // buffers of the deleted row get the deleted mark, buffers of the moved row its new id.
  void RecordsChanged(int32_t DeletedId, int32_t MovedId);

  int RecordCount() override;
  int RecNo() override;
  void SetRecNo(int Value) override;
  bool IsSequenced() override;
  bool BookmarkValid(const dbframework::TBookmark& Bookmark) override;
  int CompareBookmarks(const dbframework::TBookmark& A, const dbframework::TBookmark& B) override;
  bool CanModify() override { return FCanModify; }
  bool GetFieldData(const dbframework::TField& Field, void* Buffer) override;
  void SetFieldData(dbframework::TField& Field, const void* Buffer) override;
  std::unique_ptr<dbframework::TStream> CreateBlobStream(
      dbframework::TField& Field, dbframework::TBlobStreamMode Mode) override;
  std::unique_ptr<dbframework::TField> CreateFieldForDef(
      const dbframework::TFieldDef& Def) override;
  std::u16string AnsiToText(std::string_view Bytes) const override;
  std::string TextToAnsi(std::u16string_view Text) const override;
  // Each text or memo column converts by the code page of its own collation.
  std::u16string FieldAnsiToText(const dbframework::TField& Field,
                                 std::string_view Bytes) const override;
  std::string FieldTextToAnsi(const dbframework::TField& Field,
                              std::u16string_view Text) const override;
  bool Locate(const std::string& KeyFields, const std::vector<dbframework::TVariant>& KeyValues,
              unsigned Options) override;
  // Linked blob files: a blob value holds its data or links a file of the database's
  // directory that holds it. LinkBlobFile makes the value of Field in the row being edited
  // link FileName (relative to that directory, or absolute inside it; an empty name raises
  // "Blob file name to link must not be empty"), whose contents it then reads. Data
  // written to a linked value goes into its file when the row is posted (a file not there
  // yet is made then). LinkedBlobFile: the link's name as kept ("\" between its parts),
  // "" when the value holds its data.
  void LinkBlobFile(dbframework::TField& Field, const std::string& FileName);
  std::string LinkedBlobFile(dbframework::TField& Field);
  void SetFilterText(const std::string& Value) override;
  void SetFilterOptions(unsigned Value) override;

 protected:
  // The subclass's part: open the table handle (leaving the state at ootBOT).
  virtual std::unique_ptr<TBdxTableHandle> OpenTableHandle() = 0;
  // Sends the filter to the handle (the subclass may apply a word filter too).
  virtual void ApplyFilter();
  // The word filter as a search condition, "" when none: applied with the filter, and
  // whether Filtered is on or not. A change of it is told by WordFilterChanged.
  virtual std::string WordFilterCondition() const { return {}; }
  void WordFilterChanged();

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  dbframework::TGetResult GetRecord(dbframework::TRecordBuffer Buffer, dbframework::TGetMode Mode,
                                    bool DoCheck) override;
  void InternalSetToRecord(dbframework::TRecordBuffer Buffer) override;
  void InternalGotoBookmark(const dbframework::TBookmark& Bookmark) override;
  bool InternalGotoRecNo(int RecNo) override;
  void GetBookmarkData(dbframework::TRecordBuffer Buffer,
                       dbframework::TBookmark& Bookmark) override;
  void SetBookmarkData(dbframework::TRecordBuffer Buffer,
                       const dbframework::TBookmark& Bookmark) override;
  dbframework::TBookmarkFlag GetBookmarkFlag(dbframework::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(dbframework::TRecordBuffer Buffer,
                       dbframework::TBookmarkFlag Value) override;
  void InternalInitRecord(dbframework::TRecordBuffer Buffer) override;
  void InitRecordBuffer(dbframework::TRecordBuffer Buffer) override;
  void FreeRecordBuffer(dbframework::TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalAddRecord(dbframework::TRecordBuffer Buffer, bool Append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void FilterChanged() override;

  int32_t SessionHandle() const { return FDatabase ? FDatabase->SessionHandle() : 0; }
  // Raises for a negative result with a context text.
  int32_t Check(const std::string& Context, int32_t Result) const;
  bool FCanModify = false;
  TOutOfTableState FOutOfTable = ootBOT;

 private:
  friend class TBdxBlobStream;
  struct TBlobEntry {
    std::vector<uint8_t> Bytes;
    bool Loaded = false;
    bool Modified = false;
    bool FileChanged = false;  // a linked value's data is to be written into its file
  };
  // The blob cache slot of a buffer: one entry per field number.
  using TBlobSlot = std::vector<TBlobEntry>;

  int32_t RecordId(dbframework::TRecordBuffer Buffer) const;
  void SetRecordId(dbframework::TRecordBuffer Buffer, int32_t Id);
  int32_t& SlotOf(dbframework::TRecordBuffer Buffer) const;
  void DropCaches(dbframework::TRecordBuffer Buffer);
  TBlobEntry& BlobEntry(dbframework::TRecordBuffer Buffer, int FieldNo);
  // Reads a buffer's value; a linked blob's file only WithLinkedFile (otherwise the entry
  // holds the link and stays not loaded).
  void LoadBlob(dbframework::TRecordBuffer Buffer, const TBdxFieldDef& Def, TBlobEntry& Entry,
                bool WithLinkedFile);
  std::filesystem::path BlobBaseDir();
  std::filesystem::path LinkedFilePath(std::string_view StoredName);
  void SendFilter();
  int32_t LocateFiltered(const std::string& Condition, int32_t Flags);
  void WriteModifiedBlobs(dbframework::TRecordBuffer Buffer, const std::string& Context);
  const TBdxFieldDef& DefOf(const dbframework::TField& Field) const;
  // The engine's value type of a column, found once per opening: every field read needs it.
  const brindex::TBdxDataType* ValueTypeOf(const TBdxFieldDef& Def);
  int CodePageOf(const dbframework::TField& Field) const;
  std::string FormatLocateValue(const TBdxFieldDef& Def, const dbframework::TVariant& Value) const;

  std::string FDatabaseName;
  TBdxDatabase* FDatabase = nullptr;
  std::unique_ptr<TBdxTableHandle> FHandle;
  TBdxFieldDefs FFieldDefsBdx;
  int32_t FTableLevel = 0;
  std::vector<const brindex::TBdxDataType*>
      FValueTypes;  // by field number - 1; null: not found yet
  int32_t FRecordSize = 0;
  size_t FBlobOffset = 0, FRelationsOffset = 0, FInfoOffset = 0;
  std::vector<uint8_t> FFieldBuffer;  // 512 bytes while open
  bool FFilterUpdated = false;
  int FFilteredCount = -1;
  std::vector<std::unique_ptr<TBlobSlot>> FBlobCache;
  std::vector<int32_t> FFreeSlots;
  // The code page of the first text column (the engine's own, 1252, when none): for
  // text that belongs to no single column.
  int FCodePage = 1252;
};

}  // namespace brindex::bdxdataset
