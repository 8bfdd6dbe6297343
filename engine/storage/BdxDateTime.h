// Calendar and clock arithmetic of the value types: packed dates, day numbers, times in
// 100 ns units, and their text forms (the fixed forms of values and the display styles).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindex {

// A packed date is year * 512 + month * 32 + day; 0 stands for NULL.
int32_t EncodePackedDate(int Year, int Month, int Day);
void DecodePackedDate(int32_t Packed, int& Year, int& Month, int& Day);
bool IsLeapYear(int Year);  // Gregorian; year 0 is a leap year
int DaysInMonth(int Year, int Month);
bool IsValidDate(int Year, int Month, int Day);  // year 0 .. 9999

// Days counted from year 0: 0000-01-01 is day 1, 0001-01-01 is day 367; packed 0 is day 0.
int64_t PackedDateToDayNumber(int32_t Packed);
// The inverse; a day number below 1 or beyond 9999-12-31 gives 0.
int32_t DayNumberToPackedDate(int64_t DayNumber);

// Times of day in 100 ns units ("ticks").
constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerMinute = 60 * 1000 * kTicksPerMillisecond;
constexpr int64_t kMillisecondsPerDay = 86'400'000;

// Fixed text forms: "dd.mm.yyyy"; time by precision 1 "hh", 2 "hh:nn", 3 "hh:nn:ss",
// 4 "hh:nn:ss.zzz".
std::string FormatPackedDate(int32_t Packed);
std::string FormatTimeTicks(int64_t Ticks, int Precision);

// Parsers; false when the text is not valid. Dates: "d.m.y", "m/d/y" or "y-m-d", a year
// of at most two digits meaning 2000 + year below 30, else 1900 + year. Times: h[:n[:s[.z]]]
// with an optional " AM"/" PM", up to exactly 24:00:00.000.
bool ParsePackedDate(std::string_view Text, int32_t& Packed);
bool ParseTimeTicks(std::string_view Text, int64_t& Ticks);
// A date, then '_' or ' ' and a time (the time may be left out). Milliseconds result.
bool ParseTimeStamp(std::string_view Text, int32_t& Packed, int32_t& Milliseconds);

// Process-wide display styles (3 at start-up). Date styles: 0 dd.mm.yyyy, 1 d.mm.yy,
// 2 m/d/yy, 3 yyyy-mm-dd, -1 the system's short date. Time styles 0-3 and -1 (the system's).
extern std::atomic<int> BdxDateStyle;
extern std::atomic<int> BdxTimeStyle;

// Display forms under the current styles. A date of year 0 gives the empty text; a time
// stamp is date, ' ' (or '_' when both styles are 0) and time.
std::string DisplayDate(int32_t Packed);
std::string DisplayTime(int64_t Ticks, int Precision);
std::string DisplayTimeStamp(int32_t Packed, int32_t Milliseconds, int Precision);

}  // namespace brindex
