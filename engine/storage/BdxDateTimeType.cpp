// Date, time and time stamp types: stored forms, numbers, text and comparison.
#include <cmath>

#include "BdxDataTypes.h"
#include "BdxDateTime.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {

namespace {

// Packed as 1 * 512 + 1 * 32 + 1 = 545. It is the lower bound that GetMinimum uses, and also the
// date that a Time value gets when it is read as a time stamp.
constexpr int32_t kFirstOfYearOne = 545;  // 0001-01-01 packed

// True only for the three column types this class serves. CanCompareTo, CanConvertFrom,
// ConvertFrom and CalculateWith use it to tell date-like operands from others.
bool IsDateTimeCode(int16_t code) {
  return code == ctDate || code == ctTime || code == ctTimeStamp;
}

// Three-way comparison that maps to the engine's compare constants. CompareTo and
// CompareTimeStamps pass all their numeric keys through it.
int Order(int64_t a, int64_t b) {
  return a < b ? kCompareLess : a > b ? kCompareGreater : kCompareEqual;
}

// Throws EConvertError with the rejected text in quotes and never returns, so ConvertFromString
// needs no return after a failed parse.
[[noreturn]] void Invalid(const char* what, std::u16string_view text) {
  throw EConvertError("\"" + Utf16ToUtf8(text) + "\" is not a valid " + what);
}

}  // namespace

// Stored width in bytes. A time stamp keeps two 32-bit parts (date, then milliseconds). A time of
// precision 2 or less fits in 16 bits as whole minutes. Every other Date or Time value takes one
// 32-bit word.
int TBdxDateTimeType::ValueSizeOf(const TBdxTypeKey& Key) {
  if (Key.ColumnType == ctTimeStamp) return 8;
  if (Key.ColumnType == ctTime && Key.Precision <= 2) return 2;
  return 4;
}

// The size is computed before the base is built, so FValueSize already selects the 16- or 32-bit
// time layout that SetTime and GetTime branch on.
TBdxDateTimeType::TBdxDateTimeType(const TBdxTypeKey& Key) : TBdxDataType(Key, ValueSizeOf(Key)) {}

std::u16string TBdxDateTimeType::GetSqlName() const {
  return ColumnType() == ctDate ? u"Date" : ColumnType() == ctTime ? u"Time" : u"TimeStamp";
}

std::u16string TBdxDateTimeType::GetBxlName() const {
  return ColumnType() == ctDate ? u"Date" : ColumnType() == ctTime ? u"Time" : u"DateTime";
}

bool TBdxDateTimeType::IsNull(const TBdxDataValue& Value) const {
  return TBdxDataType::IsNull(Value);
}

// lastTick is one millisecond before midnight: 864,000,000,000 - 10,000 = 863,999,990,000. The
// 16-bit layout stores it as 1439 minutes and the 32-bit layout as 86,399,999 ms. The time stamp
// maximum uses that same millisecond value.
void TBdxDateTimeType::GetMaximum(TBdxDataValue& Value) const {
  int32_t date = EncodePackedDate(9999, 12, 31);
  int64_t lastTick = kMillisecondsPerDay * kTicksPerMillisecond - kTicksPerMillisecond;
  if (ColumnType() == ctDate) return SetDate(Value, date);
  if (ColumnType() == ctTime) return SetTime(Value, lastTick);
  SetTimeStamp(Value, {date, static_cast<int32_t>(kMillisecondsPerDay - 1)});
}

// The minimum date is 0001-01-01. It is neither the packed 0 that stands for NULL nor any day of
// year 0.
void TBdxDateTimeType::GetMinimum(TBdxDataValue& Value) const {
  if (ColumnType() == ctDate) return SetDate(Value, kFirstOfYearOne);
  if (ColumnType() == ctTime) return SetTime(Value, 0);
  SetTimeStamp(Value, {kFirstOfYearOne, 0});
}

// For a time stamp, only the time part is replaced: the date that GetTimeStamp returns is kept,
// and the ticks are cut to milliseconds. For a Time column, 90,000,000,000 ticks (2.5 hours) are
// stored as 150 in the 16-bit layout and as 9,000,000 in the 32-bit layout.
void TBdxDateTimeType::SetTime(TBdxDataValue& Value, int64_t Ticks) const {
  if (ColumnType() == ctDate) throw EBdxDataType("Is not a date.");
  if (ColumnType() == ctTimeStamp) {
    TBdxTimeStamp stamp = GetTimeStamp(Value);
    stamp.Time = static_cast<int32_t>(Ticks / kTicksPerMillisecond);
    return SetTimeStamp(Value, stamp);
  }
  // Prepare comes before the bytes are written and SetPresent comes last; every setter here keeps
  // the same order.
  Prepare(Value);
  if (FValueSize == 2) {
    TqwMemory::WriteInt16(ValueBytes(Value), 0, static_cast<int16_t>(Ticks / kTicksPerMinute));
  } else {
    TqwMemory::WriteInt32(ValueBytes(Value), 0, static_cast<int32_t>(Ticks / kTicksPerMillisecond));
  }
  SetPresent(Value);
}

// The result is in ticks. An empty value or a Date column gives 0 instead of throwing, unlike
// GetDate on a Time column. Stored minutes or milliseconds are only scaled back up, so seconds
// dropped by the 16-bit layout do not return.
int64_t TBdxDateTimeType::GetTime(const TBdxDataValue& Value) const {
  if (Value.IsEmpty() || ColumnType() == ctDate) return 0;
  if (ColumnType() == ctTimeStamp) return int64_t{GetTimeStamp(Value).Time} * kTicksPerMillisecond;
  if (FValueSize == 2) return int64_t{TqwMemory::ReadInt16(ValueBytes(Value), 0)} * kTicksPerMinute;
  return int64_t{TqwMemory::ReadInt32(ValueBytes(Value), 0)} * kTicksPerMillisecond;
}

// A time stamp receives the date with its time set to 0 (midnight). For a Date column the packed
// value is stored as given.
void TBdxDateTimeType::SetDate(TBdxDataValue& Value, int32_t PackedDate) const {
  if (ColumnType() == ctTime) throw EBdxDataType("Is not a date.");
  if (ColumnType() == ctTimeStamp) return SetTimeStamp(Value, {PackedDate, 0});
  Prepare(Value);
  TqwMemory::WriteInt32(ValueBytes(Value), 0, PackedDate);
  SetPresent(Value);
}

// The date is the first 32-bit word in both the Date and TimeStamp layouts, so this also reads a
// time stamp's date part. An empty value gives 0, the packed NULL.
int32_t TBdxDateTimeType::GetDate(const TBdxDataValue& Value) const {
  if (ColumnType() == ctTime) throw EBdxDataType("Is not a date.");
  if (Value.IsEmpty()) return 0;
  return TqwMemory::ReadInt32(ValueBytes(Value), 0);
}

// Date and Time columns delegate to their single-part setters and drop the part they cannot hold.
// A time stamp writes the date at offset 0 and the milliseconds at offset 4.
void TBdxDateTimeType::SetTimeStamp(TBdxDataValue& Value, const TBdxTimeStamp& TimeStamp) const {
  if (ColumnType() == ctDate) return SetDate(Value, TimeStamp.Date);
  if (ColumnType() == ctTime) return SetTime(Value, int64_t{TimeStamp.Time} * kTicksPerMillisecond);
  Prepare(Value);
  TqwMemory::WriteInt32(ValueBytes(Value), 0, TimeStamp.Date);
  TqwMemory::WriteInt32(ValueBytes(Value), 4, TimeStamp.Time);
  SetPresent(Value);
}

// Widens each layout to a stamp: a Date becomes that day at time 0, and a Time is placed on
// 0001-01-01 with its ticks cut to milliseconds. An empty value returns a default-built stamp.
TBdxTimeStamp TBdxDateTimeType::GetTimeStamp(const TBdxDataValue& Value) const {
  if (Value.IsEmpty()) return {};
  if (ColumnType() == ctDate) return {GetDate(Value), 0};
  if (ColumnType() == ctTime) {
    return {kFirstOfYearOne, static_cast<int32_t>(GetTime(Value) / kTicksPerMillisecond)};
  }
  return {TqwMemory::ReadInt32(ValueBytes(Value), 0), TqwMemory::ReadInt32(ValueBytes(Value), 4)};
}

// Numbers: a date is its day number, a time its whole minutes, a time stamp its day
// number plus the fraction of the day.
void TBdxDateTimeType::SetInteger(TBdxDataValue& Value, int64_t Integer) const {
  // For a Time column an integer means minutes. Otherwise it goes through SetDouble as a day
  // number with no fraction.
  if (ColumnType() == ctTime) return SetTime(Value, Integer * kTicksPerMinute);
  SetDouble(Value, static_cast<double>(Integer));
}

// A time stamp's integer is its day number alone; the time of day is dropped.
int64_t TBdxDateTimeType::GetInteger(const TBdxDataValue& Value) const {
  if (ColumnType() == ctTime) return GetTime(Value) / kTicksPerMinute;
  return PackedDateToDayNumber(GetTimeStamp(Value).Date);
}

// NaN and infinities count as 0. floor keeps the fraction non-negative: -0.25 becomes day -1
// (packed 0) with 64,800,000 ms. The day is clamped to [-1, 1e7] before the integer cast, and a
// day outside 1 .. 9999-12-31 becomes packed 0. Rounding the fraction can reach a full day
// (0.9999999999 rounds to 86,400,000 ms), so the time is held at 86,399,999 rather than spilling
// into the next day.
void TBdxDateTimeType::SetDouble(TBdxDataValue& Value, double Double) const {
  if (!std::isfinite(Double)) Double = 0;
  if (ColumnType() == ctTime) {
    return SetTime(Value, static_cast<int64_t>(std::trunc(Double)) * kTicksPerMinute);
  }
  double days = std::floor(Double);
  int32_t date = DayNumberToPackedDate(static_cast<int64_t>(std::fmax(-1, std::fmin(days, 1e7))));
  int64_t ms = std::llround((Double - days) * kMillisecondsPerDay);
  if (ms >= kMillisecondsPerDay) ms = kMillisecondsPerDay - 1;
  if (ColumnType() == ctDate) return SetDate(Value, date);
  SetTimeStamp(Value, {date, static_cast<int32_t>(ms)});
}

// For a time stamp the result is the day number plus the elapsed fraction of the day: 0001-01-01
// at 12:00 gives 367 + 0.5 = 367.5. Date and Time return their integer forms.
double TBdxDateTimeType::GetDouble(const TBdxDataValue& Value) const {
  if (ColumnType() != ctTimeStamp) return static_cast<double>(GetInteger(Value));
  TBdxTimeStamp stamp = GetTimeStamp(Value);
  return static_cast<double>(PackedDateToDayNumber(stamp.Date)) +
         static_cast<double>(stamp.Time) / kMillisecondsPerDay;
}

// The same column type always compares. Date and TimeStamp compare with each other, while Time
// compares only with Time.
bool TBdxDateTimeType::CanCompareTo(const TBdxDataType* OtherType) const {
  if (!OtherType) return false;
  int16_t other = OtherType->ColumnType();
  if (other == ColumnType()) return true;
  return (ColumnType() != ctTime && other != ctTime && IsDateTimeCode(other));
}

namespace {

// Both stamps must hold a time within one day, or it throws before any ordering. Dates are ordered
// by day number, and the time only breaks a tie.
int CompareTimeStamps(const TBdxTimeStamp& a, const TBdxTimeStamp& b) {
  for (const TBdxTimeStamp* stamp : {&a, &b}) {
    if (stamp->Time < 0 || stamp->Time >= kMillisecondsPerDay) {
      throw EqwPreconditionFailed("Invalid time stamp in CompareTimeStamps");
    }
  }
  int order = Order(PackedDateToDayNumber(a.Date), PackedDateToDayNumber(b.Date));
  return order != kCompareEqual ? order : Order(a.Time, b.Time);
}

}  // namespace

// Null on either side is not comparable, and OtherType is dereferenced without a check. A Time
// side compares ticks. Two Dates compare day numbers. Any other pair, such as Date with TimeStamp,
// widens both sides to stamps, so a Date equals a stamp at time 0 of that day. The trailing flags
// argument is not used.
int TBdxDateTimeType::CompareTo(const TBdxDataValue& ThisValue, const TBdxDataValue& OtherValue,
                                const TBdxDataType* OtherType, uint32_t) const {
  if (IsNull(ThisValue) || OtherType->IsNull(OtherValue)) return kCompareNotComparable;
  if (ColumnType() == ctTime) return Order(GetTime(ThisValue), OtherType->GetTime(OtherValue));
  if (ColumnType() == ctDate && OtherType->ColumnType() == ctDate) {
    return Order(PackedDateToDayNumber(GetDate(ThisValue)),
                 PackedDateToDayNumber(OtherType->GetDate(OtherValue)));
  }
  return CompareTimeStamps(GetTimeStamp(ThisValue), OtherType->GetTimeStamp(OtherValue));
}

// Among the date-time types, only the same type and conversions to or from TimeStamp are allowed.
// Numbers are allowed only when the conversion is explicit, and every other source falls back to
// the base rules.
bool TBdxDateTimeType::CanConvertFrom(const TBdxDataType* SrcType, bool Explicit) const {
  if (!SrcType) return false;
  int16_t src = SrcType->ColumnType();
  if (IsDateTimeCode(src)) {
    if (src == ColumnType() || src == ctTimeStamp || ColumnType() == ctTimeStamp) return true;
    return false;  // between Date and Time there is nothing to keep
  }
  if (TBdxNumericType::IsNumeric(SrcType)) return Explicit;
  return TBdxDataType::CanConvertFrom(SrcType, Explicit);
}

// Time to Time copies ticks directly. Other date-time sources pass through a time stamp. A float
// keeps its fraction through SetDouble, while other numerics go through SetInteger as whole days
// or minutes.
void TBdxDateTimeType::ConvertFrom(TBdxDataValue& ThisValue, const TBdxDataValue& SrcValue,
                                   const TBdxDataType* SrcType) const {
  int16_t src = SrcType->ColumnType();
  if (src == ctTime && ColumnType() == ctTime)
    return SetTime(ThisValue, SrcType->GetTime(SrcValue));
  if (IsDateTimeCode(src)) return SetTimeStamp(ThisValue, SrcType->GetTimeStamp(SrcValue));
  if (src == ctFloat) return SetDouble(ThisValue, SrcType->GetDouble(SrcValue));
  if (TBdxNumericType::IsNumeric(SrcType))
    return SetInteger(ThisValue, SrcType->GetInteger(SrcValue));
  TBdxDataType::ConvertFrom(ThisValue, SrcValue, SrcType);
}

// These are fixed forms that ignore the display styles. A time stamp joins its date and
// millisecond time with '_', a form ParseTimeStamp reads back.
std::u16string TBdxDateTimeType::ConvertToString(const TBdxDataValue& Value) const {
  if (ColumnType() == ctDate) return AsciiToUtf16(FormatPackedDate(GetDate(Value)));
  if (ColumnType() == ctTime) return AsciiToUtf16(FormatTimeTicks(GetTime(Value), Precision()));
  TBdxTimeStamp stamp = GetTimeStamp(Value);
  return AsciiToUtf16(FormatPackedDate(stamp.Date) + "_" +
                      FormatTimeTicks(int64_t{stamp.Time} * kTicksPerMillisecond, 4));
}

// Each parser signals failure by returning false, which Invalid turns into EConvertError quoting
// the input; on success the matching setter stores the value.
void TBdxDateTimeType::ConvertFromString(TBdxDataValue& Value, std::u16string_view Str) const {
  std::string text = Utf16ToUtf8(Str);
  if (ColumnType() == ctDate) {
    int32_t packed;
    if (!ParsePackedDate(text, packed)) Invalid("date", Str);
    return SetDate(Value, packed);
  }
  if (ColumnType() == ctTime) {
    int64_t ticks;
    if (!ParseTimeTicks(text, ticks)) Invalid("time", Str);
    return SetTime(Value, ticks);
  }
  TBdxTimeStamp stamp;
  if (!ParseTimeStamp(text, stamp.Date, stamp.Time)) Invalid("time stamp", Str);
  SetTimeStamp(Value, stamp);
}

// Null gives the empty text. Otherwise the process-wide display styles apply, unlike
// ConvertToString.
std::u16string TBdxDateTimeType::DisplayString(const TBdxDataValue& Value) const {
  if (IsNull(Value)) return {};
  if (ColumnType() == ctDate) return Utf8ToUtf16(DisplayDate(GetDate(Value)));
  if (ColumnType() == ctTime) return Utf8ToUtf16(DisplayTime(GetTime(Value), Precision()));
  TBdxTimeStamp stamp = GetTimeStamp(Value);
  return Utf8ToUtf16(DisplayTimeStamp(stamp.Date, stamp.Time, Precision()));
}

// Date +/- number gives a date, date - date the days between; the same for time stamps
// with fractions of days.
const TBdxDataType* TBdxDateTimeType::GetResultDataTypeWith(TBdxDataBinaryOperator Op,
                                                            const TBdxDataType* OtherType) const {
  // Time has no arithmetic. Plus or minus a number keeps this type, nullable if either side is.
  // Minus the same type gives Integer for dates and a float of precision 2 for time stamps;
  // everything else gives nullptr.
  if (!OtherType || ColumnType() == ctTime) return nullptr;
  bool nullable = Nullable() || OtherType->Nullable();
  if ((Op == dboPlus || Op == dboMinus) && TBdxNumericType::IsNumeric(OtherType)) {
    return GetNullableType(nullable);
  }
  if (Op == dboMinus && OtherType->ColumnType() == ColumnType()) {
    return ColumnType() == ctDate ? GetDataType(ctInteger, nullable, Level())
                                  : GetFloatType(2, nullable, Level());
  }
  return nullptr;
}

void TBdxDateTimeType::CalculateWith(TBdxDataBinaryOperator Op, const TBdxDataValue& DataValue1,
                                     const TBdxDataValue& DataValue2, TBdxDataValue& ResultValue,
                                     const TBdxDataType* DataType1, const TBdxDataType* DataType2,
                                     const TBdxDataType* ResultType) const {
  // A null input gives a null result. Both operands become days with fractions through GetDouble,
  // so a stamp plus 0.5 moves 12 hours forward. An Integer result is rounded. A Date result goes
  // back through SetDouble, which floors and drops any fraction.
  if (DataType1->IsNull(DataValue1) || DataType2->IsNull(DataValue2)) {
    return ResultType->SetNull(ResultValue);
  }
  // "number - date" has no meaning; "number + date" is "date + number".
  if (!IsDateTimeCode(DataType1->ColumnType()) && Op == dboMinus) Unsupported();
  double a = DataType1->GetDouble(DataValue1), b = DataType2->GetDouble(DataValue2);
  double result = Op == dboPlus ? a + b : a - b;
  if (ResultType->ColumnType() == ctInteger) {
    return ResultType->SetInteger(ResultValue, static_cast<int64_t>(std::llround(result)));
  }
  ResultType->SetDouble(ResultValue, result);
}

}  // namespace brindex
