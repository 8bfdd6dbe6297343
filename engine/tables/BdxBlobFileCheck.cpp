// The store check: a list of every block with its link and content, and the walk over the
// free list and the chains that the records reference, with the findings the table check
// reports under the object name "Memo" or "Blob".
#include <algorithm>

#include "BdxBlobFile.h"
#include "Format.h"
#include "qwMemory.h"

namespace brindex {

namespace {

// A block list item's state is 0 while neither walk has reached it; the free-list walk sets 1 and
// the chain walk sets 2, and the last pass reads 0 as unreached.
constexpr int32_t kStateFree = 1;
constexpr int32_t kStateUsed = 2;

const char* const kCorrupt = "Storage file is corrupt";
const char* const kWrongBlockCount = "Wrong block count";
const char* const kFreelistCycles = "Freelist contains cycles";
const char* const kNonExisting = "Record %d, field %s - Points to non-existing block.";
const char* const kInvalidBlock = "Record %d, field %s - Invalid block in chain.";
const char* const kUnusedInChain = "Record %d, field %s - Chain contains unused block.";
const char* const kUsedTwice = "Record %d, field %s - Block is used twice.";
const char* const kUnusedNotFree = "Unused block not in freelist";
const char* const kReadError = "Read error";

}  // namespace

// Returns -2 when the file is closed, the block size is unusable, the work block has the wrong
// size, or a read throws; in the throw case the list is emptied. Returns 1 when the header's last
// block lies past the file's end, and 0 otherwise. Slot 0 stays default, so block numbers index
// the list directly. FirstFreeBlock is set from FNextBlock even when the call fails.
int16_t TBdxBlockedBinaryFile::CreateBlockList(std::vector<TBdxBlockListItem>& BlockList,
                                               int32_t& CountBlocks, int32_t& FirstFreeBlock) {
  BlockList.clear();
  CountBlocks = 0;
  FirstFreeBlock = FNextBlock;
  if (!IsOpen() || !BlockSizeUsable() || FWorkBlock.size() != size_t(FBlockSize)) return -2;
  try {
    const int32_t fileBlocks = FileBlockCount();
    // Only blocks the file really holds are listed: with 9 blocks after the header and FLastBlock
    // 12, count is 9 and the call returns 1. A negative count becomes 0.
    const int32_t count = std::max(0, std::min(fileBlocks - 1, FLastBlock));
    BlockList.assign(size_t(count) + 1, TBdxBlockListItem{});
    for (int32_t n = 1; n <= count; ++n) {
      ReadBlock(n, FTempBlock.data());
      BlockList[size_t(n)].FLink = TqwMemory::ReadInt32(FTempBlock.data(), 0);
      BlockList[size_t(n)].FContent = DescribeBlock(FTempBlock.data());
    }
    CountBlocks = count;
    return fileBlocks - 1 < FLastBlock ? 1 : 0;
  } catch (const std::exception&) {
    BlockList.clear();
    return -2;
  }
}

// Returns how many findings this call appended, since Findings may already hold entries. Severity
// 2 marks errors and 1 marks the single warning. The free list is walked before the chains so that
// a chain which runs into a free block is caught.
int TBdxBlockedBinaryFile::CheckStore(const std::vector<TBdxValueReference>& References,
                                      std::vector<TBdxStoreFinding>& Findings) {
  const size_t before = Findings.size();
  auto add = [&](int severity, std::string message) {
    Findings.push_back(TBdxStoreFinding{severity, std::move(message)});
  };
  // Damage is reported, but the walks still run.
  if (FDamaged) add(2, kCorrupt);

  std::vector<TBdxBlockListItem> blocks;
  int32_t count = 0;
  int32_t firstFree = 0;
  const int16_t listed = CreateBlockList(blocks, count, firstFree);
  if (listed < 0) {
    add(2, kReadError);
    // Without a block list nothing else can be checked.
    return int(Findings.size() - before);
  }
  if (listed == 1) add(2, kWrongBlockCount);

  // The free list ends at a number outside 1 .. count (normally last + 1).
  for (int32_t n = firstFree; n >= 1 && n <= count;) {
    TBdxBlockListItem& item = blocks[size_t(n)];
    // A block met twice on the free list means a cycle, and the walk stops so that it cannot loop
    // forever.
    if (item.FState == kStateFree) {
      add(2, kFreelistCycles);
      break;
    }
    item.FState = kStateFree;
    n = item.FLink;
  }

  for (size_t index = 0; index < References.size(); ++index) {
    const TBdxValueReference& reference = References[index];
    // A first block of 0 means the field holds no value.
    if (reference.FirstBlock == 0) continue;
    auto report = [&](const char* text) {
      add(2, Format(text, {reference.RecordNo, reference.FieldName}));
    };
    if (reference.FirstBlock < 1 || reference.FirstBlock > count) {
      report(kNonExisting);
      continue;
    }
    // A negative result means the first block's content is invalid. A positive one is the exact
    // chain length, e.g. a blob length of 1000 with 512-byte blocks gives 2. A result of 0 leaves
    // each block's content to decide where the chain ends.
    const int32_t expected = ExpectedChainBlocks(blocks[size_t(reference.FirstBlock)].FContent);
    if (expected < 0) {
      report(kInvalidBlock);
      continue;
    }
    int32_t steps = 0;
    for (int32_t n = reference.FirstBlock;;) {
      TBdxBlockListItem& item = blocks[size_t(n)];
      if (item.FState == kStateFree) {
        report(kUnusedInChain);
        break;
      }
      // States persist across references, so this catches both two records sharing blocks and a
      // chain looping back on itself.
      if (item.FState == kStateUsed) {
        report(kUsedTwice);
        break;
      }
      item.FState = kStateUsed;
      // The owner is the index plus 1, so 0 keeps meaning no owner.
      item.FOwner = int32_t(index + 1);
      ++steps;
      const bool ends = expected > 0 ? steps == expected : ContentEndsChain(item.FContent);
      if (ends) {
        // From level 5 on chains are freed by their links, so the end must say -1.
        if (FVersion >= 5 && item.FLink != -1) report(kInvalidBlock);
        break;
      }
      // A link outside 1 .. count cannot be followed, even when it points past the listed range.
      if (item.FLink < 1 || item.FLink > count) {
        report(kInvalidBlock);
        break;
      }
      n = item.FLink;
    }
  }

  // Only the first block reached by neither walk is reported, as a warning.
  for (int32_t n = 1; n <= count; ++n) {
    if (blocks[size_t(n)].FState == 0) {
      add(1, kUnusedNotFree);
      break;
    }
  }
  return int(Findings.size() - before);
}

}  // namespace brindex
