// The shared parts of the index trees: copying found items out, bulk insertion, item
// replacement and the corruption error.
#include "BdxTreeBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qwText.h"

namespace brindex {

// Copies min(ItemSize, DestSize) bytes and zeroes the rest of Dest: a 6-byte item copied into a
// 10-byte buffer leaves bytes 6 to 9 as zeros. A null Dest or a size of zero or less leaves
// everything untouched.
void TBdxTreeBase::CopyOut(const uint8_t* Item, int32_t ItemSize, uint8_t* Dest, int32_t DestSize) {
  if (!Dest || DestSize <= 0) return;
  int32_t n = std::min(ItemSize, DestSize);
  if (n > 0) std::memcpy(Dest, Item, size_t(n));
  if (n < DestSize) std::memset(Dest + n, 0, size_t(DestSize - n));
}

// One buffer of ItemSize bytes (empty for a negative size) is reused for every item, and items
// that Insert rejects as already present are not counted.
int32_t TBdxTreeBase::BulkInsert(TBdxItemSource& Source, int32_t ItemSize) {
  std::vector<uint8_t> item(size_t(std::max(ItemSize, 0)));
  int32_t inserted = 0;
  while (Source.NextItem(item.data(), ItemSize)) {
    if (Insert(item.data(), ItemSize)) ++inserted;
  }
  return inserted;
}

// The result of Insert is not checked, because the caller guarantees that NewItem is absent.
bool TBdxTreeBase::Replace(const uint8_t* Item, const uint8_t* NewItem, int32_t ItemSize) {
  if (!Delete(Item, ItemSize)) return false;
  Insert(NewItem, ItemSize);
  return true;
}

// Builds the message as What, then " in ", then the storage name in quotes.
void RaiseTreeCorrupt(const TBdxClientStorage& Storage, const char* What) {
  throw EBdxTreeCorrupt(std::string(What) + " in \"" + Utf16ToUtf8(Storage.FName) + "\"");
}

}  // namespace brindex
