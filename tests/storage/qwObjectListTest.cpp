// Object lists that own or borrow their items, and the re-entrant critical section.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qwObjectList.h"

namespace brindex {
namespace {

// Counts the live instances, so that a test sees which items were destroyed.
struct Tracked {
  // The constructor and destructor keep the shared counter equal to the number of Tracked
  // instances alive, which is how each test sees whether a list destroyed an item.
  explicit Tracked(std::atomic<int>& live) : live(live) { ++live; }
  ~Tracked() { --live; }
  std::atomic<int>& live;
};

TEST(qwObjectList, OwningListDestroysWhatItDrops) {
  std::atomic<int> live = 0;
  {
    TqwObjectList<Tracked> list;
    // Add's result is passed to Items to get back the stored pointer, which is kept so that
    // Extract and IndexOf can find this item later.
    Tracked* first = list.Items(list.Add(std::make_unique<Tracked>(live)));
    list.Add(std::make_unique<Tracked>(live));
    list.Add(std::make_unique<Tracked>(live));
    EXPECT_EQ(live, 3);
    // Setting a slot of an owning list to null destroys the item that was there (live drops to 2)
    // but keeps the slot; Pack then drops null slots, which leaves Count at 2.
    list.SetItem(1, nullptr);
    EXPECT_EQ(live, 2);
    list.Pack();
    EXPECT_EQ(list.Count(), 2u);
    // Extract hands ownership back to the caller: the item stays alive and the list no longer
    // finds it.
    std::unique_ptr<Tracked> kept = list.Extract(first);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(list.IndexOf(first), -1);
    list.Delete(0);
    EXPECT_EQ(live, 1);
    // The list still holds this item when it goes out of scope, so its destructor must destroy it;
    // kept is destroyed at the same point, bringing live to 0.
    list.Add(std::make_unique<Tracked>(live));
  }
  EXPECT_EQ(live, 0);
}

TEST(qwObjectList, BorrowingListLeavesItemsAlone) {
  std::atomic<int> live = 0;
  Tracked item(live);
  {
    // Passing false makes the list borrow its items: neither Remove nor the list's destructor may
    // delete the stack object.
    TqwObjectList<Tracked> list(false);
    list.Add(&item);
    list.Remove(&item);
    list.Add(&item);
  }
  EXPECT_EQ(live, 1);
}

TEST(qwCriticalSection, ReentrantAndExclusiveBetweenThreads) {
  TqwCriticalSection section;
  section.Enter();
  // The second entry by the same thread nests, so it takes two Leave calls before another thread
  // can enter.
  EXPECT_TRUE(section.TryEnter());  // the owning thread enters again
  bool otherEntered = true;
  std::thread([&] { otherEntered = section.TryEnter(); }).join();
  EXPECT_FALSE(otherEntered);
  section.Leave();
  section.Leave();
  std::thread([&] {
    otherEntered = section.TryEnter();
    // The other thread leaves again so that the section is not left held after that thread ends.
    if (otherEntered) section.Leave();
  }).join();
  EXPECT_TRUE(otherEntered);

  // Four threads add 100 items each to the synchronized list; a count of 400 shows that no
  // concurrent Add was lost, and Clear destroys all of them.
  TqwSynchronizedObjectList<Tracked> shared;
  std::atomic<int> live = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) shared.Add(std::make_unique<Tracked>(live));
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(shared.Count(), 400u);
  shared.Clear();
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace brindex
