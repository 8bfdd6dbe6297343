// Streams: the minimal stream interface the engine reads and writes through, a stream
// over one file of any TqwFileSystem (with byte-range locks), and a buffered read
// stream used for importing text files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Exception.h"
#include "qwFileSystem.h"

namespace brindex {

// Origins of Seek.
enum TqwSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TqwStream {
 public:
  TqwStream() = default;
  TqwStream(const TqwStream&) = delete;
  TqwStream& operator=(const TqwStream&) = delete;
  virtual ~TqwStream() = default;

  // Bytes transferred; may be fewer than Count.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t Offset, TqwSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
  int64_t Size();
  // All of Count or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
};

// A stream over one file of a file system (not owned; it must outlive the stream).
class TqwFileSystemStream : public TqwStream {
 public:
  // Mode qwMode::Create creates the file (EqwFileAlreadyExistsError when the last error
  // is 183, else EFCreateError); any other mode opens it (EqwFileNotFoundError when the
  // last error is 2, else EFOpenError).
  TqwFileSystemStream(const std::u16string& FileName, uint32_t Mode, TqwFileSystem& FileSystem);
  // Wraps a handle that is open already; the stream closes it.
  TqwFileSystemStream(TqwHandle Handle, TqwFileSystem& FileSystem);
  ~TqwFileSystemStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TqwSeekOrigin Origin) override;

  // True when locked, false when refused; EStreamError for any other result.
  bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite);
  void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite);
  // True when another handle holds a lock overlapping the range.
  bool IsRangeLocked(int64_t StartPos, int64_t Length);

  TqwHandle Handle() const { return FHandle; }
  const std::u16string& FileName() const { return FFileName; }
  TqwFileSystem& FileSystem() const { return *FFileSystem; }

 private:
  std::u16string FFileName;
  TqwHandle FHandle = kInvalidHandle;
  int64_t FPosition = 0;
  TqwFileSystem* FFileSystem;
};

class EqwFileAlreadyExistsError : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

class EqwFileNotFoundError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

// A read-only stream over a file of a file system with a buffer of BufferKB kilobytes.
class TqwBufferedFileStream : public TqwStream {
 public:
  // Raises as TqwFileSystemStream does when the file cannot be opened.
  TqwBufferedFileStream(const std::u16string& FileName, TqwFileSystem& FileSystem, int BufferKB);

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;  // raises EWriteError
  int64_t Seek(int64_t Offset, TqwSeekOrigin Origin) override;

 private:
  TqwFileSystemStream FFile;
  std::vector<uint8_t> FBuffer;
  int64_t FBufferStart = 0;  // file position of FBuffer[0]
  int32_t FBufferCount = 0;  // valid bytes in FBuffer
  int64_t FPosition = 0;
};

}  // namespace brindex
