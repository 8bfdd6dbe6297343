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

  // A second client of an open storage, as another session of the process has it: it
  // shares the storage's cached pages.
  std::unique_ptr<TBdxClientStorage> Sibling(TBdxClientStorage& Storage) {
    auto sibling = Storage.CreateSibling();
    sibling->FName = Storage.FName;
    sibling->Open(false, false);
    return sibling;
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

// Walks Walker forward and backward while entries come and go between the steps, mostly
// through Changer, a tree on another client of the same storage (as another session of the
// process has it), now and then through Walker itself. The changes cluster around the
// walk's position and come in phases of growth and shrinking, so that the leaf under the
// walk splits, merges and is freed, and the tree grows and loses levels. Neither tree is
// opened again: each sees the other's changes in the pages they share. Every step must
// give the oracle's neighbour, or "absent" when the entry stepped from was deleted.
inline void ExpectStepsAcrossChanges(TBdxTreeBase& Walker, TBdxTreeBase& Changer, int32_t ItemSize,
                                     uint32_t Seed, int Steps) {
  constexpr int32_t kMaxKey = 3000;
  std::mt19937 random(Seed);
  std::multiset<std::pair<int32_t, int32_t>> oracle;
  int32_t nextRecord = 1;
  auto insert = [&](TBdxTreeBase& Tree, int32_t Key) {
    auto item = MakeItem(Key, nextRecord, ItemSize);
    ASSERT_TRUE(Tree.Insert(item.data(), ItemSize));
    oracle.emplace(Key, nextRecord++);
  };
  auto remove = [&](TBdxTreeBase& Tree, std::multiset<std::pair<int32_t, int32_t>>::iterator It) {
    auto item = MakeItem(It->first, It->second, ItemSize);
    ASSERT_TRUE(Tree.Delete(item.data(), ItemSize));
    oracle.erase(It);
  };
  for (int i = 0; i < 1500; ++i) {
    ASSERT_NO_FATAL_FAILURE(insert(Changer, int32_t(random() % kMaxKey)));
  }
  std::vector<uint8_t> at, out(static_cast<size_t>(ItemSize));
  std::pair<int32_t, int32_t> atEntry;
  bool positioned = false;
  for (int step = 0; step < Steps; ++step) {
    SCOPED_TRACE(step);
    const bool growing = (step / 2000) % 2 == 0;
    const unsigned what = random() % 100;
    if (what < 25) {
      TBdxTreeBase& tree = random() % 5 == 0 ? Walker : Changer;
      // Around the position or in the leaves before it, which then absorb its leaf.
      const int32_t centre =
          positioned ? atEntry.first - int32_t(random() % 40) : int32_t(random() % kMaxKey);
      for (unsigned n = 1 + random() % 10; n > 0; --n) {
        const int32_t key = centre - 12 + int32_t(random() % 25);
        if (growing ? random() % 3 != 0 : random() % 3 == 0) {
          ASSERT_NO_FATAL_FAILURE(insert(tree, key));
          continue;
        }
        auto it =
            positioned && random() % 10 == 0 ? oracle.find(atEntry) : oracle.lower_bound({key, 0});
        if (it == oracle.end()) it = oracle.begin();
        if (it != oracle.end()) {
          ASSERT_NO_FATAL_FAILURE(remove(tree, it));
        }
      }
    } else if (!positioned) {
      const bool last = random() % 2 == 0;
      const int result =
          last ? Walker.FindLast(out.data(), ItemSize) : Walker.FindFirst(out.data(), ItemSize);
      ASSERT_EQ(result, oracle.empty() ? kTreeNone : kTreeFound);
      if (oracle.empty()) continue;
      atEntry = last ? *oracle.rbegin() : *oracle.begin();
      ASSERT_EQ(std::make_pair(KeyOf(out), RecordOf(out)), atEntry);
      at = out;
      positioned = true;
    } else {
      const bool forward = random() % 3 != 0;
      const int result = forward ? Walker.FindNext(at.data(), ItemSize, out.data(), ItemSize)
                                 : Walker.FindPrev(at.data(), ItemSize, out.data(), ItemSize);
      auto it = oracle.find(atEntry);
      if (it == oracle.end()) {
        ASSERT_EQ(result, oracle.empty() ? kTreeNone : kTreeAbsent);
        positioned = false;
        continue;
      }
      if (forward) {
        ++it;
      } else {
        it = it == oracle.begin() ? oracle.end() : std::prev(it);
      }
      if (it == oracle.end()) {
        ASSERT_EQ(result, kTreeNone);
        positioned = false;
        continue;
      }
      ASSERT_EQ(result, kTreeFound);
      ASSERT_EQ(std::make_pair(KeyOf(out), RecordOf(out)), *it);
      at = out;
      atEntry = *it;
    }
  }
  ExpectItems(Walker, oracle, ItemSize);
}

}  // namespace brindex::testing
