// The commands of bdxcf, one function each. A command writes its output to stdout and
// raises bdxcf::Failure (or an engine exception) with a one-line message on failure.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace bdxcf {

// A failure of a command; main prints "bdxcf: <message>" and exits with Status.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message, int status = 1)
      : std::runtime_error(message), Status(status) {}
  int Status;
};

// Runs the command Args[0] with its arguments; the exit status.
int RunCommand(const std::vector<std::string>& Args);

}  // namespace bdxcf
