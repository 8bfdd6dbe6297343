// The open tables of one session: a relation table of 256 slots (indexes 1 to 254 used),
// opening tables by name with the catalog's flags and key, closing tables nobody uses,
// read locks over sets of relations, the table names of the database, and the unlock
// thread that gives up stale table locks.
//
// The relation table is guarded by a lock that exists exactly while the catalog is open;
// the session's thread takes it when it changes a slot, the unlock thread while it walks
// the slots. Operations answer a relation index or 0 on success and a negated engine error
// (recorded in the services) on failure, unless they say they raise.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BdxAccessorSet.h"
#include "BdxExpressionHooks.h"
#include "BdxRelation.h"
#include "BdxServices.h"
#include "BdxSqlCatalog.h"

namespace brindex {

class TBdxUnlockThread;

enum TBdxManagementLevel : uint8_t { tmlUnmanaged = 0, tmlManaged = 1 };

class TBdxCatalog : public TBdxSqlCatalog, public IBdxRelationCatalog {
 public:
  static constexpr int kMaxRelations = 254;
  static constexpr int kSlots = 256;
  // The names that an unmanaged database answers with generated system tables.
  static const std::vector<std::u16string>& SystemTableNames();

  explicit TBdxCatalog(TBdxServices& Services);
  ~TBdxCatalog() override;
  TBdxCatalog(const TBdxCatalog&) = delete;
  TBdxCatalog& operator=(const TBdxCatalog&) = delete;

  // Raises EBdxEngine 191 for a non-blank location that is not an absolute path.
  void SetLocation(const std::u16string& Value);
  const std::u16string& Location() const { return FLocation; }
  // A path is absolute when it starts with a separator ("\" or "/") or a drive ("C:").
  static bool IsAbsolutePath(const std::u16string& Path);
  // The directory part of a path, without the separator before the name.
  static std::u16string ExtractDir(const std::u16string& Path);
  // Whether the path's last component has an extension.
  static bool HasExtension(const std::u16string& Path);

  // Opens the catalog on the services' file systems; raises EBdxEngine on failure.
  void Open();
  void Close();
  bool IsOpen() const { return FRelationLock != nullptr; }
  TBdxManagementLevel ManagementLevel() const { return FManagementLevel; }
  // The key tables get when the caller gives none: the stored key while the catalog is
  // closed, empty once an unmanaged database is open.
  std::u16string GetKey() const;

  int FindRltnIdx(const std::u16string& Name) override;
  TBdxRelation* FindRelation(const std::u16string& Name);
  TBdxRelation* GetRelation(int Index) override;
  // TBdxSqlDatabase (BdxCatalogDefinitions.cpp): a table by name with the SQL engine's
  // rights, and the temporary relations of queries (their results) in free slots, which
  // count as in use until they are removed.
  int OpenTable(const std::u16string& Name) override;
  std::u16string TemporaryName(const std::u16string& BaseName) override;
  int AddTemporary(std::unique_ptr<TBdxRelation> Relation) override;
  void RemoveTemporary(int RltnIdx) override;
  void KeepQuery(int RltnIdx, std::unique_ptr<TBdxQuery> Query) override;
  void HoldRelation(int RltnIdx, bool Hold) override;
  int32_t GetRltnHdl(int Index) const override;
  // One accessor per open relation, tagged "Session_Default", on its first record.
  TBdxAccessorSet* GetDefaultAccessors() override { return &FDefaultAccessors; }

  // The index of the open relation of that name, else OpenTable with the fallbacks: a
  // read-only retry when write access is not needed, the password callback on error 38.
  int TryOpenTable(const std::u16string& Name, const std::u16string& Key, bool MustBeWritable,
                   bool WithRelTables, uint32_t Rights) override;
  // Opens a table file as a new relation; IgnoreCatalogFlags leaves the rights as given.
  int OpenTable(const std::u16string& StoragePath, const std::u16string& Key, bool Force,
                bool WithRelTables, uint32_t Rights, bool IgnoreCatalogFlags = false);
  // Whether a relation is used beyond the catalog's own accessor (two or more accessors,
  // a virtual relation based on it, an open through the handle interface): -175
  // (recorded) or 0.
  int16_t CheckInUse(int Index);
  // The handle interface's opens (BdxSessOpenTable) hold their relation until they are
  // closed, so that the clean-up of unneeded tables leaves it alone. Closing one open
  // answers 0 while other opens still hold the relation; the last one closes the relation
  // as TryCloseRelation does (when somebody else still uses it, -175 recorded: the
  // relation stays open for them and goes with the clean-up after them).
  void HoldForHandle(int Index);
  int16_t CloseForHandle(int Index);
  int16_t TryCloseRelation(int Index, bool WithRelFields, bool Remove);
  void CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem);
  // A cursor on relation RltnIdx went away: a kept query's result that nobody reads any
  // more is freed with its query, so that reopening a query does not use up the slots.
  void CursorClosed(int RltnIdx);

  // Read locks over the relations of a set (increasing index order) or of a list ended
  // by a negative entry (zero entries skipped); a failure ends the reads already begun.
  int16_t WaitReadFiles(const TBdxRelationIdxSet& Set) override;
  int16_t EndReadFiles(const TBdxRelationIdxSet& Set) override;
  // Write locks over a set, as WaitReadFiles (BdxCatalogDefinitions.cpp).
  int16_t WaitWriteFiles(const TBdxRelationIdxSet& Set) override;
  int16_t EndWriteFiles(const TBdxRelationIdxSet& Set) override;

  // The data definition of the SQL engine (BdxCatalogDefinitions.cpp): tables made,
  // restructured and deleted in the data file system.
  uint32_t SqlOpenRights() const override;
  int16_t CreateTable(const TBdxTableSpec& Spec) override;
  int16_t RestructureTable(int Index, const TBdxTableSpec& Spec,
                           const TBdxCarryOver& CarryOver) override;
  int16_t DeleteTable(int Index) override;
  int16_t AcquireReadLocks(const int* List);
  int16_t ReleaseReadLocks(const int* List);

  // The standard names of the database's tables ("sys_" names left out): the table files
  // of an unmanaged database, the rows of sys_UserTables of a managed one.
  void GetTableNames(std::vector<std::u16string>& List);
  // Keeps a managed database's system tables in step after a table changed: the rows of
  // OldName (when given) go, those of the table NewName (when given; opened if needed)
  // come. Nothing happens in an unmanaged database. 0 or a negated engine error.
  int16_t TableChanged(const std::u16string& OldName, const std::u16string& NewName);
  // The cipher of a managed database's system tables (emNone for an unmanaged one).
  TqwEncryptionMethod SystemEncryptionMethod();

  // Transactions over every table of the session (the services' isolation level marks a
  // running one): Begin raises nothing and answers -183 when one runs; Commit erases the
  // tables' logs, Rollback undoes their changes. Both go on past a failing table and
  // answer the first error.
  int16_t BeginTransaction();
  int16_t CommitTransaction();
  int16_t RollbackTransaction();
  bool InTransaction() const { return FServices->FIsolationLevel != tilNone; }

  // The unlock thread's round: every base table gives up the locks that are stale at Tick.
  void ReleaseStaleLocks(int64_t Tick);

  TBdxServices& Services() override { return *FServices; }
  TBdxServices& Services() const { return *FServices; }

  std::u16string FKey;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FDeepFlush = false;
  bool FSharedReadOnly = false;
  int32_t FCacheSize = 40960;
  // How long (ms) a released table lock stays held for a quick re-read before the unlock
  // thread gives it up. Read by the unlock thread, so it may be changed while it runs.
  std::atomic<int64_t> FUnlockInterval{50};

 private:
  int FreeSlot() const;
  int OpenSlot(int Slot, const std::u16string& FileName, const std::u16string& Key, bool Force,
               uint32_t Rights, bool IgnoreCatalogFlags);
  void FreeRelation(int Index);
  // Frees a kept query (and so its result); false when the slot keeps none.
  bool ReleaseKeptQuery(int Index);
  void CloseAll();
  // Opens the system tables of a managed database and then its tables; raises 9999.
  void OpenManaged();
  TqwCryptor* SystemCryptor() const;

  TBdxServices* FServices;
  std::u16string FLocation;
  TBdxManagementLevel FManagementLevel = tmlUnmanaged;
  std::array<std::unique_ptr<TBdxRelation>, kSlots> FRelations;
  std::unique_ptr<std::mutex> FRelationLock;  // exists while the catalog is open
  std::unique_ptr<TBdxUnlockThread> FUnlockThread;
  TBdxAccessorSet FDefaultAccessors{this, true};
  bool FClientRegistered = false;
  std::bitset<kSlots> FTemporarySlots;  // slots holding temporary relations of queries
  std::array<int, kSlots> FHolds{};     // queries holding the relation of each slot
  std::array<int, kSlots> FHandleHolds{};  // opens of the handle interface not yet closed
  // Queries whose statement let go of them while a cursor still reads their result, by
  // the slot of that result; the result is in use while it has an accessor.
  std::array<std::unique_ptr<TBdxQuery>, kSlots> FKeptQueries;
};

}  // namespace brindex
