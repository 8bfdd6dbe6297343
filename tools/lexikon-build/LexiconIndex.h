// The lexicon's headword index CIMSZO: built from the table's records by bulk insertion
// in key order into tbl_Data!CIMSZO.bdxi.
#pragma once

#include "BdxHeapDataFile.h"
#include "BdxPageMan.h"
#include "qwFileSystem.h"

namespace lapora {

// Writes the index of column 1 (CIMSZO) of Table into FileSystem. Raises EBdxEngine when
// the index cannot be made.
void BuildHeadwordIndex(brindex::TBdxPageManager& Manager, brindex::TqwFileSystem& FileSystem,
                        brindex::TBdxHeapDataFile& Table, const brindex::TBdxTableDefs& Defs);

}  // namespace lapora
