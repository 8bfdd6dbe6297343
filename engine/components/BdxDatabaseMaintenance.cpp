// Table and database maintenance over the catalog: every table is reached through the
// catalog, so that its locks, its other users and its key are respected.
#include "BdxDatabaseMaintenance.h"

#include <memory>

#include "BdxBaseTable.h"
#include "BdxIndexFile.h"
#include "BdxRelation.h"
#include "qwCompoundFile.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

// Same suffix test as the file helpers use: the tail of Text is compared with Suffix through
// SameName.
bool EndsWithNoCase(const std::u16string& Text, std::u16string_view Suffix) {
  return Text.size() >= Suffix.size() &&
         SameName(Text.substr(Text.size() - Suffix.size()), std::u16string(Suffix));
}

// A table of the catalog for the length of one operation: opened when it was not open,
// and closed again at the end when it was opened for the operation alone.
class TTableUse {
 public:
  // FWasOpen is read before TryOpenTable, so it tells whether the catalog had the table before
  // this use. Write access is asked for when Rights has any bit of rgtWriteMask.
  TTableUse(TBdxCatalog& Catalog, const std::u16string& Name, uint32_t Rights)
      : FCatalog(Catalog), FWasOpen(Catalog.FindRltnIdx(Name) != 0) {
    FIndex = Catalog.TryOpenTable(Name, {}, (Rights & rgtWriteMask) != 0, false, Rights);
  }
  ~TTableUse() {
    // Closes only what this use opened, and only while the relation still exists, so an operation
    // that closed the table itself does not see it closed twice.
    if (FIndex > 0 && !FWasOpen && FCatalog.GetRelation(FIndex)) {
      FCatalog.TryCloseRelation(FIndex, false, true);
    }
  }
  // Not copyable: two copies would both close the same relation.
  TTableUse(const TTableUse&) = delete;
  TTableUse& operator=(const TTableUse&) = delete;

  // The relation index, or the negated engine error of the open.
  int Index() const { return FIndex; }
  // Null when the open failed or the relation is not a TBdxBaseTable.
  TBdxBaseTable* Table() const {
    return FIndex > 0 ? dynamic_cast<TBdxBaseTable*>(FCatalog.GetRelation(FIndex)) : nullptr;
  }

 private:
  TBdxCatalog& FCatalog;
  bool FWasOpen;
  int FIndex;
};

// The table files of the data file system (system tables and relation tables included).
std::vector<std::u16string> DatabaseTableFiles(TqwFileSystem& Data) {
  std::vector<std::u16string> tables;
  TqwFindFileRec search;
  bool found = Data.FindFirstFile(u"*.*", qwAttr::AnyFile, search);
  while (found) {
    const std::u16string& name = search.Name;
    // Names keep their extension (".bdxt", ".dat" or ".rel"); callers strip it at the last '.' to
    // get the table name.
    if ((search.Attr & qwAttr::Directory) == 0 &&
        (EndsWithNoCase(name, u".bdxt") || EndsWithNoCase(name, u".dat") ||
         EndsWithNoCase(name, u".rel"))) {
      tables.push_back(name);
    }
    found = Data.FindNextFile(search);
  }
  Data.FindFileClose(search);
  return tables;
}

// Whether a file belongs to a table's current state rather than to the sessions that use
// it: lock, record-move and transaction files stay behind in a copy.
bool IsSessionFile(const std::u16string& Name) {
  return EndsWithNoCase(Name, u".bdxl") || EndsWithNoCase(Name, u".bdxv") ||
         EndsWithNoCase(Name, u".bdxr");
}

// Copies the files of the open table Index while holding its read lock.
int16_t CopyTable(TBdxCatalog& Catalog, int Index, TqwFileSystem& Target) {
  // A relation that is not a base table is 88.
  auto* table = dynamic_cast<TBdxBaseTable*>(Catalog.GetRelation(Index));
  TBdxServices& services = Catalog.Services();
  if (!table) return services.SetLastError(88, FormatArgs{std::to_string(Index)});
  // The read lock is held across all files so they are copied in one state; EndRead runs after the
  // loop whether or not a copy failed.
  if (int16_t result = table->BeginRead(true); result < 0) return result;
  int16_t result = 0;
  for (const std::u16string& name : TableFiles(*table->FileSystem(), table->FileName())) {
    if (IsSessionFile(name)) continue;
    // ShareDenyNone because the table stays open while its files are read.
    if (!CopyFile(*table->FileSystem(), name, Target, name, qwMode::ShareDenyNone)) {
      result = services.SetLastError(3, FormatArgs{name});
      break;
    }
  }
  table->EndRead();
  return result;
}

}  // namespace

int16_t DeleteTable(TBdxCatalog& Catalog, const std::u16string& Name) {
  // An open table is closed first, and a failed close is returned as it is before any file is
  // deleted; TableChanged then tells the catalog the table is gone.
  if (int index = Catalog.FindRltnIdx(Name)) {
    if (int16_t result = Catalog.TryCloseRelation(index, false, true); result < 0) return result;
  }
  int16_t result = RemoveTableFiles(Catalog.Services(), Name);
  return result < 0 ? result : Catalog.TableChanged(Name, {});
}

int16_t RenameTable(TBdxCatalog& Catalog, const std::u16string& OldName,
                    const std::u16string& NewName) {
  TBdxServices& services = Catalog.Services();
  const std::u16string newName = TBdxRelation::CalcStdTableName(NewName);
  // NewName must already be in standard form: if CalcStdTableName changes it or makes it empty, it
  // is 58.
  if (newName.empty() || newName != NewName) return services.SetLastError(58, FormatArgs{NewName});
  TTableUse use(Catalog, OldName, 15);
  if (use.Index() < 0) return static_cast<int16_t>(use.Index());
  TBdxBaseTable* table = use.Table();
  if (!table) return services.SetLastError(88, FormatArgs{OldName});
  // Checks run in this order: the table is open, not in use beyond the catalog, no relation of the
  // catalog has the new name, and no table file of either form has it.
  if (int16_t result = Catalog.CheckInUse(use.Index()); result < 0) return result;
  if (Catalog.FindRltnIdx(newName) != 0) return services.SetLastError(72, FormatArgs{newName});
  for (const char16_t* ext : {u".bdxt", u".dat"}) {
    if (table->FileSystem()->FileExists(newName + ext))
      return services.SetLastError(72, FormatArgs{newName + ext});
  }
  const std::u16string& fileName = table->FileName();
  // The new file keeps the old directory and extension: "Data\Orders.dat" renamed to "Sales"
  // becomes "Data\Sales.dat".
  const std::u16string extension = fileName.substr(fileName.rfind(u'.'));
  const std::u16string dir = TBdxCatalog::ExtractDir(fileName);
  // The old name is taken before Rename, which changes the table's name.
  const std::u16string oldName = table->GetName();
  int16_t result =
      table->Rename((dir.empty() ? std::u16string() : dir + u"\\") + newName + extension);
  return result < 0 ? result : Catalog.TableChanged(oldName, newName);
}

int16_t CopyStructure(TBdxCatalog& Catalog, const std::u16string& Source,
                      const std::u16string& NewName) {
  TBdxServices& services = Catalog.Services();
  // Rights 0 has no bit of rgtWriteMask, so the source is opened without write access.
  TTableUse use(Catalog, Source, 0);
  if (use.Index() < 0) return static_cast<int16_t>(use.Index());
  TBdxBaseTable* source = use.Table();
  if (!source) return services.SetLastError(88, FormatArgs{Source});
  TBdxTableStructure structure = source->CurrentStructure();
  TBdxTableSpec table;
  table.Name = NewName;
  table.Defs = structure.Defs;
  table.Level = structure.Level;
  table.EncryptionMethod = structure.Method;
  table.Password = structure.Password;
  // The new table gets the source's columns, level and cipher with its password.
  if (int16_t result = Catalog.CreateTable(table); result < 0) return result;
  // CreateTable leaves the new table open; it gets the source's user indexes.
  const int index = Catalog.FindRltnIdx(NewName);
  auto* copy = dynamic_cast<TBdxBaseTable*>(Catalog.GetRelation(index));
  int16_t result = copy ? 0 : services.SetLastError(88, FormatArgs{NewName});
  // User indexes are copied one by one from GetFirstIndexNo to GetLastIndexNo; empty slots,
  // automatic indexes and other kinds are skipped, and the first failure ends the loop.
  for (int n = source->GetFirstIndexNo(); copy && result >= 0 && n <= source->GetLastIndexNo();
       ++n) {
    TBdxIndexFile* file = source->GetIndexFile(n);
    if (!file || file->IsAutomatic() || file->Kind() != tikUser) continue;
    result = copy->CreateUserIndex(source->GetRealIndexName(n),
                                   source->GetIndexSpecification(n, true, false, 0, false), nullptr,
                                   copy->GetCapacity(), file->MustBeUnique());
  }
  // The new table is closed whether or not its indexes were made; on failure its files are removed
  // as well, so no half-made copy remains.
  if (index > 0) Catalog.TryCloseRelation(index, false, true);
  if (result < 0) {
    RemoveTableFiles(services, NewName);
    return result;
  }
  return 0;
}

int32_t CheckTable(TBdxCatalog& Catalog, const std::u16string& Name,
                   std::vector<TBdxCheckFinding>& Findings) {
  TTableUse use(Catalog, Name, 0);
  // A failed open passes its negative code through; otherwise the result of Check is returned.
  if (use.Index() < 0) return use.Index();
  TBdxBaseTable* table = use.Table();
  if (!table) return Catalog.Services().SetLastError(88, FormatArgs{Name});
  return table->Check(Findings, nullptr);
}

int16_t BackupDatabase(TBdxCatalog& Catalog, TBdxDatabaseKind Kind, const std::u16string& Target) {
  TBdxServices& services = Catalog.Services();
  // Refused while no database is open or it has no data file system (9999).
  if (!Catalog.IsOpen() || !services.FDataFileSystem)
    return services.SetLastError(9999, FormatArgs{});
  if (Catalog.InTransaction()) return services.SetLastError(183);
  // CreateDatabase refuses an existing Target, so a backup never writes into a database that is
  // already there.
  if (int16_t result = CreateDatabase(services, Kind, Target); result < 0) return result;
  std::u16string location = Target;
  // Same rule as in CreateDatabase, so location names the container it made: "D:\Backup\Sales"
  // becomes "D:\Backup\Sales.bdxd".
  if (Kind == dbkSingleFile && !TBdxCatalog::HasExtension(location)) location += u".bdxd";
  int16_t result = 0;
  try {
    std::unique_ptr<TqwFileSystem> target;
    if (Kind == dbkSingleFile) {
      auto container = std::make_unique<TqwCompoundFileIntf>(location);
      container->Open();
      target = std::move(container);
    } else {
      target = std::make_unique<TqwOSFileSystem>(ExcludeTrailingDelimiter(location));
    }
    for (const std::u16string& file : DatabaseTableFiles(*services.FDataFileSystem)) {
      // Each table is opened without write access for its copy and closed at the end of the
      // iteration when it was opened for it; the first failure ends the loop.
      TTableUse use(Catalog, file.substr(0, file.rfind(u'.')), 0);
      result = use.Index() < 0 ? static_cast<int16_t>(use.Index())
                               : CopyTable(Catalog, use.Index(), *target);
      if (result < 0) break;
    }
    target->Close();
  } catch (const std::exception& error) {
    result = services.SetLastError(error);
  }
  // DeleteDatabase removes only the engine's files and then the directory when it is empty.
  if (result < 0) {
    // The reason of the failure stays the last error, not that of the clean-up.
    TBdxLastError reason = services.LastError();
    DeleteDatabase(services, location);
    services.LastError() = reason;
  }
  return result;
}

int16_t CompressDatabase(TBdxCatalog& Catalog) {
  TBdxServices& services = Catalog.Services();
  if (!Catalog.IsOpen() || !services.FDataFileSystem)
    return services.SetLastError(9999, FormatArgs{});
  // A read-only catalog cannot rewrite tables (34).
  if (Catalog.FReadOnly) return services.SetLastError(34);
  for (const std::u16string& file : DatabaseTableFiles(*services.FDataFileSystem)) {
    // Rights 15 is the same as for RenameTable; the table is closed again after its rewrite when
    // it was opened for it.
    TTableUse use(Catalog, file.substr(0, file.rfind(u'.')), 15);
    if (use.Index() < 0) return static_cast<int16_t>(use.Index());
    TBdxBaseTable* table = use.Table();
    // Relations that are not base tables are skipped; any open or Restructure failure ends the run
    // with its code, and tables already rewritten stay as they are.
    if (!table) continue;
    if (int16_t result = table->Restructure(table->CurrentStructure()); result < 0) return result;
  }
  return 0;
}

}  // namespace brindex
