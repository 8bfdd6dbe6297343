// Managed databases: two system tables describe the database's tables and the catalog
// keeps them in step as tables are created, restructured, renamed and deleted.
//
//   sys_UserTables   TABLE_NAME VARCHAR(128)          one row per table (not the system ones)
//   sys_UserColumns  TABLE_NAME VARCHAR(128), COLUMN_NO INTEGER, COLUMN_NAME VARCHAR(128),
//                    COLUMN_TYPE INTEGER, COLUMN_SIZE INTEGER
//                                                     one row per column of those tables
//
// Both carry the database's cipher; their key serves every table of the database. Each
// operation answers 0 or a negated engine error recorded in the catalog's services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BdxCatalog.h"

namespace brindex {

inline constexpr char16_t kSysTables[] = u"sys_UserTables";
inline constexpr char16_t kSysColumns[] = u"sys_UserColumns";

// Creates both system tables in the open catalog of a database that has none, with the
// cipher Method and Key, and leaves them open.
int16_t CreateSystemTables(TBdxCatalog& Catalog, TqwEncryptionMethod Method,
                           const std::u16string& Key);
// The names column 1 of sys_UserTables holds, in row order.
int16_t ReadRegisteredTables(TBdxCatalog& Catalog, std::vector<std::u16string>& Names);
// Puts the rows of the open table Index into the system tables, replacing any it had.
int16_t RegisterTable(TBdxCatalog& Catalog, int Index);
// Removes the rows of table Name (compared as table names) from the system tables.
int16_t UnregisterTable(TBdxCatalog& Catalog, const std::u16string& Name);

}  // namespace brindex
