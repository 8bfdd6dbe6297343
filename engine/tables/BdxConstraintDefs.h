// The named definitions a table header carries besides its columns: check constraints,
// candidate keys, user type definitions and foreign keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxColumnDef.h"
#include "BdxExpressionHooks.h"
#include "BdxSortDef.h"

namespace brindex {

class TBdxNamedDef {
 public:
  explicit TBdxNamedDef(std::u16string Name) : FName(std::move(Name)) {}
  virtual ~TBdxNamedDef() = default;
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }

 protected:
  std::u16string FName;
};

// A check constraint: the condition every record must satisfy.
class TBdxCheckDef : public TBdxNamedDef {
 public:
  TBdxCheckDef(std::u16string Name, std::unique_ptr<TBdxCondition> Condition)
      : TBdxNamedDef(std::move(Name)), FCondition(std::move(Condition)) {}
  TBdxCheckDef(const TBdxCheckDef& Other)
      : TBdxNamedDef(Other.FName),
        FCondition(Other.FCondition ? Other.FCondition->Clone() : nullptr) {}
  const TBdxCondition* Condition() const { return FCondition.get(); }

 private:
  std::unique_ptr<TBdxCondition> FCondition;
};

// A candidate key (the primary key when FIsPrimary).
class TBdxCandidateKeyDef : public TBdxNamedDef {
 public:
  explicit TBdxCandidateKeyDef(std::u16string Name, bool IsPrimary = false)
      : TBdxNamedDef(std::move(Name)), FIsPrimary(IsPrimary) {}
  TBdxCandidateKeyDef(const TBdxCandidateKeyDef& Other)
      : TBdxNamedDef(Other.FName),
        FIsPrimary(Other.FIsPrimary),
        FColumnNames(Other.FColumnNames),
        IndexDef(Other.IndexDef ? Other.IndexDef->Clone() : nullptr) {}

  bool IsPrimary() const { return FIsPrimary; }
  void SetIsPrimary(bool Value) { FIsPrimary = Value; }
  void AddColumnName(std::u16string Name) { FColumnNames.push_back(std::move(Name)); }
  const std::u16string& GetColumnName(int Index) const {
    return FColumnNames.at(static_cast<size_t>(Index));
  }
  int ColumnCount() const { return static_cast<int>(FColumnNames.size()); }
  // The names joined with ","; Braced puts each between "${" and "}" (old headers).
  std::u16string ColumnNamesStr(bool Braced = false) const;
  // Replaces the names by those of a joined text (either form).
  void SetColumnNamesStr(const std::u16string& Text);
  // The index specification of an index that serves the key.
  std::u16string GetKeySpec() const { return ColumnNamesStr(false); }

 private:
  bool FIsPrimary;
  std::vector<std::u16string> FColumnNames;

 public:
  std::unique_ptr<TBdxSortDef> IndexDef;  // the index that serves the key, once resolved
};

// A user type definition: stored and reloaded, not interpreted here.
class TBdxTypeDef : public TBdxNamedDef {
 public:
  TBdxTypeDef(std::u16string Name, int16_t TypeCode, int16_t SuperTypeCode)
      : TBdxNamedDef(std::move(Name)), TypeCode(TypeCode), SuperTypeCode(SuperTypeCode) {}
  int16_t TypeCode;
  int16_t SuperTypeCode;
};

// A foreign key: columns of this table that refer to columns of a parent table.
class TBdxForeignKeyDef : public TBdxNamedDef {
 public:
  explicit TBdxForeignKeyDef(std::u16string Name) : TBdxNamedDef(std::move(Name)) {}
  std::u16string ColumnNames;  // joined with ","
  std::u16string ParentTable;
  std::u16string ParentColumnNames;  // joined with ","
  uint8_t UpdateAction = 0;
  uint8_t DeleteAction = 0;
};

// Lists that own their definitions and copy deeply.
template <class T>
class TBdxDefList {
 public:
  TBdxDefList() = default;
  TBdxDefList(const TBdxDefList& Other) { *this = Other; }
  TBdxDefList& operator=(const TBdxDefList& Other) {
    if (this == &Other) return *this;
    FItems.clear();
    for (const auto& item : Other.FItems) FItems.push_back(std::make_unique<T>(*item));
    return *this;
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  T& Items(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  T& operator[](int Index) const { return Items(Index); }
  T& Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return *FItems.back();
  }
  void Delete(int Index) { FItems.erase(FItems.begin() + Index); }
  void Clear() { FItems.clear(); }
  // 0-based index of the definition of that name (letter case ignored), or -1.
  int Find(const std::u16string& Name) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (SameName(FItems[i]->Name(), Name)) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};

using TBdxCheckDefs = TBdxDefList<TBdxCheckDef>;
using TBdxCandidateKeyDefs = TBdxDefList<TBdxCandidateKeyDef>;
using TBdxTypeDefs = TBdxDefList<TBdxTypeDef>;
using TBdxForeignKeyDefs = TBdxDefList<TBdxForeignKeyDef>;

}  // namespace brindex
