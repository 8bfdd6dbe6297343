// Reads CSV text as RFC 4180 describes it: fields separated by ",", records by CRLF (a
// bare LF is accepted too), fields in double quotes may hold commas, line breaks and
// doubled quotes. A quoted empty field is an empty text; an empty unquoted field is NULL.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace bdxsql {

using TCsvRecord = std::vector<std::optional<std::string>>;

class TCsvReader {
 public:
  explicit TCsvReader(std::istream& In) : FIn(In) {}
  // The next record; false at the end of the input. Raises std::runtime_error for a
  // quote that is never closed or text after a closing quote.
  bool Next(TCsvRecord& Record);
  // The line where the last record began (1-based).
  int64_t Line() const { return FRecordLine; }

 private:
  std::istream& FIn;
  int64_t FLine = 1;
  int64_t FRecordLine = 0;
};

}  // namespace bdxsql
