// Column definitions: one object per column of a table or result, with its type, size,
// option bits and position in the record, and the ordered list that lays the columns out
// in a record without gaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxCollation.h"
#include "BdxData.h"
#include "BdxExpressionHooks.h"

namespace brindex {

// Option bits of a column.
constexpr uint32_t cdoCalculated = 0x01;    // the expression computes the column
constexpr uint32_t cdoKeepSource = 0x02;    // the source text is not compiled
constexpr uint32_t cdoOnAppend = 0x04;      // with cdoCalculated: computed once on append
constexpr uint32_t cdoNullByte = 0x08;      // the image carries a null-indicator byte
constexpr uint32_t cdoNullable = 0x20;      // the column accepts NULL
constexpr uint32_t cdoUniqueIdInfo = 0x40;  // record-id column only
constexpr uint32_t cdoOldHeader = 0x80;     // set on every descriptor of a level-4 header

// What the attached expression of a column is used for (a set of these bits).
enum TBdxCalculationPurpose : uint8_t {
  clpInitialization = 0x01,
  clpAppending = 0x02,
  clpUpdating = 0x04,
};

// Whether a column of ColumnType may be nullable in a table of TableLevel.
inline bool ColumnMayBeNullable(int16_t ColumnType, int TableLevel) {
  return MayBeNullable(ColumnType, TableLevel);
}
// Memo, blob and wide memo columns: 4-byte references into a store, never a null byte.
inline bool IsStoreColumnType(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctWideMemo;
}
// Letter case is ignored when names are compared.
bool SameName(const std::u16string& A, const std::u16string& B);

class TBdxColumnDef {
 public:
  // Takes the option bits as given, except that bit 3 follows the type (see the null byte
  // rule); computes Size.
  TBdxColumnDef(std::u16string Name, const TBdxDataType* DataType, uint32_t Options);
  virtual ~TBdxColumnDef() = default;
  TBdxColumnDef& operator=(const TBdxColumnDef&) = delete;

  // The subclass for the type's column type; raises EBdxEngine 144 for codes that cannot
  // be columns (14, 15 and the null type).
  static std::unique_ptr<TBdxColumnDef> CreateColumnDef(std::u16string Name,
                                                        const TBdxDataType* DataType,
                                                        uint32_t Options);
  // As CreateColumnDef, with the explicitly chosen collation of a text column (empty:
  // the table's default).
  static std::unique_ptr<TBdxColumnDef> CreateStringColumnDef(std::u16string Name,
                                                              const TBdxDataType* DataType,
                                                              std::u16string CollationName,
                                                              uint32_t Options);
  // A deep copy (the expression cloned).
  virtual std::unique_ptr<TBdxColumnDef> Clone() const;

  // The image size of a column of DataType with Options.
  static int16_t CalcSize(const TBdxDataType* DataType, uint32_t Options);

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const TBdxDataType* DataType() const { return FDataType; }
  int16_t ColumnType() const { return FDataType->ColumnType(); }
  int16_t Size() const { return FSize; }
  uint32_t Options() const { return FOptions; }
  void SetOptions(uint32_t Value) { FOptions = Value; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  bool HasNullByte() const { return (FOptions & cdoNullByte) != 0; }
  bool Nullable() const { return (FOptions & cdoNullable) != 0; }
  uint32_t LocaleId() const;
  std::u16string CollationName() const;  // of the type; empty for non-string types
  // The type's collation (the default one for non-string types).
  const TBdxCollation& Collation() const;
  uint32_t StringCompareOptions() const;
  uint8_t CalculationPurposes() const;

  const TBdxCalculation* Calculation() const { return FCalculation.get(); }
  void SetCalculation(std::unique_ptr<TBdxCalculation> Value) { FCalculation = std::move(Value); }

  // Replaces the type by its nullable (or not nullable) variant and sets bits 3 and 5.
  void SetNullable(bool Value, int TableLevel);
  // Moves the column's type to Level; dates and time stamps lose bit 3 from level 6 on.
  void SetTableLevel(int Level);
  // Replaces the type (recomputing Size); subclasses keep their extra state.
  void SetDataType(const TBdxDataType* DataType);

  int32_t BaseRltnIdx = 0;
  int32_t BaseFieldNo = 0;

 protected:
  TBdxColumnDef(const TBdxColumnDef& Other);

  std::unique_ptr<TBdxCalculation> FCalculation;
  std::u16string FName;
  const TBdxDataType* FDataType;
  int16_t FSize = 0;
  uint32_t FOptions = 0;
  int32_t FPosition = 0;
};

// Char, string, memo, wide string and wide memo columns.
class TBdxTextColumnDef : public TBdxColumnDef {
 public:
  TBdxTextColumnDef(std::u16string Name, const TBdxDataType* DataType, uint32_t Options,
                    std::u16string CollationName = {})
      : TBdxColumnDef(std::move(Name), DataType, Options),
        FCollationName(std::move(CollationName)) {}
  std::unique_ptr<TBdxColumnDef> Clone() const override;
  // The collation chosen for the column; empty when it follows the table's.
  const std::u16string& ExplicitCollationName() const { return FCollationName; }
  void SetExplicitCollationName(std::u16string Value) { FCollationName = std::move(Value); }
  // Characters; 0 for memos and the char type.
  int MaxLength() const;

 protected:
  TBdxTextColumnDef(const TBdxTextColumnDef&) = default;
  std::u16string FCollationName;
};

// Number (float) columns.
class TBdxNumberColumnDef : public TBdxColumnDef {
 public:
  using TBdxColumnDef::TBdxColumnDef;
  std::unique_ptr<TBdxColumnDef> Clone() const override;
  int Scale() const { return FDataType->Key().Scale; }
  void SetScale(int Scale);

 protected:
  TBdxNumberColumnDef(const TBdxNumberColumnDef&) = default;
};

// Time columns.
class TBdxTimeColumnDef : public TBdxColumnDef {
 public:
  using TBdxColumnDef::TBdxColumnDef;
  std::unique_ptr<TBdxColumnDef> Clone() const override;
  int Precision() const { return FDataType->Key().Precision; }

 protected:
  TBdxTimeColumnDef(const TBdxTimeColumnDef&) = default;
};

// Link (10) and relation (12) columns.
class TBdxAdlColumnDef : public TBdxColumnDef {
 public:
  using TBdxColumnDef::TBdxColumnDef;
  std::unique_ptr<TBdxColumnDef> Clone() const override;

  std::u16string LinkedTable;  // "@" for the table itself
  int32_t LinkedRltnIdx = 0;   // resolved when the table is opened
  int32_t RelatedRltnIdx = 0;
  int32_t LinkIndexNo = 0;
  int32_t LinkColumnNo = 0;
  int32_t StartValue = 1;

 protected:
  TBdxAdlColumnDef(const TBdxAdlColumnDef&) = default;
};

// The record-id (auto-increment) column.
class TBdxRecordIdColumnDef : public TBdxColumnDef {
 public:
  using TBdxColumnDef::TBdxColumnDef;
  std::unique_ptr<TBdxColumnDef> Clone() const override;
  bool UniqueIdInfo() const { return (FOptions & cdoUniqueIdInfo) != 0; }
  void SetUniqueIdInfo(bool Value);

  std::u16string IndexSpec;  // identifies a row of the table to link columns of others
  int32_t StartValue = 1;

 protected:
  TBdxRecordIdColumnDef(const TBdxRecordIdColumnDef&) = default;
};

// Enumeration columns.
class TBdxEnumColumnDef : public TBdxColumnDef {
 public:
  using TBdxColumnDef::TBdxColumnDef;
  std::unique_ptr<TBdxColumnDef> Clone() const override;
  const std::vector<std::u16string>& EnumValues() const { return FDataType->Key().Items; }
  std::u16string CalcEnumValueList(char16_t Separator) const;
  // 1-based number of the value (letter case ignored), 0 when unknown.
  int GetEnumValue(const std::u16string& EnumText) const;

 protected:
  TBdxEnumColumnDef(const TBdxEnumColumnDef&) = default;
};

// The ordered, owning list of a table's columns. Positions follow the order: each column
// starts where the previous one ends.
class TBdxColumnDefs {
 public:
  TBdxColumnDefs() = default;
  TBdxColumnDefs(const TBdxColumnDefs& Other) { Assign(Other); }
  TBdxColumnDefs& operator=(const TBdxColumnDefs& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }

  int Count() const { return static_cast<int>(FColumns.size()); }
  TBdxColumnDef& Items(int Index) const { return *FColumns.at(static_cast<size_t>(Index)); }
  TBdxColumnDef& operator[](int Index) const { return Items(Index); }

  // Appends and positions the new column; returns it.
  TBdxColumnDef& Add(std::unique_ptr<TBdxColumnDef> ColumnDef);
  void Replace(int Index, std::unique_ptr<TBdxColumnDef> ColumnDef);
  // Recomputes positions from Index to the end.
  void ColumnDefChanged(int Index);
  void Delete(int Index);
  void Clear() { FColumns.clear(); }
  void Assign(const TBdxColumnDefs& Other);

  int32_t GetRecordSize() const;
  // 0-based index of the column of that name (letter case ignored), or -1.
  int Find(const std::u16string& Name) const;
  // The first column of the type, or null.
  TBdxColumnDef* FindFirst(int16_t ColumnType) const;

 private:
  std::vector<std::unique_ptr<TBdxColumnDef>> FColumns;
};

}  // namespace brindex
