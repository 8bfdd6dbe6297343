// The page journal: saves what a flush of several storages overwrites, writes the
// storages, and clears the journal; puts a journal back that a dead writer left set.
#include "BdxPageJournal.h"

#include <algorithm>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

// Journal file (".bdxj", beside the table's redo log), little-endian:
//
//   header, 32 bytes:
//     0   4  tag "BDXJ" while the journal is set (hot); zeros when it is clear
//     4   4  format 1
//     8   8  size of the body that follows the header
//    16   4  number of storages in the body
//    20   8  the length of the table's transaction log whose changes the files hold: when
//            set, as the files are before the flush (what putting it back restores); when
//            clear, as they are now. 0 when none was recorded (any logged change may be
//            in the files)
//    28   4  0
//   body, for each storage:
//     0   2  n: length of the storage's file name in UTF-16 code units
//     2  2n  the file name within the data file system
//          8  the file's size before the flush (the size it is put back to)
//          8  the file's size the flush gives it
//          4  k: number of saved ranges
//          k times: 8 position, 4 length, the bytes at that position before the flush
//
// The header is written after the whole body, and cleared after the last storage write:
// a set header always comes with a whole body, and storages are only written while the
// header is set.

namespace {

constexpr uint8_t kTag[4] = {'B', 'D', 'X', 'J'};
constexpr int32_t kHeaderSize = 32;
constexpr int32_t kOffLogLength = 20;
constexpr uint32_t kFormat = 1;
// The buffer through which the saved bytes stream into the journal and back.
constexpr size_t kBufferSize = 1 << 20;

thread_local TBdxPageJournal* tCollecting = nullptr;

// The saved ranges of a flush: the bytes it overwrites inside the file's present size,
// and what a shrinking flush cuts off. Sorted, merged.
std::vector<std::pair<int64_t, int64_t>> RangesToSave(const TBdxFlushPlan& Plan) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const auto& [start, end] : Plan.Writes) {
    if (start < Plan.FileSize) ranges.emplace_back(start, std::min(end, Plan.FileSize));
  }
  if (Plan.NewSize < Plan.FileSize) ranges.emplace_back(Plan.NewSize, Plan.FileSize);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Reads a journal body with every length checked against what is left of it.
class TBodyReader {
 public:
  TBodyReader(const std::vector<uint8_t>& Body, const std::u16string& FileName)
      : FBody(Body), FFileName(FileName) {}
  const uint8_t* Take(int64_t Count) {
    if (Count < 0 || Count > int64_t(FBody.size()) - FAt) throw EBdxEngine(2, FFileName);
    const uint8_t* bytes = FBody.data() + FAt;
    FAt += Count;
    return bytes;
  }
  uint16_t Word() { return TqwMemory::ReadUInt16(Take(2), 0); }
  uint32_t Long() { return TqwMemory::ReadUInt32(Take(4), 0); }
  int64_t Int64() { return TqwMemory::ReadInt64(Take(8), 0); }

 private:
  const std::vector<uint8_t>& FBody;
  const std::u16string& FFileName;
  int64_t FAt = 0;
};

}  // namespace

TBdxPageJournal::TBdxPageJournal(TqwFileSystem& FileSystem, std::u16string FileName)
    : FFileSystem(&FileSystem), FFileName(std::move(FileName)) {}

TBdxPageJournal::~TBdxPageJournal() {
  if (TqwFileSystem::IsValidHandle(FHandle)) FFileSystem->CloseFile(FHandle);
}

std::u16string TBdxPageJournal::JournalFileName(const std::u16string& TableFileName) {
  const size_t dot = TableFileName.find_last_of(u".\\/");
  if (dot == std::u16string::npos || TableFileName[dot] != u'.') return TableFileName + u".bdxj";
  return TableFileName.substr(0, dot) + u".bdxj";
}

TBdxPageJournal* TBdxPageJournal::Collecting() {
  return tCollecting;
}

void TBdxPageJournal::Defer(TBdxClientStorage& Storage) {
  if (!Storage.IsOpen()) return;
  for (TBdxClientStorage* deferred : FDeferred) {
    if (deferred->StorageHdl() == Storage.StorageHdl()) return;
  }
  FDeferred.push_back(&Storage);
}

void TBdxPageJournal::OpenFile() {
  if (TqwFileSystem::IsValidHandle(FHandle)) return;
  // Shared: writers of other processes use the same journal, one at a time under the
  // table's write lock.
  constexpr uint32_t mode = qwMode::ReadWrite | qwMode::ShareDenyNone;
  if (!FFileSystem->FileExists(FFileName)) {
    TqwHandle created = FFileSystem->CreateFile(FFileName);
    if (TqwFileSystem::IsValidHandle(created)) FFileSystem->CloseFile(created);
  }
  FHandle = FFileSystem->OpenFile(FFileName, mode);
  if (!TqwFileSystem::IsValidHandle(FHandle)) throw EBdxEngine(3, FFileName);
  // A new journal gets its clear header first: the body goes after it, and a container's
  // file cannot be written beyond its end.
  if (FFileSystem->GetFileSize(FHandle) < kHeaderSize) ClearJournal();
}

void TBdxPageJournal::WriteJournal(std::vector<TSavedStorage>& Saved) {
  // The body's size first: the reader takes it in one piece.
  int64_t bodySize = 0;
  for (const TSavedStorage& storage : Saved) {
    bodySize += 2 + 2 * int64_t(storage.Plan.Name.size()) + 8 + 8 + 4;
    for (const TSavedRange& range : storage.Ranges) bodySize += 8 + 4 + range.Length;
  }
  if (bodySize > INT32_MAX) throw EBdxEngine(3, FFileName);
  // The body streams through one buffer: the saved bytes go from the files into the buffer
  // and on into the journal, whatever their amount.
  FBuffer.resize(kBufferSize);
  size_t fill = 0;
  int64_t bufferAt = kHeaderSize;  // the journal position of the buffer's first byte
  auto writeBuffer = [&] {
    if (fill == 0) return;
    if (FFileSystem->FileWrite(FHandle, bufferAt, FBuffer.data(), int32_t(fill)) != int32_t(fill)) {
      throw EBdxEngine(3, FFileName);
    }
    bufferAt += int64_t(fill);
    fill = 0;
  };
  auto putInt = [&](int64_t value, int size) {
    if (fill + size_t(size) > FBuffer.size()) writeBuffer();
    if (size == 2) TqwMemory::WriteUInt16(FBuffer.data(), fill, uint16_t(value));
    if (size == 4) TqwMemory::WriteUInt32(FBuffer.data(), fill, uint32_t(value));
    if (size == 8) TqwMemory::WriteInt64(FBuffer.data(), fill, value);
    fill += size_t(size);
  };
  for (TSavedStorage& storage : Saved) {
    putInt(int64_t(storage.Plan.Name.size()), 2);
    for (char16_t unit : storage.Plan.Name) putInt(unit, 2);
    putInt(storage.Plan.FileSize, 8);
    putInt(storage.Plan.NewSize, 8);
    putInt(int64_t(storage.Ranges.size()), 4);
    for (TSavedRange& range : storage.Ranges) {
      putInt(range.Position, 8);
      putInt(range.Length, 4);
      range.JournalPos = bufferAt + int64_t(fill);
      for (int32_t done = 0; done < range.Length;) {
        if (fill == FBuffer.size()) writeBuffer();
        const int32_t count =
            int32_t(std::min<int64_t>(FBuffer.size() - fill, range.Length - done));
        if (storage.Plan.FileSystem->FileRead(storage.Plan.FileHdl, range.Position + done,
                                              FBuffer.data() + fill, count) != count) {
          throw EBdxEngine(2, storage.Plan.Name);
        }
        fill += size_t(count);
        done += count;
      }
    }
  }
  writeBuffer();
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kTag, 4);
  TqwMemory::WriteUInt32(header, 4, kFormat);
  TqwMemory::WriteInt64(header, 8, bodySize);
  TqwMemory::WriteUInt32(header, 16, uint32_t(Saved.size()));
  TqwMemory::WriteInt64(header, kOffLogLength, FLogLength);
  if (FFileSystem->FileWrite(FHandle, 0, header, kHeaderSize) != kHeaderSize) {
    throw EBdxEngine(3, FFileName);
  }
  ++FJournalCount;
  FJournalBytes += bodySize + kHeaderSize;
}

void TBdxPageJournal::ClearJournal() {
  uint8_t header[kHeaderSize] = {};
  TqwMemory::WriteInt64(header, kOffLogLength, FLogLength);
  if (FFileSystem->FileWrite(FHandle, 0, header, kHeaderSize) != kHeaderSize) {
    throw EBdxEngine(3, FFileName);
  }
  // The file keeps its size: the next flush writes over the old body instead of growing
  // the file block by block again (a bulk change flushes every time the cache fills). A
  // clear header ignores what follows it; the file goes when the table closes (Close).
}

void TBdxPageJournal::CommitWrites(const std::vector<TSavedStorage>& Saved) {
  std::vector<TqwFileSystem*> done;
  for (const TSavedStorage& storage : Saved) {
    TqwFileSystem* fileSystem = storage.Plan.FileSystem;
    if (std::find(done.begin(), done.end(), fileSystem) != done.end()) continue;
    done.push_back(fileSystem);
    fileSystem->CommitWrites();
  }
}

void TBdxPageJournal::PutBack(const std::vector<TSavedStorage>& Saved) {
  FBuffer.resize(kBufferSize);
  for (const TSavedStorage& storage : Saved) {
    TqwFileSystem& fileSystem = *storage.Plan.FileSystem;
    for (const TSavedRange& range : storage.Ranges) {
      for (int32_t done = 0; done < range.Length;) {
        const int32_t count = int32_t(std::min<int64_t>(FBuffer.size(), range.Length - done));
        if (FFileSystem->FileRead(FHandle, range.JournalPos + done, FBuffer.data(), count) !=
                count ||
            fileSystem.FileWrite(storage.Plan.FileHdl, range.Position + done, FBuffer.data(),
                                 count) != count) {
          throw EBdxEngine(3, storage.Plan.Name);
        }
        done += count;
      }
    }
    fileSystem.SetFileSize(storage.Plan.FileHdl, storage.Plan.FileSize);
  }
}

int64_t TBdxPageJournal::ReadLogLength(TqwFileSystem& FileSystem, TqwHandle Handle) {
  uint8_t bytes[8];
  if (FileSystem.GetFileSize(Handle) < kHeaderSize ||
      FileSystem.FileRead(Handle, kOffLogLength, bytes, 8) != 8) {
    return 0;
  }
  return std::max<int64_t>(TqwMemory::ReadInt64(bytes, 0), 0);
}

void TBdxPageJournal::RecordLogLength(int64_t LogLength) {
  OpenFile();
  FLogLength = LogLength;
  ClearJournal();
}

int64_t TBdxPageJournal::RecordedLogLength(TqwFileSystem& FileSystem,
                                           const std::u16string& FileName) {
  if (!FileSystem.FileExists(FileName)) return 0;
  TqwHandle handle = FileSystem.OpenFile(FileName, qwMode::Read | qwMode::ShareDenyNone);
  if (!TqwFileSystem::IsValidHandle(handle)) return 0;
  const int64_t length = ReadLogLength(FileSystem, handle);
  FileSystem.CloseFile(handle);
  return length;
}

void TBdxPageJournal::Flush(const std::function<void()>& Flushes, int64_t LogLength) {
  FDeferred.clear();
  {
    struct CollectScope {
      TBdxPageJournal* Previous;
      explicit CollectScope(TBdxPageJournal* Journal) : Previous(tCollecting) {
        tCollecting = Journal;
      }
      ~CollectScope() { tCollecting = Previous; }
    } collect(this);
    Flushes();
  }
  if (FDeferred.empty()) {
    if (LogLength >= 0 && LogLength != FLogLength) RecordLogLength(LogLength);
    return;
  }
  TBdxPageManager& manager = FDeferred.front()->PageManager();
  // One lock over the whole flush: no tile changes between its writes and its marking.
  TqwLock hold(manager.CriticalSection());
  std::vector<TSavedStorage> saved;
  bool overwrites = false;
  for (TBdxClientStorage* storage : FDeferred) {
    TSavedStorage entry;
    entry.Plan = manager.PlanFlush(storage->StorageHdl());
    for (const auto& [start, end] : RangesToSave(entry.Plan)) {
      if (end - start > INT32_MAX) throw EBdxEngine(3, entry.Plan.Name);
      entry.Ranges.push_back({start, int32_t(end - start), 0});
    }
    overwrites |= !entry.Ranges.empty() || entry.Plan.NewSize < entry.Plan.FileSize;
    saved.push_back(std::move(entry));
  }
  // A flush that only appends to the files leaves nothing to put back.
  if (overwrites) {
    OpenFile();
    // A writer without a log keeps the length that the log's owner recorded.
    if (LogLength < 0) FLogLength = ReadLogLength(*FFileSystem, FHandle);
    WriteJournal(saved);
  }
  for (size_t i = 0; i < FDeferred.size(); ++i) {
    try {
      manager.WriteStorageTiles(FDeferred[i]->StorageHdl());
    } catch (const std::exception&) {
      if (overwrites) {
        try {
          PutBack(saved);
          CommitWrites(saved);
          ClearJournal();
        } catch (const std::exception&) {
          // The journal stays set: the next open puts it back.
        }
      }
      throw EBdxEngine(3, saved[i].Plan.Name);
    }
  }
  // Cleared before the tiles count as written: a journal that stays set after a failure
  // is put back later, so the tiles must stay modified for the next flush to write again.
  // A file system that caches writes (a single-file container) puts them into its file
  // first: cleared earlier, the journal could no longer undo the part of this flush that
  // its cache gave to the file before a crash.
  try {
    CommitWrites(saved);
  } catch (const std::exception&) {
    throw EBdxEngine(3, FDeferred.front()->FName);
  }
  if (LogLength >= 0) {
    if (overwrites) {
      FLogLength = LogLength;
      ClearJournal();
    } else if (LogLength != FLogLength) {
      RecordLogLength(LogLength);
    }
  } else if (overwrites) {
    ClearJournal();
  }
  for (TBdxClientStorage* storage : FDeferred) manager.MarkStorageFlushed(storage->StorageHdl());
  FDeferred.clear();
}

void TBdxPageJournal::Close() {
  if (!TqwFileSystem::IsValidHandle(FHandle)) return;
  uint8_t tag[4] = {};
  const bool clear =
      FFileSystem->FileRead(FHandle, 0, tag, 4) != 4 || std::memcmp(tag, kTag, 4) != 0;
  FFileSystem->CloseFile(FHandle);
  FHandle = kInvalidHandle;
  // Fails harmlessly while another writer has it open.
  if (clear) FFileSystem->DeleteFile(FFileName);
}

bool TBdxPageJournal::Recover(TqwFileSystem& FileSystem, const std::u16string& FileName,
                              TqwFileSystem& DataFileSystem) {
  if (!FileSystem.FileExists(FileName)) return false;
  TqwHandle handle = FileSystem.OpenFile(FileName, qwMode::ReadWrite | qwMode::ShareDenyNone);
  if (!TqwFileSystem::IsValidHandle(handle)) throw EBdxEngine(2, FileName);
  struct HandleScope {
    TqwFileSystem& FileSystem;
    TqwHandle Handle;
    ~HandleScope() { FileSystem.CloseFile(Handle); }
  } scope{FileSystem, handle};
  uint8_t header[kHeaderSize] = {};
  const int64_t size = FileSystem.GetFileSize(handle);
  if (size < kHeaderSize || FileSystem.FileRead(handle, 0, header, kHeaderSize) != kHeaderSize ||
      std::memcmp(header, kTag, 4) != 0) {
    return false;  // clear, or cut short before its header was ever written
  }
  const int64_t bodySize = TqwMemory::ReadInt64(header, 8);
  const uint32_t storages = TqwMemory::ReadUInt32(header, 16);
  if (TqwMemory::ReadUInt32(header, 4) != kFormat || bodySize < 0 ||
      bodySize > size - kHeaderSize || bodySize > INT32_MAX) {
    throw EBdxEngine(2, FileName);
  }
  std::vector<uint8_t> body(static_cast<size_t>(bodySize));
  if (FileSystem.FileRead(handle, kHeaderSize, body.data(), int32_t(bodySize)) !=
      int32_t(bodySize)) {
    throw EBdxEngine(2, FileName);
  }
  TBodyReader reader(body, FileName);
  for (uint32_t i = 0; i < storages; ++i) {
    const uint16_t nameLength = reader.Word();
    const uint8_t* nameBytes = reader.Take(int64_t(nameLength) * 2);
    std::u16string name(nameLength, u'\0');
    for (size_t c = 0; c < nameLength; ++c)
      name[c] = char16_t(TqwMemory::ReadUInt16(nameBytes, c * 2));
    const int64_t fileSize = reader.Int64();
    reader.Int64();  // the size the flush was giving it
    const uint32_t ranges = reader.Long();
    if (fileSize < 0) throw EBdxEngine(2, FileName);
    // A storage deleted since (its table dropped) has nothing to put back.
    const bool present = DataFileSystem.FileExists(name);
    TqwHandle file = kInvalidHandle;
    if (present) {
      file = DataFileSystem.OpenFile(name, qwMode::ReadWrite | qwMode::ShareDenyNone);
      if (!TqwFileSystem::IsValidHandle(file)) throw EBdxEngine(3, name);
    }
    struct FileScope {
      TqwFileSystem& FileSystem;
      TqwHandle Handle;
      ~FileScope() {
        if (TqwFileSystem::IsValidHandle(Handle)) FileSystem.CloseFile(Handle);
      }
    } fileScope{DataFileSystem, file};
    for (uint32_t r = 0; r < ranges; ++r) {
      const int64_t position = reader.Int64();
      const uint32_t length = reader.Long();
      const uint8_t* bytes = reader.Take(length);
      if (position < 0 || position + int64_t(length) > fileSize) throw EBdxEngine(2, FileName);
      if (present &&
          DataFileSystem.FileWrite(file, position, bytes, int32_t(length)) != int32_t(length)) {
        throw EBdxEngine(3, name);
      }
    }
    if (present) DataFileSystem.SetFileSize(file, fileSize);
  }
  // The restored bytes are in the files before the journal that holds them goes.
  try {
    DataFileSystem.CommitWrites();
  } catch (const std::exception&) {
    throw EBdxEngine(3, FileName);
  }
  // Cleared, it keeps the log length that matches the files put back.
  uint8_t clear[kHeaderSize] = {};
  std::memcpy(clear + kOffLogLength, header + kOffLogLength, 8);
  if (FileSystem.FileWrite(handle, 0, clear, kHeaderSize) != kHeaderSize) {
    throw EBdxEngine(3, FileName);
  }
  return true;
}

}  // namespace brindex
