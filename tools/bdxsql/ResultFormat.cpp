// Value formatting and the table, CSV and TSV writers.
#include "ResultFormat.h"

#include <charconv>

#include "BdxDataTypes.h"
#include "BdxDateTime.h"
#include "qwText.h"

using namespace brindex;

namespace bdxsql {

namespace {

// For example, 7 becomes "07", while 123 stays "123".
std::string TwoDigits(int Value) {
  std::string text = std::to_string(Value);
  return text.size() < 2 ? "0" + text : text;
}

// The year is padded to four digits: year 33 gives "0033-..."; month and day are padded to two.
std::string IsoDate(int32_t Packed) {
  int year = 0, month = 0, day = 0;
  DecodePackedDate(Packed, year, month, day);
  std::string yearText = std::to_string(year);
  if (yearText.size() < 4) yearText = std::string(4 - yearText.size(), '0') + yearText;
  return yearText + "-" + TwoDigits(month) + "-" + TwoDigits(day);
}

// Milliseconds of the day as hh:mm:ss, with .zzz when there are milliseconds.
std::string IsoTime(int64_t Milliseconds) {
  // For example, 3723004 ms gives 3723 seconds, which prints as "01:02:03", and 4 ms adds ".004".
  // Hours are not wrapped at 24.
  int64_t seconds = Milliseconds / 1000;
  std::string text = TwoDigits(static_cast<int>(seconds / 3600)) + ":" +
                     TwoDigits(static_cast<int>(seconds / 60 % 60)) + ":" +
                     TwoDigits(static_cast<int>(seconds % 60));
  if (int64_t millis = Milliseconds % 1000; millis != 0) {
    std::string digits = std::to_string(millis);
    text += '.';
    // The padding keeps three places: 45 ms gives ".045".
    text.append(3 - digits.size(), '0');
    text += digits;
  }
  return text;
}

std::string ShortestDouble(double Value) {
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back as the same double, such as
  // "0.1". If the buffer is too small, to_string is used instead, with its fixed six decimals.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, Value);
  if (error != std::errc()) return std::to_string(Value);
  return std::string(buffer, end);
}

bool IsNumeric(int16_t ColumnType) {
  // ctBoolean is ruled out before IsIntegerCode is asked, so true/false columns stay left-aligned
  // in the table.
  return ColumnType != ctBoolean &&
         (ColumnType == ctFloat || TBdxNumericType::IsIntegerCode(ColumnType));
}

}  // namespace

// Memo and blob columns are NULL when their block index is 0; IsNull is only asked for the other
// types. Read failures throw the services' last error.
std::optional<std::string> FormatValue(TBdxRelation& Relation, const uint8_t* Record, int FieldNo) {
  const int16_t type = Relation.GetColumnDef(FieldNo).ColumnType();
  if (type == ctMemo || type == ctWideMemo || type == ctBlob) {
    if (Relation.GetBlockIdx(Record, FieldNo) == 0) return std::nullopt;
    if (type == ctBlob) {
      std::string bytes;
      if (Relation.ReadBlobData(Record, FieldNo, bytes) < 0)
        throw Relation.Services().CreateLastErrorExc();
      static const char* digits = "0123456789abcdef";
      std::string hex;
      for (unsigned char c : bytes) {
        // Each byte becomes two lowercase hex digits, so the bytes 0x0A 0xFF give "0aff".
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      return hex;
    }
    std::u16string text;
    if (Relation.ReadMemoText(Record, FieldNo, text) < 0)
      throw Relation.Services().CreateLastErrorExc();
    return Utf16ToUtf8(text);
  }
  if (Relation.IsNull(Record, FieldNo)) return std::nullopt;
  switch (type) {
    case ctBoolean: {
      bool value = false;
      Relation.GetBoolean(Record, FieldNo, value);
      return value ? "true" : "false";
    }
    case ctFloat: {
      double value = 0;
      Relation.GetDouble(Record, FieldNo, value);
      return ShortestDouble(value);
    }
    case ctSmallInt:
    case ctByte:
    case ctInteger:
    case ctBigInt:
    case ctRecordId:
    case ctLink: {
      int64_t value = 0;
      Relation.GetInt64(Record, FieldNo, value);
      return std::to_string(value);
    }
    case ctDate: {
      TBdxDataValue value;
      Relation.GetValue(Record, FieldNo, value);
      // The date comes from the column's data type as a packed value, which IsoDate unpacks.
      return IsoDate(Relation.GetDataType(FieldNo)->GetDate(value));
    }
    case ctTime: {
      int64_t ticks = 0;
      Relation.GetTicks(Record, FieldNo, ticks);
      // Ticks divided by 10000 give the milliseconds that IsoTime takes.
      return IsoTime(ticks / 10000);
    }
    case ctTimeStamp: {
      TBdxTimeStamp stamp;
      Relation.GetTimeStamp(Record, FieldNo, stamp);
      // The stamp's Time is passed to IsoTime as it is, as milliseconds of the day.
      return IsoDate(stamp.Date) + " " + IsoTime(stamp.Time);
    }
    default:
      return Utf16ToUtf8(Relation.GetAsStringW(Record, FieldNo));
  }
}

std::string CsvField(const std::optional<std::string>& Value) {
  // NULL is an empty unquoted field. An empty text falls through to the quoting and becomes "".
  if (!Value) return {};
  if (!Value->empty() && Value->find_first_of(",\"\r\n") == std::string::npos) return *Value;
  std::string quoted = "\"";
  for (char c : *Value) {
    // Each quote is doubled: say "hi" becomes "say ""hi""" once it is wrapped in quotes.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

size_t DisplayWidth(const std::string& Text) {
  size_t width = 0;
  for (unsigned char c : Text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

// CSV and TSV rows are written as they are read. The table form first buffers every row, because
// column widths depend on all values. The returned count is the number of records read, printed or
// not.
int64_t TResultPrinter::Print(TBdxRelation& Relation, std::ostream& Out) {
  const int columns = Relation.GetColumnCount();
  std::vector<std::string> titles;
  for (int fieldNo = 1; fieldNo <= columns; ++fieldNo)
    titles.push_back(Utf16ToUtf8(Relation.GetFieldName(fieldNo)));
  std::vector<uint8_t> record(static_cast<size_t>(Relation.GetRecordSize()));
  std::vector<std::vector<std::optional<std::string>>> rows;
  int64_t count = 0;
  // CSV fields go through CsvField and lines end in CRLF. In TSV, NULL is written as nothing and
  // lines end in LF.
  auto writeSeparated = [&](const std::vector<std::optional<std::string>>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) Out << (FMode == TOutputMode::Csv ? ',' : '\t');
      if (FMode == TOutputMode::Csv) {
        Out << CsvField(values[i]);
      } else if (values[i]) {
        // Tabs and line breaks inside a value would break the line structure.
        for (char c : *values[i]) Out << (c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
      }
    }
    Out << (FMode == TOutputMode::Csv ? "\r\n" : "\n");
  };
  // The table form writes its titles later, once the widths are known.
  if (FHeader && FMode != TOutputMode::Table) {
    std::vector<std::optional<std::string>> header(titles.begin(), titles.end());
    writeSeparated(header);
  }
  int32_t recNo = Relation.GetFirstRecordNo();
  for (; recNo > 0; recNo = Relation.GetNextRecordNo(recNo)) {
    if (Relation.ReadRecord(recNo, record.data()) < 0)
      throw Relation.Services().CreateLastErrorExc();
    std::vector<std::optional<std::string>> values;
    for (int fieldNo = 1; fieldNo <= columns; ++fieldNo)
      values.push_back(FormatValue(Relation, record.data(), fieldNo));
    ++count;
    if (FMode == TOutputMode::Table)
      rows.push_back(std::move(values));
    else
      writeSeparated(values);
  }
  // The walk ends on a record number of 0 or a negative code; -19 ends it without an error, and
  // any other negative code throws.
  if (recNo < 0 && recNo != -19) throw Relation.Services().CreateLastErrorExc();
  if (FMode != TOutputMode::Table) return count;

  // The table: every column as wide as its widest value; numbers to the right. A line
  // break inside a value is shown as a space.
  std::vector<size_t> widths(static_cast<size_t>(columns), 0);
  std::vector<bool> right(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    right[c] = IsNumeric(Relation.GetColumnDef(c + 1).ColumnType());
    // Titles take part in the widths only when they are shown.
    if (FHeader) widths[c] = DisplayWidth(titles[c]);
  }
  for (auto& row : rows)
    for (int c = 0; c < columns; ++c) {
      // In the table, NULL shows as "NULL" and counts toward the column width.
      if (!row[c]) row[c] = "NULL";
      std::string& text = *row[c];
      for (char& ch : text)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
      widths[c] = std::max(widths[c], DisplayWidth(text));
    }
  auto writeRow = [&](const std::vector<std::string>& cells, bool alignRight) {
    for (int c = 0; c < columns; ++c) {
      if (c > 0) Out << " | ";
      // widths[c] is at least the width of every cell, so the pad size cannot go below zero.
      std::string pad(widths[c] - DisplayWidth(cells[c]), ' ');
      bool last = c + 1 == columns;
      if (alignRight && right[c])
        Out << pad << cells[c];
      else
        Out << cells[c] << (last ? "" : pad);
    }
    Out << "\n";
  };
  if (FHeader) {
    // Titles are always left-aligned, even over numeric columns.
    writeRow(titles, false);
    // The rule under the titles joins dashes with "-+-", which lines up with the " | " between
    // cells.
    for (int c = 0; c < columns; ++c) Out << (c > 0 ? "-+-" : "") << std::string(widths[c], '-');
    Out << "\n";
  }
  for (auto& row : rows) {
    std::vector<std::string> cells;
    for (auto& value : row) cells.push_back(*value);
    writeRow(cells, true);
  }
  Out << "(" << count << (count == 1 ? " row)" : " rows)") << "\n";
  return count;
}

}  // namespace bdxsql
