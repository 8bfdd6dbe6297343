// The base table's indexes: index objects in slots, opening on demand with the rebuild of
// automatic indexes, building index files through the engine's sorter, creating,
// deleting and moving indexes, choosing an index for an order, and Setup with its system
// indexes and foreign keys.
#include <algorithm>
#include <cstdio>

#include "BdxBaseTable.h"
#include "BdxIndexKey.h"
#include "BdxLockScope.h"
#include "BdxRelationList.h"
#include "BdxTableExchange.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

bool SortLess(const void* X, const void* Y, int32_t Size, void* Param) {
  return static_cast<TBdxIndexComparer*>(Param)->Compare(static_cast<const uint8_t*>(X), Size,
                                                         static_cast<const uint8_t*>(Y), Size) < 0;
}

// Scope of a sort on the session's sorter.
class SortScope {
 public:
  explicit SortScope(TBdxSorter& Sorter) : FSorter(Sorter) { FSorter.InitSort(); }
  ~SortScope() { FSorter.ExitSort(); }
  SortScope(const SortScope&) = delete;
  SortScope& operator=(const SortScope&) = delete;

 private:
  TBdxSorter& FSorter;
};

}  // namespace

bool IsFullTextIndexName(const std::u16string& Name) {
  size_t dot = Name.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string extension = Name.substr(dot + 1);
  return SameName(extension, u"ift") || SameName(extension, u"bdxf");
}

TBdxIndexFile* TBdxBaseTable::GetIndexFile(int Index) {
  if (Index < 0 || Index >= static_cast<int>(FIndexFiles.size())) return nullptr;
  return FIndexFiles[static_cast<size_t>(Index)].get();
}

int TBdxBaseTable::FreeIndexSlot() const {
  for (int i = 0; i <= FLastIndexNo && i < static_cast<int>(FIndexFiles.size()); ++i) {
    if (!FIndexFiles[static_cast<size_t>(i)]) return i;
  }
  return -1;
}

int TBdxBaseTable::InitIndex(const std::u16string& IndexName, const TBdxSortDef* IndexDef,
                             int Slot) {
  const int slot = Slot >= 0 ? Slot : FreeIndexSlot();
  if (slot < 0) throw EBdxEngine(67);
  auto file = std::make_unique<TBdxIndexFile>(
      MakeStorage(CalcIndexFileName(IndexName), IndexCryptor()), static_cast<int16_t>(FLevel));
  file->SetName(IndexName);
  file->SetKind(TBdxIndexFile::IndexKindFromName(IndexName, FLevel));
  file->SetExpressionFactory(FServices);
  if (IndexDef) CheckSilent(file->SetIndexDefinition(*IndexDef));
  file->SetColumnDefs(&FColumnDefs);
  FIndexFiles[static_cast<size_t>(slot)] = std::move(file);
  return slot;
}

void TBdxBaseTable::WriteIndexNames() {
  if (GetReadOnly() || !FDataFile) return;
  std::vector<std::u16string>& names = FDataFile->IndexNames();
  names.clear();
  for (auto& file : FIndexFiles) {
    if (file) names.push_back(file->Name());
  }
  names.insert(names.end(), FFullTextIndexes.begin(), FFullTextIndexes.end());
  FDataFile->WriteIndexNames();
  // Through the page journal: a process that dies while the header is written leaves
  // the names as they were.
  CheckSilent(Flush());
  FIndexCountSeen = GetIndexCount();
  TqwLock lock(FLockingMutex);  // the unlock thread may be using the lock file
  if (FLockFile) FLockFile->WriteIndexCount(FIndexCountSeen);
}

// Opening on demand.

int16_t TBdxBaseTable::OpenIndexFile(int IndexNo) {
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  int16_t result = BeginRead(true);
  if (result < 0) return result;
  result = file.Open(GetReadOnly(), GetExclusive());
  if (result >= 0) {
    try {
      const TBdxSortDef& def = file.IndexDef();
      if (def.IsCalculated && def.Calculation()) {
        const_cast<TBdxCalculation*>(def.Calculation())->Prepare(FRltnIdx, 0);
      }
      CheckIndexDef(def, FColumnDefs, FLevel);
      for (const TBdxSortItem& item : def.Items) {
        if (def.IsCalculated) break;
        if (GetColumnDef(item.ColumnNo).ColumnType() != item.ColumnType) throw EBdxEngine(28);
      }
    } catch (const std::exception&) {
      file.Close(false);
      file.IsLost = true;
      result = Fail(28, FormatArgs{file.Name()});
    }
  } else {
    result = Fail(file.LastErrorCode(), FormatArgs{file.FileName()});
  }
  EndRead();
  return result;
}

int16_t TBdxBaseTable::CheckIndexOpen(int IndexNo) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return Fail(36, FormatArgs{"Index#" + std::to_string(IndexNo)});
  if (file->IsOpen) return 0;
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  if (file->IsLost) return Fail(95, FormatArgs{file->Name()});
  int16_t result = OpenIndexFile(IndexNo);
  if (result >= 0) return 0;
  const int16_t code = static_cast<int16_t>(-result);
  if (file->IsAutomatic() && (code == 28 || code == 37 || code == 2 || code == 91)) {
    // An automatic index is the engine's to keep: rebuild it, even in a read-only table.
    result = ErzeugeIndexFile(IndexNo, FCapacity, false, nullptr);
    if (result >= 0) result = OpenIndexFile(IndexNo);
    if (result < 0) file->IsLost = true;
    return result < 0 ? result : 0;
  }
  file->IsLost = true;
  return Fail(95, FormatArgs{file->Name()});
}

// Building.

void TBdxBaseTable::BuildIndexEntries(TBdxIndexFile& File, const TBdxProgress& ProgFun) {
  const TBdxSortDef& def = File.IndexDef();
  const int32_t size = File.IndSize();
  const int32_t count = FDataFile->RecordCount();
  TBdxSorter& sorter = FServices->FSorter;
  SortScope scope(sorter);
  std::vector<uint8_t> record(static_cast<size_t>(FDataFile->RecordSize()));
  std::vector<uint8_t> entry(static_cast<size_t>(size));
  // Record numbers are positions in a heap file and record ids in a B+ data file: walk
  // them in the data file's order.
  int32_t recNo = FDataFile->GetFirstRecordNo();
  for (; recNo > 0; recNo = FDataFile->GetNextRecordNo(recNo)) {
    FDataFile->ReadRecord(recNo, record.data());
    brindex::CalcIndexInfo(record.data(), def, FColumnDefs, FLevel, entry.data(), recNo, FRltnIdx);
    if (!sorter.ToSort(entry.data(), entry.size())) throw EBdxEngine(99);
  }
  if (recNo != kNoRecord) throw EBdxEngine(static_cast<int16_t>(-recNo), FFileName);
  sorter.SortStart(SortLess, size, &File.Comparer());
  int16_t result = File.LoadSorted(
      [&](uint8_t* info) { return sorter.FromSort(info, static_cast<size_t>(size)) >= 0; },
      [&](int32_t done) {
        if (ProgFun) ProgFun(done, count);
      });
  if (result < 0) throw EBdxEngine(4, File.Name());
}

int16_t TBdxBaseTable::ErzeugeIndexFile(int IndexNo, int32_t Capacity, bool Repair,
                                        const TBdxProgress& ProgFun) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return Fail(36, FormatArgs{"Index#" + std::to_string(IndexNo)});
  try {
    if (Repair) {
      if (!file->IsOpen) CheckSilent(OpenIndexFile(IndexNo));
      LockScope write([&] { return BeginWrite(true); }, [&] { return EndWrite(); });
      if (file->Clear_Index() < 0) throw EBdxEngine(4, file->Name());
      BuildIndexEntries(*file, ProgFun);
      // The new pages replace the old ones through the page journal: a process that dies
      // while they are written leaves the index as it was, whole.
      if (GetReadOnly()) {
        if (file->Flush() < 0) throw EBdxEngine(3, file->FileName());
      } else {
        CheckSilent(Flush());
      }
      return 0;
    }
    if (file->IsOpen) file->Close(false);
    const TBdxSortDef def = file->IndexDef();
    CheckIndexDef(def, FColumnDefs, FLevel);
    // A damaged file of that name gives way to the new one.
    if (FFileSystem->FileExists(file->FileName())) FFileSystem->DeleteFile(file->FileName());
    if (file->NewStorage(file->CalcPageSizeForCapacity(Capacity)) < 0) {
      throw EBdxEngine(4, file->Name());
    }
    try {
      LockScope read([&] { return BeginRead(true); }, [&] { return EndRead(); });
      BuildIndexEntries(*file, ProgFun);
      if (file->Close(true) < 0) throw EBdxEngine(10, file->FileName());
    } catch (...) {
      file->Close(false);
      FFileSystem->DeleteFile(file->FileName());
      throw;
    }
    file->IsLost = false;
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// Creating and deleting.

int16_t TBdxBaseTable::NewIndex(const std::u16string& IndexName, const TBdxSortDef& IndexDef,
                                int32_t Capacity, const TBdxProgress& ProgFun) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  const TBdxIndexKind kind = TBdxIndexFile::IndexKindFromName(IndexName, FLevel);
  // The engine makes its automatic indexes whatever the user's rights.
  if (kind == tikUser && (FRights & rgtIndex) == 0) return Fail(149);
  try {
    if (FreeIndexSlot() < 0 && CleanUpIndexes() == 0) return Fail(67);
    CheckIndexDef(IndexDef, FColumnDefs, FLevel);
    if (GetIndexNo(IndexName) >= 0 ||
        std::any_of(FFullTextIndexes.begin(), FFullTextIndexes.end(),
                    [&](const std::u16string& name) { return SameName(name, IndexName); })) {
      return Fail(23, FormatArgs{IndexName});
    }
    const std::u16string fileName = CalcIndexFileName(IndexName);
    LockScope write([&] { return BeginWrite(true); }, [&] { return EndWrite(); });
    RemoveUnlistedIndexFiles();
    if (FFileSystem->FileExists(fileName)) {
      // A file of an index that the table does not list is what a process that died
      // building it left behind: a build holds the write lock until its index is listed,
      // so nobody builds it now. Such a file gives way; any other stays.
      const std::vector<std::u16string>& listed = FDataFile->IndexNames();
      if (std::any_of(listed.begin(), listed.end(),
                      [&](const std::u16string& name) { return SameName(name, IndexName); }) ||
          !FFileSystem->DeleteFile(fileName)) {
        return Fail(22, FormatArgs{fileName});
      }
    }
    const int slot = InitIndex(IndexName, &IndexDef);
    TBdxIndexFile& file = *GetIndexFile(slot);
    int16_t result = ErzeugeIndexFile(slot, Capacity, false, ProgFun);
    if (result >= 0) result = OpenIndexFile(slot);
    if (result < 0) {
      FIndexFiles[static_cast<size_t>(slot)].reset();
      FFileSystem->DeleteFile(fileName);
      return result;
    }
    file.SetUnique(IndexDef.IsUnique);
    WriteIndexNames();
    IndexAdded(slot);
    return static_cast<int16_t>(slot);
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

int16_t TBdxBaseTable::CreateIndex(const std::u16string& IndexName,
                                   const std::u16string& Specification, bool Unique,
                                   int32_t Capacity, const TBdxProgress& ProgFun) {
  TBdxSortDef def(IndexName);
  try {
    CalcIndexDefinition(Specification, Unique, def);
  } catch (const std::exception&) {
    return Fail(98, FormatArgs{Specification});
  }
  return NewIndex(IndexName, def, Capacity, ProgFun);
}

int16_t TBdxBaseTable::CreateIndex(const TBdxSortDef& IndexDef, int32_t Capacity,
                                   const TBdxProgress& ProgFun) {
  return NewIndex(IndexDef.Name(), IndexDef, Capacity, ProgFun);
}

int16_t TBdxBaseTable::CreateUserIndex(const std::u16string& IndexName,
                                       const std::u16string& IndexSpec, const TBdxProgress& ProgFun,
                                       int32_t Capacity, bool Unique) {
  try {
    CheckIndexName(IndexName, FLevel);
    if (TBdxIndexFile::IndexKindFromName(IndexName, FLevel) != tikUser) {
      throw EBdxEngine(176, FormatArgs{IndexName});
    }
  } catch (const std::exception& error) {
    return Fail(error);
  }
  return CreateIndex(IndexName, IndexSpec, Unique, Capacity, ProgFun);
}

int16_t TBdxBaseTable::CreateTempIndex(std::unique_ptr<TBdxSortDef> IndexDef) {
  // Names taken (22, 23) send it to the next one; 67 only when all 99 are taken.
  for (int n = 1; n <= 99; ++n) {
    char name[64];
    if (FLevel >= 4) {
      std::snprintf(name, sizeof name, "tmp%.3d", n);
    } else {
      std::snprintf(name, sizeof name, ".$%.2d", n);
    }
    std::u16string indexName = FLevel >= 4 ? AsciiToUtf16(name) : FStdName + AsciiToUtf16(name);
    IndexDef->SetName(indexName);
    const int16_t result = NewIndex(indexName, *IndexDef, FCapacity, nullptr);
    if (result >= 0 || (result != -22 && result != -23)) return result;
  }
  return Fail(67);
}

int16_t TBdxBaseTable::DropIndex(int IndexNo) {
  // Under the write lock, whose release counts a change: other sessions then reread the
  // index names (the clean-up drops indexes while they have the table open).
  LockScope write([&] { return BeginWrite(true); }, [&] { return EndWrite(); });
  TBdxIndexFile& file = *GetIndexFile(IndexNo);
  const std::u16string fileName = file.FileName();
  file.Undo();
  file.Close(false);
  FIndexFiles[static_cast<size_t>(IndexNo)].reset();
  // Unlisted first, then deleted: a process that dies in between leaves a file that the
  // next index change removes, never a listed index without its file.
  WriteIndexNames();
  if (FLevel >= 4) {
    RemoveUnlistedIndexFiles();
  } else {
    FFileSystem->DeleteFile(fileName);
  }
  return 0;
}

// The file of a dropped index cannot be deleted while another session (of this process
// or another) still has it open; that session closes it when it notices the drop. So
// every index change of the table deletes what earlier drops had to leave, and what a
// process that died building an index left: under the write lock no index is being
// built (a build holds it until its index is listed), and a file that is still open
// somewhere is refused and stays for the next change. Without this, the leftovers of
// temporary indexes would keep their numbers until none of "tmp001" to "tmp099" was free.
void TBdxBaseTable::RemoveUnlistedIndexFiles() {
  if (FLevel < 4 || !FDataFile) return;
  const std::u16string prefix = BaseFileName() + u"!";
  const std::u16string extension = CalcIndexFileName(std::u16string()).substr(prefix.size());
  const std::vector<std::u16string>& listed = FDataFile->IndexNames();
  for (const std::u16string& name : FilesStartingWith(*FFileSystem, prefix)) {
    if (name.size() < prefix.size() + extension.size() ||
        !SameName(name.substr(name.size() - extension.size()), extension) ||
        name.find_first_of(u"\\/", prefix.size()) != std::u16string::npos) {
      continue;
    }
    const bool isListed = std::any_of(listed.begin(), listed.end(), [&](const auto& index) {
      return SameName(CalcIndexFileName(index), name);
    });
    if (!isListed) FFileSystem->DeleteFile(name);
  }
}

int16_t TBdxBaseTable::DeleteIndex(int IndexNo) {
  TBdxIndexFile* file = GetIndexFile(IndexNo);
  if (!file) return Fail(36, FormatArgs{"Index#" + std::to_string(IndexNo)});
  if (file->IsAutomatic() || (file->Kind() != tikTemporary && (FRights & rgtIndex) == 0)) {
    return Fail(34);
  }
  if (!NotifyCanRemoveIndex(IndexNo)) return Fail(116);
  int16_t result = BeginExclusive();
  if (result < 0) return result;
  try {
    DropIndex(IndexNo);
  } catch (const std::exception& error) {
    result = Fail(error);
  }
  EndExclusive();
  if (result < 0) return result;
  NotifyIndexRemoved(IndexNo);
  DoIndexRemoved(IndexNo);
  return 0;
}

int TBdxBaseTable::CleanUpIndexes() {
  bool exclusive = BeginExclusive() >= 0;
  int removed = 0;
  for (int i = FLastIndexNo; i >= 0; --i) {
    TBdxIndexFile* file = GetIndexFile(i);
    if (!file) continue;
    const bool temporary = file->Kind() == tikTemporary && NotifyCanRemoveIndex(i);
    const bool lostAutomatic = file->IsAutomatic() && file->IsLost;
    if (!temporary && !lostAutomatic) continue;
    try {
      DropIndex(i);
      NotifyIndexRemoved(i);
      ++removed;
    } catch (const std::exception& error) {
      Fail(error);
    }
  }
  if (exclusive) EndExclusive();
  return removed;
}

int16_t TBdxBaseTable::MoveIndex(int IndexNoFrom, int IndexNoTo) {
  const int slots = FLastIndexNo + 1;
  if (IndexNoFrom < 0 || IndexNoTo < 0 || IndexNoFrom >= slots || IndexNoTo >= slots) {
    return Fail(36, FormatArgs{"Index#" + std::to_string(IndexNoFrom)});
  }
  auto begin = FIndexFiles.begin();
  if (IndexNoFrom < IndexNoTo) {
    std::rotate(begin + IndexNoFrom, begin + IndexNoFrom + 1, begin + IndexNoTo + 1);
  } else if (IndexNoFrom > IndexNoTo) {
    std::rotate(begin + IndexNoTo, begin + IndexNoFrom, begin + IndexNoFrom + 1);
  }
  // The system index numbers follow their indexes.
  auto moved = [&](int& IndexNo) {
    if (IndexNo < 0) return;
    if (IndexNo == IndexNoFrom) {
      IndexNo = IndexNoTo;
    } else if (IndexNoFrom < IndexNoTo && IndexNo > IndexNoFrom && IndexNo <= IndexNoTo) {
      --IndexNo;
    } else if (IndexNoFrom > IndexNoTo && IndexNo >= IndexNoTo && IndexNo < IndexNoFrom) {
      ++IndexNo;
    }
  };
  for (int* indexNo : {&FInrIndexNo, &FIdIndexNo, &FPrimIndexNo}) moved(*indexNo);
  for (int& indexNo : FLinkIndexNos) moved(indexNo);
  return 0;
}

// Choosing an index for an order.

int TBdxBaseTable::FindIndex(const TBdxSortDef& IndexDef, TBdxIndexFindOptions Options,
                             bool& Reverse) {
  Reverse = false;
  const bool allowReverse = (Options & tifoNoReverse) == 0;
  bool reverse = false;
  if ((Options & tifoIncludeSpecial) &&
      GetNativeSortDef().Covers(IndexDef, allowReverse, reverse)) {
    return kNativeAccessId;
  }
  for (int i = 0; i <= FLastIndexNo; ++i) {
    TBdxIndexFile* file = GetIndexFile(i);
    if (!file) continue;
    if (!file->IsOpen && ((Options & tifoNoOpen) || CheckIndexOpen(i) < 0)) continue;
    const bool fits = (Options & tifoExact)
                          ? file->IndexDef().Equals(IndexDef, allowReverse, reverse)
                          : file->IndexDef().Covers(IndexDef, allowReverse, reverse) != 0;
    if (fits) {
      Reverse = reverse;
      return i;
    }
  }
  if ((Options & tifoCreate) && !GetReadOnly()) {
    int16_t slot = CreateTempIndex(IndexDef.Clone());
    if (slot >= 0) return slot;
  }
  return -1;
}

// Setup.

void TBdxBaseTable::MakeSystemIndexes(bool /*Force*/) {
  struct Needed {
    std::u16string Name;
    std::u16string Spec;
    bool Unique;
    bool Primary;
  };
  std::vector<Needed> needed;
  for (int i = 0; i < FKeyDefs.Count(); ++i) {
    const TBdxCandidateKeyDef& key = FKeyDefs[i];
    std::u16string name = key.Name();
    if (name.empty()) {
      name = key.IsPrimary() ? u"sys_Primary" : u"sys_Unique" + AsciiToUtf16(std::to_string(i + 1));
    }
    needed.push_back({name, key.GetKeySpec(), true, key.IsPrimary()});
  }
  if (FRecordIdFieldNo > 0) {
    const TBdxColumnDef& column = GetColumnDef(FRecordIdFieldNo);
    needed.push_back({u"sys_Inr", column.Name(), false, false});
    if (auto* id = dynamic_cast<const TBdxRecordIdColumnDef*>(&column);
        id && !id->IndexSpec.empty()) {
      needed.push_back({u"sys_Id", id->IndexSpec, id->UniqueIdInfo(), false});
    }
  }
  int linkNo = 0;
  for (int i = 0; i < FColumnDefs.Count() && linkNo < 9; ++i) {
    const TBdxColumnDef& column = FColumnDefs[i];
    if (column.ColumnType() != ctLink || (column.Options() & cdoUniqueIdInfo) != 0) continue;
    ++linkNo;
    needed.push_back(
        {u"sys_In" + AsciiToUtf16(std::to_string(linkNo)), column.Name(), false, false});
  }
  for (int i = 0; i < FForeignKeyDefs.Count(); ++i) {
    const TBdxForeignKeyDef& key = FForeignKeyDefs[i];
    needed.push_back({u"sys_FK" + key.Name(), key.ColumnNames, false, false});
  }

  FLinkIndexNos.clear();
  for (const Needed& item : needed) {
    int slot = GetIndexNo(item.Name);
    TBdxSortDef def(item.Name);
    CalcIndexDefinition(item.Spec, item.Unique, def);
    if (slot >= 0 && !GetIndexFile(slot)->IsOpen) {
      // Known but not open yet: should its file need rebuilding, this is its definition.
      CheckSilent(GetIndexFile(slot)->SetIndexDefinition(def));
    }
    if (slot < 0) {
      bool reverse = false;
      slot = FindIndex(def, tifoNoOpen | tifoNoReverse, reverse);
      if ((slot < 0 || slot >= kNativeAccessId) && !GetReadOnly()) {
        slot = CheckSilent(NewIndex(item.Name, def, FCapacity, nullptr));
      }
    }
    if (slot < 0 || slot >= kNativeAccessId) slot = -1;
    if (item.Primary) FPrimIndexNo = slot;
    if (item.Name == u"sys_Inr") FInrIndexNo = slot;
    if (item.Name == u"sys_Id") FIdIndexNo = slot;
    if (item.Name.rfind(u"sys_In", 0) == 0 && item.Name != u"sys_Inr")
      FLinkIndexNos.push_back(slot);
    if (slot >= 0) {
      if (TBdxIndexFile* file = GetIndexFile(slot); file && item.Primary) file->SetPrimary(true);
    }
  }
  if (FIdIndexNo < 0) FIdIndexNo = FPrimIndexNo >= 0 ? FPrimIndexNo : FInrIndexNo;
}

void TBdxBaseTable::BindForeignKeys(bool Force) {
  for (int i = 0; i < FForeignKeyDefs.Count(); ++i) {
    const TBdxForeignKeyDef& key = FForeignKeyDefs[i];
    TBdxSortDef childDef;
    CalcIndexDefinition(key.ColumnNames, false, childDef);
    bool reverse = false;
    int childIndex = FindIndex(childDef, tifoNoReverse, reverse);
    if (childIndex < 0 || childIndex >= kNativeAccessId) {
      CreateUserIndex(u"IR_" + key.Name(), key.ColumnNames, nullptr, FCapacity, false);
      childIndex = FindIndex(childDef, tifoNoReverse, reverse);
    }
    if (childIndex < 0 || childIndex >= kNativeAccessId) throw EBdxEngine(6, key.ColumnNames);
    int parentIdx = FServices->FOnFindRltnIdx ? FServices->FOnFindRltnIdx(key.ParentTable) : 0;
    if (parentIdx <= 0 && FServices->FOnOpenRelation) {
      parentIdx = FServices->FOnOpenRelation(key.ParentTable, Force, FRights);
    }
    TBdxRelation* parent = parentIdx > 0 ? TRelationList::Instance().GetSessionRelation(
                                               FServices->FSessionHdl, parentIdx)
                                         : nullptr;
    if (!parent) throw EBdxEngine(184, key.ParentTable);
    TBdxSortDef parentDef;
    parent->CalcIndexDefinition(key.ParentColumnNames, false, parentDef);
    int parentIndex = parent->FindIndex(parentDef, tifoNoReverse, reverse);
    if (parentIndex < 0 || parentIndex >= kNativeAccessId) {
      throw EBdxEngine(6, key.ParentTable + u"." + key.ParentColumnNames);
    }
  }
}

void TBdxBaseTable::PrepareChecks() {
  for (int i = 0; i < FChecks.Count(); ++i) {
    if (auto* condition = const_cast<TBdxCondition*>(FChecks[i].Condition())) {
      try {
        TBdxRelationIdxSet own;
        if (FRltnIdx >= 0 && FRltnIdx < 256) own.set(static_cast<size_t>(FRltnIdx));
        condition->Prepare(own, FRltnIdx, 0);
      } catch (const std::exception&) {
      }
    }
  }
}

int16_t TBdxBaseTable::Setup(bool Force) {
  if (!GetActive()) return Fail(37, FormatArgs{FFileName});
  try {
    PrepareChecks();
    for (int i = 0; i < FKeyDefs.Count(); ++i) {
      TBdxCandidateKeyDef& key = FKeyDefs[i];
      auto def = std::make_unique<TBdxSortDef>(key.Name());
      CalcIndexDefinition(key.GetKeySpec(), true, *def);
      key.IndexDef = std::move(def);
    }
    std::vector<std::u16string> automatic;
    for (const std::u16string& name : FDataFile->IndexNames()) {
      if (IsFullTextIndexName(name)) {
        FFullTextIndexes.push_back(name);
        continue;
      }
      if (GetIndexNo(name) >= 0) continue;
      const TBdxIndexKind kind = TBdxIndexFile::IndexKindFromName(name, FLevel);
      if (kind == tikUser || kind == tikTemporary) {
        InitIndex(name, nullptr);
      } else {
        automatic.push_back(name);
      }
    }
    for (int i = 0; i <= FLastIndexNo; ++i) {
      if (GetIndexFile(i)) CheckIndexOpen(i);  // failures are met again on first use
    }
    // Automatic indexes: known ones get their objects, missing ones are made.
    for (const std::u16string& name : automatic) InitIndex(name, nullptr);
    MakeSystemIndexes(Force);
    for (int i = 0; i <= FLastIndexNo; ++i) {
      TBdxIndexFile* file = GetIndexFile(i);
      if (!file || !file->IsAutomatic() || file->IsOpen) continue;
      int16_t result = CheckIndexOpen(i);
      if (result < 0) {
        if (i == FIdIndexNo && Force) {
          FIdIndexNo = FInrIndexNo;
        } else {
          return result;
        }
      }
    }
    if (!Force) BindForeignKeys(Force);
    FIndexCountSeen = GetIndexCount();
    FIndexesKnown = true;
    return 0;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

}  // namespace brindex
