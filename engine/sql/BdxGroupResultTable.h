// The grouped result of a query (GROUP BY, aggregates, DISTINCT) as a table of its own,
// which a cursor may edit: a base table in a memory file system that belongs to it, its
// pages cached by the session's page manager. Each run of the query copies the rows of
// the intermediate result into it; edits change this table only, never the base tables.
//
// The table works through services of its own, whose data file system is the memory file
// system and which have no lock files and no transaction log. An error the table records
// there is handed on to the session's last error at once, where the statement and the
// handle interface look for it.
#pragma once

#include <string>
#include <string_view>

#include "BdxBaseTable.h"
#include "BdxServices.h"
#include "qwMemoryFileSystem.h"

namespace brindex {

// What the table stands on: made before the table and freed after it.
class TBdxGroupResultFiles : public TBdxLog {
 protected:
  explicit TBdxGroupResultFiles(TBdxServices& Session);

  // The table's services recorded an error: it becomes the session's last error.
  void Write(int Severity, std::string_view Title, std::string_view Text) override;

  TBdxServices* FSession;
  TqwMemoryFileSystem FFiles;
  TBdxServices FOwnServices;
};

class TBdxGroupResultTable : private TBdxGroupResultFiles, public TBdxBaseTable {
 public:
  // An empty table of the columns, named Name, with the rights of a new table (271).
  // Raises EBdxEngine (recorded in the session too) when it cannot be made.
  TBdxGroupResultTable(TBdxServices& Session, const std::u16string& Name,
                       const TBdxColumnDefs& Columns);
  ~TBdxGroupResultTable() override;

  // Replaces the rows by those of Source, whose columns match these one by one: values
  // are converted to this table's columns, memo, blob and wide memo values are copied
  // in. Raises EBdxEngine; the error is recorded in the session already.
  void Fill(TBdxRelation& Source);

 private:
  // Reads a memo, blob or wide memo value of a source record into Value; false when the
  // column holds none.
  static bool ReadStoreValue(TBdxRelation& Source, const uint8_t* Record, int FieldNo,
                             TBdxBlobData& Value);
};

}  // namespace brindex
