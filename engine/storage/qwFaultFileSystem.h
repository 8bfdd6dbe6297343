// A file system that passes every call on to another one and fails chosen write points
// (writes, size changes, creations, deletions), fully or with a short write, with the
// error codes of a full disk or a failing device. Tests drive the engine through it to
// see what a failed write leaves behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qwFileSystem.h"

namespace brindex {

class TqwFaultFileSystem : public TqwFileSystem {
 public:
  // Operations that count as write points (bits of SetCountedOperations).
  enum TqwFaultOperation : uint32_t {
    fopWrite = 0x01,    // FileWrite
    fopSetSize = 0x02,  // SetFileSize
    fopCreate = 0x04,   // CreateFile, CreateDir
    fopDelete = 0x08,   // DeleteFile, RemoveDir, RenameFile
  };
  // How an injected fault behaves.
  enum class TqwFaultKind {
    Fail,   // nothing is written; FileWrite returns -1
    Short,  // half of the bytes are written; FileWrite returns that count
  };
  static constexpr uint32_t kIoError = 1117;  // ERROR_IO_DEVICE

  explicit TqwFaultFileSystem(std::shared_ptr<TqwFileSystem> Inner);

  // Makes the WritePoint-th write point from now on (1-based) fail with ErrorCode; with
  // Persistent every later one fails as well (a full disk stays full). 0 disarms.
  void FailAt(int64_t WritePoint, uint32_t ErrorCode = qwError::DiskFull,
              TqwFaultKind Kind = TqwFaultKind::Fail, bool Persistent = true);
  // No more faults; the count of write points starts again at 0.
  void Heal();
  // Write points met since the last FailAt or Heal.
  int64_t WritePoints() const { return FWritePoints.load(); }
  // Faults injected since the last FailAt or Heal.
  int64_t Injected() const { return FInjected.load(); }
  void SetCountedOperations(uint32_t Operations) { FCounted = Operations; }
  TqwFileSystem& Inner() { return *FInner; }

  std::u16string GetBaseDirectory() override { return FInner->GetBaseDirectory(); }
  int32_t GetPageSize() override { return FInner->GetPageSize(); }
  void SetPageSize(int32_t Value) override { FInner->SetPageSize(Value); }
  void SetLastError(uint32_t Value) override { FInner->SetLastError(Value); }
  void Open() override { FInner->Open(); }
  void Close() override { FInner->Close(); }
  bool SupportsExclusiveFiles() override { return FInner->SupportsExclusiveFiles(); }
  uint32_t GetLastError() override { return FInner->GetLastError(); }
  TqwHandle CreateFile(const std::u16string& FilePath) override;
  TqwHandle OpenFile(const std::u16string& FilePath, uint32_t Mode) override {
    return FInner->OpenFile(FilePath, Mode);
  }
  int32_t FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) override {
    return FInner->FileRead(Handle, Pos, Data, Count);
  }
  int32_t FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) override;
  int64_t GetFileSize(TqwHandle Handle) override { return FInner->GetFileSize(Handle); }
  // A failed size change raises EInOutError, as the OS file system's does.
  void SetFileSize(TqwHandle Handle, int64_t Size) override;
  bool EndOfFile(TqwHandle Handle, int64_t Pos) override { return FInner->EndOfFile(Handle, Pos); }
  void CloseFile(TqwHandle Handle) override { FInner->CloseFile(Handle); }
  int LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
    return FInner->LockFile(Handle, StartPos, EndPos, WriteLock);
  }
  void UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
    FInner->UnlockFile(Handle, StartPos, EndPos, WriteLock);
  }
  bool HoldUseMark(TqwHandle Handle, int64_t Key) override {
    return FInner->HoldUseMark(Handle, Key);
  }
  void ReleaseUseMark(TqwHandle Handle, int64_t Key) override {
    FInner->ReleaseUseMark(Handle, Key);
  }
  bool UseMarkedElsewhere(TqwHandle Handle, int64_t Key) override {
    return FInner->UseMarkedElsewhere(Handle, Key);
  }
  bool CreateDir(const std::u16string& DirPath) override;
  bool RemoveDir(const std::u16string& DirPath) override;
  bool FindFirstFile(const std::u16string& Path, int32_t Attr,
                     TqwFindFileRec& FindFileRec) override {
    return FInner->FindFirstFile(Path, Attr, FindFileRec);
  }
  bool FindNextFile(TqwFindFileRec& FindFileRec) override {
    return FInner->FindNextFile(FindFileRec);
  }
  void FindFileClose(TqwFindFileRec& FindFileRec) override { FInner->FindFileClose(FindFileRec); }
  bool DeleteFile(const std::u16string& FileName) override;
  int Clear() override { return FInner->Clear(); }
  bool RenameFile(const std::u16string& OldName, const std::u16string& NewName) override;
  std::u16string ExpandFileName(const std::u16string& FileName) override {
    return FInner->ExpandFileName(FileName);
  }
  bool ForcePath(const std::u16string& DirPath) override { return FInner->ForcePath(DirPath); }
  void CommitWrites() override { FInner->CommitWrites(); }

 private:
  // Counts a write point of that operation; true when it is to fail.
  bool Trip(TqwFaultOperation Operation);

  std::shared_ptr<TqwFileSystem> FInner;
  std::atomic<uint32_t> FCounted{fopWrite | fopSetSize};
  std::atomic<int64_t> FWritePoints{0};
  std::atomic<int64_t> FInjected{0};
  std::mutex FArmLock;  // guards the four fields below
  int64_t FFailAt = 0;
  uint32_t FErrorCode = qwError::DiskFull;
  TqwFaultKind FKind = TqwFaultKind::Fail;
  bool FPersistent = true;
};

}  // namespace brindex
