// The abstract file system through which the engine opens, reads, writes, locks, lists
// and deletes files. Implementations: TqwOSFileSystem (OS files below a base directory)
// and the single-file container's logical files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brindex {

// Bytes to write that lie in memory of their own, for TqwFileSystem::FileWriteGather.
struct TqwWritePiece {
  const void* Data;
  int32_t Count;
};

// Handles are integers; a negative handle is invalid.
using TqwHandle = int32_t;
constexpr TqwHandle kInvalidHandle = -1;

// Open modes: the low bits choose the access, the next four bits the sharing.
namespace qwMode {
constexpr uint32_t Read = 0x00;
constexpr uint32_t Write = 0x01;
constexpr uint32_t ReadWrite = 0x02;
constexpr uint32_t ShareCompat = 0x00;  // no sharing, like ShareExclusive
constexpr uint32_t ShareExclusive = 0x10;
constexpr uint32_t ShareDenyWrite = 0x20;
constexpr uint32_t ShareDenyRead = 0x30;
constexpr uint32_t ShareDenyNone = 0x40;
constexpr uint32_t Create = 0xFF00;  // TqwFileSystemStream: create instead of open
}  // namespace qwMode

// Windows error codes, as GetLastError reports them on every platform.
namespace qwError {
constexpr uint32_t Success = 0;
constexpr uint32_t FileNotFound = 2;
constexpr uint32_t PathNotFound = 3;
constexpr uint32_t TooManyOpenFiles = 4;
constexpr uint32_t AccessDenied = 5;
constexpr uint32_t InvalidHandle = 6;
constexpr uint32_t NotEnoughMemory = 8;
constexpr uint32_t SharingViolation = 32;
constexpr uint32_t LockViolation = 33;
constexpr uint32_t HandleDiskFull = 39;
constexpr uint32_t FileExists = 80;
constexpr uint32_t InvalidParameter = 87;
constexpr uint32_t DiskFull = 112;
constexpr uint32_t DirNotEmpty = 145;
constexpr uint32_t NotLocked = 158;
constexpr uint32_t AlreadyExists = 183;
constexpr uint32_t FilenameTooLong = 206;
constexpr uint32_t NoLockingSupport = 1000;  // the engine's own: file system without locks
}  // namespace qwError

// Maps an errno value to the Windows code the engine tests for.
uint32_t WinErrorFromErrno(int errnoValue);

// Attribute bits of a search result.
namespace qwAttr {
constexpr int32_t ReadOnly = 0x01;
constexpr int32_t Hidden = 0x02;
constexpr int32_t SysFile = 0x04;
constexpr int32_t VolumeId = 0x08;
constexpr int32_t Directory = 0x10;
constexpr int32_t Archive = 0x20;
constexpr int32_t AnyFile = 0x1FF;
}  // namespace qwAttr

// The state a file system keeps for a running directory search.
class TqwFindData {
 public:
  virtual ~TqwFindData() = default;
};

class TqwVirtualDirectory;

// A directory search in progress, filled by FindFirstFile / FindNextFile.
struct TqwFindFileRec {
  int32_t Time = 0;  // packed DOS date-time of the last change
  int64_t Size = 0;
  int32_t Attr = 0;     // qwAttr bits; Directory for a directory
  std::u16string Name;  // the entry's name without its directory
  int32_t ExcludeAttr = 0;
  intptr_t FindHandle = -1;
  std::unique_ptr<TqwFindData> FindData;   // the file system's own search state
  int32_t DirIndex = 0;                    // container only: entry index
  TqwVirtualDirectory* VirtDir = nullptr;  // container only: the directory searched
  std::u16string PathPattern;              // container only: the name pattern (<= 259)
};

// A file system. Operations report failure through their results and LastError; they
// raise only where stated. A file system object may be shared by threads; one handle is
// used by one thread at a time.
class TqwFileSystem {
 public:
  TqwFileSystem() = default;
  TqwFileSystem(const TqwFileSystem&) = delete;
  TqwFileSystem& operator=(const TqwFileSystem&) = delete;
  virtual ~TqwFileSystem() = default;

  // Slot order of the file system's operations.
  virtual std::u16string GetBaseDirectory();  // '\' unless overridden
  virtual int32_t GetPageSize() = 0;
  virtual void SetPageSize(int32_t Value) = 0;
  virtual void SetLastError(uint32_t Value) = 0;
  virtual void Open() {}
  virtual void Close() {}
  virtual bool SupportsExclusiveFiles() = 0;
  virtual uint32_t GetLastError() = 0;
  virtual TqwHandle CreateFile(const std::u16string& FilePath) = 0;
  virtual TqwHandle OpenFile(const std::u16string& FilePath, uint32_t Mode) = 0;
  virtual int32_t FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) = 0;
  virtual int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) = 0;
  virtual int64_t GetFileSize(TqwHandle Handle) = 0;
  virtual void SetFileSize(TqwHandle Handle, int64_t Size) = 0;
  virtual bool EndOfFile(TqwHandle Handle, int64_t Pos) = 0;
  virtual void CloseFile(TqwHandle Handle) = 0;
  // Locks [StartPos, EndPos): 1 locked, 0 refused, other values an error.
  virtual int LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) = 0;
  virtual void UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) = 0;
  virtual bool CreateDir(const std::u16string& DirPath) = 0;
  virtual bool RemoveDir(const std::u16string& DirPath) = 0;
  virtual bool FindFirstFile(const std::u16string& Path, int32_t Attr,
                             TqwFindFileRec& FindFileRec) = 0;
  virtual bool FindNextFile(TqwFindFileRec& FindFileRec) = 0;
  virtual void FindFileClose(TqwFindFileRec& FindFileRec) = 0;
  virtual bool DeleteFile(const std::u16string& FileName) = 0;
  virtual int Clear() = 0;
  virtual bool RenameFile(const std::u16string& OldName, const std::u16string& NewName) = 0;
  virtual std::u16string ExpandFileName(const std::u16string& FileName) = 0;
  virtual bool ForcePath(const std::u16string& /*DirPath*/) { return true; }
  // Writes the pieces one after another from Pos, as FileWrite would write them joined
  // into one buffer, and answers as FileWrite does. By default they are joined and written
  // so; a file system that can write from several buffers at once writes them directly.
  virtual int32_t FileWriteGather(TqwHandle Handle, int64_t Pos,
                                  const std::vector<TqwWritePiece>& Pieces);
  // Puts everything written so far into the files themselves: a file system that keeps
  // written bytes in a cache of its own (the container) writes it out; the others write
  // through at once and have nothing to do. Raises when the writes fail.
  virtual void CommitWrites() {}
  // Marks of use between processes: a handle holds a shared mark on Key (a lock far from
  // any data and from the ranges LockFile may use), and every other handle on the same
  // file, in this process or another, can see it. A file system with no locks between
  // processes keeps no marks: holding one answers true and nobody else is ever seen.
  virtual bool HoldUseMark(TqwHandle /*Handle*/, int64_t /*Key*/) { return true; }
  virtual void ReleaseUseMark(TqwHandle /*Handle*/, int64_t /*Key*/) {}
  // True when another handle holds a mark on Key.
  virtual bool UseMarkedElsewhere(TqwHandle /*Handle*/, int64_t /*Key*/) { return false; }

  static bool IsValidHandle(TqwHandle Handle) { return Handle >= 0; }
  // "No locking support" for 1000, "Unknown reason" above it, the system's text below.
  static std::string GetErrorMessage(uint32_t ErrorCode);
  // Whether a file (not a directory) or a directory of that name exists: a directory
  // search by default; a file system may answer more cheaply.
  virtual bool FileExists(const std::u16string& FileName);
  virtual bool DirectoryExists(const std::u16string& DirName);
  // The size of a file (not a directory) by its name, -1 when there is none: a directory
  // search by default; a file system may answer more cheaply.
  virtual int64_t FileSizeOf(const std::u16string& FileName);
  // Copies a file inside this file system; into Target\<name> when Target is a directory.
  // True when the copy ran to its end.
  bool CopyFile(const std::u16string& Source, const std::u16string& Target);
  // Copies the directory tree SrcDirName of FileSystem into DstDirName of this one.
  // Raises EInOutError when a directory or file cannot be created or a source opened.
  void CopyFrom(TqwFileSystem& FileSystem, const std::u16string& SrcDirName,
                const std::u16string& DstDirName);

  uint32_t LastError() { return GetLastError(); }
  std::u16string BaseDirectory() { return GetBaseDirectory(); }
  int32_t PageSize() { return GetPageSize(); }
  bool PhysicallyExclusive() const { return FPhysicallyExclusive; }
  void SetPhysicallyExclusive(bool Value) { FPhysicallyExclusive = Value; }

 protected:
  bool FPhysicallyExclusive = false;
};

// True when Name is one path component: not empty, not "." or "..", without '\', '/'
// or NUL. Names that come from inside a file (a container's entries) must pass this
// before they become part of a path outside it.
bool IsPlainFileName(const std::u16string& Name);
// The last component of a path ('\' or '/' separated).
std::u16string ExtractFileName(const std::u16string& Path);
// Path without a trailing separator.
std::u16string ExcludeTrailingDelimiter(const std::u16string& Path);

}  // namespace brindex
