// Making, deleting and filling databases on disk: containers through their own file
// system, directories through the OS one.
#include "BdxDatabaseFiles.h"

#include <vector>

#include "BdxCatalog.h"
#include "BdxRelation.h"
#include "qwCompoundFile.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

// Written into each new directory database's control file by EnsureControlFile, without its
// terminating null character.
constexpr char kControlFileText[] = "Brindex database control file for directory-based database";

// Compares only the last Suffix.size() characters through SameName; the size test comes first so
// the substr start never passes the end. For "Orders!Date.bdxi" and ".bdxi" it compares ".bdxi"
// with ".bdxi".
bool EndsWithNoCase(const std::u16string& Text, std::u16string_view Suffix) {
  return Text.size() >= Suffix.size() &&
         SameName(Text.substr(Text.size() - Suffix.size()), std::u16string(Suffix));
}

// The names in Directory (of FileSystem) that match Pattern.
std::vector<std::u16string> FindFiles(TqwFileSystem& FileSystem, const std::u16string& Pattern) {
  std::vector<std::u16string> names;
  TqwFindFileRec search;
  bool found = FileSystem.FindFirstFile(Pattern, qwAttr::AnyFile, search);
  while (found) {
    // Entries that are directories are skipped, so a directory holding only subdirectories gives
    // an empty list.
    if ((search.Attr & qwAttr::Directory) == 0) names.push_back(search.Name);
    found = FileSystem.FindNextFile(search);
  }
  // The search is closed whether or not FindFirstFile found anything.
  FileSystem.FindFileClose(search);
  return names;
}

// Whether Name belongs to table Table: the table file, its index files ("Table!x.bdxi"),
// its memo, blob, lock, move and redo files.
bool IsTableFile(const std::u16string& Name, const std::u16string& Table) {
  std::u16string stem = Table;
  // Name must be longer than Table and start with it (compared through SameName), which also keeps
  // rest[0] below inside the string.
  if (Name.size() <= stem.size() || !SameName(Name.substr(0, stem.size()), stem)) return false;
  std::u16string rest = Name.substr(stem.size());
  // A '!' after the table name marks an index file, whatever stands between it and ".bdxi"; any
  // other rest must be exactly one of the extensions. For table "Orders", "Orders!Date.bdxi" and
  // "Orders.bdxm" match, while "Orders2.bdxt" does not, since its rest is "2.bdxt".
  if (rest[0] == u'!') return EndsWithNoCase(rest, u".bdxi");
  for (const char16_t* ext :
       {u".bdxt", u".dat", u".bdxm", u".bdxb", u".bdxl", u".bdxv", u".bdxr"}) {
    if (SameName(rest, std::u16string(ext))) return true;
  }
  return false;
}

}  // namespace

// The base is FileName up to its last '.', or all of it when it has none. A listed name matches
// when it starts with the base (through SameName) and the next character is '.' or '!'. For
// "Orders.bdxt", "Orders.bdxm" and "Orders!ByDate.bdxi" are taken but "OrdersOld.bdxt" is not.
std::vector<std::u16string> TableFiles(TqwFileSystem& FileSystem, const std::u16string& FileName) {
  std::u16string base = FileName.substr(0, FileName.rfind(u'.'));
  std::vector<std::u16string> files;
  for (const std::u16string& name : FindFiles(FileSystem, u"*.*")) {
    if (name.size() > base.size() && SameName(name.substr(0, base.size()), base) &&
        (name[base.size()] == u'.' || name[base.size()] == u'!'))
      files.push_back(name);
  }
  return files;
}

// The source is opened before the target is created, and when creation fails the source is closed
// again; once both are open, both are closed on every path.
bool CopyFile(TqwFileSystem& From, const std::u16string& FromName, TqwFileSystem& To,
              const std::u16string& ToName, uint32_t ShareMode) {
  TqwHandle in = From.OpenFile(FromName, qwMode::Read | ShareMode);
  if (!TqwFileSystem::IsValidHandle(in)) return false;
  TqwHandle out = To.CreateFile(ToName);
  if (!TqwFileSystem::IsValidHandle(out)) {
    From.CloseFile(in);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  const int64_t size = From.GetFileSize(in);
  bool ok = true;
  // Copies at explicit offsets in pieces of at most 65536 bytes and stops at the first short read
  // or write; a 150000-byte file goes as 65536, 65536 and 18928 bytes. The int32_t cast cannot
  // overflow because count never exceeds the buffer size.
  for (int64_t at = 0; at < size && ok;) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(size - at, 1 << 16));
    ok = From.FileRead(in, at, buffer.data(), count) == count &&
         To.FileWrite(out, at, buffer.data(), count) == count;
    at += count;
  }
  From.CloseFile(in);
  To.CloseFile(out);
  return ok;
}

void EnsureControlFile(TqwFileSystem& Directory, const std::u16string& Location) {
  // The control file is named after the last path part, so "C:\Data\Sales\" gives "Sales.bdxd". An
  // existing control file is left untouched and a failed create is ignored.
  std::u16string name = ExtractFileName(ExcludeTrailingDelimiter(Location)) + u".bdxd";
  if (Directory.FileExists(name)) return;
  TqwHandle handle = Directory.CreateFile(name);
  if (!TqwFileSystem::IsValidHandle(handle)) return;
  Directory.FileWrite(handle, 0, kControlFileText, sizeof kControlFileText - 1);
  Directory.CloseFile(handle);
}

// Errors are negated engine codes from SetLastError; any std::exception raised inside becomes the
// last error too.
int16_t CreateDatabase(TBdxServices& Services, TBdxDatabaseKind Kind, std::u16string Location) {
  try {
    // Checked before any file system is touched, so the parent-directory test below always has a
    // directory part to look at.
    if (!TBdxCatalog::IsAbsolutePath(Location) || TBdxCatalog::ExtractDir(Location).empty()) {
      return Services.SetLastError(191, FormatArgs{Location});
    }
    TqwOSFileSystem os;
    if (Kind == dbkSingleFile) {
      // Location is taken by value, so the added ".bdxd" stays local; callers that need the final
      // name repeat this rule.
      if (!TBdxCatalog::HasExtension(Location)) Location += u".bdxd";
      if (os.FileExists(Location) || os.DirectoryExists(Location)) {
        return Services.SetLastError(72, FormatArgs{Location});
      }
      // A container is only made in an existing directory (37 otherwise), unlike a directory
      // database, whose whole path ForcePath creates.
      if (!os.DirectoryExists(TBdxCatalog::ExtractDir(Location))) {
        return Services.SetLastError(37, FormatArgs{Location});
      }
      TqwCompoundFileIntf container(Location);
      container.NewFile();
      return 0;
    }
    // Without its trailing delimiter the path names the directory itself for FileExists,
    // DirectoryExists and the control-file name.
    Location = ExcludeTrailingDelimiter(Location);
    if (os.FileExists(Location)) return Services.SetLastError(72, FormatArgs{Location});
    if (os.DirectoryExists(Location)) {
      TqwOSFileSystem directory(Location);
      // Only files count: a directory holding nothing but subdirectories is reused.
      if (!FindFiles(directory, u"*.*").empty()) {
        return Services.SetLastError(72, FormatArgs{Location});
      }
    } else if (!os.ForcePath(Location)) {
      return Services.SetLastError(141, FormatArgs{Location});
    }
    TqwOSFileSystem directory(Location);
    EnsureControlFile(directory, Location);
    return 0;
  } catch (const std::exception& error) {
    return Services.SetLastError(error);
  }
}

int16_t DeleteDatabase(TBdxServices& Services, const std::u16string& Location) {
  try {
    TqwOSFileSystem os;
    std::u16string location = ExcludeTrailingDelimiter(Location);
    // Only a file that IsCompoundFile accepts is deleted whole; any other plain file falls through
    // to the directory test and gives 37.
    if (os.FileExists(location) && TqwCompoundFileIntf::IsCompoundFile(location)) {
      if (!os.DeleteFile(location)) return Services.SetLastError(155, FormatArgs{location});
      return 0;
    }
    if (!os.DirectoryExists(location)) return Services.SetLastError(37, FormatArgs{location});
    TqwOSFileSystem directory(location);
    std::u16string failed;
    // Only the control file named after the directory and files with the engine's extensions are
    // deleted; other files stay. A failed delete does not stop the loop, and failed keeps the last
    // name that could not be removed.
    std::u16string control = ExtractFileName(location) + u".bdxd";
    for (const std::u16string& name : FindFiles(directory, u"*.*")) {
      static const char16_t* kExtensions[] = {u".bdxt", u".dat",  u".bdxi", u".bdxm", u".bdxb",
                                              u".bdxl", u".bdxv", u".bdxr", u".rel"};
      bool ours = SameName(name, control);
      for (const char16_t* ext : kExtensions) ours |= EndsWithNoCase(name, ext);
      if (ours && !directory.DeleteFile(name)) failed = name;
    }
    if (!failed.empty()) return Services.SetLastError(155, FormatArgs{failed});
    // The directory itself goes only when no file is left in it.
    if (FindFiles(directory, u"*.*").empty()) os.RemoveDir(location);
    return 0;
  } catch (const std::exception& error) {
    return Services.SetLastError(error);
  }
}

int16_t AddTableFiles(TBdxServices& Services, const std::u16string& FileName) {
  try {
    // Without an open data file system there is nowhere to copy to (9999).
    TqwFileSystem* data = Services.FDataFileSystem;
    if (!data) return Services.SetLastError(9999, FormatArgs{});
    std::u16string directory = TBdxCatalog::ExtractDir(FileName);
    TqwOSFileSystem source(directory);
    std::u16string file = ExtractFileName(FileName);
    if (!TBdxCatalog::HasExtension(file)) file += u".bdxt";
    if (!source.FileExists(file)) return Services.SetLastError(37, FormatArgs{FileName});
    std::u16string table = TBdxRelation::CalcStdTableName(file);
    // An existing table of that name in the data file system, in either table-file form, is 72
    // before anything is copied.
    for (const char16_t* ext : {u".bdxt", u".dat"}) {
      if (data->FileExists(table + ext)) return Services.SetLastError(72, FormatArgs{table});
    }
    // The pattern table + "*" is narrowed by IsTableFile, so "Orders2.bdxt" listed for table
    // "Orders" is not copied.
    for (const std::u16string& name : FindFiles(source, table + u"*")) {
      if (!IsTableFile(name, table)) continue;
      // Lock, move and redo files belong to the table's old place.
      if (EndsWithNoCase(name, u".bdxl") || EndsWithNoCase(name, u".bdxv") ||
          EndsWithNoCase(name, u".bdxr")) {
        continue;
      }
      // Each file keeps its name, and ShareDenyWrite keeps writers out of the source while it is
      // read. The first failed copy ends the loop with error 3.
      if (!CopyFile(source, name, *data, name, qwMode::ShareDenyWrite)) {
        return Services.SetLastError(3, FormatArgs{name});
      }
    }
    return 0;
  } catch (const std::exception& error) {
    return Services.SetLastError(error);
  }
}

int16_t RemoveTableFiles(TBdxServices& Services, const std::u16string& TableName) {
  try {
    TqwFileSystem* data = Services.FDataFileSystem;
    if (!data) return Services.SetLastError(9999, FormatArgs{});
    std::u16string table = TBdxRelation::CalcStdTableName(TableName);
    // Existence is judged only by the table file in the data file system; the lock file system may
    // be null and is then skipped below.
    bool exists = data->FileExists(table + u".bdxt") || data->FileExists(table + u".dat");
    if (!exists) return Services.SetLastError(37, FormatArgs{TableName});
    std::u16string failed;
    for (TqwFileSystem* fileSystem : {data, Services.FLockFileSystem}) {
      if (!fileSystem) continue;
      // Every name, filtered here: a container matches a pattern only as a whole name or
      // a leading "*".
      for (const std::u16string& name : FindFiles(*fileSystem, u"*")) {
        // A failed delete does not stop the loop; failed keeps the last name that could not be
        // removed, reported as 155.
        if (IsTableFile(name, table) && !fileSystem->DeleteFile(name)) failed = name;
      }
    }
    if (!failed.empty()) return Services.SetLastError(155, FormatArgs{failed});
    return 0;
  } catch (const std::exception& error) {
    return Services.SetLastError(error);
  }
}

}  // namespace brindex
