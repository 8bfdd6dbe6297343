// Index entries from records: key columns copied from the record image, prefix keys with
// clipped lengths, null bytes by level, and variable-size string components.
#include "BdxIndexKey.h"

#include <algorithm>
#include <cstring>

#include "BdxCollation.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

namespace {

// Length-prefix bytes of an ansi string column (two from a maximum length of 256).
int AnsiPrefixBytes(const TBdxColumnDef& Column) {
  const auto* text = dynamic_cast<const TBdxTextColumnDef*>(&Column);
  return text && text->MaxLength() >= 256 ? 2 : 1;
}

// The collation a string type compares with (its options included, so that keys order
// exactly as the type's own comparison); null for other types.
const TBdxCollation* StringCollation(const TBdxDataType* Type) {
  const auto* text = dynamic_cast<const TBdxStringType*>(Type);
  return text ? &text->Collation() : nullptr;
}

}  // namespace

int32_t CalcIndexInfo(const uint8_t* RecBuffer, const TBdxSortDef& IndexDef,
                      const TBdxColumnDefs& ColumnDefs, int Level, uint8_t* IndexInfo,
                      int32_t RecordNo, int RltnIdx) {
  const int32_t entrySize = IndexDef.Size();
  std::memset(IndexInfo, 0, size_t(entrySize));
  TqwMemory::WriteInt32(IndexInfo, 0, RecordNo);
  if (IndexDef.IsCalculated) {
    TBdxCalculation* calculation = const_cast<TBdxCalculation*>(IndexDef.Calculation());
    if (!calculation || !calculation->ResultType()) throw EBdxEngine(187, IndexDef.GetSource());
    TBdxDataValue result;
    calculation->Calculate(RltnIdx, const_cast<uint8_t*>(RecBuffer), result);
    const TBdxDataType* type = calculation->ResultType();
    if (type->DataSize() > entrySize - 4) throw EBdxEngine(11, IndexDef.GetSource());
    type->CopyTo(result, IndexInfo + 4);
    return 4 + type->DataSize();
  }
  int32_t offset = 4;
  for (const TBdxSortItem& item : IndexDef.Items) {
    if (item.ColumnNo < 1 || item.ColumnNo > ColumnDefs.Count()) {
      throw EBdxEngine(98, IndexDef.GetSource());
    }
    const TBdxColumnDef& column = ColumnDefs[item.ColumnNo - 1];
    const int32_t size = item.Size;
    const int32_t columnSize = column.Size();
    if (size <= 0 || offset + size > entrySize) throw EBdxEngine(98, IndexDef.GetSource());
    uint8_t* key = IndexInfo + offset;
    std::memcpy(key, RecBuffer + column.Position(), size_t(std::min(size, columnSize)));
    const int16_t type = column.ColumnType();
    const bool text = type == ctString || type == ctWideString;
    const bool prefix = size < columnSize;
    const bool nullByte = column.HasNullByte();
    // Where the null byte and the value lie in the component.
    const int32_t lead = nullByte && Level >= 6 ? 1 : 0;
    const int32_t trail = nullByte && Level < 6 && (IndexDef.IsVarSize || prefix) ? 1 : 0;
    if (text && prefix) {
      // The length prefix of a prefix key counts only the characters that fit.
      if (type == ctString) {
        int prefixBytes = AnsiPrefixBytes(column);
        int32_t room = std::max(0, size - lead - prefixBytes - trail);
        if (lead + prefixBytes <= size) {
          if (prefixBytes == 2) {
            uint16_t length = TqwMemory::ReadUInt16(key, size_t(lead));
            TqwMemory::WriteUInt16(key, size_t(lead), uint16_t(std::min<int32_t>(length, room)));
          } else {
            key[lead] = uint8_t(std::min<int32_t>(key[lead], room));
          }
        }
      } else if (lead + 2 <= size) {
        int32_t room = std::max(0, (size - lead - 2 - trail) / 2);
        uint16_t length = TqwMemory::ReadUInt16(key, size_t(lead));
        TqwMemory::WriteUInt16(key, size_t(lead), uint16_t(std::min<int32_t>(length, room)));
      }
    }
    if (trail) {
      // Below level 6 the record's null byte ends the column image; the key keeps it in
      // its last byte (always 0 below level 4).
      key[size - 1] = Level >= 4 ? RecBuffer[column.Position() + columnSize - 1] : 0;
    }
    int32_t used = size;
    if (IndexDef.IsVarSize && text) {
      if (nullByte && key[0] == 0 && Level >= 6) {
        used = 1;
      } else if (type == ctString) {
        int prefixBytes = AnsiPrefixBytes(column);
        int32_t length = prefixBytes == 2 ? TqwMemory::ReadUInt16(key, size_t(lead)) : key[lead];
        used = lead + prefixBytes + length;
      } else {
        used = lead + 2 + 2 * TqwMemory::ReadUInt16(key, size_t(lead));
      }
      used = std::min(used, size);
    }
    offset += used;
  }
  return offset;
}

std::vector<TBdxKeyComponent> KeyComponents(const TBdxSortDef& IndexDef,
                                            const TBdxColumnDefs* ColumnDefs) {
  std::vector<TBdxKeyComponent> components;
  for (const TBdxSortItem& item : IndexDef.Items) {
    TBdxKeyComponent component;
    component.ColumnType = item.ColumnType;
    component.Size = item.Size;
    component.Descending = item.Descending;
    // Without the column: a one-byte length prefix fits every full ansi image up to 257.
    component.PrefixBytes = item.Size > 257 ? 2 : 1;
    const TBdxColumnDef* column = nullptr;
    if (ColumnDefs && !IndexDef.IsCalculated && item.ColumnNo >= 1 &&
        item.ColumnNo <= ColumnDefs->Count()) {
      column = &(*ColumnDefs)[item.ColumnNo - 1];
    }
    if (column) {
      component.HasNullByte = column->HasNullByte();
      if (column->ColumnType() == ctString) component.PrefixBytes = AnsiPrefixBytes(*column);
      component.Collation = StringCollation(column->DataType());
    } else if (IndexDef.IsCalculated && IndexDef.Calculation() &&
               IndexDef.Calculation()->ResultType()) {
      const TBdxDataType* result = IndexDef.Calculation()->ResultType();
      component.HasNullByte = result->HasNullByte();
      component.Collation = StringCollation(result);
    }
    components.push_back(component);
  }
  return components;
}

}  // namespace brindex
