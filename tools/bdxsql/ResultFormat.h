// Values as text for people and machines, and the three output forms of a result: an
// aligned table with column titles, CSV (RFC 4180) and tab-separated values.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BdxRelation.h"

namespace bdxsql {

enum class TOutputMode { Table, Csv, Tsv };

// Column FieldNo of a record of Relation as text: numbers with "." and no grouping,
// floats in the shortest form that reads back exactly, true/false, YYYY-MM-DD, hh:mm:ss,
// YYYY-MM-DD hh:mm:ss (.zzz with milliseconds), text and memos as UTF-8, blobs as hex
// digits. nullopt for NULL.
std::optional<std::string> FormatValue(brindex::TBdxRelation& Relation, const uint8_t* Record,
                                       int FieldNo);

// A CSV field: quoted when it holds a comma, a quote, a line break or is empty (so that
// an empty text differs from NULL, which is an empty unquoted field).
std::string CsvField(const std::optional<std::string>& Value);

// Collects the rows of a result and writes them in one of the output forms.
class TResultPrinter {
 public:
  TResultPrinter(TOutputMode Mode, bool Header) : FMode(Mode), FHeader(Header) {}
  // Every row of Relation in record-number order; the number of rows.
  int64_t Print(brindex::TBdxRelation& Relation, std::ostream& Out);

 private:
  TOutputMode FMode;
  bool FHeader;
};

// Characters (code points) of UTF-8 text, the width the table form gives it.
size_t DisplayWidth(const std::string& Text);

}  // namespace bdxsql
