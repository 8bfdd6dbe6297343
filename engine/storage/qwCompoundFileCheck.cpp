// Consistency check of a container (every tile's chain against the directory tree) and
// export of logical files to OS files.
#include <vector>

#include "qwCompoundFile.h"
#include "qwText.h"

namespace brindex {

using namespace qwCF;

namespace {

// Ends a read lock taken with success when the scope ends.
class ReadGuard {
 public:
  ReadGuard(TqwCompoundFileImpl& cf, int32_t client) : FCf(cf), FClient(client) {}
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ~ReadGuard() {
    try {
      FCf.EndRead(FClient);
    } catch (...) {
      // Ending a lock that BeginRead gave cannot fail.
    }
  }

 private:
  TqwCompoundFileImpl& FCf;
  int32_t FClient;
};

std::string Utf8Name(const std::string& codePageName) {
  return Utf16ToUtf8(CodePageToUtf16(codePageName, kSystemCodePage));
}

}  // namespace

// The check's table: one row per tile, filled from the directory tree and the FAT.
class CompoundFileChecker {
 public:
  CompoundFileChecker(TqwCompoundFileImpl& cf, const TqwCompoundFileDefectEvent& onDefect)
      : FCf(cf), FOnDefect(onDefect) {}

  int Run() {
    FCount = FCf.TileCount();
    const size_t n = static_cast<size_t>(FCount);
    FSuccessor.assign(n, 0);
    FHasSuccessor.assign(n, false);
    FPredecessor.assign(n, -1);
    FOwner.assign(n, std::string());
    FExpected.assign(n, -1);

    // 2. The master file, the root directory and the free list.
    FOwner[0] = "<FAT>";
    FExpected[0] = kFatOffset + 4 * int64_t{FCount};
    FOwner[1] = "\\";
    FExpected[1] = FCf.RootDirSize();
    int32_t freeHead = FCf.FreeListHead();
    if (freeHead >= 0 && freeHead < FCount) {
      FOwner[freeHead] = "<Free list>";
      FExpected[freeHead] = 0;
    }
    WalkTree();
    LinkChains();
    int unassigned = 0;
    std::vector<bool> walked(n, false);
    // 5. Every chain start: an owner, no shared tiles, a capacity that fits the size.
    for (int32_t i = 0; i < FCount; ++i) {
      if (FPredecessor[i] != -1) continue;
      if (FOwner[i].empty()) {
        FOwner[i] = Format("<UnassignedFile%d>", FormatArgs(++unassigned));
        Defect(FOwner[i], [&] {
          return Format("Tile chain starting at tile no %d has no corresponding directory entry.",
                        FormatArgs(i));
        });
      }
      int64_t tiles = 1;
      walked[i] = true;
      for (int32_t tile = i;;) {
        int32_t next = FHasSuccessor[tile] ? FSuccessor[tile] : -1;
        if (next < 0 || next >= FCount) break;
        if (FPredecessor[next] != tile) {
          Defect(FOwner[i], [&] {
            return Format("File shares tile %d with file %s.", {next, OwnerOfChainHolding(next)});
          });
          break;
        }
        tile = next;
        walked[tile] = true;
        if (++tiles > FCount) break;
      }
      if (i != freeHead) {
        int64_t expected = FExpected[i];
        int64_t capacity = tiles * kTileSize;
        if (expected > capacity || expected <= capacity - kTileSize) {
          Defect(FOwner[i], [&] {
            return Format("File size is different for directory (%d) and FAT (%d).",
                          {expected, capacity});
          });
        }
      }
    }
    // 6. A start tile inside another chain.
    for (int32_t i = 0; i < FCount; ++i) {
      if (FPredecessor[i] != -1 && !FOwner[i].empty()) {
        Defect(FOwner[i], [&] {
          return Format("File starts within file %s.",
                        FormatArgs(OwnerOfChainHolding(FPredecessor[i])));
        });
      }
    }
    // Tiles that only form cycles among themselves have no chain start; they belong to
    // no file either.
    for (int32_t i = 0; i < FCount; ++i) {
      if (walked[i] || !FOwner[i].empty()) continue;
      FOwner[i] = Format("<UnassignedFile%d>", FormatArgs(++unassigned));
      Defect(FOwner[i], [&] {
        return Format("Tile chain starting at tile no %d has no corresponding directory entry.",
                      FormatArgs(i));
      });
      for (int32_t tile = i; tile >= 0 && tile < FCount && !walked[tile];) {
        walked[tile] = true;
        tile = FHasSuccessor[tile] ? FSuccessor[tile] : -1;
      }
    }
    return FDefects;
  }

 private:
  // Counts a defect; the message is only made when somebody listens.
  template <class MakeMessage>
  void Defect(const std::string& owner, const MakeMessage& makeMessage) {
    ++FDefects;
    if (FOnDefect) FOnDefect(owner, makeMessage());
  }

  // 3. Depth first from the root, entries in index order; a directory whose start tile
  // belongs to another entry already is not entered again (it would loop).
  void WalkTree() {
    struct Frame {
      TqwVirtualDirectory* dir;
      std::string path;  // with a trailing backslash
      int32_t next;
    };
    std::vector<Frame> stack{{FCf.FRootDir, "\\", 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      TqwDirEntry entry;
      try {
        if (frame.next >= frame.dir->EntryCount()) {
          stack.pop_back();
          continue;
        }
        entry = frame.dir->ReadEntry(frame.next);
      } catch (const Exception&) {
        stack.pop_back();  // an unreadable directory ends here; its chain is checked below
        continue;
      }
      int32_t index = frame.next++;
      if (entry.StartTile < 0) continue;
      // The path is made only for an entry that becomes an owner or is reported.
      auto path = [&] { return frame.path + Utf8Name(entry.Name); };
      if (entry.StartTile >= FCount) {
        Defect(path(), [&] {
          return Format("File size is different for directory (%d) and FAT (%d).", {entry.Size, 0});
        });
        continue;
      }
      if (!FOwner[entry.StartTile].empty()) {
        Defect("", [] { return std::string("Two directory entries use the same start page."); });
        continue;
      }
      FOwner[entry.StartTile] = path();
      FExpected[entry.StartTile] = entry.Size;
      if (!entry.IsDirectory()) continue;
      TqwVirtualDirectory* sub = nullptr;
      try {
        sub = dynamic_cast<TqwVirtualDirectory*>(FCf.ObjectFor(frame.dir, index));
      } catch (const Exception&) {
        sub = nullptr;
      }
      std::string subPath = FOwner[entry.StartTile] + "\\";
      if (sub) stack.push_back({sub, std::move(subPath), 0});
    }
  }

  // 4. Successors from the FAT; a successor without a predecessor gets one and is followed.
  void LinkChains() {
    for (int32_t i = 0; i < FCount; ++i) {
      for (int32_t tile = i; !FHasSuccessor[tile];) {
        int32_t next = FCf.FMasterFile->GetFat(tile);
        FSuccessor[tile] = next;
        FHasSuccessor[tile] = true;
        if (next < 0 || next >= FCount || FPredecessor[next] != -1) break;
        FPredecessor[next] = tile;
        tile = next;
      }
    }
  }

  // The owner of the chain start reached by following predecessors back from Tile. The
  // start of every tile on the way is remembered, so repeated questions cost nothing.
  std::string OwnerOfChainHolding(int32_t tile) {
    if (FStart.empty()) FStart.assign(static_cast<size_t>(FCount), -1);
    std::vector<int32_t> path;
    int32_t start = tile;
    for (int32_t steps = 0; steps < FCount; ++steps) {
      if (FStart[start] >= 0) {
        start = FStart[start];
        break;
      }
      path.push_back(start);
      if (FPredecessor[start] == -1) break;
      start = FPredecessor[start];
    }
    for (int32_t passed : path) FStart[passed] = start;
    return FOwner[start];
  }

  TqwCompoundFileImpl& FCf;
  const TqwCompoundFileDefectEvent& FOnDefect;
  int32_t FCount = 0;
  int FDefects = 0;
  std::vector<int32_t> FSuccessor;
  std::vector<bool> FHasSuccessor;
  std::vector<int32_t> FPredecessor;  // -1: none
  std::vector<std::string> FOwner;
  std::vector<int64_t> FExpected;
  std::vector<int32_t> FStart;  // chain start of a tile, -1 while not known
};

int TqwCompoundFileImpl::PerformCheck(int32_t /*ClientHdl*/,
                                      const TqwCompoundFileDefectEvent& OnCompoundFileDefect) {
  TqwLock guard(FCriticalSection);
  CheckOpen(false);
  return CompoundFileChecker(*this, OnCompoundFileDefect).Run();
}

void TqwCompoundFileImpl::ExportEntry(TqwVirtualDirectory* Dir, int32_t Index,
                                      const std::u16string& Target,
                                      const std::u16string& /*FilePath*/) {
  TqwDirEntry entry = Dir->ReadEntry(Index);
  TqwOSFileSystem os;
  TqwHandle handle = os.CreateFile(Target);
  if (!TqwFileSystem::IsValidHandle(handle)) {
    throw EInOutError(Format("Cannot create file %s.", FormatArgs(Target)));
  }
  try {
    // Committed content only: the tiles as they stand on the disk, in chain order.
    std::vector<uint8_t> buffer(kTileSize);
    int32_t tileCount = TileCount();
    int64_t remaining = entry.Size;
    int32_t tile = entry.StartTile;
    for (int64_t pos = 0, steps = 0; remaining > 0; ++steps) {
      if (tile < 0 || tile >= tileCount || steps >= tileCount) Corrupt();
      ReadTile(tile, buffer.data());
      int32_t count = static_cast<int32_t>(std::min<int64_t>(kTileSize, remaining));
      if (os.FileWrite(handle, pos, buffer.data(), count) != count) {
        throw EInOutError(Format("Cannot create file %s.", FormatArgs(Target)));
      }
      pos += count;
      remaining -= count;
      if (remaining > 0) tile = FMasterFile->GetFat(tile);
    }
  } catch (...) {
    os.CloseFile(handle);
    throw;
  }
  os.CloseFile(handle);
}

void TqwCompoundFileImpl::ExportFile(int32_t ClientHdl, const std::u16string& FilePath,
                                     const std::u16string& Target) {
  TqwLock guard(FCriticalSection);
  CheckOpen(false);
  if (!BeginRead(ClientHdl)) throw EInOutError("Sharing violation in export");
  ReadGuard lock(*this, ClientHdl);
  TqwVirtualDirectory* dir;
  int32_t index;
  if (ResolveEntry(FilePath, dir, index) < 0 || dir->ReadEntry(index).IsDirectory()) {
    throw EInOutError(Format("File %s not found.", FormatArgs(FilePath)));
  }
  ExportEntry(dir, index, Target, FilePath);
}

void TqwCompoundFileImpl::ExportFiles(int32_t ClientHdl, const std::u16string& Mask,
                                      const std::u16string& DirName, bool /*Recurse*/) {
  TqwLock guard(FCriticalSection);
  CheckOpen(false);
  if (!BeginRead(ClientHdl)) throw EInOutError("Sharing violation in export");
  ReadGuard lock(*this, ClientHdl);
  std::u16string dirPart = DirectoryPart(Mask);
  TqwVirtualDirectory* dir = ResolveDirectory(dirPart);
  if (!dir) throw EInOutError(Format("Directory \"%s\" not found.", FormatArgs(dirPart)));
  std::string pattern = NameBytes(LastComponent(Mask));
  std::u16string targetDir = DirName;
  if (!targetDir.empty() && targetDir.back() != u'/' && targetDir.back() != u'\\') {
    targetDir += u'/';
  }
  for (int32_t i = dir->Find(pattern); i >= 0; i = dir->Find(pattern, i + 1)) {
    TqwDirEntry entry = dir->ReadEntry(i);
    if (entry.IsDirectory()) continue;  // a directory's bytes are no file to export
    std::u16string name = CodePageToUtf16(entry.Name, kSystemCodePage);
    // The name becomes part of an OS path: a crafted one must not lead out of DirName.
    if (!IsPlainFileName(name)) {
      throw EInOutError(Format("Invalid file name \"%s\" in compound file %s.", {name, FFileName}));
    }
    ExportEntry(dir, i, targetDir + name, name);
  }
}

}  // namespace brindex
