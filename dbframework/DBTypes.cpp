// Conversions of the framework's shared types.
#include "DBTypes.h"

#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

namespace dbframework {

bool IsBlobType(TFieldType Type) {
  // These are the types whose values live in blob storage rather than in the record buffer.
  switch (Type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

const char* FieldTypeName(TFieldType Type) {
  static const char* const kNames[] = {
      "Unknown",  "String",     "SmallInt",      "Integer",     "Word",      "Boolean",
      "Float",    "Currency",   "BCD",           "Date",        "Time",      "DateTime",
      "Bytes",    "VarBytes",   "AutoInc",       "Blob",        "Memo",      "Graphic",
      "FmtMemo",  "ParadoxOle", "DBaseOle",      "TypedBinary", "FixedChar", "WideString",
      "LargeInt", "Guid",       "FixedWideChar", "WideMemo",    "Byte"};
  size_t index = static_cast<size_t>(Type);
  // The table follows the enum order, and any index outside it gives "Unknown".
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

int32_t DateTimeToDateData(TDateTime Value) {
  // The fraction is dropped and the day shifted, so 0 (1899-12-30) gives 693594 and -1.25 gives
  // 693593.
  return static_cast<int32_t>(std::trunc(Value.Value)) + kDateDelta;
}

TDateTime DateDataToDateTime(int32_t Days) {
  return TDateTime{static_cast<double>(Days - kDateDelta)};
}

int32_t DateTimeToTimeData(TDateTime Value) {
  // The fraction is taken as a magnitude, so -1.25 gives a time of 0.25 day, the same as 1.25.
  double fraction = std::fabs(Value.Value - std::trunc(Value.Value));
  // Rounding can reach a full day, for example a fraction of 0.9999999999 rounds to 86 400 000 ms;
  // the modulo turns that into 0.
  return static_cast<int32_t>(std::llround(fraction * 86'400'000.0)) % 86'400'000;
}

TDateTime TimeDataToDateTime(int32_t Milliseconds) {
  return TDateTime{Milliseconds / 86'400'000.0};
}

double DateTimeToTimeStampData(TDateTime Value) {
  // The day number times a day's milliseconds plus the milliseconds of the day; -1.25 gives 693593
  // * 86 400 000 + 21 600 000.
  return static_cast<double>(DateTimeToDateData(Value)) * 86'400'000.0 + DateTimeToTimeData(Value);
}

TDateTime TimeStampDataToDateTime(double Milliseconds) {
  double days = std::floor(Milliseconds / 86'400'000.0);
  double time = Milliseconds - days * 86'400'000.0;
  double date = days - kDateDelta;
  // Reverses that sum; the stamp of -1.25 gives days 693593, time 21 600 000 and date -1, and
  // since the date is negative the time is subtracted, giving -1.25 again.
  return TDateTime{date >= 0 ? date + time / 86'400'000.0 : date - time / 86'400'000.0};
}

namespace {

// Civil date of a day count with 1970-01-01 as day 0.
void CivilFromDays(int64_t Days, int& Year, int& Month, int& Day) {
  // Shifts the count to start on 0000-03-01, so each year runs March to February and the leap day
  // falls at its end.
  Days += 719468;
  // Floors the division for negative counts; one era is 400 years of 146097 days.
  int64_t era = (Days >= 0 ? Days : Days - 146096) / 146097;
  int64_t dayOfEra = Days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  Day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // year and add 1 in the line below.
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Year = static_cast<int>(yearOfEra + era * 400 + (Month <= 2 ? 1 : 0));
}

}  // namespace

std::u16string DateTimeToText(TDateTime Value, TFieldType Type) {
  char text[40] = "";
  // 25569 is the TDateTime of 1970-01-01, so 25569 gives day 0, which CivilFromDays turns into
  // 1970-01-01.
  int64_t days = static_cast<int64_t>(std::trunc(Value.Value)) - 25569;  // 1899-12-30 → 1970
  int32_t ms = DateTimeToTimeData(Value);
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  int h = ms / 3'600'000, n = ms / 60'000 % 60, s = ms / 1000 % 60;
  // ftTime gives only the time; ftDate or an exact midnight gives only the date.
  if (Type == ftTime)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  else if (Type == ftDate || ms == 0)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, h, n, s);
  return Latin1ToText(text);
}

std::u16string VarToText(const TVariant& Value) {
  struct Visitor {
    std::u16string operator()(std::monostate) const { return {}; }
    std::u16string operator()(bool v) const { return v ? u"True" : u"False"; }
    std::u16string operator()(int32_t v) const { return Latin1ToText(std::to_string(v)); }
    std::u16string operator()(int64_t v) const { return Latin1ToText(std::to_string(v)); }
    std::u16string operator()(double v) const {
      char text[40];
      // Fifteen significant digits, so 0.1 prints as "0.1" rather than its full binary expansion.
      std::snprintf(text, sizeof text, "%.15g", v);
      return Latin1ToText(text);
    }
    std::u16string operator()(TDateTime v) const { return DateTimeToText(v, ftDateTime); }
    std::u16string operator()(const std::u16string& v) const { return v; }
    std::u16string operator()(const std::string& v) const { return Latin1ToText(v); }
    // Each byte becomes one UTF-16 unit, as in Latin-1.
    std::u16string operator()(const TBytes& v) const {
      return Latin1ToText(
          std::string_view(reinterpret_cast<const char*>(v.Data.data()), v.Data.size()));
    }
  };
  return std::visit(Visitor{}, Value);
}

std::string ToUtf8(std::u16string_view Text) {
  std::string result;
  icu::UnicodeString(Text.data(), static_cast<int32_t>(Text.size())).toUTF8String(result);
  return result;
}

std::u16string FromUtf8(std::string_view Text) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(Text.data(), static_cast<int32_t>(Text.size())));
  // Copies the ICU buffer into a std::u16string of the same length.
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

std::u16string Latin1ToText(std::string_view Bytes) {
  std::u16string text(Bytes.size(), u'\0');
  // Going through unsigned char maps 0xE9 to U+00E9 instead of sign-extending it.
  for (size_t i = 0; i < Bytes.size(); ++i) text[i] = static_cast<unsigned char>(Bytes[i]);
  return text;
}

std::string TextToLatin1(std::u16string_view Text) {
  std::string bytes(Text.size(), '\0');
  for (size_t i = 0; i < Text.size(); ++i)
    bytes[i] = Text[i] < 256 ? static_cast<char>(Text[i]) : '?';
  return bytes;
}

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    // Only ASCII letters are folded; bytes of 0x80 and above must match exactly.
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace dbframework
