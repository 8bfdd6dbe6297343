// Shared pieces of the tree tests: a storage in a temporary directory and items made of
// a record number and an integer key, ordered by key and then by record number.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "BdxPageMan.h"
#include "BdxTreeBase.h"
#include "TempDir.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex::testing {

// Item layout: record number (32-bit) at 0, key (32-bit, signed) at 4, zeros behind.
class IntItemComparer : public TBdxItemComparer {
 public:
  int Compare(const uint8_t* X, int32_t XSize, const uint8_t* Y, int32_t YSize) override {
    ++FCalls;
    if (XSize < 8 || YSize < 8) return XSize - YSize;
    int32_t kx = TqwMemory::ReadInt32(X, 4), ky = TqwMemory::ReadInt32(Y, 4);
    if (kx != ky) return kx < ky ? -1 : 1;
    int32_t rx = TqwMemory::ReadInt32(X, 0), ry = TqwMemory::ReadInt32(Y, 0);
    return rx < ry ? -1 : (rx > ry ? 1 : 0);
  }
  int64_t FCalls = 0;
};

inline std::vector<uint8_t> MakeItem(int32_t Key, int32_t RecordNo, int32_t Size) {
  std::vector<uint8_t> item(size_t(Size), 0);
  TqwMemory::WriteInt32(item.data(), 0, RecordNo);
  TqwMemory::WriteInt32(item.data(), 4, Key);
  return item;
}

inline int32_t KeyOf(const std::vector<uint8_t>& Item) {
  return TqwMemory::ReadInt32(Item.data(), 4);
}
inline int32_t RecordOf(const std::vector<uint8_t>& Item) {
  return TqwMemory::ReadInt32(Item.data(), 0);
}

// A page manager, an OS file system in a temporary directory, and client storages on it.
class StorageFixture {
 public:
  StorageFixture() : FFileSystem(Utf8ToUtf16(FDir.Path().string())) {
    FManager.RegisterClient(1, 40960);
  }

  std::unique_ptr<TBdxClientStorage> Create(const std::u16string& Name, int32_t PageSize = 4096) {
    auto storage = std::make_unique<TBdxClientStorage>(FManager, FFileSystem, 1);
    storage->FName = Name;
    storage->SetPageSize(PageSize);
    storage->NewStorage();
    return storage;
  }

  std::unique_ptr<TBdxClientStorage> Open(const std::u16string& Name, int32_t PageSize = 4096) {
    auto storage = std::make_unique<TBdxClientStorage>(FManager, FFileSystem, 1);
    storage->FName = Name;
    storage->SetPageSize(PageSize);
    storage->Open(false, false);
    return storage;
  }

  TempDir FDir;
  TqwOSFileSystem FFileSystem;
  TBdxPageManager FManager;
};

// Every item of a tree in order through FindFirst and FindNext.
inline std::vector<std::vector<uint8_t>> WalkForward(TBdxTreeBase& Tree, int32_t ItemSize) {
  std::vector<std::vector<uint8_t>> items;
  std::vector<uint8_t> item(static_cast<size_t>(ItemSize)), next(static_cast<size_t>(ItemSize));
  if (Tree.FindFirst(item.data(), ItemSize) != kTreeFound) return items;
  items.push_back(item);
  while (Tree.FindNext(item.data(), ItemSize, next.data(), ItemSize) == kTreeFound) {
    items.push_back(next);
    item = next;
  }
  return items;
}

// Every item in reverse order through FindLast and FindPrev.
inline std::vector<std::vector<uint8_t>> WalkBackward(TBdxTreeBase& Tree, int32_t ItemSize) {
  std::vector<std::vector<uint8_t>> items;
  std::vector<uint8_t> item(static_cast<size_t>(ItemSize)), prev(static_cast<size_t>(ItemSize));
  if (Tree.FindLast(item.data(), ItemSize) != kTreeFound) return items;
  items.push_back(item);
  while (Tree.FindPrev(item.data(), ItemSize, prev.data(), ItemSize) == kTreeFound) {
    items.push_back(prev);
    item = prev;
  }
  return items;
}

// The tree's check finds Items (key, record number) in order and nothing out of order,
// and both walks give them.
template <class TItems>
void ExpectItems(TBdxTreeBase& Tree, const TItems& Items, int32_t ItemSize) {
  int32_t count = 0, wrong = 0;
  Tree.Check(count, wrong);
  ASSERT_EQ(count, int32_t(Items.size()));
  ASSERT_EQ(wrong, 0);
  auto forward = WalkForward(Tree, ItemSize);
  ASSERT_EQ(forward.size(), Items.size());
  size_t i = 0;
  for (auto [key, recordNo] : Items) {
    ASSERT_EQ(KeyOf(forward[i]), key);
    ASSERT_EQ(RecordOf(forward[i]), recordNo);
    ++i;
  }
  auto backward = WalkBackward(Tree, ItemSize);
  std::reverse(backward.begin(), backward.end());
  ASSERT_EQ(backward, forward);
}

// Count times: deletes a random item of the tree and of Items, and inserts an item of a
// random key up to MaxKey under the next record number.
inline void ReplaceRandomItems(TBdxTreeBase& Tree,
                               std::multiset<std::pair<int32_t, int32_t>>& Items, int32_t ItemSize,
                               int Count, int32_t MaxKey, int32_t& NextRecord,
                               std::mt19937& Random) {
  for (int i = 0; i < Count && !Items.empty(); ++i) {
    auto it = std::next(Items.begin(), long(Random() % Items.size()));
    auto gone = MakeItem(it->first, it->second, ItemSize);
    ASSERT_TRUE(Tree.Delete(gone.data(), ItemSize));
    Items.erase(it);
    const int32_t key = int32_t(Random() % uint32_t(MaxKey));
    auto item = MakeItem(key, NextRecord, ItemSize);
    ASSERT_TRUE(Tree.Insert(item.data(), ItemSize));
    Items.emplace(key, NextRecord++);
  }
}

// Probes as a join makes them: keys that mostly ascend (each hit read on by one step),
// now and then a jump back or far ahead. FindNear must give what Find gives, the first
// item not less than the probe, for every probe. Returns FindNear's and the steps'
// comparisons per probe.
inline double ExpectFindNearAsFind(TBdxTreeBase& Tree, IntItemComparer& Comparer,
                                   const std::multiset<std::pair<int32_t, int32_t>>& Items,
                                   int32_t ItemSize, int32_t MaxKey, std::mt19937& Random,
                                   int Probes) {
  std::vector<uint8_t> found(static_cast<size_t>(ItemSize)), next(found), expected(found);
  int32_t key = -1;
  const int64_t callsBefore = Comparer.FCalls;
  for (int probe = 0; probe < Probes; ++probe) {
    const unsigned what = Random() % 20;
    if (what == 0) {
      key = int32_t(Random() % uint32_t(MaxKey + 3)) - 1;
    } else {
      key += int32_t(Random() % 3);
    }
    // Mostly the least entry of a key (record number 0), sometimes one inside its run.
    const int32_t recordNo = what == 1 ? int32_t(Random() % 50) : 0;
    auto sought = MakeItem(key, recordNo, ItemSize);
    auto it = Items.lower_bound({key, recordNo});
    const int64_t calls = Comparer.FCalls;
    const int result = Tree.FindNear(sought.data(), ItemSize, found.data(), ItemSize);
    const int64_t nearCalls = Comparer.FCalls - calls;
    const int expectedResult = Tree.Find(sought.data(), ItemSize, expected.data(), ItemSize);
    Comparer.FCalls = calls + nearCalls;  // count FindNear's comparisons only
    EXPECT_EQ(result, expectedResult) << "probe " << probe << " key " << key;
    if (it == Items.end()) {
      EXPECT_EQ(result, kTreeNone) << "probe " << probe << " key " << key;
      continue;
    }
    EXPECT_EQ(result, kTreeFound) << "probe " << probe << " key " << key;
    if (result != kTreeFound) return 0;
    EXPECT_EQ(std::make_pair(KeyOf(found), RecordOf(found)), *it) << "probe " << probe;
    // The join reads on from the hit.
    const int step = Tree.FindNext(found.data(), ItemSize, next.data(), ItemSize);
    if (std::next(it) == Items.end()) {
      EXPECT_EQ(step, kTreeNone);
    } else {
      EXPECT_EQ(std::make_pair(KeyOf(next), RecordOf(next)), *std::next(it));
    }
  }
  return double(Comparer.FCalls - callsBefore) / Probes;
}

}  // namespace brindex::testing
