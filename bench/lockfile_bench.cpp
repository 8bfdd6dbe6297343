// Lock file speed: an uncontended read-lock acquire/release pair against the bare OS
// byte-range lock/unlock pair it is built on, and a two-process ping-pong of write locks
// against a pipe ping-pong between the same two processes. Prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "BdxLocks.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace {

using namespace brindex;

std::string MakeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lockbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

std::unique_ptr<TBdxLockFile> Session(TqwFileSystem& fs, int32_t id) {
  auto session = std::make_unique<TBdxLockFile>(fs);
  session->SetSessionId(TBdxLockFile::MakeSessionId(id, 1));
  session->LogIn(u"t", 6, false);
  return session;
}

void BM_ReadLockPair(benchmark::State& state) {
  std::string dir = MakeDirectory();
  TqwOSFileSystem fs(Utf8ToUtf16(dir));
  {
    auto session = Session(fs, 1);
    for (auto _ : state) {
      if (!session->LockTable(tltNone, tltRead, true)) std::abort();
      session->UnlockTable(tltRead, tltNone);
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadLockPair)->Unit(benchmark::kMicrosecond);

// The floor under one lock file operation: one OS byte-range lock and unlock.
void BM_OSRangeLockPair(benchmark::State& state) {
  std::string dir = MakeDirectory();
  TqwOSFileSystem fs(Utf8ToUtf16(dir));
  TqwHandle handle = fs.CreateFile(u"plain");
  for (auto _ : state) {
    if (fs.LockFile(handle, 0, 4, true) != 1) std::abort();
    fs.UnlockFile(handle, 0, 4, true);
  }
  fs.CloseFile(handle);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OSRangeLockPair)->Unit(benchmark::kMicrosecond);

// Two processes take the write lock in turn: each waits until the other has released it
// since its own last release (the change count tells), then takes and releases it.
void BM_WriteLockPingPong(benchmark::State& state) {
  std::string dir = MakeDirectory();
  int stop[2];
  if (pipe(stop) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    TqwOSFileSystem fs(Utf8ToUtf16(dir));
    auto session = Session(fs, 2);
    char byte;
    for (;;) {
      while (!session->CheckUpdate()) {
        if (read(stop[0], &byte, 1) >= 0) _exit(0);
        std::this_thread::yield();
      }
      if (!session->LockTable(tltNone, tltWrite, false)) _exit(1);
      session->UnlockTable(tltWrite, tltNone);
    }
  }
  close(stop[0]);
  {
    TqwOSFileSystem fs(Utf8ToUtf16(dir));
    auto session = Session(fs, 1);
    while (session->SessionCount() < 2) {  // the child has logged in
      std::this_thread::yield();
      TBdxTableUsage usage;
      session->GetLockInfo(usage);
    }
    bool first = true;
    for (auto _ : state) {
      while (!first && !session->CheckUpdate()) std::this_thread::yield();
      first = false;
      if (!session->LockTable(tltNone, tltWrite, false)) std::abort();
      session->UnlockTable(tltWrite, tltNone);
    }
    if (write(stop[1], "x", 1) != 1) std::abort();
    close(stop[1]);
    waitpid(child, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteLockPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor under a round trip between two processes: one byte there and back by pipes.
void BM_PipePingPong(benchmark::State& state) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    char byte;
    while (read(there[0], &byte, 1) == 1 && byte == 'p') {
      if (write(back[1], &byte, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  char byte = 'p';
  for (auto _ : state) {
    if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) std::abort();
  }
  byte = 'q';
  if (write(there[1], &byte, 1) != 1) std::abort();
  waitpid(child, nullptr, 0);
  for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipePingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Console output plus the ratio of each lock file measurement to its floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        FTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("BM_ReadLockPair", "BM_OSRangeLockPair", "read-lock pair / OS lock pair");
    Ratio("BM_WriteLockPingPong", "BM_PipePingPong", "write-lock round trip / pipe round trip");
  }

 private:
  void Ratio(const std::string& engine, const std::string& floor, const char* label) {
    if (!FTimes.count(engine) || !FTimes.count(floor) || FTimes[floor] <= 0) return;
    std::printf("%s: %.2f us / %.2f us = %.1fx\n", label, FTimes[engine], FTimes[floor],
                FTimes[engine] / FTimes[floor]);
  }
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
