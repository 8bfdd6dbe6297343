/* The engine's handle interface: flat C functions over small integer handles, for programs
 * in any language that embed the engine. Texts are UTF-8 and NUL-terminated; buffers are
 * owned by the caller. Results: 0 or a positive value on success, a BDX_E... code below. */
#ifndef BRINDEX_HANDLE_INTERFACE_H
#define BRINDEX_HANDLE_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (BdxGetErrorMsg gives their messages). */
#define BDX_OK 0
#define BDX_E_CANNOT_OPEN_TABLE (-1)
#define BDX_E_OUT_OF_MEMORY (-2)
#define BDX_E_RECORD_NOT_FOUND (-11)
#define BDX_E_WRONG_PASSWORD (-12)
#define BDX_E_CREATE_TABLE (-14)
#define BDX_E_INVALID_ACCESS (-15)
#define BDX_E_NO_INDEX (-16)
#define BDX_E_WRITE_FAILED (-25)
#define BDX_E_NOT_UNIQUE (-26)
#define BDX_E_READ_ONLY (-30)
#define BDX_E_INVALID_CONDITION (-44)
#define BDX_E_TRANSACTION (-63)
#define BDX_E_DELETE_TABLE (-51)
#define BDX_E_FILE_EXISTS (-54)
#define BDX_E_TRANSFER_ACTIVE (-55)
#define BDX_E_NO_TRANSFER (-56)
#define BDX_E_NOT_EDITING (-57)
#define BDX_E_NOT_IN_CONTEXT (-19)
#define BDX_E_WRONG_TYPE (-23)
#define BDX_E_INVALID_RELATION (-17)
#define BDX_E_RESTRUCTURE (-21)
#define BDX_E_TABLE_BUSY (-31)
#define BDX_E_CLOSE_RELATION (-49)
#define BDX_E_CREATE_SESSION (-53)
#define BDX_E_TABLE_LOCKED (-47)
#define BDX_E_DATABASE_NOT_FOUND (-58)
#define BDX_E_SQL_SYNTAX (-59)
#define BDX_E_SQL_EXECUTE (-60)
#define BDX_E_SQL_PREPARE (-64)
#define BDX_E_ENGINE (-100)
#define BDX_E_INVALID_TABLE (-101)
#define BDX_E_ENGINE_EXCEPTION (-102)
#define BDX_E_BUFFER_TOO_SMALL (-103)
#define BDX_E_INVALID_STATEMENT (-104)
#define BDX_E_INVALID_SESSION (-105)

/* Flags of BdxSessOpenDb. */
#define BDX_OPEN_READ_ONLY 0x01
#define BDX_OPEN_EXCLUSIVE 0x02
#define BDX_OPEN_SECURE_FLUSH 0x04
#define BDX_OPEN_SHARED_READ_ONLY 0x08

/* Management levels of BdxSessGetDbInfo. */
#define BDX_UNMANAGED 0
#define BDX_MANAGED 1

/* Asked when a table needs a password the session does not have: write a NUL-terminated
 * key of at most KeyCapacity - 1 bytes into Key and answer 1 to retry the open with it, or
 * answer 0 to give up. Context is the pointer given to BdxSessSetPasswordCallback. */
typedef int32_t (*BdxPasswordCallback)(void* Context, int32_t SessHdl, const char* TableName,
                                       char* Key, int32_t KeyCapacity);

/* The message of a result code into Buffer; an unknown code gives "Unknown error". Returns
 * the message's length, or BDX_E_BUFFER_TOO_SMALL (nothing written but an empty text). */
int32_t BdxGetErrorMsg(int32_t Code, char* Buffer, int32_t Capacity);

/* Sessions. A session handle is 1 to 100. A location of the form "host:port" names a
 * server, which this engine does not serve: the result is BDX_E_INVALID_SESSION. */
int32_t BdxCreateSession(const char* Location);
int32_t BdxSessDelete(int32_t SessHdl);
int32_t BdxSessSetPasswordCallback(int32_t SessHdl, BdxPasswordCallback Callback, void* Context);
int32_t BdxSessSetSystemSettings(int32_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize);
int32_t BdxSessSetSettings(int32_t SessHdl, int32_t CaseSensitive, int32_t CaretSwitch,
                           int32_t AutoCreateIndexes, int32_t LockingTimeout);
int32_t BdxSessSetLogLevel(int32_t SessHdl, int32_t Level);
/* The engine's last error of the session: its number (0 none) and reason text. */
int32_t BdxSessGetLastError(int32_t SessHdl, int32_t* ErrorNo, char* Reason, int32_t Capacity);
/* The line and column of the last error inside an expression (0 when none). */
int32_t BdxSessGetLastErrorPos(int32_t SessHdl, int32_t* Line, int32_t* Column);

/* Databases. Location: an absolute path of a database file (a container; a name without
 * extension that does not exist means Location + ".bdxd") or of a directory of tables. */
int32_t BdxSessOpenDb(int32_t SessHdl, const char* Location, const char* UserName,
                      const char* Password, int32_t CacheSizeKB, int32_t Flags);
int32_t BdxSessCloseDb(int32_t SessHdl);
int32_t BdxSessIsSingleFile(int32_t SessHdl);
int32_t BdxSessGetDbInfo(int32_t SessHdl, int32_t* ManagementLevel, int32_t* EncryptionMethod);
/* The table names joined by ";"; returns the length written (without the NUL). */
int32_t BdxSessGetTableNames(int32_t SessHdl, char* Buffer, int32_t Capacity);

/* Tables. BdxSessOpenTable returns a relation handle; Flags are the access rights (bit 0
 * append, 1 edit, 2 delete, 3 index; 0x100 exclusive, 0x200 secure flush). The relation
 * stays open for the handle until BdxRltnClose (BdxSessCloseUnneededTables leaves it, and
 * it cannot be renamed or deleted meanwhile); a table opened again gives the same handle,
 * and each open takes its own close. BdxRltnClose answers 0 when the relation closed or
 * another open still holds it, BDX_E_CLOSE_RELATION when cursors or statements still use
 * it (it then goes when they are done and the session closes unneeded tables). */
int32_t BdxSessOpenTable(int32_t SessHdl, const char* TableName, const char* Key, int32_t Flags);
int32_t BdxSessFindRltnHdl(int32_t SessHdl, const char* TableName);
int32_t BdxSessCloseUnneededTables(int32_t SessHdl);
int32_t BdxRltnClose(int32_t RltnHdl);
int32_t BdxRltnRecordCount(int32_t RltnHdl);
int32_t BdxRltnGetName(int32_t RltnHdl, char* Buffer, int32_t Capacity);
/* The relation handle of relation index RltnIdx (1 to 254) of the session, 0 when that
 * slot is empty: a loop over 1 to 254 lists the open relations. */
int32_t BdxSessGetRltnHdl(int32_t SessHdl, int32_t RltnIdx);
/* Makes an open relation the primary one of the session's default accessors. */
int32_t BdxSessSetPrimaryRltn(int32_t SessHdl, int32_t RltnHdl);

/* Table maintenance. Table names are those of the open database.
 * CreateTable: Columns are BrindexSQL column definitions and table constraints (what
 * CREATE TABLE takes between its parentheses), Options its table options or NULL
 * ("LEVEL 6 COLLATE Hungarian_ci_as ENCRYPTION Rijndael PASSWORD 'key'"), Capacity the
 * table's capacity, which sizes the pages of its indexes (0: the engine's 1,000,000): 0,
 * BDX_E_SQL_SYNTAX (row and column in BdxSessGetLastErrorPos) or BDX_E_CREATE_TABLE (also
 * for a negative capacity). */
int32_t BdxSessCreateTable(int32_t SessHdl, const char* TableName, const char* Columns,
                           const char* Options, int32_t Capacity);
/* Deletes a table with all its files; an open table is closed first, unless somebody uses
 * it (a table handle, or an open through BdxSessOpenTable not yet closed): 0,
 * BDX_E_CANNOT_OPEN_TABLE when there is none, BDX_E_DELETE_TABLE. */
int32_t BdxSessDeleteTable(int32_t SessHdl, const char* TableName);
/* Renames a table with all its files; a table open for the session's statements stays
 * open under the new name: 0, BDX_E_FILE_EXISTS, BDX_E_TABLE_BUSY (used by a table handle,
 * or open through BdxSessOpenTable and not yet closed), BDX_E_TABLE_LOCKED (another
 * session has it open), BDX_E_CANNOT_OPEN_TABLE. */
int32_t BdxSessRenameTable(int32_t SessHdl, const char* OldName, const char* NewName);
/* Creates the empty table NewTable with the columns, constraints, user indexes, level,
 * collation, capacity and cipher of SourceTable: 0, BDX_E_FILE_EXISTS, BDX_E_CREATE_TABLE. */
int32_t BdxSessCopyStructure(int32_t SessHdl, const char* SourceTable, const char* NewTable);
/* Checks a table's stores and indexes: the number of findings (0: sound), each a line
 * "severity<TAB>object<TAB>message" in Report (NULL: only the count). */
int32_t BdxSessCheckTable(int32_t SessHdl, const char* TableName, char* Report, int32_t Capacity);
/* Copies every table, each under its read lock, into a new database of DatabaseType at
 * Target (an absolute path that does not exist): 0, BDX_E_FILE_EXISTS, BDX_E_TRANSACTION
 * while a transaction runs, BDX_E_ENGINE. A failed backup leaves nothing behind. */
int32_t BdxSessBackupDatabase(int32_t SessHdl, int32_t DatabaseType, const char* Target);
/* Rewrites every table into fresh files, dropping the space of deleted rows and values:
 * 0, BDX_E_TABLE_LOCKED when another session has a table open, BDX_E_READ_ONLY. */
int32_t BdxSessCompressDatabase(int32_t SessHdl);
/* Changes a table's structure: Alterations are what ALTER TABLE takes after the table
 * name ("ADD C INTEGER, DROP B, RENAME A TO A2, LEVEL 6"): 0, BDX_E_SQL_SYNTAX or
 * BDX_E_RESTRUCTURE. */
int32_t BdxRltnRestructure(int32_t RltnHdl, const char* Alterations);
/* Rebuilds an index from the rows (NULL, "" or "*": every index): 0 or BDX_E_NO_INDEX. */
int32_t BdxRltnRefreshIndex(int32_t RltnHdl, const char* IndexName);

/* Links. A link column (engine type 10) refers to rows of a master table; a relation
 * column (12) keeps its pairs in a relation table. Field numbers start at 1. */
/* The standard name of the table that link or relation column FieldNo refers to: its
 * length, or BDX_E_WRONG_TYPE for another column. */
int32_t BdxRltnGetMasterLink(int32_t RltnHdl, int32_t FieldNo, char* Buffer, int32_t Capacity);
/* The relation handle of that table when the session has it open, else 0. */
int32_t BdxRltnGetParentRltn(int32_t RltnHdl, int32_t FieldNo);
/* The file name of the relation table of relation column FieldNo ("<table>!rel_<column>
 * .bdxt" from table level 6, "<column>.rel" below). */
int32_t BdxRltnGetRelationTableName(int32_t RltnHdl, int32_t FieldNo, char* Buffer,
                                    int32_t Capacity);
/* 1 when the relation is the relation table of a relation column, else 0. */
int32_t BdxRltnIsAdlRltn(int32_t RltnHdl);
/* The links among the session's open tables, "detail.column>master" joined by ";". */
int32_t BdxSessGetStaticLinks(int32_t SessHdl, char* Buffer, int32_t Capacity);
/* 1 when the open table DetailTable has a link column to the open table MasterTable. */
int32_t BdxSessCheckStaticLink(int32_t SessHdl, const char* DetailTable, const char* MasterTable);

/* Statements: one SQL text (statements separated by ";"), its parameters, its preparation
 * and execution. A statement handle is 1 to 255. Failures leave the reason in the
 * session's last error (BdxSessGetLastError). */
#define BDX_CURSOR_STATIC 0
#define BDX_CURSOR_KEYSET 1
#define BDX_CURSOR_LIVE 2
int32_t BdxSessCreateStatement(int32_t SessHdl);
/* Parses Text: 0, or BDX_E_SQL_SYNTAX with the position in BdxStmtGetErrorPos. */
int32_t BdxStmtSetSqlText(int32_t StmtHdl, const char* Text);
/* Declares a parameter ":Name" of an engine column type (0 untyped: decided by the value;
 * 1 or 18 a string of Size characters). */
int32_t BdxStmtAddParam(int32_t StmtHdl, const char* Name, int32_t EngineType, int32_t Size);
/* Opens the statement's tables and binds it: 0 or BDX_E_SQL_PREPARE. */
int32_t BdxStmtPrepare(int32_t StmtHdl, int32_t CursorType);
int32_t BdxStmtClearParams(int32_t StmtHdl);
/* A parameter value as Size bytes of text (Size -1: NULL; blob parameters take the bytes
 * as they are). BDX_E_WRONG_TYPE when the value does not convert or the name is unknown. */
int32_t BdxStmtSetParam(int32_t StmtHdl, const char* Name, const char* Value, int32_t Size);
/* Executes: the rows affected (0 for a query), or BDX_E_TABLE_LOCKED, BDX_E_SQL_EXECUTE or
 * another negative code. */
int32_t BdxStmtExecute(int32_t StmtHdl);
/* A table handle on the result of the last query, 0 when there is none. */
int32_t BdxStmtCreateResultTableHdl(int32_t StmtHdl);
/* The row and column (1-based) of the last syntax error. */
int32_t BdxStmtGetErrorPos(int32_t StmtHdl, int32_t* Row, int32_t* Column);
int32_t BdxStmtUnprepare(int32_t StmtHdl);
int32_t BdxStmtDelete(int32_t StmtHdl);
/* The tokens of a BrindexSQL text, one per line: "row<TAB>column<TAB>kind<TAB>text" with
 * kind keyword, symbol, identifier, name (quoted), string, number, parameter or type, and
 * backslash, tab and line breaks in the text escaped as \\, \t, \n, \r. Returns the
 * length, or BDX_E_SQL_SYNTAX (position in BdxSessGetLastErrorPos). */
int32_t BdxSessTokenize(int32_t SessHdl, const char* Text, char* Buffer, int32_t Capacity);

/* Database creation (BdxSessCreateDatabase): a single-file container or a directory. */
#define BDX_DB_DIRECTORY 0
#define BDX_DB_SINGLE_FILE 1

/* Creates an empty database at Location (an absolute path; a container file gets ".bdxd"
 * when it has no extension) without opening it: 0, BDX_E_FILE_EXISTS, BDX_E_INVALID_ACCESS
 * for a wrong type, level or method, or BDX_E_ENGINE. An unmanaged database (BDX_UNMANAGED,
 * EncryptionMethod 0 or 1) is its table files alone. A managed one (BDX_MANAGED) gets the
 * system tables sys_UserTables (TABLE_NAME) and sys_UserColumns (TABLE_NAME, COLUMN_NO,
 * COLUMN_NAME, COLUMN_TYPE, COLUMN_SIZE), which list its tables and are kept up to date; they
 * are encrypted with EncryptionMethod (1 none, 2 protection, 3 classic, 4 fast, 5 Blowfish,
 * 6 Rijndael) and Password, which then opens the database and serves as the key of every
 * table made in it. */
int32_t BdxSessCreateDatabase(int32_t SessHdl, int32_t DatabaseType, const char* Location,
                              int32_t ManagementLevel, int32_t EncryptionMethod,
                              const char* Password);
/* Deletes the database at Location (a container file, or the table files of a directory). */
int32_t BdxSessDeleteDatabase(int32_t SessHdl, const char* Location);
/* Adds a table file of another place to the open database under its file name (the file is
 * copied with its index, memo and blob files); RemoveTable deletes a table that is not open. */
int32_t BdxSessAddTable(int32_t SessHdl, const char* FileName);
int32_t BdxSessRemoveTable(int32_t SessHdl, const char* TableName);
/* Transactions over every table the session changes: Begin (BDX_E_TRANSACTION when one
 * runs), End commits, Cancel rolls back; InTransaction answers 1 or 0. */
int32_t BdxSessBeginTransaction(int32_t SessHdl);
int32_t BdxSessEndTransaction(int32_t SessHdl);
int32_t BdxSessCancelTransaction(int32_t SessHdl);
int32_t BdxSessInTransaction(int32_t SessHdl);
/* Applies other sessions' changes to the open tables now: 1 when any table changed. */
int32_t BdxSessRegisterModifications(int32_t SessHdl);

/* Relations (the open tables of a session, by relation handle). */
typedef struct BdxRltnInfo {
  int32_t Level; /* table level */
  int32_t RecordCount;
  int32_t RecordSize;
  int32_t ColumnCount;
  int32_t IndexCount;
  int32_t ReadOnly; /* 1 when no rows may be changed */
  int32_t Exclusive;
} BdxRltnInfo;
int32_t BdxRltnGetInfo(int32_t RltnHdl, BdxRltnInfo* Info);
/* Index names joined by ";" (the relation's index numbers in order, empty slots skipped). */
int32_t BdxRltnGetIndexNames(int32_t RltnHdl, char* Buffer, int32_t Capacity);
/* The key specification of an index ("NAME;N DESC" style) and whether it is unique. */
int32_t BdxRltnGetIndexDesc(int32_t RltnHdl, const char* IndexName, char* Buffer, int32_t Capacity,
                            int32_t* Unique);
/* Creates an index of a key specification: its index number. */
int32_t BdxRltnCreateIndex(int32_t RltnHdl, const char* IndexName, const char* Specification,
                           int32_t Unique);
int32_t BdxRltnDeleteIndex(int32_t RltnHdl, const char* IndexName);
int32_t BdxRltnGetCheckCount(int32_t RltnHdl);
int32_t BdxRltnGetCheckSpec(int32_t RltnHdl, int32_t Number, char* Buffer, int32_t Capacity);
int32_t BdxRltnGetIntegrityRuleCount(int32_t RltnHdl);
/* A foreign key as "name: columns -> parent table (parent columns)". */
int32_t BdxRltnGetIntegrityRuleSpec(int32_t RltnHdl, int32_t Number, char* Buffer,
                                    int32_t Capacity);
/* The table's collation name, encryption method code and capacity (base tables). */
int32_t BdxRltnGetTableInfo(int32_t RltnHdl, char* Collation, int32_t Capacity,
                            int32_t* EncryptionMethod, int32_t* TableCapacity);
int32_t BdxRltnGetRealIndexName(int32_t RltnHdl, int32_t IndexNo, char* Buffer, int32_t Capacity);
int32_t BdxRltnActivateEditLocks(int32_t RltnHdl, int32_t Active);
/* Table locks held by the caller until unlocked (or the table closes): a read lock keeps
 * other sessions and processes from changing the table, a write lock also from reading
 * it. Locking waits half a second at most: 0 or BDX_E_TABLE_LOCKED. Unlocking a lock not
 * held gives
 * BDX_E_NOT_IN_CONTEXT. */
#define BDX_LOCK_READ 0
#define BDX_LOCK_WRITE 1
int32_t BdxRltnLockTable(int32_t RltnHdl, int32_t LockType);
int32_t BdxRltnUnlockTable(int32_t RltnHdl, int32_t LockType);

/* Table handles: a cursor over an open relation with its own position, order, range and
 * filter (handles 1 to 255, BDX_E_OUT_OF_MEMORY when none is free). Moves answer 0, or
 * BDX_E_RECORD_NOT_FOUND when there is no such row. The record number serves as the
 * bookmark of a row. */
typedef struct BdxFieldSpec {
  char Name[164];     /* UTF-8, up to 40 characters */
  int32_t EngineType; /* column type code */
  int32_t Options;    /* bit 0 calculated, bit 5 accepts NULL, bit 6 automatic */
  int32_t Size;
  int32_t Precision;
  int32_t BufferPosition; /* of the value inside the record */
  int32_t BufferSize;
  char Specification[2004]; /* the type as a column list shows it (cut to fit) */
  char Calculation[1024];   /* the expression of a calculated column (cut to fit) */
} BdxFieldSpec;
/* Told after a row of the table was deleted (DeletedRecordNo) and, when MovedRecordNo > 0,
 * the row with that number now carries DeletedRecordNo. */
typedef void (*BdxTableChangeCallback)(void* Context, int32_t SessHdl, int32_t TableHdl,
                                       int32_t DeletedRecordNo, int32_t MovedRecordNo);
int32_t BdxTableCreate(int32_t RltnHdl);
int32_t BdxTableDelete(int32_t TableHdl);
int32_t BdxTableSetChangeCallback(int32_t TableHdl, BdxTableChangeCallback Callback, void* Context);
int32_t BdxTableGetRltnHdl(int32_t TableHdl);
int32_t BdxTableGetNumFields(int32_t TableHdl);
int32_t BdxTableGetFieldSpec(int32_t TableHdl, int32_t FieldNo, BdxFieldSpec* Spec);
int32_t BdxTableGetDataType(int32_t TableHdl, int32_t FieldNo);
/* The code page of a text or memo column's 8-bit characters (that of the column's
 * collation: 1252 for the engine's own, 1250 for a Hungarian one); 0 for other columns. */
int32_t BdxTableGetFieldCodePage(int32_t TableHdl, int32_t FieldNo);
int32_t BdxTableGetRecordSize(int32_t TableHdl);
int32_t BdxTableGetRltnVersion(int32_t TableHdl);
int32_t BdxTableCanModify(int32_t TableHdl);
/* The order: an index by name, or NULL/"" for record order; Reverse walks it backwards.
 * The range is cleared. */
int32_t BdxTableSetAccess(int32_t TableHdl, const char* IndexName, int32_t Reverse);
/* Range bounds as key texts (key columns separated by ";"; record numbers in record
 * order); NULL or "" leaves that side open. */
int32_t BdxTableSetRange(int32_t TableHdl, const char* Lower, const char* Upper);
int32_t BdxTableClearRange(int32_t TableHdl);
/* The same with exclusive bounds as Flags say: an exclusive bound leaves out the rows whose
 * key (its given columns) equals it. */
#define BDX_RANGE_LOWER_EXCLUSIVE 0x01
#define BDX_RANGE_UPPER_EXCLUSIVE 0x02
int32_t BdxTableSetKeyRange(int32_t TableHdl, const char* Lower, const char* Upper, int32_t Flags);
/* Moves to the first row of the cursor's index whose leading key columns hold Key (a key
 * text as for the range); with Nearest 1, to the first row whose key is not less than Key,
 * with Nearest 2 to the first whose key is greater.
 * The record number, or BDX_E_RECORD_NOT_FOUND (the cursor stays); BDX_E_NO_INDEX when
 * the cursor is not in the order of an index. */
int32_t BdxTableGotoKey(int32_t TableHdl, const char* Key, int32_t Nearest);
int32_t BdxTableFirst(int32_t TableHdl);
int32_t BdxTableLast(int32_t TableHdl);
int32_t BdxTableMoveBy(int32_t TableHdl, int32_t Delta);
/* Copies the current row's engine record (BdxTableGetRecordSize bytes). */
int32_t BdxTableGetRecord(int32_t TableHdl, void* Buffer, int32_t Size);
int32_t BdxTableGetRecordNo(int32_t TableHdl);
int32_t BdxTableSetRecNo(int32_t TableHdl, int32_t RecordNo);
int32_t BdxTableGetRowCount(int32_t TableHdl);
int32_t BdxTableGetSequenceNo(int32_t TableHdl);
int32_t BdxTableSetSequenceNo(int32_t TableHdl, int32_t SequenceNo);
int32_t BdxTableIsSequenced(int32_t TableHdl);
/* A column of the current row as UTF-8 text (memos with their whole content); a NULL
 * value gives an empty text. Returns the length. */
int32_t BdxTableGetFieldText(int32_t TableHdl, int32_t FieldNo, char* Buffer, int32_t Capacity);
/* Blob transfer of the current row: the size in bytes (a wide memo as UTF-16LE) and the
 * blob type; then the bytes in pieces, each call continuing where the last one stopped
 * (returns the count copied, 0 at the end). */
int32_t BdxTableInitGetBlob(int32_t TableHdl, int32_t FieldNo, int32_t Reserved, int32_t* BlobType);
int32_t BdxTablePerformGetBlob(int32_t TableHdl, void* Buffer, int32_t Size);
/* Re-reads the current row and applies other sessions' changes. */
int32_t BdxTableRefresh(int32_t TableHdl, int32_t Mode);
/* A filter as a search condition over the table's columns; Flags 0x10 ignores letter case.
 * ActivateFilter switches it on (1) or off (0). */
int32_t BdxTableSetSQLFilter(int32_t TableHdl, const char* Condition, int32_t Flags);
int32_t BdxTableActivateFilter(int32_t TableHdl, int32_t On);
/* Moves to the first row (in the table's order) where Condition holds: its record number,
 * or BDX_E_RECORD_NOT_FOUND. Flags as for the filter. */
int32_t BdxTableLocateRec3(int32_t TableHdl, const char* Condition, int32_t Flags);
/* -1, 0 or 1 as bookmark A lies before, at or after B in the table's order. */
int32_t BdxTableCompareBookmarks(int32_t TableHdl, int32_t A, int32_t B);
/* The write path: Append starts a new row (record number 0 until posted), Edit the current
 * one (BDX_E_TABLE_LOCKED when another user edits it); SetRecord replaces the row's engine
 * record, SetFieldText and SetBlob set single columns (a wide memo takes UTF-16LE bytes);
 * Post stores the row (BDX_E_NOT_UNIQUE, BDX_E_READ_ONLY, BDX_E_WRITE_FAILED), Cancel drops
 * it. DeleteRecord deletes the current row. */
int32_t BdxTableAppend(int32_t TableHdl);
int32_t BdxTableEdit(int32_t TableHdl);
int32_t BdxTableSetRecord(int32_t TableHdl, const void* Buffer, int32_t Size);
int32_t BdxTableSetFieldText(int32_t TableHdl, int32_t FieldNo, const char* Text);
int32_t BdxTableSetBlob(int32_t TableHdl, int32_t FieldNo, const void* Data, int32_t Size);
int32_t BdxTablePost(int32_t TableHdl);
int32_t BdxTableCancel(int32_t TableHdl);
int32_t BdxTableDeleteRecord(int32_t TableHdl);
/* The record id of the row being appended or edited (a new one after SetAutoNum). */
int32_t BdxTableSetAutoNum(int32_t TableHdl);
int32_t BdxTableGetAutoNum(int32_t TableHdl);

#ifdef __cplusplus
}
#endif

#endif
