// The database component: the registry, connecting in its steps, the password callback,
// the property setters and the table operations.
#include "BdxDatabase.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "BdxDataSet.h"
#include "BdxErrors.h"
#include "BdxHandleInterface.h"
#include "BdxQuery.h"
#include "DBDataSet.h"

namespace brindex::bdxdataset {

using dbframework::DatabaseError;
using dbframework::Format;

namespace {

// Every database component, and the automatic ones that the registry owns.
struct TRegistry {
  // The lock is recursive because code that already holds it takes it again on the same thread.
  // FindDatabase, for example, constructs an automatic database while holding it, and that
  // constructor locks again.
  std::recursive_mutex Lock;
  // Every live component, automatic ones included, is listed here without ownership. The
  // constructor adds it and the destructor removes it. PasswordCallback, WithDataSetOfHandle and
  // FindDatabase search this list.
  std::vector<TBdxDatabase*> Databases;
  // Owns the databases that FindDatabase creates for a name no component has. ReleaseDatabase
  // moves one out, which destroys it, once its last dataset is gone.
  std::vector<std::unique_ptr<TBdxDatabase>> Automatic;
};

// The function-local static is built on first use (thread-safe since C++11), so a component
// constructed during static initialization still finds the registry ready.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

constexpr const char* kDisconnected = "Cannot perform this action on a disconnected database";

// Keeps at most Length characters: Cut("abcdef", 4) gives "abcd", and a shorter text comes back
// whole.
std::string Cut(const std::string& Text, size_t Length) {
  return Text.size() > Length ? Text.substr(0, Length) : Text;
}

}  // namespace

// Refuses to join an owner that already has a database with an automatic name, because that name
// has to be the only one on its form or data module. A component with no owner is never refused.
TBdxDatabase::TBdxDatabase(dbframework::TComponent* AOwner) : TCustomConnection(AOwner) {
  std::lock_guard lock(Registry().Lock);
  for (TBdxDatabase* other : Registry().Databases) {
    if (AOwner && other->Owner() == AOwner && other->FAutoDatabaseName)
      DatabaseError(
          Format("Cannot add a session to the form or data-module while session '%s' "
                 "has AutoSessionName enabled",
                 other->Name()));
  }
  // The component is registered only after the check passes. A constructor that throws leaves
  // nothing in the list.
  Registry().Databases.push_back(this);
}

TBdxDatabase::~TBdxDatabase() {
  // The component is marked as being destroyed before it closes, so the close runs in that state.
  ComponentState |= dbframework::csDestroying;
  if (FSessionHandle > 0) {
    // Close can throw, and a destructor must not let that through.
    try {
      Close();
    } catch (...) {
      // A destructor reports nothing; the session is deleted below in any case.
    }
  }
  // After a successful Close the handle is 0 and this block is skipped. It only runs when Close
  // failed while the session was still open, and then it closes and deletes the session directly.
  if (FSessionHandle > 0) {
    BdxSessCloseDb(FSessionHandle);
    BdxSessDelete(FSessionHandle);
  }
  // The component is removed under the lock, so a search running on another thread never meets a
  // destroyed component.
  std::lock_guard lock(Registry().Lock);
  std::erase(Registry().Databases, this);
}

void TBdxDatabase::SetName(const std::string& Value) {
  TComponent::SetName(Value);
  // The database name defaults to the component name, but only while it is still empty.
  if (FDatabaseName.empty()) FDatabaseName = Value;
}

// ---- properties -----------------------------------------------------------------------------

void TBdxDatabase::CheckConnected() const {
  // Session handles are positive, so zero or a negative value means no session.
  if (FSessionHandle <= 0) DatabaseError(kDisconnected);
}

// Used by the setters whose value a live session depends on. Those setters refuse the change while
// connected instead of closing the session.
void TBdxDatabase::CheckDisconnectedToChange(const char* Message) const {
  if (FSessionHandle > 0) DatabaseError(Message);
}

// Closes an open session and then applies the change. Nothing reopens here, so the new value takes
// effect at the next connect.
void TBdxDatabase::Reconnect(const std::function<void()>& Change) {
  if (FSessionHandle > 0) Close();
  Change();
}

void TBdxDatabase::SetDatabaseName(const std::string& Value) {
  // Returns early when the value is unchanged, so assigning the current name while connected
  // raises nothing.
  if (Value == FDatabaseName) return;
  CheckDisconnectedToChange("Cannot change the database name when connected");
  FDatabaseName = Value;
}

void TBdxDatabase::SetLocation(const std::string& Value) {
  if (Value == FLocation) return;
  CheckDisconnectedToChange("Cannot change location while database is open");
  FLocation = Value;
}

void TBdxDatabase::SetPrivateDir(const std::string& Value) {
  if (Value == FPrivateDir) return;
  CheckDisconnectedToChange("Cannot change private directory while database is open");
  FPrivateDir = Value;
}

void TBdxDatabase::SetExclusive(bool Value) {
  if (Value != FExclusive) Reconnect([&] { FExclusive = Value; });
}

void TBdxDatabase::SetReadOnly(bool Value) {
  if (Value != FReadOnly) Reconnect([&] { FReadOnly = Value; });
}

void TBdxDatabase::SetSharedReadOnly(bool Value) {
  if (Value != FSharedReadOnly) Reconnect([&] { FSharedReadOnly = Value; });
}

void TBdxDatabase::SetDatabaseType(TBdxDatabaseType Value) {
  if (Value != FDatabaseType) Reconnect([&] { FDatabaseType = Value; });
}

void TBdxDatabase::SetIndexPageSize(int32_t Value) {
  // The value is always stored, but it reaches the engine only with a live session. Otherwise
  // DoConnect sends it when the session starts.
  FIndexPageSize = Value;
  if (FSessionHandle > 0)
    CheckBdx(FSessionHandle, "Setting system settings",
             BdxSessSetSystemSettings(FSessionHandle, FIndexPageSize, FBlobBlockSize));
}

void TBdxDatabase::SetBlobBlockSize(int32_t Value) {
  FBlobBlockSize = Value;
  // Reuses SetIndexPageSize to send both sizes, since the engine takes them in one call.
  SetIndexPageSize(FIndexPageSize);
}

void TBdxDatabase::SendSettings() {
  // Does nothing while disconnected. DoConnect calls it after opening, so flags set beforehand
  // still reach the engine.
  if (FSessionHandle <= 0) return;
  CheckBdx(FSessionHandle, "Setting settings",
           BdxSessSetSettings(FSessionHandle, FCaseSensitive, FCaretSwitch, FAutoCreateIndexes,
                              FLockingTimeout));
  CheckBdx(FSessionHandle, "Setting log level", BdxSessSetLogLevel(FSessionHandle, FLogLevel));
}

void TBdxDatabase::SetAutoCreateIndexes(bool Value) {
  FAutoCreateIndexes = Value;
  // Each of these setters stores its own field and then resends all four settings together with
  // the log level.
  SendSettings();
}

void TBdxDatabase::SetCaseSensitive(bool Value) {
  FCaseSensitive = Value;
  SendSettings();
}

void TBdxDatabase::SetCaretSwitch(bool Value) {
  FCaretSwitch = Value;
  SendSettings();
}

void TBdxDatabase::SetLockingTimeout(int32_t Value) {
  FLockingTimeout = Value;
  SendSettings();
}

void TBdxDatabase::SetLogLevel(int32_t Value) {
  FLogLevel = Value;
  SendSettings();
}

void TBdxDatabase::SetAutoDatabaseName(bool Value) {
  if (Value == FAutoDatabaseName) return;
  // Switching the automatic name off keeps the generated name and number as they are.
  if (!Value) {
    FAutoDatabaseName = false;
    return;
  }
  CheckDisconnectedToChange("Cannot change the database name when connected");
  std::lock_guard lock(Registry().Lock);
  // The new number is one above the highest of every other component, of any owner. If others hold
  // 1 and 3, this one gets 4 and is named "<Name>_4".
  int32_t highest = 0;
  for (TBdxDatabase* other : Registry().Databases) {
    if (other == this) continue;
    // Only one component per owner may have an automatic name. A component without an owner is
    // never refused.
    if (Owner() && other->Owner() == Owner() && other->FAutoDatabaseName)
      DatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a "
          "form or data-module");
    highest = std::max(highest, other->FSessionNumber);
  }
  FAutoDatabaseName = true;
  FSessionNumber = highest + 1;
  FDatabaseName = Format("%s_%d", Name(), FSessionNumber);
  if (!Owner()) return;
  // Datasets of the same owner are switched to the new name. A dataset that already has it is
  // skipped, so it is not closed and reopened for nothing.
  for (dbframework::TComponent* component : Owner()->Components()) {
    auto* dataSet = dynamic_cast<TBdxDataSet*>(component);
    if (dataSet && !dbframework::SameName(dataSet->DatabaseName(), FDatabaseName))
      dataSet->SetDatabaseName(FDatabaseName);
  }
}

// ---- connecting -----------------------------------------------------------------------------

void TBdxDatabase::DoConnect() {
  {
    std::lock_guard lock(Registry().Lock);
    for (TBdxDatabase* other : Registry().Databases) {
      // Only other connected databases count here, and their names are compared exactly.
      if (other != this && other->FSessionHandle > 0 && other->FDatabaseName == FDatabaseName)
        DatabaseError(Format("Duplicate database name: \"%s\"", Name()));
    }
  }
  int32_t session = BdxCreateSession(FLocation.c_str());
  // The engine's error is raised when it returned a negative result. A result of zero is raised
  // with a fixed negative code instead.
  if (session <= 0)
    RaiseBdxError(0, Format("Connecting to database \"%s\"", FLocation),
                  session < 0 ? session : -53);
  // The handle is stored before the database is opened. PasswordCallback finds its component by
  // this handle, and the engine may call it from inside BdxSessOpenDb.
  FSessionHandle = session;
  FConnectionId = session;
  try {
    // No user data is passed, because the callback finds its database through the registry.
    BdxSessSetPasswordCallback(session, &TBdxDatabase::PasswordCallback, nullptr);
    BdxSessSetSystemSettings(session, FIndexPageSize, FBlobBlockSize);
    int32_t flags = (FReadOnly ? BDX_OPEN_READ_ONLY : 0) | (FExclusive ? BDX_OPEN_EXCLUSIVE : 0) |
                    (FlushMode == tfmSecure ? BDX_OPEN_SECURE_FLUSH : 0) |
                    (FSharedReadOnly ? BDX_OPEN_SHARED_READ_ONLY : 0);
    std::string password = Password;
    int32_t result = BdxSessOpenDb(session, FLocation.c_str(), UserName.c_str(), password.c_str(),
                                   CacheSizeKB, flags);
    // A database that cannot be opened for writing opens read-only and exclusive.
    if (result == BDX_E_DATABASE_NOT_FOUND && !FReadOnly && !FExclusive) {
      int32_t retry = BdxSessOpenDb(session, FLocation.c_str(), UserName.c_str(), password.c_str(),
                                    CacheSizeKB, flags | BDX_OPEN_READ_ONLY | BDX_OPEN_EXCLUSIVE);
      if (retry >= 0) FReadOnly = FExclusive = true;
      result = retry;
    }
    CheckBdx(session, Format("Opening database \"%s\"", FLocation), result);
  } catch (...) {
    // Any failure up to the open deletes the session and clears both handles before the exception
    // goes on, so the component is back to disconnected.
    BdxSessDelete(session);
    FSessionHandle = 0;
    FConnectionId = 0;
    throw;
  }
  // From here the database is open, so a failure goes through DoDisconnect, which also closes the
  // datasets and the database.
  try {
    CheckBdx(session, Format("Opening database \"%s\"", FLocation),
             BdxSessGetDbInfo(session, &FManagementLevel, &FEncryptionMethod));
    SendSettings();
    FDatabaseType = BdxSessIsSingleFile(session) == 1 ? dbtSingleFile : dbtDirectory;
    for (const TBdxBaseTableDef& def : TableDefs) {
      // Each listed table is opened with the default rights and flush mode.
      int32_t relation = OpenTable(def.Name);
      CheckBdx(session, "Setting table properties", relation);
    }
  } catch (...) {
    DoDisconnect();
    throw;
  }
}

void TBdxDatabase::DoDisconnect() {
  // Datasets close first, so their table handles go before the session that owns them.
  CloseDataSets();
  if (FSessionHandle > 0) {
    BdxSessCloseDb(FSessionHandle);
    BdxSessDelete(FSessionHandle);
  }
  FSessionHandle = 0;
  FConnectionId = 0;
}

// The engine asks for a table key here. The answer is 1 with a NUL-terminated key written to Key,
// or 0 to give up: when no component has this session, when it has no OnPassword handler, when the
// handler does not ask to retry, or when there is no room.
int32_t TBdxDatabase::PasswordCallback(void*, int32_t SessHdl, const char* TableName, char* Key,
                                       int32_t KeyCapacity) {
  std::lock_guard lock(Registry().Lock);
  for (TBdxDatabase* database : Registry().Databases) {
    if (database->FSessionHandle != SessHdl) continue;
    if (!database->OnPassword) return 0;
    std::string key;
    bool retry = false;
    database->OnPassword(*database, TableName ? TableName : "", key, retry);
    if (!retry || KeyCapacity <= 0) return 0;
    // At most 80 characters and one fewer than the capacity, leaving room for the NUL. With a
    // capacity of 50 the key is cut to 49 characters plus the NUL. With a capacity of 200 it is
    // cut to 80.
    key = Cut(key, std::min<size_t>(80, static_cast<size_t>(KeyCapacity - 1)));
    std::memcpy(Key, key.c_str(), key.size() + 1);
    return 1;
  }
  return 0;
}

// ---- operations -----------------------------------------------------------------------------

void TBdxDatabase::GetTableNames(std::vector<std::string>& List, bool SystemTables) {
  List.clear();
  // Asking for system tables always gives an empty list.
  if (SystemTables) return;
  bool temporary = FSessionHandle <= 0;
  // Without a session, one is opened just for this call and closed again before the result is
  // checked.
  if (temporary) Open();
  std::vector<char> buffer(64 * 1024, '\0');
  int32_t length =
      BdxSessGetTableNames(FSessionHandle, buffer.data(), static_cast<int32_t>(buffer.size()));
  if (temporary) Close();
  CheckBdx(FSessionHandle, "Getting table names", length);
  std::string names(buffer.data(), static_cast<size_t>(length));
  // The names arrive separated by ';' and empty parts are skipped. For "A;;B;" the loop yields "A"
  // and then "B", and stops when start reaches 5, the text's length.
  for (size_t start = 0; start < names.size();) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) List.push_back(names.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string> TBdxDatabase::CreateTableNameList() {
  std::vector<std::string> list;
  GetTableNames(list, false);
  return list;
}

int32_t TBdxDatabase::OpenTable(const std::string& TableName, const std::string& Key,
                                int32_t Rights, bool ExclusiveTable, TBdxFlushMode Flush) {
  CheckConnected();
  // Bit 0 of Rights chooses between the two base masks, and bits 1 to 3 are copied as they are.
  // Rights 5, for example, gives 0xF8F1 | 4 = 0xF8F5.
  int32_t flags = (Rights & 1) ? 0xF8F1 : 0xF8F0;
  flags |= Rights & (2 | 4 | 8);
  // An exclusive single-file database holds its container exclusively already: its tables
  // are not asked for exclusive files, which a container cannot give.
  if (ExclusiveTable || (FExclusive && FDatabaseType == dbtDirectory)) flags |= 0x100;
  // A flush mode given per table wins. tfmDefault falls back to the database's FlushMode.
  if (Flush == tfmSecure || (Flush == tfmDefault && FlushMode == tfmSecure)) flags |= 0x200;
  std::string key = Key;
  // The handler gets the key by reference, so each pass tries the key it last wrote. The loop ends
  // on any result other than a wrong password, or when the handler does not ask to retry.
  for (;;) {
    int32_t relation = BdxSessOpenTable(FSessionHandle, TableName.c_str(), key.c_str(), flags);
    if (relation != BDX_E_WRONG_PASSWORD || !OnPassword)
      return CheckBdx(FSessionHandle, Format("Opening table \"%s\"", TableName), relation);
    // The password loop: ask until a key fits or the handler gives up.
    bool retry = false;
    OnPassword(*this, TableName, key, retry);
    if (!retry)
      return CheckBdx(FSessionHandle, Format("Opening table \"%s\"", TableName), relation);
  }
}

int32_t TBdxDatabase::Execute(const std::string& SQL, const dbframework::TParams* Params) {
  CheckConnected();
  // A temporary query runs the statement and reaches this database through its name, so this
  // database's name must be unique among the registered ones.
  bdxquery::TBdxQuery query;
  query.SetDatabaseName(FDatabaseName);
  query.SQL().SetText(SQL);
  if (Params) query.Params().AssignValues(*Params);
  query.ExecSQL();
  return query.RowsAffected();
}

void TBdxDatabase::CloseCachedTables() {
  CheckConnected();
  CheckBdx(FSessionHandle, "Closing tables", BdxSessCloseUnneededTables(FSessionHandle));
}

void TBdxDatabase::WithDataSetOfHandle(int32_t SessHdl, int32_t TableHdl,
                                       const std::function<void(TBdxDataSet&)>& Action) {
  // Action runs while the registry lock is held, and only for the first dataset whose table handle
  // matches. If no dataset matches, nothing is called.
  std::lock_guard lock(Registry().Lock);
  for (TBdxDatabase* database : Registry().Databases) {
    if (database->FSessionHandle != SessHdl) continue;
    for (int i = 0; i < database->DataSetCount(); ++i) {
      auto* dataSet = dynamic_cast<TBdxDataSet*>(database->DataSets(i));
      if (dataSet && dataSet->TableHandle() && dataSet->TableHandle()->Handle() == TableHdl)
        return Action(*dataSet);
    }
  }
}

void TBdxDatabase::AddTable(const std::string& FileName) {
  CheckConnected();
  CheckBdx(FSessionHandle, "Adding table", BdxSessAddTable(FSessionHandle, FileName.c_str()));
}

void TBdxDatabase::RemoveTable(const std::string& TableName) {
  CheckConnected();
  CheckBdx(FSessionHandle, "Removing table", BdxSessRemoveTable(FSessionHandle, TableName.c_str()));
}

void TBdxDatabase::RefreshDataSets() {
  CheckConnected();
  // A result of 0 means the engine registered no modifications, so nothing is refreshed. Only
  // datasets that are browsing are refreshed, which leaves rows being edited or inserted alone.
  if (CheckBdx(FSessionHandle, "Refreshing", BdxSessRegisterModifications(FSessionHandle)) == 0)
    return;
  for (int i = 0; i < DataSetCount(); ++i) {
    dbframework::TDataSet* dataSet = DataSets(i);
    if (dataSet->Active() && dataSet->State() == dbframework::dsBrowse) dataSet->Refresh();
  }
}

void TBdxDatabase::StartTransaction() {
  CheckConnected();
  CheckBdx(FSessionHandle, "Starting transaction", BdxSessBeginTransaction(FSessionHandle));
}

void TBdxDatabase::Commit() {
  CheckConnected();
  CheckBdx(FSessionHandle, "Committing transaction", BdxSessEndTransaction(FSessionHandle));
}

void TBdxDatabase::Rollback() {
  CheckConnected();
  CheckBdx(FSessionHandle, "Rolling-back transaction", BdxSessCancelTransaction(FSessionHandle));
}

bool TBdxDatabase::InTransaction() {
  CheckConnected();
  return CheckBdx(FSessionHandle, "Checking transaction state",
                  BdxSessInTransaction(FSessionHandle)) > 0;
}

void TBdxDatabase::Backup(const std::string& Target, TBdxDatabaseType Type) {
  CheckConnected();
  CheckBdx(FSessionHandle, Format("Backing up database %s", Target),
           BdxSessBackupDatabase(FSessionHandle,
                                 Type == dbtSingleFile ? BDX_DB_SINGLE_FILE : BDX_DB_DIRECTORY,
                                 Target.c_str()));
}

void TBdxDatabase::Compress() {
  CheckConnected();
  CheckBdx(FSessionHandle, "Compressing database", BdxSessCompressDatabase(FSessionHandle));
}

int32_t TBdxDatabase::Check(const std::string& TableName, std::string* Report) {
  CheckConnected();
  // The 256 KiB report buffer exists only when a report is wanted. Without one the engine gets a
  // null pointer and a size of 0.
  std::vector<char> buffer(Report ? 256 * 1024 : 0, '\0');
  int32_t findings = CheckBdx(
      FSessionHandle, "Checking database",
      BdxSessCheckTable(FSessionHandle, TableName.c_str(), Report ? buffer.data() : nullptr,
                        static_cast<int32_t>(buffer.size())));
  // The report is copied up to the first NUL in the buffer.
  if (Report) *Report = buffer.data();
  return findings;
}

// Runs an engine call in a session of its own, without connecting a database.
void TBdxDatabase::WithOwnSession(const std::string& Location, const std::string& Context,
                                  const std::function<int32_t(int32_t)>& Call) {
  int32_t session = BdxCreateSession(Location.c_str());
  if (session <= 0)
    RaiseBdxError(0, Format("Establishing session \"%s\"", Location), session < 0 ? session : -53);
  // The guard's destructor deletes the session on every way out, including an exception from Call
  // or CheckBdx.
  struct Delete {
    int32_t Session;
    ~Delete() { BdxSessDelete(Session); }
  } done{session};
  CheckBdx(session, Context, Call(session));
}

void TBdxDatabase::CreateDatabase(TBdxDatabaseType Type, const std::string& Location,
                                  int32_t ManagementLevel, int32_t EncryptionMethod,
                                  const std::string& Key) {
  WithOwnSession(Location, Format("Creating database \"%s\"", Location), [&](int32_t session) {
    return BdxSessCreateDatabase(session,
                                 Type == dbtSingleFile ? BDX_DB_SINGLE_FILE : BDX_DB_DIRECTORY,
                                 Location.c_str(), ManagementLevel, EncryptionMethod, Key.c_str());
  });
}

void TBdxDatabase::DeleteDatabase(const std::string& Location) {
  WithOwnSession(Location, Format("Deleting database \"%s\"", Location),
                 [&](int32_t session) { return BdxSessDeleteDatabase(session, Location.c_str()); });
}

// ---- finding the database of a dataset ------------------------------------------------------

TBdxDatabase& TBdxDatabase::FindDatabase(const std::string& Name) {
  TBdxDatabase* found = nullptr;
  {
    std::lock_guard lock(Registry().Lock);
    for (TBdxDatabase* database : Registry().Databases) {
      // Two components matching the name raise an error, because a dataset could not tell which
      // one it means.
      if (!dbframework::SameName(database->FDatabaseName, Name)) continue;
      if (found) DatabaseError(Format("Database name \"%s\" is not unique", Name));
      found = database;
    }
    if (!found) {
      // An automatic database uses the name as its location too. Its constructor locks the
      // registry again, which works only because the mutex is recursive.
      auto database = std::make_unique<TBdxDatabase>();
      database->FDatabaseName = Name;
      database->FLocation = Name;
      database->FAutomatic = true;
      found = database.get();
      Registry().Automatic.push_back(std::move(database));
    }
  }
  // Connecting happens after the lock is released. DoConnect takes the lock itself for its
  // duplicate-name check.
  if (!found->Connected()) found->Open();
  return *found;
}

void TBdxDatabase::ReleaseDatabase(TBdxDatabase& Database, dbframework::TDataSet* DataSet) {
  Database.UnRegisterClient(DataSet);
  // A database the user created is never destroyed here. An automatic one is destroyed only once
  // no dataset uses it.
  if (!Database.FAutomatic || Database.DataSetCount() > 0) return;
  // owned is declared outside the locked block, so it outlives the lock and destroys the database
  // when the function returns.
  std::unique_ptr<TBdxDatabase> owned;
  {
    std::lock_guard lock(Registry().Lock);
    auto& automatic = Registry().Automatic;
    auto it = std::find_if(automatic.begin(), automatic.end(),
                           [&](const auto& item) { return item.get() == &Database; });
    // A database already gone from the automatic list is left alone, so releasing twice destroys
    // nothing twice.
    if (it == automatic.end()) return;
    owned = std::move(*it);
    automatic.erase(it);
  }
  // Destroyed outside the registry's lock (the destructor takes it again).
}

}  // namespace brindex::bdxdataset
