// Packed dates, day numbers, time ticks and their text forms.
#include "BdxDateTime.h"

#include <langinfo.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace brindex {

// Read with load() on each display call. Styles 0 to 3 pick the built-in patterns in DisplayDate
// and TimePattern; any other value uses the C locale's formats from nl_langinfo.
std::atomic<int> BdxDateStyle{3};
std::atomic<int> BdxTimeStyle{3};

namespace {

// Days in the months before month m, indexed 1 to 12 with index 0 unused; March gives 59. The leap
// day is added separately by DayNumber.
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Counts the leap years from year 0 to year-1, with year 0 counted as leap. For year 2001, y is
// 2000, giving 500 - 20 + 5 + 1 = 486.
int64_t LeapYearsBefore(int64_t year) {
  if (year <= 0) return 0;
  int64_t y = year - 1;
  return y / 4 - y / 100 + y / 400 + 1;  // + 1: year 0
}

// Day 1 is 1 January of year 0. Year 0 has 366 days, so 1 January of year 1 is 1 + 365 + 1 = 367.
// Month must be 1 to 12 because it indexes kDaysBeforeMonth.
int64_t DayNumber(int year, int month, int day) {
  int64_t days = kDaysBeforeMonth[month] + (month > 2 && IsLeapYear(year) ? 1 : 0);
  return LeapYearsBefore(year) + int64_t{year} * 365 + days + day;
}

// Splits "12:30" style text into unsigned numbers; false on anything else.
bool ReadNumber(std::string_view text, size_t& pos, int maxDigits, int& value, int* digits) {
  // Reads at most maxDigits digits. It fails on zero digits, and also when another digit follows
  // the limit. digits is set even when it fails.
  size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
         static_cast<int>(pos - start) < maxDigits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (digits) *digits = static_cast<int>(pos - start);
  if (pos == start) return false;
  // More digits than allowed make the text invalid.
  return !(pos < text.size() && text[pos] >= '0' && text[pos] <= '9');
}

std::string Pad(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

struct Clock {
  int hour, minute, second, millisecond;
};

// Negative ticks count as 0. Hours are not wrapped, so a full day's ticks give hour 24.
Clock SplitTicks(int64_t ticks) {
  if (ticks < 0) ticks = 0;
  int64_t ms = ticks / kTicksPerMillisecond;
  return {static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
          static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
}

// Formats a pattern of d, dd, m, mm, yy, yyyy, h, hh, nn, ss, zzz and am/pm; other
// characters are copied.
std::string FormatPattern(std::string_view pattern, int year, int month, int day, Clock clock) {
  // In twelve-hour form, hour 0 prints as 12 and hour 13 as 1. The am/pm text is still chosen from
  // the 24-hour clock.
  bool twelveHour = pattern.find("am/pm") != pattern.npos;
  int hour = clock.hour;
  if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
  std::string out;
  size_t i = 0;
  // Longer tokens are tried before their prefixes, so "yyyy" wins over "yy". Minutes use "nn",
  // because "m" and "mm" always mean the month.
  auto starts = [&](const char* token) { return pattern.substr(i).rfind(token, 0) == 0; };
  while (i < pattern.size()) {
    if (starts("yyyy"))
      out += Pad(year, 4), i += 4;
    else if (starts("yy"))
      out += Pad(year % 100, 2), i += 2;
    else if (starts("mm"))
      out += Pad(month, 2), i += 2;
    else if (starts("m"))
      out += std::to_string(month), i += 1;
    else if (starts("dd"))
      out += Pad(day, 2), i += 2;
    else if (starts("d"))
      out += std::to_string(day), i += 1;
    else if (starts("hh"))
      out += Pad(hour, 2), i += 2;
    else if (starts("h"))
      out += std::to_string(hour), i += 1;
    else if (starts("nn"))
      out += Pad(clock.minute, 2), i += 2;
    else if (starts("ss"))
      out += Pad(clock.second, 2), i += 2;
    else if (starts("zzz"))
      out += Pad(clock.millisecond, 3), i += 3;
    else if (starts("am/pm"))
      out += clock.hour < 12 ? "am" : "pm", i += 5;
    else
      out += pattern[i++];
  }
  return out;
}

std::string SystemFormat(const char* format, int year, int month, int day, Clock clock) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = clock.hour;
  tm.tm_min = clock.minute;
  tm.tm_sec = clock.second;
  char buffer[128];
  // strftime returns 0 when the text does not fit in 128 bytes, so the result is then empty. Only
  // the date and clock fields of tm are filled in.
  size_t length = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, length);
}

const char* TimePattern(int style, int precision) {
  static const char* const patterns[4][4] = {
      {"hh", "hh:nn", "hh:nn:ss", "hh:nn:ss.zzz"},
      {"h", "h:nn", "h:nn:ss", "h:nn:ss,zzz"},
      {"h am/pm", "h:nn am/pm", "h:nn:ss am/pm", "h:nn:ss.zzz am/pm"},
      {"h", "h:nn", "h:nn:ss", "h:nn:ss.zzz"},
  };
  // Precision is clamped to 1 to 4: hours, then minutes, then seconds, then milliseconds. The
  // callers keep style within 0 to 3.
  if (precision < 1) precision = 1;
  if (precision > 4) precision = 4;
  return patterns[style][precision - 1];
}

}  // namespace

int32_t EncodePackedDate(int Year, int Month, int Day) {
  // Day takes the low 5 bits and month the next 4, with year above them. Year Y, month 3, day 15
  // packs to Y*512 + 111.
  return Year * 512 + Month * 32 + Day;
}

void DecodePackedDate(int32_t Packed, int& Year, int& Month, int& Day) {
  Year = Packed >> 9;
  // Four bits can hold 0 or 13 to 15 from a corrupt value, so callers must not index month tables
  // with it unchecked.
  Month = (Packed >> 5) & 15;
  Day = Packed & 31;
}

bool IsLeapYear(int Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInMonth(int Year, int Month) {
  static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : days[Month];
}

bool IsValidDate(int Year, int Month, int Day) {
  return Year >= 0 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
         Day <= DaysInMonth(Year, Month);
}

int64_t PackedDateToDayNumber(int32_t Packed) {
  // Packed 0 maps to day 0, the value that DayNumberToPackedDate returns for out-of-range input.
  if (Packed == 0) return 0;
  int year, month, day;
  DecodePackedDate(Packed, year, month, day);
  if (month < 1 || month > 12) month = month < 1 ? 1 : 12;  // corrupt value: stay in table
  return DayNumber(year, month, day);
}

int32_t DayNumberToPackedDate(int64_t DayNumber) {
  // Outside day 1 to 31 December 9999, the result is 0.
  if (DayNumber < 1 || DayNumber > ::brindex::DayNumber(9999, 12, 31)) return 0;
  // 400 years hold 146097 days, so this estimate is close to the year. The two loops then correct
  // it in either direction. Day 367 estimates year 1, and 1 January of year 1 is day 367, so no
  // step is needed.
  int year = static_cast<int>((DayNumber - 1) * 400 / 146097);
  while (year > 0 && ::brindex::DayNumber(year, 1, 1) > DayNumber) --year;
  while (::brindex::DayNumber(year + 1, 1, 1) <= DayNumber) ++year;
  // Zero-based day in the year. Whole month lengths are peeled off it below.
  int dayOfYear = static_cast<int>(DayNumber - ::brindex::DayNumber(year, 1, 1));
  int month = 1;
  while (month < 12 && dayOfYear >= DaysInMonth(year, month))
    dayOfYear -= DaysInMonth(year, month++);
  return EncodePackedDate(year, month, dayOfYear + 1);
}

std::string FormatPackedDate(int32_t Packed) {
  int year, month, day;
  DecodePackedDate(Packed, year, month, day);
  // Always dd.mm.yyyy, whatever the date style. Packed 0 prints as 00.00.0000.
  return Pad(day, 2) + "." + Pad(month, 2) + "." + Pad(year, 4);
}

std::string FormatTimeTicks(int64_t Ticks, int Precision) {
  Clock clock = SplitTicks(Ticks);
  // Uses style 0 (zero-padded, 24-hour) regardless of BdxTimeStyle, so the text can be parsed back
  // by ParseTimeTicks.
  return FormatPattern(TimePattern(0, Precision), 0, 0, 0, clock);
}

bool ParsePackedDate(std::string_view Text, int32_t& Packed) {
  // The separator fixes the order of the fields: '.' means day.month.year, '/' means
  // month/day/year, and '-' means year-month-day.
  char separator = Text.find('.') != Text.npos ? '.' : Text.find('/') != Text.npos ? '/' : '-';
  int parts[3];
  int digits[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= Text.size() || Text[pos] != separator) return false;
      ++pos;
    }
    if (!ReadNumber(Text, pos, 4, parts[i], &digits[i])) return false;
  }
  if (pos != Text.size()) return false;
  int yearIndex = separator == '-' ? 0 : 2;
  int month = separator == '.' ? parts[1] : separator == '/' ? parts[0] : parts[1];
  int day = separator == '.' ? parts[0] : separator == '/' ? parts[1] : parts[2];
  int year = parts[yearIndex];
  // A year of two digits or fewer is expanded: 29 becomes 2029 and 30 becomes 1930.
  if (digits[yearIndex] <= 2) year += year < 30 ? 2000 : 1900;
  // Day and month must have at most two digits, while the year may have up to four.
  if (digits[separator == '-' ? 1 : 0] > 2 || digits[separator == '-' ? 2 : 1] > 2) return false;
  if (!IsValidDate(year, month, day)) return false;
  Packed = EncodePackedDate(year, month, day);
  return true;
}

bool ParseTimeTicks(std::string_view Text, int64_t& Ticks) {
  // An optional " AM" / " PM" suffix, any letter case.
  int meridiem = 0;  // 1 AM, 2 PM
  // A suffix with any other letter before M is not removed, so the check for trailing text then
  // fails.
  if (Text.size() >= 3 && Text[Text.size() - 3] == ' ' &&
      (Text.back() == 'M' || Text.back() == 'm')) {
    char c = Text[Text.size() - 2];
    if (c == 'A' || c == 'a') meridiem = 1;
    if (c == 'P' || c == 'p') meridiem = 2;
    if (meridiem) Text.remove_suffix(3);
  }
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  size_t pos = 0;
  if (!ReadNumber(Text, pos, 2, hour, nullptr)) return false;
  if (pos < Text.size() && Text[pos] == ':') {
    ++pos;
    if (!ReadNumber(Text, pos, 2, minute, nullptr)) return false;
    if (pos < Text.size() && Text[pos] == ':') {
      ++pos;
      if (!ReadNumber(Text, pos, 2, second, nullptr)) return false;
      if (pos < Text.size() && Text[pos] == '.') {
        ++pos;
        // The fraction is read as a number of milliseconds, so ".5" gives 5 ms, not 500.
        if (!ReadNumber(Text, pos, 3, millisecond, nullptr)) return false;
      }
    }
  }
  if (pos != Text.size()) return false;
  if (meridiem) {
    // With AM or PM the hour must be 1 to 12. 12 AM becomes 0 and 1 PM becomes 13.
    if (hour < 1 || hour > 12) return false;
    if (meridiem == 1 && hour == 12) hour = 0;
    if (meridiem == 2 && hour != 12) hour += 12;
  }
  // Exactly 24:00:00.000 is accepted as the end of the day, giving one full day of ticks.
  bool midnight = hour == 24 && minute == 0 && second == 0 && millisecond == 0;
  if (!midnight && (hour > 23 || minute > 59 || second > 59 || millisecond > 999)) return false;
  Ticks = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 * kTicksPerMillisecond +
          int64_t{millisecond} * kTicksPerMillisecond;
  return true;
}

bool ParseTimeStamp(std::string_view Text, int32_t& Packed, int32_t& Milliseconds) {
  // The date comes before the first '_' or space. Without a time part the time stamp is midnight.
  size_t split = Text.find_first_of("_ ");
  int64_t ticks = 0;
  if (!ParsePackedDate(Text.substr(0, split), Packed)) return false;
  if (split != Text.npos && !ParseTimeTicks(Text.substr(split + 1), ticks)) return false;
  Milliseconds = static_cast<int32_t>(ticks / kTicksPerMillisecond);
  return true;
}

std::string DisplayDate(int32_t Packed) {
  int year, month, day;
  DecodePackedDate(Packed, year, month, day);
  // Year 0, which covers packed 0, displays as empty text.
  if (year == 0) return {};
  static const char* const patterns[4] = {"dd.mm.yyyy", "d.mm.yy", "m/d/yy", "yyyy-mm-dd"};
  int style = BdxDateStyle.load();
  if (style < 0 || style > 3) return SystemFormat(nl_langinfo(D_FMT), year, month, day, {});
  return FormatPattern(patterns[style], year, month, day, {});
}

std::string DisplayTime(int64_t Ticks, int Precision) {
  Clock clock = SplitTicks(Ticks);
  int style = BdxTimeStyle.load();
  if (style < 0 || style > 3) {
    // The locale form never shows milliseconds. For precision 2 or below it shows hours and
    // minutes only.
    return SystemFormat(Precision <= 2 ? "%H:%M" : nl_langinfo(T_FMT), 1900, 1, 1, clock);
  }
  return FormatPattern(TimePattern(style, Precision), 0, 0, 0, clock);
}

std::string DisplayTimeStamp(int32_t Packed, int32_t Milliseconds, int Precision) {
  // '_' joins the parts only when both styles are 0, so that output splits cleanly in
  // ParseTimeStamp.
  bool plain = BdxDateStyle.load() == 0 && BdxTimeStyle.load() == 0;
  return DisplayDate(Packed) + (plain ? "_" : " ") +
         DisplayTime(int64_t{Milliseconds} * kTicksPerMillisecond, Precision);
}

}  // namespace brindex
