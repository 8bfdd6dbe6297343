// bdxdump's commands that work on a table as a relation of an engine session: the table
// check and the rows in record-number or index order.
#pragma once

#include <cstdint>
#include <string>

namespace bdxdump {

struct RowsOptions {
  std::string Index;  // empty: record-number order
  int64_t First = 1;  // 1-based position in the order
  int64_t Count = -1;
};

// A value for a tab-separated line: backslash, tab, line feed and carriage return written
// as \\, \t, \n and \r.
std::string Escaped(const std::string& text);

// Prints one line per finding of the table check ("severity<TAB>kind<TAB>object<TAB>
// message"); returns the highest severity found (0 when none). Raises brindex::Exception
// when the table cannot be opened.
int CheckTable(const std::string& Path, const std::string& Table, const std::string& Password);

// Prints the record number and every column as text, tab-separated, one line per row.
void PrintRows(const std::string& Path, const std::string& Table, const std::string& Password,
               const RowsOptions& Options);

}  // namespace bdxdump
