// A plain file stream with 16-bit result codes, used by the redo log and the record-move
// file: reads and writes at byte positions with optional block encryption, a nesting
// whole-file lock, byte-range locks, and reopening itself after its handle was closed.
#pragma once

#include <cstdint>
#include <string>

#include "qwCrypt.h"
#include "qwFileSystem.h"

namespace brindex {

// Stream result codes: 0 is success, anything else is the negated engine error code.
namespace bdxStream {
constexpr int16_t Ok = 0;
constexpr int16_t CannotOpen = -1;         // the file could not be opened
constexpr int16_t ReadFailed = -2;         // fewer bytes than asked; the file is closed
constexpr int16_t WriteFailed = -3;        // write, create, cut or delete failed
constexpr int16_t NoLocking = -6;          // the file system cannot lock
constexpr int16_t LockedByOther = -9;      // the region is locked by another handle
constexpr int kWholeFileLockTries = 1000;  // Lock: attempts, 100-199 ms apart
}  // namespace bdxStream

// The abstract stream. One stream is used by one thread at a time.
class TBdxStream {
 public:
  TBdxStream() = default;
  TBdxStream(const TBdxStream&) = delete;
  TBdxStream& operator=(const TBdxStream&) = delete;
  virtual ~TBdxStream() = default;

  // Opens an existing file with Access (a qwMode access and share combination).
  virtual int16_t Reset(const std::u16string& Name, uint32_t Access) = 0;
  // Creates (or truncates) the file, then opens it with Access. Rights is accepted for
  // callers that pass file permissions; the file system decides them.
  virtual int16_t Rewrite(const std::u16string& Name, uint32_t Access, uint32_t Rights) = 0;
  virtual void Close() = 0;
  // Reads exactly N bytes at Pos into V, decrypting them when Decrypt and a cipher is set.
  virtual int16_t ReadNBytes(int32_t N, void* V, bool Decrypt, int64_t Pos) = 0;
  // Writes N bytes at Pos, encrypting a copy when Encrypt and a cipher is set (V is left
  // untouched). A failed write closes the file.
  virtual int16_t WriteNBytes(int32_t N, const void* V, bool Encrypt, int64_t Pos) = 0;
  // Writes like WriteNBytes.
  virtual int16_t TestNBytes(int32_t N, const void* V, bool Encrypt, int64_t Pos) = 0;
  // The file size, or a negative result code.
  virtual int64_t Size() = 0;
  // Sets the size to Pos (shortens).
  virtual int16_t Cut(int64_t Pos) = 0;
  // Closes and deletes the file.
  virtual int16_t Erase() = 0;
  // The whole-file lock (on byte 0); nests, only the outermost Lock/Unlock touch the file.
  virtual int16_t Lock() = 0;
  virtual int16_t Unlock() = 0;
  virtual int16_t LockRange(int64_t StartPos, int64_t Length, bool ForWrite) = 0;
  virtual int16_t UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) = 0;
  // True when another handle holds a lock overlapping the range.
  virtual bool IsRangeLocked(int64_t StartPos, int64_t Length, bool ForWrite) = 0;

  // The encryption object applied on request; not owned, may be null.
  void SetCipher(TBdxEncryption* Cipher) { FCipher = Cipher; }
  TBdxEncryption* Cipher() const { return FCipher; }
  const std::u16string& FileName() const { return FFileName; }
  // The engine message of a result code, naming this stream's file.
  std::string ErrorMessage(int16_t Result) const;

 protected:
  std::u16string FFileName;
  TBdxEncryption* FCipher = nullptr;
};

// A stream over one file of a TqwFileSystem (not owned; it must outlive the stream).
// While its handle is closed (after Close or a failed read or write), every read, write
// and size query first reopens the file with the last name and access.
class TqwFileSystemBdxStream : public TBdxStream {
 public:
  explicit TqwFileSystemBdxStream(TqwFileSystem& FileSystem) : FFileSystem(&FileSystem) {}
  ~TqwFileSystemBdxStream() override;

  int16_t Reset(const std::u16string& Name, uint32_t Access) override;
  int16_t Rewrite(const std::u16string& Name, uint32_t Access, uint32_t Rights) override;
  void Close() override;
  int16_t ReadNBytes(int32_t N, void* V, bool Decrypt, int64_t Pos) override;
  int16_t WriteNBytes(int32_t N, const void* V, bool Encrypt, int64_t Pos) override;
  int16_t TestNBytes(int32_t N, const void* V, bool Encrypt, int64_t Pos) override;
  int64_t Size() override;
  int16_t Cut(int64_t Pos) override;
  int16_t Erase() override;
  int16_t Lock() override;
  int16_t Unlock() override;
  int16_t LockRange(int64_t StartPos, int64_t Length, bool ForWrite) override;
  int16_t UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) override;
  bool IsRangeLocked(int64_t StartPos, int64_t Length, bool ForWrite) override;

  bool IsOpen() const { return TqwFileSystem::IsValidHandle(FHandle); }
  TqwFileSystem& FileSystem() const { return *FFileSystem; }

 private:
  // Opens the file again when its handle is closed; false when that fails.
  bool EnsureOpen();
  void CloseHandle();

  TqwFileSystem* FFileSystem;
  TqwHandle FHandle = kInvalidHandle;
  uint32_t FAccess = 0;  // the mode of the last Reset or Rewrite
  int FLockCount = 0;    // nesting of the whole-file lock
};

}  // namespace brindex
