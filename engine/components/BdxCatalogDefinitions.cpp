// The catalog's part in the SQL engine's data definition: creating a table file with its
// stores, restructuring a table (the base table rewrites itself), deleting a table with all
// its files, and write locks over sets of relations.
#include <algorithm>
#include <array>

#include "BdxBaseTable.h"
#include "BdxCatalog.h"
#include "BdxDatabaseFiles.h"
#include "BdxQuery.h"
#include "BdxSqlNode.h"
#include "qwText.h"

namespace brindex {

int TBdxCatalog::OpenTable(const std::u16string& Name) {
  // The SQL engine's opens ask for relation tables and add the catalog's secure-flush and
  // exclusive rights to rights 15.
  return TryOpenTable(Name, {}, false, true, 15 | SqlOpenRights());
}

std::u16string TBdxCatalog::TemporaryName(const std::u16string& BaseName) {
  // The first unused number is appended: with "Result1" open, "Result" gives "Result2". At most
  // 254 relations are open, so the loop ends.
  for (int number = 1;; ++number) {
    std::u16string name = BaseName + DecimalText(number);
    if (FindRltnIdx(name) == 0) return name;
  }
}

int TBdxCatalog::AddTemporary(std::unique_ptr<TBdxRelation> Relation) {
  // Unlike OpenTable, failures are raised rather than recorded.
  if (!IsOpen()) throw EBdxEngine(9999, FormatArgs{});
  int slot = FreeSlot();
  if (slot == 0) {
    CloseUnneededTables(false, false);
    slot = FreeSlot();
    if (slot == 0) throw EBdxEngine(94);
  }
  Relation->SetRltnIdx(slot);
  std::lock_guard<std::mutex> hold(*FRelationLock);
  FRelations[static_cast<size_t>(slot)] = std::move(Relation);
  // The temporary bit makes CheckInUse count the slot as used, and CloseUnneededTables leaves it
  // alone until RemoveTemporary clears it.
  FTemporarySlots.set(static_cast<size_t>(slot));
  return slot;
}

void TBdxCatalog::RemoveTemporary(int RltnIdx) {
  // Slots without the temporary bit are left alone, so a base table is never freed here.
  if (RltnIdx < 1 || RltnIdx > kMaxRelations || !FTemporarySlots.test(static_cast<size_t>(RltnIdx)))
    return;
  std::unique_ptr<TBdxRelation> relation;
  {
    std::lock_guard<std::mutex> hold(*FRelationLock);
    FTemporarySlots.reset(static_cast<size_t>(RltnIdx));
    // The relation is destroyed when the local goes out of scope, after the lock is released.
    relation = std::move(FRelations[static_cast<size_t>(RltnIdx)]);
  }
}

void TBdxCatalog::KeepQuery(int RltnIdx, std::unique_ptr<TBdxQuery> Query) {
  if (RltnIdx < 1 || RltnIdx > kMaxRelations) return;
  // A query kept earlier for the same slot is destroyed by the assignment.
  FKeptQueries[static_cast<size_t>(RltnIdx)] = std::move(Query);
}

void TBdxCatalog::CursorClosed(int RltnIdx) {
  if (RltnIdx < 1 || RltnIdx > kMaxRelations || !FKeptQueries[static_cast<size_t>(RltnIdx)]) return;
  TBdxRelation* relation = GetRelation(RltnIdx);
  // The query is released once no accessor of its result is left, or when the slot is already
  // empty.
  if (!relation || relation->GetCountAccessors() == 0) ReleaseKeptQuery(RltnIdx);
}

void TBdxCatalog::HoldRelation(int RltnIdx, bool Hold) {
  if (RltnIdx < 1 || RltnIdx > kMaxRelations) return;
  int& holds = FHolds[static_cast<size_t>(RltnIdx)];
  // Holds never go below zero: a release without a matching hold leaves 0.
  holds = Hold ? holds + 1 : std::max(holds - 1, 0);
}

bool TBdxCatalog::ReleaseKeptQuery(int Index) {
  std::unique_ptr<TBdxQuery> query = std::move(FKeptQueries[static_cast<size_t>(Index)]);
  return query != nullptr;  // its destructor removes its result from the slot
}

uint32_t TBdxCatalog::SqlOpenRights() const {
  // Only these two rights come from the flags here; OpenSlot applies read-only and shared
  // read-only later.
  return (FDeepFlush ? rgtSecureFlush : 0) | (FExclusive ? rgtExclusive : 0);
}

int16_t TBdxCatalog::WaitWriteFiles(const TBdxRelationIdxSet& Set) {
  for (size_t index = Set._Find_first(); index < Set.size(); index = Set._Find_next(index)) {
    TBdxRelation* relation = GetRelation(static_cast<int>(index));
    if (!relation) continue;
    // As WaitReadFiles, but with write locks.
    int16_t result = relation->BeginWrite(true);
    if (result < 0) {
      for (size_t begun = Set._Find_first(); begun < index; begun = Set._Find_next(begun))
        if (TBdxRelation* other = GetRelation(static_cast<int>(begun))) other->EndWrite();
      return result;
    }
  }
  return 0;
}

int16_t TBdxCatalog::EndWriteFiles(const TBdxRelationIdxSet& Set) {
  // In reverse order of taking them; the members are found word by word, as taking them
  // found them (a statement writes one or two relations of the 256).
  std::array<uint16_t, TBdxRelationIdxSet().size()> members;
  size_t count = 0;
  for (size_t index = Set._Find_first(); index < Set.size(); index = Set._Find_next(index))
    members[count++] = static_cast<uint16_t>(index);
  int16_t first = 0;
  // Goes on past failing relations and answers the first error.
  while (count > 0) {
    TBdxRelation* relation = GetRelation(members[--count]);
    if (!relation) continue;
    int16_t result = relation->EndWrite();
    if (result < 0 && first == 0) first = result;
  }
  return first;
}

int16_t TBdxCatalog::CreateTable(const TBdxTableSpec& Spec) {
  if (!IsOpen()) return FServices->SetLastError(9999, FormatArgs{});
  // The checks refuse with error 35 for an open relation of that name and with 71 when a file of
  // either extension exists.
  if (FReadOnly) return FServices->SetLastError(37, FormatArgs{Spec.Name});
  if (FindRltnIdx(Spec.Name) != 0) return FServices->SetLastError(35, FormatArgs{Spec.Name});
  TqwFileSystem* fileSystem = FServices->DetermineFileSystem(u"");
  if (!fileSystem) return FServices->SetLastError(37, FormatArgs{Spec.Name});
  const std::u16string fileName = Spec.Name + u".bdxt";
  if (fileSystem->FileExists(fileName) || fileSystem->FileExists(Spec.Name + u".dat"))
    return FServices->SetLastError(71, FormatArgs{Spec.Name});
  // A table of a managed database without a cipher of its own gets the database's.
  std::u16string key = Spec.Password;
  TqwEncryptionMethod method = Spec.EncryptionMethod;
  // Example: in a managed database, a spec with no method and no password takes the system tables'
  // method and key, while a spec with its own password keeps it.
  if (method == emNone && key.empty() && FManagementLevel == tmlManaged) {
    method = SystemEncryptionMethod();
    key = GetKey();
  }
  {
    // The table object is scoped so that its file is closed before the catalog opens it again as a
    // relation.
    TBdxBaseTable table(*FServices);
    table.SetFileName(fileName);
    table.SetKey(key);
    int16_t result = table.NewFile(Spec.Defs, Spec.Level, method);
    if (result < 0) return result;
    result = table.Close();
    if (result < 0) return result;
  }
  // Registered with the rights of any table the session opens: the new table is shared
  // with other sessions unless the catalog is exclusive.
  int index = OpenTable(Spec.Name, key, false, false, 15 | SqlOpenRights());
  if (index < 0) return static_cast<int16_t>(index);
  // TableChanged finds the relation just opened and registers it in a managed database; an
  // unmanaged one answers 0.
  return TableChanged({}, Spec.Name);
}

int16_t TBdxCatalog::RestructureTable(int Index, const TBdxTableSpec& Spec,
                                      const TBdxCarryOver& CarryOver) {
  auto* table = dynamic_cast<TBdxBaseTable*>(GetRelation(Index));
  if (!table) return FServices->SetLastError(88, FormatArgs{Spec.Name});
  TBdxTableStructure structure;
  structure.Defs = Spec.Defs;
  structure.CarryOver = CarryOver;
  structure.Level = Spec.Level;
  structure.Method = Spec.EncryptionMethod;
  structure.Password = Spec.Password;
  int16_t result = table->Restructure(structure);
  // TableChanged drops the rows of Spec.Name and registers the table under the name it has after
  // restructuring.
  return result < 0 ? result : TableChanged(Spec.Name, table->GetName());
}

int16_t TBdxCatalog::DeleteTable(int Index) {
  auto* table = dynamic_cast<TBdxBaseTable*>(GetRelation(Index));
  if (!table) return FServices->SetLastError(88, FormatArgs{DecimalText(Index)});
  // The file system, file name and name are taken before closing, because TryCloseRelation with
  // Remove frees the relation.
  TqwFileSystem* fileSystem = table->FileSystem();
  const std::u16string fileName = table->FileName();
  const std::u16string name = table->GetName();
  int16_t result = TryCloseRelation(Index, true, true);
  if (result < 0) return result;
  // Deletion stops at the first file that cannot be deleted, with error 37; the system tables are
  // updated only after every file is gone.
  for (const std::u16string& file : TableFiles(*fileSystem, fileName))
    if (!fileSystem->DeleteFile(file)) return FServices->SetLastError(37, FormatArgs{file});
  return TableChanged(name, {});
}

}  // namespace brindex
