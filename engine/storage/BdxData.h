// The value types: one shared, immutable TBdxDataType per distinct type, made on demand
// and kept for the life of the process. A type knows the byte image of its values, their
// NULL representation, and how they compare, convert, print and calculate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BdxDataValue.h"
#include "Exception.h"
#include "qwMemory.h"

namespace brindex {

class TBdxCollation;

// An accessor or operation that a type does not support ("Is not a date.", "Cannot
// assign object.", "Cannot perform the operation on this data type.", ...).
class EBdxDataType : public Exception {
 public:
  using Exception::Exception;
};

// Everything that identifies a type: the registry keeps one object per key.
struct TBdxTypeKey {
  int16_t ColumnType = ctNull;
  int Level = 6;
  bool Nullable = false;
  int MaxLength = 0;                  // strings (characters), binary (bytes)
  std::u16string CollationName;       // strings
  int Scale = 2;                      // float
  int Precision = 4;                  // date-time
  bool NullByte = true;               // date-time: whether a nullable time has a null byte
  std::vector<std::u16string> Items;  // enumeration
  int Flags = 0;                      // enumeration

  friend auto operator<=>(const TBdxTypeKey&, const TBdxTypeKey&) = default;
  friend bool operator==(const TBdxTypeKey&, const TBdxTypeKey&) = default;
};

class TBdxDataType {
 public:
  TBdxDataType(const TBdxDataType&) = delete;
  TBdxDataType& operator=(const TBdxDataType&) = delete;
  virtual ~TBdxDataType() = default;

  const TBdxTypeKey& Key() const { return FKey; }
  int16_t ColumnType() const { return FKey.ColumnType; }
  int Level() const { return FKey.Level; }
  bool Nullable() const { return FKey.Nullable; }

  // Slot 0: whether the value's column type is this type's.
  bool IsValueOfType(const TBdxDataValue& Value) const {
    return !Value.IsEmpty() && Value.ColumnType() == FKey.ColumnType;
  }
  // Bytes of a record field: the value bytes plus the null byte, if any.
  virtual int GetDataSize() const { return FValueSize + (FHasNullByte ? 1 : 0); }
  int DataSize() const { return GetDataSize(); }
  virtual bool GetHasNullByte() const { return FHasNullByte; }
  bool HasNullByte() const { return GetHasNullByte(); }
  virtual std::u16string GetSqlName() const = 0;
  std::u16string SqlName() const { return GetSqlName(); }
  virtual std::u16string GetBxlName() const = 0;
  std::u16string BxlName() const { return GetBxlName(); }

  // The same type with another nullability or level.
  virtual const TBdxDataType* GetNullableType(bool Nullable) const;
  virtual const TBdxDataType* GetLevelType(int Level) const;

  // Default, maximum and minimum values into Value.
  virtual void GetDefault(TBdxDataValue& Value) const;
  virtual void GetMaximum(TBdxDataValue& Value) const;
  virtual void GetMinimum(TBdxDataValue& Value) const;
  // Bytes the value's image uses.
  virtual int GetSize(const TBdxDataValue& Value) const;
  // Writes the value's image into a record field of DataSize bytes at Dest.
  virtual void CopyTo(const TBdxDataValue& Value, void* Dest) const;
  // Makes ThisValue refer to the bytes of OtherValue, or to a field at Ref. Writing to a
  // referring value writes into the referred bytes.
  virtual void SetReference(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                            const TBdxDataType* OtherType) const;
  virtual void SetReference(TBdxDataValue& ThisValue, void* Ref) const;
  virtual void DoneValue(TBdxDataValue& Value) const { Value.InitValue(); }
  // Takes OtherValue: an empty value clears, NULL sets NULL, anything else converts.
  virtual void Assign(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                      const TBdxDataType* OtherType) const;
  virtual bool IsNull(const TBdxDataValue& Value) const;
  // Raises EBdxEngine 47 with the SQL name when the type is not nullable.
  virtual void SetNull(TBdxDataValue& Value) const;
  // NULL when nullable, else the default.
  void SetNullOrDefault(TBdxDataValue& Value) const;

  virtual void SetInteger(TBdxDataValue& Value, int64_t Integer) const;
  virtual int64_t GetInteger(const TBdxDataValue& Value) const;
  virtual void SetDouble(TBdxDataValue& Value, double Double) const;
  virtual double GetDouble(const TBdxDataValue& Value) const;
  virtual void SetGuid(TBdxDataValue& Value, const TGUID& Guid) const;
  virtual void GetGuid(const TBdxDataValue& Value, TGUID& Guid) const;
  // Times of day in 100 ns units; dates packed; time stamps as stored.
  virtual void SetTime(TBdxDataValue& Value, int64_t Ticks) const;
  virtual int64_t GetTime(const TBdxDataValue& Value) const;
  virtual void SetDate(TBdxDataValue& Value, int32_t PackedDate) const;
  virtual int32_t GetDate(const TBdxDataValue& Value) const;
  virtual void SetTimeStamp(TBdxDataValue& Value, const TBdxTimeStamp& TimeStamp) const;
  virtual TBdxTimeStamp GetTimeStamp(const TBdxDataValue& Value) const;
  // Single-byte text in the type's code page.
  virtual void SetAnsiString(TBdxDataValue& Value, std::string_view Str) const;
  virtual void SetAnsiString(TBdxDataValue& Value, const char* Str, size_t Len) const;
  virtual void SetAnsiStringRef(TBdxDataValue& Value, std::string_view Str) const;
  virtual std::string GetAnsiString(const TBdxDataValue& Value) const;
  // The characters of a string value where they lie (valid while the value is unchanged).
  virtual std::string_view GetPAnsiChar(const TBdxDataValue& Value) const;
  // UTF-16 text; types other than strings go through their text form.
  virtual void SetWideString(TBdxDataValue& Value, const char16_t* Str, size_t Len) const;
  virtual void SetWideString(TBdxDataValue& Value, std::u16string_view Str) const;
  virtual void GetWideString(const TBdxDataValue& Value, std::u16string& Str) const;
  virtual void SetObject(TBdxDataValue& Value, void* Object) const;
  virtual void* GetObject(const TBdxDataValue& Value) const;
  virtual void SetBytes(TBdxDataValue& Value, const void* Bytes, size_t Size) const;
  virtual std::vector<uint8_t> GetBytes(const TBdxDataValue& Value) const;

  virtual bool CanCompareTo(const TBdxDataType* OtherType) const;
  // kCompareLess, kCompareEqual, kCompareGreater; kCompareNotComparable when either side
  // is NULL. Options are added to a string type's comparison options.
  virtual int CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                        const TBdxDataType* OtherType, uint32_t Options = 0) const = 0;
  virtual bool CanConvertTo(const TBdxDataType* DestType, bool Explicit) const;
  virtual bool CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const;
  // ThisValue into DestValue of DestType / SrcValue of SrcType into ThisValue. The value
  // converted is never NULL (the class-level Convert handles NULL).
  virtual void ConvertTo(const TBdxDataValue& ThisValue, TBdxDataValue& DestValue,
                         const TBdxDataType* DestType) const;
  virtual void ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                           const TBdxDataType* SrcType) const;
  virtual std::u16string ConvertToString(const TBdxDataValue& Value) const = 0;
  virtual void ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const = 0;
  virtual const TBdxDataType* GetSuperType(const TBdxDataType* OtherType) const;
  // Result type of a unary operator, or null when the type cannot calculate it.
  virtual const TBdxDataType* GetResultDataType(TBdxDataUnaryOperator Op) const;
  // Result type of this type Op OtherType, or null.
  virtual const TBdxDataType* GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                                    const TBdxDataType* OtherType) const;
  virtual void CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                             const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                             const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                             const TBdxDataType* ResultType) const;
  virtual void CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                             const TBdxDataValue& ArgumentValue,
                             const TBdxDataType* ArgumentType) const;

  // Class-level operations over two types.
  static bool CanConvert(const TBdxDataType* SrcType, const TBdxDataType* DestType, bool Explicit);
  // NULL converts to NULL (EBdxEngine 47 for a non-nullable destination); no way to
  // convert raises EBdxEngine 44.
  static void Convert(const TBdxDataValue& SrcValue, const TBdxDataType* SrcType,
                      TBdxDataValue& DestValue, const TBdxDataType* DestType, bool Explicit);
  static bool CanCompare(const TBdxDataType* Type1, const TBdxDataType* Type2);
  static int Compare(const TBdxDataValue& Value1, const TBdxDataType* Type1,
                     const TBdxDataValue& Value2, const TBdxDataType* Type2, uint32_t Options = 0);
  static const TBdxDataType* GetSuperType(const TBdxDataType* Type1, const TBdxDataType* Type2);
  static const TBdxDataType* GetResultDataType(TBdxDataBinaryOperator Op, const TBdxDataType* Type1,
                                               const TBdxDataType* Type2);
  // Raises "Cannot perform this operation on these data types." when neither type can.
  static void Calculate(TBdxDataBinaryOperator Op, const TBdxDataValue& Value1,
                        const TBdxDataType* Type1, const TBdxDataValue& Value2,
                        const TBdxDataType* Type2, TBdxDataValue& ResultValue,
                        const TBdxDataType* ResultType = nullptr);

 protected:
  // ValueSize: bytes of the value in a record without the null byte.
  TBdxDataType(const TBdxTypeKey& Key, int ValueSize);

  // Offsets inside the image: the null byte first from level 6 on, else last.
  int ValueOffset() const { return FHasNullByte && FKey.Level >= 6 ? 1 : 0; }
  int NullOffset() const { return FKey.Level >= 6 ? 0 : FValueSize; }
  // Makes Value a value of this type that can be written: a reference to a field of
  // this type stays, anything else becomes a zeroed holding value.
  void Prepare(TBdxDataValue& Value) const;
  // Marks a prepared value present (null byte 1).
  void SetPresent(TBdxDataValue& Value) const {
    if (FHasNullByte) Value.Bytes()[NullOffset()] = 1;
  }
  // Whether a field image of this type (null byte included) holds NULL; IsNull of a
  // value that is not empty.
  bool ImageIsNull(const uint8_t* Image) const;
  uint8_t* ValueBytes(TBdxDataValue& Value) const { return Value.Bytes() + ValueOffset(); }
  const uint8_t* ValueBytes(const TBdxDataValue& Value) const {
    return Value.Bytes() + ValueOffset();
  }
  // Reads the other value through its type (the type of a value must be given).
  [[noreturn]] void Unsupported() const;
  [[noreturn]] void Mismatch(std::u16string_view From, std::u16string_view To) const;

  TBdxTypeKey FKey;
  int FValueSize;
  bool FHasNullByte;
};

// Whether a column of ColumnType may be nullable at Level.
bool MayBeNullable(int16_t ColumnType, int Level);

// The registry. Every code but 1, 8, 18 and 14, 15, 22: float scale 2, date-time
// precision 4, a nullable time with its null byte. Unknown codes raise EBdxEngine 144.
const TBdxDataType* GetDataType(int16_t ColumnType, bool Nullable, int Level);
// Strings by the size of their record field; other codes as above.
const TBdxDataType* GetDataType(int16_t ColumnType, bool Nullable, int Size, int Level);
// Ansi (1, 7) and wide (18, 19) strings. A length outside 1 .. 32764 (ansi) or 1 .. 16382
// (wide) raises EBdxEngine 189; memos take any length.
const TBdxDataType* GetStringType(int16_t ColumnType, int MaxLength,
                                  std::u16string_view CollationName, bool Nullable, int Level);
// As GetStringType with the length rounded up: <= 10 -> 10, <= 100 -> next 10, <= 1000
// -> next 100, <= 10000 -> next 1000, else the largest length.
const TBdxDataType* GetApproxStringType(int16_t ColumnType, int MaxLength,
                                        std::u16string_view CollationName, bool Nullable,
                                        int Level);
const TBdxDataType* GetFloatType(int Scale, bool Nullable, int Level);
const TBdxDataType* GetEnumType(const std::vector<std::u16string>& Items, int Flags, bool Nullable,
                                int Level);
const TBdxDataType* GetDateTimeType(int16_t ColumnType, int Precision, bool Nullable, int Level,
                                    bool NullByte = true);
const TBdxDataType* GetBinaryType(int MaxSize, bool Nullable, int Level);
const TBdxDataType* GetNullType();
// The type of Key, made when first asked for.
const TBdxDataType* GetTypeForKey(const TBdxTypeKey& Key);

}  // namespace brindex
