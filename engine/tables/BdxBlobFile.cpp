// The blocked binary file under the memo and blob stores: header, block I/O through the
// table cipher, allocation from the free list or the end of the file, and freeing chains.
//
// Store file format (all integers 32-bit little-endian). Block n occupies the bytes
// n x B .. (n + 1) x B - 1, B being the block size.
//
//   Block 0, the header (kept plain, never enciphered, so that B can be read before it is
//   known; the rest of the block is zero):
//     0  next block to allocate: the free-list head, or last + 1 when the list is empty
//     4  last block in use
//     8  block size B (the memo store always uses 256 and does not read this field)
//   Blocks 1 .. last (each enciphered as a whole with the table cipher):
//     0  link: the next block of the chain; -1 in the chain's last block. In a free block
//        the next free block; the last free block links to last + 1.
//     4  payload, B - 4 bytes:
//          memo: text bytes in the table's code page up to a byte 0 or 26; line breaks as
//                a single CR; a block without terminator continues at its link
//          blob: first block: 4 length bytes, then B - 8 data bytes; later blocks B - 4
//                data bytes
//
// The storage's page size is B when blocks fall on whole pages of the tile grid (B divides
// the tile size, or is a multiple of it); other block sizes use tile-sized pages and a
// block is copied piece by piece from the pages it spans.
#include "BdxBlobFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qwMemory.h"

namespace brindex {

TBdxBlockedBinaryFile::TBdxBlockedBinaryFile(std::unique_ptr<TBdxClientStorage> Storage,
                                             bool FixedBlockSize, int32_t BlockSize)
    : FStorage(std::move(Storage)),
      FPage(FStorage->CreatePageSite()),
      FHeaderPage(FStorage->CreatePageSite()),
      FFixedBlockSize(FixedBlockSize),
      FBlockSize(BlockSize) {}

TBdxBlockedBinaryFile::~TBdxBlockedBinaryFile() {
  Close();
}

void TBdxBlockedBinaryFile::SetBlockSize(int32_t BlockSize) {
  if (!FFixedBlockSize) FBlockSize = BlockSize;
}

int32_t TBdxBlockedBinaryFile::PageSizeFor(int32_t BlockSize) const {
  const int32_t tile = FStorage->TileSize();
  if (BlockSize <= tile ? tile % BlockSize == 0 : BlockSize % tile == 0) return BlockSize;
  return tile;
}

int32_t TBdxBlockedBinaryFile::FileBlockCount() {
  if (!IsOpen() || FBlockSize <= 0) return 0;
  int64_t blocks = FStorage->Size() / FBlockSize;
  return int32_t(std::min<int64_t>(blocks, std::numeric_limits<int32_t>::max()));
}

int16_t TBdxBlockedBinaryFile::MarkDamaged() {
  FDamaged = true;
  return DamageError();
}

bool TBdxBlockedBinaryFile::Writable() {
  return IsOpen() && BlockSizeUsable() && FWorkBlock.size() == size_t(FBlockSize) &&
         !FStorage->ReadOnly();
}

// ---- block I/O ----

void TBdxBlockedBinaryFile::TransferBlock(int32_t BlockNo, uint8_t* Buffer, bool Write) {
  const int64_t pageSize = FStorage->PageSize();
  const int64_t start = int64_t(BlockNo) * FBlockSize;
  const int64_t end = start + FBlockSize;
  for (int64_t pos = start; pos < end;) {
    const int64_t page = pos / pageSize;
    if (page > std::numeric_limits<int32_t>::max()) throw EBdxPageManager("Block no is invalid");
    const int32_t offset = int32_t(pos % pageSize);
    const int32_t count = int32_t(std::min<int64_t>(pageSize - offset, end - pos));
    if (Write) {
      FPage->InitPage(int32_t(page));
      FPage->CopyFrom(Buffer, int32_t(pos - start), offset, count);
    } else {
      // A page the site maps already is not loaded again (a stale tile is read again on
      // access), as the data file reads records.
      if (FPage->PageNo() != page) FPage->LoadPage(int32_t(page));
      FPage->CopyTo(offset, Buffer, int32_t(pos - start), count);
    }
    pos += count;
  }
}

void TBdxBlockedBinaryFile::ReadBlock(int32_t BlockNo, uint8_t* Buffer) {
  TransferBlock(BlockNo, Buffer, false);
  if (FEncryption) FEncryption->DecryptBlock(Buffer, FBlockSize);
}

const uint8_t* TBdxBlockedBinaryFile::ReadBlockView(int32_t BlockNo, uint8_t* Buffer) {
  const int64_t pageSize = FStorage->PageSize();
  const int64_t start = int64_t(BlockNo) * FBlockSize;
  const int64_t page = start / pageSize;
  const int64_t offset = start % pageSize;
  if (FEncryption || offset + FBlockSize > pageSize || page > std::numeric_limits<int32_t>::max()) {
    ReadBlock(BlockNo, Buffer);
    return Buffer;
  }
  if (FPage->PageNo() != page) FPage->LoadPage(int32_t(page));
  return FPage->GetAddress(int32_t(offset));
}

void TBdxBlockedBinaryFile::WriteBlock(int32_t BlockNo, const uint8_t* Buffer) {
  // The cipher works on a copy so that the caller's buffer stays plain.
  std::memcpy(FCipherBlock.data(), Buffer, size_t(FBlockSize));
  if (FEncryption) FEncryption->EncryptBlock(FCipherBlock.data(), FBlockSize);
  TransferBlock(BlockNo, FCipherBlock.data(), true);
}

int16_t TBdxBlockedBinaryFile::ReadBlockData(int32_t BlockNo, uint8_t* Buffer) {
  if (!IsOpen() || !BlockSizeUsable() || !IsBlockNo(BlockNo)) return -2;
  try {
    ReadBlock(BlockNo, Buffer);
    return 0;
  } catch (const std::exception&) {
    return -2;
  }
}

void TBdxBlockedBinaryFile::WriteHeader() {
  uint8_t header[kMinBlockSize];
  TqwMemory::WriteInt32(header, 0, FNextBlock);
  TqwMemory::WriteInt32(header, 4, FLastBlock);
  TqwMemory::WriteInt32(header, 8, FBlockSize);
  FHeaderPage->InitPage(0);
  FHeaderPage->CopyFrom(header, 0, 0, kMinBlockSize);
}

void TBdxBlockedBinaryFile::UnloadPages() {
  FPage->UnloadPage();
  FHeaderPage->UnloadPage();
}

int16_t TBdxBlockedBinaryFile::ReadHeader() {
  UnloadPages();
  ForgetFreeList();
  if (FStorage->PageSize() < kMinBlockSize || FStorage->GetPageCount() < 1) return -2;
  FPage->LoadPage(0);
  FNextBlock = FPage->ReadInt32(0);
  FLastBlock = FPage->ReadInt32(4);
  if (!FFixedBlockSize) {
    FBlockSize = FPage->ReadInt32(8);
    if (FBlockSize == 0) FBlockSize = 4096;
  }
  FWorkBlock.clear();
  FTempBlock.clear();
  FCipherBlock.clear();
  if (!BlockSizeUsable()) {
    // No block can be located: every value operation answers the damage error.
    FDamaged = true;
    return 0;
  }
  const int32_t pageSize = PageSizeFor(FBlockSize);
  if (FStorage->PageSize() != pageSize) {
    UnloadPages();
    FStorage->SetPageSize(pageSize);
  }
  // A next block beyond the file, or a last block that the file does not hold, means the
  // header and the file disagree. (Appending after such a last block would also grow the
  // file by the gap.)
  const int32_t fileBlocks = FileBlockCount();
  if (FLastBlock < 0 || FLastBlock > kMaxBlockNo || FLastBlock >= fileBlocks ||
      FNextBlock > fileBlocks) {
    FDamaged = true;
  }
  FWorkBlock.assign(size_t(FBlockSize), 0);
  FTempBlock.assign(size_t(FBlockSize), 0);
  FCipherBlock.assign(size_t(FBlockSize), 0);
  return 0;
}

// ---- life cycle ----

int16_t TBdxBlockedBinaryFile::NewFile() {
  if (!BlockSizeUsable()) return -3;
  try {
    UnloadPages();
    FStorage->SetPageSize(PageSizeFor(FBlockSize));
    FStorage->NewStorage();
    FWorkBlock.assign(size_t(FBlockSize), 0);
    FTempBlock.assign(size_t(FBlockSize), 0);
    FCipherBlock.assign(size_t(FBlockSize), 0);
    FNextBlock = 1;
    FLastBlock = 0;
    FDamaged = false;
    ForgetFreeList();
    TransferBlock(0, FWorkBlock.data(), true);  // a zero header block, plain
    WriteHeader();
    return 0;
  } catch (const std::exception&) {
    Close();
    return -3;
  }
}

int16_t TBdxBlockedBinaryFile::Open(bool ReadOnly, bool Exclusive) {
  try {
    UnloadPages();
    // A fixed block size is known before the header: give it to the storage, which keeps
    // the page size of an earlier opener instead.
    if (FFixedBlockSize) FStorage->SetPageSize(PageSizeFor(FBlockSize));
    FStorage->Open(ReadOnly, Exclusive);
    if (ReadHeader() == 0) return 0;
  } catch (const std::exception&) {
  }
  Close();
  return -2;
}

void TBdxBlockedBinaryFile::Close() {
  UnloadPages();
  if (FStorage->IsOpen()) FStorage->Close();
}

int16_t TBdxBlockedBinaryFile::Flush() {
  if (!IsOpen()) return 0;
  try {
    FStorage->Flush();
    return 0;
  } catch (const std::exception&) {
    return -3;
  }
}

int16_t TBdxBlockedBinaryFile::Undo() {
  if (!IsOpen()) return 0;
  try {
    UnloadPages();
    FStorage->Undo();
    return ReadHeader();
  } catch (const std::exception&) {
    return -2;
  }
}

int16_t TBdxBlockedBinaryFile::Update() {
  if (!IsOpen()) return 0;
  try {
    UnloadPages();
    FStorage->Invalidate();
    return ReadHeader();
  } catch (const std::exception&) {
    return -2;
  }
}

void TBdxBlockedBinaryFile::UpdateDir() {
  if (IsOpen()) FStorage->UpdateDir();
}

int16_t TBdxBlockedBinaryFile::Empty() {
  if (!Writable()) return -3;
  try {
    UnloadPages();
    const int32_t pageSize = FStorage->PageSize();
    FStorage->SetPageCount((FBlockSize + pageSize - 1) / pageSize);
    std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
    TransferBlock(0, FWorkBlock.data(), true);
    FNextBlock = 1;
    FLastBlock = 0;
    FDamaged = false;
    ForgetFreeList();
    WriteHeader();
    return 0;
  } catch (const std::exception&) {
    return -3;
  }
}

void TBdxBlockedBinaryFile::Assign(const TBdxBlockedBinaryFile& Source) {
  FEncryption = Source.FEncryption;
  FFixedBlockSize = Source.FFixedBlockSize;
  FBlockSize = Source.FBlockSize;
  FDamaged = Source.FDamaged;
}

int32_t TBdxBlockedBinaryFile::CopyFrom(TBdxBlockedBinaryFile& Source, int32_t BlockIdx) {
  std::string value;
  int16_t result = Source.ReadString(BlockIdx, value);
  if (result < 0) return result;
  return WriteString(0, value);
}

// ---- allocation and freeing ----

void TBdxBlockedBinaryFile::ForgetFreeList() {
  FFreeListKnown = false;
  FFreeMap.clear();
}

bool TBdxBlockedBinaryFile::IsKnownFree(int32_t BlockNo) const {
  return size_t(BlockNo) < FFreeMap.size() && FFreeMap[size_t(BlockNo)];
}

void TBdxBlockedBinaryFile::SetKnownFree(int32_t BlockNo, bool Free) {
  if (size_t(BlockNo) >= FFreeMap.size()) {
    if (!Free) return;
    FFreeMap.resize(size_t(BlockNo) + 1);
  }
  FFreeMap[size_t(BlockNo)] = Free;
}

int16_t TBdxBlockedBinaryFile::LoadFreeList() {
  if (FFreeListKnown) return 0;
  FFreeMap.assign(size_t(std::max(FLastBlock, 0)) + 1, false);
  for (int32_t n = FNextBlock; IsBlockNo(n);) {
    // A block met twice closes a cycle: handing it out would give it a second owner.
    if (FFreeMap[size_t(n)]) return MarkDamaged();
    FFreeMap[size_t(n)] = true;
    ReadBlock(n, FTempBlock.data());
    const int32_t link = TqwMemory::ReadInt32(FTempBlock.data(), 0);
    if (link < 1 || link > FLastBlock + 1) return MarkDamaged();
    n = link;
  }
  FFreeListKnown = true;
  return 0;
}

int32_t TBdxBlockedBinaryFile::AllocateBlock(uint8_t* Buffer, bool LastBlock) {
  if (FNextBlock > kMaxBlockNo) return -156;
  if (FNextBlock == 0) {
    // The header names itself as a free block: the free list is lost.
    FNextBlock = FLastBlock + 1;
    return MarkDamaged();
  }
  if (FNextBlock < 0 || FNextBlock > FLastBlock) {
    // Empty free list: append. A non-final block links to the block the next allocation
    // will append.
    const int32_t n = FLastBlock + 1;
    if (n > kMaxBlockNo) return -156;
    TqwMemory::WriteInt32(Buffer, 0, LastBlock ? -1 : n + 1);
    WriteBlock(n, Buffer);
    FLastBlock = n;
    FNextBlock = n + 1;
    return n;
  }
  // The whole free list is walked once after the header was read, so that a list that
  // loops or leaves the file is noticed before any of its blocks is handed out; from then
  // on the map follows every allocation and release.
  const int32_t n = FNextBlock;
  if (LoadFreeList() < 0 || !IsKnownFree(n)) {
    FNextBlock = FLastBlock + 1;
    return MarkDamaged();
  }
  ReadBlock(n, FTempBlock.data());
  const int32_t nextFree = TqwMemory::ReadInt32(FTempBlock.data(), 0);
  if (nextFree < 1 || nextFree > FLastBlock + 1) {
    FNextBlock = FLastBlock + 1;
    return MarkDamaged();
  }
  TqwMemory::WriteInt32(Buffer, 0, LastBlock ? -1 : nextFree);
  WriteBlock(n, Buffer);
  SetKnownFree(n, false);
  FNextBlock = nextFree;
  return n;
}

void TBdxBlockedBinaryFile::ReleasePartialChain(const std::vector<int32_t>& Blocks) {
  // The last written block of an unfinished value links to the block the next allocation
  // would have taken, which is the current free-list head (or last + 1): the partial chain
  // already ends in the free list, and only needs to become its head.
  if (Blocks.empty()) return;
  FNextBlock = Blocks.front();
  if (FFreeListKnown) {
    for (int32_t n : Blocks) SetKnownFree(n, true);
  }
  WriteHeader();
}

int32_t TBdxBlockedBinaryFile::FindChainEndByLinks(int32_t FirstBlock,
                                                   std::vector<int32_t>& Blocks) {
  TCycleGuard guard;
  int32_t n = FirstBlock;
  for (;;) {
    if (!guard.Visit(n)) return MarkDamaged();
    Blocks.push_back(n);
    ReadBlock(n, FTempBlock.data());
    const int32_t link = TqwMemory::ReadInt32(FTempBlock.data(), 0);
    if (link == -1) return n;
    if (!IsBlockNo(link)) return MarkDamaged();
    n = link;
  }
}

int16_t TBdxBlockedBinaryFile::FreeChain(int32_t BlockIdx) {
  if (FDamaged) return DamageError();
  if (!Writable()) return -3;
  if (!IsBlockNo(BlockIdx)) return DamageError();
  try {
    std::vector<int32_t> blocks;
    const int32_t end = FVersion >= 5 ? FindChainEndByLinks(BlockIdx, blocks)
                                      : FindChainEndByContent(BlockIdx, blocks);
    if (end < 0) return int16_t(end);
    const bool listEmpty = FNextBlock < 1 || FNextBlock > FLastBlock;
    // An empty free list is known without a walk. Knowing it from here on, the first
    // allocation after many values were freed does not walk the whole list they form
    // (one block read per freed block, all over the file).
    if (listEmpty && !FFreeListKnown) {
      FFreeMap.clear();
      FFreeListKnown = true;
    }
    // A chain that runs into the free list (a value freed twice, or two values sharing
    // blocks) would make the list loop.
    if (FFreeListKnown) {
      for (int32_t n : blocks) {
        if (IsKnownFree(n)) return MarkDamaged();
      }
    }
    ReadBlock(end, FTempBlock.data());
    TqwMemory::WriteInt32(FTempBlock.data(), 0, listEmpty ? FLastBlock + 1 : FNextBlock);
    WriteBlock(end, FTempBlock.data());
    FNextBlock = BlockIdx;
    if (FFreeListKnown) {
      for (int32_t n : blocks) SetKnownFree(n, true);
    }
    WriteHeader();
    return 0;
  } catch (const std::exception&) {
    return -3;
  }
}

}  // namespace brindex
