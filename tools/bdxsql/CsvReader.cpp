// The CSV reader: one pass over the characters with the quoting states of RFC 4180.
#include "CsvReader.h"

#include <stdexcept>

namespace bdxsql {

bool TCsvReader::Next(TCsvRecord& Record) {
  Record.clear();
  int c = FIn.get();
  if (c == EOF) return false;
  FRecordLine = FLine;
  std::string field;
  bool quoted = false;
  for (;;) {
    // A quote opens a quoted field only as the field's first character; a quote later in unquoted
    // text is kept as an ordinary character.
    if (c == '"' && field.empty() && !quoted) {
      quoted = true;
      // Inside quotes until a quote that is not doubled.
      for (;;) {
        c = FIn.get();
        if (c == EOF) throw std::runtime_error("unterminated quoted field");
        // Line feeds inside quotes still advance the line count, so Line() stays right for later
        // records.
        if (c == '\n') ++FLine;
        if (c == '"') {
          if (FIn.peek() == '"') {
            FIn.get();
            field += '"';
            continue;
          }
          break;
        }
        field += static_cast<char>(c);
      }
      c = FIn.get();
      // After the closing quote only a separator, a line end or the end of input may follow.
      if (c != ',' && c != '\n' && c != '\r' && c != EOF)
        throw std::runtime_error("text after a closing quote");
      continue;
    }
    // quoted keeps a quoted empty field ("") as an empty text, while an empty unquoted field
    // becomes nullopt.
    if (c == ',' || c == '\n' || c == '\r' || c == EOF) {
      if (quoted || !field.empty())
        Record.emplace_back(std::move(field));
      else
        Record.emplace_back(std::nullopt);
      field.clear();
      quoted = false;
      if (c == ',') {
        c = FIn.get();
        continue;
      }
      // CRLF is consumed as one line end; a bare CR also ends the record.
      if (c == '\r' && FIn.peek() == '\n') FIn.get();
      // At the end of input the record is returned without a line end, and the next call returns
      // false.
      if (c != EOF) ++FLine;
      return true;
    }
    field += static_cast<char>(c);
    c = FIn.get();
  }
}

}  // namespace bdxsql
