// The classic B-tree: order-2 splits that keep the root at page 1, deletion with
// successors, rotation and merging, the free-page list through negated numbers, both
// header forms, the capacity limit, the page-size rule and a randomised run against
// std::multiset.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "BdxBTree.h"
#include "BdxError.h"
#include "EngineCode.h"
#include "TreeTestSupport.h"

namespace brindex {
namespace {

using testing::EngineCode;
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

// One page as stored: its leftmost child, and each item's child and key.
struct RawPage {
  int32_t leftmost = 0;
  std::vector<std::pair<int32_t, int32_t>> items;  // child, key
};

class BTreeTest : public ::testing::Test {
 protected:
  void MakeTree(int16_t version, int32_t pageSize, int32_t keySize) {
    FVersion = version;
    FKeySize = keySize;
    FStorage = FFixture.Create(u"tree.ind");
    FTree = std::make_unique<TBdxBTree>(*FStorage, FComparer, version, version >= 4 ? 6 : 0);
    FTree->SetItemSize(keySize);
    FTree->SetName(u"tree");
    FTree->New(pageSize);
  }
  bool Insert(int32_t key, int32_t recordNo = 0) {
    auto item = MakeItem(key, recordNo, FKeySize);
    return FTree->Insert(item.data(), FKeySize);
  }
  bool Delete(int32_t key, int32_t recordNo = 0) {
    auto item = MakeItem(key, recordNo, FKeySize);
    return FTree->Delete(item.data(), FKeySize);
  }
  std::vector<int32_t> Keys() {
    std::vector<int32_t> keys;
    for (auto& item : WalkForward(*FTree, FKeySize)) keys.push_back(KeyOf(item));
    return keys;
  }
  RawPage ReadRaw(int32_t pageNo) {
    bool wide = FVersion >= 4;
    int32_t pointer = wide ? 4 : 2, data = wide ? 6 : 4;
    auto site = FStorage->ReadPage(pageNo);
    auto readPointer = [&](int32_t at) {
      return wide ? site->ReadInt32(at) : int32_t(site->ReadInt16(at));
    };
    RawPage page;
    page.leftmost = readPointer(0);
    int32_t count = uint16_t(site->ReadInt16(wide ? 4 : 2));
    for (int32_t i = 0; i < count; ++i) {
      int32_t at = data + i * (FKeySize + pointer);
      page.items.emplace_back(readPointer(at), site->ReadInt32(at + pointer + 4));
    }
    return page;
  }
  // Visits every page from the root with its depth; returns the depth of the leaves
  // (-1 when they differ).
  int32_t VisitPages(const std::function<void(int32_t, int32_t, const RawPage&)>& visit) {
    std::set<int32_t> leafDepths;
    std::function<void(int32_t, int32_t)> walk = [&](int32_t pageNo, int32_t depth) {
      RawPage page = ReadRaw(pageNo);
      visit(pageNo, depth, page);
      if (page.leftmost == 0) {
        leafDepths.insert(depth);
        return;
      }
      walk(page.leftmost, depth + 1);
      for (auto [child, key] : page.items) walk(child, depth + 1);
    };
    if (FTree->Height() > 0) walk(1, 0);
    return leafDepths.size() == 1 ? *leafDepths.begin() : -1;
  }
  // A second client of the tree's storage, as another session of the process has it.
  std::unique_ptr<TBdxClientStorage> SiblingStorage() {
    auto storage = FStorage->CreateSibling();
    storage->FName = FStorage->FName;
    storage->SetPageSize(4096);
    storage->Open(false, false);
    return storage;
  }
  void ExpectBalanced() {
    int32_t order = FTree->Order();
    int32_t leafDepth = VisitPages([&](int32_t pageNo, int32_t depth, const RawPage& page) {
      if (depth > 0) {
        EXPECT_GE(int32_t(page.items.size()), order) << "page " << pageNo;
      }
      EXPECT_LE(int32_t(page.items.size()), 2 * order) << "page " << pageNo;
    });
    EXPECT_EQ(leafDepth, FTree->Height() - 1);
  }

  StorageFixture FFixture;
  IntItemComparer FComparer;
  std::unique_ptr<TBdxClientStorage> FStorage;
  std::unique_ptr<TBdxBTree> FTree;
  int16_t FVersion = 6;
  int32_t FKeySize = 0;
};

TEST_F(BTreeTest, OrderFollowsPageAndItemSize) {
  struct Case {
    int16_t version;
    int32_t pageSize, keySize, order;
  };
  for (Case c : {Case{6, 256, 40, 2}, Case{6, 4096, 256, 7}, Case{6, 16384, 256, 31},
                 Case{3, 256, 50, 2}, Case{1, 1024, 8, 51}}) {
    MakeTree(c.version, c.pageSize, c.keySize);
    EXPECT_EQ(FTree->Order(), c.order) << c.version << "/" << c.pageSize;
    EXPECT_EQ(FTree->PageCapacity(), 2 * c.order);
    FTree.reset();
    FStorage.reset();
    std::remove((FFixture.FDir / "tree.ind").c_str());
  }
}

TEST_F(BTreeTest, NewRefusesInvalidPageSizes) {
  FStorage = FFixture.Create(u"tree.ind");
  for (int32_t pageSize : {128, 300, 32768}) {
    TBdxBTree tree(*FStorage, FComparer, 3, 0);
    tree.SetItemSize(16);
    EXPECT_THROW(tree.New(pageSize), Exception) << pageSize;
    EXPECT_EQ(tree.TreeError(), TBdxBTree::kTreeBadSize);
  }
  TBdxBTree huge(*FStorage, FComparer, 6, 6);
  huge.SetItemSize(300);  // not even one item fits 256 bytes
  EXPECT_THROW(huge.New(256), Exception);
}

TEST_F(BTreeTest, OrderTwoRootSplitKeepsTheRootAtPageOne) {
  MakeTree(6, 256, 40);
  for (int32_t key = 1; key <= 4; ++key) ASSERT_TRUE(Insert(key));
  EXPECT_EQ(FTree->Height(), 1);
  ASSERT_TRUE(Insert(5));
  EXPECT_EQ(FTree->Height(), 2);
  EXPECT_EQ(FTree->PageCount(), 3);
  RawPage root = ReadRaw(1);
  ASSERT_EQ(root.items.size(), 1u);
  EXPECT_EQ(root.items[0].second, 3);
  RawPage left = ReadRaw(root.leftmost), right = ReadRaw(root.items[0].first);
  EXPECT_EQ(left.items, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 2}}));
  EXPECT_EQ(right.items, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {0, 5}}));
  EXPECT_FALSE(Insert(5)) << "an item present is not inserted again";
  EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(BTreeTest, SplitPositionsAroundTheMiddle) {
  // A full leaf 10 20 30 40 takes a fifth key before, at and after the middle.
  struct Case {
    int32_t key, up;
    std::vector<int32_t> left, right;
  };
  for (Case c : {Case{5, 20, {5, 10}, {30, 40}}, Case{25, 25, {10, 20}, {30, 40}},
                 Case{35, 30, {10, 20}, {35, 40}}, Case{45, 30, {10, 20}, {40, 45}}}) {
    MakeTree(6, 256, 40);
    for (int32_t key : {10, 20, 30, 40}) ASSERT_TRUE(Insert(key));
    ASSERT_TRUE(Insert(c.key));
    RawPage root = ReadRaw(1);
    ASSERT_EQ(root.items.size(), 1u);
    EXPECT_EQ(root.items[0].second, c.up) << c.key;
    std::vector<int32_t> left, right;
    for (auto [child, key] : ReadRaw(root.leftmost).items) left.push_back(key);
    for (auto [child, key] : ReadRaw(root.items[0].first).items) right.push_back(key);
    EXPECT_EQ(left, c.left) << c.key;
    EXPECT_EQ(right, c.right) << c.key;
    FTree.reset();
    FStorage.reset();
    std::remove((FFixture.FDir / "tree.ind").c_str());
  }
}

TEST_F(BTreeTest, DeletingAnInnerKeyTakesItsSuccessorAndKeepsPagesFilled) {
  MakeTree(6, 256, 40);
  std::set<int32_t> keys;
  for (int32_t key = 10; key <= 400; key += 10) {
    ASSERT_TRUE(Insert(key));
    keys.insert(key);
  }
  ASSERT_EQ(FTree->Height(), 3);
  // The root's key gets a successor one above it, in a leaf with room to spare.
  int32_t rootKey = ReadRaw(1).items[0].second;
  ASSERT_TRUE(Insert(rootKey + 1));
  ASSERT_TRUE(Delete(rootKey));
  EXPECT_EQ(ReadRaw(1).items[0].second, rootKey + 1) << "the successor took its place";
  keys.erase(rootKey);
  keys.insert(rootKey + 1);
  ExpectBalanced();
  // Deleting further inner keys makes leaves borrow and merge; the pages stay filled.
  for (int round = 0; round < 10; ++round) {
    int32_t innerKey = ReadRaw(1).items[0].second;
    ASSERT_TRUE(Delete(innerKey));
    keys.erase(innerKey);
    ExpectBalanced();
  }
  EXPECT_EQ(Keys(), std::vector<int32_t>(keys.begin(), keys.end()));
}

TEST_F(BTreeTest, RotationFromEitherNeighbour) {
  MakeTree(6, 256, 40);
  // Root 30 over 10 20 | 40 50 60: deleting 10 borrows from the right neighbour.
  for (int32_t key : {10, 20, 30, 40, 50}) ASSERT_TRUE(Insert(key));
  ASSERT_TRUE(Insert(60));
  ASSERT_TRUE(Delete(10));
  RawPage root = ReadRaw(1);
  ASSERT_EQ(root.items.size(), 1u);
  EXPECT_EQ(root.items[0].second, 40);
  ExpectBalanced();
  // Now 20 30 | 50 60 under 40; put 25 on the left, delete 50: borrow from the left.
  ASSERT_TRUE(Insert(25));
  ASSERT_TRUE(Delete(50));
  root = ReadRaw(1);
  EXPECT_EQ(root.items[0].second, 30);
  ExpectBalanced();
  EXPECT_EQ(Keys(), (std::vector<int32_t>{20, 25, 30, 40, 60}));
}

TEST_F(BTreeTest, DeletingEverythingChainsFreePagesThatLaterSplitsReuse) {
  MakeTree(6, 256, 40);
  for (int32_t key = 1; key <= 60; ++key) ASSERT_TRUE(Insert(key));
  int32_t pages = FTree->PageCount();
  ASSERT_GT(pages, 10);
  for (int32_t key = 1; key <= 60; ++key) {
    ASSERT_TRUE(Delete(key)) << key;
    if (key % 7 == 0) ExpectBalanced();
  }
  EXPECT_EQ(FTree->Height(), 0);
  EXPECT_EQ(FTree->PageCount(), pages) << "the page count never shrinks";
  // Every page but the root is on the free list, linked by negated numbers.
  std::set<int32_t> free;
  for (int32_t page = FTree->FreeHead(); page != 0;) {
    ASSERT_TRUE(free.insert(page).second);
    auto site = FStorage->ReadPage(page);
    page = -site->ReadInt32(0);
  }
  EXPECT_EQ(int32_t(free.size()), pages - 1);
  EXPECT_EQ(free.count(1), 0u);
  // Filling again takes the free pages before the file grows.
  for (int32_t key = 1; key <= 60; ++key) ASSERT_TRUE(Insert(key));
  EXPECT_EQ(FTree->PageCount(), pages);
  ExpectBalanced();
  EXPECT_EQ(int32_t(Keys().size()), 60);
}

// A free list that loops would give a page in use to a second owner: the first split that
// would take from it fails with the write error, before any page is handed out.
TEST_F(BTreeTest, LoopedFreeListFailsTheSplitThatWouldTakeFromIt) {
  MakeTree(6, 256, 40);
  for (int32_t key = 1; key <= 60; ++key) ASSERT_TRUE(Insert(key));
  for (int32_t key = 1; key <= 60; ++key) ASSERT_TRUE(Delete(key));
  int32_t head = FTree->FreeHead();
  int32_t second = -FStorage->ReadPage(head)->ReadInt32(0);
  int32_t third = -FStorage->ReadPage(second)->ReadInt32(0);
  ASSERT_NE(third, 0);
  FStorage->ReadPage(third)->WriteInt32(0, -head);  // head -> second -> third -> head
  FTree->Flush();
  FTree->Update();
  EXPECT_EQ(EngineCode([&] {
              for (int32_t key = 1; key <= 60; ++key) Insert(key);
            }),
            90);
  EXPECT_EQ(FTree->FreeHead(), head);
}

// Another client of the storage takes two pages from the free list and puts the first one
// back: the head is what it was, but the second page is in use now. When this tree frees
// that page, the list (not what this tree knew of it) decides that it was not free.
TEST_F(BTreeTest, AFreeListChangedBehindTheSameHeadIsReadAgain) {
  MakeTree(6, 256, 12);
  std::set<int32_t> keys;
  for (int32_t key = 1; key <= 400; ++key) ASSERT_TRUE(Insert(key));
  for (int32_t key = 1; key <= 360; ++key) ASSERT_TRUE(Delete(key));
  for (int32_t key = 361; key <= 400; ++key) keys.insert(key);
  ASSERT_EQ(FTree->Height(), 2);
  // A leaf split here takes a page from the list, which this tree then knows.
  const int32_t taken = FTree->FreeHead();
  for (int32_t key = 1000; FTree->FreeHead() == taken; ++key) {
    ASSERT_TRUE(Insert(key));
    keys.insert(key);
  }
  const int32_t first = FTree->FreeHead();
  ASSERT_NE(first, 0);
  const int32_t second = -FStorage->ReadPage(first)->ReadInt32(0);
  ASSERT_NE(second, 0);

  auto siblingStorage = SiblingStorage();
  TBdxBTree sibling(*siblingStorage, FComparer, 6, 6);
  sibling.SetItemSize(12);
  sibling.Open();
  auto change = [&](TBdxBTree& Tree, bool Add, int32_t Key) {
    auto item = MakeItem(Key, 0, 12);
    ASSERT_TRUE(Add ? Tree.Insert(item.data(), 12) : Tree.Delete(item.data(), 12)) << Key;
    if (Add) {
      keys.insert(Key);
    } else {
      keys.erase(Key);
    }
  };
  // Two more leaf splits at the end take both pages; emptying the first gives it back.
  for (int32_t key = 2000; sibling.FreeHead() == first || sibling.FreeHead() == second; ++key) {
    ASSERT_NO_FATAL_FAILURE(change(sibling, true, key));
  }
  for (int n = 0; n < 20 && sibling.FreeHead() != first; ++n) {
    ASSERT_NO_FATAL_FAILURE(change(sibling, false, ReadRaw(first).items.at(0).second));
  }
  ASSERT_EQ(sibling.FreeHead(), first);
  ASSERT_EQ(sibling.PageCount(), FTree->PageCount());
  ASSERT_EQ(sibling.Height(), FTree->Height());
  ASSERT_NE(-FStorage->ReadPage(first)->ReadInt32(0), second);

  // Emptying the second page here frees it.
  for (int n = 0; n < 20 && FTree->FreeHead() != second; ++n) {
    ASSERT_NO_FATAL_FAILURE(change(*FTree, false, ReadRaw(second).items.at(0).second));
  }
  EXPECT_EQ(FTree->FreeHead(), second);
  EXPECT_EQ(Keys(), std::vector<int32_t>(keys.begin(), keys.end()));
  ExpectBalanced();
}

TEST_F(BTreeTest, VersionOneKeepsNoFreeList) {
  MakeTree(1, 256, 50);
  for (int32_t key = 1; key <= 30; ++key) ASSERT_TRUE(Insert(key));
  int32_t pages = FTree->PageCount();
  for (int32_t key = 1; key <= 30; ++key) ASSERT_TRUE(Delete(key));
  EXPECT_EQ(FTree->FreeHead(), 0);
  for (int32_t key = 1; key <= 30; ++key) ASSERT_TRUE(Insert(key));
  EXPECT_GT(FTree->PageCount(), pages) << "freed pages are not reused";
  EXPECT_EQ(int32_t(Keys().size()), 30);
}

TEST_F(BTreeTest, HeaderFormsByVersion) {
  MakeTree(6, 512, 20);
  for (int32_t key = 1; key <= 40; ++key) ASSERT_TRUE(Insert(key));
  ASSERT_TRUE(Delete(3));
  FTree->Flush();
  {
    auto page0 = FStorage->ReadPage(0);
    EXPECT_EQ(page0->ReadInt32(6), 512);
    EXPECT_EQ(page0->ReadInt16(10), 20);
    EXPECT_EQ(page0->ReadInt16(12), 24);
    EXPECT_EQ(page0->ReadInt16(14), FTree->Height());
    EXPECT_EQ(page0->ReadInt32(16), FTree->PageCount());
    EXPECT_EQ(page0->ReadInt16(20), FTree->Order());
    EXPECT_EQ(page0->ReadInt16(22), 2 * FTree->Order());
    EXPECT_EQ(page0->ReadInt32(24), FTree->FreeHead());
  }
  FTree.reset();
  FStorage.reset();
  MakeTree(3, 512, 20);
  for (int32_t key = 1; key <= 40; ++key) ASSERT_TRUE(Insert(key));
  for (int32_t key = 1; key <= 20; ++key) ASSERT_TRUE(Delete(key));
  ASSERT_NE(FTree->FreeHead(), 0);
  auto page0 = FStorage->ReadPage(0);
  EXPECT_EQ(page0->ReadInt16(0), 512);
  EXPECT_EQ(page0->ReadInt16(2), 20);
  EXPECT_EQ(page0->ReadInt16(4), 22);
  EXPECT_EQ(page0->ReadInt16(6), FTree->Height());
  EXPECT_EQ(page0->ReadInt16(8), FTree->PageCount());
  EXPECT_EQ(page0->ReadInt16(10), FTree->Order());
  EXPECT_EQ(page0->ReadInt16(12), 2 * FTree->Order());
  EXPECT_EQ(page0->ReadInt16(510), FTree->FreeHead()) << "the last word of page 0";
}

TEST_F(BTreeTest, ReopenedTreeReadsItsHeader) {
  for (int16_t version : {int16_t(6), int16_t(3)}) {
    MakeTree(version, 512, 16);
    for (int32_t key = 0; key < 300; ++key) ASSERT_TRUE(Insert((key * 37) % 300, key));
    for (int32_t key = 0; key < 300; key += 4) ASSERT_TRUE(Delete((key * 37) % 300, key));
    auto before = Keys();
    FTree->Flush();
    FTree.reset();
    FStorage->Close();
    FStorage = FFixture.Open(u"tree.ind");
    FTree = std::make_unique<TBdxBTree>(*FStorage, FComparer, version, version >= 4 ? 6 : 0);
    FTree->Open();
    EXPECT_EQ(FTree->GetPageSize(), 512);
    EXPECT_EQ(FTree->KeySize(), 16);
    EXPECT_EQ(Keys(), before) << version;
    ExpectBalanced();
    FTree.reset();
    FStorage.reset();
    std::remove((FFixture.FDir / "tree.ind").c_str());
  }
}

TEST_F(BTreeTest, NavigationAndSequenceNumbers) {
  MakeTree(6, 256, 16);
  for (int32_t key = 1; key <= 100; ++key) ASSERT_TRUE(Insert(key * 2, key));
  std::vector<uint8_t> out(16);
  auto absent = MakeItem(51, 0, 16);
  EXPECT_EQ(FTree->FindNext(absent.data(), 16, out.data(), 16), kTreeAbsent);
  EXPECT_EQ(FTree->FindPrev(absent.data(), 16, out.data(), 16), kTreeAbsent);
  ASSERT_EQ(FTree->Find(absent.data(), 16, out.data(), 16), kTreeFound);
  EXPECT_EQ(KeyOf(out), 52);
  auto beyond = MakeItem(201, 0, 16);
  EXPECT_EQ(FTree->Find(beyond.data(), 16, out.data(), 16), kTreeNone);
  auto present = MakeItem(60, 30, 16);
  EXPECT_EQ(FTree->CalcItemSequenceNo(present.data(), 16), 30);
  EXPECT_EQ(FTree->CalcItemSequenceNo(absent.data(), 16), 0);
  auto forward = WalkForward(*FTree, 16);
  auto backward = WalkBackward(*FTree, 16);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward.size(), 100u);
  EXPECT_EQ(forward, backward);
  int32_t count = 0, wrong = 0;
  FTree->Check(count, wrong);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(FTree->GetMaxItemCount(), FTree->PageCount() * FTree->PageCapacity());
}

TEST_F(BTreeTest, PageCountAtTheMaximumFailsTheNextSplit) {
  // Version 3 allows 32,766 pages: ascending keys in order-2 pages reach it quickly.
  MakeTree(3, 256, 50);
  int32_t key = 0;
  try {
    for (key = 1; key < 200000; ++key) Insert(key);
    FAIL() << "no capacity error";
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 171);
    EXPECT_STREQ(error.what(), "The maximimum capacity for \"tree\" is reached");
  }
  EXPECT_EQ(FTree->PageCount(), TBdxBTree::MaxPageCount(3));
}

TEST_F(BTreeTest, PageSizeForACapacity) {
  struct Case {
    int16_t version;
    int32_t keySize, capacity, pageSize;
  };
  for (Case c : {Case{6, 256, 10000000, 16384}, Case{6, 8, 1000, 4096}, Case{6, 100, 1, 4096},
                 Case{6, 200, 1, 8192}, Case{6, 32767, 1, 2097152}, Case{3, 256, 10000000, 16384},
                 Case{3, 8, 100000000, 16384}, Case{2, 60, 5000000, 16384}}) {
    EXPECT_EQ(TBdxBTree::CalcPageSize(c.version, c.keySize, c.capacity), c.pageSize)
        << c.version << "/" << c.keySize << "/" << c.capacity;
  }
}

TEST_F(BTreeTest, CorruptHeadersAndPagesAreReported) {
  MakeTree(6, 512, 16);
  for (int32_t key = 1; key <= 200; ++key) ASSERT_TRUE(Insert(key));
  FTree->Flush();
  struct Damage {
    const char* what;
    int32_t page, offset, value;
    bool atOpen;
  };
  for (Damage damage :
       {Damage{"page size", 0, 6, 1000, true}, Damage{"order", 0, 20, 40, true},
        Damage{"page count", 0, 16, 100000, true}, Damage{"height", 0, 14, 40, true},
        Damage{"count", 1, 4, 5000, false}, Damage{"child", 1, 0, 7777, false}}) {
    {
      auto site = FStorage->ReadPage(damage.page);
      if (damage.offset == 6 || damage.offset == 16 || damage.offset == 0) {
        site->WriteInt32(damage.offset, damage.value);
      } else {
        site->WriteInt16(damage.offset, int16_t(damage.value));
      }
    }
    TBdxBTree tree(*FStorage, FComparer, 6, 6);
    if (damage.atOpen) {
      EXPECT_THROW(tree.Open(), EBdxTreeCorrupt) << damage.what;
    } else {
      tree.Open();
      std::vector<uint8_t> out(16);
      EXPECT_THROW(tree.FindFirst(out.data(), 16), Exception) << damage.what;
      auto item = MakeItem(1, 0, 16);
      EXPECT_THROW(tree.Delete(item.data(), 16), EBdxEngine) << damage.what;
    }
    FStorage->Undo();
  }
}

// Only the root may be empty: navigation would stop at an empty page below it, so the
// check reports one.
TEST_F(BTreeTest, CheckReportsAnEmptyPageBelowTheRoot) {
  MakeTree(6, 512, 16);
  for (int32_t key = 1; key <= 200; ++key) ASSERT_TRUE(Insert(key));
  FTree->Flush();
  int32_t lastChild = 0;
  VisitPages([&](int32_t pageNo, int32_t depth, const RawPage&) {
    if (depth == 1) lastChild = pageNo;
  });
  ASSERT_NE(lastChild, 0);
  FStorage->ReadPage(lastChild)->WriteInt16(4, 0);
  int32_t count = 0, wrong = 0;
  EXPECT_THROW(FTree->Check(count, wrong), EBdxTreeCorrupt);
  FStorage->Undo();
  FTree->Check(count, wrong);
  EXPECT_EQ(count, 200);
}

class BTreeRandomTest : public BTreeTest, public ::testing::WithParamInterface<int> {};

// Inserts and deletes entries with repeated keys; the tree must agree with the oracle
// and stay balanced.
TEST_P(BTreeRandomTest, RandomisedAgainstMultiset) {
  int16_t version = int16_t(GetParam());
  int steps = version >= 4 ? 100000 : 20000;
  MakeTree(version, 256, 12);
  std::mt19937 random(7 + version);
  std::multiset<std::pair<int32_t, int32_t>> oracle;
  std::vector<std::pair<int32_t, int32_t>> present;
  int32_t nextRecord = 1;
  for (int step = 0; step < steps; ++step) {
    bool insert = present.empty() || random() % 100 < (step < steps * 6 / 10 ? 60u : 40u);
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
    if (step % (steps / 10) == steps / 10 - 1) {
      int32_t count = 0, wrong = 0;
      FTree->Check(count, wrong);
      ASSERT_EQ(count, int32_t(oracle.size()));
      ASSERT_EQ(wrong, 0);
    }
  }
  ExpectItems(*FTree, oracle, 12);
  ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Versions, BTreeRandomTest, ::testing::Values(6, 3));

// Steps forward and backward from a position while entries come and go, through this
// tree and through a second tree on another client of the same storage (as another
// session in the process would change it; that tree's header is then read again, as a
// table does when it notices another session's change). Every step must give the
// oracle's neighbour, or "absent" when the entry stepped from was deleted.
TEST_P(BTreeRandomTest, StepsInterleavedWithChanges) {
  int16_t version = int16_t(GetParam());
  MakeTree(version, 256, 12);
  auto siblingStorage = SiblingStorage();
  TBdxBTree sibling(*siblingStorage, FComparer, version, version >= 4 ? 6 : 0);
  sibling.SetItemSize(12);
  std::mt19937 random(2);
  std::multiset<std::pair<int32_t, int32_t>> oracle;
  std::vector<std::pair<int32_t, int32_t>> present;
  int32_t nextRecord = 1;
  std::vector<uint8_t> at, out(12);
  std::pair<int32_t, int32_t> atEntry;
  bool positioned = false;
  for (int step = 0; step < 40000; ++step) {
    const unsigned what = random() % 100;
    // Phases of growth and shrinking: splits, merges and height changes under the walk.
    const unsigned inserts = (step / 2500) % 2 == 0 ? 15 : 5;
    if (what < inserts || (what < 20 && present.empty())) {
      int32_t key = int32_t(random() % 500);
      bool bySibling = random() % 4 == 0;
      auto item = MakeItem(key, nextRecord, 12);
      if (bySibling) {
        sibling.Open();
        ASSERT_TRUE(sibling.Insert(item.data(), 12));
        siblingStorage->Flush();
        FTree->Update();
      } else {
        ASSERT_TRUE(FTree->Insert(item.data(), 12));
      }
      oracle.emplace(key, nextRecord);
      present.emplace_back(key, nextRecord);
      ++nextRecord;
    } else if (what < 20) {
      size_t index = random() % present.size();
      // Now and then the entry the walk stands on.
      if (positioned && random() % 8 == 0) {
        index = size_t(std::find(present.begin(), present.end(), atEntry) - present.begin());
      }
      if (index >= present.size()) continue;
      auto [key, recordNo] = present[index];
      ASSERT_TRUE(Delete(key, recordNo)) << step;
      oracle.erase(oracle.find({key, recordNo}));
      present[index] = present.back();
      present.pop_back();
    } else if (!positioned) {
      bool last = random() % 2 == 0;
      int result = last ? FTree->FindLast(out.data(), 12) : FTree->FindFirst(out.data(), 12);
      ASSERT_EQ(result, oracle.empty() ? kTreeNone : kTreeFound);
      if (oracle.empty()) continue;
      auto expected = last ? *oracle.rbegin() : *oracle.begin();
      ASSERT_EQ(std::make_pair(KeyOf(out), RecordOf(out)), expected) << step;
      at = out;
      atEntry = expected;
      positioned = true;
    } else {
      bool forward = random() % 3 != 0;
      int result = forward ? FTree->FindNext(at.data(), 12, out.data(), 12)
                           : FTree->FindPrev(at.data(), 12, out.data(), 12);
      auto it = oracle.find(atEntry);
      if (it == oracle.end()) {
        ASSERT_EQ(result, oracle.empty() ? kTreeNone : kTreeAbsent) << step;
        positioned = false;
        continue;
      }
      if (forward) {
        ++it;
      } else {
        it = it == oracle.begin() ? oracle.end() : std::prev(it);
      }
      if (it == oracle.end()) {
        ASSERT_EQ(result, kTreeNone) << step;
        positioned = false;
        continue;
      }
      ASSERT_EQ(result, kTreeFound) << step;
      ASSERT_EQ(std::make_pair(KeyOf(out), RecordOf(out)), *it) << step;
      at = out;
      atEntry = *it;
    }
  }
  ExpectBalanced();
}

// Another session of the process changes the index between the steps of a walk, without
// the walking tree being opened again.
TEST_P(BTreeRandomTest, StepsAcrossChangesByAnotherClientOfTheStorage) {
  int16_t version = int16_t(GetParam());
  MakeTree(version, 256, 12);
  auto siblingStorage = SiblingStorage();
  TBdxBTree sibling(*siblingStorage, FComparer, version, version >= 4 ? 6 : 0);
  sibling.SetItemSize(12);
  sibling.Open();
  ExpectStepsAcrossChanges(*FTree, sibling, 12, 7, 20000);
  ExpectBalanced();
}

// Probes that ascend are answered from the cursor's leaf; probes after changes (by this
// tree or another client of the storage) and jumps search from the root. Every answer is
// Find's.
TEST_P(BTreeRandomTest, FindNearGivesWhatFindGives) {
  int16_t version = int16_t(GetParam());
  MakeTree(version, 256, 12);
  std::mt19937 random(11);
  std::multiset<std::pair<int32_t, int32_t>> oracle;
  int32_t nextRecord = 1;
  auto insert = [&](TBdxBTree& Tree, int32_t Key) {
    auto item = MakeItem(Key, nextRecord, 12);
    ASSERT_TRUE(Tree.Insert(item.data(), 12));
    oracle.emplace(Key, nextRecord++);
  };
  {
    auto siblingStorage = SiblingStorage();
    TBdxBTree sibling(*siblingStorage, FComparer, version, version >= 4 ? 6 : 0);
    sibling.SetItemSize(12);
    for (int i = 0; i < 3000; ++i) insert(*FTree, int32_t(random() % 2000));
    for (int round = 0; round < 6; ++round) {
      ExpectFindNearAsFind(*FTree, FComparer, oracle, 12, 2000, random, 1500);
      // Changes between the rounds: deletions and insertions here, one through the sibling.
      ReplaceRandomItems(*FTree, oracle, 12, 200, 2000, nextRecord, random);
      sibling.Open();
      insert(sibling, int32_t(random() % 2000));
      siblingStorage->Flush();
      FTree->Update();
    }
  }
  // Ascending probes of every key, each read on by one step, as a join over a key.
  oracle.clear();
  FTree.reset();
  FStorage.reset();
  MakeTree(version, 256, 12);
  for (int32_t key = 0; key < 5000; key += 2) insert(*FTree, key);
  ASSERT_GE(FTree->Height(), 3);
  std::mt19937 ascending(3);
  EXPECT_LT(ExpectFindNearAsFind(*FTree, FComparer, oracle, 12, 5000, ascending, 2000), 8.0);
}

// A walk steps from the leaf position it stands on: about one comparison per step (the
// check that the step starts from the item returned last), not a search from the root.
TEST_F(BTreeTest, StepsDoNotSearchFromTheRoot) {
  MakeTree(6, 256, 12);
  for (int32_t key = 1; key <= 5000; ++key) ASSERT_TRUE(Insert(key, key));
  ASSERT_GE(FTree->Height(), 3);
  FComparer.FCalls = 0;
  EXPECT_EQ(WalkForward(*FTree, 12).size(), 5000u);
  EXPECT_LT(FComparer.FCalls, 5000 * 2);
  FComparer.FCalls = 0;
  EXPECT_EQ(WalkBackward(*FTree, 12).size(), 5000u);
  EXPECT_LT(FComparer.FCalls, 5000 * 2);
}

}  // namespace
}  // namespace brindex
