// Dates, times and time stamps: packing, day numbers, parsing, text and display forms,
// numbers and comparison.
#include <gtest/gtest.h>

#include "BdxData.h"
#include "BdxDataTypes.h"
#include "BdxDateTime.h"
#include "BdxError.h"
#include "qwText.h"

namespace brindex {
namespace {

TEST(BdxDateTime, PackedDatesAndDayNumbers) {
  EXPECT_EQ(EncodePackedDate(2018, 11, 26), 1033594);
  EXPECT_EQ(FormatPackedDate(1033594), "26.11.2018");
  // Day 1 is 1 January of year 0. Year 0 is a leap year, so 31 December is day 366 and 0001-01-01
  // is day 367. Worked: year 4 starts at day 367 + 3 × 365 = 1462, and adding 31 + 29 days gives 1
  // March = 1522.
  const std::tuple<int, int, int, int64_t> days[] = {
      {0, 1, 1, 1}, {0, 12, 31, 366}, {1, 1, 1, 367}, {4, 3, 1, 1522}, {1900, 3, 1, 694021}};
  for (auto [y, m, d, number] : days) {
    EXPECT_EQ(PackedDateToDayNumber(EncodePackedDate(y, m, d)), number)
        << y << "-" << m << "-" << d;
    EXPECT_EQ(DayNumberToPackedDate(number), EncodePackedDate(y, m, d));
  }
  // Packed date 0 and day 0 map to each other, so an empty date survives the round trip both ways.
  EXPECT_EQ(PackedDateToDayNumber(0), 0);
  // Steps of 997 days sample about ten thousand years of round trips without testing every day.
  for (int64_t n = 1; n < 3652000; n += 997) {
    EXPECT_EQ(PackedDateToDayNumber(DayNumberToPackedDate(n)), n);
  }
  EXPECT_EQ(DayNumberToPackedDate(0), 0);
}

TEST(BdxDateTime, DateInput) {
  // Two-digit years are expanded (25 → 2025, 45 → 1945). Dotted day-month, slashed month/day and
  // ISO order are all read. An empty result means parsing failed: an invalid day or month, a
  // five-digit or negative year, trailing text, a missing year or a three-digit day.
  const std::pair<const char*, const char*> cases[] = {
      {"3.4.25", "03.04.2025"},
      {"3.4.45", "03.04.1945"},
      {"26.11.2018", "26.11.2018"},
      {"11/26/2018", "26.11.2018"},
      {"2018-11-26", "26.11.2018"},
      {"29.2.2020", "29.02.2020"},
      {"1.1.0000", "01.01.0000"},
      {"31.4.2020", ""},
      {"29.2.2021", ""},
      {"0.1.2020", ""},
      {"32.1.2020", ""},
      {"1.13.2020", ""},
      {"1.1.10000", ""},
      {"1.1.2020x", ""},
      {"1.1", ""},
      {"", ""},
      {"1.1.-20", ""},
      {"001.1.2020", ""},
  };
  for (auto [text, expected] : cases) {
    int32_t packed = 0;
    bool ok = ParsePackedDate(text, packed);
    EXPECT_EQ(ok ? FormatPackedDate(packed) : "", expected) << text;
  }
  const TBdxDataType* date = GetDataType(ctDate, true, 6);
  TBdxDataValue v;
  // ConvertFromString reports a bad date as an EConvertError that quotes the input.
  try {
    date->ConvertFromString(v, u"31.4.2020");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"31.4.2020\" is not a valid date");
  }
}

TEST(BdxDateTime, TimeInputAndOutput) {
  // 12 PM is noon and 12 AM is 00. 13 PM and 0 AM are rejected, and AM/PM must follow a space.
  // 24:00 is accepted but 24:01 is not. The fraction digits are read as a millisecond count, so
  // ".45" gives 045 and a four-digit fraction is rejected.
  const std::pair<const char*, const char*> cases[] = {
      {"12:30 PM", "12:30:00.000"},
      {"12:30 am", "00:30:00.000"},
      {"1 PM", "13:00:00.000"},
      {"24:00", "24:00:00.000"},
      {"24:01", ""},
      {"13 PM", ""},
      {"0 AM", ""},
      {"23:59:59.999", "23:59:59.999"},
      {"1:2:3.45", "01:02:03.045"},
      {"12:60", ""},
      {"7", "07:00:00.000"},
      {"7:", ""},
      {"1:00:00.1000", ""},
      {"12:30PM", ""},
  };
  for (auto [text, expected] : cases) {
    int64_t ticks = 0;
    bool ok = ParseTimeTicks(text, ticks);
    EXPECT_EQ(ok ? FormatTimeTicks(ticks, 4) : "", expected) << text;
  }
  // Seconds are scaled to milliseconds and then to ticks, the unit ParseTimeTicks produces.
  int64_t ticks = (18 * 3600 + 39 * 60 + 12) * 1000 * kTicksPerMillisecond;
  // Precisions 1 to 4 print hours, then minutes, seconds and milliseconds.
  const char* byPrecision[] = {"18", "18:39", "18:39:12", "18:39:12.000"};
  for (int precision = 1; precision <= 4; ++precision) {
    EXPECT_EQ(FormatTimeTicks(ticks, precision), byPrecision[precision - 1]);
  }
}

TEST(BdxDateTime, DisplayStyles) {
  int32_t date = EncodePackedDate(2018, 11, 6);
  int64_t ticks =
      (13 * 3600 + 5 * 60 + 7) * 1000 * kTicksPerMillisecond + 42 * kTicksPerMillisecond;
  struct Case {
    int dateStyle, timeStyle;
    const char* date;
    const char* time;  // precision 4
    const char* stamp;
  };
  const Case cases[] = {
      {0, 0, "06.11.2018", "13:05:07.042", "06.11.2018_13:05:07.042"},
      {1, 1, "6.11.18", "13:05:07,042", "6.11.18 13:05:07,042"},
      {2, 2, "11/6/18", "1:05:07.042 pm", "11/6/18 1:05:07.042 pm"},
      {3, 3, "2018-11-06", "13:05:07.042", "2018-11-06 13:05:07.042"},
  };
  for (const Case& c : cases) {
    // The styles are process-wide globals that the display functions read.
    BdxDateStyle = c.dateStyle;
    BdxTimeStyle = c.timeStyle;
    EXPECT_EQ(DisplayDate(date), c.date);
    EXPECT_EQ(DisplayTime(ticks, 4), c.time);
    // DisplayTimeStamp takes milliseconds, not ticks, for the time part. Style 0 joins date and
    // time with '_', and the other styles use a space.
    EXPECT_EQ(DisplayTimeStamp(date, static_cast<int32_t>(ticks / kTicksPerMillisecond), 4),
              c.stamp);
  }
  EXPECT_EQ(DisplayTime(ticks, 2), "13:05");
  // Day 1, 0000-01-01, displays as empty text.
  EXPECT_EQ(DisplayDate(EncodePackedDate(0, 1, 1)), "");
  // Both globals are left at 3 so later tests see the same styles whatever the loop last set.
  BdxDateStyle = 3;
  BdxTimeStyle = 3;
}

TEST(TBdxDateTimeType, NumbersConversionsAndComparison) {
  const TBdxDataType* date = GetDataType(ctDate, true, 6);
  const TBdxDataType* time = GetDateTimeType(ctTime, 2, true, 6);
  const TBdxDataType* stamp = GetDataType(ctTimeStamp, true, 6);
  const TBdxDataType* integer = GetDataType(ctInteger, true, 6);
  TBdxDataValue d, t, s, n;
  date->ConvertFromString(d, u"2018-11-26");
  // GetInteger on a date returns the day number, not the packed form.
  EXPECT_EQ(date->GetInteger(d), PackedDateToDayNumber(1033594));
  time->ConvertFromString(t, u"18:39:12");
  EXPECT_EQ(time->GetInteger(t), 18 * 60 + 39) << "minutes, stored as minutes";
  EXPECT_EQ(time->ConvertToString(t), u"18:39");
  stamp->ConvertFromString(s, u"26.11.2018_18:39:12.522");
  EXPECT_EQ(stamp->ConvertToString(s), u"26.11.2018_18:39:12.522");
  // 18:39:12.522 is 67152522 ms. The double is the day number plus that fraction of 86400000.
  EXPECT_DOUBLE_EQ(stamp->GetDouble(s), PackedDateToDayNumber(1033594) + 67152522.0 / 86400000);

  TBdxDataValue fromTime;
  // The converted stamp gets date part 545, and its millisecond field holds the minutes-only time.
  TBdxDataType::Convert(t, time, fromTime, stamp, false);
  EXPECT_EQ(stamp->GetTimeStamp(fromTime), (TBdxTimeStamp{545, (18 * 60 + 39) * 60000}));
  TBdxDataValue fromStamp;
  TBdxDataType::Convert(s, stamp, fromStamp, date, false);
  EXPECT_EQ(date->GetDate(fromStamp), 1033594);
  // Integer to date is allowed only explicitly. 367 then becomes 01.01.0001, matching the
  // day-number table.
  EXPECT_FALSE(TBdxDataType::CanConvert(integer, date, false));
  integer->SetInteger(n, 367);
  TBdxDataType::Convert(n, integer, fromStamp, date, true);
  EXPECT_EQ(date->ConvertToString(fromStamp), u"01.01.0001");

  // A date compares as midnight of that day, so it sorts before any later time on the same day.
  EXPECT_EQ(TBdxDataType::Compare(d, date, s, stamp), kCompareLess) << "midnight before 18:39";
  EXPECT_EQ(TBdxDataType::Compare(s, stamp, d, date), kCompareGreater);
  TBdxDataValue bad;
  // 86400000 ms is a full day, outside the time-of-day range. Compare checks its precondition
  // rather than normalizing the value.
  stamp->SetTimeStamp(bad, {1033594, 86400000});
  EXPECT_THROW(TBdxDataType::Compare(bad, stamp, s, stamp), EqwPreconditionFailed);

  // Date arithmetic: date + days, date - date.
  TBdxDataValue later, diff;
  integer->SetInteger(n, 10);
  // Adding days crosses a month: 26.11 + 10 = 06.12. Subtracting two dates gives an integer day
  // count in the type returned for date minus date.
  TBdxDataType::Calculate(dboPlus, d, date, n, integer, later);
  EXPECT_EQ(date->ConvertToString(later), u"06.12.2018");
  TBdxDataType::Calculate(dboMinus, later, date, d, date, diff);
  EXPECT_EQ(TBdxDataType::GetResultDataType(dboMinus, date, date)->GetInteger(diff), 10);

  // Invalid times and time stamps raise EConvertError with a message naming the kind of value.
  for (auto [type, text, message] :
       {std::tuple{time, u"24:01", "\"24:01\" is not a valid time"},
        std::tuple{stamp, u"26.11.2018_25:00", "\"26.11.2018_25:00\" is not a valid time stamp"}}) {
    TBdxDataValue v;
    try {
      type->ConvertFromString(v, text);
      ADD_FAILURE() << message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace brindex
