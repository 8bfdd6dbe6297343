// The value stack: blocks, counted strings and unwinding.
#include <gtest/gtest.h>

#include <string>

#include "BdxError.h"
#include "BdxStack.h"

namespace brindex {
namespace {

TEST(TBdxStack, PushPopStringsAndUnwind) {
  TBdxStack stack;
  EXPECT_EQ(stack.StackGetTopSize(), 0u);
  EXPECT_THROW(stack.Pop(), EqwPreconditionFailed);
  int32_t a = 5;
  stack.Push(&a, 4);
  const auto* mark = stack.GetStackPosition();
  stack.PushAnsiStr("abc");
  EXPECT_EQ(stack.StackGetTopSize(), 7u);
  stack.PushStringW(u"őz");
  EXPECT_EQ(stack.StackGetTopSize(), 8u);
  std::u16string w;
  stack.PopString(w);
  EXPECT_EQ(w, u"őz");
  stack.PushStringW(u"x");
  stack.Push(&a, 1);
  stack.UnwindStack(mark);
  EXPECT_EQ(stack.GetStackPosition(), mark);
  int32_t b = 0;
  stack.Pop(&b, 4);
  EXPECT_EQ(b, 5);
  EXPECT_TRUE(stack.IsEmpty());
  // A block that is not a string is refused, not read past its end.
  stack.Push(&a, 2);
  std::string s;
  EXPECT_THROW(stack.PopString(s), EqwPreconditionFailed);
  uint32_t lying = 1000;
  stack.Push(&lying, 4);
  EXPECT_THROW(stack.PopString(s), EqwPreconditionFailed);
}

}  // namespace
}  // namespace brindex
