// The result relation of a query: filling its row list from the plan (sorted through the
// sorter by the result's own key order), reading rows back from the base records, and the
// write-through of a live result.
#include "BdxResultSet.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxIndexCompare.h"
#include "BdxIndexKey.h"
#include "BdxSqlEvaluation.h"
#include "BdxSqlFunction.h"
#include "BdxSqlFunctionLibrary.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// The sorter's elements: a 16-bit entry size, then an index entry whose record-number
// slot holds the row's position in the unsorted list (so that equal keys keep it).
bool EntryLess(const void* X, const void* Y, int32_t /*Options*/, void* Param) {
  // Param is the comparer. The first two bytes give the entry size as a little-endian 16-bit
  // value, and the entry follows them.
  auto& comparer = *static_cast<TBdxIndexComparer*>(Param);
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  return comparer.Compare(x + 2, x[0] | (x[1] << 8), y + 2, y[0] | (y[1] << 8)) < 0;
}

// Releases the running sort on every way out.
class SortScope {
 public:
  // InitSort runs at construction and ExitSort at destruction, also when an exception leaves the
  // scope.
  explicit SortScope(TBdxSorter& Sorter) : FSorter(Sorter) { FSorter.InitSort(); }
  ~SortScope() { FSorter.ExitSort(); }
  SortScope(const SortScope&) = delete;
  SortScope& operator=(const SortScope&) = delete;

 private:
  TBdxSorter& FSorter;
};

}  // namespace

// Index keys of result records handed to the sorter, each with the row's position in the
// record-number slot (so that equal keys keep the order in which they came), and read back
// in key order. The sort runs from construction to destruction.
class TBdxKeyFeed {
 public:
  // FScope is declared first, so the sort starts before the other members exist and ends after
  // they are gone. Both buffers hold the longest entry plus its two-byte size.
  TBdxKeyFeed(TBdxSorter& Sorter, const TBdxSortDef& Def, const TBdxColumnDefs& Columns, int Level)
      : FScope(Sorter),
        FSorter(Sorter),
        FDef(Def),
        FColumns(Columns),
        FLevel(Level),
        FElement(static_cast<size_t>(Def.Size()) + 2),
        FPrevious(FElement.size()) {
    FComparer.Setup(Level, true, KeyComponents(Def, &Columns));
  }

  // Raises 99 when the sorter runs out of memory.
  void Add(const uint8_t* Record, size_t Position) {
    // Position goes into the record-number slot, which is the entry's first four bytes; the clamp
    // keeps at least those and never more than the buffer.
    int32_t used = brindex::CalcIndexInfo(Record, FDef, FColumns, FLevel, FElement.data() + 2,
                                          static_cast<int32_t>(Position));
    used = std::clamp(used, 4, FDef.Size());
    TqwMemory::WriteUInt16(FElement.data(), 0, static_cast<uint16_t>(used));
    if (!FSorter.ToSort(FElement.data(), static_cast<size_t>(used) + 2)) throw EBdxEngine(99);
  }

  void Sort() { FSorter.SortStart(EntryLess, 0, &FComparer); }

  // The position of the next row in key order (false after the last); SameKey tells
  // whether its key equals the key of the row before it.
  bool Next(size_t& Position, bool& SameKey) {
    if (FSorter.SortEmpty()) return false;
    // The previous element is kept by swapping the buffers, so SameKey can compare against it. On
    // the first call previousUsed is 0 and SameKey is false.
    std::swap(FElement, FPrevious);
    const int32_t previousUsed = FUsed;
    int size = FSorter.FromSort(FElement.data(), FElement.size());
    // A size below 6 (the size prefix and the four-byte slot) is taken as the end of the sorted
    // data.
    if (size < 6) return false;
    FUsed = size;
    SameKey = previousUsed > 0 && FComparer.CompareKeys(FPrevious.data() + 2, previousUsed - 2,
                                                        FElement.data() + 2, size - 2) == 0;
    // The slot sits right after the size prefix and gives back the row's position.
    Position = static_cast<size_t>(TqwMemory::ReadInt32(FElement.data(), 2));
    return true;
  }

 private:
  SortScope FScope;
  TBdxSorter& FSorter;
  const TBdxSortDef& FDef;
  const TBdxColumnDefs& FColumns;
  int FLevel;
  TBdxIndexComparer FComparer;
  std::vector<uint8_t> FElement, FPrevious;
  int32_t FUsed = 0;
};

// Rows gathered into groups of equal keys (compared as index keys, so under the columns'
// collations): the groups in key order, the rows of a group in the order they came. The
// same order as sorting the rows by key with their position as the tie, but only the
// distinct keys are ever compared, which makes grouping into few groups cheap.
class TBdxKeyGroups {
 public:
  // FComparer is declared before FGroups, so the map's KeyLess points at a living comparer; it is
  // set up in the body before any Add.
  TBdxKeyGroups(const TBdxSortDef& Def, const TBdxColumnDefs& Columns, int Level)
      : FDef(Def),
        FColumns(Columns),
        FLevel(Level),
        FGroups(KeyLess{&FComparer}),
        FKey(static_cast<size_t>(Def.Size())) {
    FComparer.Setup(Level, true, KeyComponents(Def, &Columns));
  }

  // Adds the row at Position (one more than the row added before) with Record's key.
  void Add(const uint8_t* Record, size_t Position) {
    // FNext grows by one entry per row, so positions must run 0, 1, 2, … and each is also the
    // row's index into FNext.
    int32_t used = brindex::CalcIndexInfo(Record, FDef, FColumns, FLevel, FKey.data(), 0);
    used = std::clamp(used, 4, FDef.Size());
    FNext.push_back(kNone);
    // Keys whose bytes were met before find their group by hashing the bytes; others are
    // looked up under the comparer (equal keys may differ in their bytes, as texts equal
    // under a collation do), and their bytes are remembered for the next time.
    const std::string_view bytes(reinterpret_cast<const char*>(FKey.data()),
                                 static_cast<size_t>(used));
    Group* group = nullptr;
    if (auto known = FByBytes.find(bytes); known != FByBytes.end()) {
      group = known->second;
    } else {
      const KeyView key{FKey.data(), used};
      // The lookup takes a KeyView, so no vector is built for a key that is already present.
      auto found = FGroups.find(key);
      if (found == FGroups.end()) {
        // A new group starts and ends at this row; there is nothing to link, so the add returns
        // here.
        found = FGroups
                    .emplace(std::vector<uint8_t>(FKey.begin(), FKey.begin() + used),
                             Group{Position, Position})
                    .first;
        Remember(bytes, &found->second);
        return;
      }
      group = &found->second;
      Remember(bytes, group);
    }
    // The row is chained after the group's last row. For example, rows 0, 3, 5 of one key give
    // Next[0]=3 and Next[3]=5, while Next[5] keeps kNone.
    FNext[group->Last] = Position;
    group->Last = Position;
  }

  // Calls Visit(First, Next) for each group in key order: the positions of its rows are
  // First, Next[First], ... up to kNone.
  template <class F>
  void ForEach(F&& Visit) const {
    // Groups come in key order, and Visit returning false stops the walk; this is how TOP ends
    // grouping early.
    for (const auto& [key, group] : FGroups) {
      if (!Visit(group.First, FNext)) return;
    }
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

 private:
  struct KeyView {
    const uint8_t* Data;
    int32_t Size;
  };
  struct KeyLess {
    using is_transparent = void;
    const TBdxIndexComparer* Comparer;
    // Both overloads, together with is_transparent, let the map compare its stored vectors with
    // KeyView probes.
    static KeyView View(const std::vector<uint8_t>& Key) {
      return {Key.data(), static_cast<int32_t>(Key.size())};
    }
    static KeyView View(const KeyView& Key) { return Key; }
    template <class X, class Y>
    bool operator()(const X& A, const Y& B) const {
      const KeyView a = View(A), b = View(B);
      return Comparer->CompareKeys(a.Data, a.Size, b.Data, b.Size) < 0;
    }
  };
  struct Group {
    size_t First, Last;
  };
  // Remembers at most kMaxRemembered byte forms: many distinct keys gain nothing from it.
  static constexpr size_t kMaxRemembered = 65536;
  // The pointer stays valid because std::map nodes never move. Past the limit, keys are still
  // grouped correctly but only through the comparer.
  void Remember(std::string_view Bytes, Group* G) {
    if (FByBytes.size() < kMaxRemembered) FByBytes.emplace(std::string(Bytes), G);
  }

  const TBdxSortDef& FDef;
  const TBdxColumnDefs& FColumns;
  int FLevel;
  TBdxIndexComparer FComparer;
  std::map<std::vector<uint8_t>, Group, KeyLess> FGroups;
  // The groups by the bytes of keys met before (map nodes stay where they are).
  struct BytesHash {
    using is_transparent = void;
    // A transparent hash together with std::equal_to<> lets find take a string_view, so no string
    // is built on lookup.
    size_t operator()(std::string_view Bytes) const { return std::hash<std::string_view>{}(Bytes); }
  };
  std::unordered_map<std::string, Group*, BytesHash, std::equal_to<>> FByBytes;
  std::vector<size_t> FNext;
  std::vector<uint8_t> FKey;
};

// The record images of the rows the plan delivered, kept for grouping: the groups visit
// their rows again group by group, and restoring an image is much cheaper than reading
// the record again out of record order. Images are kept while they fit in kBudget bytes;
// past that, none is used and the rows are read again.
class TBdxRowImages {
 public:
  // 64 MiB of images.
  static constexpr size_t kBudget = size_t{64} << 20;

  TBdxRowImages(const std::vector<TBdxQuerySource*>& Sources, bool Wanted) : FSources(Sources) {
    for (TBdxQuerySource* source : Sources) {
      // A negative record size counts as 0. FWidth is the bytes one row takes over all sources.
      FSizes.push_back(static_cast<size_t>(std::max(source->GetRelation().GetRecordSize(), 0)));
      FWidth += FSizes.back();
    }
    FKeeping = Wanted && FWidth > 0;
  }
  bool Usable() const { return FKeeping; }
  // Keeps the images of the sources' current records as the next row.
  void Keep() {
    if (!FKeeping) return;
    // Once the budget would be passed, every image is dropped and keeping stops for good. Restore
    // indexes rows as Row * FWidth, so a partial set could not be used.
    if (FImages.size() + FWidth > kBudget) {
      FKeeping = false;
      std::vector<uint8_t>().swap(FImages);
      return;
    }
    for (size_t pos = 0; pos < FSources.size(); ++pos) {
      const uint8_t* image = FSources[pos]->GetRecordBuffer();
      if (image) {
        FImages.insert(FImages.end(), image, image + FSizes[pos]);
      } else {
        // A source without a record buffer gets zero bytes, so the next sources' images stay at
        // their offsets.
        FImages.resize(FImages.size() + FSizes[pos]);
      }
    }
  }
  // Puts the sources back on row Row (0-based) of Item's record numbers.
  void Restore(size_t Row, const int32_t* Item) const {
    const uint8_t* image = FImages.data() + Row * FWidth;
    for (size_t pos = 0; pos < FSources.size(); ++pos) {
      // Item[pos] is the record number of source pos for that row, given back with its saved
      // image.
      FSources[pos]->RestoreRecord(Item[pos], image, FSizes[pos]);
      image += FSizes[pos];
    }
  }

 private:
  const std::vector<TBdxQuerySource*>& FSources;
  std::vector<size_t> FSizes;
  size_t FWidth = 0;
  bool FKeeping = false;
  std::vector<uint8_t> FImages;
};

namespace {

// Read locks of the base relations while the plan runs.
class ReadScope {
 public:
  explicit ReadScope(const std::vector<TBdxQuerySource*>& Sources) {
    for (TBdxQuerySource* source : Sources) {
      TBdxRelation* relation = &source->GetRelation();
      // A relation used by several sources is locked only once.
      if (std::find(FLocked.begin(), FLocked.end(), relation) != FLocked.end()) continue;
      int16_t result = relation->BeginRead(true);
      if (result < 0) {
        // On a failure the locks already taken are released before the error is thrown.
        Release();
        throw EBdxEngine(static_cast<int16_t>(-result));
      }
      FLocked.push_back(relation);
    }
  }
  ~ReadScope() { Release(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  void Release() {
    for (TBdxRelation* relation : FLocked) relation->EndRead();
    FLocked.clear();
  }
  std::vector<TBdxRelation*> FLocked;
};

// Trims the item and reads a leading '-' as descending, then drops a '$' and one pair of {} and
// then one pair of []. For example, " -{Name} " gives Name, descending.
std::u16string StripSortItem(std::u16string Item, bool& Descending) {
  auto trim = [](std::u16string& text) {
    while (!text.empty() && text.front() == u' ') text.erase(0, 1);
    while (!text.empty() && text.back() == u' ') text.pop_back();
  };
  trim(Item);
  Descending = !Item.empty() && Item.front() == u'-';
  if (Descending) Item.erase(0, 1);
  trim(Item);
  if (!Item.empty() && Item.front() == u'$') Item.erase(0, 1);
  if (Item.size() >= 2 && Item.front() == u'{' && Item.back() == u'}') {
    Item = Item.substr(1, Item.size() - 2);
  }
  if (Item.size() >= 2 && Item.front() == u'[' && Item.back() == u']') {
    Item = Item.substr(1, Item.size() - 2);
  }
  return Item;
}

bool AllDigits(const std::u16string& Text) {
  // At most eight digits, so the later std::stoi cannot overflow.
  return !Text.empty() && Text.size() < 9 &&
         std::all_of(Text.begin(), Text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

TBdxResultSet::TBdxResultSet(TBdxServices& Services, std::u16string Name, int TableLevel)
    : TBdxRelation(Services), FName(std::move(Name)), FTableLevel(TableLevel) {
  // The standard name is the given name, and the result counts as a temporary relation.
  FStdName = FName;
  Temporary = true;
}

TBdxResultSet::~TBdxResultSet() {
  // Stops listening to the base so that the base keeps no pointer to this destroyed result.
  ListenToBase(false);
}

void TBdxResultSet::SetSchema(const TBdxColumnDefs& ColumnDefs,
                              std::vector<TBdxColumnOrigin> Origins) {
  ClearColumns();
  FColumnDefs = ColumnDefs;
  FColumnOrigins = std::move(Origins);
  ScanColumns();
  // The record buffer has at least one byte, even for a layout without columns.
  FRecBuffer.assign(static_cast<size_t>(std::max(GetRecordSize(), 1)), 0);
}

void TBdxResultSet::SetAccessors(std::vector<TBdxQuerySource*> Sources) {
  FSources = std::move(Sources);
  // Each row item of FRowList holds one record number per source, in source order.
  FRowList.Reset(FSources.size());
}

bool TBdxResultSet::IsSameTableName(const std::u16string& Name) {
  return SameName(Name, FName);
}

void TBdxResultSet::ListenToBase(bool Listen) {
  // Any earlier listener registration is removed first, so calling this twice never registers
  // twice.
  if (FListenedBase) FListenedBase->RemoveAccessor(this);
  FListenedBase = nullptr;
  if (!Listen) return;
  if (TBdxQuerySource* base = LiveSource()) {
    FListenedBase = &base->GetRelation();
    FListenedBase->AddAccessor(this);
  }
}

TBdxQuerySource* TBdxResultSet::LiveSource() {
  // A result has a live source only while its rows are read through the row list and it reads
  // exactly one source.
  if (!FUsingRowList || FSources.size() != 1) return nullptr;
  return FSources.front();
}

bool TBdxResultSet::IsLive() {
  // Besides a live source, the result needs append, edit or delete rights; Recalc sets FRights.
  return LiveSource() && (FRights & (rgtAppend | rgtEdit | rgtDelete)) != 0;
}

void TBdxResultSet::ClearRows() {
  FRowList.Clear();
  FStoredRows.clear();
  FStoredValues.clear();
}

void TBdxResultSet::AddStoredRow(const uint8_t* Record) {
  // Copies GetRecordSize() bytes, so Record must be at least that long.
  FStoredRows.emplace_back(Record, Record + GetRecordSize());
}

const int32_t* TBdxResultSet::RowItem(int32_t RowNo) const {
  // Row numbers count from 1; anything outside 1..Count raises error 19.
  if (RowNo < 1 || static_cast<size_t>(RowNo) > FRowList.Count()) throw EBdxEngine(19);
  return FRowList[static_cast<size_t>(RowNo - 1)];
}

void TBdxResultSet::CalcRecord(uint8_t* Record) {
  InitRecord(Record, false);
  for (int i = 0; i < FColumnDefs.Count(); ++i) CalcColumn(Record, i);
}

void TBdxResultSet::CalcKeyColumns(uint8_t* Record, const TBdxSortDef& KeyDef) {
  InitRecord(Record, false);
  // Only the key columns are computed; the others stay as InitRecord set them. ColumnNo counts
  // from 1.
  for (const TBdxSortItem& item : KeyDef.Items) CalcColumn(Record, item.ColumnNo - 1);
}

void TBdxResultSet::CalcColumn(uint8_t* Record, int Index) {
  const TBdxColumnOrigin& origin = FColumnOrigins[static_cast<size_t>(Index)];
  const int fieldNo = Index + 1;
  if (origin.Kind == qckData) {
    TBdxQuerySource& source = *FSources.at(static_cast<size_t>(origin.SourcePos));
    // A null row of the source gives NULL, but a store column is left as InitRecord set it.
    if (source.IsNullRow()) {
      if (!IsStoreColumnType(FColumnDefs[Index].ColumnType())) SetNull(Record, fieldNo);
      return;
    }
    // A data column copies its base field from the source's current record, converted into the
    // result column.
    CopyField(source.GetRelation(), source.GetRecordBuffer(), origin.BaseFieldNo, Record, fieldNo);
  } else if (origin.Calculation) {
    try {
      TBdxDataValue value;
      TBdxRelationIdxSet relations;
      CalculateExpression(*origin.Calculation, value, relations);
      // A grouped result is read from stored images, so a calculated memo or blob value is kept in
      // FStoredValues and referenced from the record.
      if (FGrouped && IsStoreColumnType(FColumnDefs[Index].ColumnType())) {
        return StoreValue(Record, fieldNo, value, origin.Calculation->FDataType);
      }
      SetValue(Record, fieldNo, value, origin.Calculation->FDataType);
    } catch (const EBdxEngine& error) {
      // A value that cannot be computed reads as NULL; the reason stays the last error. A
      // column that cannot hold NULL has no value to show instead: the reading fails with
      // the reason rather than showing the type's default as if it had been computed.
      FServices->SetLastError(error);
      if (!FColumnDefs[Index].Nullable()) throw;
      SetNull(Record, fieldNo);
    }
  }
}

void TBdxResultSet::StoreValue(uint8_t* Record, int FieldNo, const TBdxDataValue& Value,
                               const TBdxDataType* Type) {
  // The reference is reset first, so a NULL leaves no value. Otherwise the value is appended and
  // referenced by its position counted from 1.
  SetBlockIdx(Record, FieldNo, 0);
  if (Type->IsNull(Value)) return;
  TBdxBlobData stored;
  stored.FieldNo = FieldNo;
  if (FColumnDefs[FieldNo - 1].ColumnType() == ctWideMemo) {
    Type->GetWideString(Value, stored.WideData);
  } else {
    stored.AnsiData = Type->GetAnsiString(Value);
  }
  FStoredValues.push_back(std::move(stored));
  SetBlockIdx(Record, FieldNo, static_cast<int32_t>(FStoredValues.size()));
}

void TBdxResultSet::CalcSortDef(const std::u16string& SortOrder, TBdxSortDef& SortDef) {
  SortDef.Clear();
  // Each item is looked up first as a result column name, then as the base name of a data column
  // (optionally table.column), and last as a column number counted from 1. For example, "2" picks
  // the second column unless a column bears that name.
  for (const std::u16string& part : SplitSpecification(SortOrder)) {
    bool descending = false;
    std::u16string item = StripSortItem(part, descending);
    // An item that strips to nothing is skipped.
    if (item.empty()) continue;
    int index = FColumnDefs.Find(item);
    if (index < 0) {
      // The name of the base column a data column shows, or table.column.
      std::u16string table, column = item;
      if (size_t dot = item.find(u'.'); dot != std::u16string::npos) {
        table = item.substr(0, dot);
        column = item.substr(dot + 1);
      }
      // The first data column that matches wins.
      for (int i = 0; i < FColumnDefs.Count() && index < 0; ++i) {
        const TBdxColumnOrigin& origin = FColumnOrigins[static_cast<size_t>(i)];
        if (origin.Kind != qckData) continue;
        TBdxQuerySource& source = *FSources.at(static_cast<size_t>(origin.SourcePos));
        TBdxRelation& base = source.GetRelation();
        if (!table.empty() && !source.AnswersTo(table)) continue;
        if (SameName(base.GetFieldName(origin.BaseFieldNo), column)) index = i;
      }
    }
    if (index < 0 && AllDigits(item)) {
      int number = std::stoi(Utf16ToUtf8(item));
      if (number >= 1 && number <= FColumnDefs.Count()) index = number - 1;
    }
    // An item that names no column raises error 50, and a column that cannot be keyed raises error
    // 162.
    if (index < 0) throw EBdxEngine(50, FormatArgs{Utf16ToUtf8(item)});
    const TBdxColumnDef& column = FColumnDefs[index];
    if (!IsIndexableType(column.ColumnType())) {
      throw EBdxEngine(162, FormatArgs{Utf16ToUtf8(column.Name())});
    }
    SortDef.Items.push_back(TBdxSortItem::ForColumn(index + 1, column, descending));
  }
  SortDef.IsVarSize = true;
  SortDef.CalcSize(FTableLevel);
}

std::vector<size_t> TBdxResultSet::SortedOrder(
    size_t Count, const std::function<void(size_t, uint8_t*)>& MakeRecord,
    const TBdxSortDef& SortDef, bool Distinct) {
  // The feed runs the sorter only within this call, since the sort ends when feed goes out of
  // scope.
  TBdxKeyFeed feed(FServices->FSorter, SortDef, FColumnDefs, FTableLevel);
  std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
  for (size_t row = 0; row < Count; ++row) {
    // MakeRecord fills the scratch record for a row, and the row's index rides along as its
    // position.
    MakeRecord(row, record.data());
    feed.Add(record.data(), row);
  }
  feed.Sort();
  std::vector<size_t> order;
  order.reserve(Count);
  size_t position = 0;
  bool sameKey = false;
  while (feed.Next(position, sameKey)) {
    // With Distinct, only the first row of each run of equal keys is kept; positions of equal keys
    // come in input order.
    if (!Distinct || !sameKey) order.push_back(position);
  }
  return order;
}

void TBdxResultSet::PositionItem(const int32_t* Item) {
  // Item holds one record number per source.
  for (size_t pos = 0; pos < FSources.size(); ++pos) FSources[pos]->GotoRecord(Item[pos]);
}

void TBdxResultSet::CollectAggregates() {
  // The functions (aggregates among them) in the order a depth-first walk meets them,
  // found once so that every row does not walk the trees again.
  class Collector : public TBdxSyntaxNodeVisitor {
   public:
    explicit Collector(std::vector<TBdxFunction*>& Found) : FFound(Found) {}
    void PerformOperation(TBdxSqlNode& Node) override {
      if (auto* function = dynamic_cast<TBdxFunction*>(&Node)) FFound.push_back(function);
    }
    bool GetVisitsSubQueries() const override { return false; }

   private:
    std::vector<TBdxFunction*>& FFound;
  };
  // All functions are gathered, not only aggregates: first from the output columns, then from
  // HAVING. ResetGroup and AccumulateRow call each of them.
  FAggregates.clear();
  Collector collector(FAggregates);
  for (const TBdxColumnOrigin& origin : FColumnOrigins) {
    if (origin.Calculation) origin.Calculation->TraverseDepthFirst(collector);
  }
  if (FGrouping.Having) FGrouping.Having->TraverseDepthFirst(collector);
}

void TBdxResultSet::ResetGroup() {
  for (TBdxFunction* function : FAggregates) function->ResetAggregations();
}

void TBdxResultSet::AccumulateRow() {
  for (TBdxFunction* function : FAggregates) function->CalcAggregations();
}

bool TBdxResultSet::HavingHolds() {
  if (!FGrouping.Having) return true;
  TBdxRelationIdxSet relations;
  // Only True passes; False and unknown both drop the group.
  return EvaluateSearchCondition(*FGrouping.Having, relations) == TBdxTruth::True;
}

void TBdxResultSet::FinishGroup(uint8_t* Record) {
  // The record is computed while the sources stand on a row of the group and the aggregates hold
  // the group's values.
  CalcRecord(Record);
  if (HavingHolds()) AddStoredRow(Record);
}

void TBdxResultSet::KeyDefinition(TBdxSortDef& KeyDef, const TBdxSortDef& SortDef) {
  KeyDef.Clear();
  // Without aggregation the key serves DISTINCT. Because the ORDER BY items lead the key, the
  // distinct rows come out in ORDER BY order without a later sort.
  if (!FGrouping.Aggregated) {
    // Distinct rows: the ORDER BY columns, then every other column that can be indexed.
    KeyDef.Items = SortDef.Items;
    // The key stops at 256 items, and a column already listed by ORDER BY is not added again.
    for (int i = 0; i < FColumnDefs.Count() && KeyDef.Items.size() < 256; ++i) {
      const TBdxColumnDef& def = FColumnDefs[i];
      if (!IsIndexableType(def.ColumnType())) continue;
      bool listed = std::any_of(KeyDef.Items.begin(), KeyDef.Items.end(),
                                [&](const TBdxSortItem& item) { return item.ColumnNo == i + 1; });
      if (!listed) KeyDef.Items.push_back(TBdxSortItem::ForColumn(i + 1, def));
    }
  } else if (FGrouping.GroupBy) {
    for (int column : FGrouping.KeyColumns) {
      const TBdxColumnDef& def = FColumnDefs[column - 1];
      // A GROUP BY column that cannot be keyed raises error 162.
      if (!IsIndexableType(def.ColumnType())) {
        throw EBdxEngine(162, FormatArgs{Utf16ToUtf8(def.Name())});
      }
      KeyDef.Items.push_back(TBdxSortItem::ForColumn(column, def));
    }
  }
  // Aggregation without GROUP BY leaves the key empty, which Recalc treats as one group.
  if (KeyDef.Items.empty()) return;
  KeyDef.IsVarSize = true;
  KeyDef.CalcSize(FTableLevel);
}

void TBdxResultSet::FillAggregated(const TBdxKeyGroups* Groups, const TBdxRowImages& Images,
                                   uint8_t* Record) {
  // No groups exist exactly when the key is empty. In that case Recalc accumulated every row as it
  // came and kept at most the last one.
  if (!Groups) {
    // Without GROUP BY every row forms one group, also when there are none; the rows were
    // accumulated while the plan ran.
    if (FRowList.Count() == 0) {
      // With GROUP BY and no rows there are no groups at all. Without GROUP BY the sources go to
      // record number 0 and one row is still made, so COUNT(*) over no rows gives one row.
      if (FGrouping.GroupBy) return;
      for (TBdxQuerySource* source : FSources) source->GotoRecord(0);
    } else {
      PositionItem(FRowList[FRowList.Count() - 1]);
    }
    FinishGroup(Record);
    return;
  }
  // Each group is finished while the sources stand on its last row.
  const bool stopAtTop = FTopCount > 0 && FSortOrder.empty();
  Groups->ForEach([&](size_t First, const std::vector<size_t>& Next) {
    ResetGroup();
    for (size_t row = First; row != TBdxKeyGroups::kNone; row = Next[row]) {
      if (Images.Usable()) {
        // Restoring a kept image avoids a fresh read; row indexes match the images because Keep
        // ran once per appended row.
        Images.Restore(row, FRowList[row]);
      } else {
        PositionItem(FRowList[row]);
      }
      AccumulateRow();
    }
    FinishGroup(Record);
    // Returning false ends ForEach once TOP rows are stored.
    return !stopAtTop || FStoredRows.size() < static_cast<size_t>(FTopCount);
  });
}

void TBdxResultSet::FillDistinct(const TBdxKeyGroups* Groups, uint8_t* Record) {
  if (!Groups) {
    // Nothing to tell rows apart by: at most one row.
    if (FRowList.Count() > 0) {
      PositionItem(FRowList[0]);
      CalcRecord(Record);
      AddStoredRow(Record);
    }
    return;
  }
  Groups->ForEach([&](size_t First, const std::vector<size_t>& /*Next*/) {
    // Each group adds its first row, the earliest the plan delivered, until TOP rows are stored.
    if (FTopCount > 0 && FStoredRows.size() >= static_cast<size_t>(FTopCount)) return false;
    PositionItem(FRowList[First]);
    CalcRecord(Record);
    AddStoredRow(Record);
    return true;
  });
}

void TBdxResultSet::OrderGroups(const TBdxSortDef& SortDef) {
  if (SortDef.Items.empty()) return;
  // The stored rows are taken out, sorted by ORDER BY, cut to TOP and put back.
  std::vector<std::vector<uint8_t>> rows = std::move(FStoredRows);
  FStoredRows.clear();
  std::vector<size_t> order = SortedOrder(
      rows.size(),
      [&](size_t Row, uint8_t* Record) { std::memcpy(Record, rows[Row].data(), rows[Row].size()); },
      SortDef, false);
  if (FTopCount > 0 && order.size() > static_cast<size_t>(FTopCount)) order.resize(FTopCount);
  for (size_t row : order) FStoredRows.push_back(std::move(rows[row]));
}

void TBdxResultSet::Recalc() {
  // Listening stops while the rows are rebuilt and resumes at the end.
  ListenToBase(false);
  ClearRows();
  FUsingRowList = true;
  if (!FPlan) throw EBdxEngine(187, FormatArgs{"result without a plan"});
  TBdxSortDef sortDef;
  CalcSortDef(FSortOrder, sortDef);
  // The key the rows are sorted by while the plan runs: the ORDER BY of a plain result,
  // the distinct key or the grouping key of a grouped one.
  TBdxSortDef groupDef;
  if (FGrouped) KeyDefinition(groupDef, sortDef);
  const TBdxSortDef& keyDef = FGrouped ? groupDef : sortDef;
  // Aggregation without GROUP BY accumulates row by row while the plan runs, with no key and no
  // groups.
  const bool aggregatedOnce = FGrouped && FGrouping.Aggregated && keyDef.Items.empty();
  if (FGrouped) CollectAggregates();
  std::vector<uint8_t> record(static_cast<size_t>(std::max(GetRecordSize(), 1)));
  {
    // The read locks cover the plan run and the filling of the rows; OrderGroups afterwards only
    // touches stored images.
    ReadScope locks(FSources);
    std::optional<TBdxKeyFeed> feed;
    std::optional<TBdxKeyGroups> groups;
    if (!keyDef.Items.empty()) {
      if (FGrouped) {
        groups.emplace(keyDef, FColumnDefs, FTableLevel);
      } else if (!FOrderedByPlan) {
        feed.emplace(FServices->FSorter, keyDef, FColumnDefs, FTableLevel);
      }
    }
    if (aggregatedOnce) ResetGroup();
    // Images are kept only when grouping with aggregates, because only FillAggregated visits every
    // row of a group again.
    TBdxRowImages images(FSources, groups && FGrouping.Aggregated);
    std::vector<int32_t> item(FSources.size());
    FPlan->Initialize();
    while (FPlan->FindNext()) {
      for (size_t pos = 0; pos < FSources.size(); ++pos) item[pos] = FSources[pos]->GetRecordNo();
      if (aggregatedOnce) {
        // One group: only its last row is needed afterwards.
        AccumulateRow();
        // With a single group only the current row is kept, so the list never holds more than one
        // item.
        FRowList.Clear();
      }
      FRowList.Append(item.data());
      images.Keep();
      if (feed || groups) {
        CalcKeyColumns(record.data(), keyDef);
        // The position is the index of the item just appended, so the feed and the groups hand
        // back row list indexes.
        if (feed) feed->Add(record.data(), FRowList.Count() - 1);
        if (groups) groups->Add(record.data(), FRowList.Count() - 1);
      } else if (!FGrouped && FTopCount > 0 && FRowList.Count() >= static_cast<size_t>(FTopCount)) {
        break;
      }
    }
    if (feed) feed->Sort();
    if (FGrouped) {
      // Grouped results switch to stored rows, and the row list is emptied after filling.
      FUsingRowList = false;
      if (FGrouping.Aggregated) {
        FillAggregated(groups ? &*groups : nullptr, images, record.data());
      } else {
        FillDistinct(groups ? &*groups : nullptr, record.data());
      }
      FRowList.Clear();
    } else if (feed) {
      std::vector<size_t> order;
      order.reserve(FRowList.Count());
      size_t position = 0;
      bool sameKey = false;
      while (feed->Next(position, sameKey)) {
        // TOP is applied after sorting, to the first positions in key order.
        if (FTopCount > 0 && order.size() >= static_cast<size_t>(FTopCount)) break;
        order.push_back(position);
      }
      FRowList.Reorder(order);
    }
  }
  if (FGrouped && FGrouping.Aggregated) OrderGroups(sortDef);
  // Every result gets rgtIndex. A base's rights pass on only to an ungrouped result of one source,
  // which makes it live (IsLive also needs the row list).
  uint32_t rights = rgtIndex;
  if (!FGrouped && FSources.size() == 1) rights |= FSources.front()->GetRelation().Rights();
  FRights = rights;
  ListenToBase(true);
}

// --- Reading ----------------------------------------------------------------------------

int32_t TBdxResultSet::GetRecordCount() {
  // The count comes from the row list or from the stored rows, whichever the result currently
  // reads.
  return static_cast<int32_t>(FUsingRowList ? FRowList.Count() : FStoredRows.size());
}

int32_t TBdxResultSet::GetFirstRecordNo() {
  return GetRecordCount() > 0 ? 1 : Fail(19);
}

int32_t TBdxResultSet::GetNextRecordNo(int32_t RecNo) {
  // Valid from 0 (before the first row) to count−1, otherwise −19. For example, with 3 rows
  // Next(0)=1 and Next(3)=−19.
  return RecNo >= 0 && RecNo < GetRecordCount() ? RecNo + 1 : -19;
}

int32_t TBdxResultSet::GetPrevRecordNo(int32_t RecNo) {
  // Valid from 2 up to count+1 (past the last row), so with 3 rows Prev(4)=3.
  return RecNo >= 2 && RecNo <= GetRecordCount() + 1 ? RecNo - 1 : -19;
}

int32_t TBdxResultSet::GetLastRecordNo() {
  int32_t count = GetRecordCount();
  return count > 0 ? count : Fail(19);
}

void TBdxResultSet::PositionRow(int32_t RowNo) {
  if (RowNo < 1 || RowNo > GetRecordCount()) throw EBdxEngine(19);
  // Stored rows need no positioning; a row list row moves every source to its records.
  if (!FUsingRowList) return;
  PositionItem(FRowList[static_cast<size_t>(RowNo - 1)]);
}

int16_t TBdxResultSet::ReadRecord(int32_t RecNo, uint8_t* RecBuffer) {
  try {
    PositionRow(RecNo);
    if (!FUsingRowList) {
      const std::vector<uint8_t>& row = FStoredRows[static_cast<size_t>(RecNo - 1)];
      std::memcpy(RecBuffer, row.data(), row.size());
      return 0;
    }
    CalcRecord(RecBuffer);
    return 0;
  } catch (const std::exception& error) {
    // Exceptions become the error code that Fail returns.
    return Fail(error);
  }
}

TBdxRelation* TBdxResultSet::StoreOrigin(const uint8_t* ARecordPtr, int FieldNo,
                                         std::vector<uint8_t>& Base, int& BaseFieldNo) {
  // A field number outside the columns raises error 83.
  if (FieldNo < 1 || FieldNo > FColumnDefs.Count()) throw EBdxEngine(83);
  const TBdxColumnOrigin& origin = FColumnOrigins[static_cast<size_t>(FieldNo - 1)];
  // Calculated columns return null. Otherwise a zeroed record of the base's size carries only the
  // block reference, so the base relation reads the value from its own store.
  if (origin.Kind != qckData) return nullptr;
  TBdxRelation& base = FSources.at(static_cast<size_t>(origin.SourcePos))->GetRelation();
  Base.assign(static_cast<size_t>(base.GetRecordSize()), 0);
  base.SetBlockIdx(Base.data(), origin.BaseFieldNo, GetBlockIdx(ARecordPtr, FieldNo));
  BaseFieldNo = origin.BaseFieldNo;
  return &base;
}

const TBdxBlobData* TBdxResultSet::StoredValue(const uint8_t* ARecordPtr, int FieldNo) const {
  // Stored values serve only stored rows, and only their calculated columns; data columns go to
  // the base through StoreOrigin.
  if (FUsingRowList || FStoredValues.empty() || FieldNo < 1 || FieldNo > FColumnDefs.Count()) {
    return nullptr;
  }
  if (FColumnOrigins[static_cast<size_t>(FieldNo - 1)].Kind == qckData) return nullptr;
  const int32_t reference = GetBlockIdx(ARecordPtr, FieldNo);
  if (reference < 1 || static_cast<size_t>(reference) > FStoredValues.size()) return nullptr;
  return &FStoredValues[static_cast<size_t>(reference - 1)];
}

int32_t TBdxResultSet::GetMemoLength(const uint8_t* ARecordPtr, int FieldNo) {
  if (const TBdxBlobData* value = StoredValue(ARecordPtr, FieldNo)) {
    // The length is the 8-bit value's byte count.
    return static_cast<int32_t>(value->AnsiData.size());
  }
  std::vector<uint8_t> base;
  int baseField = 0;
  TBdxRelation* relation = StoreOrigin(ARecordPtr, FieldNo, base, baseField);
  return relation ? relation->GetMemoLength(base.data(), baseField) : 0;
}

int16_t TBdxResultSet::ReadMemoString(const uint8_t* ARecordPtr, int FieldNo, std::string& MemoStr,
                                      int32_t MaxLen, bool SupressCrLf) {
  try {
    if (const TBdxBlobData* value = StoredValue(ARecordPtr, FieldNo)) {
      MemoStr = value->AnsiData;
      // A negative MaxLen means no limit; otherwise the text is cut to MaxLen bytes.
      if (MaxLen >= 0 && MemoStr.size() > static_cast<size_t>(MaxLen)) MemoStr.resize(MaxLen);
      return 0;
    }
    std::vector<uint8_t> base;
    int baseField = 0;
    TBdxRelation* relation = StoreOrigin(ARecordPtr, FieldNo, base, baseField);
    MemoStr.clear();
    return relation ? relation->ReadMemoString(base.data(), baseField, MemoStr, MaxLen, SupressCrLf)
                    : 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int32_t TBdxResultSet::GetBlobLength(const uint8_t* ARecordPtr, int FieldNo) {
  if (const TBdxBlobData* value = StoredValue(ARecordPtr, FieldNo)) {
    // Counts 8-bit bytes plus two bytes per wide character.
    return static_cast<int32_t>(value->AnsiData.size() + 2 * value->WideData.size());
  }
  std::vector<uint8_t> base;
  int baseField = 0;
  TBdxRelation* relation = StoreOrigin(ARecordPtr, FieldNo, base, baseField);
  return relation ? relation->GetBlobLength(base.data(), baseField) : 0;
}

int32_t TBdxResultSet::GetBlobType(const uint8_t* ARecordPtr, int FieldNo) {
  // A stored value reports blob type 0.
  if (StoredValue(ARecordPtr, FieldNo)) return 0;
  std::vector<uint8_t> base;
  int baseField = 0;
  TBdxRelation* relation = StoreOrigin(ARecordPtr, FieldNo, base, baseField);
  return relation ? relation->GetBlobType(base.data(), baseField) : 0;
}

int16_t TBdxResultSet::ReadBlobData(const uint8_t* ARecordPtr, int FieldNo, std::string& Data) {
  try {
    if (const TBdxBlobData* value = StoredValue(ARecordPtr, FieldNo)) {
      Data = value->AnsiData;
      return 0;
    }
    std::vector<uint8_t> base;
    int baseField = 0;
    TBdxRelation* relation = StoreOrigin(ARecordPtr, FieldNo, base, baseField);
    Data.clear();
    return relation ? relation->ReadBlobData(base.data(), baseField, Data) : 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxResultSet::ReadBlobDataWide(const uint8_t* ARecordPtr, int FieldNo,
                                        std::u16string& Data) {
  try {
    if (const TBdxBlobData* value = StoredValue(ARecordPtr, FieldNo)) {
      Data = value->WideData;
      return 0;
    }
    std::vector<uint8_t> base;
    int baseField = 0;
    TBdxRelation* relation = StoreOrigin(ARecordPtr, FieldNo, base, baseField);
    Data.clear();
    return relation ? relation->ReadBlobDataWide(base.data(), baseField, Data) : 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// --- Live results -----------------------------------------------------------------------

void TBdxResultSet::CopyToBase(const uint8_t* RecBuffer, TBdxQuerySource& Base, uint8_t* BaseRecord,
                               const TBdxBlobDataList* Blobs, TBdxBlobDataList& BaseBlobs) {
  TBdxRelation& base = Base.GetRelation();
  for (int i = 0; i < FColumnDefs.Count(); ++i) {
    const TBdxColumnOrigin& origin = FColumnOrigins[static_cast<size_t>(i)];
    // Only data columns of source 0 are written, each converted into its base field; calculated
    // columns are dropped.
    if (origin.Kind != qckData || origin.SourcePos != 0) continue;
    base.CopyField(*this, RecBuffer, i + 1, BaseRecord, origin.BaseFieldNo);
  }
  if (!Blobs) return;
  for (const TBdxBlobData& blob : *Blobs) {
    // Blobs are renumbered to base field numbers; those of calculated columns or out of range are
    // dropped.
    if (blob.FieldNo < 1 || blob.FieldNo > FColumnDefs.Count()) continue;
    const TBdxColumnOrigin& origin = FColumnOrigins[static_cast<size_t>(blob.FieldNo - 1)];
    if (origin.Kind != qckData) continue;
    TBdxBlobData mapped = blob;
    mapped.FieldNo = origin.BaseFieldNo;
    BaseBlobs.push_back(std::move(mapped));
  }
}

int16_t TBdxResultSet::ReplaceRecord(uint8_t* RecBuffer, const uint8_t* /*OrigRecBuffer*/,
                                     int32_t RecNo, const TBdxBlobDataList* Blobs) {
  try {
    if (!IsLive()) return NotSupported("ReplaceRecord");
    TBdxQuerySource& base = *LiveSource();
    // Positioning puts the base on the row's record. The new record starts as a copy of that
    // record, so base columns the result does not show keep their values.
    PositionRow(RecNo);
    std::vector<uint8_t> original(base.Buffer(),
                                  base.Buffer() + base.GetRelation().GetRecordSize());
    std::vector<uint8_t> record = original;
    TBdxBlobDataList baseBlobs;
    CopyToBase(RecBuffer, base, record.data(), Blobs, baseBlobs);
    return base.GetRelation().ReplaceRecord(record.data(), original.data(), base.GetRecordNo(),
                                            baseBlobs.empty() ? nullptr : &baseBlobs);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxResultSet::DeleteRecord(uint8_t* /*RecBuffer*/, int32_t RecNo) {
  try {
    if (!IsLive()) return NotSupported("DeleteRecord");
    TBdxQuerySource& base = *LiveSource();
    PositionRow(RecNo);
    // The base record number is read before the row goes, while the base still stands on it.
    const int32_t baseRecNo = base.GetRecordNo();
    // The row goes first, so that the notice of the deletion finds nothing more to do.
    FRowList.Erase(static_cast<size_t>(RecNo - 1));
    return base.GetRelation().DeleteRecord(base.Buffer(), baseRecNo);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int32_t TBdxResultSet::AppendRecord(uint8_t* RecBuffer, const TBdxBlobDataList* Blobs) {
  try {
    if (!IsLive()) return NotSupported("AppendRecord");
    TBdxQuerySource& base = *LiveSource();
    TBdxRelation& relation = base.GetRelation();
    std::vector<uint8_t> record(static_cast<size_t>(relation.GetRecordSize()), 0);
    // A fresh base record is initialised, then filled from the result's data columns.
    relation.InitRecord(record.data(), true);
    TBdxBlobDataList baseBlobs;
    CopyToBase(RecBuffer, base, record.data(), Blobs, baseBlobs);
    int32_t recNo = relation.AppendRecord(record.data(), baseBlobs.empty() ? nullptr : &baseBlobs);
    if (recNo < 0) return recNo;
    // The new base record number becomes the last row (one source, so one number), and that row's
    // number is returned.
    FRowList.Append(&recNo);
    return static_cast<int32_t>(FRowList.Count());
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

void TBdxResultSet::RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) {
  if (!LiveSource()) return;
  // The list is walked backwards, so erasing a row does not skip the next one.
  for (size_t row = FRowList.Count(); row-- > 0;) {
    if (FRowList[row][0] == DeletedRecordNo) FRowList.Erase(row);
  }
  if (MovedRecordNo <= 0) return;
  // The base moved record MovedRecordNo into the deleted number. For example, deleting 3 with 10
  // moved makes rows that read 10 read 3.
  for (size_t row = 0; row < FRowList.Count(); ++row) {
    if (FRowList[row][0] == MovedRecordNo) FRowList[row][0] = DeletedRecordNo;
  }
}

void TBdxResultSet::RelationEmptied() {
  // An emptied base leaves a live result without rows.
  if (LiveSource()) FRowList.Clear();
}

}  // namespace brindex

namespace brindex {

void TBdxRowItems::Append(const int32_t* Item) {
  // Each row takes FWidth numbers, one per source.
  FItems.insert(FItems.end(), Item, Item + FWidth);
  ++FCount;
}

void TBdxRowItems::Erase(size_t Row) {
  auto first = FItems.begin() + static_cast<std::ptrdiff_t>(Row * FWidth);
  // Removes the row's FWidth numbers, so later rows move up one place.
  FItems.erase(first, first + static_cast<std::ptrdiff_t>(FWidth));
  --FCount;
}

// Order may be shorter than the list (TOP cuts it), and the row count becomes its length.
void TBdxRowItems::Reorder(const std::vector<size_t>& Order) {
  std::vector<int32_t> items;
  items.reserve(Order.size() * FWidth);
  for (size_t row : Order) {
    const int32_t* item = (*this)[row];
    items.insert(items.end(), item, item + FWidth);
  }
  FItems = std::move(items);
  FCount = Order.size();
}

}  // namespace brindex
