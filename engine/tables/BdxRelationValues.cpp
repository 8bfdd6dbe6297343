// Values inside record buffers: typed getters and setters, text forms, value records
// and whole-field copies, all through the columns' data types.
#include <algorithm>
#include <cstring>

#include "BdxRelation.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

// A value referring to a column's bytes in a buffer.
struct FieldRef {
  // A reference to the column definition, so that definition must outlive the FieldRef.
  const TBdxColumnDef& Column;
  TBdxDataValue Value;

  // Value is set up by the data type's SetReference at the column's Position inside the buffer.
  // The const_cast lets getters on const buffers use the same struct as setters.
  FieldRef(const TBdxColumnDef& column, const uint8_t* buffer) : Column(column) {
    column.DataType()->SetReference(Value, const_cast<uint8_t*>(buffer) + column.Position());
  }
  const TBdxDataType& Type() const { return *Column.DataType(); }
  bool Null() const { return Type().IsNull(Value); }
};

// These column types pick error 137 when SetAsStringW fails to convert text.
bool IsDateColumn(int16_t ColumnType) {
  return ColumnType == ctDate || ColumnType == ctTime || ColumnType == ctTimeStamp;
}

template <class Read>
bool ReadField(const TBdxColumnDef& Column, const uint8_t* Buffer, Read&& read) {
  // The read callback runs only for a non-NULL field, so on NULL the caller's output variable
  // keeps whatever it held.
  FieldRef field(Column, Buffer);
  if (field.Null()) return false;
  read(field);
  return true;
}

template <class Store>
void WriteField(const TBdxColumnDef& Column, uint8_t* Buffer, bool Undefined, Store&& store) {
  FieldRef field(Column, Buffer);
  // Undefined takes precedence: the store callback is not called, and the value passed to the
  // setter is ignored.
  if (Undefined) {
    field.Type().SetNull(field.Value);
  } else {
    store(field);
  }
}

}  // namespace

bool TBdxRelation::IsNull(const uint8_t* Buffer, int FieldNo) const {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  // Store columns hold a 32-bit block index at the column's Position, and block index 0 means
  // NULL. The data type's own null marker is not consulted for them.
  if (IsStoreColumnType(column.ColumnType())) return GetBlockIdx(Buffer, FieldNo) == 0;
  return FieldRef(column, Buffer).Null();
}

void TBdxRelation::SetNull(uint8_t* Buffer, int FieldNo) const {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  if (IsStoreColumnType(column.ColumnType())) {
    // This mirrors IsNull: a store column becomes NULL by writing block index 0.
    SetBlockIdx(Buffer, FieldNo, 0);
    return;
  }
  FieldRef field(column, Buffer);
  field.Type().SetNull(field.Value);
}

// Getters: false (Value untouched) when the field is NULL.

bool TBdxRelation::GetAnsiString(const uint8_t* Buffer, int FieldNo, std::string& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { Value = f.Type().GetAnsiString(f.Value); });
}

bool TBdxRelation::GetWideString(const uint8_t* Buffer, int FieldNo, std::u16string& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { f.Type().GetWideString(f.Value, Value); });
}

bool TBdxRelation::GetBoolean(const uint8_t* Buffer, int FieldNo, bool& Value) const {
  // Any nonzero integer reads as true.
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { Value = f.Type().GetInteger(f.Value) != 0; });
}

bool TBdxRelation::GetUInt8(const uint8_t* Buffer, int FieldNo, uint8_t& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer, [&](const FieldRef& f) {
    // The cast keeps only the low byte; for example, a stored integer of 300 reads back as 44.
    Value = static_cast<uint8_t>(f.Type().GetInteger(f.Value));
  });
}

bool TBdxRelation::GetInt16(const uint8_t* Buffer, int FieldNo, int16_t& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer, [&](const FieldRef& f) {
    Value = static_cast<int16_t>(f.Type().GetInteger(f.Value));
  });
}

bool TBdxRelation::GetInt32(const uint8_t* Buffer, int FieldNo, int32_t& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer, [&](const FieldRef& f) {
    Value = static_cast<int32_t>(f.Type().GetInteger(f.Value));
  });
}

bool TBdxRelation::GetInt64(const uint8_t* Buffer, int FieldNo, int64_t& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { Value = f.Type().GetInteger(f.Value); });
}

bool TBdxRelation::GetLink(const uint8_t* Buffer, int FieldNo, int32_t& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer, [&](const FieldRef& f) {
    Value = static_cast<int32_t>(f.Type().GetInteger(f.Value));
  });
}

bool TBdxRelation::GetDouble(const uint8_t* Buffer, int FieldNo, double& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { Value = f.Type().GetDouble(f.Value); });
}

bool TBdxRelation::GetTicks(const uint8_t* Buffer, int FieldNo, int64_t& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { Value = f.Type().GetTime(f.Value); });
}

bool TBdxRelation::GetTimeStamp(const uint8_t* Buffer, int FieldNo, TBdxTimeStamp& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { Value = f.Type().GetTimeStamp(f.Value); });
}

bool TBdxRelation::GetGuid(const uint8_t* Buffer, int FieldNo, TGUID& Value) const {
  return ReadField(GetColumnDef(FieldNo), Buffer,
                   [&](const FieldRef& f) { f.Type().GetGuid(f.Value, Value); });
}

// Setters: Undefined stores NULL (EBdxEngine 47 for a column that takes none).

void TBdxRelation::SetAnsiString(uint8_t* Buffer, int FieldNo, const std::string& Value,
                                 bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetAnsiString(f.Value, Value); });
}

void TBdxRelation::SetWideString(uint8_t* Buffer, int FieldNo, const std::u16string& Value,
                                 bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetWideString(f.Value, std::u16string_view(Value)); });
}

void TBdxRelation::SetBoolean(uint8_t* Buffer, int FieldNo, bool Value, bool Undefined) const {
  // A boolean is stored as the integer 1 or 0 through the column's type.
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetInteger(f.Value, Value ? 1 : 0); });
}

void TBdxRelation::SetUInt8(uint8_t* Buffer, int FieldNo, uint8_t Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetInteger(f.Value, Value); });
}

void TBdxRelation::SetInt16(uint8_t* Buffer, int FieldNo, int16_t Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetInteger(f.Value, Value); });
}

void TBdxRelation::SetInt32(uint8_t* Buffer, int FieldNo, int32_t Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetInteger(f.Value, Value); });
}

void TBdxRelation::SetInt64(uint8_t* Buffer, int FieldNo, int64_t Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetInteger(f.Value, Value); });
}

void TBdxRelation::SetLink(uint8_t* Buffer, int FieldNo, int32_t Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetInteger(f.Value, Value); });
}

void TBdxRelation::SetDouble(uint8_t* Buffer, int FieldNo, double Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetDouble(f.Value, Value); });
}

void TBdxRelation::SetTicks(uint8_t* Buffer, int FieldNo, int64_t Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetTime(f.Value, Value); });
}

void TBdxRelation::SetTimeStamp(uint8_t* Buffer, int FieldNo, const TBdxTimeStamp& Value,
                                bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetTimeStamp(f.Value, Value); });
}

void TBdxRelation::SetGuid(uint8_t* Buffer, int FieldNo, const TGUID& Value, bool Undefined) const {
  WriteField(GetColumnDef(FieldNo), Buffer, Undefined,
             [&](FieldRef& f) { f.Type().SetGuid(f.Value, Value); });
}

// Value records (TBdxDataValue).

void TBdxRelation::GetValue(const uint8_t* Buffer, int FieldNo, TBdxDataValue& Value) const {
  // Value is set up through SetReference exactly as FieldRef does, but with no NULL check and no
  // store-column handling.
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  column.DataType()->SetReference(Value, const_cast<uint8_t*>(Buffer) + column.Position());
}

void TBdxRelation::SetValue(uint8_t* Buffer, int FieldNo, const TBdxDataValue& Value,
                            const TBdxDataType* ValueType) const {
  // Assign receives the source type so it can convert Value from ValueType into the column's type.
  FieldRef field(GetColumnDef(FieldNo), Buffer);
  field.Type().Assign(field.Value, Value, ValueType);
}

void TBdxRelation::PutValue(uint8_t* Buffer, int FieldNo, const TBdxDataValue& Value) const {
  // The column's own type is passed as the source type, so Value is expected to already be in that
  // type.
  SetValue(Buffer, FieldNo, Value, GetColumnDef(FieldNo).DataType());
}

// Text forms.

std::u16string TBdxRelation::GetAsStringW(const uint8_t* Buffer, int FieldNo) const {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  if (IsStoreColumnType(column.ColumnType())) {
    // A store column renders as "#" followed by its block index. For example, block 17 gives
    // "#17", and a NULL store column gives "#0".
    std::u16string reference(1, u'#');
    reference += AsciiToUtf16(std::to_string(GetBlockIdx(Buffer, FieldNo)));
    return reference;
  }
  // Relation columns have no text form; NULL fields also give empty text.
  if (column.ColumnType() == ctRelation) return {};
  FieldRef field(column, Buffer);
  if (field.Null()) return {};
  return field.Type().ConvertToString(field.Value);
}

std::string TBdxRelation::GetAsStringA(const uint8_t* Buffer, int FieldNo) const {
  return Utf16ToUtf8(GetAsStringW(Buffer, FieldNo));
}

void TBdxRelation::SetAsStringW(uint8_t* Buffer, int FieldNo, const std::u16string& Value) const {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  FieldRef field(column, Buffer);
  // Empty text stores NULL only in nullable columns that are not ctString, ctWideString or ctChar.
  // In those three text types, empty text goes through ConvertFromString like any other value.
  if (Value.empty() && column.Nullable() && column.ColumnType() != ctString &&
      column.ColumnType() != ctWideString && column.ColumnType() != ctChar) {
    field.Type().SetNull(field.Value);
    return;
  }
  try {
    field.Type().ConvertFromString(field.Value, Value);
  } catch (const EBdxEngine&) {
    if (IsDateColumn(column.ColumnType())) {
      throw EBdxEngine::CreateMsg(137, Utf16ToUtf8(Value) + " is not a valid date time");
    }
    if (column.ColumnType() == ctEnum) {
      throw EBdxEngine::CreateMsg(43, Utf16ToUtf8(Value) + " is not a valid enumeration value");
    }
    throw;
  }
}

void TBdxRelation::SetAsStringA(uint8_t* Buffer, int FieldNo, const std::string& Value) const {
  SetAsStringW(Buffer, FieldNo, Utf8ToUtf16(Value));
}

int16_t TBdxRelation::GetRecordField(const uint8_t* ARecordPtr, int FieldNo, int GenericType,
                                     void* Buffer, int32_t BufferLength, int32_t& Indicator) const {
  try {
    const TBdxColumnDef& column = GetColumnDef(FieldNo);
    // Store columns never report NULL here; their raw block-index bytes are copied like any other
    // field.
    if (!IsStoreColumnType(column.ColumnType()) && IsNull(ARecordPtr, FieldNo)) {
      Indicator = -1;
      return 0;
    }
    // GenericType 1 returns UTF-16 text with a terminating zero. Indicator counts the bytes
    // without the terminator, but the buffer needs two more. For "abc", Indicator is 6 and
    // BufferLength must be at least 8, else the call returns -103 with Indicator still set.
    if (GenericType == 1) {
      std::u16string text = GetAsStringW(ARecordPtr, FieldNo);
      const int32_t bytes = static_cast<int32_t>(text.size() * 2);
      Indicator = bytes;
      if (bytes + 2 > BufferLength) return -103;
      for (size_t i = 0; i < text.size(); ++i) {
        // Each UTF-16 unit is written at its byte offset, i * 2, through TqwMemory.
        TqwMemory::WriteUInt16(static_cast<uint8_t*>(Buffer), i * 2, text[i]);
      }
      TqwMemory::WriteUInt16(static_cast<uint8_t*>(Buffer), text.size() * 2, 0);
      return 0;
    }
    // Other generic types copy the raw column bytes. Indicator is set to the column size before
    // the size check, so a caller can learn the size it needs from a -103 result.
    Indicator = column.Size();
    if (column.Size() > BufferLength) return -103;
    std::memcpy(Buffer, ARecordPtr + column.Position(), static_cast<size_t>(column.Size()));
    return 0;
  } catch (const std::exception& error) {
    // Any exception is recorded as the session's last error instead of escaping, and its result is
    // returned.
    return FServices->SetLastError(error);
  }
}

void TBdxRelation::CopyField(const TBdxRelation& FromRelation, const uint8_t* Source, int FromField,
                             uint8_t* Dest, int ToField) const {
  const TBdxColumnDef& from = FromRelation.GetColumnDef(FromField);
  const TBdxColumnDef& to = GetColumnDef(ToField);
  // When both columns share a data type, or the destination is a store column, the bytes are
  // copied directly, limited to the smaller size. For example, a 20-byte source into a 10-byte
  // destination copies 10 bytes. Otherwise the value is converted from the source column's type.
  if (from.DataType() == to.DataType() || IsStoreColumnType(to.ColumnType())) {
    std::memcpy(Dest + to.Position(), Source + from.Position(),
                static_cast<size_t>(std::min(from.Size(), to.Size())));
    return;
  }
  FieldRef source(from, Source);
  SetValue(Dest, ToField, source.Value, from.DataType());
}

bool TBdxRelation::RecordFieldsEqual(const uint8_t* Record1, const uint8_t* Record2,
                                     int FieldNo) const {
  const TBdxColumnDef& column = GetColumnDef(FieldNo);
  // This is a raw byte comparison over the column's size, with no type-aware comparison and no
  // NULL handling.
  return std::memcmp(Record1 + column.Position(), Record2 + column.Position(),
                     static_cast<size_t>(column.Size())) == 0;
}

int32_t TBdxRelation::GetBlockIdx(const uint8_t* Buffer, int FieldNo) const {
  // The block index of a store column is the int32 stored at the column's Position.
  return TqwMemory::ReadInt32(Buffer, static_cast<size_t>(GetColumnDef(FieldNo).Position()));
}

void TBdxRelation::SetBlockIdx(uint8_t* Buffer, int FieldNo, int32_t BlockIdx) const {
  TqwMemory::WriteInt32(Buffer, static_cast<size_t>(GetColumnDef(FieldNo).Position()), BlockIdx);
}

}  // namespace brindex
