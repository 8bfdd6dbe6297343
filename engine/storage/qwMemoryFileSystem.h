// A file system that keeps its files and directories in memory, with the rules of
// TqwOSFileSystem within one process: share modes, exclusive byte-range locks with 32-bit
// offsets that conflict between handles, Windows error codes from GetLastError. Fuzz
// targets and tests use it where the disk would only cost time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qwFileSystem.h"

namespace brindex {

class TqwMemoryFileSystem : public TqwFileSystem {
 public:
  // Writes that would make a file larger than this fail with error 112 (disk full), so
  // that a damaged size read from a file cannot claim all of the process's memory.
  static constexpr int64_t kDefaultMaxFileSize = int64_t{1} << 30;

  TqwMemoryFileSystem();
  ~TqwMemoryFileSystem() override;

  // Names are taken from the root: "\" is the base directory of every memory file system.
  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(uint32_t Value) override;
  bool SupportsExclusiveFiles() override { return true; }
  uint32_t GetLastError() override;  // the calling thread's last error
  // Creates or truncates the file, opened read/write and exclusive.
  TqwHandle CreateFile(const std::u16string& FilePath) override;
  // Mode as for TqwOSFileSystem; a share conflict with another open handle fails with 32.
  TqwHandle OpenFile(const std::u16string& FilePath, uint32_t Mode) override;
  // Bytes transferred; -1 for an invalid handle or a write beyond the size limit.
  int32_t FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) override;
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override;
  int64_t GetFileSize(TqwHandle Handle) override;             // raises EInOutError on failure
  void SetFileSize(TqwHandle Handle, int64_t Size) override;  // only shortens
  bool EndOfFile(TqwHandle Handle, int64_t Pos) override;
  void CloseFile(TqwHandle Handle) override;
  // Exclusive whatever WriteLock says; a range overlapping one this handle holds is refused.
  int LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  // Must name a range this handle holds (else error 158).
  void UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool CreateDir(const std::u16string& DirPath) override;
  bool RemoveDir(const std::u16string& DirPath) override;
  // Searches Path (a directory, then a name pattern with '*' and '?'), in name order.
  bool FindFirstFile(const std::u16string& Path, int32_t Attr,
                     TqwFindFileRec& FindFileRec) override;
  bool FindNextFile(TqwFindFileRec& FindFileRec) override;
  void FindFileClose(TqwFindFileRec& FindFileRec) override;
  // Fails with error 32 while the file is open.
  bool DeleteFile(const std::u16string& FileName) override;
  int Clear() override { return 0; }
  // Fails with error 183 when NewName exists; open handles follow the file.
  bool RenameFile(const std::u16string& OldName, const std::u16string& NewName) override;
  // The name made absolute from the root, with '\' separators ("." and ".." resolved).
  std::u16string ExpandFileName(const std::u16string& FileName) override;
  // Creates every missing directory of DirPath.
  bool ForcePath(const std::u16string& DirPath) override;

  void SetMaxFileSize(int64_t Value) { FMaxFileSize = Value; }
  // Creates or replaces a file with the given bytes (directories must exist); false when
  // the file cannot be created.
  bool PutFile(const std::u16string& FilePath, const void* Data, size_t Size);
  // A file's bytes; empty when there is no such file.
  std::vector<uint8_t> FileBytes(const std::u16string& FilePath);

 private:
  struct Range {
    uint32_t Start;
    uint32_t Length;
  };
  struct FileData;
  struct Node;
  struct HandleState;

  Node* Find(const std::vector<std::u16string>& Parts);
  Node* ParentOf(const std::vector<std::u16string>& Parts);
  Node* Entry(const std::vector<std::u16string>& Parts, Node*& Parent);
  TqwHandle OpenLocked(const std::u16string& FilePath, uint32_t Access, uint32_t Share,
                       bool Create);
  HandleState* StateOf(TqwHandle Handle);

  std::mutex FLock;  // guards everything below
  std::unique_ptr<Node> FRoot;
  std::unordered_map<TqwHandle, std::unique_ptr<HandleState>> FHandles;
  TqwHandle FNextHandle = 3;
  int64_t FMaxFileSize = kDefaultMaxFileSize;
};

}  // namespace brindex
