// The concrete value types, one class per family of column type codes:
// null, numbers (integers, floats), dates and times, strings (ANSI, wide), char, enum,
// GUID, binary and relation. Objects are made only by the registry (BdxData.h).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BdxData.h"

namespace brindex {

class TBdxCollation;

// Makes the type object of a canonical key (used by the registry only).
std::unique_ptr<TBdxDataType> MakeDataType(const TBdxTypeKey& Key);

// Code -1: always NULL; converts to NULL of any type.
class TBdxNullType : public TBdxDataType {
 public:
  explicit TBdxNullType(const TBdxTypeKey& Key) : TBdxDataType(Key, 0) {}
  std::u16string GetSqlName() const override { return u"<null type>"; }
  std::u16string GetBxlName() const override { return u"<null type>"; }
  bool IsNull(const TBdxDataValue&) const override { return true; }
  void SetNull(TBdxDataValue& Value) const override { Value.Hold(ColumnType(), 0); }
  void GetDefault(TBdxDataValue& Value) const override { SetNull(Value); }
  bool CanCompareTo(const TBdxDataType*) const override { return true; }
  int CompareTo(const TBdxDataValue&, const TBdxDataValue&, const TBdxDataType*,
                uint32_t) const override {
    return kCompareNotComparable;
  }
  bool CanConvertTo(const TBdxDataType*, bool) const override { return true; }
  void ConvertTo(const TBdxDataValue&, TBdxDataValue& DestValue,
                 const TBdxDataType* DestType) const override {
    DestType->SetNull(DestValue);
  }
  std::u16string ConvertToString(const TBdxDataValue&) const override { return {}; }
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view) const override {
    SetNull(Value);
  }
};

// Integers and floats compare with each other.
class TBdxNumericType : public TBdxDataType {
 public:
  bool CanCompareTo(const TBdxDataType* OtherType) const override;
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  static bool IsNumeric(const TBdxDataType* Type);
  // The integer codes (boolean, record id and link included).
  static bool IsIntegerCode(int16_t Code);

 protected:
  using TBdxDataType::TBdxDataType;
};

// Codes 2 SmallInt, 4 Byte, 5 Boolean, 9 RecordId, 10 Link, 16 Integer, 20 BigInt.
class TBdxIntegerType : public TBdxNumericType {
 public:
  explicit TBdxIntegerType(const TBdxTypeKey& Key);
  std::u16string GetSqlName() const override;
  std::u16string GetBxlName() const override { return u"Integer"; }
  void GetDefault(TBdxDataValue& Value) const override;
  void GetMaximum(TBdxDataValue& Value) const override;
  void GetMinimum(TBdxDataValue& Value) const override;
  // Raises EBdxEngine 81 for a value outside the type's range.
  void SetInteger(TBdxDataValue& Value, int64_t Integer) const override;
  int64_t GetInteger(const TBdxDataValue& Value) const override;
  void SetDouble(TBdxDataValue& Value, double Double) const override;
  double GetDouble(const TBdxDataValue& Value) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                   const TBdxDataType* SrcType) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
  const TBdxDataType* GetResultDataType(TBdxDataUnaryOperator Op) const override;
  const TBdxDataType* GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                            const TBdxDataType* OtherType) const override;
  void CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                     const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                     const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                     const TBdxDataType* ResultType) const override;
  void CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                     const TBdxDataValue& ArgumentValue,
                     const TBdxDataType* ArgumentType) const override;

  // Reads a field image of this type (a record field, or the bytes of a value) without a
  // value object: false for NULL, else true and the value in Integer. Inline: expressions
  // read integer columns with it for every record they are evaluated on.
  bool ReadImage(const uint8_t* Image, int64_t& Integer) const {
    if (FHasNullByte ? Image[NullOffset()] == 0 : Nullable() && ImageIsNull(Image)) return false;
    Integer = Decode(Image + ValueOffset());
    return true;
  }
  int64_t Minimum() const { return FMinimum; }
  int64_t Maximum() const { return FMaximum; }
  // Boolean 1, Byte 2, SmallInt 3, the 32-bit types 4, BigInt 5: a type holds the
  // values of every type of a rank not above its own.
  int Rank() const { return FRank; }
  // Keeps the bits of Integer that this type stores (conversion, not assignment).
  int64_t Truncate(int64_t Integer) const;

 private:
  void Store(TBdxDataValue& Value, int64_t Integer) const;
  // Byte and Boolean unsigned, the others signed, by their stored width.
  int64_t Decode(const uint8_t* Bytes) const {
    switch (FValueSize) {
      case 1:
        return Bytes[0];
      case 2:
        return Load<int16_t>(Bytes);
      case 8:
        return Load<int64_t>(Bytes);
      default:
        return Load<int32_t>(Bytes);
    }
  }
  // A little-endian field read in place (qwMemory's encoding, asserted there).
  template <class T>
  static T Load(const uint8_t* Bytes) {
    T value;
    std::memcpy(&value, Bytes, sizeof value);
    return value;
  }
  const TBdxDataType* WithCode(int16_t Code, bool Nullable) const;

  int64_t FMinimum, FMaximum;
  int FRank;
};

// Code 3: IEEE double; the scale is kept for display.
class TBdxFloatType : public TBdxNumericType {
 public:
  explicit TBdxFloatType(const TBdxTypeKey& Key) : TBdxNumericType(Key, 8) {}
  std::u16string GetSqlName() const override { return u"DOUBLE"; }
  std::u16string GetBxlName() const override { return u"Real"; }
  void GetMaximum(TBdxDataValue& Value) const override;
  void GetMinimum(TBdxDataValue& Value) const override;
  void SetInteger(TBdxDataValue& Value, int64_t Integer) const override;
  int64_t GetInteger(const TBdxDataValue& Value) const override;
  void SetDouble(TBdxDataValue& Value, double Double) const override;
  double GetDouble(const TBdxDataValue& Value) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                   const TBdxDataType* SrcType) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  // An unparseable text raises EConvertError "Invalid double: \"%s\"".
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
  const TBdxDataType* GetResultDataType(TBdxDataUnaryOperator Op) const override;
  const TBdxDataType* GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                            const TBdxDataType* OtherType) const override;
  void CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                     const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                     const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                     const TBdxDataType* ResultType) const override;
  void CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                     const TBdxDataValue& ArgumentValue,
                     const TBdxDataType* ArgumentType) const override;
};

// Codes 6 Date (packed), 13 Time (minutes or milliseconds by precision), 17 TimeStamp.
class TBdxDateTimeType : public TBdxDataType {
 public:
  explicit TBdxDateTimeType(const TBdxTypeKey& Key);
  std::u16string GetSqlName() const override;
  std::u16string GetBxlName() const override;
  int Precision() const { return FKey.Precision; }
  void GetMaximum(TBdxDataValue& Value) const override;
  void GetMinimum(TBdxDataValue& Value) const override;
  bool IsNull(const TBdxDataValue& Value) const override;
  void SetInteger(TBdxDataValue& Value, int64_t Integer) const override;
  int64_t GetInteger(const TBdxDataValue& Value) const override;
  void SetDouble(TBdxDataValue& Value, double Double) const override;
  double GetDouble(const TBdxDataValue& Value) const override;
  void SetTime(TBdxDataValue& Value, int64_t Ticks) const override;
  int64_t GetTime(const TBdxDataValue& Value) const override;
  void SetDate(TBdxDataValue& Value, int32_t PackedDate) const override;
  int32_t GetDate(const TBdxDataValue& Value) const override;
  void SetTimeStamp(TBdxDataValue& Value, const TBdxTimeStamp& TimeStamp) const override;
  TBdxTimeStamp GetTimeStamp(const TBdxDataValue& Value) const override;
  bool CanCompareTo(const TBdxDataType* OtherType) const override;
  // A time stamp whose milliseconds lie outside one day raises EqwPreconditionFailed.
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                   const TBdxDataType* SrcType) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
  // The display form under the process-wide date and time styles.
  std::u16string DisplayString(const TBdxDataValue& Value) const;
  const TBdxDataType* GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                            const TBdxDataType* OtherType) const override;
  void CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                     const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                     const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                     const TBdxDataType* ResultType) const override;

 private:
  static int ValueSizeOf(const TBdxTypeKey& Key);
};

// Strings: a collation, a maximum length and a length prefix. Memo codes (7, 19) hold
// their whole text in values; in a record they are a 4-byte reference into a store.
class TBdxStringType : public TBdxDataType {
 public:
  const TBdxCollation& Collation() const { return *FCollation; }
  const std::u16string& CollationName() const { return FKey.CollationName; }
  uint32_t LocaleId() const;
  uint32_t CompareOptions() const;
  bool IsMemo() const { return FMemo; }
  // Characters; 0 for memos (unlimited).
  int MaxLength() const { return FKey.MaxLength; }
  int GetMaximumFill() const { return FKey.MaxLength; }
  // Characters of a value, and of a raw field image of this type.
  size_t GetLength(const TBdxDataValue& Value) const;
  size_t GetLength(const void* Field) const;

  // The stored bytes of the characters of a value known not to be NULL.
  std::string_view CharsOf(const TBdxDataValue& Value) const {
    return {reinterpret_cast<const char*>(Chars(Value)),
            StoredLength(Value) * static_cast<size_t>(FCharSize)};
  }

  bool IsNull(const TBdxDataValue& Value) const override;
  void SetNull(TBdxDataValue& Value) const override;
  void GetDefault(TBdxDataValue& Value) const override;
  int GetSize(const TBdxDataValue& Value) const override;
  void CopyTo(const TBdxDataValue& Value, void* Dest) const override;
  void SetReference(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                    const TBdxDataType* OtherType) const override;
  void SetReference(TBdxDataValue& ThisValue, void* Ref) const override;
  void Assign(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
              const TBdxDataType* OtherType) const override;
  bool CanCompareTo(const TBdxDataType* OtherType) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                   const TBdxDataType* SrcType) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
  const TBdxDataType* GetResultDataType(TBdxDataUnaryOperator Op) const override;
  const TBdxDataType* GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                            const TBdxDataType* OtherType) const override;
  void CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                     const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                     const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                     const TBdxDataType* ResultType) const override;
  void CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                     const TBdxDataValue& ArgumentValue,
                     const TBdxDataType* ArgumentType) const override;

  // LIKE: whether Value matches Pattern (both values of this type). Escape, Many and One
  // are code units of the type's representation; kNoPatternChar for no escape. A NULL
  // value or pattern never matches.
  bool Matches(const TBdxDataValue& Value, const TBdxDataValue& Pattern, int32_t Escape,
               int32_t Many, int32_t One) const;
  // The same on UTF-16 text under this type's collation.
  bool MatchesText(std::u16string_view Value, std::u16string_view Pattern, int32_t Escape,
                   int32_t Many, int32_t One) const;

  // The text of a value as UTF-16.
  virtual std::u16string Text(const TBdxDataValue& Value) const = 0;
  // Stores UTF-16 text (cut to the maximum length).
  virtual void StoreText(TBdxDataValue& Value, std::u16string_view Text) const = 0;

 protected:
  TBdxStringType(const TBdxTypeKey& Key, int CharSize);

  // Layout of the image: [null byte][prefix][characters] (null byte last below level 6);
  // a memo value is [indicator][4-byte length][characters].
  size_t PrefixOffset() const { return FPrefixOffset; }
  size_t CharsOffset() const { return FCharsOffset; }
  // The stored character count, limited to what the field or buffer really holds.
  size_t StoredLength(const TBdxDataValue& Value) const {
    if (Value.IsEmpty()) return 0;
    size_t available;
    if (Value.IsReference()) {
      available = static_cast<size_t>(FKey.MaxLength);
    } else {
      if (Value.BufferSize() < CharsOffset()) return 0;
      available = Value.BufferSize() - CharsOffset();
      if (FCharSize == 2) available /= 2;
    }
    const uint8_t* prefix = Value.Bytes() + PrefixOffset();
    size_t length = FPrefixSize == 1   ? prefix[0]
                    : FPrefixSize == 2 ? TqwMemory::ReadUInt16(prefix, 0)
                                       : TqwMemory::ReadUInt32(prefix, 0);
    return length < available ? length : available;
  }
  const uint8_t* Chars(const TBdxDataValue& Value) const { return Value.Bytes() + CharsOffset(); }
  // Stores Count characters of CharSize bytes (cut to the maximum length).
  void StoreChars(TBdxDataValue& Value, const void* Source, size_t Count) const;
  int CompareResult(int Order) const {
    return Order < 0 ? kCompareLess : Order > 0 ? kCompareGreater : kCompareEqual;
  }

  const TBdxCollation* FCollation;
  int FCharSize;
  int FPrefixSize;
  bool FMemo;
  size_t FPrefixOffset;  // fixed by the type; kept because every comparison reads them
  size_t FCharsOffset;
};

// Codes 1 (VARCHAR) and 7 (memo): single bytes in the collation's code page.
class TBdxAnsiStringType : public TBdxStringType {
 public:
  explicit TBdxAnsiStringType(const TBdxTypeKey& Key) : TBdxStringType(Key, 1) {}
  std::u16string GetSqlName() const override;
  std::u16string GetBxlName() const override { return u"String"; }
  int CodePage() const;
  void SetAnsiString(TBdxDataValue& Value, std::string_view Str) const override;
  std::string GetAnsiString(const TBdxDataValue& Value) const override;
  std::string_view GetPAnsiChar(const TBdxDataValue& Value) const override;
  void SetWideString(TBdxDataValue& Value, std::u16string_view Str) const override;
  void GetWideString(const TBdxDataValue& Value, std::u16string& Str) const override;
  using TBdxDataType::SetWideString;
  bool CanCompareTo(const TBdxDataType* OtherType) const override;
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                   const TBdxDataType* SrcType) const override;
  // LIKE on code-page text; the engine's own collation matches the bytes directly.
  bool MatchesAnsi(std::string_view Value, std::string_view Pattern, int32_t Escape, int32_t Many,
                   int32_t One) const;
  std::u16string Text(const TBdxDataValue& Value) const override;
  void StoreText(TBdxDataValue& Value, std::u16string_view Text) const override;
};

// Codes 18 (VARWCHAR) and 19 (wide memo): UTF-16 code units.
class TBdxWideStringType : public TBdxStringType {
 public:
  explicit TBdxWideStringType(const TBdxTypeKey& Key) : TBdxStringType(Key, 2) {}
  std::u16string GetSqlName() const override;
  std::u16string GetBxlName() const override { return u"String"; }
  void SetAnsiString(TBdxDataValue& Value, std::string_view Str) const override;
  std::string GetAnsiString(const TBdxDataValue& Value) const override;
  void SetWideString(TBdxDataValue& Value, std::u16string_view Str) const override;
  void GetWideString(const TBdxDataValue& Value, std::u16string& Str) const override;
  using TBdxDataType::SetWideString;
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  std::u16string Text(const TBdxDataValue& Value) const override;
  void StoreText(TBdxDataValue& Value, std::u16string_view Text) const override;
};

// Code 0: one byte (code page 1252).
class TBdxCharType : public TBdxDataType {
 public:
  explicit TBdxCharType(const TBdxTypeKey& Key) : TBdxDataType(Key, 1) {}
  std::u16string GetSqlName() const override;
  std::u16string GetBxlName() const override { return u"String"; }
  void GetMaximum(TBdxDataValue& Value) const override;
  void GetMinimum(TBdxDataValue& Value) const override;
  bool IsNull(const TBdxDataValue& Value) const override;
  void SetInteger(TBdxDataValue& Value, int64_t Integer) const override;
  int64_t GetInteger(const TBdxDataValue& Value) const override;
  void SetAnsiString(TBdxDataValue& Value, std::string_view Str) const override;
  std::string GetAnsiString(const TBdxDataValue& Value) const override;
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
};

// Code 8: the item's number 1 .. n in one byte; 0 is NULL.
class TBdxEnumType : public TBdxDataType {
 public:
  explicit TBdxEnumType(const TBdxTypeKey& Key) : TBdxDataType(Key, 1) {}
  std::u16string GetSqlName() const override { return u"<enumeration>"; }
  std::u16string GetBxlName() const override { return u"<enumeration>"; }
  const std::vector<std::u16string>& Items() const { return FKey.Items; }
  void GetDefault(TBdxDataValue& Value) const override;
  void GetMaximum(TBdxDataValue& Value) const override;
  void GetMinimum(TBdxDataValue& Value) const override;
  // Raises EBdxEngine 81 for a number outside 0 .. n (0 only when nullable).
  void SetInteger(TBdxDataValue& Value, int64_t Integer) const override;
  int64_t GetInteger(const TBdxDataValue& Value) const override;
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  // An unknown name raises EConvertError.
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
};

// Code 21: 16 bytes.
class TBdxGuidType : public TBdxDataType {
 public:
  explicit TBdxGuidType(const TBdxTypeKey& Key) : TBdxDataType(Key, 16) {}
  std::u16string GetSqlName() const override { return u"Guid"; }
  std::u16string GetBxlName() const override { return u"Guid"; }
  void GetMaximum(TBdxDataValue& Value) const override;
  void GetMinimum(TBdxDataValue& Value) const override;
  void SetGuid(TBdxDataValue& Value, const TGUID& Guid) const override;
  void GetGuid(const TBdxDataValue& Value, TGUID& Guid) const override;
  // Field by field: D1, D2, D3, then the eight bytes, all unsigned.
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; a malformed text raises EBdxEngine 44.
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
};

// Code 11: bytes held by the value; a value is NULL exactly when it has no bytes.
class TBdxBinaryType : public TBdxDataType {
 public:
  explicit TBdxBinaryType(const TBdxTypeKey& Key) : TBdxDataType(Key, 4) {}
  std::u16string GetSqlName() const override { return u"LONGVARBINARY"; }
  std::u16string GetBxlName() const override { return u"Blob"; }
  int MaxSize() const { return FKey.MaxLength; }
  void GetDefault(TBdxDataValue&) const override { Unsupported(); }
  int GetSize(const TBdxDataValue& Value) const override;
  void CopyTo(const TBdxDataValue&, void*) const override {}
  void SetReference(TBdxDataValue&, const TBdxDataValue&, const TBdxDataType*) const override {}
  void SetReference(TBdxDataValue&, void*) const override {}
  void Assign(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
              const TBdxDataType* OtherType) const override;
  bool IsNull(const TBdxDataValue& Value) const override;
  void SetNull(TBdxDataValue& Value) const override;
  void SetAnsiString(TBdxDataValue& Value, std::string_view Str) const override;
  std::string GetAnsiString(const TBdxDataValue& Value) const override;
  void SetBytes(TBdxDataValue& Value, const void* Bytes, size_t Size) const override;
  std::vector<uint8_t> GetBytes(const TBdxDataValue& Value) const override;
  int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                const TBdxDataType* OtherType, uint32_t Options) const override;
  bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const override;
  void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                   const TBdxDataType* SrcType) const override;
  const TBdxDataType* GetSuperType(const TBdxDataType* OtherType) const override;
  std::u16string ConvertToString(const TBdxDataValue& Value) const override;
  void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const override;
};

// Code 12: carries nothing.
class TBdxRelationType : public TBdxDataType {
 public:
  explicit TBdxRelationType(const TBdxTypeKey& Key) : TBdxDataType(Key, 0) {}
  std::u16string GetSqlName() const override { return u"Relation"; }
  std::u16string GetBxlName() const override { return u"Relation"; }
  void CopyTo(const TBdxDataValue&, void*) const override {}
  void SetReference(TBdxDataValue&, const TBdxDataValue&, const TBdxDataType*) const override {}
  void SetReference(TBdxDataValue&, void*) const override {}
  void Assign(TBdxDataValue&, const TBdxDataValue&, const TBdxDataType*) const override {}
  bool IsNull(const TBdxDataValue&) const override { return false; }
  void SetNull(TBdxDataValue&) const override {}
  int CompareTo(const TBdxDataValue&, const TBdxDataValue&, const TBdxDataType*,
                uint32_t) const override {
    return kCompareEqual;
  }
  std::u16string ConvertToString(const TBdxDataValue&) const override { return {}; }
  void ConvertFromString(TBdxDataValue&, std::u16string_view) const override {}
};

}  // namespace brindex
