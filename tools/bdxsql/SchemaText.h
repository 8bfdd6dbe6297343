// A table's definition as the BrindexSQL statements that recreate it: CREATE TABLE with
// its columns, defaults, computed columns and constraints, then CREATE INDEX for each of
// its user indexes.
#pragma once

#include <string>
#include <vector>

#include "BdxBaseTable.h"

namespace bdxsql {

// The statements, each without the ";" that ends it. Raises EBdxEngine when a stored
// expression does not parse.
std::vector<std::u16string> SchemaStatements(brindex::TBdxBaseTable& Table);

}  // namespace bdxsql
