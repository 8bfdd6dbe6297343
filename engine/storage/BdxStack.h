// A stack of byte blocks on which the sorter and the access layer save and restore
// their state, so that their operations can nest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brindex {

class TBdxStack {
 public:
  // One pushed block: a copy of the bytes and their count.
  struct TBdxStackEntry {
    std::unique_ptr<uint8_t[]> VarMem;
    size_t NBytes = 0;
    std::unique_ptr<TBdxStackEntry> Next;
  };

  TBdxStack() = default;
  TBdxStack(const TBdxStack&) = delete;
  TBdxStack& operator=(const TBdxStack&) = delete;
  ~TBdxStack();

  // Pushes a copy of Size bytes.
  void Push(const void* V, size_t Size);
  // Discards the top block. Popping an empty stack raises EqwPreconditionFailed.
  void Pop();
  // Copies the top block into V (at most Size bytes), then discards it.
  void Pop(void* V, size_t Size);

  // Strings are pushed as a 32-bit character count followed by the characters.
  void PushAnsiStr(const std::string& S);
  void PushStringW(const std::u16string& S);
  // Pops a string pushed by the matching push; a top block of another shape raises
  // EqwPreconditionFailed.
  void PopString(std::string& S);
  void PopString(std::u16string& S);

  // Byte count of the top block; 0 on an empty stack.
  size_t StackGetTopSize() const;
  // The top entry (null when empty): a position to unwind to later.
  const TBdxStackEntry* GetStackPosition() const { return UsStack.get(); }
  // Pops until the top is Position or the stack is empty.
  void UnwindStack(const TBdxStackEntry* Position);
  bool IsEmpty() const { return UsStack == nullptr; }

 private:
  const TBdxStackEntry& Top() const;

  std::unique_ptr<TBdxStackEntry> UsStack;
};

}  // namespace brindex
