// The redo log of a table: before-images of the changes of a running transaction,
// appended forwards and read back from the end for a rollback.
#include <algorithm>
#include <cstring>
#include <limits>

#include "BdxError.h"
#include "BdxLocks.h"
#include "qwMemory.h"

namespace brindex {

// Redo log (table base name + ".bdxr" from level 6; ".rtr" for relation tables and ".tra"
// for other tables below), little-endian:
//
//   0  4  B0 C0 D0 E0
//   4  4  0
//   8     entries, each:
//           0  1  kind: 0 insert, 1 update, 2 delete, 3 blob column, 4 wide memo column
//           1  4  number: the record number (0-2) or the column number (3-4)
//           5  n  body: none (insert), the record image before the change (update and
//                 delete; the table's record size), the column's old content (3-4)
//         5+n  4  length of the entry before this field: 5 + n
//
// Column entries follow the update or delete entry they belong to. Reading goes
// backwards from the end through the trailing lengths.

namespace {

constexpr uint8_t kRedoTag[4] = {0xB0, 0xC0, 0xD0, 0xE0};
constexpr int kEntryHead = 5;   // kind + number
constexpr int kEntryTrail = 4;  // trailing length
// Pending entries beyond this many bytes are written at once.
constexpr size_t kPendingLimit = size_t{1} << 20;

void AppendEntry(std::vector<uint8_t>& Out, uint8_t Kind, int32_t Number, const uint8_t* Body,
                 size_t BodySize) {
  size_t start = Out.size();
  Out.resize(start + kEntryHead + BodySize + kEntryTrail);
  uint8_t* entry = Out.data() + start;
  TqwMemory::WriteUInt8(entry, 0, Kind);
  TqwMemory::WriteInt32(entry, 1, Number);
  // Without a body the bytes stay as resize made them: zeros.
  if (BodySize > 0 && Body) std::memcpy(entry + kEntryHead, Body, BodySize);
  TqwMemory::WriteUInt32(entry, kEntryHead + BodySize,
                         static_cast<uint32_t>(kEntryHead + BodySize));
}

std::u16string ChangeExtension(const std::u16string& Name, const std::u16string& Extension) {
  size_t dot = Name.find_last_of(u".\\/");
  if (dot == std::u16string::npos || Name[dot] != u'.') return Name + Extension;
  return Name.substr(0, dot) + Extension;
}

}  // namespace

TBdxRedoLog::TBdxRedoLog(TqwFileSystem& FileSystem, const std::u16string& TableName, int TableLevel,
                         bool IsRel, int32_t RecordSize)
    : FLogFile(FileSystem),
      FFileName(RedoLogFileName(TableName, TableLevel, IsRel)),
      FRecordSize(RecordSize) {}

std::u16string TBdxRedoLog::RedoLogFileName(const std::u16string& TableName, int TableLevel,
                                            bool IsRel) {
  if (TableLevel >= 6) return ChangeExtension(TableName, u".bdxr");
  return ChangeExtension(TableName, IsRel ? u".rtr" : u".tra");
}

int16_t TBdxRedoLog::NewFile() {
  int16_t result = FLogFile.Rewrite(FFileName, qwMode::ReadWrite | qwMode::ShareExclusive, 0);
  if (result != bdxStream::Ok) return result;
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kRedoTag, 4);
  result = FLogFile.WriteNBytes(kHeaderSize, header, false, 0);
  FPosition = kHeaderSize;
  return result;
}

int16_t TBdxRedoLog::Open() {
  int16_t result = FLogFile.Reset(FFileName, qwMode::ReadWrite | qwMode::ShareExclusive);
  if (result != bdxStream::Ok) return result;
  uint8_t tag[4];
  int64_t size = FLogFile.Size();
  if (size < kHeaderSize || FLogFile.ReadNBytes(4, tag, false, 0) != bdxStream::Ok ||
      std::memcmp(tag, kRedoTag, 4) != 0) {
    FLogFile.Close();
    return -1;
  }
  // A crash while a change was being appended leaves a prefix of that change behind;
  // it is dropped so that a roll-back reads every whole change before it.
  int64_t end = size;
  if (!EndsWithWholeChanges(size)) {
    int64_t wholeEnd = TornChangeStart(size);
    if (wholeEnd >= 0) end = wholeEnd;
  }
  if (end < size) {
    result = FLogFile.Cut(end);
    if (result != bdxStream::Ok) return result;
  }
  FPosition = end;
  return bdxStream::Ok;
}

bool TBdxRedoLog::ReadBytes(int64_t Position, int32_t Count, uint8_t* Out) {
  return FLogFile.ReadNBytes(Count, Out, false, Position) == bdxStream::Ok;
}

bool TBdxRedoLog::EndsWithWholeChanges(int64_t Position) {
  // Walks back as ReadPriorAction does, without loading the bodies.
  bool columnsPending = false;
  while (Position > kHeaderSize) {
    if (Position - kHeaderSize < kEntryHead + kEntryTrail) return false;
    uint8_t trail[kEntryTrail];
    if (!ReadBytes(Position - kEntryTrail, kEntryTrail, trail)) return false;
    uint32_t length = TqwMemory::ReadUInt32(trail, 0);
    if (length < static_cast<uint32_t>(kEntryHead) ||
        length > Position - kEntryTrail - kHeaderSize) {
      return false;
    }
    int64_t start = Position - kEntryTrail - length;
    uint8_t kind;
    if (!ReadBytes(start, 1, &kind)) return false;
    int64_t bodySize = length - kEntryHead;
    if (kind == takBlob || kind == takWideMemo) {
      columnsPending = true;
    } else if ((kind == takInsert && bodySize == 0 && !columnsPending) ||
               ((kind == takUpdate || kind == takDelete) && bodySize == RecordImageSize())) {
      columnsPending = false;
    } else {
      return false;
    }
    Position = start;
  }
  return !columnsPending;
}

int64_t TBdxRedoLog::TornChangeStart(int64_t Size) {
  // Parses forwards. Record entries have a known size; a column entry ends at the first
  // trailing length that matches its distance from the entry start and is followed by
  // the end of the log or by a known kind. The bytes behind the last whole entry must
  // be a proper prefix of an entry; when that entry is a column entry, the change it
  // belongs to is incomplete and goes as a whole. (A cut that falls exactly between two
  // entries of one change leaves a change with fewer column entries, which no byte tells
  // apart from a whole one.)
  int64_t position = kHeaderSize;
  int64_t changeStart = kHeaderSize;
  bool columnsAllowed = false;
  while (position < Size) {
    uint8_t kind;
    if (!ReadBytes(position, 1, &kind)) return -1;
    if (kind == takInsert || kind == takUpdate || kind == takDelete) {
      int64_t bodySize = kind == takInsert ? 0 : RecordImageSize();
      int64_t entrySize = kEntryHead + bodySize + kEntryTrail;
      uint8_t expected[kEntryTrail];
      TqwMemory::WriteUInt32(expected, 0, static_cast<uint32_t>(kEntryHead + bodySize));
      int64_t trailAt = position + kEntryHead + bodySize;
      int64_t present = std::clamp<int64_t>(Size - trailAt, 0, kEntryTrail);
      uint8_t trail[kEntryTrail];
      if (present > 0 && (!ReadBytes(trailAt, static_cast<int32_t>(present), trail) ||
                          std::memcmp(trail, expected, static_cast<size_t>(present)) != 0)) {
        return -1;
      }
      if (Size - position < entrySize) return position;
      changeStart = position;
      columnsAllowed = kind != takInsert;
      position += entrySize;
    } else if ((kind == takBlob || kind == takWideMemo) && columnsAllowed) {
      int64_t end = ColumnEntryEnd(position, Size);
      if (end < 0) return changeStart;
      position = end;
    } else {
      return -1;
    }
  }
  return Size;
}

int64_t TBdxRedoLog::ColumnEntryEnd(int64_t Start, int64_t Size) {
  constexpr int64_t kChunk = 64 * 1024;
  std::vector<uint8_t> buffer;
  // Candidate trailing lengths are read chunk by chunk; each chunk also holds the
  // first bytes of the next one, so that a length across the border is seen whole.
  for (int64_t from = Start + kEntryHead; from + kEntryTrail <= Size; from += kChunk) {
    int64_t count = std::min<int64_t>(kChunk + kEntryTrail - 1, Size - from);
    buffer.resize(static_cast<size_t>(count));
    if (!ReadBytes(from, static_cast<int32_t>(count), buffer.data())) return -1;
    for (int64_t i = 0; i + kEntryTrail <= count && i < kChunk; ++i) {
      int64_t length = from + i - Start;
      if (TqwMemory::ReadUInt32(buffer.data(), static_cast<size_t>(i)) != length) continue;
      int64_t end = from + i + kEntryTrail;
      if (end == Size) return end;
      uint8_t next;
      if (ReadBytes(end, 1, &next) && next <= takWideMemo) return end;
    }
  }
  return -1;
}

TBdxRedoLog::~TBdxRedoLog() {
  try {
    WritePending();
  } catch (...) {
    // Nothing to report from a destructor; the entries' changes reached no file.
  }
}

int16_t TBdxRedoLog::WritePending() {
  if (FPending.empty()) return bdxStream::Ok;
  // One write, so that a log cut short by a crash ends in whole changes and at most the
  // torn start of one more (which Open drops).
  int16_t result = FLogFile.WriteNBytes(static_cast<int32_t>(FPending.size()), FPending.data(),
                                        false, WrittenSize());
  if (result == bdxStream::Ok) FPending.clear();
  return result;
}

int16_t TBdxRedoLog::CutTo(int64_t Size) {
  int16_t result = WritePending();
  if (result != bdxStream::Ok) return result;
  Size = std::max<int64_t>(Size, kHeaderSize);
  if (Size >= FPosition) return bdxStream::Ok;
  result = FLogFile.Cut(Size);
  if (result == bdxStream::Ok) FPosition = Size;
  return result;
}

void TBdxRedoLog::Close() {
  WritePending();  // best effort: an entry whose change reached no file is not needed
  FPending.clear();
  FLogFile.Close();
}

int16_t TBdxRedoLog::Erase() {
  FPending.clear();
  FLogFile.Close();
  return FLogFile.Erase();
}

int16_t TBdxRedoLog::Append(TBdxTableActionKind Kind, int32_t RecordNo, const void* RecBuffer,
                            const TBdxRedoBlobList& Blobs) {
  // Updates and deletions always carry a whole record image (zeros when none is given),
  // so that reading back can tell entries apart by the record size.
  const size_t imageSize = Kind == takInsert ? 0 : static_cast<size_t>(RecordImageSize());
  size_t size = kEntryHead + imageSize + kEntryTrail;
  for (const TBdxRedoBlob& blob : Blobs) size += kEntryHead + blob.Data.size() + kEntryTrail;
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return bdxStream::WriteFailed;
  }
  if (FPending.size() + size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    int16_t written = WritePending();
    if (written != bdxStream::Ok) return written;
  }
  // Straight into the pending bytes: an insertion is logged for every appended record.
  AppendEntry(FPending, Kind, RecordNo, static_cast<const uint8_t*>(RecBuffer), imageSize);
  for (const TBdxRedoBlob& blob : Blobs) {
    AppendEntry(FPending, blob.Wide ? takWideMemo : takBlob, blob.ColumnNo, blob.Data.data(),
                blob.Data.size());
  }
  FPosition += static_cast<int64_t>(size);
  return FPending.size() >= kPendingLimit ? WritePending() : bdxStream::Ok;
}

int16_t TBdxRedoLog::LogInsert(int32_t RecordNo) {
  return Append(takInsert, RecordNo, nullptr, {});
}

int16_t TBdxRedoLog::LogDelete(int32_t RecordNo, const void* RecBuffer,
                               const TBdxRedoBlobList& BlobData) {
  return Append(takDelete, RecordNo, RecBuffer, BlobData);
}

int16_t TBdxRedoLog::LogUpdate(int32_t RecordNo, const void* RecBuffer,
                               const TBdxRedoBlobList& BlobDataList) {
  return Append(takUpdate, RecordNo, RecBuffer, BlobDataList);
}

void TBdxRedoLog::FailRead() {
  throw EBdxEngine(2, FFileName);
}

bool TBdxRedoLog::ReadPriorAction() {
  if (WritePending() != bdxStream::Ok) FailRead();
  if (FPosition <= kHeaderSize) return false;
  std::map<int32_t, TBdxRedoBlob> blobs;
  int64_t position = FPosition;
  for (;;) {
    // The smallest entry has no body; anything shorter before it is not a log.
    if (position - kHeaderSize < kEntryHead + kEntryTrail) FailRead();
    uint8_t trail[kEntryTrail];
    if (FLogFile.ReadNBytes(kEntryTrail, trail, false, position - kEntryTrail) != bdxStream::Ok) {
      FailRead();
    }
    uint32_t length = TqwMemory::ReadUInt32(trail, 0);
    int64_t room = position - kEntryTrail - kHeaderSize;
    if (length < static_cast<uint32_t>(kEntryHead) || length > room ||
        length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
      FailRead();
    }
    int64_t start = position - kEntryTrail - length;
    std::vector<uint8_t> entry(length);
    if (FLogFile.ReadNBytes(static_cast<int32_t>(length), entry.data(), false, start) !=
        bdxStream::Ok) {
      FailRead();
    }
    uint8_t kind = entry[0];
    int32_t number = TqwMemory::ReadInt32(entry.data(), 1);
    size_t bodySize = length - kEntryHead;
    position = start;
    if (kind == takBlob || kind == takWideMemo) {
      TBdxRedoBlob blob;
      blob.ColumnNo = number;
      blob.Wide = kind == takWideMemo;
      blob.Data.assign(entry.begin() + kEntryHead, entry.end());
      blobs.insert_or_assign(number, std::move(blob));
      continue;
    }
    bool fits = (kind == takInsert && bodySize == 0 && blobs.empty()) ||
                ((kind == takUpdate || kind == takDelete) &&
                 static_cast<int64_t>(bodySize) == RecordImageSize());
    if (!fits) FailRead();
    FLastActionKind = static_cast<TBdxTableActionKind>(kind);
    FLastActionRecordNo = number;
    FLastActionRecBuffer.assign(entry.begin() + kEntryHead, entry.end());
    FLastActionBlobs = std::move(blobs);
    FPosition = start;
    return true;
  }
}

}  // namespace brindex
