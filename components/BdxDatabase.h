// The database component: owns one engine session from connect to disconnect, opens the
// database at its location through the handle interface, answers the session's password
// requests through OnPassword, and is found by its DatabaseName by the datasets that use it.
// Every component lives in a process-wide registry (its own lock) from construction to
// destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DBConnection.h"
#include "DBParams.h"

namespace brindex::bdxdataset {

enum TBdxDatabaseType { dbtDirectory, dbtSingleFile };
enum TBdxFlushMode { tfmDefault, tfmSecure, tfmFast };

class TBdxDatabase;
class TBdxDataSet;
using TBdxPasswordEvent = std::function<void(TBdxDatabase& Sender, const std::string& TableName,
                                             std::string& Key, bool& Retry)>;

// A table opened at connect time.
struct TBdxBaseTableDef {
  std::string Name;
  bool UseEditLocks = false;
};

class TBdxDatabase : public dbframework::TCustomConnection {
 public:
  // Refused under an owner whose other database component has AutoDatabaseName on.
  explicit TBdxDatabase(dbframework::TComponent* AOwner = nullptr);
  ~TBdxDatabase() override;

  void SetName(const std::string& Value) override;

  // Published properties (setters refuse or reconnect as the property requires).
  bool AutoCreateIndexes() const { return FAutoCreateIndexes; }
  void SetAutoCreateIndexes(bool Value);
  bool AutoDatabaseName() const { return FAutoDatabaseName; }
  // On: the database name becomes "Name_N" (N one above every other component's number)
  // and the owner's datasets are renamed to it.
  void SetAutoDatabaseName(bool Value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& Location() const { return FLocation; }
  void SetLocation(const std::string& Value);
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TBdxDatabaseType DatabaseType() const { return FDatabaseType; }
  void SetDatabaseType(TBdxDatabaseType Value);
  TBdxFlushMode FlushMode = tfmDefault;
  int32_t IndexPageSize() const { return FIndexPageSize; }
  void SetIndexPageSize(int32_t Value);
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value);
  TBdxPasswordEvent OnPassword;
  std::vector<TBdxBaseTableDef> TableDefs;

  // Public properties of the connection.
  std::string Password;
  std::string UserName;
  int32_t CacheSizeKB = 40960;
  int32_t LockingTimeout() const { return FLockingTimeout; }
  void SetLockingTimeout(int32_t Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool CaretSwitch() const { return FCaretSwitch; }
  void SetCaretSwitch(bool Value);
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value);
  std::string ConnectionName;
  int32_t ServerTimeout = 0;
  int32_t LogLevel() const { return FLogLevel; }
  void SetLogLevel(int32_t Value);
  // Read back after connecting.
  int32_t SessionHandle() const { return FSessionHandle; }
  int32_t ConnectionId() const { return FConnectionId; }
  int32_t ManagementLevel() const { return FManagementLevel; }
  int32_t EncryptionMethod() const { return FEncryptionMethod; }

  // Operations (each needs a connection: "Cannot perform this action on a disconnected
  // database", except GetTableNames, which connects for the time of the call).
  void GetTableNames(std::vector<std::string>& List, bool SystemTables);
  std::vector<std::string> CreateTableNameList();
  // Opens a table: its relation handle. Rights bit 0 append; bits 2, 4 and 8 are passed on.
  int32_t OpenTable(const std::string& TableName, const std::string& Key = "", int32_t Rights = 0,
                    bool ExclusiveTable = false, TBdxFlushMode Flush = tfmDefault);
  void CloseCachedTables();
  // Copies a table file of another place (with its index, memo and blob files) into the
  // database; removes a table's files.
  void AddTable(const std::string& FileName);
  void RemoveTable(const std::string& TableName);
  // Takes in other sessions' changes and re-reads the rows of every open dataset.
  void RefreshDataSets();
  // One transaction over every table the session changes.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction();
  // An empty database at Location, and deleting one, each through a session of its own
  // (the component need not be connected).
  void CreateDatabase(TBdxDatabaseType Type, const std::string& Location,
                      int32_t ManagementLevel = 0, int32_t EncryptionMethod = 1,
                      const std::string& Key = "");
  void DeleteDatabase(const std::string& Location);
  // A copy of every table in a new database of Type at Target (a path that does not exist).
  void Backup(const std::string& Target, TBdxDatabaseType Type = dbtSingleFile);
  // Rewrites every table without the space of deleted rows and values.
  void Compress();
  // Checks a table's stores and indexes: the number of findings (0: sound), each a line
  // "severity<TAB>object<TAB>message" of Report when one is given.
  int32_t Check(const std::string& TableName, std::string* Report = nullptr);
  // Runs one statement through a temporary query component: the rows affected.
  int32_t Execute(const std::string& SQL, const dbframework::TParams* Params = nullptr);

  // The component whose DatabaseName is Name (case-insensitive). More than one raises
  // "Database name "%s" is not unique"; none creates an automatic component with that name
  // and location, freed by ReleaseDatabase once no dataset uses it. The result is connected.
  static TBdxDatabase& FindDatabase(const std::string& Name);
  // A dataset stops using Database: an automatic component without datasets goes away.
  static void ReleaseDatabase(TBdxDatabase& Database, dbframework::TDataSet* DataSet);
  // Runs Action on the dataset of a session's table handle, if one has it, under the
  // registry's lock.
  static void WithDataSetOfHandle(int32_t SessHdl, int32_t TableHdl,
                                  const std::function<void(TBdxDataSet&)>& Action);

 protected:
  bool GetConnected() override { return FSessionHandle > 0; }
  void DoConnect() override;
  void DoDisconnect() override;

 private:
  void CheckConnected() const;
  void CheckDisconnectedToChange(const char* Message) const;
  void Reconnect(const std::function<void()>& Change);
  void SendSettings();
  // Runs Call with a session of its own and raises for its negative result.
  void WithOwnSession(const std::string& Location, const std::string& Context,
                      const std::function<int32_t(int32_t)>& Call);
  static int32_t PasswordCallback(void* Context, int32_t SessHdl, const char* TableName, char* Key,
                                  int32_t KeyCapacity);

  bool FAutoCreateIndexes = true;
  bool FAutoDatabaseName = false;
  std::string FDatabaseName;
  std::string FLocation;
  std::string FPrivateDir;
  bool FExclusive = false;
  bool FReadOnly = false;
  TBdxDatabaseType FDatabaseType = dbtDirectory;
  int32_t FIndexPageSize = 4096;
  int32_t FBlobBlockSize = 512;
  int32_t FLockingTimeout = 20000;
  bool FCaseSensitive = false;
  bool FCaretSwitch = false;
  bool FSharedReadOnly = false;
  int32_t FLogLevel = 0;
  int32_t FSessionHandle = 0;
  int32_t FConnectionId = 0;
  int32_t FManagementLevel = 0;
  int32_t FEncryptionMethod = 0;
  int32_t FSessionNumber = 0;  // the suffix AutoDatabaseName gave
  bool FAutomatic = false;     // made by FindDatabase for a dataset
};

}  // namespace brindex::bdxdataset
