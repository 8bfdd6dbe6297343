// The base of the value types (default behaviour of every operation), the class-level
// operations over two types, and the process-wide type registry.
#include "BdxData.h"

#include <map>
#include <memory>
#include <mutex>

#include "BdxDataTypes.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {

// ---- TBdxDataType: defaults ------------------------------------------------------------

namespace {

// Codes that express NULL by their value or through the memo and blob stores.
bool NullWithoutByte(int16_t code) {
  switch (code) {
    case ctDate:
    case ctMemo:
    case ctEnum:
    case ctLink:
    case ctBlob:
    case ctRelation:
    case ctTimeStamp:
    case ctWideMemo:
      return true;
    default:
      return false;
  }
}

bool IsTextCode(int16_t code) {
  return code == ctChar || code == ctString || code == ctMemo || code == ctWideString ||
         code == ctWideMemo;
}

}  // namespace

TBdxDataType::TBdxDataType(const TBdxTypeKey& Key, int ValueSize)
    : FKey(Key), FValueSize(ValueSize) {
  // A null byte is added only for nullable codes that cannot show NULL through their value or the
  // memo and blob stores; a time gets one only when its key asks for it. For example, a nullable
  // integer gets a null byte, a nullable date does not, and a nullable time with NullByte false
  // does not either.
  FHasNullByte = Key.Nullable && !NullWithoutByte(Key.ColumnType) &&
                 (Key.ColumnType != ctTime || Key.NullByte);
}

void TBdxDataType::Prepare(TBdxDataValue& Value) const {
  // If Value already refers to a field of this column type, writes go straight into that field.
  // Otherwise Value holds its own DataSize bytes.
  if (Value.IsReference() && Value.ColumnType() == ColumnType()) return;
  Value.Hold(ColumnType(), static_cast<size_t>(DataSize()));
}

void TBdxDataType::Unsupported() const {
  throw EBdxDataType("Cannot perform the operation on this data type.");
}

void TBdxDataType::Mismatch(std::u16string_view From, std::u16string_view To) const {
  // The message names both sides as "From->To", and callers pass them in the direction of the
  // failed conversion.
  throw EBdxEngine(44, Utf16ToUtf8(From) + "->" + Utf16ToUtf8(To));
}

const TBdxDataType* TBdxDataType::GetNullableType(bool Nullable) const {
  TBdxTypeKey key = FKey;
  key.Nullable = Nullable;
  // The change goes through the registry, so asking twice for the same nullability or level gives
  // the same object. The key is canonicalised there, so a code that is never nullable stays
  // non-nullable.
  return GetTypeForKey(key);
}

const TBdxDataType* TBdxDataType::GetLevelType(int Level) const {
  TBdxTypeKey key = FKey;
  key.Level = Level;
  return GetTypeForKey(key);
}

void TBdxDataType::GetDefault(TBdxDataValue& Value) const {
  // The image is zeroed and then marked present, so the default of a type with a null byte is a
  // zero value and not NULL.
  Prepare(Value);
  std::memset(Value.Bytes(), 0, static_cast<size_t>(DataSize()));
  SetPresent(Value);
}

void TBdxDataType::GetMaximum(TBdxDataValue&) const {
  Unsupported();
}
void TBdxDataType::GetMinimum(TBdxDataValue&) const {
  Unsupported();
}

int TBdxDataType::GetSize(const TBdxDataValue&) const {
  return DataSize();
}

void TBdxDataType::CopyTo(const TBdxDataValue& Value, void* Dest) const {
  // An empty value writes an all-zero field. For a nullable type this image reads back as NULL,
  // whether NULL is kept in the null byte or in zero value bytes.
  if (Value.IsEmpty()) {
    std::memset(Dest, 0, static_cast<size_t>(DataSize()));
  } else {
    std::memmove(Dest, Value.Bytes(), static_cast<size_t>(DataSize()));
  }
}

void TBdxDataType::SetReference(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                                const TBdxDataType*) const {
  // Only the bytes are shared. OtherType is ignored, so the referred bytes are read with this
  // type's layout.
  ThisValue.Refer(ColumnType(), const_cast<uint8_t*>(OtherValue.Bytes()));
}

void TBdxDataType::SetReference(TBdxDataValue& ThisValue, void* Ref) const {
  ThisValue.Refer(ColumnType(), static_cast<uint8_t*>(Ref));
}

void TBdxDataType::Assign(TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                          const TBdxDataType* OtherType) const {
  // Emptiness is checked before NULL, so an empty source leaves ThisValue empty rather than NULL.
  // A missing OtherType is treated as a NULL source, and SetNull raises 47 for a non-nullable
  // type.
  if (OtherValue.IsEmpty()) {
    ThisValue.InitValue();
  } else if (!OtherType || OtherType->IsNull(OtherValue)) {
    SetNull(ThisValue);
  } else if (OtherType == this) {
    // Assigning a value to itself is skipped, since there is nothing to copy.
    if (&ThisValue == &OtherValue) return;
    TBdxDataValue copy = OtherValue;  // the source may be the referred field itself
    Prepare(ThisValue);
    std::memmove(ThisValue.Bytes(), copy.Bytes(), static_cast<size_t>(DataSize()));
  } else {
    // Other types go through the class-level Convert with Explicit true, so text sources are also
    // accepted.
    Convert(OtherValue, OtherType, ThisValue, this, true);
  }
}

bool TBdxDataType::IsNull(const TBdxDataValue& Value) const {
  // An empty value counts as NULL, so the image is never read when the value has no bytes.
  return Value.IsEmpty() || ImageIsNull(Value.Bytes());
}

bool TBdxDataType::ImageIsNull(const uint8_t* Image) const {
  if (!Nullable()) return false;
  // Null-byte types read just that byte, wherever NullOffset puts it for the level. Types without
  // one are NULL when every value byte is zero, so for them a stored zero and NULL look the same.
  if (FHasNullByte) return Image[NullOffset()] == 0;
  const uint8_t* bytes = Image + ValueOffset();
  for (int i = 0; i < FValueSize; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

void TBdxDataType::SetNull(TBdxDataValue& Value) const {
  // Zeroing the whole image clears the null byte when there is one, and the value bytes otherwise.
  // This matches both cases in ImageIsNull.
  if (!Nullable()) throw EBdxEngine(47, SqlName());
  Prepare(Value);
  std::memset(Value.Bytes(), 0, static_cast<size_t>(DataSize()));
}

void TBdxDataType::SetNullOrDefault(TBdxDataValue& Value) const {
  if (Nullable()) {
    SetNull(Value);
  } else {
    GetDefault(Value);
  }
}

void TBdxDataType::SetInteger(TBdxDataValue&, int64_t) const {
  // Mismatch never returns, so the typed getters below need no return statement.
  Mismatch(u"Integer", BxlName());
}
int64_t TBdxDataType::GetInteger(const TBdxDataValue&) const {
  Mismatch(BxlName(), u"Integer");
}
void TBdxDataType::SetDouble(TBdxDataValue&, double) const {
  Mismatch(u"Double", BxlName());
}
double TBdxDataType::GetDouble(const TBdxDataValue&) const {
  Mismatch(BxlName(), u"Double");
}

void TBdxDataType::SetGuid(TBdxDataValue&, const TGUID&) const {
  throw EBdxDataType("Is not a GUID.");
}
void TBdxDataType::GetGuid(const TBdxDataValue&, TGUID&) const {
  throw EBdxDataType("Is not a GUID.");
}
void TBdxDataType::SetTime(TBdxDataValue&, int64_t) const {
  throw EBdxDataType("Is not a date.");
}
int64_t TBdxDataType::GetTime(const TBdxDataValue&) const {
  throw EBdxDataType("Is not a date.");
}
void TBdxDataType::SetDate(TBdxDataValue&, int32_t) const {
  throw EBdxDataType("Is not a date.");
}
int32_t TBdxDataType::GetDate(const TBdxDataValue&) const {
  throw EBdxDataType("Is not a date.");
}
void TBdxDataType::SetTimeStamp(TBdxDataValue&, const TBdxTimeStamp&) const {
  throw EBdxDataType("Is not a date.");
}
TBdxTimeStamp TBdxDataType::GetTimeStamp(const TBdxDataValue&) const {
  throw EBdxDataType("Is not a date.");
}
void TBdxDataType::SetAnsiString(TBdxDataValue&, std::string_view) const {
  throw EBdxDataType("Is not an ANSI string.");
}
void TBdxDataType::SetAnsiString(TBdxDataValue& Value, const char* Str, size_t Len) const {
  SetAnsiString(Value, std::string_view(Str, Len));
}
void TBdxDataType::SetAnsiStringRef(TBdxDataValue& Value, std::string_view Str) const {
  SetAnsiString(Value, Str);
}
std::string TBdxDataType::GetAnsiString(const TBdxDataValue&) const {
  throw EBdxDataType("Is not an ANSI string.");
}
std::string_view TBdxDataType::GetPAnsiChar(const TBdxDataValue&) const {
  throw EBdxDataType("Is not an ANSI string.");
}
void TBdxDataType::SetWideString(TBdxDataValue& Value, const char16_t* Str, size_t Len) const {
  SetWideString(Value, std::u16string_view(Str, Len));
}
void TBdxDataType::SetWideString(TBdxDataValue& Value, std::u16string_view Str) const {
  ConvertFromString(Value, Str);
}
void TBdxDataType::GetWideString(const TBdxDataValue& Value, std::u16string& Str) const {
  // A NULL value gives an empty string without calling ConvertToString.
  Str = IsNull(Value) ? std::u16string() : ConvertToString(Value);
}
void TBdxDataType::SetObject(TBdxDataValue&, void*) const {
  throw EBdxDataType("Cannot assign object.");
}
void* TBdxDataType::GetObject(const TBdxDataValue&) const {
  throw EBdxDataType("Cannot assign object.");
}
void TBdxDataType::SetBytes(TBdxDataValue&, const void*, size_t) const {
  throw EBdxDataType("Is not a binary.");
}
std::vector<uint8_t> TBdxDataType::GetBytes(const TBdxDataValue&) const {
  throw EBdxDataType("Is not a binary.");
}

bool TBdxDataType::CanCompareTo(const TBdxDataType* OtherType) const {
  // By default only the same column type compares, whatever the nullability, level or length.
  return OtherType && OtherType->ColumnType() == ColumnType();
}

bool TBdxDataType::CanConvertTo(const TBdxDataType*, bool) const {
  // No type converts outward by default. Convert therefore reaches ConvertTo only when a derived
  // type overrides this.
  return false;
}

bool TBdxDataType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  if (!SrcType) return false;
  // The same code always converts, in either mode. Text codes convert only when Explicit is set,
  // by parsing the text with ConvertFromString.
  if (SrcType->ColumnType() == ColumnType()) return true;
  return Explicit && IsTextCode(SrcType->ColumnType());
}

void TBdxDataType::ConvertTo(const TBdxDataValue& ThisValue, TBdxDataValue& DestValue,
                             const TBdxDataType* DestType) const {
  // The value goes through its text form, parsed by the destination type.
  DestType->ConvertFromString(DestValue, ConvertToString(ThisValue));
}

void TBdxDataType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                               const TBdxDataType* SrcType) const {
  // The level is not compared, so the null byte may sit first in one image and last in the other.
  // Copying only the value bytes, and setting the null byte afterwards, handles both layouts.
  if (SrcType->ColumnType() == ColumnType() && SrcType->FValueSize == FValueSize) {
    // The bytes are read out before Prepare, because ThisValue may be the source or share its
    // bytes.
    std::vector<uint8_t> bytes(SrcType->ValueBytes(SrcValue),
                               SrcType->ValueBytes(SrcValue) + FValueSize);
    Prepare(ThisValue);
    if (FValueSize > 0) std::memcpy(ValueBytes(ThisValue), bytes.data(), bytes.size());
    SetPresent(ThisValue);
    return;
  }
  // This is the text route allowed by CanConvertFrom with Explicit. Any other pairing raises 44.
  if (IsTextCode(SrcType->ColumnType())) {
    ConvertFromString(ThisValue, SrcType->ConvertToString(SrcValue));
    return;
  }
  Mismatch(SrcType->BxlName(), BxlName());
}

const TBdxDataType* TBdxDataType::GetSuperType(const TBdxDataType* OtherType) const {
  if (!OtherType) return nullptr;
  // The super type is nullable when either side is. For example, a non-null integer and a nullable
  // integer give the nullable integer.
  bool nullable = Nullable() || OtherType->Nullable();
  if (OtherType == this) return this;
  // This type is tried first as the target. The other type is used only when it can take this one.
  if (CanConvertFrom(OtherType, false)) return GetNullableType(nullable);
  if (OtherType->CanConvertFrom(this, false)) return OtherType->GetNullableType(nullable);
  return nullptr;
}

const TBdxDataType* TBdxDataType::GetResultDataType(TBdxDataUnaryOperator) const {
  return nullptr;
}

const TBdxDataType* TBdxDataType::GetResultDataTypeWith(TBdxDataBinaryOperator,
                                                        const TBdxDataType*) const {
  return nullptr;
}

void TBdxDataType::CalculateWith(TBdxDataBinaryOperator, const TBdxDataValue&, const TBdxDataValue&,
                                 TBdxDataValue&, const TBdxDataType*, const TBdxDataType*,
                                 const TBdxDataType*) const {
  Unsupported();
}

void TBdxDataType::CalculateWith(TBdxDataUnaryOperator, TBdxDataValue&, const TBdxDataValue&,
                                 const TBdxDataType*) const {
  Unsupported();
}

// ---- Class-level operations -------------------------------------------------------------

bool TBdxDataType::CanConvert(const TBdxDataType* SrcType, const TBdxDataType* DestType,
                              bool Explicit) {
  // Either side may know the conversion, and the destination's rule is tried first.
  return DestType->CanConvertFrom(SrcType, Explicit) || SrcType->CanConvertTo(DestType, Explicit);
}

void TBdxDataType::Convert(const TBdxDataValue& SrcValue, const TBdxDataType* SrcType,
                           TBdxDataValue& DestValue, const TBdxDataType* DestType, bool Explicit) {
  // The checks run in this order: empty, then NULL, then destination-driven conversion, then
  // source-driven conversion, then failure. ConvertFrom and ConvertTo therefore never see a NULL
  // or empty value.
  if (SrcValue.IsEmpty()) {
    DestValue.InitValue();
  } else if (SrcType->IsNull(SrcValue)) {
    DestType->SetNull(DestValue);
  } else if (DestType->CanConvertFrom(SrcType, Explicit)) {
    DestType->ConvertFrom(DestValue, SrcValue, SrcType);
  } else if (SrcType->CanConvertTo(DestType, Explicit)) {
    SrcType->ConvertTo(SrcValue, DestValue, DestType);
  } else {
    SrcType->Mismatch(SrcType->BxlName(), DestType->BxlName());
  }
}

bool TBdxDataType::CanCompare(const TBdxDataType* Type1, const TBdxDataType* Type2) {
  return Type1->CanCompareTo(Type2) || Type2->CanCompareTo(Type1);
}

int TBdxDataType::Compare(const TBdxDataValue& Value1, const TBdxDataType* Type1,
                          const TBdxDataValue& Value2, const TBdxDataType* Type2,
                          uint32_t Options) {
  // When Type2 does the comparison, the operands are swapped, so its answer is reversed with 4 -
  // result. The not-comparable result is passed through unchanged.
  if (Type1->CanCompareTo(Type2)) return Type1->CompareTo(Value1, Value2, Type2, Options);
  if (Type2->CanCompareTo(Type1)) {
    int result = Type2->CompareTo(Value2, Value1, Type1, Options);
    return result == kCompareNotComparable ? result : 4 - result;
  }
  // Neither side can compare, so both SQL names are reported, joined by "<->".
  throw EBdxEngine(44, Utf16ToUtf8(Type1->SqlName()) + "<->" + Utf16ToUtf8(Type2->SqlName()));
}

const TBdxDataType* TBdxDataType::GetSuperType(const TBdxDataType* Type1,
                                               const TBdxDataType* Type2) {
  const TBdxDataType* result = Type1->GetSuperType(Type2);
  // Either type may find the super type, and Type1 is asked first.
  return result ? result : Type2->GetSuperType(Type1);
}

const TBdxDataType* TBdxDataType::GetResultDataType(TBdxDataBinaryOperator Op,
                                                    const TBdxDataType* Type1,
                                                    const TBdxDataType* Type2) {
  const TBdxDataType* result = Type1->GetResultDataTypeWith(Op, Type2);
  return result ? result : Type2->GetResultDataTypeWith(Op, Type1);
}

void TBdxDataType::Calculate(TBdxDataBinaryOperator Op, const TBdxDataValue& Value1,
                             const TBdxDataType* Type1, const TBdxDataValue& Value2,
                             const TBdxDataType* Type2, TBdxDataValue& ResultValue,
                             const TBdxDataType* ResultType) {
  const TBdxDataType* calculator = nullptr;
  // The first type that reports a result type also does the calculation.
  const TBdxDataType* result = Type1->GetResultDataTypeWith(Op, Type2);
  if (result) {
    calculator = Type1;
  } else if ((result = Type2->GetResultDataTypeWith(Op, Type1))) {
    calculator = Type2;
  } else {
    throw EBdxDataType("Cannot perform this operation on these data types.");
  }
  // When no ResultType is given, the result type reported by the calculating type is used.
  if (!ResultType) ResultType = result;
  // The values and types are passed in their original order, even when Type2 calculates. This lets
  // the calculator tell the left operand from the right.
  calculator->CalculateWith(Op, Value1, Value2, ResultValue, Type1, Type2, ResultType);
}

// ---- Registry ------------------------------------------------------------------------

bool MayBeNullable(int16_t ColumnType, int Level) {
  // A record id is never nullable. From level 4 every other code may be, and below that every code
  // except the fixed and wide strings.
  if (ColumnType == ctRecordId) return false;
  if (Level >= 4) return true;
  return ColumnType != ctChar && ColumnType != ctString && ColumnType != ctWideString;
}

namespace {

// Keeps only the fields that identify a type of the key's code.
TBdxTypeKey Canonical(const TBdxTypeKey& key) {
  // Fields left out here keep their defaults, so keys that differ only in fields unused by the
  // code map to one type. For example, an integer key with MaxLength 50 gives the same type as one
  // with 0.
  TBdxTypeKey result;
  result.ColumnType = key.ColumnType;
  result.Level = key.Level;
  result.Nullable = key.Nullable;
  switch (key.ColumnType) {
    case ctNull:
    case ctRecordId:
    case ctRelation:
      // These codes are never nullable, whatever the caller asks for.
      result.Nullable = false;
      break;
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      result.MaxLength = key.MaxLength;
      result.CollationName = key.CollationName;
      break;
    case ctFloat:
      result.Scale = key.Scale;
      break;
    case ctDate:
    case ctTime:
    case ctTimeStamp:
      result.Precision = key.Precision;
      // Only a time keeps the caller's NullByte choice; a date or time stamp always records true.
      result.NullByte = key.ColumnType == ctTime ? key.NullByte : true;
      break;
    case ctEnum:
      result.Items = key.Items;
      result.Flags = key.Flags;
      break;
    case ctBlob:
      result.MaxLength = key.MaxLength;
      break;
    default:
      break;
  }
  // The null type is always kept at level 6.
  if (result.ColumnType == ctNull) result.Level = 6;
  return result;
}

}  // namespace

const TBdxDataType* GetTypeForKey(const TBdxTypeKey& Key) {
  static std::mutex lock;
  // Types are never removed: callers keep plain pointers to them for the process's life.
  static std::map<TBdxTypeKey, std::unique_ptr<TBdxDataType>> types;
  // The key is canonicalised before the lock is taken, so the lock covers only the lookup and the
  // insert.
  TBdxTypeKey key = Canonical(Key);
  std::lock_guard guard(lock);
  auto found = types.find(key);
  if (found != types.end()) return found->second.get();
  // The type is made while the lock is held. Two threads asking for a new key at once therefore
  // still share one object.
  std::unique_ptr<TBdxDataType> made = MakeDataType(key);
  const TBdxDataType* result = made.get();
  // The pointer is taken before the unique_ptr is moved into the map. The object itself stays
  // where it is, so the pointer remains valid.
  types.emplace(std::move(key), std::move(made));
  return result;
}

namespace {

[[noreturn]] void RaiseUnknownType(int16_t code) {
  throw EBdxEngine(144, std::to_string(code));
}

}  // namespace

const TBdxDataType* GetDataType(int16_t ColumnType, bool Nullable, int Level) {
  switch (ColumnType) {
    // These codes need a length or item list that this overload cannot supply, so they are
    // reported as unknown here.
    case ctString:
    case ctEnum:
    case ctWideString:
      RaiseUnknownType(ColumnType);
    case ctMemo:
    case ctWideMemo:
      // Memos take length 0 and no collation name.
      return GetStringType(ColumnType, 0, u"", Nullable, Level);
    case ctFloat:
      return GetFloatType(2, Nullable, Level);
    case ctDate:
    case ctTime:
    case ctTimeStamp:
      // Date-time types take the largest precision, and a time gets a null byte.
      return GetDateTimeType(ColumnType, 4, Nullable, Level, true);
    case ctBlob:
      return GetBinaryType(0, Nullable, Level);
    case ctNull:
    case ctChar:
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctRecordId:
    case ctLink:
    case ctRelation:
    case ctInteger:
    case ctBigInt:
    case ctGuid: {
      TBdxTypeKey key;
      key.ColumnType = ColumnType;
      key.Nullable = Nullable;
      key.Level = Level;
      return GetTypeForKey(key);
    }
    default:
      RaiseUnknownType(ColumnType);
  }
}

const TBdxDataType* GetDataType(int16_t ColumnType, bool Nullable, int Size, int Level) {
  if (ColumnType == ctString) {
    int length;
    if (!Nullable) {
      // The field size includes one byte of overhead up to 256 bytes and two above that, plus one
      // more when nullable. For example, a non-null size of 101 gives 100, a nullable 102 gives
      // 100, and a non-null 300 gives 298.
      length = Size <= 256 ? Size - 1 : Size - 2;
    } else {
      length = Size <= 257 ? Size - 2 : Size - 3;
    }
    return GetStringType(ctString, length, u"", Nullable, Level);
  }
  if (ColumnType == ctWideString) {
    // Wide characters take two bytes each after the overhead. For example, a nullable size of 203
    // gives (203 - 3) / 2 = 100.
    int length = Nullable ? (Size - 3) / 2 : (Size - 2) / 2;
    return GetStringType(ctWideString, length, u"", Nullable, Level);
  }
  return GetDataType(ColumnType, Nullable, Level);
}

const TBdxDataType* GetStringType(int16_t ColumnType, int MaxLength,
                                  std::u16string_view CollationName, bool Nullable, int Level) {
  // The range is checked before the code is validated, and only for fixed strings. Memos pass with
  // any MaxLength.
  if (ColumnType == ctString && (MaxLength < 1 || MaxLength > 32764)) {
    throw EBdxEngine(189, {MaxLength, 1, 32764});
  }
  if (ColumnType == ctWideString && (MaxLength < 1 || MaxLength > 16382)) {
    throw EBdxEngine(189, {MaxLength, 1, 16382});
  }
  if (ColumnType != ctString && ColumnType != ctWideString && ColumnType != ctMemo &&
      ColumnType != ctWideMemo) {
    RaiseUnknownType(ColumnType);
  }
  TBdxTypeKey key;
  key.ColumnType = ColumnType;
  // Memo lengths are dropped, so every memo with the same collation, nullability and level shares
  // one type.
  key.MaxLength = ColumnType == ctMemo || ColumnType == ctWideMemo ? 0 : MaxLength;
  key.CollationName = CollationName;
  key.Nullable = Nullable;
  key.Level = Level;
  return GetTypeForKey(key);
}

const TBdxDataType* GetApproxStringType(int16_t ColumnType, int MaxLength,
                                        std::u16string_view CollationName, bool Nullable,
                                        int Level) {
  // Values round up to the next multiple of step. For example, 37 with step 10 gives 40, and 150
  // with step 100 gives 200.
  auto roundUp = [](int value, int step) { return (value + step - 1) / step * step; };
  int length;
  if (MaxLength <= 10) {
    length = 10;
  } else if (MaxLength <= 100) {
    length = roundUp(MaxLength, 10);
  } else if (MaxLength <= 1000) {
    length = roundUp(MaxLength, 100);
  } else if (MaxLength <= 10000) {
    length = roundUp(MaxLength, 1000);
  } else {
    // Beyond 10000 the wide codes take 16382 and every other code takes 32764.
    length = ColumnType == ctWideString || ColumnType == ctWideMemo ? 16382 : 32764;
  }
  if (ColumnType == ctWideString && length > 16382) length = 16382;
  return GetStringType(ColumnType, length, CollationName, Nullable, Level);
}

const TBdxDataType* GetFloatType(int Scale, bool Nullable, int Level) {
  TBdxTypeKey key;
  key.ColumnType = ctFloat;
  key.Scale = Scale;
  key.Nullable = Nullable;
  key.Level = Level;
  return GetTypeForKey(key);
}

const TBdxDataType* GetEnumType(const std::vector<std::u16string>& Items, int Flags, bool Nullable,
                                int Level) {
  TBdxTypeKey key;
  key.ColumnType = ctEnum;
  key.Items = Items;
  // Unnamed items are called Enum1, Enum2, ...; one byte holds at most 255 of them.
  if (key.Items.size() > 255) key.Items.resize(255);
  for (size_t i = 0; i < key.Items.size(); ++i) {
    // Each name follows the item's 1-based position. For example, {"a", ""} becomes {"a",
    // "Enum2"}.
    if (key.Items[i].empty()) key.Items[i] = AsciiToUtf16("Enum" + std::to_string(i + 1));
  }
  key.Flags = Flags;
  key.Nullable = Nullable;
  key.Level = Level;
  return GetTypeForKey(key);
}

const TBdxDataType* GetDateTimeType(int16_t ColumnType, int Precision, bool Nullable, int Level,
                                    bool NullByte) {
  if (ColumnType != ctDate && ColumnType != ctTime && ColumnType != ctTimeStamp) {
    RaiseUnknownType(ColumnType);
  }
  TBdxTypeKey key;
  key.ColumnType = ColumnType;
  // Precision is clamped to 1 .. 4, so 0 becomes 1 and 9 becomes 4.
  key.Precision = Precision < 1 ? 1 : Precision > 4 ? 4 : Precision;
  key.Nullable = Nullable;
  key.Level = Level;
  key.NullByte = NullByte;
  return GetTypeForKey(key);
}

const TBdxDataType* GetBinaryType(int MaxSize, bool Nullable, int Level) {
  TBdxTypeKey key;
  key.ColumnType = ctBlob;
  // MaxSize 0 is what the code-only GetDataType passes for a blob.
  key.MaxLength = MaxSize;
  key.Nullable = Nullable;
  key.Level = Level;
  return GetTypeForKey(key);
}

const TBdxDataType* GetNullType() {
  // Nullable true is dropped by the canonical key, since the null type is never marked nullable.
  return GetDataType(ctNull, true, 6);
}

}  // namespace brindex
