// The built-in functions, CAST, CURRENTRECORDID, CASE and the aggregates. Every function
// computes its arguments first; a NULL argument gives NULL except where a function says
// otherwise (aggregates, CAST, EXCHANGE's search and replacement).
#include "BdxSqlFunctionLibrary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

#include "BdxDataTypes.h"
#include "BdxDateTime.h"
#include "BdxError.h"
#include "BdxNumberText.h"
#include "BdxRelation.h"
#include "BdxSqlVisitors.h"
#include "qwText.h"

namespace brindex {

namespace {

// A marker that ArgumentColumnType returns when the function gives no expected type for an
// argument. PrepareArguments then rejects an untyped parameter in that position.
constexpr int16_t kNoArgumentType = -99;
// Longest text FILLSTR builds: beyond it the evaluation fails instead of exhausting memory.
constexpr int64_t kMaxBuiltLength = 16 * 1024 * 1024;

std::string Utf8(const std::u16string& Text) {
  return Utf16ToUtf8(Text);
}

bool IsStringCode(int16_t Code) {
  return Code == ctString || Code == ctMemo || Code == ctWideString || Code == ctWideMemo;
}

bool IsNumberType(const TBdxDataType* Type) {
  return TBdxNumericType::IsNumeric(Type);
}

bool IsDateTimeCode(int16_t Code) {
  return Code == ctDate || Code == ctTime || Code == ctTimeStamp;
}

const TBdxDataType* FloatType(bool Nullable) {
  return GetFloatType(2, Nullable, 6);
}

// The value MAX, MIN, FIRST and LAST give of an argument: of its type, NULL for a group
// without values; an auto-increment column, which holds no NULL, gives a 32-bit integer.
const TBdxDataType* AggregateType(const TBdxDataType* Argument) {
  // A record-id argument gives a nullable integer, because an empty group must be able to give
  // NULL.
  if (Argument->ColumnType() == ctRecordId) return GetDataType(ctInteger, true, 6);
  return Argument->GetNullableType(true);
}

// The memo type of a string type's kind and collation: the result of functions whose text
// may grow beyond the argument's maximum length.
const TBdxDataType* MemoVariant(const TBdxDataType* Type, bool Nullable) {
  // Types that are not strings pass through unchanged.
  if (!IsStringCode(Type->ColumnType())) return Type;
  auto* string = static_cast<const TBdxStringType*>(Type);
  bool wide = Type->ColumnType() == ctWideString || Type->ColumnType() == ctWideMemo;
  // Length 0 asks GetStringType for the memo form, the same way SqlDefinitionType builds
  // LONGVARCHAR. The wide or narrow kind and the collation are kept.
  return GetStringType(wide ? ctWideMemo : ctMemo, 0, string->CollationName(), Nullable, 6);
}

// The text of a value: a string's characters, any other value's text form.
std::u16string TextOf(const TBdxDataType* Type, const TBdxDataValue& Value) {
  // Strings are read through the string type's Text. Every other type goes through its
  // ConvertToString.
  if (IsStringCode(Type->ColumnType()))
    return static_cast<const TBdxStringType*>(Type)->Text(Value);
  return Type->ConvertToString(Value);
}

[[noreturn]] void OutOfRange(const std::string& Value, const char* TypeName, const std::string& Min,
                             const std::string& Max) {
  // Error 81 carries the value that was rejected, the type name and the allowed minimum and
  // maximum as text.
  throw EBdxEngine(81, {Value, TypeName, Min, Max});
}

// The column type a function gives an untyped argument at Index.
int16_t ArgumentColumnType(const TSqlStdFunction& Function, int Index) {
  // Used only to type an untyped parameter or NULL literal through PrepareExpressionAs. In
  // ROUND(:a, :b), :a becomes a float and :b an integer. STR types position 0 as a float,
  // positions 1 and 2 as integers, and later ones as wide memo.
  switch (Function.FSqlFunction) {
    case sftAbs:
    case sftCeiling:
    case sftFloor:
    case sftInt:
    case sftFrac:
    case sftExp:
    case sftLog:
    case sftSqrt:
    case sftSum:
    case sftAvg:
      return ctFloat;
    case sftRound:
      return Index == 0 ? ctFloat : ctInteger;
    case sftRandom:
      return ctBigInt;
    case sftChr:
      return ctInteger;
    case sftStr:
      return Index == 0 ? ctFloat : Index <= 2 ? ctInteger : ctWideMemo;
    case sftDigitStr:
      return ctFloat;
    case sftSubString:
      return Index == 0 ? ctWideMemo : ctInteger;
    case sftFillStr:
    case sftNTimes:
      // The count argument is at index 2 for FILLSTR and at index 1 for NTIMES. Every other
      // position of these two is text.
      return (Function.FSqlFunction == sftFillStr ? Index == 2 : Index == 1) ? ctInteger
                                                                             : ctWideMemo;
    case sftUpper:
    case sftLower:
    case sftLen:
    case sftChar_Length:
    case sftRealVal:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
    case sftExchange:
    case sftLikeLower:
    case sftLikeUpper:
      return ctWideMemo;
    case sftExtractYear:
    case sftExtractMonth:
    case sftExtractDay:
    case sftExtractWeekDay:
    case sftExtractWeekDayName:
    case sftExtractHour:
    case sftExtractMillisecond:
    case sftExtractMinute:
    case sftExtractSecond:
    case sftExtractWeek:
      return ctTimeStamp;
    default:
      return kNoArgumentType;
  }
}

// Float and wide memo need their own constructors, for the float precision and the string length
// and collation. Every other code comes from GetDataType, made nullable.
const TBdxDataType* TypeOfColumnType(int16_t Code) {
  switch (Code) {
    case ctFloat:
      return FloatType(true);
    case ctWideMemo:
      return GetStringType(ctWideMemo, 0, u"", true, 6);
    default:
      return GetDataType(Code, true, 6);
  }
}

// Returns a variable only when the argument is nothing but a parameter whose variable has no type
// yet. FindOrAdd makes sure such a variable exists, so its name can appear in the error.
TBdxSqlVariable* UntypedParameter(const TBdxExpression& Argument) {
  auto* factor = dynamic_cast<const TBdxSimpleFactor*>(Argument.SingleFactor());
  if (!factor || !factor->GetIsParam() || !factor->FVariables) return nullptr;
  TBdxSqlVariable* variable = factor->FVariables->Find(factor->FParameterName);
  if (variable && variable->FDataType) return nullptr;
  return &factor->FVariables->FindOrAdd(factor->FParameterName);
}

// The expected type comes first from CAST's target, then from the function table. When neither
// gives one, an untyped parameter cannot get a type and raises 44. Otherwise each argument is
// prepared with PrepareExpressionAs and the expected type, which may be none.
void PrepareArguments(TBdxFunction& Function, const TBdxSqlPrepareContext& Context,
                      const TBdxDataType* CastTarget) {
  auto* standard = dynamic_cast<TSqlStdFunction*>(&Function);
  for (int i = 0; i < Function.ArgumentCount(); ++i) {
    TBdxExpression& argument = *Function.GetArgument(i);
    const TBdxDataType* expected = CastTarget;
    if (!expected && standard) {
      int16_t code = ArgumentColumnType(*standard, i);
      if (code != kNoArgumentType) expected = TypeOfColumnType(code);
    }
    if (!expected) {
      if (TBdxSqlVariable* variable = UntypedParameter(argument)) {
        throw EBdxEngine(44, "Unknown parameter type: \":" + Utf8(variable->FName) + "\"");
      }
    }
    PrepareExpressionAs(argument, Context, expected);
  }
}

// The argument must exist and be prepared: an index past the end gives a null argument, and this
// dereferences it.
const TBdxDataType* ArgumentType(const TBdxFunction& Function, int Index) {
  return Function.GetArgument(Index)->FDataType;
}

bool AnyNullable(const TBdxFunction& Function) {
  for (int i = 0; i < Function.ArgumentCount(); ++i) {
    const TBdxDataType* type = ArgumentType(Function, i);
    // A NULL literal counts as nullable, so a function given a NULL literal gets a nullable
    // result.
    if (type->Nullable() || type->ColumnType() == ctNull) return true;
  }
  return false;
}

// Arguments that must be numbers, texts or date-time values (a NULL literal always fits).
void RequireKind(const TBdxFunction& Function, int Index, bool (*Fits)(const TBdxDataType*),
                 const char16_t* Expected) {
  // A missing optional argument passes the check.
  if (Index >= Function.ArgumentCount()) return;
  const TBdxDataType* type = ArgumentType(Function, Index);
  if (type->ColumnType() == ctNull || Fits(type)) return;
  // The message names the type that was found and the kind expected, as in "x->DOUBLE".
  throw EBdxEngine(44, Utf8(type->SqlName() + u"->" + Expected));
}

bool FitsNumber(const TBdxDataType* Type) {
  return IsNumberType(Type);
}
bool FitsText(const TBdxDataType* Type) {
  return IsStringCode(Type->ColumnType());
}
bool FitsDateTime(const TBdxDataType* Type) {
  return IsDateTimeCode(Type->ColumnType());
}
bool FitsNumberOrEnum(const TBdxDataType* Type) {
  return IsNumberType(Type) || Type->ColumnType() == ctEnum;
}

bool IsExtract(TFunctionId Id) {
  // Relies on the EXTRACT variants lying in one range of ids, from sftExtractYear to
  // sftExtractWeek.
  return Id >= sftExtractYear && Id <= sftExtractWeek;
}

// The text of a string argument's type with the same collation, or the engine's own.
std::u16string CollationOf(const TBdxDataType* Type) {
  // Types that are not strings give an empty collation name.
  if (!IsStringCode(Type->ColumnType())) return {};
  return static_cast<const TBdxStringType*>(Type)->CollationName();
}

const TBdxDataType* ResultTypeOf(TSqlStdFunction& Function) {
  // Checks the kinds of the arguments and fixes the result type. The result is nullable when any
  // argument is nullable. CEILING, FLOOR, LOG, SQRT and the date parts are always nullable,
  // because CalculateStd gives NULL for some values that are not NULL.
  const bool nullable = AnyNullable(Function);
  const TBdxDataType* first = Function.ArgumentCount() > 0 ? ArgumentType(Function, 0) : nullptr;
  auto sameAsFirst = [&]() {
    // A NULL literal as the first argument gives a nullable wide memo, since it has no string type
    // to copy.
    if (first->ColumnType() == ctNull) return GetStringType(ctWideMemo, 0, u"", true, 6);
    return nullable ? first->GetNullableType(true) : first;
  };
  switch (Function.FSqlFunction) {
    case sftAbs:
    case sftInt:
    case sftFrac:
    case sftExp:
    case sftRound:
      for (int i = 0; i < Function.ArgumentCount(); ++i)
        RequireKind(Function, i, FitsNumber, u"DOUBLE");
      return FloatType(nullable);
    case sftCeiling:
    case sftFloor:
    case sftLog:
    case sftSqrt:
      RequireKind(Function, 0, FitsNumber, u"DOUBLE");
      // Always nullable: CEILING and FLOOR give NULL outside the 32-bit range, LOG for values that
      // are not positive, and SQRT for negative ones.
      return FloatType(true);
    case sftRealVal:
      RequireKind(Function, 0, FitsText, u"String");
      return FloatType(nullable);
    case sftRandom:
      RequireKind(Function, 0, FitsNumber, u"BIGINT");
      return GetDataType(ctBigInt, nullable, 6);
    case sftChr:
      RequireKind(Function, 0, FitsNumber, u"INTEGER");
      return GetStringType(ctWideString, 1, u"", nullable, 6);
    case sftLen:
    case sftChar_Length:
      RequireKind(Function, 0, FitsText, u"String");
      return GetDataType(ctInteger, nullable, 6);
    case sftUpper:
    case sftLower:
    case sftSubString:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
    case sftLikeLower:
      RequireKind(Function, 0, FitsText, u"String");
      for (int i = 1; i < Function.ArgumentCount(); ++i) {
        bool number = Function.FSqlFunction == sftSubString;
        RequireKind(Function, i, number ? FitsNumber : FitsText, number ? u"INTEGER" : u"String");
      }
      return sameAsFirst();
    case sftLikeUpper:
      RequireKind(Function, 0, FitsText, u"String");
      // LIKEUPPER appends the highest code unit to its prefix, which can exceed the argument's
      // length. So it gets a nullable memo with the argument's collation rather than the
      // argument's own type.
      return GetStringType(ctWideMemo, 0, CollationOf(first), true, 6);
    case sftExchange:
      for (int i = 0; i < 3; ++i) RequireKind(Function, i, FitsText, u"String");
      // Only the text argument decides nullability, because a NULL search or replacement returns
      // the text unchanged. The memo form is used because replacing can make the text longer than
      // the argument's maximum length.
      return MemoVariant(sameAsFirst(),
                         ArgumentType(Function, 0)->Nullable() || first->ColumnType() == ctNull);
    case sftFillStr:
      RequireKind(Function, 0, FitsText, u"String");
      RequireKind(Function, 1, FitsText, u"String");
      RequireKind(Function, 2, FitsNumber, u"INTEGER");
      // FILLSTR can grow the text up to kMaxBuiltLength characters, hence the memo form.
      return MemoVariant(sameAsFirst(), nullable);
    case sftNTimes:
      RequireKind(Function, 0, FitsText, u"String");
      RequireKind(Function, 1, FitsNumber, u"INTEGER");
      // NTIMES yields a string of 255 characters in the collation of its text.
      return GetStringType(ctString, 255, CollationOf(first), nullable, 6);
    case sftStr:
      RequireKind(Function, 0, FitsNumberOrEnum, u"DOUBLE");
      for (int i = 1; i < Function.ArgumentCount(); ++i) {
        RequireKind(Function, i, i <= 2 ? FitsNumber : FitsText, i <= 2 ? u"INTEGER" : u"String");
      }
      // An enumeration prints its value name, so it gets a wide string. Numbers get a narrow
      // string of 40 characters.
      return GetStringType(first->ColumnType() == ctEnum ? ctWideString : ctString, 40, u"",
                           nullable, 6);
    case sftDigitStr:
      RequireKind(Function, 0, FitsNumber, u"DOUBLE");
      return GetStringType(ctString, 255, u"", nullable, 6);
    case sftCurrent_Date:
      return GetDataType(ctDate, false, 6);
    case sftCurrent_Time:
      return GetDataType(ctTime, false, 6);
    case sftCurrent_Timestamp:
      return GetDataType(ctTimeStamp, false, 6);
    case sftExtractWeekDayName:
      RequireKind(Function, 0, FitsDateTime, u"TIMESTAMP");
      // Nullable because a TIME value has no date and so no weekday.
      return GetStringType(ctWideString, 20, u"English", true, 6);
    case sftCount:
      // COUNT is never NULL: a group without values counts 0.
      return GetDataType(ctInteger, false, 6);
    case sftSum:
      if (first->ColumnType() != ctNull && !IsNumberType(first)) throw EBdxEngine(44, "SUM");
      // A float sum stays float. Every other numeric argument, and a NULL literal, is summed as
      // BIGINT. The result is nullable because a group without values gives NULL.
      return first->ColumnType() == ctFloat ? FloatType(true) : GetDataType(ctBigInt, true, 6);
    case sftAvg:
      if (first->ColumnType() != ctNull && !IsNumberType(first)) throw EBdxEngine(44, "AVG");
      return FloatType(true);
    case sftMax:
    case sftMin:
      // MAX and MIN need values of the argument type to be comparable with each other. Otherwise
      // 44 is raised.
      if (!TBdxDataType::CanCompare(first, first)) {
        throw EBdxEngine(44, Utf8(first->SqlName() + u"->" + first->SqlName()));
      }
      return AggregateType(first);
    case sftFirst:
    case sftLast:
      return AggregateType(first);
    case sftFullTextRank:
      // Ranking for full-text search is not computed here; 187 is raised.
      throw EBdxEngine(187, Utf8(u"full-text search: " + Function.GetSqlText()));
    default:
      if (IsExtract(Function.FSqlFunction)) {
        RequireKind(Function, 0, FitsDateTime, u"TIMESTAMP");
        return GetDataType(ctInteger, true, 6);
      }
      // 187 for any function without a case above.
      throw EBdxEngine(187, Utf8(Function.GetSqlText()));
  }
}

// --- CAST -------------------------------------------------------------------------------

void PrepareCast(TSqlCastFunction& Cast, const TBdxSqlPrepareContext& Context) {
  // The argument is prepared with the target as its expected type, so :p in CAST(:p AS INTEGER)
  // becomes an integer. The target's ConvertFrom is preferred, the source's ConvertTo is the
  // fallback and is remembered in FReverseConversion, and 44 is raised when neither direction can
  // convert.
  const TBdxDataType* target = SqlDefinitionType(*Cast.FTargetType);
  PrepareArguments(Cast, Context, target);
  const TBdxDataType* source = ArgumentType(Cast, 0);
  if (target->CanConvertFrom(source, true)) {
    Cast.FReverseConversion = false;
  } else if (source->CanConvertTo(target, true)) {
    Cast.FReverseConversion = true;
  } else {
    throw EBdxEngine(44, Utf8(source->SqlName() + u"->" + target->SqlName()));
  }
  Cast.FResultType = target;
}

// Whether a number lies in an integer type's range (a float is truncated first).
bool FitsIntegerRange(const TBdxDataType* Target, const TBdxDataType* Source,
                      const TBdxDataValue& Value) {
  // Only integer targets other than BOOLEAN are range-checked here. For every other target the
  // conversion itself decides.
  if (Target->ColumnType() == ctBoolean || !TBdxNumericType::IsIntegerCode(Target->ColumnType()))
    return true;
  auto* integer = static_cast<const TBdxIntegerType*>(Target);
  if (Source->ColumnType() == ctFloat) {
    // A float is truncated before the check, so 2.9 is tested as 2. Infinity and NaN never fit.
    double number = std::trunc(Source->GetDouble(Value));
    return std::isfinite(number) && number >= static_cast<double>(integer->Minimum()) &&
           number <= static_cast<double>(integer->Maximum());
  }
  // Sources that are neither float nor integer, such as strings, are left to the conversion.
  if (!TBdxNumericType::IsIntegerCode(Source->ColumnType())) return true;
  int64_t number = Source->GetInteger(Value);
  return number >= integer->Minimum() && number <= integer->Maximum();
}

// A conversion that fails (no such value, out of range) gives NULL, or the default value
// when the target type is not nullable.
void CalculateCast(TSqlCastFunction& Cast, const TBdxDataValue& Argument, TBdxDataValue& Value) {
  // A NULL argument or an out-of-range integer skips the conversion. A conversion that throws
  // leaves a cleared value. In both cases SetNullOrDefault fills the result.
  const TBdxDataType* target = Cast.FResultType;
  const TBdxDataType* source = ArgumentType(Cast, 0);
  Value.InitValue();
  if (!source->IsNull(Argument) && FitsIntegerRange(target, source, Argument)) {
    try {
      if (Cast.FReverseConversion) {
        source->ConvertTo(Argument, Value, target);
      } else {
        target->ConvertFrom(Value, Argument, source);
      }
      return;
    } catch (const Exception&) {
      Value.InitValue();
    }
  }
  target->SetNullOrDefault(Value);
}

// --- CURRENTRECORDID ----------------------------------------------------------------------

void PrepareCurrentRecordId(TSqlCurrentRecordIdFunction& Function,
                            const TBdxSqlPrepareContext& Context) {
  // The table name is the text of the argument's lone simple factor, or else the function's whole
  // SQL text. The first source answering to that name is bound; ascending indexes mean the lowest
  // one wins.
  auto* factor = dynamic_cast<const TBdxSimpleFactor*>(Function.GetArgument(0)->SingleFactor());
  std::u16string table = factor ? factor->FColumnNameOrLiteral : Function.GetSqlText();
  Function.FRowSource = nullptr;
  for (TBdxSqlRowSource* source : Context.Sources) {
    if (source->AnswersTo(table)) {
      Function.FRowSource = source;
      Function.FRltnIdx = static_cast<int16_t>(source->GetRltnIdx());
      break;
    }
  }
  // 88 when no open source answers to the name.
  if (!Function.FRowSource) throw EBdxEngine(88, Utf8(table));
  Function.FResultType = GetDataType(ctInteger, false, 6);
}

void CalculateCurrentRecordId(TSqlCurrentRecordIdFunction& Function, TBdxDataValue& Value) {
  // A negative answer is the negated error code. Otherwise the result is the next id minus one, so
  // a next id of 15 gives 14, and a next id of 0 gives 0.
  int32_t next = Function.FRowSource->GetRelation().ReadNextRecordId();
  if (next < 0) throw EBdxEngine(static_cast<int16_t>(-next));
  Function.FResultType->SetInteger(Value, next > 0 ? next - 1 : 0);
}

// --- numbers ------------------------------------------------------------------------------

double NumberOf(const TBdxDataType* Type, const TBdxDataValue& Value) {
  return Type->GetDouble(Value);
}

void SetFloat(const TSqlStdFunction& Function, TBdxDataValue& Value, double Number) {
  // An infinite or NaN result raises 43 with the function's text. For example, EXP(1000) overflows
  // to infinity.
  if (!std::isfinite(Number)) throw EBdxEngine(43, Utf8(Function.GetSqlText()));
  Function.FResultType->SetDouble(Value, Number);
}

int64_t TruncatedInteger(const TBdxDataType* Type, const TBdxDataValue& Value) {
  if (TBdxNumericType::IsIntegerCode(Type->ColumnType())) return Type->GetInteger(Value);
  double number = std::trunc(Type->GetDouble(Value));
  if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
    OutOfRange(FloatToText(Type->GetDouble(Value)), "BIGINT", "-9223372036854775808",
               "9223372036854775807");
  }
  return static_cast<int64_t>(number);
}

std::u16string Digits(uint64_t Number) {
  std::u16string digits;
  // The do-while makes 0 give "0" instead of an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + Number % 10));
    Number /= 10;
  } while (Number);
  return digits;
}

// STR (number, width, decimals, thousands separator, padding character, decimal separator).
std::u16string FormatNumber(const TSqlStdFunction& Function,
                            const std::vector<TBdxDataValue>& Args) {
  // An enumeration prints its value name. Width is clamped to 0..80 and decimals to 0..11, and
  // absent arguments count as 0 or empty. STR(1234567.891, 12, 2, ',') gives "1234567.89", the
  // whole part grouped as "1,234,567", then "1,234,567.89", which is exactly 12 characters and so
  // unpadded.
  const TBdxDataType* type = ArgumentType(Function, 0);
  if (type->ColumnType() == ctEnum) return type->ConvertToString(Args[0]);
  auto integerArg = [&](int Index, int64_t Default) {
    return Index < Function.ArgumentCount() ? ArgumentType(Function, Index)->GetInteger(Args[Index])
                                            : Default;
  };
  auto textArg = [&](int Index) {
    return Index < Function.ArgumentCount() ? TextOf(ArgumentType(Function, Index), Args[Index])
                                            : std::u16string();
  };
  int64_t width = std::clamp<int64_t>(integerArg(1, 0), 0, 80);
  int decimals = static_cast<int>(std::clamp<int64_t>(integerArg(2, 0), 0, 11));
  std::u16string thousands = textArg(3);
  std::u16string padding = textArg(4);
  std::u16string decimal = textArg(5);
  char16_t pad = padding.empty() ? u' ' : padding[0];
  char16_t point = decimal.empty() ? u'.' : decimal[0];

  bool negative;
  std::u16string whole, fraction;
  if (TBdxNumericType::IsIntegerCode(type->ColumnType())) {
    int64_t number = type->GetInteger(Args[0]);
    negative = number < 0;
    // Negating through uint64_t keeps the smallest int64 value from overflowing.
    whole = Digits(negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number));
    // An integer gets exactly as many zero decimals as requested.
    fraction.assign(static_cast<size_t>(decimals), u'0');
  } else {
    double number = type->GetDouble(Args[0]);
    // 400 bytes hold the widest fixed output: about 309 integer digits of the largest double, plus
    // a point and 11 decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(number));
    std::u16string text = Utf8ToUtf16(buffer);
    // The minus sign is kept only when a digit other than 0 survives rounding. So -0.004 with 2
    // decimals prints "0.00".
    negative = number < 0 && text.find_first_not_of(u"0.") != std::u16string::npos;
    size_t dot = text.find(u'.');
    whole = text.substr(0, dot);
    if (dot != std::u16string::npos) fraction = text.substr(dot + 1);
  }
  if (!thousands.empty()) {
    // Only the first character of the separator is used. It is inserted every three digits,
    // counting from the right.
    for (size_t pos = whole.size(); pos > 3; pos -= 3) whole.insert(pos - 3, 1, thousands[0]);
  }
  std::u16string result = (negative ? u"-" : u"") + whole;
  // The point is the first character of the sixth argument, or "." when that is absent or empty.
  // It appears only when decimals is above 0.
  if (decimals > 0) result += point + fraction;
  if (result.size() < static_cast<size_t>(width)) {
    result.insert(0, static_cast<size_t>(width) - result.size(), pad);
  }
  return result;
}

// Only the magnitude of the integer part is named, one English word per digit joined by "*". For
// example, -305.7 gives "three*zero*five".
std::u16string DigitNames(const TBdxDataType* Type, const TBdxDataValue& Value) {
  static const char16_t* const kNames[] = {u"zero", u"one", u"two",   u"three", u"four",
                                           u"five", u"six", u"seven", u"eight", u"nine"};
  // The integer part's magnitude, anything beyond 2147483647 counting as 2147483647.
  uint64_t integer;
  if (TBdxNumericType::IsIntegerCode(Type->ColumnType())) {
    int64_t number = Type->GetInteger(Value);
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : uint64_t(number);
    integer = std::min<uint64_t>(magnitude, 2147483647);
  } else {
    double magnitude = std::trunc(std::fabs(Type->GetDouble(Value)));
    integer = static_cast<uint64_t>(std::min(magnitude, 2147483647.0));
  }
  std::u16string text;
  for (char16_t digit : Digits(integer)) {
    if (!text.empty()) text += u'*';
    text += kNames[digit - u'0'];
  }
  return text;
}

// --- texts --------------------------------------------------------------------------------

std::u16string Trim(std::u16string Text, const std::u16string& Characters, bool Leading,
                    bool Trailing) {
  // Trailing characters are cut first. When every character is in the set, the text becomes empty.
  if (Trailing) {
    size_t end = Text.find_last_not_of(Characters);
    Text.erase(end == std::u16string::npos ? 0 : end + 1);
  }
  // When no character is outside the set, find_first_not_of gives npos; clamping it to the size
  // erases everything.
  if (Leading) Text.erase(0, std::min(Text.find_first_not_of(Characters), Text.size()));
  return Text;
}

}  // namespace

// An empty search returns the text as it is. Matches are replaced left to right without overlap,
// and the search resumes after each match, so "aaa" with "aa" replaced by "b" gives "ba".
std::u16string ReplaceAll(std::u16string Text, const std::u16string& Search,
                          const std::u16string& Replacement) {
  if (Search.empty()) return Text;
  std::u16string result;
  size_t from = 0;
  for (size_t at = Text.find(Search); at != std::u16string::npos; at = Text.find(Search, from)) {
    result.append(Text, from, at - from);
    result += Replacement;
    from = at + Search.size();
  }
  result.append(Text, from, std::u16string::npos);
  return result;
}

namespace {

// LikeLower: the literal prefix of a pattern up to the first unescaped wildcard.
std::u16string LikePrefix(const std::u16string& Pattern, char16_t Escape) {
  std::u16string prefix;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    char16_t c = Pattern[i];
    if (c == u'%' || c == u'_') break;
    if (Escape && c == Escape && i + 1 < Pattern.size()) c = Pattern[++i];
    prefix += c;
  }
  return prefix;
}

// --- dates and times ----------------------------------------------------------------------

struct TDateParts {
  bool HasDate = false;
  bool HasTime = false;
  // Packed holds the date in packed form, Milliseconds the time of day in milliseconds since
  // midnight.
  int32_t Packed = 0;
  int64_t Milliseconds = 0;
};

TDateParts PartsOf(const TBdxDataType* Type, const TBdxDataValue& Value) {
  TDateParts parts;
  switch (Type->ColumnType()) {
    case ctDate:
      parts.HasDate = true;
      // A DATE counts as midnight, so its time parts give 0 instead of NULL.
      parts.HasTime = true;  // midnight
      parts.Packed = Type->GetDate(Value);
      break;
    case ctTime:
      parts.HasTime = true;
      // TIME values are held in ticks and are converted to milliseconds.
      parts.Milliseconds = Type->GetTime(Value) / kTicksPerMillisecond;
      break;
    // Any other type is read as a timestamp, whose time part is already in milliseconds.
    default: {
      TBdxTimeStamp stamp = Type->GetTimeStamp(Value);
      parts.HasDate = parts.HasTime = true;
      parts.Packed = stamp.Date;
      parts.Milliseconds = stamp.Time;
      break;
    }
  }
  return parts;
}

// ISO weekday: Monday 1 .. Sunday 7.
int WeekDay(int32_t Packed) {
  // 2001-01-01 was a Monday and serves as the reference. Adding 7 before the second modulo keeps
  // dates before it in the range 1..7.
  static const int64_t monday = PackedDateToDayNumber(EncodePackedDate(2001, 1, 1));
  int64_t days = PackedDateToDayNumber(Packed) - monday;
  return static_cast<int>(((days % 7) + 7) % 7) + 1;
}

// ISO 8601 week number: the week that holds the Thursday of the date's week.
int IsoWeek(int32_t Packed) {
  // The Thursday of the date's week decides the ISO year. For 2021-01-01, a Friday (5), that
  // Thursday is 2020-12-31, which lies 365 days after 2020-01-01, so the week is 365 / 7 + 1 = 53.
  int64_t thursday = PackedDateToDayNumber(Packed) - WeekDay(Packed) + 4;
  int year, month, day;
  DecodePackedDate(DayNumberToPackedDate(thursday), year, month, day);
  int64_t first = PackedDateToDayNumber(EncodePackedDate(year, 1, 1));
  return static_cast<int>((thursday - first) / 7 + 1);
}

// The part, or false when the value has no such part (the date parts of a time).
bool ExtractPart(TFunctionId Id, const TDateParts& Parts, int64_t& Result) {
  int year = 0, month = 0, day = 0;
  // Year, month and day stay 0 for a TIME value. The date cases below report false for it, which
  // makes their result NULL.
  if (Parts.HasDate) DecodePackedDate(Parts.Packed, year, month, day);
  switch (Id) {
    case sftExtractYear:
      Result = year;
      return Parts.HasDate;
    case sftExtractMonth:
      Result = month;
      return Parts.HasDate;
    case sftExtractDay:
      Result = day;
      return Parts.HasDate;
    case sftExtractWeekDay:
      if (Parts.HasDate) Result = WeekDay(Parts.Packed);
      return Parts.HasDate;
    case sftExtractWeek:
      if (Parts.HasDate) Result = IsoWeek(Parts.Packed);
      return Parts.HasDate;
    case sftExtractHour:
      // The value is a time of day, so the hour needs no modulo.
      Result = Parts.Milliseconds / 3'600'000;
      return true;
    case sftExtractMinute:
      Result = Parts.Milliseconds / 60'000 % 60;
      return true;
    case sftExtractSecond:
      Result = Parts.Milliseconds / 1000 % 60;
      return true;
    case sftExtractMillisecond:
      Result = Parts.Milliseconds % 1000;
      return true;
    default:
      return false;
  }
}

struct TNow {
  int32_t Packed;
  int64_t Milliseconds;
};

// Date and time are taken from one instant in local time. The milliseconds come from the epoch
// count, since std::tm holds only whole seconds.
TNow Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {EncodePackedDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + millis};
}

// --- evaluation ---------------------------------------------------------------------------

std::mt19937_64& RandomSource() {
  // One generator per thread, seeded once from random_device, so threads never share its state.
  thread_local std::mt19937_64 source{std::random_device{}()};
  return source;
}

// All arguments are computed first, so each column read is added to Relations even when the result
// turns out NULL. EXCHANGE has its own NULL rules. For every other function, any NULL argument
// gives NULL before the switch.
void CalculateStd(TSqlStdFunction& Function, TBdxDataValue& Value, TBdxRelationIdxSet& Relations) {
  const TBdxDataType* result = Function.FResultType;
  const int count = Function.ArgumentCount();
  std::vector<TBdxDataValue> args(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CalculateExpression(*Function.GetArgument(i), args[static_cast<size_t>(i)], Relations);
  }
  auto type = [&](int Index) { return ArgumentType(Function, Index); };
  auto isNull = [&](int Index) { return type(Index)->IsNull(args[static_cast<size_t>(Index)]); };
  auto number = [&](int Index) { return NumberOf(type(Index), args[static_cast<size_t>(Index)]); };
  auto integer = [&](int Index) {
    return TruncatedInteger(type(Index), args[static_cast<size_t>(Index)]);
  };
  auto text = [&](int Index) { return TextOf(type(Index), args[static_cast<size_t>(Index)]); };
  auto setText = [&](const std::u16string& Text) { result->SetWideString(Value, Text); };

  Value.InitValue();
  if (Function.FSqlFunction == sftExchange) {
    // A NULL text gives NULL. A NULL search or replacement returns the text unchanged.
    if (isNull(0)) return result->SetNull(Value);
    if (isNull(1) || isNull(2)) return setText(text(0));
    return setText(ReplaceAll(text(0), text(1), text(2)));
  }
  for (int i = 0; i < count; ++i) {
    if (isNull(i)) return result->SetNull(Value);
  }
  switch (Function.FSqlFunction) {
    case sftAbs:
      return SetFloat(Function, Value, std::fabs(number(0)));
    case sftCeiling:
    case sftFloor: {
      double x = number(0);
      // Values outside the 32-bit integer range, and NaN, give NULL.
      if (!(x >= -2147483648.0 && x <= 2147483647.0)) return result->SetNull(Value);
      return SetFloat(Function, Value,
                      Function.FSqlFunction == sftCeiling ? std::ceil(x) : std::floor(x));
    }
    case sftInt:
      // INT truncates through TruncatedInteger, so a value beyond the BIGINT range raises 81.
      return SetFloat(Function, Value, static_cast<double>(integer(0)));
    case sftFrac: {
      double x = number(0);
      // The fraction keeps the sign: -2.75 gives -0.75.
      return SetFloat(Function, Value, x - std::trunc(x));
    }
    case sftExp:
      return SetFloat(Function, Value, std::exp(number(0)));
    case sftLog:
      // Zero, negative values and NaN give NULL.
      if (!(number(0) > 0)) return result->SetNull(Value);
      return SetFloat(Function, Value, std::log(number(0)));
    case sftSqrt:
      if (number(0) < 0) return result->SetNull(Value);
      return SetFloat(Function, Value, std::sqrt(number(0)));
    case sftRound: {
      // The digit count must lie in -20..20, or 81 is raised. ROUND(1234.5678, 2) scales to
      // 123456.78, rounds that to 123457 and divides back to about 1234.57. When the scaled value
      // overflows, the number is returned unrounded.
      int64_t digits = integer(1);
      if (digits < -20 || digits > 20) OutOfRange(std::to_string(digits), "INTEGER", "-20", "20");
      double scale = std::pow(10.0, static_cast<double>(digits));
      double scaled = number(0) * scale;
      // Halves go to the even neighbour (the default rounding mode of nearbyint).
      return SetFloat(Function, Value,
                      std::isfinite(scaled) ? std::nearbyint(scaled) / scale : number(0));
    }
    case sftRandom: {
      // The result lies in 0..n-1. An n of 1 or less always gives 0.
      int64_t n = integer(0);
      return result->SetInteger(
          Value, n <= 1 ? 0 : static_cast<int64_t>(RandomSource()() % static_cast<uint64_t>(n)));
    }
    case sftRealVal: {
      // "." is always the decimal point; the session's decimal character also reads as one.
      double real;
      // The text is tried as written, then with the session's decimal character (only an ASCII
      // one) replaced by ".". With "," as the decimal character, "3,5" fails the first try and
      // reads as 3.5 on the second. When both fail, 46 is raised.
      std::string source = Utf8(text(0));
      std::string number = source;
      if (Function.FDecimalChar != u'.' && Function.FDecimalChar < 0x80)
        std::replace(number.begin(), number.end(), static_cast<char>(Function.FDecimalChar), '.');
      if (!TextToFloat(source, real) && !TextToFloat(number, real)) throw EBdxEngine(46, source);
      return SetFloat(Function, Value, real);
    }
    case sftChr: {
      int64_t code = integer(0);
      // Codes 0..65535 give a single UTF-16 code unit. Any other code raises 81.
      if (code < 0 || code > 0xFFFF) OutOfRange(std::to_string(code), "INTEGER", "0", "65535");
      return setText(std::u16string(1, static_cast<char16_t>(code)));
    }
    case sftLen:
    case sftChar_Length:
      // The length counts UTF-16 code units.
      return result->SetInteger(Value, static_cast<int64_t>(text(0).size()));
    case sftUpper:
    case sftLower: {
      TBdxDataValue converted;
      // Case conversion goes through the argument type's own string operation. The result is then
      // assigned from the argument type into the result type.
      type(0)->CalculateWith(Function.FSqlFunction == sftUpper ? duoStringUpper : duoStringLower,
                             converted, args[0], type(0));
      return result->Assign(Value, converted, type(0));
    }
    case sftSubString: {
      std::u16string source = text(0);
      int64_t start = integer(1);
      int64_t length = count > 2 ? integer(2) : -1;
      // Positions start at 1. A start outside 1..length gives an empty string, not NULL.
      // SUBSTRING('abcdef' FROM 3 FOR 2) gives "cd", and FOR 10 gives "cdef".
      if (start < 1 || start > static_cast<int64_t>(source.size())) return setText(u"");
      size_t from = static_cast<size_t>(start - 1);
      size_t available = source.size() - from;
      // An absent length, like a negative one, takes everything up to the end.
      size_t take =
          length < 0 ? available : std::min<size_t>(available, static_cast<size_t>(length));
      return setText(source.substr(from, take));
    }
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing: {
      // The characters argument is a set: each of its characters is trimmed in any order. Without
      // it, only spaces are trimmed.
      std::u16string characters = count > 1 ? text(1) : u" ";
      bool leading = Function.FSqlFunction != sftTrimTrailing;
      bool trailing = Function.FSqlFunction != sftTrimLeading;
      return setText(Trim(text(0), characters, leading, trailing));
    }
    case sftFillStr: {
      std::u16string source = text(0), filler = text(1);
      int64_t target = integer(2);
      // The target length is checked before building. The filler is then cycled until the target
      // is reached, so FILLSTR('ab', 'xy', 5) gives "abxyx". A longer source is never cut, and an
      // empty filler leaves the source unchanged.
      if (target > kMaxBuiltLength) {
        OutOfRange(std::to_string(target), "INTEGER", "0", std::to_string(kMaxBuiltLength));
      }
      for (size_t i = 0; !filler.empty() && static_cast<int64_t>(source.size()) < target; ++i) {
        source += filler[i % filler.size()];
      }
      return setText(source);
    }
    case sftNTimes: {
      std::u16string source = text(0), repeated;
      // The result holds 255 characters: repeating beyond them changes nothing.
      for (int64_t n = integer(1); n > 0 && !source.empty() && repeated.size() < 255; --n) {
        // NTIMES('ab', 3) gives "ababab".
        repeated += source;
      }
      return setText(repeated);
    }
    case sftStr:
      return setText(FormatNumber(Function, args));
    case sftDigitStr:
      return setText(DigitNames(type(0), args[0]));
    case sftLikeLower:
    case sftLikeUpper: {
      // The escape character is the first character of the second argument. An absent or empty
      // argument gives no escape.
      char16_t escape = count > 1 && !text(1).empty() ? text(1)[0] : 0;
      std::u16string prefix = LikePrefix(text(0), escape);
      // Above every text with the prefix: the prefix followed by the highest code unit,
      // which every collation sorts after all other characters.
      if (Function.FSqlFunction == sftLikeUpper) prefix += u'\xFFFF';
      return setText(prefix);
    }
    case sftCurrent_Date:
      // Each function reads the clock itself, so two of them in one statement may see different
      // instants.
      return result->SetDate(Value, Now().Packed);
    case sftCurrent_Time:
      return result->SetTime(Value, Now().Milliseconds * kTicksPerMillisecond);
    case sftCurrent_Timestamp: {
      TNow now = Now();
      return result->SetTimeStamp(Value, {now.Packed, static_cast<int32_t>(now.Milliseconds)});
    }
    case sftExtractWeekDayName: {
      static const char16_t* const kDays[] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                              u"Friday", u"Saturday", u"Sunday"};
      TDateParts parts = PartsOf(type(0), args[0]);
      if (!parts.HasDate) return result->SetNull(Value);
      // WeekDay gives 1..7, so the name index is 0..6.
      return setText(kDays[WeekDay(parts.Packed) - 1]);
    }
    default: {
      int64_t part = 0;
      // Only the EXTRACT variants should reach this default. Anything else raises 187.
      if (!IsExtract(Function.FSqlFunction)) throw EBdxEngine(187, Utf8(Function.GetSqlText()));
      // A date part of a TIME value gives NULL.
      if (!ExtractPart(Function.FSqlFunction, PartsOf(type(0), args[0]), part)) {
        return result->SetNull(Value);
      }
      return result->SetInteger(Value, part);
    }
  }
}

// The result of an aggregate from its running values.
void AggregateResult(TSqlStdFunction& Function, TBdxDataValue& Value) {
  // COUNT gives the number of values that were not NULL. AVG divides the sum by that count, and an
  // empty group gives NULL. Values 2, NULL and 4 give a sum of 6 over 2 rows, so AVG is 3 and
  // COUNT is 2.
  const TBdxDataType* result = Function.FResultType;
  int64_t rows = Function.FDataType2->GetInteger(Function.FValue2);
  Value.InitValue();
  switch (Function.FSqlFunction) {
    case sftCount:
      return result->SetInteger(Value, rows);
    case sftAvg:
      if (rows == 0) return result->SetNull(Value);
      return result->SetDouble(
          Value, Function.FDataType1->GetDouble(Function.FValue1) / static_cast<double>(rows));
    default:
      return result->Assign(Value, Function.FValue1, Function.FDataType1);
  }
}

}  // namespace

// --- aggregates ---------------------------------------------------------------------------

void TSqlStdFunction::ResetAggregations() {
  // Does nothing for functions that do not aggregate, or before preparation has set FResultType.
  // AVG sums in float whatever its result type; the other aggregates keep their running value in
  // the nullable result type. Every group starts at NULL with a count of 0.
  if (!GetIsAggregation() || !FResultType) return;
  FDataType1 = FSqlFunction == sftAvg ? FloatType(true) : FResultType->GetNullableType(true);
  FDataType2 = GetDataType(ctBigInt, false, 6);
  FValue1.InitValue();
  FDataType1->SetNull(FValue1);
  FValue2.InitValue();
  FDataType2->SetInteger(FValue2, 0);
}

void TSqlStdFunction::CalcAggregations() {
  // Does nothing before a reset has set FDataType1, and does nothing without an argument.
  if (!GetIsAggregation() || !FDataType1 || ArgumentCount() == 0) return;
  TBdxExpression& argument = *GetArgument(0);
  TBdxDataValue value;
  TBdxRelationIdxSet relations;
  // The relations read here go into a local set and are dropped.
  CalculateExpression(argument, value, relations);
  const TBdxDataType* type = argument.FDataType;
  // A NULL value is skipped completely and is not counted.
  if (type->IsNull(value)) return;
  int64_t rows = FDataType2->GetInteger(FValue2);
  bool empty = FDataType1->IsNull(FValue1);
  auto take = [&]() {
    FValue1.InitValue();
    FDataType1->Assign(FValue1, value, type);
  };
  switch (FSqlFunction) {
    case sftMax:
    case sftMin: {
      // The first value is taken without comparing. A value equal to the current one does not
      // replace it, so the earliest of equal values stays.
      int order =
          empty ? kCompareNotComparable : TBdxDataType::Compare(value, type, FValue1, FDataType1);
      if (empty || order == (FSqlFunction == sftMax ? kCompareGreater : kCompareLess)) take();
      break;
    }
    case sftFirst:
      // A count of 0 means no value has been taken yet, so FIRST keeps the first value that is not
      // NULL.
      if (rows == 0) take();
      break;
    case sftLast:
      take();
      break;
    case sftSum:
    case sftAvg: {
      // The first value is assigned, converting into FDataType1, which for AVG is always float.
      if (empty) {
        take();
        break;
      }
      TBdxDataValue sum;
      if (FDataType1->ColumnType() == ctFloat) {
        double total = FDataType1->GetDouble(FValue1) + type->GetDouble(value);
        if (!std::isfinite(total)) throw EBdxEngine(43, Utf8(GetSqlText()));
        FDataType1->SetDouble(sum, total);
      } else {
        int64_t total;
        // Integer sums raise 43 on overflow, just as non-finite float sums do.
        if (__builtin_add_overflow(FDataType1->GetInteger(FValue1), type->GetInteger(value),
                                   &total)) {
          throw EBdxEngine(43, Utf8(GetSqlText()));
        }
        FDataType1->SetInteger(sum, total);
      }
      // The sum is built in a fresh value and then moved in, replacing the running one.
      FValue1 = std::move(sum);
      break;
    }
    default:
      break;
  }
  // The count grows for every value that is not NULL, whatever the aggregate.
  FDataType2->SetInteger(FValue2, rows + 1);
}

void ResetAggregations(TBdxSqlNode& Tree) {
  TBdxResetAggregationsVisitor visitor;
  // TraverseDepthFirst takes the visitor to every node of the tree, including functions nested in
  // arguments and CASE branches.
  Tree.TraverseDepthFirst(visitor);
}

void CalcAggregations(TBdxSqlNode& Tree) {
  TBdxCalcAggregationsVisitor visitor;
  Tree.TraverseDepthFirst(visitor);
}

// --- entry points -------------------------------------------------------------------------

namespace {

// The decimal character of the session the preparation serves ("." when none is known).
char16_t SessionDecimalChar(const TBdxSqlPrepareContext& Context) {
  // The explicit session comes first, then the session of the first source's relation, and "."
  // when there is neither.
  if (Context.Services) return Context.Services->FDecimalChar;
  if (!Context.Sources.empty())
    return Context.Sources.front()->GetRelation().Services().FDecimalChar;
  return u'.';
}

}  // namespace

void PrepareFunction(TBdxFunction& Function, const TBdxSqlPrepareContext& Context) {
  // The session's decimal character as it stands now: a later change of the session's
  // setting does not change a prepared statement.
  Function.FDecimalChar = SessionDecimalChar(Context);
  // CAST and CURRENTRECORDID derive from TSqlStdFunction, so they must be dispatched before the
  // general cast below would match them too.
  if (auto* cast = dynamic_cast<TSqlCastFunction*>(&Function)) return PrepareCast(*cast, Context);
  if (auto* recordId = dynamic_cast<TSqlCurrentRecordIdFunction*>(&Function)) {
    return PrepareCurrentRecordId(*recordId, Context);
  }
  auto* standard = dynamic_cast<TSqlStdFunction*>(&Function);
  if (!standard) throw EBdxEngine(187, Utf8(Function.GetSqlText()));
  if (standard->FSqlFunction == sftFullTextRank) {
    throw EBdxEngine(187, Utf8(u"full-text search: " + Function.GetSqlText()));
  }
  // Written without parentheses, a function that needs arguments has none.
  int entry = FindFunction(standard->FSqlFunction);
  // Functions not found in the table need at least one argument.
  int minimum = entry >= 0 ? GetFunctionEntry(entry).MinArgs : 1;
  if (standard->ArgumentCount() < minimum) {
    throw EBdxEngine(177, Utf8(Function.GetSqlText()));
  }
  PrepareArguments(Function, Context, nullptr);
  // FResultType must be set before ResetAggregations, which does nothing without it.
  standard->FResultType = ResultTypeOf(*standard);
  standard->FResultDataType = standard->FResultType;
  standard->ResetAggregations();
}

void CalculateFunction(TBdxFunction& Function, TBdxDataValue& Value,
                       TBdxRelationIdxSet& Relations) {
  // The same order as in PrepareFunction: the derived classes are tried before the general case.
  if (auto* cast = dynamic_cast<TSqlCastFunction*>(&Function)) {
    TBdxDataValue argument;
    CalculateExpression(*cast->GetArgument(0), argument, Relations);
    return CalculateCast(*cast, argument, Value);
  }
  if (auto* recordId = dynamic_cast<TSqlCurrentRecordIdFunction*>(&Function)) {
    return CalculateCurrentRecordId(*recordId, Value);
  }
  // Any other function is taken as a TSqlStdFunction. PrepareFunction raised 187 for any other
  // class.
  auto& standard = static_cast<TSqlStdFunction&>(Function);
  // An aggregate returns its running values and computes no argument, so CalcAggregations must
  // already have fed the group's rows. Relations gets nothing from it.
  if (standard.GetIsAggregation()) return AggregateResult(standard, Value);
  CalculateStd(standard, Value, Relations);
}

// String types convert into each other whatever their lengths: the super type of two
// strings must hold the longer of them.
const TBdxDataType* WideEnough(const TBdxDataType* Super, const TBdxDataType* A,
                               const TBdxDataType* B) {
  // Only narrow or wide strings are widened, and only when both inputs are strings. A memo input
  // turns the result into the memo form. Super VARCHAR(10) of VARCHAR(10) and VARCHAR(30) becomes
  // VARCHAR(30). Wide strings are capped at 16382 characters.
  int16_t code = Super->ColumnType();
  if (code != ctString && code != ctWideString) return Super;
  if (!IsStringCode(A->ColumnType()) || !IsStringCode(B->ColumnType())) return Super;
  auto* super = static_cast<const TBdxStringType*>(Super);
  int longest = super->MaxLength();
  for (const TBdxDataType* type : {A, B}) {
    auto* string = static_cast<const TBdxStringType*>(type);
    if (string->IsMemo()) return MemoVariant(Super, Super->Nullable());
    longest = std::max(longest, string->MaxLength());
  }
  if (code == ctWideString) longest = std::min(longest, 16382);
  return GetStringType(code, longest, super->CollationName(), Super->Nullable(), 6);
}

void PrepareCase(TBdxSqlCaseOperation& Case, const TBdxSqlPrepareContext& Context) {
  // Conditions are prepared before the branches. Each branch is then prepared and merged pairwise
  // into a super type.
  for (auto& condition : Case.FWhenConditions) PrepareSearchCondition(*condition, Context);
  const TBdxDataType* type = nullptr;
  bool nullable = false;
  for (auto& then : Case.FThenExpressions) {
    PrepareExpression(*then, Context);
    const TBdxDataType* branch = then->FDataType;
    // A NULL literal branch only makes the result nullable and plays no part in the type. THEN 1
    // ELSE NULL gives a nullable integer.
    if (branch->ColumnType() == ctNull) {
      nullable = true;
      continue;
    }
    nullable = nullable || branch->Nullable();
    if (!type) {
      type = branch;
      continue;
    }
    const TBdxDataType* super = TBdxDataType::GetSuperType(type, branch);
    // Branches without a common super type raise 44.
    if (!super) throw EBdxEngine(44, Utf8(type->SqlName() + u"->" + branch->SqlName()));
    type = WideEnough(super, type, branch);
  }
  // When every branch is a NULL literal, the CASE has the null type.
  if (!type) type = GetNullType();
  Case.FDataType = nullable ? type->GetNullableType(true) : type;
}

void CalculateCase(TBdxSqlCaseOperation& Case, TBdxDataValue& Value,
                   TBdxRelationIdxSet& Relations) {
  // The first WHEN that evaluates to True wins; False and Unknown both go on to the next. Later
  // conditions are not evaluated, so their columns are not added to Relations.
  size_t branch = 0;
  while (branch < Case.FWhenConditions.size() &&
         EvaluateSearchCondition(*Case.FWhenConditions[branch], Relations) != TBdxTruth::True) {
    ++branch;
  }
  // No WHEN matched and there is no ELSE: 161, an expression without a value.
  if (branch >= Case.FThenExpressions.size()) throw EBdxEngine(161);
  TBdxExpression& then = *Case.FThenExpressions[branch];
  TBdxDataValue result;
  CalculateExpression(then, result, Relations);
  Value.InitValue();
  // A branch whose type object is the CASE's own is moved as it is. Every other branch is
  // converted into the CASE type.
  if (then.FDataType == Case.FDataType) {
    Value = std::move(result);
    return;
  }
  TBdxDataType::Convert(result, then.FDataType, Value, Case.FDataType, true);
}

// --- CAST target types --------------------------------------------------------------------

const TBdxDataType* SqlDefinitionType(const TBdxSqlColumnDefinition& Definition) {
  // Types left unspecified get defaults: strings 255 characters, DOUBLE precision 2, and TIME
  // precision 4 whenever the given one lies outside 1..4. AUTOINC gives a non-nullable record id.
  // NONE and RELATION cannot be a target and raise 44.
  const bool nullable = Definition.FMayBeNull;
  const int16_t code = GetBdxType(Definition.FSqlType);
  switch (Definition.FSqlType) {
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      return GetStringType(code, Definition.FSize > 0 ? Definition.FSize : 255,
                           Definition.FStringParam, nullable, 6);
    case sqlLongVarChar:
    case sqlLongVarWChar:
      return GetStringType(code, 0, Definition.FStringParam, nullable, 6);
    case sqlDouble:
      return GetFloatType(Definition.FPrecision > 0 ? Definition.FPrecision : 2, nullable, 6);
    case sqlTime:
      return GetDateTimeType(
          ctTime,
          Definition.FPrecision >= 1 && Definition.FPrecision <= 4 ? Definition.FPrecision : 4,
          nullable, 6);
    case sqlEnum:
      return GetEnumType(SplitAtCommas(Definition.FStringParam), 0, nullable, 6);
    case sqlLongVarBinary:
      return GetBinaryType(Definition.FSize, nullable, 6);
    case sqlAutoInc:
      return GetDataType(ctRecordId, false, 6);
    case sqlNone:
    case sqlRelation:
      throw EBdxEngine(44, Utf8(u"->" + GetSqlTypeName(Definition.FSqlType)));
    default:
      return GetDataType(code, nullable, 6);
  }
}

}  // namespace brindex
