// Helpers of the component tests: a private copy of the lexicon database, and the message
// of what an action raises.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex::testing {

// The lexicon database copied into Dir as "Data.bdxd", as the program writes it.
inline std::string LexiconCopy(const TempDir& Dir) {
  std::string target = Dir / "Data.bdxd";
  std::filesystem::copy_file(LexiconDatabase(), target);
  return target;
}

// The message of the exception Action raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace brindex::testing
