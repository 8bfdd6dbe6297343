// The accessors one evaluation context uses: at most one per relation index (1 to 254),
// in the order they were added, the first one primary. The catalog keeps a default set
// with one accessor per open relation; other sets start from it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxAccessor.h"
#include "BdxExpressionHooks.h"

namespace brindex {

class TBdxAccessorSet;

// What an accessor set needs of the catalog it belongs to (the catalog lives in the
// layer above and implements this).
class IBdxRelationCatalog {
 public:
  virtual ~IBdxRelationCatalog() = default;
  virtual TBdxRelation* GetRelation(int Index) = 0;
  virtual int32_t GetRltnHdl(int Index) const = 0;
  // The catalog's own accessors, one per open relation (null when there are none).
  virtual TBdxAccessorSet* GetDefaultAccessors() = 0;
};

class TBdxAccessorSet {
 public:
  static constexpr int kMaxAccessors = 254;
  // The tag of the catalog's own accessors.
  static constexpr const char16_t* kDefaultTag = u"Session_Default";

  TBdxAccessorSet(IBdxRelationCatalog* Catalog, bool IsDefault);
  // A set holding Accessor (owned) as its primary one.
  static std::unique_ptr<TBdxAccessorSet> CreateWithAccessor(
      IBdxRelationCatalog* Catalog, std::unique_ptr<TBdxAccessor> Accessor);
  ~TBdxAccessorSet();
  TBdxAccessorSet(const TBdxAccessorSet&) = delete;
  TBdxAccessorSet& operator=(const TBdxAccessorSet&) = delete;

  IBdxRelationCatalog* Catalog() const { return FCatalog; }
  bool IsDefault() const { return FIsDefault; }

  // Puts the accessor into the slot of its relation index (a previous one there is freed)
  // and appends the index to the order; the first one becomes primary. Raises
  // EBdxEngine 17 for a relation index outside 1 to 254.
  TBdxAccessor& AddAccessor(std::unique_ptr<TBdxAccessor> Accessor);
  // The same for an accessor owned elsewhere (it must outlive its place in the set).
  void AddBorrowedAccessor(TBdxAccessor& Accessor);
  TBdxAccessor* GetAccessor(int RltnIdx) const;
  // By position in the order (0-based); null outside.
  TBdxAccessor* GetAccessorAt(int Position) const;
  int Count() const { return static_cast<int>(FOrder.size()); }
  const std::vector<int>& Order() const { return FOrder; }
  int PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  TBdxAccessor* Primary() const { return GetAccessor(FPrimaryRltnIdx); }
  int32_t PrimaryRltnHdl() const;
  void SetPrimaryRltnIdx(int RltnIdx);
  // Removes the index from the order and frees the accessor (when owned).
  void DeleteAccessor(int RltnIdx);
  // Frees every owned accessor; count and primary 0.
  void Clear();
  // Empties the slots without freeing; the owned accessors are handed back.
  std::vector<std::unique_ptr<TBdxAccessor>> ForgetAll();
  // A fresh accessor tagged AccessorTag, on the first record, for every relation that has
  // an accessor in the catalog's default set; PrimaryRltnIdx (when among them) is primary.
  void Populate(int PrimaryRltnIdx, const std::u16string& AccessorTag);
  // Each accessor takes over the position of the catalog's accessor of its relation.
  void Initialize();
  TBdxRelationIdxSet GetRelationIdxSet() const;
  // Replaces the order (the indexes must be those of the set).
  void SetOrder(const std::vector<int>& Order);
  // The position of a relation index in the order, -1 when absent.
  int RltnPosFromRltnIdx(int RltnIdx) const;
  // Saves (restores) the primary index, the order, the count and every accessor's position.
  void PushEasyState();
  void PopEasyState();
  // The row sources of the set in ascending relation index order, for preparing
  // expressions against it.
  TBdxSqlRowSources RowSources() const;
  // The column FieldName in the primary relation, or with DeepSearch in any relation of
  // the set (in order); false when there is none.
  bool FindField(const std::u16string& FieldName, bool DeepSearch, int& FieldNo, int& RltnIdx,
                 bool CaseSensitive = false) const;

 private:
  struct TSlot {
    TBdxAccessor* Accessor = nullptr;
    bool Owned = false;
  };
  struct TEasyState {
    int PrimaryRltnIdx;
    std::vector<int> Order;
  };
  void Place(TBdxAccessor& Accessor, bool Owned);
  void FreeSlot(int RltnIdx);

  IBdxRelationCatalog* FCatalog;
  bool FIsDefault;
  std::array<TSlot, kMaxAccessors + 1> FSlots{};
  std::vector<int> FOrder;
  int FPrimaryRltnIdx = 0;
  std::vector<TEasyState> FEasyStates;
};

}  // namespace brindex
