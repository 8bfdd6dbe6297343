// An index file: one index of a table, its definition and item count in page 0 and its
// entries in a B+ tree or a classic B-tree. Operations report failures through the error
// callback and return the negated engine code; navigation answers 0 found, 1 none, -1
// the given entry is not in the index.
//
// States: made closed; NewStorage (a new, empty index) or Open (an existing file) opens
// it; Close closes it. A file found missing or inconsistent by Open is marked lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BdxColumnDef.h"
#include "BdxIndexCompare.h"
#include "BdxPageMan.h"
#include "BdxSortDef.h"
#include "BdxTreeBase.h"
#include "Format.h"

namespace brindex {

enum TBdxIndexKind { tikUnknown, tikUser, tikTemporary, tikAdl, tikConstraint };

constexpr uint32_t kBPlusIndexMagic = 0xA66678C9;
constexpr uint32_t kBTreeIndexMagic = 0x00E537AF;

class TBdxIndexFile {
 public:
  // Receives an engine error code and its message arguments.
  using TErrorCallback = std::function<void(int16_t Code, const FormatArgs& Args)>;
  // Fills the next entry to insert; false at the end.
  using TGetIndexItem = std::function<bool(uint8_t* IndexInfo)>;
  // Called with the number of entries inserted so far (0 first, then every 1000, then
  // the total).
  using TProgress = std::function<void(int32_t Done)>;

  // Storage: a client storage whose FName is the index file's name (not opened).
  TBdxIndexFile(std::unique_ptr<TBdxClientStorage> Storage, int16_t Version);
  ~TBdxIndexFile();
  TBdxIndexFile(const TBdxIndexFile&) = delete;
  TBdxIndexFile& operator=(const TBdxIndexFile&) = delete;

  // A closed copy over another storage: definition, names, modes, and a tree of the same
  // organisation that NewStorage then creates.
  static std::unique_ptr<TBdxIndexFile> CreateCopy(const TBdxIndexFile& IndexFile,
                                                   std::unique_ptr<TBdxClientStorage> Storage);

  // The file name of index IndexName of table TableName at a table level.
  static std::u16string IndexFileName(const std::u16string& TableName,
                                      const std::u16string& IndexName, int Level);
  // The kind that an index name (or, below level 4, its extension) implies.
  static TBdxIndexKind IndexKindFromName(const std::u16string& IndexName, int Level);

  // -61 (error 61) for more key columns than the version allows.
  int16_t SetIndexDefinition(const TBdxSortDef& IndexDef);
  // The columns the key columns refer to (for null bytes and collations); may be null.
  void SetColumnDefs(const TBdxColumnDefs* ColumnDefs);

  // Creates the file and an empty tree; -4 (error 4) on failure.
  int16_t NewStorage(int32_t PageSize);
  // Opens an existing file: -37 (error 37) when it is missing, -28 (error 28) when it is
  // inconsistent; both mark the index lost.
  int16_t Open(bool ReadOnly = false, bool Exclusive = false);
  // -10 (error 10) when the file cannot be closed (Update: flush first).
  int16_t Close(bool Update = true);

  // Navigation; the buffer (IndSize bytes) holds the given entry and receives the found
  // one. -91 (error 91) when the tree cannot be read.
  int16_t Erster_Index(uint8_t* IndexInfo);
  int16_t Letzter_Index(uint8_t* IndexInfo);
  int16_t Naechster_Index(uint8_t* IndexInfo);
  int16_t Vorheriger_Index(uint8_t* IndexInfo);
  // The first entry not less than the given one.
  int16_t Suche_Index(uint8_t* IndexInfo);
  // As Suche_Index, starting from the page of the entry returned last when that page
  // decides the answer: for searches in ascending order (the probes of a join).
  int16_t FindNear(uint8_t* IndexInfo);

  // Changes; -90 (error 90) on failure. The stored item count follows.
  int16_t Add_Index(const uint8_t* IndexInfo, int32_t ItemSize);
  int16_t Loesche_Index(const uint8_t* IndexInfo);
  // Gives the entry IndexInfo the record number RecNo, whose entry the caller knows to be
  // absent (a record moved to a free number). Where the entry keeps its place among
  // equal keys it changes in place; an absent entry is added under the new number.
  int16_t ChangeRecordNo(const uint8_t* IndexInfo, int32_t RecNo);
  int16_t Clear_Index();
  int16_t BulkInsert(int32_t Count, const TGetIndexItem& GetIndexItem, const TProgress& Progress);
  // As BulkInsert for entries in ascending order (the sorter's output): an empty B+ tree
  // is laid out page by page with full leaves instead of half-full ones.
  int16_t LoadSorted(const TGetIndexItem& GetIndexItem, const TProgress& Progress);

  int16_t Flush();
  int16_t Undo();
  // Whether the file has changes that are not flushed yet.
  bool IsModified() const { return IsOpen && FStorage && FStorage->IsModified(); }
  // Rereads after another session changed the file.
  int16_t Update();
  void UpdateDir();
  // The page size the rule gives a new index of this definition and Capacity.
  int32_t CalcPageSizeForCapacity(int32_t Capacity) const;
  // Walks the entries: their number and the adjacent pairs out of order.
  int16_t Check(int32_t& ItemCount, int32_t& WrongSortCount);

  bool IsSameName(const std::u16string& Name) const;
  void SetKind(TBdxIndexKind Kind) { FKind = Kind; }
  void SetName(const std::u16string& Name) { FName = Name; }
  void SetPrimary(bool Value);
  void SetUnique(bool Value);
  void SetOnError(TErrorCallback OnError) { FOnError = std::move(OnError); }
  void SetExpressionFactory(TBdxExpressionFactory* Factory) { FFactory = Factory; }

  const TBdxSortDef& IndexDef() const { return *FIndexDef; }
  const std::u16string& FileName() const { return FFileName; }
  const std::u16string& Name() const { return FName; }
  TBdxIndexKind Kind() const { return FKind; }
  bool ReadOnly() const { return FReadOnly; }
  int16_t Version() const { return FVersion; }
  bool Unique() const { return FIndexDef->IsUnique; }
  bool IsPrimaryKey() const { return FIsPrimary; }
  bool IsAutomatic() const { return FKind == tikAdl || FKind == tikConstraint; }
  bool MustBeUnique() const { return FIndexDef->IsUnique || FIsPrimary; }
  bool Calculated() const { return FIndexDef->IsCalculated; }
  int32_t IndSize() const { return FIndexDef->Size(); }
  int32_t ItemCount();
  bool IsBPlusTree() const { return FIsBPlus; }
  TBdxTreeBase* BTree() const { return FTree.get(); }
  TBdxIndexComparer& Comparer() { return FComparer; }
  // A work buffer of IndSize bytes (Index 0 to 4), made on first use.
  uint8_t* GetWorkInfo(int Index);
  // Where the item count and the unique flag lie in page 0.
  int32_t ItemCountOffset() const { return FItemCountOffset; }
  int32_t IsUniqueOffset() const { return FIsUniqueOffset; }
  // The last error reported (code and message), also without a callback.
  int16_t LastErrorCode() const { return FLastErrorCode; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }

  bool IsOpen = false;
  bool IsLost = false;

 private:
  int16_t FillTree(const TGetIndexItem& GetIndexItem, const TProgress& Progress, bool Sorted);
  int16_t Fail(int16_t Code, const FormatArgs& Args);
  int16_t Fail(int16_t Code) { return Fail(Code, FormatArgs{FName}); }
  void MakeTree(bool BPlus);
  void ReadDefinition();
  void WriteDefinition();
  void WriteItemCount(int32_t Count);
  void SetupComparer();
  int16_t Navigate(uint8_t* IndexInfo, int Which);

  TBdxIndexKind FKind = tikUser;
  int16_t FVersion;
  std::unique_ptr<TBdxSortDef> FIndexDef;
  std::vector<std::unique_ptr<uint8_t[]>> FWorkInfos;
  std::vector<uint8_t> FMovedEntry;  // ChangeRecordNo's new entry
  int32_t FIsUniqueOffset = 0;
  int32_t FItemCountOffset = 0;
  std::u16string FName;
  std::u16string FFileName;
  std::unique_ptr<TBdxClientStorage> FStorage;
  std::unique_ptr<TBdxStoragePageSite> FPageSite;  // page 0
  bool FReadOnly = false;
  bool FExclusive = false;
  TErrorCallback FOnError;
  TBdxIndexComparer FComparer;
  const TBdxColumnDefs* FColumnDefs = nullptr;
  TBdxExpressionFactory* FFactory = nullptr;
  bool FIsPrimary = false;
  bool FIsBPlus = false;
  std::unique_ptr<TBdxTreeBase> FTree;
  int16_t FLastErrorCode = 0;
  std::string FLastErrorMessage;
};

}  // namespace brindex
