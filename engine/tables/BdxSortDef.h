// Index and sort definitions: the key columns (or the key expression) of an index or an
// order, their text form, comparison between definitions, and the 50-byte descriptor of
// old index files and headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxColumnDef.h"
#include "BdxExpressionHooks.h"

namespace brindex {

// One key column: 1-based column number (0 for the expression of a calculated
// definition), bytes of the image that take part, type code and direction.
struct TBdxSortItem {
  int16_t ColumnNo = 0;
  int16_t Size = 0;
  uint8_t ColumnType = 0;
  bool Descending = false;

  // The key item over column number ColumnNo (1-based) described by Column.
  static TBdxSortItem ForColumn(int ColumnNo, const TBdxColumnDef& Column,
                                bool Descending = false) {
    return {static_cast<int16_t>(ColumnNo), Column.Size(),
            static_cast<uint8_t>(Column.ColumnType()), Descending};
  }

  friend bool operator==(const TBdxSortItem&, const TBdxSortItem&) = default;
};

constexpr int kVectorDataSize = 50;  // the old descriptor: ten entries of five bytes

class TBdxSortDef {
 public:
  explicit TBdxSortDef(std::u16string Name = {});
  TBdxSortDef(std::u16string Name, std::unique_ptr<TBdxCalculation> Calculation, bool Unique);
  TBdxSortDef(std::u16string Name, std::u16string Source, bool Unique, bool Calculated);
  TBdxSortDef(const TBdxSortDef& Other);
  TBdxSortDef& operator=(const TBdxSortDef&) = delete;

  void Clear();
  std::unique_ptr<TBdxSortDef> Clone() const { return std::make_unique<TBdxSortDef>(*this); }

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  // The specification text as given (or as computed when none was given).
  const std::u16string& GetSource() const { return FSource; }
  void SetSource(std::u16string Value) { FSource = std::move(Value); }
  const TBdxCalculation* Calculation() const { return FCalculation.get(); }
  void SetCalculation(std::unique_ptr<TBdxCalculation> Calculation);
  int16_t LevelCount() const { return static_cast<int16_t>(Items.size()); }
  // Key size in bytes, including the 4-byte record number of every index entry.
  int32_t Size() const { return FSize; }
  // Sets Size from the key columns: their sizes plus 4; a calculated definition counts
  // 256 below level 6.
  void CalcSize(int Level);

  // The text form (see the definition of the index specification syntax in the .cpp).
  // WithSize: 0 never, 1 when the key size differs from the column, 2 always.
  std::u16string CalcSpecification(const TBdxColumnDefs& ColumnDefs, bool Readable,
                                   bool FieldNumbers, int WithSize, bool Reverse) const;
  // 1 when an order by this definition is an order by IndexDef (its leading key columns
  // are IndexDef's), else 0. Reverse tells whether the directions are opposite.
  int Covers(const TBdxSortDef& IndexDef, bool AllowReverse, bool& Reverse) const;
  bool Equals(const TBdxSortDef& IndexDef, bool AllowReverse, bool& Reverse) const;

  // The 50-byte descriptor. Writing keeps at most 10 key columns; a calculated key whose
  // source takes more than 44 bytes in the system code page raises EBdxEngine 60.
  void GetVectorData(uint8_t* VectorData) const;
  // Whether the descriptor holds the definition whole (the source of a calculated key).
  bool FitsVectorData() const;
  // Reads a descriptor; with a factory the source of a calculated definition is compiled.
  // A descriptor that does not decode raises EBdxEngine 134.
  void SetVectorData(const uint8_t* VectorData, int Level,
                     TBdxExpressionFactory* CreateIndexCalculation);

  // Reads a specification text against the columns: "(expr)" for a calculated key,
  // else comma-separated items [-][$]{name}|name|number[:size]. Unknown columns raise
  // EBdxEngine 98.
  void ParseSpecification(const std::u16string& Text, const TBdxColumnDefs& ColumnDefs, int Level,
                          TBdxExpressionFactory& Factory);

  bool IsUnique = false;
  bool IsVarSize = false;
  bool IsCalculated = false;
  std::vector<TBdxSortItem> Items;

 private:
  // The source of a calculated key as the descriptor stores it.
  std::string VectorSource() const;

  std::u16string FName;
  std::u16string FSource;
  std::unique_ptr<TBdxCalculation> FCalculation;
  int32_t FSize = 4;
};

// Splits a specification at commas outside parentheses, brackets, braces and quotes.
std::vector<std::u16string> SplitSpecification(const std::u16string& Text);

}  // namespace brindex
