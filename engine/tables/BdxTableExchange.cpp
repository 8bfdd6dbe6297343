// The exchange of a table's files and its list. List layout (little-endian):
//   0  8  "BdxXchg1"
//   8  4  total size of the list in bytes
//   12 1  1 = building, 2 = exchanging, 3 = renaming
//   13    the work table's file name (renaming: the new table file name), then the old files (count
//   16-bit), then the moves
//         (count 16-bit, from and to); every name: 16-bit length + UTF-16 code units
//   end 4 "end!"
// A list is written by one write; a shorter or longer one than its size field says, or
// one without its end mark, is damaged.
#include "BdxTableExchange.h"

#include <algorithm>

#include "BdxColumnDef.h"
#include "BdxError.h"
#include "BdxPageJournal.h"
#include "qwMemory.h"
#include "qwText.h"

namespace brindex {

namespace {

constexpr char kMagic[] = "BdxXchg1";
constexpr char kEndMark[] = "end!";
constexpr char16_t kBackupSuffix[] = u"~";
constexpr size_t kMaxListSize = 1 << 20;

std::u16string WithoutExtension(const std::u16string& FileName) {
  const size_t dot = FileName.find_last_of(u".\\/");
  if (dot == std::u16string::npos || FileName[dot] != u'.') return FileName;
  return FileName.substr(0, dot);
}

std::u16string DirectoryOf(const std::u16string& FileName) {
  const size_t separator = FileName.find_last_of(u"\\/");
  return separator == std::u16string::npos ? std::u16string() : FileName.substr(0, separator + 1);
}

bool StartsWithName(const std::u16string& Name, const std::u16string& Prefix) {
  return Name.size() >= Prefix.size() && SameName(Name.substr(0, Prefix.size()), Prefix);
}

void PutName(std::vector<uint8_t>& Out, const std::u16string& Name) {
  const size_t length = std::min<size_t>(Name.size(), UINT16_MAX);
  Out.push_back(static_cast<uint8_t>(length & 0xFF));
  Out.push_back(static_cast<uint8_t>(length >> 8));
  for (size_t i = 0; i < length; ++i) {
    Out.push_back(static_cast<uint8_t>(Name[i] & 0xFF));
    Out.push_back(static_cast<uint8_t>(Name[i] >> 8));
  }
}

void PutCount(std::vector<uint8_t>& Out, size_t Count) {
  if (Count > UINT16_MAX) throw EBdxEngine(3, FormatArgs{"exchange list"});
  Out.push_back(static_cast<uint8_t>(Count & 0xFF));
  Out.push_back(static_cast<uint8_t>(Count >> 8));
}

// Reads a list's fields with every length checked against the bytes there are.
class ListReader {
 public:
  ListReader(const std::vector<uint8_t>& Bytes, size_t Pos, size_t End)
      : FBytes(Bytes), FPos(Pos), FEnd(End) {}
  bool Count(size_t& Value) {
    if (FEnd - FPos < 2) return false;
    Value = TqwMemory::ReadUInt16(FBytes.data(), static_cast<int32_t>(FPos));
    FPos += 2;
    return true;
  }
  bool Name(std::u16string& Value) {
    size_t length = 0;
    if (!Count(length) || (FEnd - FPos) / 2 < length || length == 0) return false;
    Value.resize(length);
    for (size_t i = 0; i < length; ++i) {
      Value[i] = TqwMemory::ReadUInt16(FBytes.data(), static_cast<int32_t>(FPos + 2 * i));
    }
    FPos += 2 * length;
    return true;
  }
  bool AtEnd() const { return FPos == FEnd; }

 private:
  const std::vector<uint8_t>& FBytes;
  size_t FPos;
  size_t FEnd;
};

}  // namespace

std::vector<std::u16string> FilesStartingWith(TqwFileSystem& FileSystem,
                                              const std::u16string& Prefix) {
  const std::u16string directory = DirectoryOf(Prefix);
  std::vector<std::u16string> names;
  TqwFindFileRec found;
  // A pattern that starts with '*' is matched by every file system.
  for (bool more = FileSystem.FindFirstFile(directory + u"*", 0, found); more;
       more = FileSystem.FindNextFile(found)) {
    const std::u16string name = directory + found.Name;
    if ((found.Attr & qwAttr::Directory) == 0 && StartsWithName(name, Prefix)) {
      names.push_back(name);
    }
  }
  FileSystem.FindFileClose(found);
  return names;
}

TBdxTableExchange::TBdxTableExchange(TqwFileSystem& FileSystem, TqwFileSystem* JournalFileSystem,
                                     std::u16string TableFileName)
    : FFileSystem(FileSystem),
      FJournalFileSystem(JournalFileSystem),
      FTableFileName(std::move(TableFileName)),
      FListFileName(ListFileName(FTableFileName)) {}

std::u16string TBdxTableExchange::ListFileName(const std::u16string& TableFileName) {
  return WithoutExtension(TableFileName) + u".$rs";
}

bool TBdxTableExchange::Pending() {
  return FFileSystem.FileExists(FListFileName);
}

std::u16string TBdxTableExchange::ChooseWorkName() {
  const std::u16string base = WithoutExtension(FTableFileName);
  const std::u16string extension = FTableFileName.substr(base.size());
  for (int n = 0;; ++n) {
    const std::u16string work =
        base + u"$rs" + (n == 0 ? std::u16string() : AsciiToUtf16(std::to_string(n)));
    bool taken = false;
    for (const char16_t* store : {u"", u".bdxm", u".bdxb", u".mmo", u".blb"}) {
      taken = taken || FFileSystem.FileExists(*store ? work + store : work + extension);
    }
    if (!taken) return work + extension;
  }
}

void TBdxTableExchange::WriteList(const TList& List, const std::u16string& FileName) {
  std::vector<uint8_t> bytes(kMagic, kMagic + 8);
  bytes.resize(12);
  bytes.push_back(static_cast<uint8_t>(List.State));
  PutName(bytes, List.WorkTableFileName);
  PutCount(bytes, List.Old.size());
  for (const std::u16string& name : List.Old) PutName(bytes, name);
  PutCount(bytes, List.Moves.size());
  for (const auto& [from, to] : List.Moves) {
    PutName(bytes, from);
    PutName(bytes, to);
  }
  bytes.insert(bytes.end(), kEndMark, kEndMark + 4);
  TqwMemory::WriteInt32(bytes.data(), 8, static_cast<int32_t>(bytes.size()));

  // An exchanging list overwrites the building one with one longer write.
  TqwHandle handle =
      FFileSystem.FileExists(FileName)
          ? FFileSystem.OpenFile(FileName, qwMode::ReadWrite | qwMode::ShareExclusive)
          : FFileSystem.CreateFile(FileName);
  if (!TqwFileSystem::IsValidHandle(handle)) throw EBdxEngine(3, FormatArgs{FileName});
  const int32_t size = static_cast<int32_t>(bytes.size());
  bool written = FFileSystem.FileWrite(handle, 0, bytes.data(), size) == size;
  try {
    if (written && FFileSystem.GetFileSize(handle) > size) FFileSystem.SetFileSize(handle, size);
  } catch (const std::exception&) {
    written = false;
  }
  FFileSystem.CloseFile(handle);
  if (!written) throw EBdxEngine(3, FormatArgs{FileName});
}

bool TBdxTableExchange::ReadList(TList& List) {
  TqwHandle handle = FFileSystem.OpenFile(FListFileName, qwMode::Read | qwMode::ShareDenyWrite);
  if (!TqwFileSystem::IsValidHandle(handle)) return false;
  const int64_t size = FFileSystem.GetFileSize(handle);
  std::vector<uint8_t> bytes;
  bool read = size >= 17 && size <= int64_t{kMaxListSize};
  if (read) {
    bytes.resize(static_cast<size_t>(size));
    read = FFileSystem.FileRead(handle, 0, bytes.data(), static_cast<int32_t>(size)) == size;
  }
  FFileSystem.CloseFile(handle);
  if (!read || !std::equal(kMagic, kMagic + 8, bytes.begin()) ||
      TqwMemory::ReadInt32(bytes.data(), 8) != size ||
      !std::equal(kEndMark, kEndMark + 4, bytes.end() - 4)) {
    return false;
  }
  const uint8_t state = bytes[12];
  if (state < static_cast<uint8_t>(TState::Building) ||
      state > static_cast<uint8_t>(TState::Renaming)) {
    return false;
  }
  List.State = static_cast<TState>(state);
  ListReader reader(bytes, 13, bytes.size() - 4);
  size_t count = 0;
  if (!reader.Name(List.WorkTableFileName) || !reader.Count(count)) return false;
  List.Old.resize(count);
  for (std::u16string& name : List.Old) {
    if (!reader.Name(name)) return false;
  }
  if (!reader.Count(count)) return false;
  List.Moves.resize(count);
  for (auto& [from, to] : List.Moves) {
    if (!reader.Name(from) || !reader.Name(to)) return false;
  }
  return reader.AtEnd() && ValidList(List);
}

bool TBdxTableExchange::ValidList(const TList& List) const {
  // Every name must belong to this table or its work table, in the table's directory:
  // a list is never a way to rename other files.
  const std::u16string base = WithoutExtension(FTableFileName);
  const std::u16string workBase = WithoutExtension(List.WorkTableFileName);
  auto ours = [&](const std::u16string& Name, const std::u16string& Base) {
    return StartsWithName(Name, Base) && Name.size() > Base.size() &&
           (Name[Base.size()] == u'.' || Name[Base.size()] == u'!') &&
           Name.find_first_of(u"\\/", Base.size()) == std::u16string::npos;
  };
  if (List.State == TState::Renaming) {
    // The files of one table move to the same names under another table name in the
    // same directory, the table file last; this table is one of the two.
    if (!List.Old.empty() || List.Moves.empty()) return false;
    const auto& [oldTable, newTable] = List.Moves.back();
    const std::u16string oldBase = WithoutExtension(oldTable);
    const std::u16string newBase = WithoutExtension(newTable);
    if (!SameName(newTable, List.WorkTableFileName) ||
        (!SameName(FTableFileName, oldTable) && !SameName(FTableFileName, newTable)) ||
        !SameName(DirectoryOf(oldTable), DirectoryOf(newTable)) || SameName(oldBase, newBase)) {
      return false;
    }
    return std::all_of(List.Moves.begin(), List.Moves.end(), [&](const auto& Move) {
      return ours(Move.first, oldBase) && ours(Move.second, newBase) &&
             SameName(Move.first.substr(oldBase.size()), Move.second.substr(newBase.size()));
    });
  }
  // The work table: the table's name, "$rs" and a number chosen by ChooseWorkName.
  const std::u16string workPrefix = base + u"$rs";
  if (!StartsWithName(workBase, workPrefix) ||
      !std::all_of(workBase.begin() + static_cast<std::ptrdiff_t>(workPrefix.size()),
                   workBase.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) ||
      !ours(List.WorkTableFileName, workBase)) {
    return false;
  }
  for (const std::u16string& name : List.Old) {
    if (!ours(name, base)) return false;
  }
  for (const auto& [from, to] : List.Moves) {
    if (!ours(from, workBase) || !ours(to, base)) return false;
  }
  return true;
}

void TBdxTableExchange::DeleteList() {
  Delete(FListFileName);
}

void TBdxTableExchange::Rename(const std::u16string& From, const std::u16string& To) {
  if (!FFileSystem.RenameFile(From, To)) throw EBdxEngine(3, FormatArgs{To});
}

void TBdxTableExchange::Delete(const std::u16string& Name) {
  if (FFileSystem.FileExists(Name) && !FFileSystem.DeleteFile(Name)) {
    throw EBdxEngine(3, FormatArgs{Name});
  }
}

void TBdxTableExchange::BeginBuild(const std::u16string& WorkTableFileName) {
  TList list;
  list.WorkTableFileName = WorkTableFileName;
  WriteList(list, FListFileName);
}

void TBdxTableExchange::RemoveBuild(const std::u16string& WorkTableFileName) {
  const std::u16string workBase = WithoutExtension(WorkTableFileName);
  for (const std::u16string& name : FilesStartingWith(FFileSystem, workBase)) {
    const char16_t next = name.size() > workBase.size() ? name[workBase.size()] : u'\0';
    if (next == u'.' || next == u'!') Delete(name);
  }
  // A journal of the work table would otherwise be put back into a later work table.
  if (FJournalFileSystem) {
    const std::u16string journal = TBdxPageJournal::JournalFileName(WorkTableFileName);
    if (FJournalFileSystem->FileExists(journal) && !FJournalFileSystem->DeleteFile(journal)) {
      throw EBdxEngine(3, FormatArgs{journal});
    }
  }
}

void TBdxTableExchange::DiscardBuild() {
  TList list;
  if (ReadList(list) && list.State == TState::Building) RemoveBuild(list.WorkTableFileName);
  DeleteList();
}

void TBdxTableExchange::Exchange(const std::vector<std::u16string>& Old,
                                 const TBdxFileMoves& Moves) {
  TList list;
  list.State = TState::Exchanging;
  // The table file goes last among the old files and among the moves.
  auto isTable = [&](const std::u16string& Name) { return SameName(Name, FTableFileName); };
  for (const std::u16string& name : Old) {
    if (!isTable(name)) list.Old.push_back(name);
  }
  list.Old.push_back(FTableFileName);
  for (const auto& move : Moves) {
    if (isTable(move.second)) {
      list.WorkTableFileName = move.first;
    } else {
      list.Moves.push_back(move);
    }
  }
  if (list.WorkTableFileName.empty()) throw EBdxEngine(3, FormatArgs{FTableFileName});
  list.Moves.emplace_back(list.WorkTableFileName, FTableFileName);
  for (const std::u16string& name : list.Old) Delete(name + kBackupSuffix);
  WriteList(list, FListFileName);
  // Only a list that reads back can put the files right after a crash.
  TList check;
  if (!ReadList(check)) {
    DeleteList();
    throw EBdxEngine(3, FormatArgs{FListFileName});
  }

  for (const std::u16string& name : list.Old) Rename(name, name + kBackupSuffix);
  for (const auto& [from, to] : list.Moves) Rename(from, to);
  for (const std::u16string& name : list.Old) Delete(name + kBackupSuffix);
  DeleteList();
}

TBdxTableExchange::TOutcome TBdxTableExchange::Recover() {
  if (!Pending()) return TOutcome::Nothing;
  TList list;
  if (!ReadList(list)) {
    // A list is complete before the first rename: a damaged one stopped before any. A
    // table file under its backup name alone cannot be told apart from a damaged list.
    if (!FFileSystem.FileExists(FTableFileName) &&
        FFileSystem.FileExists(FTableFileName + kBackupSuffix)) {
      throw EBdxEngine(2, FormatArgs{FListFileName});
    }
    DeleteList();
    return TOutcome::BuildRemoved;
  }
  if (list.State == TState::Renaming) return RecoverRenaming(list);
  if (list.State == TState::Building) {
    RemoveBuild(list.WorkTableFileName);
    DeleteList();
    return TOutcome::BuildRemoved;
  }
  const bool committed = FFileSystem.FileExists(FTableFileName + kBackupSuffix);
  if (!committed) {
    for (const std::u16string& name : list.Old) {
      const std::u16string backup = name + kBackupSuffix;
      if (!FFileSystem.FileExists(backup)) continue;
      if (FFileSystem.FileExists(name)) {
        Delete(backup);  // left from before this exchange began
      } else {
        Rename(backup, name);
      }
    }
    for (const auto& move : list.Moves) Delete(move.first);
    DeleteList();
    return TOutcome::RolledBack;
  }
  // Every old file has its backup: what has a real name now is new, or not the table's.
  for (const auto& [from, to] : list.Moves) {
    if (!FFileSystem.FileExists(from)) continue;
    Delete(to);
    Rename(from, to);
  }
  for (const std::u16string& name : list.Old) Delete(name + kBackupSuffix);
  DeleteList();
  return TOutcome::Completed;
}

void TBdxTableExchange::RenameTable(const TBdxFileMoves& Moves) {
  TList list;
  list.State = TState::Renaming;
  // The table file goes last: once it has its new name, the table is complete under it.
  for (const auto& move : Moves) {
    if (!SameName(move.first, FTableFileName)) list.Moves.push_back(move);
  }
  for (const auto& move : Moves) {
    if (SameName(move.first, FTableFileName)) list.Moves.push_back(move);
  }
  if (list.Moves.empty() || !SameName(list.Moves.back().first, FTableFileName)) {
    throw EBdxEngine(3, FormatArgs{FTableFileName});
  }
  list.WorkTableFileName = list.Moves.back().second;
  const std::u16string otherList = ListFileName(list.WorkTableFileName);
  // Both lists are complete before the first rename; each reads back.
  WriteList(list, FListFileName);
  WriteList(list, otherList);
  TList check;
  TBdxTableExchange other(FFileSystem, FJournalFileSystem, list.WorkTableFileName);
  if (!ReadList(check) || !other.ReadList(check)) {
    other.DeleteList();
    DeleteList();
    throw EBdxEngine(3, FormatArgs{FListFileName});
  }
  for (const auto& [from, to] : list.Moves) Rename(from, to);
  // Renamed: a list left behind only has the next opening of either name delete it.
  try {
    DeleteList();
    other.DeleteList();
  } catch (const EBdxEngine&) {
  }
}

TBdxTableExchange::TOutcome TBdxTableExchange::RecoverRenaming(const TList& List) {
  // The table file's rename is the commit: the table is under the name that has it.
  const auto& [oldTable, newTable] = List.Moves.back();
  const bool oldThere = FFileSystem.FileExists(oldTable);
  const bool newThere = FFileSystem.FileExists(newTable);
  TOutcome outcome = TOutcome::Nothing;  // a table file under both names or neither
  if (oldThere && !newThere) {
    for (auto move = List.Moves.rbegin(); move != List.Moves.rend(); ++move) {
      if (FFileSystem.FileExists(move->second) && !FFileSystem.FileExists(move->first)) {
        Rename(move->second, move->first);
      }
    }
    outcome = TOutcome::RolledBack;
  } else if (newThere && !oldThere) {
    for (const auto& [from, to] : List.Moves) {
      if (FFileSystem.FileExists(from) && !FFileSystem.FileExists(to)) Rename(from, to);
    }
    outcome = TOutcome::Completed;
  }
  const bool opened = SameName(FTableFileName, oldTable);
  TBdxTableExchange other(FFileSystem, FJournalFileSystem, opened ? newTable : oldTable);
  other.DeleteList();
  DeleteList();
  return outcome;
}

}  // namespace brindex
