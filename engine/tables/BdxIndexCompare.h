// The order of index entries: keys compared component by component with each key
// column's type, null handling, collation and direction, then the record numbers. Given to
// the index trees as their comparer.
//
// An entry is the 32-bit record number followed by the key. A key component is the
// leading part of the column's record image (null byte first from level 6, last below):
// at its full key column size, except in variable-size keys where a string component
// uses only its null byte (when the column has one; just that byte when NULL), its
// length prefix and its characters.
#pragma once

#include <cstdint>
#include <vector>

#include "BdxTreeBase.h"

namespace brindex {

class TBdxCollation;

// What the comparison needs to know about one key column.
struct TBdxKeyComponent {
  int16_t ColumnType = 0;
  int32_t Size = 0;  // bytes of the component at full size
  bool Descending = false;
  bool HasNullByte = false;
  int PrefixBytes = 1;                       // ansi strings: 1 or 2 length bytes
  const TBdxCollation* Collation = nullptr;  // strings; null: the engine's own ("")
  uint32_t Options = 0;                      // added to the collation's options
};

// A range bound may give only its first Levels key columns: it then sorts before (a lower
// bound) or after (an upper bound) every entry whose first Levels columns equal its own,
// whatever the types of the columns left open (strings have no greatest value). Such a
// bound carries the mark in its record-number field, where stored entries hold 0 or more.
int32_t PartialBoundMark(int Levels, bool Upper);

class TBdxIndexComparer : public TBdxItemComparer {
 public:
  // Level: the index version (the table level at creation); VarSize: variable-size keys.
  void Setup(int Level, bool VarSize, std::vector<TBdxKeyComponent> Components);

  int Level() const { return FLevel; }
  bool VarSize() const { return FVarSize; }
  const std::vector<TBdxKeyComponent>& Components() const { return FComponents; }

  // The full order of entries: keys first, record numbers last.
  int Compare(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize) override;
  // The keys only (entries without their record numbers).
  int CompareKeys(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize) const;
  // "Is less" with the unique output: cleared when the keys are equal.
  bool IndexLess(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize, bool& Unique);

  // Bytes a component uses at Key (at most Available); the next component follows.
  int32_t UsedSize(const TBdxKeyComponent& Component, const uint8_t* Key, int32_t Available) const;
  // One component of two keys (-1, 0, 1 before the direction is applied).
  int CompareFields(const TBdxKeyComponent& Component, const uint8_t* X, int32_t XSize,
                    const uint8_t* Y, int32_t YSize) const;

  // Set whenever two compared entries had equal keys; the owner clears it.
  bool FEqualKeySeen = false;

 private:
  int CompareValues(const TBdxKeyComponent& Component, const uint8_t* X, int32_t XSize,
                    const uint8_t* Y, int32_t YSize) const;

  int FLevel = 6;
  bool FVarSize = false;
  std::vector<TBdxKeyComponent> FComponents;
};

}  // namespace brindex
