// The small value types (char, enumeration, GUID, binary) and the factory that makes a
// type object for a registry key.
#include <algorithm>
#include <cstdio>

#include "BdxDataTypes.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {

// Maps the key's column type to its type class. Several column types share one class, and each
// receives the whole key. Any other column type throws error 144 with the type number as text.
std::unique_ptr<TBdxDataType> MakeDataType(const TBdxTypeKey& Key) {
  switch (Key.ColumnType) {
    case ctNull:
      return std::make_unique<TBdxNullType>(Key);
    case ctChar:
      return std::make_unique<TBdxCharType>(Key);
    case ctString:
    case ctMemo:
      return std::make_unique<TBdxAnsiStringType>(Key);
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case ctBigInt:
      return std::make_unique<TBdxIntegerType>(Key);
    case ctFloat:
      return std::make_unique<TBdxFloatType>(Key);
    case ctDate:
    case ctTime:
    case ctTimeStamp:
      return std::make_unique<TBdxDateTimeType>(Key);
    case ctEnum:
      return std::make_unique<TBdxEnumType>(Key);
    case ctBlob:
      return std::make_unique<TBdxBinaryType>(Key);
    case ctRelation:
      return std::make_unique<TBdxRelationType>(Key);
    case ctWideString:
    case ctWideMemo:
      return std::make_unique<TBdxWideStringType>(Key);
    case ctGuid:
      return std::make_unique<TBdxGuidType>(Key);
    default:
      throw EBdxEngine(144, std::to_string(Key.ColumnType));
  }
}

namespace {

// Three-way order of two integers. Every CompareTo here reduces to it, so GUID fields and bytes
// are compared as unsigned numbers widened to int64.
int Order(int64_t a, int64_t b) {
  return a < b ? kCompareLess : a > b ? kCompareGreater : kCompareEqual;
}

// The column types that CHAR(1) accepts without an explicit conversion.
bool IsTextCode(int16_t code) {
  return code == ctChar || code == ctString || code == ctMemo || code == ctWideString ||
         code == ctWideMemo;
}

}  // namespace

// ---- TBdxCharType ------------------------------------------------------------------------

std::u16string TBdxCharType::GetSqlName() const {
  return Nullable() ? u"CHAR(1) NOT NULL" : u"CHAR(1)";
}

void TBdxCharType::GetMaximum(TBdxDataValue& Value) const {
  SetInteger(Value, 255);
}
void TBdxCharType::GetMinimum(TBdxDataValue& Value) const {
  SetInteger(Value, 0);
}

// An empty value is null. Otherwise only a type with a null byte can be null, and then a zero in
// that byte means null.
bool TBdxCharType::IsNull(const TBdxDataValue& Value) const {
  if (Value.IsEmpty()) return true;
  return FHasNullByte && Value.Bytes()[NullOffset()] == 0;
}

void TBdxCharType::SetInteger(TBdxDataValue& Value, int64_t Integer) const {
  // The range check comes before Prepare, so a rejected value leaves Value untouched. Error 81
  // carries the value, the type name and both bounds.
  if (Integer < 0 || Integer > 255) {
    throw EBdxEngine(81, {std::to_string(Integer), "CHAR(1)", "0", "255"});
  }
  Prepare(Value);
  ValueBytes(Value)[0] = static_cast<uint8_t>(Integer);
  SetPresent(Value);
}

int64_t TBdxCharType::GetInteger(const TBdxDataValue& Value) const {
  return Value.IsEmpty() ? 0 : ValueBytes(Value)[0];
}

void TBdxCharType::SetAnsiString(TBdxDataValue& Value, std::string_view Str) const {
  // The cast to uint8_t keeps characters above 127 in range: byte 0xE9 gives 233 rather than -23,
  // which SetInteger would reject.
  SetInteger(Value, Str.empty() ? 0 : static_cast<uint8_t>(Str[0]));
}

std::string TBdxCharType::GetAnsiString(const TBdxDataValue& Value) const {
  // Code 0 maps back to the empty string, so an empty string round-trips through SetAnsiString.
  if (IsNull(Value) || GetInteger(Value) == 0) return {};
  return std::string(1, static_cast<char>(GetInteger(Value)));
}

int TBdxCharType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                            const TBdxDataType* OtherType, uint32_t) const {
  // Null on either side makes the pair not comparable rather than ordered. Otherwise the codes are
  // compared through the other type's GetInteger, so any type with an integer reading can be the
  // other side.
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  return Order(GetInteger(ThisValue), OtherType->GetInteger(OtherValue));
}

bool TBdxCharType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  // Text types convert implicitly; with Explicit set, any non-null source type is accepted.
  return SrcType && (IsTextCode(SrcType->ColumnType()) || Explicit);
}

std::u16string TBdxCharType::ConvertToString(const TBdxDataValue& Value) const {
  return CodePageToUtf16(GetAnsiString(Value), 1252);
}

void TBdxCharType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  // Only the first UTF-16 code unit is converted, and SetAnsiString then keeps the first byte of
  // the result.
  SetAnsiString(Value, Utf16ToCodePage(Str.substr(0, std::min<size_t>(Str.size(), 1)), 1252));
}

// ---- TBdxEnumType ------------------------------------------------------------------------

void TBdxEnumType::GetDefault(TBdxDataValue& Value) const {
  // Codes 1 to the item count name items. With no items, 0 is the only accepted code, so the
  // default and the minimum fall back to it.
  SetInteger(Value, Items().empty() ? 0 : 1);
}
void TBdxEnumType::GetMaximum(TBdxDataValue& Value) const {
  SetInteger(Value, static_cast<int64_t>(Items().size()));
}
void TBdxEnumType::GetMinimum(TBdxDataValue& Value) const {
  SetInteger(Value, Items().empty() ? 0 : 1);
}

void TBdxEnumType::SetInteger(TBdxDataValue& Value, int64_t Integer) const {
  int64_t count = static_cast<int64_t>(Items().size());
  // The accepted range is 0 to the item count: with three items, 4 throws error 81 with bounds 0
  // and 3.
  if (Integer < 0 || Integer > count) {
    throw EBdxEngine(81, {std::to_string(Integer), "<enumeration>", "0", std::to_string(count)});
  }
  // On a nullable type, 0 stores null instead of a code; on a non-nullable type, 0 is stored as a
  // code.
  if (Integer == 0 && Nullable()) return SetNull(Value);
  Prepare(Value);
  ValueBytes(Value)[0] = static_cast<uint8_t>(Integer);
  SetPresent(Value);
}

int64_t TBdxEnumType::GetInteger(const TBdxDataValue& Value) const {
  return Value.IsEmpty() ? 0 : ValueBytes(Value)[0];
}

int TBdxEnumType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                            const TBdxDataType* OtherType, uint32_t) const {
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  return Order(GetInteger(ThisValue), OtherType->GetInteger(OtherValue));
}

std::u16string TBdxEnumType::ConvertToString(const TBdxDataValue& Value) const {
  if (IsNull(Value)) return {};
  int64_t number = GetInteger(Value);
  // Code n names Items()[n - 1]. A code without an item, such as 0 on a non-nullable type, becomes
  // text like Enum0.
  if (number >= 1 && number <= static_cast<int64_t>(Items().size())) {
    return Items()[static_cast<size_t>(number - 1)];
  }
  return AsciiToUtf16("Enum" + std::to_string(number));  // a number without an item
}

void TBdxEnumType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  // The match is exact and case-sensitive; with duplicate items the first one wins, so the lower
  // code is stored.
  auto found = std::find(Items().begin(), Items().end(), Str);
  if (found == Items().end()) {
    throw EConvertError("\"" + Utf16ToUtf8(Str) + "\" is not a valid enumeration value for " +
                        Utf16ToUtf8(SqlName()) + ".");
  }
  // The index plus one is the code: the second item stores 2.
  SetInteger(Value, found - Items().begin() + 1);
}

// ---- TBdxGuidType ------------------------------------------------------------------------

void TBdxGuidType::GetMaximum(TBdxDataValue& Value) const {
  // Every field has all bits set, which is the largest value under CompareTo's field-by-field
  // order.
  TGUID guid{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  SetGuid(Value, guid);
}
void TBdxGuidType::GetMinimum(TBdxDataValue& Value) const {
  // The zeroed GUID is the smallest value and is also what GetGuid reads from an empty value.
  SetGuid(Value, TGUID{});
}

void TBdxGuidType::SetGuid(TBdxDataValue& Value, const TGUID& Guid) const {
  Prepare(Value);
  TqwMemory::WriteGuid(ValueBytes(Value), 0, Guid);
  SetPresent(Value);
}

void TBdxGuidType::GetGuid(const TBdxDataValue& Value, TGUID& Guid) const {
  Guid = Value.IsEmpty() ? TGUID{} : TqwMemory::ReadGuid(ValueBytes(Value), 0);
}

int TBdxGuidType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                            const TBdxDataType* OtherType, uint32_t) const {
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  TGUID a, b;
  GetGuid(ThisValue, a);
  OtherType->GetGuid(OtherValue, b);
  // Fields are compared as numbers in the order D1, D2, D3, then the eight D4 bytes in index
  // order.
  if (a.D1 != b.D1) return Order(a.D1, b.D1);
  if (a.D2 != b.D2) return Order(a.D2, b.D2);
  if (a.D3 != b.D3) return Order(a.D3, b.D3);
  for (int i = 0; i < 8; ++i) {
    if (a.D4[i] != b.D4[i]) return Order(a.D4[i], b.D4[i]);
  }
  return kCompareEqual;
}

std::u16string TBdxGuidType::ConvertToString(const TBdxDataValue& Value) const {
  TGUID g;
  GetGuid(Value, g);
  // The braced form is 38 characters plus the terminator, which fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2,
                g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return AsciiToUtf16(text);
}

void TBdxGuidType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  // {8-4-4-4-12} hexadecimal digits, either letter case.
  static const char shape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  auto fail = [this]() { Mismatch(u"String", BxlName()); };
  // The length must be 38 exactly. Each non-x position of shape must hold that same character, and
  // each x a hex digit, which gives 32 nibbles.
  if (Str.size() != sizeof shape - 1) fail();
  std::vector<uint8_t> nibbles;
  for (size_t i = 0; i < Str.size(); ++i) {
    char16_t c = Str[i];
    if (shape[i] != 'x') {
      if (c != shape[i]) fail();
      continue;
    }
    if (c >= '0' && c <= '9') {
      nibbles.push_back(static_cast<uint8_t>(c - '0'));
    } else if (c >= 'a' && c <= 'f') {
      nibbles.push_back(static_cast<uint8_t>(c - 'a' + 10));
    } else if (c >= 'A' && c <= 'F') {
      nibbles.push_back(static_cast<uint8_t>(c - 'A' + 10));
    } else {
      fail();
    }
  }
  // Folds count hex digits, starting at nibble from, into one number, most significant first.
  auto take = [&nibbles](size_t from, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 16 + nibbles[from + i];
    return value;
  };
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(take(0, 8));
  guid.D2 = static_cast<uint16_t>(take(8, 4));
  guid.D3 = static_cast<uint16_t>(take(12, 4));
  // D4 takes the last 16 nibbles two at a time: {00000001-0002-0003-0405-060708090A0B} gives D1 1,
  // D2 2, D3 3 and D4 04 05 06 07 08 09 0A 0B.
  for (size_t i = 0; i < 8; ++i) guid.D4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  SetGuid(Value, guid);
}

// ---- TBdxBinaryType ----------------------------------------------------------------------

int TBdxBinaryType::GetSize(const TBdxDataValue& Value) const {
  // Referenced and empty values report size 0; only a held buffer has a size.
  return Value.IsEmpty() || Value.IsReference() ? 0 : static_cast<int>(Value.BufferSize());
}

bool TBdxBinaryType::IsNull(const TBdxDataValue& Value) const {
  // A zero-length buffer also counts as null, so an empty blob and a null blob are the same value.
  return Value.IsEmpty() || Value.IsReference() || Value.BufferSize() == 0;
}

void TBdxBinaryType::SetNull(TBdxDataValue& Value) const {
  // A non-nullable column rejects null with error 47. Otherwise null is stored as a held zero-size
  // buffer, which IsNull reads as null.
  if (!Nullable()) throw EBdxEngine(47, "LONGVARBINARY");
  Value.HoldBuffer(ColumnType(), 0);
}

void TBdxBinaryType::SetBytes(TBdxDataValue& Value, const void* Bytes, size_t Size) const {
  // The bytes are copied before HoldBuffer resizes Value's buffer, so Bytes may point into that
  // buffer.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(Bytes),
                            static_cast<const uint8_t*>(Bytes) + Size);
  Value.HoldBuffer(ColumnType(), Size);
  if (Size > 0) std::memcpy(Value.Bytes(), copy.data(), Size);
}

std::vector<uint8_t> TBdxBinaryType::GetBytes(const TBdxDataValue& Value) const {
  if (IsNull(Value)) return {};
  return {Value.Bytes(), Value.Bytes() + Value.BufferSize()};
}

void TBdxBinaryType::SetAnsiString(TBdxDataValue& Value, std::string_view Str) const {
  // Text ends at the first NUL: a, b, NUL, c, d stores two bytes.
  size_t zero = Str.find('\0');
  if (zero != Str.npos) Str = Str.substr(0, zero);
  SetBytes(Value, Str.data(), Str.size());
}

std::string TBdxBinaryType::GetAnsiString(const TBdxDataValue& Value) const {
  std::vector<uint8_t> bytes = GetBytes(Value);
  return std::string(bytes.begin(), bytes.end());
}

void TBdxBinaryType::Assign(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                            const TBdxDataType* OtherType) const {
  // An empty source resets to the empty value, and a null or typeless source sets null, which
  // throws on a non-nullable column. Only blob sources are copied; any other type is a mismatch.
  if (OtherValue.IsEmpty()) return ThisValue.InitValue();
  if (!OtherType || OtherType->IsNull(OtherValue)) return SetNull(ThisValue);
  if (OtherType->ColumnType() != ctBlob) Mismatch(OtherType->BxlName(), BxlName());
  std::vector<uint8_t> bytes = OtherType->GetBytes(OtherValue);
  SetBytes(ThisValue, bytes.data(), bytes.size());
}

int TBdxBinaryType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                              const TBdxDataType* OtherType, uint32_t) const {
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  std::vector<uint8_t> a = GetBytes(ThisValue), b = OtherType->GetBytes(OtherValue);
  // Vector order is lexicographic by unsigned byte, with a prefix first: {1,2} is less than
  // {1,2,0}, and {2} is greater than {1,9}.
  return a < b ? kCompareLess : b < a ? kCompareGreater : kCompareEqual;
}

bool TBdxBinaryType::CanConvertFrom(const TBdxDataType* SrcType, bool) const {
  // Only blob sources convert; Explicit is ignored.
  return SrcType && SrcType->ColumnType() == ctBlob;
}

void TBdxBinaryType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                                 const TBdxDataType* SrcType) const {
  Assign(ThisValue, SrcValue, SrcType);
}

const TBdxDataType* TBdxBinaryType::GetSuperType(const TBdxDataType* OtherType) const {
  if (!OtherType || OtherType->ColumnType() != ctBlob) return nullptr;
  auto other = static_cast<const TBdxBinaryType*>(OtherType);
  // The larger MaxSize wins and a tie keeps this type. The result is nullable when either input
  // is.
  const TBdxBinaryType* larger = other->MaxSize() > MaxSize() ? other : this;
  return larger->GetNullableType(Nullable() || other->Nullable());
}

std::u16string TBdxBinaryType::ConvertToString(const TBdxDataValue&) const {
  // Binary values have no string form in either direction; both conversions go to Mismatch.
  Mismatch(BxlName(), u"String");
}

void TBdxBinaryType::ConvertFromString(TBdxDataValue&, std::u16string_view) const {
  Mismatch(u"String", BxlName());
}

}  // namespace brindex
