// Streams over files of a TqwFileSystem.
#include "qwFileSystemStream.h"

#include <algorithm>
#include <cstring>

#include "Format.h"

namespace brindex {

int64_t TqwStream::Size() {
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// Count 0 returns before Read is called, so a zero-length request never fails, even at end of
// file. Any short transfer raises. Read returns fewer bytes at end of file, so a short read is an
// error here.
void TqwStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TqwStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

// Only the exact value qwMode::Create creates the file. Create combined with other bits is not
// equal to it, so it goes to OpenFile.
TqwFileSystemStream::TqwFileSystemStream(const std::u16string& FileName, uint32_t Mode,
                                         TqwFileSystem& FileSystem)
    : FFileName(FileName), FFileSystem(&FileSystem) {
  if (Mode == qwMode::Create) {
    FHandle = FileSystem.CreateFile(FileName);
    if (!TqwFileSystem::IsValidHandle(FHandle)) {
      // The last error is read right after the failed call and chooses the exception. 183 gives
      // EqwFileAlreadyExistsError, which derives from EFCreateError, so handlers for EFCreateError
      // still catch it.
      uint32_t error = FileSystem.GetLastError();
      std::string message =
          Format("Cannot create file \"%s\". %s",
                 {FileSystem.ExpandFileName(FileName), TqwFileSystem::GetErrorMessage(error)});
      if (error == qwError::AlreadyExists) throw EqwFileAlreadyExistsError(message);
      throw EFCreateError(message);
    }
  } else {
    FHandle = FileSystem.OpenFile(FileName, Mode);
    if (!TqwFileSystem::IsValidHandle(FHandle)) {
      uint32_t error = FileSystem.GetLastError();
      std::string message =
          Format("Cannot open file \"%s\". %s",
                 {FileSystem.ExpandFileName(FileName), TqwFileSystem::GetErrorMessage(error)});
      // Only FileNotFound (2) gets its own type. PathNotFound (3) and all other codes raise plain
      // EFOpenError.
      if (error == qwError::FileNotFound) throw EqwFileNotFoundError(message);
      throw EFOpenError(message);
    }
  }
}

// FFileName stays empty here, so FileName() and LockRange's error message carry no name.
TqwFileSystemStream::TqwFileSystemStream(TqwHandle Handle, TqwFileSystem& FileSystem)
    : FHandle(Handle), FFileSystem(&FileSystem) {}

TqwFileSystemStream::~TqwFileSystemStream() {
  // The stream owns the handle. A negative handle, as a wrapped invalid one, is not passed to
  // CloseFile.
  if (TqwFileSystem::IsValidHandle(FHandle)) FFileSystem->CloseFile(FHandle);
}

int32_t TqwFileSystemStream::Read(void* Buffer, int32_t Count) {
  int32_t done = FFileSystem->FileRead(FHandle, FPosition, Buffer, Count);
  // The position moves only on a positive result, so 0 or an error leaves it. Example: at 100,
  // asking 50 with 20 bytes left returns 20 and moves to 120.
  if (done > 0) FPosition += done;
  return done;
}

int32_t TqwFileSystemStream::Write(const void* Buffer, int32_t Count) {
  int32_t done = FFileSystem->FileWrite(FHandle, FPosition, Buffer, Count);
  if (done > 0) FPosition += done;
  return done;
}

int64_t TqwFileSystemStream::Seek(int64_t Offset, TqwSeekOrigin Origin) {
  // No bounds check is made, so the position may become negative or pass the end. soEnd asks the
  // file system for the size on each call.
  switch (Origin) {
    case soBeginning:
      FPosition = Offset;
      break;
    case soCurrent:
      FPosition += Offset;
      break;
    case soEnd:
      FPosition = FFileSystem->GetFileSize(FHandle) + Offset;
      break;
  }
  return FPosition;
}

bool TqwFileSystemStream::LockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  // Length becomes an end position: StartPos 100 and Length 10 lock [100, 110).
  int result = FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, ForWrite);
  if (result == 1) return true;
  if (result == 0) return false;
  // The code in the message is LockFile's result, not GetLastError.
  throw EStreamError(Format("Cannot lock storage \"%s\"; error code = %d", {FFileName, result}));
}

void TqwFileSystemStream::UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, ForWrite);
}

bool TqwFileSystemStream::IsRangeLocked(int64_t StartPos, int64_t Length) {
  // The range is probed by taking a write lock and releasing it at once. A refusal means an
  // overlapping lock is held elsewhere. The answer holds only at that moment.
  if (!LockRange(StartPos, Length, true)) return true;
  UnlockRange(StartPos, Length, true);
  return false;
}

TqwBufferedFileStream::TqwBufferedFileStream(const std::u16string& FileName,
                                             TqwFileSystem& FileSystem, int BufferKB)
    : FFile(FileName, qwMode::Read | qwMode::ShareDenyWrite, FileSystem),
      FBuffer(static_cast<size_t>(std::max(BufferKB, 1)) * 1024) {}

int32_t TqwBufferedFileStream::Read(void* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    int64_t inBuffer = FPosition - FBufferStart;
    // The buffer is refilled whenever FPosition lies outside [FBufferStart, FBufferStart +
    // FBufferCount). With 1024 bytes buffered from 0, a read of 100 at 1000 copies 24 bytes, then
    // refills from 1024 and copies 76.
    if (inBuffer < 0 || inBuffer >= FBufferCount) {
      FBufferStart = FPosition;
      FFile.SetPosition(FPosition);
      // A negative read result is clamped to 0 and treated as end of file. Read then returns the
      // bytes copied so far instead of an error.
      FBufferCount = std::max(FFile.Read(FBuffer.data(), static_cast<int32_t>(FBuffer.size())), 0);
      if (FBufferCount == 0) break;
      inBuffer = 0;
    }
    int32_t take = static_cast<int32_t>(std::min<int64_t>(Count - done, FBufferCount - inBuffer));
    std::memcpy(static_cast<uint8_t*>(Buffer) + done, FBuffer.data() + inBuffer, take);
    done += take;
    FPosition += take;
  }
  return done;
}

int32_t TqwBufferedFileStream::Write(const void*, int32_t) {
  // Every nonzero write raises, so WriteBuffer with Count 0 is the only write that succeeds.
  throw EWriteError("Stream write error");
}

int64_t TqwBufferedFileStream::Seek(int64_t Offset, TqwSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      FPosition = Offset;
      break;
    case soCurrent:
      FPosition += Offset;
      break;
    case soEnd:
      // This moves FFile's own position as well. That is harmless, because each refill sets
      // FFile's position again before reading.
      FPosition = FFile.Seek(0, soEnd) + Offset;
      break;
  }
  return FPosition;
}

}  // namespace brindex
