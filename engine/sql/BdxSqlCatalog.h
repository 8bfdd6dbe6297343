// What the statements and commands need of the open database of a session beyond what a
// query needs (TBdxSqlDatabase): opening and finding its tables with given rights, locking
// them for a statement, and carrying out the data definition statements. The catalog of
// the layer above implements it, so that this layer reaches it without depending on that
// layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxDefinitions.h"
#include "BdxRelation.h"
#include "BdxServices.h"
#include "BdxSqlDatabase.h"

namespace brindex {

class TBdxQuery;

// Where each column of a restructured table takes its values from: the 1-based column of
// the old table, or 0 for a new column (filled with its default).
using TBdxCarryOver = std::vector<int>;

// A table to create or restructure: its definitions and storage options.
struct TBdxTableSpec {
  std::u16string Name;
  TBdxTableDefs Defs;
  int Level = 6;
  TqwEncryptionMethod EncryptionMethod = emNone;
  std::u16string Password;
};

class TBdxSqlCatalog : public TBdxSqlDatabase {
 public:
  // Rights the SQL engine adds to every table it opens (deep flushing, exclusive catalog).
  virtual uint32_t SqlOpenRights() const = 0;
  // The index of the open relation of that name, else opens it: 1 to 254, or a negated
  // engine error recorded in the services.
  virtual int TryOpenTable(const std::u16string& Name, const std::u16string& Key,
                           bool MustBeWritable, bool WithRelTables, uint32_t Rights) = 0;
  virtual int FindRltnIdx(const std::u16string& Name) = 0;

  // Read and write locks over the relations of a set, taken in increasing index order; a
  // failure ends the locks already taken and answers the negated engine error.
  virtual int16_t WaitReadFiles(const TBdxRelationIdxSet& Set) = 0;
  virtual int16_t EndReadFiles(const TBdxRelationIdxSet& Set) = 0;
  virtual int16_t WaitWriteFiles(const TBdxRelationIdxSet& Set) = 0;
  virtual int16_t EndWriteFiles(const TBdxRelationIdxSet& Set) = 0;

  // Data definition. Each answers 0 or a negated engine error recorded in the services.
  // A new table in the database's data file system, registered with its password.
  virtual int16_t CreateTable(const TBdxTableSpec& Spec) = 0;
  // Replaces the open table Index by one of Spec's definitions, its rows carried over
  // column by column; its indexes are rebuilt where their key columns remain.
  virtual int16_t RestructureTable(int Index, const TBdxTableSpec& Spec,
                                   const TBdxCarryOver& CarryOver) = 0;
  // Closes the open table Index and deletes its files.
  virtual int16_t DeleteTable(int Index) = 0;
  // Takes over a prepared query whose result relation (RltnIdx) a cursor still reads after
  // its statement let it go; the query is freed (and its result with it) once nobody uses
  // the result, at the latest when the catalog closes.
  virtual void KeepQuery(int RltnIdx, std::unique_ptr<TBdxQuery> Query) = 0;
};

}  // namespace brindex
