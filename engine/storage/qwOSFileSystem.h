// The operating system's files below a base directory, with Windows semantics where the
// engine relies on them: share modes that exclude other opens across processes, exclusive
// byte-range locks with 32-bit offsets that conflict between handles, and Windows error
// codes from GetLastError.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "qwFileSystem.h"

namespace brindex {

class TqwOSFileSystem : public TqwFileSystem {
 public:
  // An empty base directory leaves names as they are (relative to the current directory).
  explicit TqwOSFileSystem(std::u16string BaseDirectory = {});
  ~TqwOSFileSystem() override;  // closes the handles still open

  std::u16string GetBaseDirectory() override;
  void SetBaseDirectory(std::u16string Value);
  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(uint32_t Value) override;
  bool SupportsExclusiveFiles() override { return true; }
  uint32_t GetLastError() override;  // the calling thread's last error
  // Creates or truncates the file, opened read/write and exclusive.
  TqwHandle CreateFile(const std::u16string& FilePath) override;
  // Mode: access in the low bits (0 read, 1 write, 2 read/write), sharing in 0xF0
  // (0x00/0x10 exclusive, 0x20 deny write, 0x30 deny read, 0x40 deny none). A share
  // conflict with another open handle, in any process, fails with error 32.
  TqwHandle OpenFile(const std::u16string& FilePath, uint32_t Mode) override;
  // Bytes transferred; -1 when the OS call fails.
  int32_t FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) override;
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override;
  // One pwritev for all the pieces (more when the system writes fewer bytes at once).
  int32_t FileWriteGather(TqwHandle Handle, int64_t Pos,
                          const std::vector<TqwWritePiece>& Pieces) override;
  int64_t GetFileSize(TqwHandle Handle) override;             // raises EInOutError on failure
  void SetFileSize(TqwHandle Handle, int64_t Size) override;  // only shortens
  bool EndOfFile(TqwHandle Handle, int64_t Pos) override;
  void CloseFile(TqwHandle Handle) override;
  // Exclusive whatever WriteLock says; a range overlapping one this handle holds is refused.
  int LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  // Must name a range this handle holds (else error 158).
  void UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  // Use marks are shared locks on the bytes kUseMarkBase + Key (0 <= Key < 2^61).
  bool HoldUseMark(TqwHandle Handle, int64_t Key) override;
  void ReleaseUseMark(TqwHandle Handle, int64_t Key) override;
  bool UseMarkedElsewhere(TqwHandle Handle, int64_t Key) override;
  bool CreateDir(const std::u16string& DirPath) override;
  bool RemoveDir(const std::u16string& DirPath) override;
  // Searches Path (a directory, then a name pattern with '*' and '?'); "." and ".." are
  // never reported.
  bool FindFirstFile(const std::u16string& Path, int32_t Attr,
                     TqwFindFileRec& FindFileRec) override;
  bool FindNextFile(TqwFindFileRec& FindFileRec) override;
  void FindFileClose(TqwFindFileRec& FindFileRec) override;
  // Fails with error 32 while the file is open anywhere.
  bool DeleteFile(const std::u16string& FileName) override;
  int Clear() override { return 0; }
  // Fails with error 183 when NewName exists, with 32 while the file is open anywhere.
  bool RenameFile(const std::u16string& OldName, const std::u16string& NewName) override;
  // The name made absolute against the base directory, with '/' separators.
  std::u16string ExpandFileName(const std::u16string& FileName) override;
  // Creates every missing directory of DirPath.
  bool ForcePath(const std::u16string& DirPath) override;
  // One stat of the name (no attributes, no time stamp to convert): a table is looked
  // for several times on every open.
  bool FileExists(const std::u16string& FileName) override;
  bool DirectoryExists(const std::u16string& DirName) override;
  int64_t FileSizeOf(const std::u16string& FileName) override;

 private:
  struct Range {
    uint32_t Start;
    uint32_t Length;
  };
  struct HandleState {
    int Fd;
    std::vector<Range> Locks;  // the byte ranges this handle holds
  };

  std::string OSName(const std::u16string& FileName);
  TqwHandle OpenShared(const std::u16string& FilePath, uint32_t access, uint32_t share,
                       bool create);
  int FdOf(TqwHandle Handle);
  int HoldAgainstOpens(const std::string& Name);

  std::u16string FBaseDirectory;
  std::mutex FFilesLock;  // guards FFiles
  std::unordered_map<TqwHandle, HandleState> FFiles;
};

// A Windows file name pattern match: '*' any run, '?' one character; "*.*" matches all.
bool MatchesFilePattern(std::u16string_view Name, std::u16string_view Pattern);

// The packed DOS date-time (local time) of a time in seconds since the epoch.
int32_t DosDateTime(int64_t UnixSeconds);

}  // namespace brindex
