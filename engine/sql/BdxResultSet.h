// The result of a query as a relation. Its rows are record-number tuples (one record
// number per relation of the plan, 0 for the empty side of an outer join) collected when
// the plan runs, in the order of the ORDER BY; reading row n reads the base records and
// copies or computes the columns. Results that are no longer base rows (grouped results,
// set operations) keep whole record images instead. A result over exactly one relation
// that is not read-only is live: its edits are written to that relation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxExpression.h"
#include "BdxQueryExecPlan.h"
#include "BdxRelation.h"

namespace brindex {

enum TCursorColumnKind : uint8_t { qckData, qckCalculated, qckAggregate };

// Where a result column comes from.
struct TBdxColumnOrigin {
  TCursorColumnKind Kind = qckData;
  int SourcePos = -1;  // qckData: position of the base relation in the sources
  int BaseFieldNo = 0;
  // qckCalculated: the expression, bound to the sources; owned.
  std::shared_ptr<TBdxExpression> Calculation;
};

// How a grouped result is made from the rows the plan delivers.
struct TBdxGrouping {
  // 1-based result columns that form the GROUP BY key (empty: no GROUP BY).
  std::vector<int> KeyColumns;
  bool GroupBy = false;
  // Aggregate functions in the select list or HAVING; without them the rows are only
  // made distinct.
  bool Aggregated = false;
  TBdxSearchCondition* Having = nullptr;  // bound to the sources; not owned
};

// Record-number tuples of one width (the number of relations of the plan), stored one
// after another.
class TBdxRowItems {
 public:
  void Reset(size_t Width) {
    FWidth = Width;
    Clear();
  }
  void Clear() {
    FItems.clear();
    FCount = 0;
  }
  size_t Count() const { return FCount; }
  const int32_t* operator[](size_t Row) const { return FItems.data() + Row * FWidth; }
  int32_t* operator[](size_t Row) { return FItems.data() + Row * FWidth; }
  // Appends a copy of the Width record numbers at Item.
  void Append(const int32_t* Item);
  void Erase(size_t Row);
  // Keeps the rows listed in Order, in that order.
  void Reorder(const std::vector<size_t>& Order);

 private:
  size_t FWidth = 0;
  size_t FCount = 0;
  std::vector<int32_t> FItems;
};

class TBdxKeyGroups;
class TBdxRowImages;

class TBdxResultSet : public TBdxRelation, public IRelationListener {
 public:
  TBdxResultSet(TBdxServices& Services, std::u16string Name, int TableLevel = 6);
  ~TBdxResultSet() override;

  // The columns (their BaseRltnIdx and BaseFieldNo set for data columns) and one origin
  // per column.
  void SetSchema(const TBdxColumnDefs& ColumnDefs, std::vector<TBdxColumnOrigin> Origins);
  // The row sources of the query's relations ("the accessors"), in plan order; not owned.
  void SetAccessors(std::vector<TBdxQuerySource*> Sources);
  void SetQueryExecutionPlan(TBdxQueryExecutionPlan* Plan) { FPlan = Plan; }
  // Items joined by ", ": "-" for descending, then "${" column "}" (or a column number).
  void SetSortOrder(std::u16string SortOrder) { FSortOrder = std::move(SortOrder); }
  void SetTopCount(int32_t TopCount) { FTopCount = TopCount; }
  // The plan delivers the rows in the order of the sort text already (it walks an index
  // with that order): Recalc keeps them as they come instead of sorting them.
  void SetOrderedByPlan(bool Value) { FOrderedByPlan = Value; }
  bool OrderedByPlan() const { return FOrderedByPlan; }
  // Runs the plan and fills the row list. Raises EBdxEngine (50 for an ORDER BY item that
  // names no result column, 99 when the sorter runs out of memory).
  void Recalc();
  // Grouped results (GROUP BY, aggregates, DISTINCT): the rows become stored records.
  void SetGrouping(TBdxGrouping Grouping) {
    FGrouping = std::move(Grouping);
    FGrouped = true;
  }
  // Rows that hold record images instead of record numbers (set up before filling).
  void UseStoredRows() { FUsingRowList = false; }
  void ClearRows();
  // Appends a record image of this result's layout as a new last row.
  void AddStoredRow(const uint8_t* Record);
  // The values of the memo, blob and wide memo columns of stored rows that are no base
  // rows (set operations, computed values of grouped rows): such a column of a stored row
  // refers to value n (1-based) by the block reference n. Set after the rows are cleared.
  void SetStoredValues(std::vector<TBdxBlobData> Values) { FStoredValues = std::move(Values); }
  // The order of Count records made by MakeRecord under SortDef; equal keys after the
  // first are left out when Distinct. Raises 99 when the sorter runs out of memory.
  std::vector<size_t> SortedOrder(size_t Count,
                                  const std::function<void(size_t, uint8_t*)>& MakeRecord,
                                  const TBdxSortDef& SortDef, bool Distinct);
  // Computes the record of the current combination of the sources into Record.
  void CalcRecord(uint8_t* Record);
  // Computes only the columns that KeyDef lists (the others keep their initial values).
  void CalcKeyColumns(uint8_t* Record, const TBdxSortDef& KeyDef);
  // The sort definition of the order text over the result's columns (no items: none).
  void CalcSortDef(const std::u16string& SortOrder, TBdxSortDef& SortDef);

  bool IsLive();
  const std::vector<TBdxColumnOrigin>& ColumnOrigins() const { return FColumnOrigins; }
  const std::vector<TBdxQuerySource*>& AccessorSet() const { return FSources; }
  // The record numbers of row n (1-based) in plan order.
  const int32_t* RowItem(int32_t RowNo) const;
  bool UsingRowList() const { return FUsingRowList; }
  const std::u16string& SortOrder() const { return FSortOrder; }

  // TBdxRelation
  bool GetActive() override { return true; }
  std::u16string GetFullName() override { return u"ResultSet_" + FName; }
  std::u16string GetName() override { return FName; }
  bool IsSameTableName(const std::u16string& Name) override;
  int GetLevel() override { return FTableLevel; }
  int32_t GetRecordCount() override;
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  int16_t ReadRecord(int32_t RecNo, uint8_t* RecBuffer) override;
  int32_t AppendRecord(uint8_t* RecBuffer, const TBdxBlobDataList* Blobs) override;
  int16_t ReplaceRecord(uint8_t* RecBuffer, const uint8_t* OrigRecBuffer, int32_t RecNo,
                        const TBdxBlobDataList* Blobs) override;
  int16_t DeleteRecord(uint8_t* RecBuffer, int32_t RecNo) override;
  int32_t GetMemoLength(const uint8_t* ARecordPtr, int FieldNo) override;
  int16_t ReadMemoString(const uint8_t* ARecordPtr, int FieldNo, std::string& MemoStr,
                         int32_t MaxLen = -1, bool SupressCrLf = false) override;
  int32_t GetBlobLength(const uint8_t* ARecordPtr, int FieldNo) override;
  int32_t GetBlobType(const uint8_t* ARecordPtr, int FieldNo) override;
  int16_t ReadBlobData(const uint8_t* ARecordPtr, int FieldNo, std::string& Data) override;
  int16_t ReadBlobDataWide(const uint8_t* ARecordPtr, int FieldNo, std::u16string& Data) override;
  TBdxIndexFile* GetIndexFile(int /*Index*/) override { return nullptr; }
  int16_t BeginRead(bool /*Wait*/ = true) override { return 0; }
  int16_t EndRead() override { return 0; }
  int16_t BeginUpgrade(bool /*Wait*/ = true) override { return 0; }
  int16_t EndUpgrade() override { return 0; }
  int16_t BeginWrite(bool /*Wait*/ = true) override { return 0; }
  int16_t EndWrite() override { return 0; }
  int16_t BeginExclusive() override { return 0; }
  int16_t EndExclusive() override { return 0; }

  // IRelationListener (of the base relation of a live result)
  std::u16string GetListenerName() override { return FName; }
  void RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) override;
  void RecordChanged(int32_t /*RecordNo*/) override {}
  void RelationChanged() override {}
  void RelationEmptied() override;
  void CanRemoveIndex(int /*IndexNo*/, bool& /*Allowed*/) override {}
  void IndexRemoved(int /*IndexNo*/) override {}
  bool IsEditingRecord(int32_t /*RecordNo*/) override { return false; }

 protected:
  void OpenFiles(bool /*Force*/) override {}

 private:
  // Row n positions the sources (stored rows: none); raises 19 for a row out of range.
  void PositionRow(int32_t RowNo);
  // The base relation of a store column and a record image of it holding the reference.
  TBdxRelation* StoreOrigin(const uint8_t* ARecordPtr, int FieldNo, std::vector<uint8_t>& Base,
                            int& BaseFieldNo);
  // The stored value of a store column of a stored row, or null.
  const TBdxBlobData* StoredValue(const uint8_t* ARecordPtr, int FieldNo) const;
  // The single base relation of a live result, else null.
  TBdxQuerySource* LiveSource();
  // Copies the result columns that come from the live base relation into its record.
  void CopyToBase(const uint8_t* RecBuffer, TBdxQuerySource& Base, uint8_t* BaseRecord,
                  const TBdxBlobDataList* Blobs, TBdxBlobDataList& BaseBlobs);
  void PositionItem(const int32_t* Item);
  // Computes column Index (0-based) of the current combination of the sources.
  void CalcColumn(uint8_t* Record, int Index);
  // A computed value of a memo, blob or wide memo column of a grouped row: kept among the
  // stored values, the record referring to it (NULL: no reference).
  void StoreValue(uint8_t* Record, int FieldNo, const TBdxDataValue& Value,
                  const TBdxDataType* Type);
  // The key a grouped result sorts its rows by while the plan runs (no items: none).
  void KeyDefinition(TBdxSortDef& KeyDef, const TBdxSortDef& SortDef);
  // Grouped rows from the rows the plan delivered, gathered by key in Groups (null: no
  // key); Record is scratch space of the result's record size.
  // Images: the record images kept while the plan ran, when they could be.
  void FillAggregated(const TBdxKeyGroups* Groups, const TBdxRowImages& Images, uint8_t* Record);
  void FillDistinct(const TBdxKeyGroups* Groups, uint8_t* Record);
  // Stores the group the sources stand on (its last row) unless HAVING rejects it.
  void FinishGroup(uint8_t* Record);
  // Orders the stored groups by the ORDER BY and applies TOP.
  void OrderGroups(const TBdxSortDef& SortDef);
  // Aggregates of the select list and of HAVING.
  void CollectAggregates();
  void ResetGroup();
  void AccumulateRow();
  bool HavingHolds();
  void ListenToBase(bool Listen);

  std::u16string FName;
  int FTableLevel;
  int32_t FTopCount = 0;
  std::vector<TBdxColumnOrigin> FColumnOrigins;
  std::vector<TBdxQuerySource*> FSources;
  TBdxQueryExecutionPlan* FPlan = nullptr;  // not owned
  std::u16string FSortOrder;
  bool FOrderedByPlan = false;
  bool FUsingRowList = true;
  TBdxRowItems FRowList;
  std::vector<std::vector<uint8_t>> FStoredRows;
  std::vector<TBdxBlobData> FStoredValues;
  TBdxRelation* FListenedBase = nullptr;
  bool FGrouped = false;
  TBdxGrouping FGrouping;
  std::vector<TBdxFunction*> FAggregates;  // of the select list and HAVING; not owned
};

}  // namespace brindex
