// The stack of byte blocks: a singly linked list whose head is the top.
#include "BdxStack.h"

#include <algorithm>
#include <cstring>

#include "BdxError.h"
#include "qwMemory.h"

namespace brindex {

TBdxStack::~TBdxStack() {
  // Unlink iteratively: a deep stack must not recurse through the destructors.
  while (UsStack) UsStack = std::move(UsStack->Next);
}

// The new entry takes the old head as its Next before becoming the head, so entries are popped in
// reverse push order.
void TBdxStack::Push(const void* V, size_t Size) {
  auto entry = std::make_unique<TBdxStackEntry>();
  // A zero-byte push still allocates one byte, so VarMem is never null; NBytes keeps the real
  // count of 0.
  entry->VarMem = std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size);
  if (Size > 0) std::memcpy(entry->VarMem.get(), V, Size);
  entry->NBytes = Size;
  entry->Next = std::move(UsStack);
  UsStack = std::move(entry);
}

// Top is the one place the empty check lives: every Pop overload and both PopString overloads go
// through it.
const TBdxStack::TBdxStackEntry& TBdxStack::Top() const {
  if (!UsStack) throw EqwPreconditionFailed("Pop from an empty stack");
  return *UsStack;
}

void TBdxStack::Pop() {
  // Called only for its empty check, which throws before UsStack->Next is read.
  Top();
  UsStack = std::move(UsStack->Next);
}

void TBdxStack::Pop(void* V, size_t Size) {
  const TBdxStackEntry& top = Top();
  // Copies the smaller size: a 10-byte block popped with Size 4 fills 4 bytes and drops the rest,
  // while Size 16 fills 10 and leaves the tail of V as it was.
  size_t count = std::min(Size, top.NBytes);
  if (count > 0) std::memcpy(V, top.VarMem.get(), count);
  Pop();
}

namespace {

// A string block: a 32-bit count at offset 0, then count characters of CharSize bytes.
template <class Str>
void PushCounted(TBdxStack& stack, const Str& S) {
  constexpr size_t charSize = sizeof(typename Str::value_type);
  // For example, a u16string of 3 characters makes a block of 4 + 3 * 2 = 10 bytes.
  size_t size = 4 + S.size() * charSize;
  auto block = std::make_unique<uint8_t[]>(size);
  TqwMemory::WriteUInt32(block.get(), 0, static_cast<uint32_t>(S.size()));
  if (!S.empty()) std::memcpy(block.get() + 4, S.data(), S.size() * charSize);
  stack.Push(block.get(), size);
}

template <class Str>
void ReadCounted(const uint8_t* data, size_t size, Str& S) {
  constexpr size_t charSize = sizeof(typename Str::value_type);
  if (size < 4) throw EqwPreconditionFailed("The stack top is not a string");
  uint32_t count = TqwMemory::ReadUInt32(data, 0);
  // Dividing the spare bytes avoids overflowing count * charSize: a 10-byte wide block holds at
  // most (10 - 4) / 2 = 3 characters, so a count of 4 throws.
  if (count > (size - 4) / charSize) throw EqwPreconditionFailed("The stack top is not a string");
  S.resize(count);
  if (count > 0) std::memcpy(S.data(), data + 4, count * charSize);
}

}  // namespace

void TBdxStack::PushAnsiStr(const std::string& S) {
  PushCounted(*this, S);
}
void TBdxStack::PushStringW(const std::u16string& S) {
  PushCounted(*this, S);
}

void TBdxStack::PopString(std::string& S) {
  const TBdxStackEntry& top = Top();
  // ReadCounted throws before Pop, so a block of the wrong shape stays on the stack.
  ReadCounted(top.VarMem.get(), top.NBytes, S);
  Pop();
}

void TBdxStack::PopString(std::u16string& S) {
  const TBdxStackEntry& top = Top();
  ReadCounted(top.VarMem.get(), top.NBytes, S);
  Pop();
}

size_t TBdxStack::StackGetTopSize() const {
  return UsStack ? UsStack->NBytes : 0;
}

// A Position that is no longer on the stack, or null, pops every entry.
void TBdxStack::UnwindStack(const TBdxStackEntry* Position) {
  while (UsStack && UsStack.get() != Position) UsStack = std::move(UsStack->Next);
}

}  // namespace brindex
