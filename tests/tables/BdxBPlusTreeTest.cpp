// The B+ tree: splits at the byte middle and the leaf chain, equal keys, deletion down to
// an empty tree, merges and the free-page list, navigation, reopening, corrupt pages,
// replacement in place or by moving, and randomised runs against std::multiset.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "BdxBPlusTree.h"
#include "TreeTestSupport.h"

namespace brindex {
namespace {

using testing::ExpectFindNearAsFind;
using testing::ExpectItems;
using testing::ExpectStepsAcrossChanges;
using testing::IntItemComparer;
using testing::KeyOf;
using testing::MakeItem;
using testing::RecordOf;
using testing::ReplaceRandomItems;
using testing::StorageFixture;
using testing::WalkBackward;
using testing::WalkForward;

class BPlusTreeTest : public ::testing::Test {
 protected:
  void MakeTree(int32_t pageSize, int32_t itemSize) {
    FItemSize = itemSize;
    FStorage = FFixture.Create(u"tree.bdxi");
    FTree = std::make_unique<TBdxBPlusTree>(*FStorage, FComparer, 6, 6);
    FTree->New(pageSize);
  }
  bool Insert(int32_t key, int32_t recordNo) {
    auto item = MakeItem(key, recordNo, FItemSize);
    return FTree->Insert(item.data(), FItemSize);
  }
  bool Delete(int32_t key, int32_t recordNo) {
    auto item = MakeItem(key, recordNo, FItemSize);
    return FTree->Delete(item.data(), FItemSize);
  }
  // Leaf page numbers in chain order with their item counts.
  std::vector<std::pair<int32_t, int32_t>> LeafChain() {
    std::vector<std::pair<int32_t, int32_t>> chain;
    auto site = FStorage->CreatePageSite();
    int32_t pageNo = FirstLeaf();
    while (pageNo != 0 && chain.size() < 100000) {
      site->LoadPage(pageNo);
      int32_t count = uint16_t(site->ReadInt16(site->PageSize() - 2));
      chain.emplace_back(pageNo, count);
      pageNo = site->ReadInt32(4);
    }
    return chain;
  }
  int32_t FirstLeaf() {
    auto site = FStorage->CreatePageSite();
    int32_t pageNo = FTree->RootPage();
    for (int32_t level = 0; level < FTree->Height() - 1; ++level) {
      site->LoadPage(pageNo);
      pageNo = site->ReadInt32(0);
    }
    return pageNo;
  }

  StorageFixture FFixture;
  IntItemComparer FComparer;
  std::unique_ptr<TBdxClientStorage> FStorage;
  std::unique_ptr<TBdxBPlusTree> FTree;
  int32_t FItemSize = 0;
};

TEST_F(BPlusTreeTest, AnEmptyTreeAnswersNoneAndTheFirstItemMakesALeafRoot) {
  MakeTree(4096, 16);
  std::vector<uint8_t> out(16);
  auto probe = MakeItem(1, 1, 16);
  EXPECT_EQ(FTree->FindFirst(out.data(), 16), kTreeNone);
  EXPECT_EQ(FTree->FindLast(out.data(), 16), kTreeNone);
  EXPECT_EQ(FTree->Find(probe.data(), 16, out.data(), 16), kTreeNone);
  EXPECT_EQ(FTree->FindNext(probe.data(), 16, out.data(), 16), kTreeNone);
  EXPECT_EQ(FTree->GetSize(), 1);

  ASSERT_TRUE(Insert(7, 1));
  EXPECT_EQ(FTree->Height(), 1);
  EXPECT_EQ(FTree->RootPage(), 1);
  EXPECT_EQ(FTree->GetSize(), 2);
  EXPECT_EQ(FTree->GetItemCount(), 1);
  EXPECT_FALSE(Insert(7, 1)) << "the same entry twice";
}

// Loading in key order splits each full leaf at the byte middle: the lexicon's shape of
// a root at page 2 over leaves 1, 3, 4, ... each holding about half its capacity.
TEST_F(BPlusTreeTest, SortedLoadLeavesHalfFullLeavesChainedUnderOneRoot) {
  MakeTree(16384, 256);
  for (int32_t i = 1; i <= 1525; ++i) ASSERT_TRUE(Insert(i, i));
  EXPECT_EQ(FTree->Height(), 2);
  EXPECT_EQ(FTree->RootPage(), 2);
  EXPECT_EQ(FTree->GetSize(), 51);
  auto chain = LeafChain();
  ASSERT_EQ(chain.size(), 49u);
  EXPECT_EQ(chain[0].first, 1);
  for (size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i].first, int32_t(i) + 2);
  for (size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(chain[i].second, 31) << i;
  EXPECT_EQ(chain.back().second, 37);
  // The root holds one separator per leaf after the first, 256 + 4 bytes each.
  auto root = FStorage->ReadPage(2);
  EXPECT_EQ(uint16_t(root->ReadInt16(16384 - 2)), 48);
  EXPECT_EQ(uint16_t(root->ReadInt16(16384 - 4)), 4 + 260);

  int32_t count = 0, wrong = 0;
  FTree->Check(count, wrong);
  EXPECT_EQ(count, 1525);
  EXPECT_EQ(wrong, 0);
}

// Items yielded in turn by a list, as the index build's sorter yields them.
class ListSource : public TBdxItemSource {
 public:
  explicit ListSource(std::vector<std::vector<uint8_t>> Items) : FItems(std::move(Items)) {}
  bool NextItem(uint8_t* Item, int32_t ItemSize) override {
    if (FNext == FItems.size()) return false;
    std::copy_n(FItems[FNext++].begin(), ItemSize, Item);
    return true;
  }

 private:
  std::vector<std::vector<uint8_t>> FItems;
  size_t FNext = 0;
};

// The page-by-page load of an empty tree: full leaves (nine items of 100 bytes in a
// 1024-byte page) and four levels of inner pages (ten children each) over 20000 items;
// the tree then takes insertions and deletions as usual.
TEST_F(BPlusTreeTest, LoadSortedFillsLeavesAndBuildsTheLevelsAbove) {
  MakeTree(1024, 100);
  std::vector<std::vector<uint8_t>> items;
  for (int32_t i = 1; i <= 20000; ++i) {
    items.push_back(MakeItem(2 * i, i, 100));
    if (i == 500) items.push_back(items.back());  // an equal neighbour is dropped
  }
  ListSource source(items);
  ASSERT_EQ(FTree->LoadSorted(source, 100), 20000);
  EXPECT_EQ(FTree->GetItemCount(), 20000);
  EXPECT_EQ(FTree->Height(), 5);  // 2223 leaves, then 223, 23, 3 and 1 inner pages
  auto chain = LeafChain();
  ASSERT_EQ(chain.size(), 2223u);
  for (size_t i = 0; i + 1 < chain.size(); ++i) ASSERT_EQ(chain[i].second, 9) << i;
  EXPECT_EQ(chain.back().second, 20000 - 2222 * 9);
  int32_t count = 0, wrong = 0;
  FTree->Check(count, wrong);
  EXPECT_EQ(count, 20000);
  EXPECT_EQ(wrong, 0);
  auto forward = WalkForward(*FTree, 100);
  ASSERT_EQ(forward.size(), 20000u);
  EXPECT_EQ(KeyOf(forward[4321]), 2 * 4322);
  EXPECT_EQ(WalkBackward(*FTree, 100).size(), 20000u);
  std::vector<uint8_t> found(100);
  auto probe = MakeItem(2 * 777, 777, 100);
  ASSERT_EQ(FTree->Find(probe.data(), 100, found.data(), 100), kTreeFound);
  EXPECT_EQ(RecordOf(found), 777);

  // Odd keys between the loaded ones, and every third loaded one removed.
  for (int32_t i = 1; i <= 20000; i += 7) ASSERT_TRUE(Insert(2 * i + 1, i));
  for (int32_t i = 3; i <= 20000; i += 3) ASSERT_TRUE(Delete(2 * i, i));
  FTree->Check(count, wrong);
  EXPECT_EQ(count, 20000 + 2858 - 6666);
  EXPECT_EQ(wrong, 0);

  // A tree that holds items takes them one by one; an item out of order is refused.
  ListSource more({MakeItem(1, 1, 100)});
  EXPECT_EQ(FTree->LoadSorted(more, 100), 1);
  auto storage = FFixture.Create(u"second.bdxi");
  TBdxBPlusTree empty(*storage, FComparer, 6, 6);
  empty.New(1024);
  ListSource unordered({MakeItem(5, 1, 100), MakeItem(3, 2, 100)});
  EXPECT_THROW(empty.LoadSorted(unordered, 100), EBdxTreeCorrupt);
}

TEST_F(BPlusTreeTest, LeafSplitPutsTheNewItemOnTheRightSideOfTheMiddle) {
  // 15 items of 256 bytes fill a 4096-byte leaf; the 16th splits it.
  MakeTree(4096, 256);
  for (int32_t i = 1; i <= 15; ++i) ASSERT_TRUE(Insert(i * 10, i));
  EXPECT_EQ(FTree->Height(), 1);
  ASSERT_TRUE(Insert(35, 100));  // position 3: lies before the middle, stays left
  auto chain = LeafChain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], std::make_pair(1, 8));
  EXPECT_EQ(chain[1], std::make_pair(3, 8));
  auto items = WalkForward(*FTree, 256);
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(KeyOf(items[3]), 35);
  // The previous links mirror the next links.
  auto back = WalkBackward(*FTree, 256);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(items, back);
}

TEST_F(BPlusTreeTest, EqualKeysAreOrderedByRecordNumber) {
  MakeTree(4096, 16);
  for (int32_t recordNo : {5, 2, 9, 1, 7}) ASSERT_TRUE(Insert(42, recordNo));
  ASSERT_TRUE(Insert(41, 100));
  ASSERT_TRUE(Insert(43, 0));
  std::vector<int32_t> order;
  for (auto& item : WalkForward(*FTree, 16)) order.push_back(RecordOf(item));
  EXPECT_EQ(order, (std::vector<int32_t>{100, 1, 2, 5, 7, 9, 0}));
}

TEST_F(BPlusTreeTest, NavigationResults) {
  MakeTree(512, 16);  // small pages: several leaves
  for (int32_t i = 1; i <= 200; ++i) ASSERT_TRUE(Insert(i * 2, i));
  std::vector<uint8_t> out(16);
  auto absent = MakeItem(51, 0, 16);
  EXPECT_EQ(FTree->FindNext(absent.data(), 16, out.data(), 16), kTreeAbsent);
  EXPECT_EQ(FTree->FindPrev(absent.data(), 16, out.data(), 16), kTreeAbsent);
  ASSERT_EQ(FTree->Find(absent.data(), 16, out.data(), 16), kTreeFound);
  EXPECT_EQ(KeyOf(out), 52) << "the smallest greater item";
  auto last = MakeItem(400, 200, 16);
  EXPECT_EQ(FTree->FindNext(last.data(), 16, out.data(), 16), kTreeNone);
  auto beyond = MakeItem(401, 0, 16);
  EXPECT_EQ(FTree->Find(beyond.data(), 16, out.data(), 16), kTreeNone);
  auto first = MakeItem(2, 1, 16);
  EXPECT_EQ(FTree->FindPrev(first.data(), 16, out.data(), 16), kTreeNone);
  auto some = MakeItem(100, 50, 16);
  EXPECT_EQ(FTree->CalcItemSequenceNo(some.data(), 16), 50);
  EXPECT_EQ(FTree->CalcItemSequenceNo(absent.data(), 16), 0);
  ASSERT_EQ(FTree->FindLast(out.data(), 16), kTreeFound);
  EXPECT_EQ(KeyOf(out), 400);
  EXPECT_EQ(WalkForward(*FTree, 16).size(), 200u);
}

TEST_F(BPlusTreeTest, StepsFromTheLastReturnedItemSeeChangesMadeBetweenThem) {
  MakeTree(512, 16);
  for (int32_t i = 1; i <= 100; ++i) ASSERT_TRUE(Insert(i * 10, i));
  std::vector<uint8_t> item(16), next(16);
  ASSERT_EQ(FTree->FindFirst(item.data(), 16), kTreeFound);
  ASSERT_TRUE(Insert(15, 500));  // lands right after the item just returned
  ASSERT_EQ(FTree->FindNext(item.data(), 16, next.data(), 16), kTreeFound);
  EXPECT_EQ(KeyOf(next), 15);
  ASSERT_TRUE(Delete(20, 2));
  item = next;
  ASSERT_EQ(FTree->FindNext(item.data(), 16, next.data(), 16), kTreeFound);
  EXPECT_EQ(KeyOf(next), 30);
  // An item equal in key but not the one returned is searched for, not stepped from.
  auto other = MakeItem(30, 99, 16);
  EXPECT_EQ(FTree->FindNext(other.data(), 16, next.data(), 16), kTreeAbsent);
  ASSERT_EQ(FTree->FindPrev(next.data(), 16, item.data(), 16), kTreeFound);
  EXPECT_EQ(KeyOf(item), 15);
}

// Another session of the process changes the index between the steps of a walk: the walk
// goes on from its entry wherever the changes moved it.
TEST_F(BPlusTreeTest, StepsAcrossChangesByAnotherClientOfTheStorage) {
  MakeTree(512, 12);
  auto siblingStorage = FFixture.Sibling(*FStorage);
  TBdxBPlusTree sibling(*siblingStorage, FComparer, 6, 6);
  sibling.Open();
  ExpectStepsAcrossChanges(*FTree, sibling, 12, 7, 20000);
}

// Another client empties the leaf before the walk's leaf, which takes the walk's leaf over;
// the freed page keeps its old items. An entry inserted right after the walk's entry lands
// in the merged leaf, and the step finds it there.
TEST_F(BPlusTreeTest, AStepFromALeafThatAnotherClientMergedAway) {
  MakeTree(512, 12);
  for (int32_t key = 1; key <= 300; ++key) ASSERT_TRUE(Insert(key * 10, key));
  const auto chain = LeafChain();
  ASSERT_GE(chain.size(), 4u);
  // The records (keys / 10) of the first entries of the second and the third leaf.
  const int32_t secondFirst = chain[0].second + 1;
  const int32_t thirdFirst = secondFirst + chain[1].second;
  std::vector<uint8_t> at(12), next(12);
  auto walked = MakeItem(thirdFirst * 10, thirdFirst, 12);
  ASSERT_EQ(FTree->Find(walked.data(), 12, at.data(), 12), kTreeFound);

  auto siblingStorage = FFixture.Sibling(*FStorage);
  TBdxBPlusTree sibling(*siblingStorage, FComparer, 6, 6);
  sibling.Open();
  for (int32_t record = secondFirst; record < thirdFirst - 2; ++record) {
    auto item = MakeItem(record * 10, record, 12);
    ASSERT_TRUE(sibling.Delete(item.data(), 12));
  }
  const auto merged = LeafChain();
  ASSERT_EQ(merged.size(), chain.size() - 1);
  ASSERT_EQ(merged[1].first, chain[1].first) << "the second leaf took the third over";
  auto inserted = MakeItem(thirdFirst * 10 + 5, 1000, 12);
  ASSERT_TRUE(sibling.Insert(inserted.data(), 12));

  ASSERT_EQ(FTree->FindNext(at.data(), 12, next.data(), 12), kTreeFound);
  EXPECT_EQ(KeyOf(next), thirdFirst * 10 + 5);
  ASSERT_EQ(FTree->FindPrev(at.data(), 12, next.data(), 12), kTreeFound);
  EXPECT_EQ(KeyOf(next), (thirdFirst - 1) * 10);
}

TEST_F(BPlusTreeTest, DeletingEverythingEmptiesTheTreeAndShrinksTheFile) {
  MakeTree(512, 16);
  for (int32_t i = 1; i <= 2000; ++i) ASSERT_TRUE(Insert(i, i));
  EXPECT_GE(FTree->Height(), 3);
  int32_t pages = FTree->GetSize();
  EXPECT_FALSE(Delete(1000, 1));
  uint32_t counter = uint32_t(FTree->GetItemCount());
  for (int32_t i = 1; i <= 2000; ++i) {
    ASSERT_TRUE(Delete((i * 7) % 2000 + 1, (i * 7) % 2000 + 1)) << i;
    if (i % 97 == 0) {
      int32_t count = 0, wrong = 0;
      FTree->Check(count, wrong);
      ASSERT_EQ(count, 2000 - i);
      ASSERT_EQ(wrong, 0);
    }
  }
  EXPECT_EQ(FTree->Height(), 0);
  EXPECT_EQ(uint32_t(FTree->GetItemCount()), counter + 2000) << "the counter counts changes";
  std::vector<uint8_t> out(16);
  EXPECT_EQ(FTree->FindFirst(out.data(), 16), kTreeNone);
  // Pages freed in the middle went to the free list, the last ones were given back.
  EXPECT_LT(FTree->GetSize(), pages);
  EXPECT_NE(FTree->FreeHead(), 0);
  ASSERT_TRUE(Insert(5, 5));
  EXPECT_EQ(WalkForward(*FTree, 16).size(), 1u);
}

TEST_F(BPlusTreeTest, DeletingTheOnlyEntryLeavesHeightZero) {
  MakeTree(4096, 16);
  ASSERT_TRUE(Insert(3, 3));
  ASSERT_TRUE(Delete(3, 3));
  EXPECT_EQ(FTree->Height(), 0);
  EXPECT_EQ(FTree->GetSize(), 1) << "the last page was given back";
  std::vector<uint8_t> out(16);
  EXPECT_EQ(FTree->FindFirst(out.data(), 16), kTreeNone);
}

TEST_F(BPlusTreeTest, FreedPagesInTheMiddleChainThroughTheirFirstWord) {
  MakeTree(512, 16);
  for (int32_t i = 1; i <= 200; ++i) ASSERT_TRUE(Insert(i, i));
  int32_t pages = FTree->GetSize();
  // Emptying the first leaves merges them away; their pages are not the last ones.
  for (int32_t i = 1; i <= 60; ++i) ASSERT_TRUE(Delete(i, i));
  EXPECT_EQ(FTree->GetSize(), pages) << "pages in the middle stay allocated";
  int32_t head = FTree->FreeHead();
  ASSERT_NE(head, 0);
  std::set<int32_t> free;
  auto site = FStorage->CreatePageSite();
  for (int32_t page = head; page != 0 && free.size() < 1000; page = site->ReadInt32(0)) {
    EXPECT_TRUE(free.insert(page).second);
    site->LoadPage(page);
  }
  EXPECT_GE(free.size(), 2u);
  for (auto [page, count] : LeafChain()) EXPECT_EQ(free.count(page), 0u) << page;
}

TEST_F(BPlusTreeTest, ContentSurvivesFlushAndReopen) {
  MakeTree(1024, 24);
  for (int32_t i = 0; i < 500; ++i) ASSERT_TRUE(Insert((i * 7919) % 1000, i));
  for (int32_t i = 0; i < 500; i += 3) ASSERT_TRUE(Delete((i * 7919) % 1000, i));
  auto before = WalkForward(*FTree, 24);
  FTree->Flush();
  FTree->Close();
  FTree.reset();
  FStorage->Close();
  FStorage = FFixture.Open(u"tree.bdxi");
  FTree = std::make_unique<TBdxBPlusTree>(*FStorage, FComparer, 6, 6);
  FTree->Open();
  EXPECT_EQ(FTree->GetPageSize(), 1024);
  EXPECT_EQ(WalkForward(*FTree, 24), before);
  int32_t count = 0, wrong = 0;
  FTree->Check(count, wrong);
  EXPECT_EQ(count, int32_t(before.size()));
}

TEST_F(BPlusTreeTest, ClearKeepsTheCounterAndEmptiesTheFile) {
  MakeTree(512, 16);
  for (int32_t i = 1; i <= 100; ++i) ASSERT_TRUE(Insert(i, i));
  FTree->Clear();
  EXPECT_EQ(FTree->Height(), 0);
  EXPECT_EQ(FTree->GetSize(), 1);
  EXPECT_EQ(FTree->GetItemCount(), 100);
  ASSERT_TRUE(Insert(1, 1));
  EXPECT_EQ(WalkForward(*FTree, 16).size(), 1u);
}

TEST_F(BPlusTreeTest, OversizedItemsAndBadPageSizesAreRefused) {
  MakeTree(512, 16);
  std::vector<uint8_t> big(size_t(TBdxBPlusTree::MaxItemSize(512) + 1));
  EXPECT_THROW(FTree->Insert(big.data(), int32_t(big.size())), Exception);
  EXPECT_THROW(FTree->New(3000), Exception);
  EXPECT_THROW(FTree->New(131072), Exception);
}

TEST_F(BPlusTreeTest, CorruptPagesRaiseInsteadOfMisreading) {
  MakeTree(512, 16);
  for (int32_t i = 1; i <= 100; ++i) ASSERT_TRUE(Insert(i, i));
  FTree->Flush();
  std::vector<uint8_t> out(16);
  auto probe = MakeItem(1, 1, 16);  // on the leftmost path
  struct Damage {
    const char* what;
    int32_t page;  // 0: the root
    int32_t offset;
    int32_t value;
  };
  for (Damage damage : {Damage{"item count", 0, 510, 0x7FFF}, Damage{"end offset", 0, 508, 600},
                        Damage{"child", 0, 0, 9999}, Damage{"child loop", 0, 0, -1}}) {
    auto site = FStorage->ReadPage(damage.page == 0 ? FTree->RootPage() : damage.page);
    int32_t value = damage.value == -1 ? FTree->RootPage() : damage.value;
    if (damage.offset >= 508) {
      site->WriteInt16(damage.offset, int16_t(value));
    } else {
      site->WriteInt32(damage.offset, value);
    }
    EXPECT_THROW(FTree->Find(probe.data(), 16, out.data(), 16), EBdxTreeCorrupt) << damage.what;
    EXPECT_THROW(FTree->FindFirst(out.data(), 16), EBdxTreeCorrupt) << damage.what;
    site.reset();
    FTree->Undo();
    ASSERT_EQ(FTree->Find(probe.data(), 16, out.data(), 16), kTreeFound);
  }
}

// Forward walks follow the Next links from the leftmost leaf, backward walks the Prev links
// from the rightmost one: the check refuses a chain on which the two would differ.
TEST_F(BPlusTreeTest, CheckRefusesLeafLinksThatDisagree) {
  MakeTree(512, 16);
  for (int32_t i = 1; i <= 100; ++i) ASSERT_TRUE(Insert(i, i));
  FTree->Flush();
  auto chain = LeafChain();
  ASSERT_GE(chain.size(), 3u);
  int32_t count = 0, wrong = 0;
  FTree->Check(count, wrong);
  EXPECT_EQ(count, 100);
  struct Damage {
    const char* what;
    int32_t page;
    int32_t offset;
    int32_t value;
  };
  for (Damage damage : {Damage{"prev link", chain[1].first, 0, 0},
                        Damage{"first leaf has a prev", chain[0].first, 0, chain[2].first},
                        Damage{"chain ends early", chain[chain.size() - 2].first, 4, 0}}) {
    auto site = FStorage->ReadPage(damage.page);
    site->WriteInt32(damage.offset, damage.value);
    EXPECT_THROW(FTree->Check(count, wrong), EBdxTreeCorrupt) << damage.what;
    site.reset();
    FTree->Undo();
    FTree->Check(count, wrong);
    EXPECT_EQ(count, 100) << damage.what;
  }
}

// Inserts and deletes 100,000 entries with repeated keys; the tree must agree with the
// oracle at every check and in both walking directions at the end.
TEST_F(BPlusTreeTest, RandomisedAgainstMultiset) {
  MakeTree(512, 12);
  std::mt19937 random(20240611);
  std::multiset<std::pair<int32_t, int32_t>> oracle;
  std::vector<std::pair<int32_t, int32_t>> present;
  int32_t nextRecord = 1;
  for (int step = 0; step < 100000; ++step) {
    bool insert = present.empty() || random() % 100 < (step < 60000 ? 60u : 40u);
    if (insert) {
      int32_t key = int32_t(random() % 3000);
      ASSERT_TRUE(Insert(key, nextRecord));
      oracle.emplace(key, nextRecord);
      present.emplace_back(key, nextRecord);
      ++nextRecord;
    } else {
      size_t at = random() % present.size();
      auto [key, recordNo] = present[at];
      ASSERT_TRUE(Delete(key, recordNo)) << step;
      oracle.erase(oracle.find({key, recordNo}));
      present[at] = present.back();
      present.pop_back();
    }
    if (step % 10000 == 9999) {
      int32_t count = 0, wrong = 0;
      FTree->Check(count, wrong);
      ASSERT_EQ(count, int32_t(oracle.size()));
      ASSERT_EQ(wrong, 0);
    }
  }
  ExpectItems(*FTree, oracle, 12);
}

// Items from 8 bytes up to the largest a page takes, inserted and deleted at random:
// every split must leave room for the new item, and every item keeps its own bytes.
TEST_F(BPlusTreeTest, MixedItemSizesAgainstSet) {
  const int32_t pageSize = 512;
  const int32_t maxSize = TBdxBPlusTree::MaxItemSize(pageSize);
  MakeTree(pageSize, maxSize);
  std::mt19937 random(20261213);
  auto makeItem = [](int32_t key, int32_t recordNo, int32_t size) {
    auto item = MakeItem(key, recordNo, size);
    for (int32_t j = 8; j < size; ++j) item[size_t(j)] = uint8_t(recordNo * 7 + j);
    return item;
  };
  std::map<std::pair<int32_t, int32_t>, int32_t> oracle;  // (key, record) -> item size
  std::vector<std::pair<int32_t, int32_t>> present;
  int32_t nextRecord = 1;
  auto checkAgainstOracle = [&] {
    int32_t count = 0, wrong = 0;
    FTree->Check(count, wrong);
    ASSERT_EQ(count, int32_t(oracle.size()));
    ASSERT_EQ(wrong, 0);
    auto forward = WalkForward(*FTree, maxSize);
    ASSERT_EQ(forward.size(), oracle.size());
    size_t i = 0;
    for (const auto& [entry, size] : oracle) {
      auto expected = makeItem(entry.first, entry.second, size);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), forward[i].begin())) << i;
      ++i;
    }
    auto backward = WalkBackward(*FTree, maxSize);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, forward);
  };
  for (int step = 0; step < 20000; ++step) {
    bool insert = present.empty() || random() % 100 < (step < 12000 ? 65u : 35u);
    if (insert) {
      int32_t key = int32_t(random() % 500);
      // Small, large and largest items mixed, as variable-size string keys give them.
      uint32_t pick = random() % 4;
      int32_t size = pick == 0   ? maxSize
                     : pick == 1 ? 8 + int32_t(random() % 8)
                                 : 8 + int32_t(random() % uint32_t(maxSize - 7));
      auto item = makeItem(key, nextRecord, size);
      ASSERT_TRUE(FTree->Insert(item.data(), size)) << step;
      oracle.emplace(std::make_pair(key, nextRecord), size);
      present.emplace_back(key, nextRecord);
      ++nextRecord;
    } else {
      size_t at = random() % present.size();
      auto entry = present[at];
      auto item = makeItem(entry.first, entry.second, oracle.at(entry));
      ASSERT_TRUE(FTree->Delete(item.data(), int32_t(item.size()))) << step;
      oracle.erase(entry);
      present[at] = present.back();
      present.pop_back();
    }
    if (step % 2000 == 1999) {
      SCOPED_TRACE(step);
      checkAgainstOracle();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  checkAgainstOracle();
}

// A replaced item changes in place while it orders between its neighbours and within
// its leaf's separators; otherwise it moves (here: to the leaf before).
TEST_F(BPlusTreeTest, ReplaceChangesInPlaceOnlyWhereTheItemKeepsItsPlace) {
  MakeTree(512, 16);
  for (int32_t key = 1; key <= 200; ++key) ASSERT_TRUE(Insert(key, 100 + key));
  const auto chain = LeafChain();
  ASSERT_GT(chain.size(), 3u);
  // The first item of the second leaf, which is also the separator before that leaf.
  const int32_t firstKey = chain[0].second + 1;
  struct Case {
    int32_t Key, FromRecord, ToRecord;
    bool InPlace;
  };
  for (const Case& c : {Case{firstKey + 2, 100 + firstKey + 2, 5, true},
                        Case{firstKey, 100 + firstKey, 100 + firstKey + 50, true},
                        Case{firstKey, 100 + firstKey + 50, 7, false}}) {
    SCOPED_TRACE(c.ToRecord);
    const auto before = LeafChain();
    auto from = MakeItem(c.Key, c.FromRecord, 16), to = MakeItem(c.Key, c.ToRecord, 16);
    ASSERT_TRUE(FTree->Replace(from.data(), to.data(), 16));
    const auto after = LeafChain();
    EXPECT_EQ(after == before, c.InPlace);
    int32_t count = 0, wrong = 0;
    FTree->Check(count, wrong);
    EXPECT_EQ(count, 200);
    EXPECT_EQ(wrong, 0);
    std::vector<uint8_t> found(16);
    ASSERT_EQ(FTree->Find(to.data(), 16, found.data(), 16), kTreeFound);
    EXPECT_EQ(found, to);
  }
  auto absent = MakeItem(999, 1, 16), other = MakeItem(999, 2, 16);
  EXPECT_FALSE(FTree->Replace(absent.data(), other.data(), 16));
}

// Insertions, deletions and record-number changes of entries with repeated keys: the
// tree must agree with the oracle in order, count and both walking directions.
TEST_F(BPlusTreeTest, ReplaceAgainstSet) {
  MakeTree(512, 12);
  std::mt19937 random(20261214);
  std::set<std::pair<int32_t, int32_t>> oracle;
  std::vector<std::pair<int32_t, int32_t>> present;
  int32_t nextRecord = 1000000;
  for (int step = 0; step < 30000; ++step) {
    const uint32_t pick = random() % 100;
    if (present.empty() || pick < 45) {
      const int32_t key = int32_t(random() % 200), recordNo = nextRecord++;
      ASSERT_TRUE(Insert(key, recordNo));
      oracle.emplace(key, recordNo);
      present.emplace_back(key, recordNo);
      continue;
    }
    const size_t at = random() % present.size();
    const auto [key, recordNo] = present[at];
    oracle.erase({key, recordNo});
    if (pick < 70) {
      ASSERT_TRUE(Delete(key, recordNo)) << step;
      present[at] = present.back();
      present.pop_back();
      continue;
    }
    // Mostly a smaller number, as a record moved into a gap gets; sometimes a larger one.
    int32_t newRecord = pick < 95 ? int32_t(random() % 1000000) : nextRecord++;
    while (oracle.count({key, newRecord}) != 0) ++newRecord;
    auto from = MakeItem(key, recordNo, 12), to = MakeItem(key, newRecord, 12);
    ASSERT_TRUE(FTree->Replace(from.data(), to.data(), 12)) << step;
    oracle.emplace(key, newRecord);
    present[at] = {key, newRecord};
    if (step % 5000 == 4999) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(ExpectItems(*FTree, oracle, 12));
    }
  }
  ExpectItems(*FTree, oracle, 12);
}

// Probes that ascend are answered from the leaf of the item returned last (or the next
// leaf); after changes and on jumps the tree is searched from the root. Every answer is
// Find's.
TEST_F(BPlusTreeTest, FindNearGivesWhatFindGives) {
  MakeTree(512, 12);
  std::mt19937 random(5);
  std::multiset<std::pair<int32_t, int32_t>> oracle;
  int32_t nextRecord = 1;
  auto insert = [&](int32_t Key) {
    ASSERT_TRUE(Insert(Key, nextRecord));
    oracle.emplace(Key, nextRecord++);
  };
  for (int i = 0; i < 3000; ++i) insert(int32_t(random() % 2000));
  for (int round = 0; round < 6; ++round) {
    ExpectFindNearAsFind(*FTree, FComparer, oracle, 12, 2000, random, 1500);
    ReplaceRandomItems(*FTree, oracle, 12, 200, 2000, nextRecord, random);
  }
  oracle.clear();
  FTree.reset();
  FStorage.reset();
  MakeTree(512, 12);
  for (int32_t key = 0; key < 5000; key += 2) insert(key);
  ASSERT_GE(FTree->Height(), 3);
  std::mt19937 ascending(3);
  EXPECT_LT(ExpectFindNearAsFind(*FTree, FComparer, oracle, 12, 5000, ascending, 2000), 8.0);
}

}  // namespace
}  // namespace brindex
