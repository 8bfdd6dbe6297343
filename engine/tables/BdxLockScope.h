// A scope guard for the lock pairs of a relation (BeginRead/EndRead, BeginWrite/EndWrite,
// ...): the begin call runs at construction and raises the recorded error when refused;
// the end call runs when the scope is left, also by an exception.
#pragma once

#include "BdxError.h"

namespace brindex {

template <class Begin, class End>
class LockScope {
 public:
  LockScope(Begin begin, End end) : FEnd(end) { CheckSilent(begin()); }
  ~LockScope() { FEnd(); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  End FEnd;
};

}  // namespace brindex
