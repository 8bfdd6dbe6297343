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
#define BDX_E_WRONG_PASSWORD (-12)
#define BDX_E_NOT_IN_CONTEXT (-19)
#define BDX_E_WRONG_TYPE (-23)
#define BDX_E_INVALID_RELATION (-17)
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
 * append, 1 edit, 2 delete, 3 index; 0x100 exclusive, 0x200 secure flush). */
int32_t BdxSessOpenTable(int32_t SessHdl, const char* TableName, const char* Key, int32_t Flags);
int32_t BdxSessFindRltnHdl(int32_t SessHdl, const char* TableName);
int32_t BdxSessCloseUnneededTables(int32_t SessHdl);
int32_t BdxRltnClose(int32_t RltnHdl);
int32_t BdxRltnRecordCount(int32_t RltnHdl);
int32_t BdxRltnGetName(int32_t RltnHdl, char* Buffer, int32_t Capacity);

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

#ifdef __cplusplus
}
#endif

#endif
