// Values in the stores: memo texts with their terminator and line-break rules, blobs with
// their length and type tag, and wide memos as blobs of UTF-16 code units. The block
// layout is documented in BdxBlobFile.cpp.
#include <algorithm>
#include <cstring>
#include <limits>

#include "BdxBlobFile.h"
#include "qwMemory.h"

namespace brindex {

namespace {

constexpr uint8_t kTerminator = 0;
constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
// Memo links carry the block number in their low 28 bits.
constexpr int32_t kLinkMask = 0x0FFFFFFF;

// The length of the text in a memo payload: up to the first 0 or 26, else all of it.
// Ends the writing of a value when a block cannot be allocated.
struct TAllocationFailure {
  int32_t Code;
};

int32_t TextLength(const uint8_t* payload, int32_t size) {
  // Two library scans beat one loop testing two bytes: the text rarely holds a 26, and
  // the second scan only covers the bytes before the first 0.
  const void* zero = std::memchr(payload, kTerminator, size_t(size));
  const int32_t end = zero ? int32_t(static_cast<const uint8_t*>(zero) - payload) : size;
  const void* ctrlZ = std::memchr(payload, kCtrlZ, size_t(end));
  return ctrlZ ? int32_t(static_cast<const uint8_t*>(ctrlZ) - payload) : end;
}

// The length of the run of bytes before the first CR or LF (all of them when none).
int32_t PlainRunLength(const uint8_t* bytes, int32_t size) {
  const void* cr = std::memchr(bytes, kCR, size_t(size));
  const int32_t end = cr ? int32_t(static_cast<const uint8_t*>(cr) - bytes) : size;
  const void* lf = std::memchr(bytes, kLF, size_t(end));
  return lf ? int32_t(static_cast<const uint8_t*>(lf) - bytes) : end;
}

}  // namespace

// ---- memo store ----

TBdxMemoFile::TBdxMemoFile(std::unique_ptr<TBdxClientStorage> Storage)
    : TBdxBlockedBinaryFile(std::move(Storage), true, kMemoBlockSize) {}

template <class TakeBytes>
int16_t TBdxMemoFile::WalkText(int32_t BlockIdx, TakeBytes&& Take) {
  if (BlockIdx == 0) return 0;
  if (!IsOpen()) return -2;
  if (!BlockSizeUsable() || !IsBlockNo(BlockIdx)) return DamageError();
  const int32_t payloadSize = FBlockSize - 4;
  try {
    TCycleGuard guard;
    int32_t n = BlockIdx;
    for (;;) {
      if (!guard.Visit(n)) return MarkDamaged();
      // Take reads no other page of this file, so the block may stay in its page.
      const uint8_t* block = ReadBlockView(n, FWorkBlock.data());
      const uint8_t* payload = block + 4;
      const int32_t length = TextLength(payload, payloadSize);
      if (!Take(payload, length)) return 0;
      if (length < payloadSize) return 0;
      const int32_t link = TqwMemory::ReadInt32(block, 0) & kLinkMask;
      if (!IsBlockNo(link)) return MarkDamaged();
      n = link;
    }
  } catch (const std::exception&) {
    return -2;
  }
}

int16_t TBdxMemoFile::ReadMemo(int32_t BlockIdx, std::string& Memo, int32_t MaxLen,
                               bool SupressCrLf) {
  Memo.clear();
  const size_t limit = MaxLen < 0 ? std::numeric_limits<size_t>::max() : size_t(MaxLen);
  return WalkText(BlockIdx, [&](const uint8_t* bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      if (Memo.size() >= limit) return false;
      // Bytes other than CR and LF are taken as they are: append them as one run.
      const int32_t run = PlainRunLength(bytes + i, length - i);
      if (run > 0) {
        const size_t take = std::min(size_t(run), limit - Memo.size());
        Memo.append(reinterpret_cast<const char*>(bytes + i), take);
        if (take < size_t(run)) return false;
        i += run;
        if (i == length) break;
        if (Memo.size() >= limit) return false;
      }
      // Here bytes[i] is a CR or an LF.
      if (bytes[i] == kCR && !SupressCrLf) {
        if (limit - Memo.size() < 2) return false;  // a cut line break is dropped whole
        Memo += "\r\n";
      } else {
        Memo += ' ';
      }
    }
    return Memo.size() < limit;
  });
}

int16_t TBdxMemoFile::ReadString(int32_t BlockIdx, std::string& S) {
  return ReadMemo(BlockIdx, S, -1, false);
}

int32_t TBdxMemoFile::CalcMemoLength(int32_t BlockIdx) {
  int64_t total = 0;
  int16_t result = WalkText(BlockIdx, [&](const uint8_t* bytes, int32_t length) {
    total += length + std::count(bytes, bytes + length, kCR);
    return true;
  });
  if (result < 0) return result;
  return int32_t(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

int32_t TBdxMemoFile::WriteString(int32_t BlockIdx, const std::string& S) {
  if (FDamaged) return DamageError();
  if (!Writable()) return -3;
  if (BlockIdx > 0) {
    int16_t freed = FreeChain(BlockIdx);
    if (freed < 0) return freed;
  }
  if (S.empty()) return 0;
  int32_t first = 0;
  std::vector<int32_t> written;  // blocks of this value so far, in chain order
  try {
    uint8_t* block = FWorkBlock.data();
    int32_t pos = 4;
    auto allocate = [&](bool last) {
      int32_t n = AllocateBlock(block, last);
      if (n < 0) throw TAllocationFailure{n};
      if (first == 0) first = n;
      written.push_back(n);
      pos = 4;
    };
    const uint8_t* text = reinterpret_cast<const uint8_t*>(S.data());
    const size_t size = S.size();
    for (size_t i = 0; i < size;) {
      // Bytes other than CR and LF go in as they are: a run of them, as far as the block
      // has room, in one copy.
      const int32_t room = int32_t(std::min(size - i, size_t(FBlockSize - pos)));
      const int32_t run = PlainRunLength(text + i, room);
      std::memcpy(block + pos, text + i, size_t(run));
      pos += run;
      i += size_t(run);
      if (run == room) {
        if (pos == FBlockSize) allocate(false);
        continue;
      }
      // Here text[i] is a CR or an LF: both become one CR, and so does CR LF.
      if (text[i] == kCR && i + 1 < size && text[i + 1] == kLF) ++i;
      ++i;
      block[pos++] = kCR;
      if (pos == FBlockSize) allocate(false);
    }
    block[pos++] = kTerminator;
    std::fill(block + pos, block + FBlockSize, 0);
    allocate(true);
    WriteHeader();
    return first;
  } catch (const TAllocationFailure& failure) {
    if (failure.Code == -156) ReleasePartialChain(written);
    try {
      WriteHeader();
    } catch (const std::exception&) {
    }
    return failure.Code;
  } catch (const std::exception&) {
    return -3;
  }
}

int32_t TBdxMemoFile::FindChainEndByContent(int32_t FirstBlock, std::vector<int32_t>& Blocks) {
  const int32_t payloadSize = FBlockSize - 4;
  TCycleGuard guard;
  int32_t n = FirstBlock;
  for (;;) {
    if (!guard.Visit(n)) return MarkDamaged();
    Blocks.push_back(n);
    ReadBlock(n, FTempBlock.data());
    if (TextLength(FTempBlock.data() + 4, payloadSize) < payloadSize) return n;
    const int32_t link = TqwMemory::ReadInt32(FTempBlock.data(), 0);
    if (!IsBlockNo(link)) return MarkDamaged();
    n = link;
  }
}

int32_t TBdxMemoFile::DescribeBlock(const uint8_t* Block) {
  return TextLength(Block + 4, FBlockSize - 4) < FBlockSize - 4 ? 1 : 0;
}

int16_t TBdxMemoFile::Check() {
  if (!IsOpen()) return -2;
  if (FDamaged) return DamageError();
  if (!BlockSizeUsable()) return MarkDamaged();
  try {
    return LoadFreeList();
  } catch (const std::exception&) {
    return MarkDamaged();
  }
}

// ---- blob store ----

TBdxBlobFile::TBdxBlobFile(std::unique_ptr<TBdxClientStorage> Storage, int32_t BlockSize)
    : TBdxBlockedBinaryFile(std::move(Storage), false, BlockSize) {}

int64_t TBdxBlobFile::BlocksFor(int64_t Length) const {
  const int64_t first = FBlockSize - 8;
  if (Length <= first) return 1;
  const int64_t later = FBlockSize - 4;
  return 1 + (Length - first + later - 1) / later;
}

int32_t TBdxBlobFile::ReadLength(int32_t BlockIdx) {
  ReadBlock(BlockIdx, FWorkBlock.data());
  const int32_t length = TqwMemory::ReadInt32(FWorkBlock.data(), 4);
  // A length needs as many blocks as it says; more than the file holds is damage, and
  // must not turn into a huge allocation.
  if (length < 0 || BlocksFor(length) > std::min(FLastBlock, FileBlockCount() - 1)) {
    return MarkDamaged();
  }
  return length;
}

int32_t TBdxBlobFile::CalcBlobLength(int32_t BlockIdx) {
  if (BlockIdx == 0) return 0;
  if (!IsOpen()) return -2;
  if (!BlockSizeUsable() || !IsBlockNo(BlockIdx)) return DamageError();
  try {
    return ReadLength(BlockIdx);
  } catch (const std::exception&) {
    return MarkDamaged();
  }
}

int32_t TBdxBlobFile::ReadBlobType(int32_t BlockIdx) {
  int32_t length = CalcBlobLength(BlockIdx);
  if (length < 2) return length < 0 ? length : 0;
  return TqwMemory::ReadUInt16(FWorkBlock.data(), 8);
}

int16_t TBdxBlobFile::ReadString(int32_t BlockIdx, std::string& S) {
  S.clear();
  if (BlockIdx == 0) return 0;
  if (!IsOpen()) return -2;
  if (!BlockSizeUsable() || !IsBlockNo(BlockIdx)) return DamageError();
  try {
    const int32_t length = ReadLength(BlockIdx);
    if (length < 0) return int16_t(length);
    S.resize(size_t(length));
    size_t copied = std::min<size_t>(size_t(length), size_t(FBlockSize - 8));
    std::memcpy(S.data(), FWorkBlock.data() + 8, copied);
    TCycleGuard guard;
    guard.Visit(BlockIdx);
    while (copied < size_t(length)) {
      const int32_t link = TqwMemory::ReadInt32(FWorkBlock.data(), 0);
      if (!IsBlockNo(link) || !guard.Visit(link)) {
        S.clear();
        return MarkDamaged();
      }
      ReadBlock(link, FWorkBlock.data());
      const size_t count = std::min<size_t>(size_t(length) - copied, size_t(FBlockSize - 4));
      std::memcpy(S.data() + copied, FWorkBlock.data() + 4, count);
      copied += count;
    }
    return 0;
  } catch (const std::exception&) {
    S.clear();
    return MarkDamaged();
  }
}

int32_t TBdxBlobFile::WriteData(int32_t BlockIdx, const void* Data, size_t Size) {
  if (FDamaged) return DamageError();
  if (!Writable()) return -3;
  if (Size > size_t(std::numeric_limits<int32_t>::max())) return -156;
  if (BlockIdx > 0) {
    int16_t freed = FreeChain(BlockIdx);
    if (freed < 0) return freed;
  }
  if (Size == 0) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  int32_t first = 0;
  std::vector<int32_t> written;  // blocks of this value so far, in chain order
  try {
    uint8_t* block = FWorkBlock.data();
    auto allocate = [&](bool last) {
      int32_t n = AllocateBlock(block, last);
      if (n < 0) throw TAllocationFailure{n};
      if (first == 0) first = n;
      written.push_back(n);
    };
    TqwMemory::WriteInt32(block, 4, int32_t(Size));
    size_t pos = 8;
    size_t done = 0;
    for (;;) {
      const size_t count = std::min(size_t(FBlockSize) - pos, Size - done);
      std::memcpy(block + pos, bytes + done, count);
      pos += count;
      done += count;
      if (done == Size) break;
      allocate(false);
      pos = 4;
    }
    std::fill(block + pos, block + FBlockSize, 0);
    allocate(true);
    WriteHeader();
    return first;
  } catch (const TAllocationFailure& failure) {
    if (failure.Code == -156) ReleasePartialChain(written);
    try {
      WriteHeader();
    } catch (const std::exception&) {
    }
    return failure.Code;
  } catch (const std::exception&) {
    return -3;
  }
}

int32_t TBdxBlobFile::WriteString(int32_t BlockIdx, const std::string& S) {
  return WriteData(BlockIdx, S.data(), S.size());
}

int32_t TBdxBlobFile::WriteWideString(int32_t BlockIdx, const std::u16string& S) {
  std::string bytes(S.size() * 2, '\0');
  for (size_t i = 0; i < S.size(); ++i) TqwMemory::WriteUInt16(bytes.data(), 2 * i, S[i]);
  return WriteData(BlockIdx, bytes.data(), bytes.size());
}

int16_t TBdxBlobFile::ReadWideString(int32_t BlockIdx, std::u16string& S) {
  std::string bytes;
  int16_t result = ReadString(BlockIdx, bytes);
  if (result < 0) {
    S = kErrorText;
    return result;
  }
  S.resize(bytes.size() / 2);
  for (size_t i = 0; i < S.size(); ++i) S[i] = TqwMemory::ReadUInt16(bytes.data(), 2 * i);
  return 0;
}

int32_t TBdxBlobFile::FindChainEndByContent(int32_t FirstBlock, std::vector<int32_t>& Blocks) {
  const int32_t length = ReadLength(FirstBlock);
  if (length < 0) return length;
  int64_t remaining = BlocksFor(length) - 1;
  TCycleGuard guard;
  guard.Visit(FirstBlock);
  Blocks.push_back(FirstBlock);
  int32_t n = FirstBlock;
  while (remaining-- > 0) {
    const int32_t link = TqwMemory::ReadInt32(FWorkBlock.data(), 0);
    if (!IsBlockNo(link) || !guard.Visit(link)) return MarkDamaged();
    n = link;
    Blocks.push_back(n);
    ReadBlock(n, FWorkBlock.data());
  }
  return n;
}

int32_t TBdxBlobFile::DescribeBlock(const uint8_t* Block) {
  return TqwMemory::ReadInt32(Block, 4);
}

int32_t TBdxBlobFile::ExpectedChainBlocks(int32_t FirstContent) {
  if (FirstContent < 0) return -1;
  return int32_t(std::min<int64_t>(BlocksFor(FirstContent), std::numeric_limits<int32_t>::max()));
}

}  // namespace brindex
