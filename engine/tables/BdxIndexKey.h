// Building index entries from records (CalcIndexInfo) and describing a definition's key
// components for the entry order (BdxIndexCompare.h).
#pragma once

#include <cstdint>
#include <vector>

#include "BdxColumnDef.h"
#include "BdxIndexCompare.h"
#include "BdxSortDef.h"

namespace brindex {

// Fills IndexInfo (IndexDef.Size() bytes) with the entry of the record in RecBuffer: the
// record number, then the key. Returns the bytes the entry uses (informative: entries are
// always stored at full size). A calculated definition evaluates its prepared expression
// on the record (RltnIdx names the relation it was prepared for). Raises EBdxEngine 98
// for a key column that is not a column of ColumnDefs, 187 for an expression that cannot
// be evaluated.
int32_t CalcIndexInfo(const uint8_t* RecBuffer, const TBdxSortDef& IndexDef,
                      const TBdxColumnDefs& ColumnDefs, int Level, uint8_t* IndexInfo,
                      int32_t RecordNo, int RltnIdx = 0);

// The key components of a definition as the entry order sees them. Without columns (an
// index file read on its own) the key columns are taken as having no null byte and the
// engine's own collation.
std::vector<TBdxKeyComponent> KeyComponents(const TBdxSortDef& IndexDef,
                                            const TBdxColumnDefs* ColumnDefs);

}  // namespace brindex
