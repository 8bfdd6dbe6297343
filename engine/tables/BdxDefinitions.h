// Table definitions as a whole: the schema a table header carries, and the rules a new
// column, an index definition or a name must satisfy at a table level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxColumnDef.h"
#include "BdxConstraintDefs.h"
#include "BdxExpressionHooks.h"
#include "BdxSortDef.h"

namespace brindex {

constexpr int kMaxTableLevel = 6;
constexpr int kMaxColumns = 1000;
constexpr int32_t kMaxRecordSize = 32767;

// Everything the header of a table file defines besides its counters and index names.
struct TBdxTableDefs {
  int32_t Capacity = 10000000;
  std::u16string CollationName;  // the table's default collation
  TBdxTypeDefs Types;
  TBdxColumnDefs ColumnDefs;
  TBdxCheckDefs CheckDefs;
  TBdxCandidateKeyDefs KeyDefs;
  TBdxForeignKeyDefs ForeignKeyDefs;
};

// A column as a user asks for it, before it becomes a definition.
struct TBdxColumnSpec {
  std::u16string Name;
  int16_t ColumnType = ctInteger;
  bool Nullable = false;
  int MaxLength = 0;             // strings
  std::u16string CollationName;  // text columns; empty for the table's
  uint32_t Options = 0;          // bits 0, 1, 2 and 6; bits 3 and 5 follow Nullable
  std::u16string Source;         // expression text (empty for none)
  std::vector<std::u16string> EnumValues;
  int Precision = 0;  // time
  int Scale = 2;      // number
  int32_t StartValue = 1;
  std::u16string LinkedTable;  // link and relation columns
  std::u16string IndexSpec;    // record-id column
};

// A column spec with the fields most columns need; the rest keep their defaults.
inline TBdxColumnSpec ColumnSpec(std::u16string Name, int16_t ColumnType, bool Nullable = true,
                                 int MaxLength = 0) {
  TBdxColumnSpec spec;
  spec.Name = std::move(Name);
  spec.ColumnType = ColumnType;
  spec.Nullable = Nullable;
  spec.MaxLength = MaxLength;
  return spec;
}

// Makes the definition of a new column of a table of Level after checking it against
// the existing columns, in this order: column count (59), name (173), nullability (117),
// collation (117, 138), type (117), link count (73), duplicate name (71), expression
// (117), type details (143, 117, 173, 65), record size (59). Raises EBdxEngine.
std::unique_ptr<TBdxColumnDef> BuildColumnDef(const TBdxColumnDefs& Columns,
                                              const TBdxColumnSpec& Spec, int Level,
                                              const std::u16string& TableCollation,
                                              TBdxExpressionFactory& Factory);

// Time precision as a column of Level stores it (117 below level 4 for precisions other
// than 2).
int NormalizeTimePrecision(const std::u16string& ColumnName, int Precision, int Level);

// Not empty, at most 40 characters of codes 32 to 255; below level 4 a letter followed by
// letters, digits, '-', '_' and '@'.
bool IsValidIdentifier(const std::u16string& Name, int Level);

// Raises EBdxEngine 176 for a name that is no identifier or starts with "sys"/"tmpIdx".
void CheckIndexName(const std::u16string& Name, int Level);

// Checks an index definition against the columns of a table of Level: calculated result
// (98), variable size (117), key columns (98), key column count (61), key size (11).
void CheckIndexDef(const TBdxSortDef& IndexDef, const TBdxColumnDefs& Columns, int Level);

// Whether a column type can be a key column.
bool IsIndexableType(int16_t ColumnType);

}  // namespace brindex
