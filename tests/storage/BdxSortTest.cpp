// The in-memory sorter: order, tie rule, empty lists and nesting through the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BdxSort.h"
#include "BdxStack.h"

namespace brindex {
namespace {

// Options 0 sorts ascending and any other value descending. memcpy reads the values because an
// element's bytes need not be aligned for int32_t.
bool IntLess(const void* X, const void* Y, int32_t Options, void*) {
  int32_t x, y;
  std::memcpy(&x, X, 4);
  std::memcpy(&y, Y, 4);
  return Options == 0 ? x < y : x > y;
}

// Compares only the first byte: elements with equal first bytes are "equal".
bool FirstByteLess(const void* X, const void* Y, int32_t, void* Param) {
  // SortStart passes Param through, and the comparator counts its own calls in it.
  ++*static_cast<int*>(Param);
  return *static_cast<const uint8_t*>(X) < *static_cast<const uint8_t*>(Y);
}

// Drain stops at the first FromSort result other than 4, which is the -1 that ends the list.
std::vector<int32_t> Drain(TBdxSorter& sorter) {
  std::vector<int32_t> out;
  int32_t value;
  while (sorter.FromSort(&value, sizeof value) == 4) out.push_back(value);
  return out;
}

TEST(TBdxSorter, SortsInEitherDirection) {
  struct Case {
    std::vector<int32_t> input;
    int32_t options;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {{}, 0, {}},
      {{7}, 0, {7}},
      {{3, 1, 2}, 0, {1, 2, 3}},
      {{5, -4, 9, 0, 5, 2, 2, 8, -1}, 0, {-4, -1, 0, 2, 2, 5, 5, 8, 9}},
      {{5, -4, 9, 0, 5}, 1, {9, 5, 5, 0, -4}},
  };
  // A sorter without a stack. It works for a single level, while InitSort nesting is tried below
  // with a stack.
  TBdxSorter sorter(nullptr);
  for (const Case& c : cases) {
    // ClearSort empties the one sorter, so every case starts from nothing.
    sorter.ClearSort();
    for (int32_t v : c.input) ASSERT_TRUE(sorter.ToSort(&v, sizeof v));
    sorter.SortStart(IntLess, c.options);
    EXPECT_EQ(Drain(sorter), c.expected);
    EXPECT_TRUE(sorter.SortEmpty());
    // SortError is 1 once the list has been read to its end.
    EXPECT_EQ(sorter.SortError, 1);
    // ToStart only rewinds the read cursor. The second Drain sees the same order without sorting
    // again.
    sorter.ToStart();
    EXPECT_EQ(Drain(sorter), c.expected) << "ToStart rewinds";
  }
}

TEST(TBdxSorter, EmptyListAndOverlongRead) {
  TBdxSorter sorter(nullptr);
  sorter.SortStart(IntLess, 0);
  int32_t v = 0;
  // Reading from an empty list gives -1 straight away and sets SortError to 1.
  EXPECT_EQ(sorter.FromSort(&v, sizeof v), -1);
  EXPECT_EQ(sorter.SortError, 1);
  // An element larger than the caller's buffer is cut to the buffer, its size reported.
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  sorter.ClearSort();
  // ClearSort also resets SortError to 0.
  EXPECT_EQ(sorter.SortError, 0);
  sorter.ToSort(bytes, sizeof bytes);
  sorter.SortStart(IntLess, 0);
  uint8_t small[4] = {};
  // The answer is the element's full size of 10, while only 4 bytes are copied; small[3] holding 4
  // shows the copy went that far.
  EXPECT_EQ(sorter.FromSort(small, sizeof small), 10);
  EXPECT_EQ(small[3], 4);
}

TEST(TBdxSorter, MergesWithTheGivenTieRule) {
  // Equal elements: the merge takes the first list's head unless the second's is less.
  // Dealing 1..4 alternately gives [1,3] and [2,4]; all equal, so 1 3 2 4 after merging
  // the halves [1,3]->(1),(3) and [2,4]->(2),(4).
  TBdxSorter sorter(nullptr);
  for (uint8_t i = 1; i <= 4; ++i) {
    // The first byte is 0 in every element, so the comparator finds them all equal. The second
    // byte records the insertion order.
    uint8_t element[2] = {0, i};
    sorter.ToSort(element, 2);
  }
  int calls = 0;
  sorter.SortStart(FirstByteLess, 0, &calls);
  std::vector<int> order;
  uint8_t element[2];
  while (sorter.FromSort(element, 2) == 2) order.push_back(element[1]);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 4}));
  // A call count above zero shows that the Param given to SortStart reached the comparator.
  EXPECT_GT(calls, 0);
}

TEST(TBdxSorter, NestedSortRestoresOuterListAndCursor) {
  TBdxStack stack;
  TBdxSorter sorter(&stack);
  sorter.InitSort();
  // 77 is a marker value that must survive the nested sort.
  sorter.InitSortVar(77);
  for (int32_t v : {30, 10, 20}) sorter.ToSort(&v, 4);
  sorter.SortStart(IntLess, 0);
  int32_t v;
  ASSERT_EQ(sorter.FromSort(&v, 4), 4);
  // The outer cursor now stands past 10, and that place must survive the nesting.
  EXPECT_EQ(v, 10);

  // The second InitSort puts the outer list, cursor and variables on the stack and starts an empty
  // list.
  sorter.InitSort();
  EXPECT_TRUE(sorter.SortEmpty());
  for (int32_t w : {3, 1, 2}) sorter.ToSort(&w, 4);
  sorter.SortStart(IntLess, 1);
  EXPECT_EQ(Drain(sorter), (std::vector<int32_t>{3, 2, 1}));
  // ExitSort restores the outer level: SortVar, SortError 0 and a cursor that still points at 20.
  sorter.ExitSort();

  EXPECT_EQ(sorter.SortVar, 77);
  EXPECT_EQ(sorter.SortError, 0);
  EXPECT_EQ(Drain(sorter), (std::vector<int32_t>{20, 30})) << "cursor kept its place";
  sorter.ExitSort();
  // Each ExitSort pops what its own InitSort pushed, so two pairs leave the stack empty.
  EXPECT_TRUE(stack.IsEmpty());
}

TEST(TBdxSorter, WideStrings) {
  TBdxSorter sorter(nullptr);
  // SortStart is never called here. The strings come back in the order they were added, the empty
  // one included.
  for (const char16_t* s : {u"könyv", u"", u"ábécé"}) sorter.WStrToSort(s);
  std::vector<std::u16string> out;
  std::u16string s;
  while (sorter.WStrFromSort(s)) out.push_back(s);
  EXPECT_EQ(out, (std::vector<std::u16string>{u"könyv", u"", u"ábécé"}));
  EXPECT_EQ(sorter.SortError, 1);
}

}  // namespace
}  // namespace brindex
