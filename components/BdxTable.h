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

class TBdxTable : public TBdxDataSet {
 public:
  explicit TBdxTable(dbframework::TComponent* AOwner = nullptr);
  ~TBdxTable() override;

  // Set while closed ("Cannot perform this operation on an open dataset" otherwise).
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
  bool StoreDefs = false;
  TBdxFlushMode FlushMode = tfmDefault;
  // Of the table to create; read back from the table when it opens.
  int32_t TableLevel() const;
  void SetTableLevel(int32_t Value) { FLevel = Value; }
  int32_t Capacity = 10000000;
  std::string LangDriver;
  std::string Collation;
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
  // FieldDefsBdx, the level, collation and IndexDefs; its removal; removing all its rows.
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  bool Exists();
  void AddIndex(const std::string& Name, const std::string& Fields, bool Unique = false);
  void DeleteIndex(const std::string& Name);

 protected:
  std::unique_ptr<TBdxTableHandle> OpenTableHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  dbframework::TGetResult GetRecord(dbframework::TRecordBuffer Buffer, dbframework::TGetMode Mode,
                                    bool DoCheck) override;
  void SetFieldData(dbframework::TField& Field, const void* Buffer) override;
  void PostKeyBuffer(bool Commit) override;

 private:
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd };
  // A key buffer: a record buffer whose key fields hold the key, the fields given a value
  // while it was edited, and the key's values as kept by Post. Saved holds the buffer as
  // it was when editing began, for Cancel.
  struct TKeyBuffer {
    std::vector<uint8_t> Data, Saved;
    std::vector<bool> Assigned, SavedAssigned;  // by field number - 1
    std::vector<dbframework::TVariant> Values;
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
  void ApplyRange(const std::string& Lower, const std::string& Upper);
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

  std::string FTableName;
  std::vector<TBdxIndexDef> FIndexDefs;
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
