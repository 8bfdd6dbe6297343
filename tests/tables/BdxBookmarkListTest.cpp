// The bookmark list: holes, trailing-hole trimming, ranks, growth, compressing, sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "BdxBookmarkList.h"
#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {
namespace {

// Trailing-hole trimming: deleting the value in the last slot shrinks Size down to the live
// entries. Deleting the first of two entries leaves a hole that Size still counts but Count does
// not, so 5,7 minus 5 gives Size 2, Count 1 and FindFirst 1. FindSequence(7) is 0 because it ranks
// 7 among live entries only. Deleting the last live entry empties the whole range.
TEST(BookmarkListTest, DeletingTheLastEntryTrimsTheUsedRange) {
  TBdxBookmarkList list;
  list.Append(5);
  list.Append(7);
  list.Delete(7);
  EXPECT_EQ(list.Size(), 1);
  EXPECT_EQ(list.Count(), 1);

  TBdxBookmarkList holes;
  holes.Append(5);
  holes.Append(7);
  holes.Delete(5);
  EXPECT_EQ(holes.Size(), 2);
  EXPECT_EQ(holes.Count(), 1);
  EXPECT_EQ(holes.FindFirst(), 1);
  EXPECT_EQ(holes.FindSequence(7), 0);
  EXPECT_EQ(holes.FindSequence(5), -1);
  holes.Delete(7);
  EXPECT_EQ(holes.Size(), 0);
  EXPECT_EQ(holes.FindFirst(), -1);
}

// After the insert and delete the slots read 3 6 _ 4 8. Find answers a slot index, and FindNext
// and FindPrev step over the hole at slot 2. FindSequence(8) is 3 because the hole is not ranked.
// Zero and negative values are never found.
TEST(BookmarkListTest, WalkingFindingAndFlipping) {
  TBdxBookmarkList list;
  for (int32_t n : {3, 9, 4, 8}) list.Append(n);
  list.InsertAt(1, 6);  // 3 6 9 4 8
  list.Delete(9);       // 3 6 _ 4 8
  EXPECT_EQ(list.Find(4), 3);
  EXPECT_EQ(list.Find(0), -1);
  EXPECT_EQ(list.Find(-4), -1);
  EXPECT_EQ(list.FindNext(1), 3);
  EXPECT_EQ(list.FindPrev(3), 1);
  EXPECT_EQ(list.FindNext(4), -1);
  EXPECT_EQ(list.FindNext(5), -1);
  EXPECT_EQ(list.FindPrev(0), -1);
  EXPECT_EQ(list.FindLast(), 4);
  EXPECT_EQ(list.FindSequence(8), 3);
  // Flip removes a present 6, leaving slot 1 as a hole; the second Flip adds 6 back at a new slot
  // 5 instead of refilling slot 1.
  list.Flip(6);
  EXPECT_EQ(list.Find(6), -1);
  list.Flip(6);
  EXPECT_EQ(list.Find(6), 5);
  list.DeleteAt(2);  // a hole already: nothing happens
  EXPECT_EQ(list.Count(), 4);

  // WriteTo packs only the four live entries in slot order, 3 4 8 6, as 32-bit values, so 16 bytes
  // suffice.
  uint8_t buffer[16];
  list.WriteTo(buffer);
  EXPECT_EQ(TqwMemory::ReadInt32(buffer, 0), 3);
  EXPECT_EQ(TqwMemory::ReadInt32(buffer, 4), 4);
  EXPECT_EQ(TqwMemory::ReadInt32(buffer, 8), 8);
  EXPECT_EQ(TqwMemory::ReadInt32(buffer, 12), 6);

  // The copy has Size 4, the live count, so the holes of the source are not carried over.
  TBdxBookmarkList copy;
  copy.CopyFrom(list);
  EXPECT_EQ(copy.Size(), 4);
  EXPECT_EQ(copy.GetItem(3), 6);
}

// The constructor argument of 5000 does not set the capacity; it still starts at 1024. The 1025th
// Append doubles it to 2048. SetCapacity never shrinks below the current capacity, and Clear keeps
// it.
TEST(BookmarkListTest, CapacityStartsAt1024AndDoubles) {
  TBdxBookmarkList list(5000);
  EXPECT_EQ(list.Capacity(), 1024);
  for (int32_t n = 1; n <= 1025; ++n) list.Append(n);
  EXPECT_EQ(list.Capacity(), 2048);
  list.SetCapacity(100);
  EXPECT_EQ(list.Capacity(), 2048);
  list.SetCapacity(5000);
  EXPECT_EQ(list.Capacity(), 5000);
  list.Clear();
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(list.Capacity(), 5000);
}

// Growth past 2^30 slots: doubling stops at the table limit instead of wrapping to a
// negative capacity (after which Append wrote past the buffer), and a full list refuses.
TEST(BookmarkListTest, GrowthStopsAtTheTableLimit) {
  // GrownCapacity maps 0 to the initial 1024 and otherwise doubles. Once doubling would pass 2^30
  // it clamps to 2147483647, and at that limit it throws code 171.
  EXPECT_EQ(TBdxBookmarkList::GrownCapacity(0), 1024);
  EXPECT_EQ(TBdxBookmarkList::GrownCapacity(5000), 10000);
  EXPECT_EQ(TBdxBookmarkList::GrownCapacity(1 << 29), 1 << 30);
  EXPECT_EQ(TBdxBookmarkList::GrownCapacity(1 << 30), 2147483647);
  EXPECT_EQ(TBdxBookmarkList::GrownCapacity(2000000000), 2147483647);
  try {
    TBdxBookmarkList::GrownCapacity(2147483647);
    FAIL() << "a full list cannot grow";
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 171);
  }
}

// Every third slot, starting at 0, is deleted. Compress must close those holes keeping the
// survivors in order, and Sort must then order them ascending.
TEST(BookmarkListTest, CompressAndSortKeepEveryLiveEntry) {
  std::mt19937 random(3);
  TBdxBookmarkList list;
  std::vector<int32_t> expected;
  for (int i = 0; i < 5000; ++i) {
    const int32_t value = 1 + static_cast<int32_t>(random() % 100000);
    list.Append(value);
    expected.push_back(value);
  }
  for (int i = 0; i < 5000; i += 3) list.DeleteAt(i);
  std::vector<int32_t> live;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i % 3 != 0) live.push_back(expected[i]);
  }
  list.Compress();
  ASSERT_EQ(list.Size(), static_cast<int32_t>(live.size()));
  for (size_t i = 0; i < live.size(); ++i)
    ASSERT_EQ(list.GetItem(static_cast<int32_t>(i)), live[i]);
  list.Sort();
  std::sort(live.begin(), live.end());
  for (size_t i = 0; i < live.size(); ++i)
    ASSERT_EQ(list.GetItem(static_cast<int32_t>(i)), live[i]);

  // Odd slots hold 7 and even slots hold n+1, so the smallest value, 1 from slot 0, must come
  // first.
  TBdxBookmarkList sorted;  // already ordered and all equal inputs stay fast
  for (int32_t n = 0; n < 20000; ++n) sorted.Append(n % 2 ? 7 : n + 1);
  sorted.Sort();
  EXPECT_EQ(sorted.GetItem(0), 1);
}

}  // namespace
}  // namespace brindex
