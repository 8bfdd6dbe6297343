// The container's storage layer: logical files as tile chains, their tile caches, the FAT
// in the master file, directory entries, tile allocation, the free list and resizing.
//
// Byte format of a container (all integers little-endian):
//
//   The OS file is a sequence of 8192-byte tiles; tile n lies at n * 8192.
//   Tile 0, header:
//     0    4  Magic          0x39E47581 (81 75 E4 39)
//     4    4  Version        1; values <= 1 are accepted
//     8    4  TileSize       8192 (written, never taken from the file)
//     12   4  TileCount      tiles 0 ... TileCount - 1 are in use
//     16   4  RootDirSize    byte size of the root directory (tile 1 starts it)
//     20   4  FreeListHead   first free tile; negative = empty (new: 0x80000000)
//     24   4  ChangeCounter  + 1 each time a process takes the physical write lock
//     28   740               zero
//     768  10                lock bytes: byte-range locks only, never read or written
//     778  1                 turnstile: a byte-range lock only (see LockPhysical)
//     779  245               zero
//     1024 7168 FAT          entries of tiles 0 ... 1791, 4 bytes each
//   The header and the FAT form the master file (size 1024 + 4 * TileCount), which
//   continues in further tiles chained like any file once the FAT outgrows tile 0.
//   FAT entry of tile t (master offset 1024 + 4t): n >= 0 next tile, -1 last tile of a
//   chain, 0x80000000 no successor (empty free-list head, tile taken out of the list).
//   Directory entry, 109 bytes at i * 109 of its directory's logical file:
//     0    80 Name       system code page, zero-terminated, at most 79 characters
//     80   1  Flags      bit 0 = directory
//     81   8  Size       signed 64-bit byte size
//     89   8  Created    double, days since 1899-12-30, local time
//     97   8  Modified   same; set when the start tile or size changes
//     105  4  StartTile  first tile; -1 empty file; 0x80000000 free entry (empty Name)
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "qwCompoundFile.h"
#include "qwMemory.h"

namespace brindex {

using namespace qwCF;
using namespace qwTile;

namespace {

int64_t TilesFor(int64_t Size) {
  return (Size + kTileSize - 1) / kTileSize;
}

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Container names compare case-insensitively for ASCII letters only; a pattern starting
// with '*' matches every named entry; the empty pattern matches the free entries.
bool NameMatches(const std::string& Name, const std::string& Pattern) {
  if (Pattern.empty()) return Name.empty();
  if (Pattern[0] == '*') return !Name.empty();
  if (Name.size() != Pattern.size()) return false;
  for (size_t i = 0; i < Name.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(Name[i]);
    unsigned char b = static_cast<unsigned char>(Pattern[i]);
    if (a == b) continue;
    if (!IsAsciiLetter(a) || !IsAsciiLetter(b) || (a | 0x20) != (b | 0x20)) return false;
  }
  return true;
}

}  // namespace

// ---- TqwVirtualFile ---------------------------------------------------------------------

TqwVirtualFile::TqwVirtualFile(TqwCompoundFileImpl& CompoundFile, TqwVirtualDirectory* Directory,
                               int32_t DirIndex, int32_t StartPageNo, int64_t Size)
    : FCompoundFile(CompoundFile),
      FDirectory(Directory),
      FDirIndex(DirIndex),
      FStartPageNo(StartPageNo < 0 ? -1 : StartPageNo),
      FSize(Size < 0 ? 0 : Size) {}

TqwVirtualFile::~TqwVirtualFile() = default;

void TqwVirtualFile::EnsureKnown() {
  if (FSizeKnown) return;
  // Another process may have deleted the file since, and a new file may use its entry
  // now: the entry must still be this file's (same kind, same creation time; a rename
  // keeps both), else the object is gone and reads and writes through it fail.
  bool gone = FDirIndex < 0 || FDirectory->Gone() || FDirIndex >= FDirectory->EntryCount();
  TqwDirEntry entry;
  if (!gone) {
    entry = FDirectory->ReadEntry(FDirIndex);
    gone = entry.Name.empty() || entry.IsDirectory() != IsDirectory() ||
           std::memcmp(&entry.Created, &FCreated, sizeof FCreated) != 0;
  }
  if (gone) {
    FCompoundFile.DropUseMark(this);  // the key belongs to the entry's new file
    FGone = true;
    FStartPageNo = -1;
    FSize = 0;
    FSizeKnown = true;
    FEntryStale = false;
    FChain.clear();
    return;
  }
  FStartPageNo = entry.StartTile < 0 ? -1 : entry.StartTile;
  FSize = entry.Size < 0 ? 0 : entry.Size;
  if (FStartPageNo < 0) FSize = 0;
  if (IsDirectory() && FSize > FCompoundFile.PhysicalSize()) FCompoundFile.Corrupt();
  FSizeKnown = true;
  FEntryStale = false;
  FChain.clear();
}

void TqwVirtualFile::MarkUnknown() {
  if (!FDirectory) return;
  FSizeKnown = false;
  FEntryStale = false;
  FChain.clear();
}

int64_t TqwVirtualFile::GetSize() {
  EnsureKnown();
  return FSize;
}

int32_t TqwVirtualFile::GetStartPageNo() {
  EnsureKnown();
  return FStartPageNo;
}

bool TqwVirtualFile::NeedsFlush() const {
  return !FGone && (FDirtySlots > 0 || FEntryStale);
}

int32_t TqwVirtualFile::NextTileOf(int32_t Tile) {
  return FCompoundFile.FMasterFile->GetFat(Tile);
}

bool TqwVirtualFile::ExtendChain(int64_t Index) {
  if (FStartPageNo < 0) return false;
  int32_t tileCount = FCompoundFile.TileCount();
  if (FChain.empty()) {
    if (FStartPageNo >= tileCount) FCompoundFile.Corrupt();
    FChain.push_back(FStartPageNo);
  }
  while (static_cast<int64_t>(FChain.size()) <= Index) {
    // A chain holds distinct tiles: a longer walk has met a cycle.
    if (static_cast<int64_t>(FChain.size()) >= tileCount) FCompoundFile.Corrupt();
    int32_t next = NextTileOf(FChain.back());
    if (next < 0) return false;
    if (next >= tileCount) FCompoundFile.Corrupt();
    FChain.push_back(next);
  }
  return true;
}

int32_t TqwVirtualFile::TileOfIndex(int64_t Index) {
  EnsureKnown();
  if (!ExtendChain(Index)) FCompoundFile.Corrupt();
  return FChain[static_cast<size_t>(Index)];
}

int32_t TqwVirtualFile::LastTile() {
  EnsureKnown();
  if (FStartPageNo < 0) return -1;
  ExtendChain(0);
  while (ExtendChain(static_cast<int64_t>(FChain.size()))) {
  }
  return FChain.back();
}

TqwTileSlot* TqwVirtualFile::FindSlot(int64_t TileIndex) {
  for (TqwTileSlot* slot = FPageSlotHashList[TileIndex % kHashBuckets]; slot; slot = slot->Other) {
    if (slot->StartPos / kTileSize == TileIndex) return slot;
  }
  return nullptr;
}

TqwTileSlot* TqwVirtualFile::TakeSlot(int64_t StartPos) {
  TqwTileSlot* slot;
  if (!FUnusedSlots.empty()) {
    slot = FUnusedSlots.back();
    FUnusedSlots.pop_back();
  } else {
    FSlots.push_back(std::make_unique<TqwTileSlot>());
    slot = FSlots.back().get();
    slot->Data = std::make_unique_for_overwrite<uint8_t[]>(kTileSize);
  }
  slot->StartPos = StartPos;
  slot->Flags = 0;
  // Newest in the age list, head of its bucket.
  slot->Prev = FLastPageSlot;
  slot->Next = nullptr;
  if (FLastPageSlot) FLastPageSlot->Next = slot;
  FLastPageSlot = slot;
  if (!FOldestSlot) FOldestSlot = slot;
  TqwTileSlot*& bucket = FPageSlotHashList[(StartPos / kTileSize) % kHashBuckets];
  slot->Other = bucket;
  bucket = slot;
  return slot;
}

void TqwVirtualFile::UnlinkFromBucket(TqwTileSlot* Slot) {
  TqwTileSlot** link = &FPageSlotHashList[(Slot->StartPos / kTileSize) % kHashBuckets];
  while (*link && *link != Slot) link = &(*link)->Other;
  if (*link) *link = Slot->Other;
  Slot->Other = nullptr;
}

void TqwVirtualFile::UnlinkFromAge(TqwTileSlot* Slot) {
  if (Slot->Prev) Slot->Prev->Next = Slot->Next;
  if (Slot->Next) Slot->Next->Prev = Slot->Prev;
  if (FLastPageSlot == Slot) FLastPageSlot = Slot->Prev;
  if (FOldestSlot == Slot) FOldestSlot = Slot->Next;
  Slot->Prev = Slot->Next = nullptr;
}

void TqwVirtualFile::ReleaseSlot(TqwTileSlot* Slot) {
  if (Slot->Flags & (fpfNew | fpfModified)) --FDirtySlots;
  UnlinkFromBucket(Slot);
  UnlinkFromAge(Slot);
  Slot->Flags = fpfUnused;
  Slot->TileNo = kNoSuccessor;
  Slot->StartPos = int64_t{INT32_MIN} << 32;
  FUnusedSlots.push_back(Slot);
}

void TqwVirtualFile::ReleaseAll(bool IncludingLocked) {
  for (TqwTileSlot* slot = FOldestSlot; slot;) {
    TqwTileSlot* next = slot->Next;
    if (IncludingLocked || !(slot->Flags & fpfLocked)) ReleaseSlot(slot);
    slot = next;
  }
}

TqwTileSlot* TqwVirtualFile::GetSlot(int64_t Pos, bool ForWriting) {
  EnsureKnown();
  if (Pos == FSize && Pos % kTileSize == 0) {
    if (!ForWriting) throw EInOutError("Invalid file position.");
    // A tile that does not exist yet: everything cached so far goes to the disk first,
    // so that a long append holds one tile in memory.
    Commit(true);
    TqwTileSlot* slot = TakeSlot(Pos);
    slot->TileNo = -1;
    slot->Flags = fpfNew;
    ++FDirtySlots;
    std::memset(slot->Data.get(), 0, kTileSize);
    return slot;
  }
  int64_t index = Pos / kTileSize;
  if (TqwTileSlot* slot = FindSlot(index)) return slot;
  int32_t tile = TileOfIndex(index);
  TqwTileSlot* slot = TakeSlot(index * kTileSize);
  slot->TileNo = tile;
  try {
    FCompoundFile.ReadTile(tile, slot->Data.get());
  } catch (...) {
    ReleaseSlot(slot);
    throw;
  }
  return slot;
}

int32_t TqwVirtualFile::Read(int64_t Pos, void* Data, int32_t Count) {
  EnsureKnown();
  if (Pos < 0 || Pos >= FSize || Count <= 0) return 0;
  int64_t available = FSize - Pos;
  int32_t total = static_cast<int32_t>(std::min<int64_t>(Count, available));
  uint8_t* out = static_cast<uint8_t*>(Data);
  // A plain file's tile that is not cached is the same on the disk (everything changed is
  // cached until it is committed), so it is read straight into the caller's buffer,
  // consecutive tiles in one call, instead of filling the cache. Directories and the
  // master file are read through their caches.
  bool direct = FDirectory != nullptr && !IsDirectory();
  int32_t done = 0;
  while (done < total) {
    int64_t p = Pos + done;
    int64_t index = p / kTileSize;
    int32_t offset = static_cast<int32_t>(p % kTileSize);
    int32_t n = std::min(kTileSize - offset, total - done);
    TqwTileSlot* slot = FindSlot(index);
    if (slot || !direct) {
      if (!slot) slot = GetSlot(p, false);
      std::memcpy(out + done, slot->Data.get() + offset, n);
      done += n;
      continue;
    }
    int32_t first = TileOfIndex(index);
    int32_t last = first;
    int32_t run = n;
    while (done + run < total) {
      int64_t nextIndex = index + (int64_t{offset} + run) / kTileSize;
      if (FindSlot(nextIndex) || TileOfIndex(nextIndex) != last + 1) break;
      ++last;
      run += std::min(kTileSize, total - done - run);
    }
    FCompoundFile.ReadDirect(first, offset, out + done, run);
    done += run;
  }
  return done;
}

int32_t TqwVirtualFile::Write(int64_t Pos, const void* Data, int32_t Count) {
  EnsureKnown();
  if (Pos < 0 || Pos > FSize || Count <= 0) return 0;
  // Positions stay within what 31-bit tile numbers can address.
  if (Pos + Count > (int64_t{INT32_MAX} - 1) * kTileSize) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(Data);
  int32_t done = 0;
  while (done < Count) {
    int64_t p = Pos + done;
    if (p == FSize && p % kTileSize == 0 && FDirectory && !IsDirectory()) {
      // Appending whole tiles: all but the last one go to the disk at once.
      int32_t remaining = Count - done;
      int32_t tiles = remaining / kTileSize - (remaining % kTileSize == 0 ? 1 : 0);
      if (tiles > 0) {
        AppendTiles(in + done, tiles);
        done += tiles * kTileSize;
        continue;
      }
    }
    TqwTileSlot* slot = GetSlot(p, true);
    int32_t offset = static_cast<int32_t>(p % kTileSize);
    int32_t n = std::min(kTileSize - offset, Count - done);
    std::memcpy(slot->Data.get() + offset, in + done, n);
    if (!(slot->Flags & (fpfNew | fpfModified))) ++FDirtySlots;
    slot->Flags |= fpfModified;
    if (p + n > FSize) {
      FSize = p + n;
      FEntryStale = true;
    }
    done += n;
  }
  return done;
}

void TqwVirtualFile::AppendTiles(const uint8_t* Data, int32_t Tiles) {
  // What a new tile at the end would do first: everything cached goes to the disk.
  Commit(true);
  // Tiles in the order single new tiles would get them, one allocation each.
  std::vector<int32_t> tiles(static_cast<size_t>(Tiles));
  int32_t after = LastTile();
  size_t chainBefore = FChain.size();
  int32_t previous = after;
  for (int32_t& tile : tiles) {
    int32_t first = -1;
    tile = FCompoundFile.AllocateTiles(1, previous, first);
    if (previous < 0) {
      FStartPageNo = tile;
      FChain.assign(1, tile);
    } else if (!FChain.empty() && FChain.back() == previous) {
      FChain.push_back(tile);
    }
    previous = tile;
  }
  // One write per run of consecutive tile numbers. The new tiles join the file only when
  // every one of them is written: a failure gives them back to the free list, so the
  // chain never runs past the file's size.
  try {
    for (size_t i = 0; i < tiles.size();) {
      size_t run = 1;
      while (i + run < tiles.size() && tiles[i + run] == tiles[i] + static_cast<int32_t>(run)) {
        ++run;
      }
      FCompoundFile.WriteTiles(tiles[i], Data + i * kTileSize, static_cast<int32_t>(run),
                               i == 0 ? after : tiles[i - 1]);
      i += run;
    }
  } catch (...) {
    if (after < 0) {
      FStartPageNo = -1;
      FChain.clear();
    } else {
      FCompoundFile.FMasterFile->SetFat(after, kEndOfChain);
      FChain.resize(chainBefore);
    }
    FCompoundFile.FreeChain(tiles.front());
    throw;
  }
  FSize += int64_t{Tiles} * kTileSize;
  FEntryStale = true;
}

void TqwVirtualFile::WriteSlot(TqwTileSlot* Slot) {
  if (FCompoundFile.FTileSize < kTileSize) {
    throw EqwCompoundFileError(
        "Fatal compound file error: Memory corruption on variable FTileSize detected.");
  }
  if (this == FCompoundFile.FMasterFile && Slot->StartPos == 0 && Slot->Data[0] == 0) {
    throw EqwCompoundFileError("Fatal compound file error: Writing corrupted header tile.");
  }
  int32_t fileStart = FStartPageNo;
  if (Slot->Flags & fpfNew) {
    // The tile gets its number now and stays modified until it is written: a failed
    // write is tried again at the same tile by the next commit.
    int32_t after = LastTile();
    int32_t first = -1;
    int32_t tile = FCompoundFile.AllocateTiles(1, after, first);
    if (after < 0) {
      FStartPageNo = tile;
      FChain.assign(1, tile);
    } else if (!FChain.empty() && FChain.back() == after) {
      FChain.push_back(tile);
    }
    FEntryStale = true;
    Slot->TileNo = tile;
    Slot->Flags = static_cast<TqwFilePageFlags>((Slot->Flags & ~fpfNew) | fpfModified);
    fileStart = after;
  }
  FCompoundFile.WriteTile(Slot->TileNo, Slot->Data.get(), fileStart);
  // Clean only once the bytes are on the disk.
  Slot->Flags &= static_cast<TqwFilePageFlags>(~fpfModified);
  --FDirtySlots;
}

void TqwVirtualFile::Commit(bool Release) {
  struct CommitGuard {
    bool& flag;
    ~CommitGuard() { flag = false; }
  } guard{FCommitting};
  FCommitting = true;
  for (TqwTileSlot* slot = FOldestSlot; slot; slot = slot->Next) {
    if (slot->Flags & (fpfNew | fpfModified)) WriteSlot(slot);
  }
  if (Release) ReleaseAll(false);
}

void TqwVirtualFile::Flush() {
  if (FGone) return;  // its entry belongs to another file now
  Commit(false);
  if (!FSizeKnown || !FEntryStale) return;
  if (FDirectory) {
    FDirectory->UpdateEntry(FDirIndex, FStartPageNo, FSize);
  } else if (this == FCompoundFile.FRootDir) {
    if (FSize > INT32_MAX) FCompoundFile.Corrupt();
    if (FCompoundFile.RootDirSize() != FSize) {
      FCompoundFile.SetRootDirSize(static_cast<int32_t>(FSize));
    }
  }
  FEntryStale = false;
}

void TqwVirtualFile::Resize(int64_t Size) {
  EnsureKnown();
  if (Size < 0 || Size == FSize) return;
  TqwCompoundFileImpl& cf = FCompoundFile;
  int64_t k = TilesFor(Size);
  if (k > INT32_MAX - 1) throw EInOutError("Invalid file position.");
  // Whatever else waits goes to the disk first, so that the writes below carry this
  // change alone, in the order chosen at the end.
  cf.FlushAll();
  bool shrinking = Size < FSize;
  // 1. Tiles beyond the new end are dropped.
  for (TqwTileSlot* slot = FOldestSlot; slot;) {
    TqwTileSlot* next = slot->Next;
    if (slot->StartPos >= k * kTileSize && !(slot->Flags & fpfLocked)) ReleaseSlot(slot);
    slot = next;
  }
  // 2. Cut the chain after k tiles, or grow it to k tiles.
  if (k == 0) {
    if (FStartPageNo >= 0) cf.FreeChain(FStartPageNo);
    FChain.clear();
  } else {
    int64_t have = 0;
    if (FStartPageNo >= 0) {
      ExtendChain(0);
      while (have < k && ExtendChain(have)) ++have;
    }
    if (have == k) {
      int32_t kth = FChain[static_cast<size_t>(k - 1)];
      int32_t rest = cf.FMasterFile->GetFat(kth);
      cf.FMasterFile->SetFat(kth, kEndOfChain);
      FChain.resize(static_cast<size_t>(k));
      if (rest >= 0) {
        if (rest >= cf.TileCount()) cf.Corrupt();
        cf.FreeChain(rest);
      }
    } else {
      int32_t last = have > 0 ? FChain[static_cast<size_t>(have - 1)] : -1;
      int32_t first = -1;
      int32_t count = static_cast<int32_t>(k - have);
      cf.AllocateTiles(count, last, first);
      if (have == 0) {
        FStartPageNo = first;
        FChain.clear();
      }
      // The new tiles are read back through the FAT on next use.
    }
  }
  FSize = Size;
  if (Size == 0) {
    FStartPageNo = -1;
    FChain.clear();
  }
  FEntryStale = true;
  // 3. The entry and the FAT (with the header; the OS file follows TileCount). A
  //    shrinking file's entry stops naming its tiles before the FAT frees them; a growing
  //    file's tiles are linked before its entry names them. A failure between the two
  //    writes thus only leaks tiles of this file and never hands one tile to two files.
  auto writeEntry = [&] {
    Flush();
    if (FDirectory) FDirectory->Flush();
    cf.FRootDir->Flush();
  };
  auto writeFat = [&] {
    cf.FMasterFile->Flush();
    cf.SetPhysicalTiles(cf.TileCount());
  };
  if (shrinking) {
    writeEntry();
    writeFat();
  } else {
    writeFat();
    writeEntry();
  }
}

// ---- TqwVirtualDirectory ----------------------------------------------------------------

int32_t TqwVirtualDirectory::EntryCount() {
  int64_t count = GetSize() / kDirEntrySize;
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

namespace {

TqwDirEntry DecodeEntry(const uint8_t* raw) {
  TqwDirEntry entry;
  size_t length = strnlen(reinterpret_cast<const char*>(raw), kNameField);
  entry.Name.assign(reinterpret_cast<const char*>(raw), std::min<size_t>(length, kMaxNameLength));
  entry.Flags = TqwMemory::ReadUInt8(raw, kOffEntryFlags);
  entry.Size = TqwMemory::ReadInt64(raw, kOffEntrySize);
  entry.Created = TqwMemory::ReadDouble(raw, kOffEntryCreated);
  entry.Modified = TqwMemory::ReadDouble(raw, kOffEntryModified);
  entry.StartTile = TqwMemory::ReadInt32(raw, kOffEntryStartTile);
  return entry;
}

void EncodeEntry(const TqwDirEntry& entry, uint8_t* raw) {
  std::memset(raw, 0, kDirEntrySize);
  std::memcpy(raw, entry.Name.data(), std::min<size_t>(entry.Name.size(), kMaxNameLength));
  TqwMemory::WriteUInt8(raw, kOffEntryFlags, entry.Flags);
  TqwMemory::WriteInt64(raw, kOffEntrySize, entry.Size);
  TqwMemory::WriteDouble(raw, kOffEntryCreated, entry.Created);
  TqwMemory::WriteDouble(raw, kOffEntryModified, entry.Modified);
  TqwMemory::WriteInt32(raw, kOffEntryStartTile, entry.StartTile);
}

}  // namespace

TqwDirEntry TqwVirtualDirectory::ReadEntry(int32_t Index) {
  uint8_t raw[kDirEntrySize];
  if (Index < 0 || Read(int64_t{Index} * kDirEntrySize, raw, kDirEntrySize) != kDirEntrySize) {
    FCompoundFile.Corrupt();
  }
  return DecodeEntry(raw);
}

void TqwVirtualDirectory::WriteEntry(int32_t Index, const TqwDirEntry& Entry) {
  uint8_t raw[kDirEntrySize];
  EncodeEntry(Entry, raw);
  if (Write(int64_t{Index} * kDirEntrySize, raw, kDirEntrySize) != kDirEntrySize) {
    FCompoundFile.Corrupt();
  }
}

int32_t TqwVirtualDirectory::Find(const std::string& Pattern, int32_t From) {
  int32_t count = EntryCount();
  char copy[kNameField];
  TqwTileSlot* slot = nullptr;  // the tile of the previous entry, looked up once per tile
  for (int32_t i = std::max(From, 0); i < count; ++i) {
    int64_t pos = int64_t{i} * kDirEntrySize;
    int32_t offset = static_cast<int32_t>(pos % kTileSize);
    const char* name;
    if (offset + kNameField <= kTileSize) {
      if (!slot || slot->StartPos / kTileSize != pos / kTileSize) slot = GetSlot(pos, false);
      name = reinterpret_cast<const char*>(slot->Data.get()) + offset;
    } else {  // the name straddles two tiles
      if (Read(pos, copy, kNameField) != kNameField) FCompoundFile.Corrupt();
      slot = nullptr;
      name = copy;
    }
    size_t length = std::min<size_t>(strnlen(name, kNameField), kMaxNameLength);
    if (length == Pattern.size() || (!Pattern.empty() && Pattern[0] == '*')) {
      if (NameMatches(std::string(name, length), Pattern)) return i;
    }
  }
  return -1;
}

int32_t TqwVirtualDirectory::AddEntry(const TqwDirEntry& Entry) {
  int32_t index = Find(std::string());
  if (index < 0) index = EntryCount();
  WriteEntry(index, Entry);
  return index;
}

void TqwVirtualDirectory::UpdateEntry(int32_t Index, int32_t StartTile, int64_t Size) {
  uint8_t raw[kDirEntrySize];
  int64_t pos = int64_t{Index} * kDirEntrySize;
  if (Read(pos, raw, kDirEntrySize) != kDirEntrySize) FCompoundFile.Corrupt();
  if (TqwMemory::ReadInt32(raw, kOffEntryStartTile) == StartTile &&
      TqwMemory::ReadInt64(raw, kOffEntrySize) == Size) {
    return;
  }
  TqwMemory::WriteInt32(raw, kOffEntryStartTile, StartTile);
  TqwMemory::WriteInt64(raw, kOffEntrySize, Size);
  TqwMemory::WriteDouble(raw, kOffEntryModified, qwNowDateTime());
  Write(pos, raw, kDirEntrySize);
}

void TqwVirtualDirectory::FreeEntry(int32_t Index) {
  TqwDirEntry entry;
  entry.StartTile = kNoSuccessor;
  WriteEntry(Index, entry);
}

void TqwVirtualDirectory::RenameEntry(int32_t Index, const std::string& Name) {
  uint8_t raw[kNameField] = {};
  std::memcpy(raw, Name.data(), std::min<size_t>(Name.size(), kMaxNameLength));
  if (Write(int64_t{Index} * kDirEntrySize, raw, kNameField) != kNameField) {
    FCompoundFile.Corrupt();
  }
}

// ---- TqwMasterFile ----------------------------------------------------------------------

TqwMasterFile::TqwMasterFile(TqwCompoundFileImpl& CompoundFile)
    : TqwVirtualFile(CompoundFile, nullptr, -1, 0, kFatOffset) {}

void TqwMasterFile::LoadHeaderTile() {
  FHeaderSlot = TakeSlot(0);
  FHeaderSlot->TileNo = 0;
  FCompoundFile.ReadTile(0, FHeaderSlot->Data.get());
  FHeaderSlot->Flags = fpfLocked;
  FChain.assign(1, 0);
}

void TqwMasterFile::MarkModified(TqwTileSlot* Slot) {
  if (!(Slot->Flags & (fpfNew | fpfModified))) ++FDirtySlots;
  Slot->Flags |= fpfModified;
}

void TqwMasterFile::Flush() {
  Commit(false);
  Commit(false);
}

int32_t TqwMasterFile::NextTileOf(int32_t Tile) {
  // The entry of a master tile lies in a master tile before it or in itself, so the walk
  // never needs a tile it has not found yet; a file that claims otherwise is corrupt.
  int64_t pos = kFatOffset + int64_t{Tile} * 4;
  if (pos / kTileSize >= static_cast<int64_t>(FChain.size())) FCompoundFile.Corrupt();
  return GetFat(Tile);
}

int32_t TqwMasterFile::GetFat(int32_t Tile) {
  int64_t pos = kFatOffset + int64_t{Tile} * 4;
  if (Tile < 0 || pos + 4 > FSize) FCompoundFile.Corrupt();
  uint8_t raw[4];
  if (Read(pos, raw, 4) != 4) FCompoundFile.Corrupt();
  return TqwMemory::ReadInt32(raw, 0);
}

void TqwMasterFile::SetFat(int32_t Tile, int32_t Value) {
  int64_t pos = kFatOffset + int64_t{Tile} * 4;
  if (Tile < 0 || pos > FSize) FCompoundFile.Corrupt();
  uint8_t raw[4];
  TqwMemory::WriteInt32(raw, 0, Value);
  if (Write(pos, raw, 4) != 4) FCompoundFile.Corrupt();
}

// ---- Tiles on the disk, allocation and the free list -------------------------------------

void TqwCompoundFileImpl::Corrupt() {
  throw EInOutError(
      Format("File %s is not a valid quenwire Compound file.", FormatArgs(FFileName)));
}

void TqwCompoundFileImpl::ReadTile(int32_t TileNo, uint8_t* Data) {
  int32_t got = FHost->FileRead(FHandle, int64_t{TileNo} * kTileSize, Data, kTileSize);
  if (got < 0) {
    throw EInOutError(TqwFileSystem::GetErrorMessage(FHost->GetLastError()));
  }
  // Beyond the physical end of the file a tile reads as zeros.
  if (got < kTileSize) std::memset(Data + got, 0, kTileSize - got);
  // The lock bytes carry no data (other processes may hold locks on them).
  if (TileNo == 0) std::memset(Data + kLockStart, 0, kFatOffset - kLockStart);
}

void TqwCompoundFileImpl::ReadDirect(int32_t TileNo, int32_t Offset, uint8_t* Data, int32_t Count) {
  int64_t pos = int64_t{TileNo} * kTileSize + Offset;
  int32_t got = FHost->FileRead(FHandle, pos, Data, Count);
  if (got < 0) {
    throw EInOutError(TqwFileSystem::GetErrorMessage(FHost->GetLastError()));
  }
  if (got < Count) std::memset(Data + got, 0, Count - got);
  // The lock bytes read as zeros (a damaged chain may lead into tile 0).
  int64_t lockStart = std::max<int64_t>(pos, kLockStart);
  int64_t lockEnd = std::min<int64_t>(pos + Count, kFatOffset);
  if (lockStart < lockEnd) std::memset(Data + (lockStart - pos), 0, lockEnd - lockStart);
}

void TqwCompoundFileImpl::WriteTile(int32_t TileNo, const uint8_t* Data, int32_t FileStart) {
  WriteTiles(TileNo, Data, 1, FileStart);
}

void TqwCompoundFileImpl::WriteTiles(int32_t TileNo, const uint8_t* Data, int32_t Count,
                                     int32_t FileStart) {
  int32_t bytes = Count * kTileSize;
  int32_t put = FHost->FileWrite(FHandle, int64_t{TileNo} * kTileSize, Data, bytes);
  if (put != bytes) {
    throw EqwCompoundFileError(
        Format("Fatal compound file error: Cannot commit page %d for file starting at page %d: %s",
               {TileNo, FileStart, TqwFileSystem::GetErrorMessage(FHost->GetLastError())}));
  }
}

int64_t TqwCompoundFileImpl::PhysicalSize() {
  return FHost->GetFileSize(FHandle);
}

void TqwCompoundFileImpl::SetPhysicalTiles(int32_t Count) {
  int64_t wanted = int64_t{Count} * kTileSize;
  int64_t size = PhysicalSize();
  if (wanted < size) {
    FHost->SetFileSize(FHandle, wanted);
  } else if (wanted > size) {
    const uint8_t zero = 0;
    FHost->FileWrite(FHandle, wanted - 1, &zero, 1);
  }
}

int32_t TqwCompoundFileImpl::TileCount() {
  return TqwMemory::ReadInt32(FMasterFile->Header(), kOffTileCount);
}
void TqwCompoundFileImpl::SetTileCount(int32_t Value) {
  TqwMemory::WriteInt32(FMasterFile->Header(), kOffTileCount, Value);
  FMasterFile->HeaderChanged();
}
int32_t TqwCompoundFileImpl::FreeListHead() {
  return TqwMemory::ReadInt32(FMasterFile->Header(), kOffFreeListHead);
}
void TqwCompoundFileImpl::SetFreeListHead(int32_t Value) {
  TqwMemory::WriteInt32(FMasterFile->Header(), kOffFreeListHead, Value);
  FMasterFile->HeaderChanged();
}
int32_t TqwCompoundFileImpl::RootDirSize() {
  return TqwMemory::ReadInt32(FMasterFile->Header(), kOffRootDirSize);
}
void TqwCompoundFileImpl::SetRootDirSize(int32_t Value) {
  TqwMemory::WriteInt32(FMasterFile->Header(), kOffRootDirSize, Value);
  FMasterFile->HeaderChanged();
}

int32_t TqwCompoundFileImpl::AllocateTiles(int32_t Count, int32_t After, int32_t& First) {
  TqwMasterFile& master = *FMasterFile;
  First = -1;
  int32_t t = After;
  auto link = [&](int32_t tile) {
    if (t >= 0) {
      master.SetFat(t, tile);
    } else {
      First = tile;
    }
    t = tile;
  };
  // 1. The free list first, head first.
  while (Count > 0 && FreeListHead() >= 0) {
    int32_t head = FreeListHead();
    if (head < 2 || head >= TileCount()) Corrupt();
    SetFreeListHead(master.GetFat(head));
    link(head);
    --Count;
  }
  if (Count > 0) {
    if (int64_t{TileCount()} + Count + 64 > INT32_MAX) {
      throw EInOutError("Invalid file position.");
    }
    // 2. Room for the new FAT entries in further master tiles, each of which needs an
    //    entry of its own.
    //    A chain that already has more tiles than the size needs (written by an older
    //    version, which never shortened it) lends them first.
    int64_t s = master.GetSize();
    int32_t last = master.LastTile();
    int64_t have = static_cast<int64_t>(master.FChain.size());
    if (have < TilesFor(s + 4 * (int64_t{Count} + 1))) {
      int64_t g = 1;
      while (have + g < TilesFor(s + 4 * (g + Count + 1))) ++g;
      master.SetKnownSize(s + 4 * (g + Count));
      for (int64_t i = 0; i < g; ++i) {
        int32_t tile = TileCount();
        master.SetFat(last, tile);
        if (!master.FChain.empty() && master.FChain.back() == last) master.FChain.push_back(tile);
        last = tile;
        SetTileCount(tile + 1);
      }
      master.SetFat(last, kEndOfChain);
    } else if (have > TilesFor(s)) {
      // The entries go into tiles the chain has already.
      master.SetKnownSize(s + 4 * int64_t{Count});
    }
    // 3. The remaining tiles from the end of the file.
    for (int32_t i = 0; i < Count; ++i) {
      int32_t tile = TileCount();
      SetTileCount(tile + 1);
      link(tile);
    }
  }
  // 4. End of the chain.
  master.SetFat(t, kEndOfChain);
  return t;
}

void TqwCompoundFileImpl::FreeChain(int32_t Tile) {
  TqwMasterFile& master = *FMasterFile;
  int32_t tileCount = TileCount();
  bool holdsHighest = false;
  int32_t last = Tile;
  for (int32_t steps = 0;; ++steps) {
    if (last < 2 || last >= tileCount || steps >= tileCount) Corrupt();
    if (last == tileCount - 1) holdsHighest = true;
    int32_t next = master.GetFat(last);
    if (next < 0) break;
    last = next;
  }
  master.SetFat(last, FreeListHead());
  SetFreeListHead(Tile);
  // The highest tile was not free before (trimming keeps it so), so only a chain that
  // holds it can make trimming possible.
  if (holdsHighest) TrimFreeTiles();
}

void TqwCompoundFileImpl::TrimFreeTiles() {
  TqwMasterFile& master = *FMasterFile;
  for (;;) {
    int32_t tileCount = TileCount();
    // Predecessor of every tile on the free list (-1 for the head).
    std::unordered_map<int32_t, int32_t> previous;
    int32_t prev = -1;
    for (int32_t tile = FreeListHead(); tile >= 0; tile = master.GetFat(tile)) {
      if (tile < 2 || tile >= tileCount || previous.count(tile)) Corrupt();
      previous[tile] = prev;
      prev = tile;
    }
    while (tileCount > 2) {
      int32_t highest = tileCount - 1;
      auto found = previous.find(highest);
      if (found == previous.end()) break;
      int32_t before = found->second;
      int32_t next = master.GetFat(highest);
      if (before < 0) {
        SetFreeListHead(next < 0 ? kNoSuccessor : next);
      } else {
        master.SetFat(before, next < 0 ? kNoSuccessor : next);
      }
      if (next >= 0) previous[next] = before;
      master.SetFat(highest, kNoSuccessor);
      previous.erase(found);
      --tileCount;
      SetTileCount(tileCount);
    }
    if (!ShrinkMasterFile()) return;
    // The master's freed tiles may have been the highest ones: trim again.
  }
}

bool TqwCompoundFileImpl::ShrinkMasterFile() {
  // The master file holds exactly the FAT of the tiles in use (1024 + 4 * TileCount
  // bytes, as every opener takes it) in exactly the tiles that size needs; tiles it no
  // longer needs go to the free list. True when it gave up tiles.
  TqwMasterFile& master = *FMasterFile;
  int64_t size = kFatOffset + 4 * int64_t{TileCount()};
  size_t needed = static_cast<size_t>(TilesFor(size));
  master.LastTile();  // the whole chain
  if (master.FChain.size() <= needed) {
    master.SetKnownSize(size);
    return false;
  }
  int32_t tailFirst = master.FChain[needed];
  int32_t tailLast = master.FChain.back();
  // Cached FAT entries beyond the new end describe no tile in use: dropped unwritten.
  for (TqwTileSlot* slot = master.FOldestSlot; slot;) {
    TqwTileSlot* next = slot->Next;
    if (slot->StartPos >= static_cast<int64_t>(needed) * kTileSize && !(slot->Flags & fpfLocked)) {
      master.ReleaseSlot(slot);
    }
    slot = next;
  }
  master.SetFat(master.FChain[needed - 1], kEndOfChain);
  master.FChain.resize(needed);
  master.SetKnownSize(size);
  master.SetFat(tailLast, FreeListHead());
  SetFreeListHead(tailFirst);
  return true;
}

void TqwCompoundFileImpl::FlushAll() {
  // Order of the writes, so that a failure between any two of them leaves no entry that
  // names a tile the FAT on the disk does not give to it:
  //   1. the data tiles of the files (new tiles get their numbers, in the FAT's cache);
  //   2. the FAT and the header: new tiles are linked before any entry names them;
  //   3. the entries and the directories;
  //   4. the FAT and the header again (a directory that grew, RootDirSize).
  // Frees never wait here: Resize writes them at once, entry before FAT.
  for (size_t i = FVirtualFiles.size(); i-- > 2;) {
    TqwVirtualFile* file = FVirtualFiles[i].get();
    if (file && !file->IsDirectory() && !file->FGone) file->Commit(false);
  }
  FMasterFile->Flush();
  // A file's flush writes its directory entry, a directory's flush its own entry in the
  // parent: repeat until every object is clean (bounded by the depth of the tree).
  for (size_t pass = 0; pass <= FVirtualFiles.size(); ++pass) {
    bool flushed = false;
    for (size_t i = FVirtualFiles.size(); i-- > 1;) {
      TqwVirtualFile* file = FVirtualFiles[i].get();
      if (file && file->NeedsFlush()) {
        file->Flush();
        flushed = true;
      }
    }
    if (!flushed) break;
  }
  FMasterFile->Flush();
}

}  // namespace brindex
