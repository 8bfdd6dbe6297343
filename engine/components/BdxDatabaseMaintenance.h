// Maintenance of an open database through its catalog: deleting, renaming and copying the
// structure of tables, checking a table, backing the database up into a new one, and
// compressing it by rewriting its tables. Each answers 0 (or a count) or a negated engine
// error recorded in the catalog's services; none raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BdxCatalog.h"
#include "BdxDatabaseFiles.h"

namespace brindex {

// Closes the table Name when it is open and nobody else uses it (175 otherwise), then
// deletes all its files; 37 when there is no such table.
int16_t DeleteTable(TBdxCatalog& Catalog, const std::u16string& Name);
// Renames the table OldName with all its files to NewName (72 when a table of that name
// exists, 175 when the table is used beyond the catalog, 104 when another session has it
// open). A table the catalog had open stays open under its new name.
int16_t RenameTable(TBdxCatalog& Catalog, const std::u16string& OldName,
                    const std::u16string& NewName);
// Creates the empty table NewName with the columns, constraints, user indexes, level,
// collation, capacity and cipher (with its key) of the table Source.
int16_t CopyStructure(TBdxCatalog& Catalog, const std::u16string& Source,
                      const std::u16string& NewName);
// Checks the stores and indexes of a table: the findings (none when it is sound).
int32_t CheckTable(TBdxCatalog& Catalog, const std::u16string& Name,
                   std::vector<TBdxCheckFinding>& Findings);
// Copies every table of the database, each under its read lock so that no writer changes
// it meanwhile, into a new database of Kind at Target (72 when Target exists). A failure
// removes the incomplete copy. Refused (183) while a transaction runs: its changes are not
// committed yet.
int16_t BackupDatabase(TBdxCatalog& Catalog, TBdxDatabaseKind Kind, const std::u16string& Target);
// Rewrites every table of the database into fresh files, which drops the space of deleted
// records and memo and blob values; tables another session has open are error 104.
int16_t CompressDatabase(TBdxCatalog& Catalog);

}  // namespace brindex
