// The engine error code an action raises, for tests that expect a failure by its code.
#pragma once

#include "BdxError.h"

namespace brindex::testing {

// Runs action and returns the code of the EBdxEngine it raised; 0 when it raised none.
template <class Action>
int EngineCode(Action&& action) {
  try {
    action();
  } catch (const EBdxEngine& error) {
    return error.Code();
  }
  return 0;
}

}  // namespace brindex::testing
