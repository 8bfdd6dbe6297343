// Integer and float types: ranges, conversions, text forms and arithmetic.
#include <cfloat>
#include <cmath>
#include <limits>

#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxNumberText.h"
#include "qwText.h"

namespace brindex {

namespace {

// Codes whose values also convert into numbers through GetInteger and GetDouble.
bool IsDateTimeCode(int16_t code) {
  return code == ctDate || code == ctTime || code == ctTimeStamp;
}

// The byte width handed to the base constructor; RecordId, Link, Integer and any code not listed
// get 4 bytes.
int IntegerSize(int16_t code) {
  switch (code) {
    case ctByte:
    case ctBoolean:
      return 1;
    case ctSmallInt:
      return 2;
    case ctBigInt:
      return 8;
    default:
      return 4;
  }
}

// Truncates toward zero and keeps the low 64 bits, without undefined behaviour for values
// outside the 64-bit range.
int64_t DoubleToInt64Bits(double value) {
  // NaN and infinities convert to 0.
  if (!std::isfinite(value)) return 0;
  double t = std::trunc(value);
  // ±9.2e18 lies just inside the int64 range (about ±9.22e18), so the direct cast is defined.
  if (t >= -9.2e18 && t <= 9.2e18) return static_cast<int64_t>(t);
  // Doubles this large are whole numbers, so fmod by 2^64 gives an exact remainder, shifted into
  // [0, 2^64) when negative.
  double wrapped = std::fmod(t, 18446744073709551616.0);
  if (wrapped < 0) wrapped += 18446744073709551616.0;
  // Values of 2^63 and above cannot be cast to int64 directly: 2^63 is removed, the rest is cast
  // to uint64, and the top bit is added back. For example, 1e19 gives 10000000000000000000 as
  // uint64, which reads as -8446744073709551616, that is 1e19 - 2^64.
  if (wrapped >= 9223372036854775808.0) {
    return static_cast<int64_t>(static_cast<uint64_t>(wrapped - 9223372036854775808.0) +
                                (uint64_t{1} << 63));
  }
  return static_cast<int64_t>(wrapped);
}

std::u16string Text(int64_t value) {
  return AsciiToUtf16(std::to_string(value));
}

// Error 178 is raised by every division or remainder by zero, integer or float.
[[noreturn]] void DivisionByZero() {
  throw EBdxEngine(178);
}

}  // namespace

// ---- TBdxNumericType -------------------------------------------------------------------

bool TBdxNumericType::IsIntegerCode(int16_t Code) {
  // RecordId and Link count as integers along with the sized codes.
  switch (Code) {
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case ctBigInt:
      return true;
    default:
      return false;
  }
}

bool TBdxNumericType::IsNumeric(const TBdxDataType* Type) {
  // A null type pointer is not numeric.
  return Type && (IsIntegerCode(Type->ColumnType()) || Type->ColumnType() == ctFloat);
}

bool TBdxNumericType::CanCompareTo(const TBdxDataType* OtherType) const {
  return IsNumeric(OtherType);
}

int TBdxNumericType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                               const TBdxDataType* OtherType, uint32_t) const {
  // A null on either side makes the pair not comparable, instead of ordering nulls.
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  // Two integer types compare exactly as int64, with no floating-point step.
  if (ColumnType() != ctFloat && OtherType->ColumnType() != ctFloat) {
    int64_t a = GetInteger(ThisValue), b = OtherType->GetInteger(OtherValue);
    return a < b ? kCompareLess : a > b ? kCompareGreater : kCompareEqual;
  }
  // Long double keeps every 64-bit integer exactly on this platform.
  long double a = ColumnType() == ctFloat ? GetDouble(ThisValue) : GetInteger(ThisValue);
  long double b = OtherType->ColumnType() == ctFloat ? OtherType->GetDouble(OtherValue)
                                                     : OtherType->GetInteger(OtherValue);
  return a < b ? kCompareLess : a > b ? kCompareGreater : kCompareEqual;
}

// ---- TBdxIntegerType -------------------------------------------------------------------

TBdxIntegerType::TBdxIntegerType(const TBdxTypeKey& Key)
    : TBdxNumericType(Key, IntegerSize(Key.ColumnType)) {
  // Rank orders the types by width: Boolean 1, Byte 2, SmallInt 3, Integer, RecordId and Link 4,
  // BigInt 5. CanConvertFrom and GetResultDataTypeWith use it to decide widening.
  switch (Key.ColumnType) {
    case ctSmallInt:
      FMinimum = -32768, FMaximum = 32767, FRank = 3;
      break;
    case ctByte:
      FMinimum = 0, FMaximum = 255, FRank = 2;
      break;
    case ctBoolean:
      FMinimum = 0, FMaximum = 1, FRank = 1;
      break;
    case ctRecordId:
    case ctLink:
      // RecordId and Link use 4 bytes but allow only non-negative values.
      FMinimum = 0, FMaximum = 2147483647, FRank = 4;
      break;
    case ctBigInt:
      FMinimum = std::numeric_limits<int64_t>::min();
      FMaximum = std::numeric_limits<int64_t>::max();
      FRank = 5;
      break;
    default:
      FMinimum = -2147483648LL, FMaximum = 2147483647, FRank = 4;
      break;
  }
}

std::u16string TBdxIntegerType::GetSqlName() const {
  switch (ColumnType()) {
    case ctSmallInt:
      return u"SmallInt";
    case ctByte:
      return u"Byte";
    case ctBoolean:
      return u"Boolean";
    case ctRecordId:
      return u"RecordId";
    case ctLink:
      return u"Link";
    case ctBigInt:
      return u"BigInt";
    default:
      return u"Integer";
  }
}

// Writes without a range check; the casts keep only the low bytes of the integer. Range-checked
// writes go through SetInteger. Prepare comes before the bytes are written, and SetPresent after
// them.
void TBdxIntegerType::Store(TBdxDataValue& Value, int64_t Integer) const {
  Prepare(Value);
  uint8_t* bytes = ValueBytes(Value);
  switch (FValueSize) {
    case 1:
      TqwMemory::WriteUInt8(bytes, 0, static_cast<uint8_t>(Integer));
      break;
    case 2:
      TqwMemory::WriteInt16(bytes, 0, static_cast<int16_t>(Integer));
      break;
    case 4:
      TqwMemory::WriteInt32(bytes, 0, static_cast<int32_t>(Integer));
      break;
    default:
      TqwMemory::WriteInt64(bytes, 0, Integer);
      break;
  }
  SetPresent(Value);
}

void TBdxIntegerType::GetDefault(TBdxDataValue& Value) const {
  Store(Value, 0);
}
void TBdxIntegerType::GetMaximum(TBdxDataValue& Value) const {
  Store(Value, FMaximum);
}

void TBdxIntegerType::GetMinimum(TBdxDataValue& Value) const {
  // At level 4 or higher, a nullable type's minimum is null; otherwise it is FMinimum.
  if (Nullable() && Level() >= 4) {
    SetNull(Value);
  } else {
    Store(Value, FMinimum);
  }
}

void TBdxIntegerType::SetInteger(TBdxDataValue& Value, int64_t Integer) const {
  // Error 81 carries the value, the type's SQL name and both bounds.
  if (Integer < FMinimum || Integer > FMaximum) {
    throw EBdxEngine(81, {std::to_string(Integer), Utf16ToUtf8(SqlName()), std::to_string(FMinimum),
                          std::to_string(FMaximum)});
  }
  Store(Value, Integer);
}

int64_t TBdxIntegerType::GetInteger(const TBdxDataValue& Value) const {
  // An empty value reads as 0.
  return Value.IsEmpty() ? 0 : Decode(ValueBytes(Value));
}

void TBdxIntegerType::SetDouble(TBdxDataValue& Value, double Double) const {
  double t = std::trunc(Double);
  // Written as a negated test so that NaN, for which every comparison is false, is rejected too,
  // along with infinities.
  if (!(t >= -9.2e18 && t <= 9.2e18)) {
    throw EBdxEngine(81, {FloatToText(Double), Utf16ToUtf8(SqlName()), std::to_string(FMinimum),
                          std::to_string(FMaximum)});
  }
  // Truncation is toward zero, so 2.9 becomes 2 and -2.9 becomes -2 before the range check.
  SetInteger(Value, static_cast<int64_t>(t));
}

double TBdxIntegerType::GetDouble(const TBdxDataValue& Value) const {
  return static_cast<double>(GetInteger(Value));
}

// Wraps to the type's width like a C cast, with no error. SmallInt 40000 gives -25536, Byte -1
// gives 255, and Boolean maps any nonzero value to 1.
int64_t TBdxIntegerType::Truncate(int64_t Integer) const {
  switch (ColumnType()) {
    case ctSmallInt:
      return static_cast<int16_t>(static_cast<uint16_t>(Integer & 0xFFFF));
    case ctByte:
      return Integer & 0xFF;
    case ctBoolean:
      return Integer != 0 ? 1 : 0;
    case ctBigInt:
      return Integer;
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(Integer & 0xFFFFFFFF));
  }
}

bool TBdxIntegerType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  if (!SrcType) return false;
  if (IsIntegerCode(SrcType->ColumnType())) {
    // Implicitly, only widening is allowed (source rank at most this rank); an explicit conversion
    // is always allowed. The source is read as a TBdxIntegerType to get its rank.
    return Explicit || static_cast<const TBdxIntegerType*>(SrcType)->Rank() <= FRank;
  }
  if (SrcType->ColumnType() == ctFloat || IsDateTimeCode(SrcType->ColumnType()) ||
      SrcType->ColumnType() == ctEnum) {
    // Float, date/time and enum sources convert only explicitly.
    return Explicit;
  }
  return TBdxDataType::CanConvertFrom(SrcType, Explicit);
}

void TBdxIntegerType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                                  const TBdxDataType* SrcType) const {
  int16_t code = SrcType->ColumnType();
  if (IsIntegerCode(code) || IsDateTimeCode(code) || code == ctEnum) {
    // Unlike SetInteger, conversion wraps through Truncate instead of throwing on out-of-range
    // values.
    Store(ThisValue, Truncate(SrcType->GetInteger(SrcValue)));
  } else if (code == ctFloat) {
    // The value is truncated toward zero, wrapped to 64 bits, then wrapped to this width: -1.7 to
    // Byte gives -1 and then 255.
    Store(ThisValue, Truncate(DoubleToInt64Bits(SrcType->GetDouble(SrcValue))));
  } else {
    TBdxDataType::ConvertFrom(ThisValue, SrcValue, SrcType);
  }
}

std::u16string TBdxIntegerType::ConvertToString(const TBdxDataValue& Value) const {
  if (ColumnType() == ctBoolean) return GetInteger(Value) ? u"True" : u"False";
  return Text(GetInteger(Value));
}

void TBdxIntegerType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  std::string text = Utf16ToUtf8(Str);
  if (ColumnType() == ctBoolean) {
    // Case-insensitive through UpperCase; surrounding spaces are not trimmed on this path.
    std::u16string upper = UpperCase(Str);
    if (upper == u"TRUE") return Store(Value, 1);
    if (upper == u"FALSE") return Store(Value, 0);
    throw EBdxEngine(81, {text, "Boolean", "0", "1"});
  }
  int64_t integer;
  // Text that is no number at all raises error 46; a valid number that is not an int64 (such as
  // "1.5" or a value too large) raises the range error 81.
  if (!TextToInt64(text, integer)) {
    double real;
    if (!TextToFloat(text, real)) throw EBdxEngine(46, text);
    throw EBdxEngine(
        81, {text, Utf16ToUtf8(SqlName()), std::to_string(FMinimum), std::to_string(FMaximum)});
  }
  SetInteger(Value, integer);
}

const TBdxDataType* TBdxIntegerType::WithCode(int16_t Code, bool Nullable) const {
  // The sibling type keeps this type's level.
  return GetDataType(Code, Nullable, Level());
}

const TBdxDataType* TBdxIntegerType::GetResultDataType(TBdxDataUnaryOperator Op) const {
  // The result keeps this type, so SetInteger range-checks it: negating SmallInt -32768 throws.
  return Op == duoMinus || Op == duoNot || Op == duoInc ? this : nullptr;
}

const TBdxDataType* TBdxIntegerType::GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                                           const TBdxDataType* OtherType) const {
  if (!OtherType || !IsIntegerCode(OtherType->ColumnType())) return nullptr;
  auto other = static_cast<const TBdxIntegerType*>(OtherType);
  // Swaps the operands so that this is always the higher-ranked one.
  if (other->Rank() > FRank) return other->GetResultDataTypeWith(Op, this);
  bool nullable = Nullable() || other->Nullable();
  bool wide = FRank >= 4;  // the 32- and 64-bit types
  switch (Op) {
    case dboMultiply:
      // Products widen: the narrow types give Integer, and the 32- and 64-bit types give BigInt.
      return WithCode(wide ? ctBigInt : ctInteger, nullable);
    case dboDivide:
      // Division always gives a float type, from GetFloatType with scale 2.
      return GetFloatType(2, nullable, Level());
    case dboDiv:
    case dboMod:
    case dboAnd:
    case dboOr:
      // The 4-byte codes, RecordId and Link included, give plain Integer; the other types keep
      // their own code with the combined nullability.
      if (ColumnType() == ctRecordId || ColumnType() == ctLink || ColumnType() == ctInteger) {
        return WithCode(ctInteger, nullable);
      }
      return GetNullableType(nullable);
    case dboPlus:
    case dboMinus:
      if (wide) return WithCode(ctBigInt, nullable);
      // Sums widen one step, so SmallInt gives Integer and Byte or Boolean give SmallInt: Byte 255
      // + 255 = 510 fits.
      return WithCode(ColumnType() == ctSmallInt ? ctInteger : ctSmallInt, nullable);
  }
  return nullptr;
}

void TBdxIntegerType::CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                                    const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                                    const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                                    const TBdxDataType* ResultType) const {
  // A null operand gives a null result of the result type.
  if (DataType1->IsNull(DataValue1) || DataType2->IsNull(DataValue2)) {
    return ResultType->SetNull(ResultValue);
  }
  int64_t a = DataType1->GetInteger(DataValue1), b = DataType2->GetInteger(DataValue2);
  // Unsigned arithmetic wraps modulo 2^64 instead of hitting signed overflow; the final SetInteger
  // then rejects results outside a narrower result type.
  uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  int64_t result = 0;
  switch (Op) {
    case dboPlus:
      result = static_cast<int64_t>(ua + ub);
      break;
    case dboMinus:
      result = static_cast<int64_t>(ua - ub);
      break;
    case dboMultiply:
      result = static_cast<int64_t>(ua * ub);
      break;
    case dboDivide:
      if (b == 0) DivisionByZero();
      // True division through doubles: 7 / 2 gives 3.5.
      return ResultType->SetDouble(ResultValue, static_cast<double>(a) / static_cast<double>(b));
    case dboDiv:
      if (b == 0) DivisionByZero();
      // INT64_MIN / -1 overflows, so -1 negates through unsigned arithmetic; otherwise division
      // truncates toward zero (-7 div 2 = -3).
      result = (b == -1) ? static_cast<int64_t>(0 - ua) : a / b;
      break;
    case dboMod:
      if (b == 0) DivisionByZero();
      // Any remainder by -1 is 0, and INT64_MIN % -1 would be undefined; otherwise the sign
      // follows the dividend (-7 mod 2 = -1).
      result = (b == -1) ? 0 : a % b;
      break;
    case dboAnd:
      result = a & b;
      break;
    case dboOr:
      result = a | b;
      break;
  }
  // The result type's range check applies here, so it can throw.
  ResultType->SetInteger(ResultValue, result);
}

void TBdxIntegerType::CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                                    const TBdxDataValue& ArgumentValue,
                                    const TBdxDataType* ArgumentType) const {
  if (ArgumentType->IsNull(ArgumentValue)) return SetNull(ThisValue);
  int64_t x = ArgumentType->GetInteger(ArgumentValue);
  uint64_t ux = static_cast<uint64_t>(x);
  switch (Op) {
    case duoMinus:
      // Negation through unsigned arithmetic, then range-checked by SetInteger.
      return SetInteger(ThisValue, static_cast<int64_t>(0 - ux));
    case duoNot:
      // The complement of a Boolean is its negation: ~1 would leave the type's range.
      return SetInteger(ThisValue, ColumnType() == ctBoolean ? !x : ~x);
    case duoInc:
      // SetInteger rejects the maximum plus one for the narrower types.
      return SetInteger(ThisValue, static_cast<int64_t>(ux + 1));
    default:
      Unsupported();
  }
}

// ---- TBdxFloatType ---------------------------------------------------------------------

void TBdxFloatType::GetMaximum(TBdxDataValue& Value) const {
  // The finite extremes, not the infinities.
  SetDouble(Value, DBL_MAX);
}
void TBdxFloatType::GetMinimum(TBdxDataValue& Value) const {
  SetDouble(Value, -DBL_MAX);
}

void TBdxFloatType::SetInteger(TBdxDataValue& Value, int64_t Integer) const {
  // Integers above 2^53 in magnitude are rounded to the nearest double.
  SetDouble(Value, static_cast<double>(Integer));
}

int64_t TBdxFloatType::GetInteger(const TBdxDataValue& Value) const {
  // Reads through the wrapping conversion: NaN gives 0, and out-of-range values wrap instead of
  // failing.
  return DoubleToInt64Bits(GetDouble(Value));
}

void TBdxFloatType::SetDouble(TBdxDataValue& Value, double Double) const {
  // No range check, so NaN and infinities are stored as given.
  Prepare(Value);
  TqwMemory::WriteDouble(ValueBytes(Value), 0, Double);
  SetPresent(Value);
}

double TBdxFloatType::GetDouble(const TBdxDataValue& Value) const {
  if (Value.IsEmpty()) return 0;
  return TqwMemory::ReadDouble(ValueBytes(Value), 0);
}

bool TBdxFloatType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  // Every numeric type converts implicitly, BigInt included, even though large values lose
  // precision.
  if (IsNumeric(SrcType)) return true;
  if (SrcType && IsDateTimeCode(SrcType->ColumnType())) return Explicit;
  return TBdxDataType::CanConvertFrom(SrcType, Explicit);
}

void TBdxFloatType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                                const TBdxDataType* SrcType) const {
  if (IsNumeric(SrcType) || IsDateTimeCode(SrcType->ColumnType())) {
    SetDouble(ThisValue, SrcType->GetDouble(SrcValue));
  } else {
    TBdxDataType::ConvertFrom(ThisValue, SrcValue, SrcType);
  }
}

std::u16string TBdxFloatType::ConvertToString(const TBdxDataValue& Value) const {
  return AsciiToUtf16(FloatToText(GetDouble(Value)));
}

void TBdxFloatType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  std::string text = Utf16ToUtf8(Str);
  double result;
  // Raises EConvertError rather than an engine error; "inf" and "nan" text is rejected by
  // TextToFloat.
  if (!TextToFloat(text, result)) throw EConvertError("Invalid double: \"" + text + "\"");
  SetDouble(Value, result);
}

const TBdxDataType* TBdxFloatType::GetResultDataType(TBdxDataUnaryOperator Op) const {
  // Not is not defined for floats.
  return Op == duoMinus || Op == duoInc ? this : nullptr;
}

const TBdxDataType* TBdxFloatType::GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                                         const TBdxDataType* OtherType) const {
  if (!IsNumeric(OtherType)) return nullptr;
  if (Op != dboPlus && Op != dboMinus && Op != dboMultiply && Op != dboDivide) return nullptr;
  int scale = FKey.Scale;
  // The result takes the larger scale of the float operands; an integer operand contributes no
  // scale.
  if (OtherType->ColumnType() == ctFloat && OtherType->Key().Scale > scale) {
    scale = OtherType->Key().Scale;
  }
  return GetFloatType(scale, Nullable() || OtherType->Nullable(), Level());
}

void TBdxFloatType::CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                                  const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                                  const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                                  const TBdxDataType* ResultType) const {
  if (DataType1->IsNull(DataValue1) || DataType2->IsNull(DataValue2)) {
    return ResultType->SetNull(ResultValue);
  }
  double a = DataType1->GetDouble(DataValue1), b = DataType2->GetDouble(DataValue2);
  switch (Op) {
    case dboPlus:
      return ResultType->SetDouble(ResultValue, a + b);
    case dboMinus:
      return ResultType->SetDouble(ResultValue, a - b);
    case dboMultiply:
      return ResultType->SetDouble(ResultValue, a * b);
    case dboDivide:
      // Only a zero divisor (including -0.0) throws; overflow in any of these operations can still
      // store an infinity.
      if (b == 0) DivisionByZero();
      return ResultType->SetDouble(ResultValue, a / b);
    default:
      Unsupported();
  }
}

void TBdxFloatType::CalculateWith(TBdxDataUnaryOperator Op, TBdxDataValue& ThisValue,
                                  const TBdxDataValue& ArgumentValue,
                                  const TBdxDataType* ArgumentType) const {
  if (ArgumentType->IsNull(ArgumentValue)) return SetNull(ThisValue);
  double x = ArgumentType->GetDouble(ArgumentValue);
  if (Op == duoMinus) return SetDouble(ThisValue, -x);
  if (Op == duoInc) return SetDouble(ThisValue, x + 1);
  // Every other unary operator is unsupported.
  Unsupported();
}

}  // namespace brindex
