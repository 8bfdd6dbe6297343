// Runs a function in a forked child process and lets the test talk to it through two
// pipes, so that locks and share modes can be tested between real processes. The child
// must open its files after the fork.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace brindex::testing {

class ChildProcess {
 public:
  // Channel of the child: Signal tells the parent one step is done, Wait waits for the
  // parent's go-ahead.
  struct Channel {
    int toParent;
    int fromParent;
    void Signal() const {
      char byte = 1;
      if (write(toParent, &byte, 1) != 1) _exit(90);
    }
    void Wait() const {
      char byte;
      if (read(fromParent, &byte, 1) != 1) _exit(91);
    }
  };

  // Starts body in a child; the child's exit status is body's result.
  explicit ChildProcess(const std::function<int(const Channel&)>& body) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) std::abort();
    FPid = fork();
    if (FPid < 0) std::abort();
    if (FPid == 0) {
      close(up[0]);
      close(down[1]);
      _exit(body(Channel{up[1], down[0]}));
    }
    close(up[1]);
    close(down[0]);
    FFromChild = up[0];
    FToChild = down[1];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Join();
    }
    close(FFromChild);
    close(FToChild);
  }

  // Waits until the child signals; false when it ended instead.
  bool WaitForSignal() {
    char byte;
    return read(FFromChild, &byte, 1) == 1;
  }
  void Go() {
    char byte = 1;
    if (write(FToChild, &byte, 1) != 1) std::abort();
  }
  // Waits for the child's end; its exit status, or -signal when it was killed.
  int Join() {
    if (FPid <= 0) return FStatus;
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = 0;
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return FStatus;
  }
  void Kill() {
    if (FPid > 0) kill(FPid, SIGKILL);
    Join();
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = 0;
  int FStatus = 0;
  int FFromChild = -1;
  int FToChild = -1;
};

}  // namespace brindex::testing
