// The bodies the abstract file system gives every implementation: error texts,
// existence tests and copies.
#include "qwFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Exception.h"
#include "Format.h"

namespace brindex {

namespace {
// CheckListing accepts this code, as it marks the end of a listing.
constexpr uint32_t kNoMoreFiles = 18;  // ERROR_NO_MORE_FILES: a listing's normal end
}  // namespace

// An errno of 0 maps to Success; any errno not listed falls to the I/O device error, the same code
// as TqwFaultFileSystem::kIoError.
uint32_t WinErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return qwError::Success;
    case ENOENT:
      return qwError::FileNotFound;
    case ENOTDIR:
      return qwError::PathNotFound;
    case EMFILE:
    case ENFILE:
      return qwError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return qwError::AccessDenied;
    case EBADF:
      return qwError::InvalidHandle;
    case ENOMEM:
      return qwError::NotEnoughMemory;
    case EAGAIN:
      return qwError::LockViolation;
    case EEXIST:
      return qwError::AlreadyExists;
    case EINVAL:
      return qwError::InvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return qwError::DiskFull;
    case ENOTEMPTY:
      return qwError::DirNotEmpty;
    case ENAMETOOLONG:
      return qwError::FilenameTooLong;
    case ENOLCK:
      return qwError::NoLockingSupport;
    default:
      return 1117;  // ERROR_IO_DEVICE
  }
}

// Codes above NoLockingSupport return early with "Unknown reason", so the switch's default text
// only appears for unlisted codes below it.
std::string TqwFileSystem::GetErrorMessage(uint32_t ErrorCode) {
  if (ErrorCode == qwError::NoLockingSupport) return "No locking support";
  if (ErrorCode > qwError::NoLockingSupport) return "Unknown reason";
  switch (ErrorCode) {
    case qwError::Success:
      return "The operation completed successfully.";
    case qwError::FileNotFound:
      return "The system cannot find the file specified.";
    case qwError::PathNotFound:
      return "The system cannot find the path specified.";
    case qwError::TooManyOpenFiles:
      return "The system cannot open the file.";
    case qwError::AccessDenied:
      return "Access is denied.";
    case qwError::InvalidHandle:
      return "The handle is invalid.";
    case qwError::NotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case qwError::SharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case qwError::LockViolation:
      return "The process cannot access the file because another process has locked a portion "
             "of the file.";
    case qwError::HandleDiskFull:
      return "The disk is full.";
    case qwError::FileExists:
      return "The file exists.";
    case qwError::InvalidParameter:
      return "The parameter is incorrect.";
    case qwError::DiskFull:
      return "There is not enough space on the disk.";
    case qwError::DirNotEmpty:
      return "The directory is not empty.";
    case qwError::NotLocked:
      return "The segment is already unlocked.";
    case qwError::AlreadyExists:
      return "Cannot create a file when that file already exists.";
    case qwError::FilenameTooLong:
      return "The filename or extension is too long.";
    default:
      return Format("System error %d", FormatArgs(static_cast<int64_t>(ErrorCode)));
  }
}

std::u16string TqwFileSystem::GetBaseDirectory() {
  return u"\\";
}

// One piece is written straight from its own buffer; otherwise the pieces are joined and written
// with a single FileWrite, whose count is returned.
int32_t TqwFileSystem::FileWriteGather(TqwHandle Handle, int64_t Pos,
                                       const std::vector<TqwWritePiece>& Pieces) {
  if (Pieces.size() == 1) return FileWrite(Handle, Pos, Pieces[0].Data, Pieces[0].Count);
  std::vector<uint8_t> joined;
  for (const TqwWritePiece& piece : Pieces) {
    const uint8_t* bytes = static_cast<const uint8_t*>(piece.Data);
    joined.insert(joined.end(), bytes, bytes + piece.Count);
  }
  return FileWrite(Handle, Pos, joined.data(), int32_t(joined.size()));
}

// The search handle is closed only when something was found; a match that is a directory yields
// false.
bool TqwFileSystem::FileExists(const std::u16string& FileName) {
  TqwFindFileRec search;
  bool found = FindFirstFile(FileName, 0, search);
  if (found) FindFileClose(search);
  return found && (search.Attr & qwAttr::Directory) == 0;
}

// Returns -1 both for a missing name and for a directory.
int64_t TqwFileSystem::FileSizeOf(const std::u16string& FileName) {
  TqwFindFileRec search;
  bool found = FindFirstFile(FileName, 0, search);
  if (found) FindFileClose(search);
  return found && (search.Attr & qwAttr::Directory) == 0 ? search.Size : -1;
}

bool TqwFileSystem::DirectoryExists(const std::u16string& DirName) {
  TqwFindFileRec search;
  // The trailing delimiter is removed so that "dir\" and "dir" search the same name, and only the
  // Directory attribute is asked for.
  bool found = FindFirstFile(ExcludeTrailingDelimiter(DirName), qwAttr::Directory, search);
  if (found) FindFileClose(search);
  return found && (search.Attr & qwAttr::Directory) != 0;
}

bool TqwFileSystem::CopyFile(const std::u16string& Source, const std::u16string& Target) {
  std::u16string target = Target;
  // When Target is an existing directory, the copy goes inside it under the source's file name.
  if (DirectoryExists(Target))
    target = ExcludeTrailingDelimiter(Target) + u"\\" + ExtractFileName(Source);
  TqwHandle source = OpenFile(Source, qwMode::Read);
  if (!IsValidHandle(source)) return false;
  TqwHandle copy = CreateFile(target);
  if (!IsValidHandle(copy)) {
    CloseFile(source);
    return false;
  }
  constexpr int32_t kChunk = 4096;
  std::vector<uint8_t> buffer(kChunk);
  bool complete = false;
  // A read shorter than the chunk ends the copy as complete: 10000 bytes read as 4096, 4096 and
  // 1808; 8192 bytes need a third read returning 0, which writes nothing and completes.
  for (int64_t pos = 0;;) {
    int32_t read = FileRead(source, pos, buffer.data(), kChunk);
    if (read < 0) break;
    int32_t written = read > 0 ? FileWrite(copy, pos, buffer.data(), read) : 0;
    // A read error or short write stops the copy with complete false, and the partly written
    // target stays.
    if (written < read) break;
    pos += read;
    if (read < kChunk) {
      complete = true;
      break;
    }
  }
  CloseFile(copy);
  CloseFile(source);
  return complete;
}

// Copies the tree under SrcDirName in FileSystem into DstDirName in this file system, with one 32
// KB buffer reused for every file.
void TqwFileSystem::CopyFrom(TqwFileSystem& FileSystem, const std::u16string& SrcDirName,
                             const std::u16string& DstDirName) {
  constexpr int32_t kChunk = 32768;
  std::vector<uint8_t> buffer(kChunk);

  struct Copier {
    TqwFileSystem& target;
    TqwFileSystem& source;
    std::vector<uint8_t>& buffer;

    void CopyFile(const std::u16string& from, const std::u16string& to) {
      TqwHandle in = source.OpenFile(from, qwMode::Read);
      if (!IsValidHandle(in)) {
        throw EInOutError(Format("Cannot open source file \"%s\".", FormatArgs(from)));
      }
      TqwHandle out = target.CreateFile(to);
      if (!IsValidHandle(out)) {
        source.CloseFile(in);
        throw EInOutError(Format("Cannot create file \"%s\".", FormatArgs(to)));
      }
      // A copy that stops early is an error, never a shorter file.
      std::string failure;
      // Failures found inside are only recorded, so both handles are closed before EInOutError is
      // raised; the catch closes them when a call throws and then rethrows.
      try {
        int64_t remaining = source.GetFileSize(in);
        if (remaining < 0) failure = Format("Cannot read source file \"%s\".", FormatArgs(from));
        // The loop ends at the first recorded failure or when the size the source reported has
        // been copied.
        for (int64_t pos = 0; remaining > 0 && failure.empty();) {
          int32_t count = static_cast<int32_t>(std::min<int64_t>(kChunk, remaining));
          int32_t read = source.FileRead(in, pos, buffer.data(), count);
          // A read of zero counts as a failure because the reported size promised more bytes.
          if (read <= 0) {
            failure = Format("Cannot read source file \"%s\".", FormatArgs(from));
          } else if (target.FileWrite(out, pos, buffer.data(), read) != read) {
            failure = Format("Cannot write file \"%s\". %s",
                             {to, GetErrorMessage(target.GetLastError())});
          }
          pos += read;
          remaining -= read;
        }
      } catch (...) {
        target.CloseFile(out);
        source.CloseFile(in);
        throw;
      }
      target.CloseFile(out);
      source.CloseFile(in);
      if (!failure.empty()) throw EInOutError(failure);
    }

    // The end of a listing is no error; a listing that fails is.
    void CheckListing(const std::u16string& from) {
      // FileNotFound is accepted as well, so a directory with no matching entries copies as empty
      // instead of failing.
      uint32_t error = source.GetLastError();
      if (error != qwError::Success && error != qwError::FileNotFound && error != kNoMoreFiles) {
        throw EInOutError(
            Format("Cannot read directory \"%s\". %s", {from, GetErrorMessage(error)}));
      }
    }

    void CopyTree(const std::u16string& from, const std::u16string& to) {
      TqwFindFileRec search;
      if (!source.FindFirstFile(from + u"\\*.*", qwAttr::AnyFile, search)) {
        CheckListing(from);
        return;
      }
      // The guard closes the search on every exit, including exceptions thrown from nested copies.
      struct CloseSearch {
        TqwFileSystem& fs;
        TqwFindFileRec& rec;
        ~CloseSearch() { fs.FindFileClose(rec); }
      } closeSearch{source, search};
      do {
        // A name is one path component: a crafted one must not lead out of the target.
        if (!IsPlainFileName(search.Name)) {
          throw EInOutError(Format("Invalid file name \"%s\".", FormatArgs(search.Name)));
        }
        std::u16string sourceName = from + u"\\" + search.Name;
        std::u16string targetName = to + u"\\" + search.Name;
        if (search.Attr & qwAttr::Directory) {
          if (!target.CreateDir(targetName)) {
            throw EInOutError(Format("Cannot create directory \"%s\".", FormatArgs(targetName)));
          }
          // Recursion goes as deep as the source tree does.
          CopyTree(sourceName, targetName);
        } else {
          CopyFile(sourceName, targetName);
        }
      } while (source.FindNextFile(search));
      // After FindNextFile returns false, the last error tells a normal end from a failed listing.
      CheckListing(from);
    }
  };
  // This file system is the target and FileSystem the source.
  Copier{*this, FileSystem, buffer}.CopyTree(SrcDirName, DstDirName);
}

bool IsPlainFileName(const std::u16string& Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  // The view with an explicit length of 3 includes the NUL character, which a plain literal would
  // end at; any backslash, slash or NUL rejects the name.
  return Name.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string::npos;
}

std::u16string ExtractFileName(const std::u16string& Path) {
  // The name follows the last backslash, slash or colon, so "C:file.txt" gives "file.txt"; a path
  // with none is returned whole.
  size_t slash = Path.find_last_of(u"\\/:");
  return slash == std::u16string::npos ? Path : Path.substr(slash + 1);
}

std::u16string ExcludeTrailingDelimiter(const std::u16string& Path) {
  // A size above 1 keeps a lone "\" root intact, and only one delimiter is removed, so "a\\"
  // becomes "a\".
  if (Path.size() > 1 && (Path.back() == u'\\' || Path.back() == u'/')) {
    return Path.substr(0, Path.size() - 1);
  }
  return Path;
}

}  // namespace brindex
