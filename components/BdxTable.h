// The table component: one table of the database opened by name and presented through a
// cursor of its own, in record order or the order of one of its indexes, optionally limited
// to a range of keys or to the rows that belong to the current row of a master dataset
// (the detail's key fields equal the master's fields). Creating, deleting and emptying the
// table and its indexes go through the database's statements.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxDataSet.h"
#include "DBDataSource.h"

namespace brindex::bdxdataset {

// An index as the table reports it, or as a table to be created asks for it.
struct TBdxIndexDef {
  std::string Name;
  std::string Fields;  // key columns separated by ";"
  bool Unique = false;
};

// A full-text index of a table to be created: its text columns and its word dictionary.
struct TBdxFulltextIndexDef {
  std::string Name;
  std::string Fields;  // columns separated by ";"
  std::string Dictionary;
};

enum TBdxLockType { ltReadLock, ltWriteLock };

// BatchMove: append every source row; replace the rows whose key (the current index's
// columns) a source row holds; both; delete those rows; or make the table anew with the
// source's columns and append.
enum TBdxBatchMode { batAppend, batUpdate, batAppendUpdate, batDelete, batCopy };

class TBdxTable : public TBdxDataSet {
 public:
  explicit TBdxTable(dbframework::TComponent* AOwner = nullptr);
  ~TBdxTable() override;

  // Set while closed ("Cannot perform this operation on an open dataset" otherwise). A
  // new name drops the definitions unless StoreDefs keeps them.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  // Read back when the table opens; the indexes CreateTable makes.
  std::vector<TBdxIndexDef>& IndexDefs() { return FIndexDefs; }
  // The order: an index by name, or the index whose key columns are IndexFieldNames
  // (";"-separated); both empty is record order. Setting one clears the other; an open
  // table moves to its first row in the new order.
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& Value);
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& Value);
  // Master-detail: the rows whose DetailFields (the current order's key columns when
  // empty) equal the MasterFields of the master's current row.
  dbframework::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(dbframework::TDataSource* Value);
  const std::string& MasterFields() const { return FMasterFields; }
  void SetMasterFields(const std::string& Value);
  const std::string& DetailFields() const { return FDetailFields; }
  void SetDetailFields(const std::string& Value);
  bool ReadOnly = false;
  bool Exclusive = false;
  // The field and index definitions belong to the component (stored with it, kept when
  // the table name changes, so that a table of another name can be made from them);
  // otherwise they follow the table named.
  bool StoreDefs = false;
  TBdxFlushMode FlushMode = tfmDefault;
  // Of the table to create; read back from the table when it opens.
  int32_t TableLevel() const;
  void SetTableLevel(int32_t Value) { FLevel = Value; }
  int32_t Capacity = 10000000;
  // The table's language: its collation, by the name older tables give it. A table is
  // made with Collation, or LangDriver when Collation is empty; both read back on opening.
  std::string LangDriver;
  std::string Collation;
  // Full-text indexes of the table to make (read back on opening), and the word filter:
  // while WordFilter holds words, only the rows whose full-text columns (those of the
  // full-text index FulltextIndexName, or every one) contain them are shown, searched in
  // the full-text index of FullTextTable (this table when empty). An engine without that
  // index answers these with its error.
  std::vector<TBdxFulltextIndexDef>& FulltextIndexDefs() { return FFulltextIndexDefs; }
  std::string FullTextTable;
  std::string FulltextIndexName;
  const std::string& WordFilter() const { return FWordFilter; }
  void SetWordFilter(const std::string& Value);
  // Read back when the table opens.
  int32_t EncryptionMethod() const { return FEncryptionMethod; }
  int32_t RelationHandle() const { return FRelationHandle; }

  bool CanModify() override { return TBdxDataSet::CanModify() && !ReadOnly; }
  dbframework::TDataSource* GetDataSource() const override { return MasterSource(); }
  int RecordCount() override;

  // Keys of the current order, edited in three key buffers: the search key, the start and
  // the end of the range. SetKey, SetRangeStart and SetRangeEnd begin an empty key,
  // EditKey, EditRangeStart and EditRangeEnd the one kept; while the dataset is in dsSetKey
  // the fields read and write that key, until Post keeps it (as does any move) or Cancel
  // drops the changes. A key holds the index's columns up to the last one given a value.
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // Of the key being edited (dsSetKey), kept with it: how many of the index's columns
  // the key uses (0: those up to the last one given a value), and whether it is
  // exclusive: a range leaves out the rows whose key equals an exclusive start or end,
  // and GotoNearest moves to the first key greater than an exclusive search key.
  int KeyFieldCount() const;
  void SetKeyFieldCount(int Value);
  bool KeyExclusive() const;
  void SetKeyExclusive(bool Value);
  // Moves to the first row whose key columns equal the search key: false (and no move)
  // when there is none. GotoNearest moves to the first row whose key is not less (past the
  // last row when every key is less).
  bool GotoKey();
  void GotoNearest();
  // The same with the key's values given in the order of the index's columns.
  bool FindKey(const std::vector<dbframework::TVariant>& Values);
  void FindNearest(const std::vector<dbframework::TVariant>& Values);
  // Limits the rows to those from the range's start key to its end key (a key without
  // values leaves that side open), and moves to the first of them.
  void ApplyRange();
  // The range with both keys given (SetRangeStart, the values, SetRangeEnd, the values,
  // ApplyRange); fewer values than the index has columns bound the leading columns only.
  void SetRange(const std::vector<dbframework::TVariant>& Start,
                const std::vector<dbframework::TVariant>& End);
  void CancelRange();

  // Maintenance, each while the table is closed: the table with the columns of
  // FieldDefsBdx, the level, collation, IndexDefs and FulltextIndexDefs (a table whose
  // indexes cannot all be made is removed again); its removal; removing all its rows;
  // giving it a new name (the component follows it).
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewName);
  bool Exists();
  void AddIndex(const std::string& Name, const std::string& Fields, bool Unique = false);
  void DeleteIndex(const std::string& Name);
  void AddFulltextIndex(const std::string& Name, const std::string& Fields,
                        const std::string& Dictionary);
  void DeleteFulltextIndex(const std::string& Name);
  void UpdateFulltextIndex(const std::string& Name);

  // Table locks of the open table, held until unlocked or closed: a read lock keeps other
  // sessions and programs from changing the table, a write lock also from reading it. A
  // lock that another one refuses raises (after half a second at most).
  void LockTable(TBdxLockType LockType);
  void UnlockTable(TBdxLockType LockType);

  // Copies the rows of Source (fields matched by name) into the open table as Mode says;
  // the number of rows appended, replaced or deleted. batCopy works on a closed table
  // and opens it.
  int BatchMove(dbframework::TDataSet& Source, TBdxBatchMode Mode);

 protected:
  std::unique_ptr<TBdxTableHandle> OpenTableHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  dbframework::TGetResult GetRecord(dbframework::TRecordBuffer Buffer, dbframework::TGetMode Mode,
                                    bool DoCheck) override;
  void SetFieldData(dbframework::TField& Field, const void* Buffer) override;
  void PostKeyBuffer(bool Commit) override;
  std::string WordFilterCondition() const override;

 private:
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd };
  // A key buffer: a record buffer whose key fields hold the key, the fields given a value
  // while it was edited, and the key's values as kept by Post. Saved holds the buffer as
  // it was when editing began, for Cancel.
  struct TKeyBuffer {
    std::vector<uint8_t> Data, Saved;
    std::vector<bool> Assigned, SavedAssigned;  // by field number - 1
    std::vector<dbframework::TVariant> Values;
    int FieldCount = 0, SavedFieldCount = 0;
    bool Exclusive = false, SavedExclusive = false;
  };
  class TMasterLink : public dbframework::TDataLink {
   public:
    explicit TMasterLink(TBdxTable& Table) : FTable(Table) {}

   protected:
    void ActiveChanged() override { FTable.MasterChanged(); }
    void DataSetChanged() override { FTable.MasterChanged(); }
    void DataSetScrolled(int) override { FTable.MasterChanged(); }

   private:
    TBdxTable& FTable;
  };

  int32_t TableHdl() const { return TableHandle() ? TableHandle()->Handle() : 0; }
  void ReadIndexDefs();
  // The index of the order asked for ("" for record order); raises when there is none.
  std::string OrderIndex() const;
  void ApplyOrder();
  // A new order (one of the two given): an open table moves to its first row in it.
  void OrderChanged(const std::string& IndexName, const std::string& FieldNames);
  const TBdxIndexDef* IndexOfFields(const std::string& Fields) const;
  void ApplyRange(const std::string& Lower, const std::string& Upper, int32_t Flags = 0);
  void MasterChanged();
  // Enters dsSetKey on a key buffer, emptied first when Clear.
  void BeginKey(TKeyIndex Index, bool Clear);
  // The key columns of the current order; raises when the table has no index order.
  std::vector<std::string> KeyFields() const;
  // Puts Values into the key being edited, column by column of the current order.
  void AssignKey(const std::vector<dbframework::TVariant>& Values);
  bool GotoKeyText(bool Nearest);
  void LinkChanged();
  void ApplyMasterRange();
  // Runs one statement on the database (the table closed).
  void ExecuteStatement(const std::string& SQL);
  TKeyBuffer& EditedKey() const;
  // The indexes of IndexDefs and FulltextIndexDefs on the table just made.
  void CreateIndexes();
  // Makes FieldDefsBdx those of Source's fields.
  void CopyStructure(dbframework::TDataSet& Source);

  std::string FTableName;
  std::vector<TBdxIndexDef> FIndexDefs;
  std::vector<TBdxFulltextIndexDef> FFulltextIndexDefs;
  std::string FWordFilter;
  std::array<int, 2> FLocksHeld{};  // by TBdxLockType
  std::string FIndexName;
  std::string FIndexFieldNames;
  std::string FMasterFields;
  std::string FDetailFields;
  TMasterLink FMasterLink;
  int32_t FLevel = 6;
  int32_t FRelationHandle = 0;
  int32_t FEncryptionMethod = 0;
  // The master has no current row: the detail shows none.
  bool FNoMasterRow = false;
  std::vector<std::string> FMasterValues;  // of the range now applied
  std::array<TKeyBuffer, 3> FKeyBuffers;
  TKeyBuffer* FEditedKey = nullptr;  // the key buffer of dsSetKey
};

}  // namespace brindex::bdxdataset
