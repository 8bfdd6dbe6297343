// The catalog: relation slots, opening and closing tables, read locks over sets of
// relations, table names and the unlock thread.
#include "BdxCatalog.h"

#include <algorithm>

#include "BdxBaseTable.h"
#include "BdxColumnDef.h"
#include "BdxManagedDatabase.h"
#include "BdxQuery.h"
#include "BdxRelationList.h"
#include "BdxUnlockThread.h"
#include "BdxVirtualRelation.h"
#include "qwText.h"

namespace brindex {
namespace {

// Case-insensitive prefix test through SameName; a text shorter than the prefix never matches, so
// substr is only taken when the prefix fits inside the text.
bool StartsWithNoCase(const std::u16string& Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() &&
         SameName(Text.substr(0, Prefix.size()), std::u16string(Prefix));
}

// The suffix counterpart compares the last Suffix.size() characters, so "Orders.DAT" matches
// ".dat".
bool EndsWithNoCase(const std::u16string& Text, std::u16string_view Suffix) {
  return Text.size() >= Suffix.size() &&
         SameName(Text.substr(Text.size() - Suffix.size()), std::u16string(Suffix));
}

}  // namespace

// Built on the first call and shared by every later call; the list holds eight fixed names.
const std::vector<std::u16string>& TBdxCatalog::SystemTableNames() {
  static const std::vector<std::u16string> names = {
      u"sys_UserTables",     u"sys_UserColumns",          u"sys_UserTableConstraints",
      u"sys_UserKeyColumns", u"sys_UserCheckConstraints", u"sys_UserReferentialConstraints",
      u"sys_UserIndexes",    u"sys_UserIndexColumns"};
  return names;
}

TBdxCatalog::TBdxCatalog(TBdxServices& Services) : FServices(&Services) {}

// Close returns at once when the catalog was never opened or is already closed, so destroying a
// closed catalog only frees its members.
TBdxCatalog::~TBdxCatalog() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; the files are closed as far as they could be.
  }
}

// Cuts at the last backslash or slash, so both separators work: "C:\db\Orders.dat" gives "C:\db",
// and a bare name gives an empty string.
std::u16string TBdxCatalog::ExtractDir(const std::u16string& Path) {
  size_t slash = Path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : Path.substr(0, slash);
}

// The dot must come after the first character of the name, so ".hidden" counts as having no
// extension while "Orders.dat" has one.
bool TBdxCatalog::HasExtension(const std::u16string& Path) {
  std::u16string name = ExtractFileName(Path);
  size_t dot = name.find_last_of(u'.');
  return dot != std::u16string::npos && dot > 0;
}

// Only the first two characters are looked at: "C:x" and "/x" count as absolute, "db\x" does not.
bool TBdxCatalog::IsAbsolutePath(const std::u16string& Path) {
  if (Path.empty()) return false;
  if (Path[0] == u'\\' || Path[0] == u'/') return true;
  return Path.size() >= 2 && Path[1] == u':';
}

// An empty or all-space value is stored without checks. Any other value needs a directory part and
// must be absolute: "C:\Data\x" passes, but "Data\x" raises 191 because its directory part is not
// absolute.
void TBdxCatalog::SetLocation(const std::u16string& Value) {
  bool blank = std::all_of(Value.begin(), Value.end(), [](char16_t c) { return c == u' '; });
  if (!blank && (ExtractDir(Value).empty() || !IsAbsolutePath(Value))) {
    throw EBdxEngine(191, FormatArgs{Value});
  }
  FLocation = Value;
}

std::u16string TBdxCatalog::GetKey() const {
  // While the catalog is closed, the key set by the caller is answered; OpenManaged passes it
  // explicitly when it opens sys_UserTables.
  if (!IsOpen()) return FKey;
  // The system tables' key serves every table of a managed database; an unmanaged one has
  // none.
  TqwCryptor* cryptor = SystemCryptor();
  return cryptor ? cryptor->Key() : std::u16string();
}

// Scans the slots for the relation named kSysTables; nullptr for an unmanaged catalog or while
// that table is not open.
TqwCryptor* TBdxCatalog::SystemCryptor() const {
  if (FManagementLevel != tmlManaged) return nullptr;
  for (int index = 1; index <= kMaxRelations; ++index) {
    TBdxRelation* relation = FRelations[index].get();
    if (relation && relation->IsSameTableName(kSysTables)) return relation->GetCryptor();
  }
  return nullptr;
}

TqwEncryptionMethod TBdxCatalog::SystemEncryptionMethod() {
  TqwCryptor* cryptor = SystemCryptor();
  return cryptor ? cryptor->EncryptionMethod() : emNone;
}

void TBdxCatalog::Open() {
  // A second Open on an open catalog is ignored.
  if (IsOpen()) return;
  // Made first because IsOpen tests this lock, and OpenTable refuses to work while IsOpen is
  // false.
  FRelationLock = std::make_unique<std::mutex>();
  FManagementLevel = tmlUnmanaged;
  TqwFileSystem* data = FServices->FDataFileSystem;
  bool managed = false;
  if (data) {
    // The database counts as managed only when sys_UserTables and sys_UserColumns both exist with
    // the same extension; ".bdxt" is tried before ".dat".
    for (const char16_t* ext : {u".bdxt", u".dat"}) {
      if (data->FileExists(std::u16string(u"sys_UserTables") + ext) &&
          data->FileExists(std::u16string(u"sys_UserColumns") + ext)) {
        managed = true;
        break;
      }
    }
  }
  // Registered before the system tables open: every table's storages are the client's.
  FServices->PageManager().RegisterClient(FServices->FSessionHdl, FCacheSize);
  FClientRegistered = true;
  // These hooks let the services find or open relations by name through this catalog; Close sets
  // both back to nullptr.
  FServices->FOnFindRltnIdx = [this](const std::u16string& Name) { return FindRltnIdx(Name); };
  FServices->FOnOpenRelation = [this](const std::u16string& Name, bool Force, uint32_t Rights) {
    (void)Force;
    return TryOpenTable(Name, {}, false, false, Rights);
  };
  if (managed) {
    try {
      OpenManaged();
    } catch (...) {
      // Close unregisters the client, clears the hooks and frees the tables already opened before
      // the exception goes on to the caller.
      Close();
      throw;
    }
  }
  // Started last, once the tables are open; Close stops it before any slot is freed.
  FUnlockThread = std::make_unique<TBdxUnlockThread>(*this);
}

void TBdxCatalog::OpenManaged() {
  if (TryOpenTable(kSysTables, FKey, false, false, 15) < 0) throw EBdxEngine(9999, FormatArgs{});
  // Set only after sys_UserTables is open: GetKey reads that table's cryptor only in a managed
  // catalog, so sys_UserColumns then opens with the same key.
  FManagementLevel = tmlManaged;
  if (TryOpenTable(kSysColumns, GetKey(), false, false, 15) < 0) {
    throw EBdxEngine(9999, FormatArgs{});
  }
  std::vector<std::u16string> names;
  // Each name registered in the system tables is opened with rights 15.
  if (ReadRegisteredTables(*this, names) < 0) throw EBdxEngine(9999, FormatArgs{});
  for (const std::u16string& name : names) {
    // A table that cannot be opened now is reported when it is asked for by name.
    if (TryOpenTable(name, {}, false, false, 15) < 0) FServices->ClearLastError();
  }
}

int16_t TBdxCatalog::TableChanged(const std::u16string& OldName, const std::u16string& NewName) {
  // An unmanaged database has no system tables to keep in step, so every change answers 0.
  if (FManagementLevel != tmlManaged) return 0;
  if (!OldName.empty()) {
    if (int16_t result = UnregisterTable(*this, OldName); result < 0) return result;
  }
  if (NewName.empty()) return 0;
  // TryOpenTable answers the existing index when the table is already open, as it is right after
  // CreateTable.
  int index = TryOpenTable(NewName, {}, false, false, 15);
  if (index < 0) return static_cast<int16_t>(index);
  return RegisterTable(*this, index);
}

void TBdxCatalog::Close() {
  if (!IsOpen()) return;
  // The unlock thread walks the slots under FRelationLock, so it is stopped and destroyed before
  // CloseAll empties them and before that lock goes.
  if (FUnlockThread) FUnlockThread->Terminate();
  FUnlockThread.reset();
  CloseAll();
  FHolds.fill(0);
  FHandleHolds.fill(0);
  FManagementLevel = tmlUnmanaged;
  FDefaultAccessors.Clear();
  // Unregisters with the same cache size that Open registered; the flag makes sure this happens
  // once.
  if (FClientRegistered) {
    FServices->PageManager().UnregisterClient(FServices->FSessionHdl, FCacheSize);
    FClientRegistered = false;
  }
  FServices->FOnFindRltnIdx = nullptr;
  FServices->FOnOpenRelation = nullptr;
  // Reset last: IsOpen stays true through the whole close and turns false only here.
  FRelationLock.reset();
}

void TBdxCatalog::CloseAll() {
  // Query results first, then virtual relations: each refers to the relations it is based on.
  for (int index = 1; index <= kMaxRelations; ++index) {
    ReleaseKeptQuery(index);
    RemoveTemporary(index);
  }
  // Pass 0 closes the virtual relations and pass 1 the base tables, each from the highest index
  // down, so no base table is closed while a virtual relation over it is still open.
  for (int pass = 0; pass < 2; ++pass) {
    for (int index = kMaxRelations; index >= 1; --index) {
      TBdxRelation* relation = FRelations[index].get();
      if (!relation) continue;
      bool isVirtual = dynamic_cast<TBdxVirtualRelation*>(relation) != nullptr;
      if ((pass == 0) != isVirtual) continue;
      relation->Close();
      FreeRelation(index);
    }
  }
}

int TBdxCatalog::FindRltnIdx(const std::u16string& Name) {
  // Names are compared in standard form, so a path and its table name find the same slot. The
  // answer 0 means no match, because slot 0 is never used.
  std::u16string stdName = TBdxRelation::CalcStdTableName(Name);
  for (int index = 1; index <= kMaxRelations; ++index) {
    if (FRelations[index] && FRelations[index]->IsSameTableName(stdName)) return index;
  }
  return 0;
}

TBdxRelation* TBdxCatalog::FindRelation(const std::u16string& Name) {
  return GetRelation(FindRltnIdx(Name));
}

TBdxRelation* TBdxCatalog::GetRelation(int Index) {
  // Indexes of 0, below 0 or above 254 give nullptr instead of reading the array.
  return Index >= 1 && Index <= kMaxRelations ? FRelations[Index].get() : nullptr;
}

int32_t TBdxCatalog::GetRltnHdl(int Index) const {
  return TRelationList::CalcRltnHdl(FServices->FSessionHdl, Index);
}

// The lowest empty slot from 1 to 254, or 0 when every slot is taken.
int TBdxCatalog::FreeSlot() const {
  for (int index = 1; index <= kMaxRelations; ++index) {
    if (!FRelations[index]) return index;
  }
  return 0;
}

void TBdxCatalog::FreeRelation(int Index) {
  // The handle holds, the relation list entry and the default accessor go before the relation
  // itself. The slot is emptied under the lock that the unlock thread holds while it walks the
  // slots.
  FHandleHolds[static_cast<size_t>(Index)] = 0;
  TRelationList::Instance().RemoveRelation(GetRltnHdl(Index));
  FDefaultAccessors.DeleteAccessor(Index);
  std::unique_ptr<TBdxRelation> relation;
  {
    std::lock_guard<std::mutex> hold(*FRelationLock);
    relation = std::move(FRelations[Index]);
  }
  // Freed outside the lock: a base table's close may wait for its own locking mutex,
  // which the unlock thread only tries.
}

int TBdxCatalog::TryOpenTable(const std::u16string& Name, const std::u16string& Key,
                              bool MustBeWritable, bool WithRelTables, uint32_t Rights) {
  // An already open relation is answered as it is, whatever Key or Rights ask for.
  if (int index = FindRltnIdx(Name)) return index;
  if (FDeepFlush) Rights |= rgtSecureFlush;
  // Copied because the password callback may set a new key for the retries.
  std::u16string key = Key;
  int result = OpenTable(Name, key, false, WithRelTables, Rights);
  // Error 37 on an open that asked for write rights gets one retry with the write bits cleared,
  // unless the caller must write.
  if (result == -37 && !MustBeWritable && (Rights & rgtWriteMask) != 0) {
    result = OpenTable(Name, key, false, WithRelTables, Rights & ~rgtWriteMask);
  }
  // On error 38 the callback is asked for a key for the table's standard name, and each key it
  // gives is tried. When the callback answers false, the loop ends with -38 as the result.
  while (result == -38 && FServices->FPasswordCallback) {
    if (!FServices->FPasswordCallback(TBdxRelation::CalcStdTableName(Name), key)) break;
    result = OpenTable(Name, key, false, WithRelTables, Rights);
  }
  return result;
}

int TBdxCatalog::OpenTable(const std::u16string& StoragePath, const std::u16string& Key, bool Force,
                           bool WithRelTables, uint32_t Rights, bool IgnoreCatalogFlags) {
  // With no free slot, the unneeded tables are closed once; if that frees nothing, error 94 is
  // recorded.
  if (!IsOpen()) return FServices->SetLastError(9999, FormatArgs{});
  int slot = FreeSlot();
  if (slot == 0) {
    CloseUnneededTables(false, false);
    slot = FreeSlot();
    if (slot == 0) return FServices->SetLastError(94);
  }
  std::u16string name = TBdxRelation::CalcStdTableName(StoragePath);
  // A second relation with the same standard name is refused with error 35.
  if (FindRltnIdx(name) != 0) return FServices->SetLastError(35, FormatArgs{name});
  std::u16string dir = ExtractDir(StoragePath);
  TqwFileSystem* fileSystem = FServices->DetermineFileSystem(dir);
  std::u16string fileName;
  // A path with an extension must name an existing file. Without one, ".dat" is tried before
  // ".bdxt", so "Orders" opens "Orders.dat" when both files exist.
  if (HasExtension(StoragePath)) {
    if (fileSystem && fileSystem->FileExists(StoragePath)) fileName = StoragePath;
  } else {
    for (const char16_t* ext : {u".dat", u".bdxt"}) {
      if (fileSystem && fileSystem->FileExists(StoragePath + ext)) {
        fileName = StoragePath + ext;
        break;
      }
    }
  }
  if (fileName.empty()) {
    // Generated system tables of an unmanaged database are not made by this engine yet.
    return FServices->SetLastError(37, FormatArgs{StoragePath});
  }
  int result = OpenSlot(slot, fileName, Key, Force, Rights, IgnoreCatalogFlags);
  (void)WithRelTables;  // link and relation columns are resolved by the relations layer
  return result;
}

int TBdxCatalog::OpenSlot(int Slot, const std::u16string& FileName, const std::u16string& Key,
                          bool Force, uint32_t Rights, bool IgnoreCatalogFlags) {
  // The catalog's flags apply: read-only strips the write bits and exclusive adds rgtExclusive.
  // rgtSharedReadOnly is set only for an open without write rights in a shared read-only catalog,
  // and cleared otherwise, even when the caller passed it.
  if (!IgnoreCatalogFlags) {
    if (FReadOnly) Rights &= ~rgtWriteMask;
    if (FExclusive) Rights |= rgtExclusive;
    if (FSharedReadOnly && (Rights & rgtWriteMask) == 0) {
      Rights |= rgtSharedReadOnly;
    } else {
      Rights &= ~rgtSharedReadOnly;
    }
  }
  auto table = std::make_unique<TBdxBaseTable>(*FServices);
  table->SetRltnIdx(Slot);
  table->SetFileName(FileName);
  // An empty key falls back to the catalog's key, which in a managed database is the system
  // tables' key.
  table->SetKey(Key.empty() ? GetKey() : Key);
  table->SetRights(Rights);
  int16_t result = table->Open(Force);
  // Error 115 on an open with write rights is retried read-only.
  if (result == -115 && (Rights & rgtWriteMask) != 0) {
    table->SetRights(Rights & ~rgtWriteMask);
    result = table->Open(Force);
  }
  // A failed open leaves the slot empty; the table object is destroyed on return.
  if (result < 0) return result;
  // Registered before the setup: the table's check constraints and computed columns find
  // their relation through the relation handle while they are prepared.
  TBdxRelation* relation = table.get();
  TRelationList::Instance().SetRelation(GetRltnHdl(Slot), relation);
  result = table->Setup(Force);
  // With Force, a failed setup still keeps the table in its slot and in the relation list.
  if (result < 0 && !Force) {
    TRelationList::Instance().RemoveRelation(GetRltnHdl(Slot));
    table->Close();
    return result;
  }
  {
    // The slot is filled under the lock; relation still points to the table after the move.
    std::lock_guard<std::mutex> hold(*FRelationLock);
    FRelations[Slot] = std::move(table);
  }
  TBdxAccessor& accessor = FDefaultAccessors.AddAccessor(
      std::make_unique<TBdxAccessor>(*relation, TBdxAccessorSet::kDefaultTag));
  accessor.First();
  return Slot;
}

int16_t TBdxCatalog::CheckInUse(int Index) {
  TBdxRelation* relation = GetRelation(Index);
  if (!relation) return 0;
  // The catalog's own accessor counts as one user; a query's result is used by its query.
  // A table with changes of a running transaction stays open until the transaction ends.
  // A kept query's result is used while a cursor reads it.
  const size_t slot = static_cast<size_t>(Index);
  // Example: a plain table with only the catalog's accessor counts 1 and is free, and a second
  // accessor makes 2, so it is in use. For a kept query's result, one accessor is enough.
  bool inUse = FKeptQueries[slot]
                   ? relation->GetCountAccessors() >= 1
                   : relation->GetCountAccessors() >= 2 || FTemporarySlots.test(slot);
  inUse |= FHolds[slot] > 0 || FHandleHolds[slot] > 0;
  if (auto* table = dynamic_cast<TBdxBaseTable*>(relation)) inUse |= table->HasTransactionLog();
  // A relation listed in another relation's base set is in use while that relation is open.
  for (int other = 1; other <= kMaxRelations && !inUse; ++other) {
    TBdxRelation* candidate = FRelations[other].get();
    if (candidate && candidate != relation && candidate->BaseRelations().test(Index)) inUse = true;
  }
  if (!inUse) return 0;
  return FServices->SetLastError(175, FormatArgs{relation->GetName()});
}

int16_t TBdxCatalog::TryCloseRelation(int Index, bool WithRelFields, bool Remove) {
  TBdxRelation* relation = GetRelation(Index);
  if (!relation) return FServices->SetLastError(9999, FormatArgs{});
  // When the first check finds the relation in use, the temporary relations are cleaned up once,
  // which may release the relations they were based on; a second check then decides.
  if (CheckInUse(Index) != 0) {
    CloseUnneededTables(true, false);
    if (int16_t result = CheckInUse(Index)) return result;
  }
  // A query's result goes with its query.
  if (ReleaseKeptQuery(Index)) return 0;
  (void)WithRelFields;
  int16_t result = relation->Close();
  // A relation whose close fails stays in its slot unless Remove asks for it to be freed anyway.
  if (Remove || result == 0) FreeRelation(Index);
  return result;
}

void TBdxCatalog::HoldForHandle(int Index) {
  // Counted only for a slot that holds a relation.
  if (GetRelation(Index)) ++FHandleHolds[static_cast<size_t>(Index)];
}

int16_t TBdxCatalog::CloseForHandle(int Index) {
  int& holds = FHandleHolds[static_cast<size_t>(Index)];
  // Example: two opens give 2; the first close lowers it to 1 and answers 0, and the second sets
  // it to 0 and closes the relation.
  if (holds > 1) {
    --holds;
    return 0;
  }
  holds = 0;
  return TryCloseRelation(Index, true, true);
}

void TBdxCatalog::CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem) {
  bool closed = true;
  // Repeats whole passes until one closes nothing, since freeing a query's result or a virtual
  // relation can leave its base tables unused on the next pass.
  while (closed) {
    closed = false;
    for (int index = 1; index <= kMaxRelations; ++index) {
      TBdxRelation* relation = FRelations[index].get();
      if (!relation) continue;
      if (TemporaryOnly && !relation->Temporary) continue;
      if (!IncludeSystem && StartsWithNoCase(relation->GetName(), u"sys_")) continue;
      if (CheckInUse(index) != 0) {
        // CheckInUse recorded error 175; it is cleared so the clean-up leaves no error behind for
        // a relation it simply skips.
        FServices->ClearLastError();
        continue;
      }
      if (ReleaseKeptQuery(index)) {
        closed = true;
        continue;
      }
      // Temporary relations of queries are left to RemoveTemporary.
      if (FTemporarySlots.test(static_cast<size_t>(index))) continue;
      relation->Close();
      FreeRelation(index);
      closed = true;
    }
  }
}

int16_t TBdxCatalog::WaitReadFiles(const TBdxRelationIdxSet& Set) {
  // _Find_first and _Find_next are libstdc++ bitset extensions that walk the set bits in
  // increasing order.
  for (size_t index = Set._Find_first(); index < Set.size(); index = Set._Find_next(index)) {
    TBdxRelation* relation = GetRelation(static_cast<int>(index));
    if (!relation) continue;
    int16_t result = relation->BeginRead(true);
    if (result < 0) {
      // On a failure, the reads begun at lower indexes are ended; indexes whose slot is empty were
      // skipped above and are skipped here too.
      for (size_t begun = Set._Find_first(); begun < index; begun = Set._Find_next(begun))
        if (TBdxRelation* other = GetRelation(static_cast<int>(begun))) other->EndRead();
      return result;
    }
  }
  return 0;
}

int16_t TBdxCatalog::EndReadFiles(const TBdxRelationIdxSet& Set) {
  for (size_t index = Set._Find_first(); index < Set.size(); index = Set._Find_next(index)) {
    TBdxRelation* relation = GetRelation(static_cast<int>(index));
    if (!relation) continue;
    if (int16_t result = relation->EndRead(); result < 0) return result;
  }
  return 0;
}

int16_t TBdxCatalog::AcquireReadLocks(const int* List) {
  std::vector<int> begun;
  // The list ends at its first negative entry or after 254 entries; a zero entry gives no relation
  // and is skipped.
  for (int n = 0; n < kMaxRelations && List[n] >= 0; ++n) {
    TBdxRelation* relation = GetRelation(List[n]);
    if (!relation) continue;
    int16_t result = relation->BeginRead(true);
    if (result < 0) {
      // Undone in the reverse order of taking.
      for (auto it = begun.rbegin(); it != begun.rend(); ++it) GetRelation(*it)->EndRead();
      return result;
    }
    begun.push_back(List[n]);
  }
  return 0;
}

int16_t TBdxCatalog::ReleaseReadLocks(const int* List) {
  // Goes on past failing relations and answers the first error.
  int16_t first = 0;
  for (int n = 0; n < kMaxRelations && List[n] >= 0; ++n) {
    if (TBdxRelation* relation = GetRelation(List[n])) {
      int16_t result = relation->EndRead();
      if (result < 0 && first == 0) first = result;
    }
  }
  return first;
}

void TBdxCatalog::GetTableNames(std::vector<std::u16string>& List) {
  List.clear();
  if (FManagementLevel == tmlManaged) {
    // A managed database answers the names registered in its system tables.
    ReadRegisteredTables(*this, List);
    return;
  }
  TqwFileSystem* data = FServices->FDataFileSystem;
  if (!data) return;
  TqwFindFileRec search;
  // An unmanaged database scans every entry of the data file system.
  bool found = data->FindFirstFile(u"*.*", qwAttr::AnyFile, search);
  while (found) {
    const std::u16string& name = search.Name;
    bool table = EndsWithNoCase(name, u".dat") || EndsWithNoCase(name, u".bdxt") ||
                 EndsWithNoCase(name, u".rel");
    // A file counts as a table by its ".dat", ".bdxt" or ".rel" ending, unless it is a directory
    // or its name starts with "sys_".
    if (table && (search.Attr & qwAttr::Directory) == 0 && !StartsWithNoCase(name, u"sys_")) {
      std::u16string stdName = TBdxRelation::CalcStdTableName(name);
      // Example "Links.rel": when the standard name still ends in ".rel", those four characters
      // are cut, leaving "Links".
      if (EndsWithNoCase(stdName, u".rel")) stdName.resize(stdName.size() - 4);
      List.push_back(stdName);
    }
    found = data->FindNextFile(search);
  }
  data->FindFileClose(search);
}

int16_t TBdxCatalog::BeginTransaction() {
  if (!IsOpen()) return FServices->SetLastError(9999, FormatArgs{});
  // A transaction cannot start while one runs: error 183.
  if (InTransaction()) return FServices->SetLastError(183);
  // The isolation level alone marks the transaction; tables are touched only by Commit or
  // Rollback.
  FServices->FIsolationLevel = tilReadCommitted;
  return 0;
}

int16_t TBdxCatalog::CommitTransaction() {
  int16_t first = 0;
  // Each open base table commits; other relations are skipped.
  for (int index = 1; index <= kMaxRelations; ++index) {
    if (auto* table = dynamic_cast<TBdxBaseTable*>(FRelations[index].get())) {
      int16_t result = table->CommitModifications();
      if (result < 0 && first == 0) first = result;
    }
  }
  // Cleared even when a table failed, so the transaction always ends here.
  FServices->FIsolationLevel = tilNone;
  return first;
}

int16_t TBdxCatalog::RollbackTransaction() {
  int16_t first = 0;
  // Later tables may hold rows that depend on earlier ones: undo in reverse order.
  for (int index = kMaxRelations; index >= 1; --index) {
    if (auto* table = dynamic_cast<TBdxBaseTable*>(FRelations[index].get())) {
      int16_t result = table->UndoModifications();
      if (result < 0 && first == 0) first = result;
    }
  }
  FServices->FIsolationLevel = tilNone;
  return first;
}

void TBdxCatalog::ReleaseStaleLocks(int64_t Tick) {
  // Runs on the unlock thread; a null lock means the catalog is closed, so there are no slots to
  // walk.
  if (!FRelationLock) return;
  std::lock_guard<std::mutex> hold(*FRelationLock);
  for (int index = 1; index <= kMaxRelations; ++index) {
    if (auto* table = dynamic_cast<TBdxBaseTable*>(FRelations[index].get())) {
      // The interval is read again on each round, so a change made by the session applies from the
      // next round on.
      table->ReleaseStaleLocks(Tick, FUnlockInterval.load());
    }
  }
}

}  // namespace brindex
