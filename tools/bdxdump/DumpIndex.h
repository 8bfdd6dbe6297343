// bdxdump's index command: an index file's header and definition, then its entries in key
// order, or the tree check.
#pragma once

#include <string>

#include "DumpDatabase.h"

namespace bdxdump {

// Prints "Name: value" lines for the index header and definition, then one line per
// entry: the record number, a tab, the key as text. With Check, the tree check's item
// count and out-of-order count instead of the entries. Raises brindex::Exception.
void DumpIndex(DumpDatabase& Db, const std::string& IndexName, bool Check);

}  // namespace bdxdump
