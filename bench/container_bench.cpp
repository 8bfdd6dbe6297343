// The single-file container against plain files: a 256 MiB logical file written
// sequentially and read back, 8 KiB random reads, and creating and deleting 10,000 small
// files. Each container case runs beside its peer on the same bytes; the medians and the
// ratios (container / peer) are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qwCompoundFile.h"
#include "qwText.h"

namespace {

using namespace brindex;

// The logical file is 256 MiB, written and read as 256 chunks of kChunk (1 MiB).
constexpr int64_t kBigFile = int64_t{256} << 20;
constexpr int32_t kChunk = 1 << 20;
// 8192 reads of 8 KiB each read 64 MiB per pass.
constexpr int kRandomReads = 8192;
constexpr int kSmallFiles = 10000;

std::filesystem::path WorkDir() {
  // mkdtemp creates a unique directory once per process. Every benchmark shares it, and main
  // removes it at the end.
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cfbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::u16string ContainerName() {
  return Utf8ToUtf16((WorkDir() / "bench.bdxd").string());
}
std::string PlainName() {
  return (WorkDir() / "plain.bin").string();
}

const std::vector<uint8_t>& Chunk() {
  // 1 MiB of pseudo-random bytes from a fixed seed. The same chunk is written at every position on
  // both sides.
  static const std::vector<uint8_t> chunk = [] {
    std::vector<uint8_t> data(kChunk);
    std::mt19937 random(7);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    return data;
  }();
  return chunk;
}

// "f<i>" (built by appending: GCC 12 warns falsely about literal + string at -O3).
std::string SmallName(int i) {
  std::string name("f");
  name.append(std::to_string(i));
  return name;
}

std::vector<int64_t> RandomOffsets() {
  std::mt19937_64 random(11);
  // Picks a page from 0..32767 and multiplies by 8192. The highest offset, 268,427,264, ends
  // exactly at kBigFile, so every read is a full one. Seed 11 gives both sides the same list.
  std::uniform_int_distribution<int64_t> pick(0, kBigFile / 8192 - 1);
  std::vector<int64_t> offsets(kRandomReads);
  for (auto& offset : offsets) offset = pick(random) * 8192;
  return offsets;
}

void WriteContainer() {
  TqwCompoundFileIntf cf(ContainerName());
  // Each call starts the container anew and then rewrites big.bin in full.
  cf.NewFile();
  cf.Open();
  TqwHandle handle = cf.CreateFile(u"big.bin");
  for (int64_t pos = 0; pos < kBigFile; pos += kChunk) {
    // Any short write aborts the benchmark.
    if (cf.FileWrite(handle, pos, Chunk().data(), kChunk) != kChunk) std::abort();
  }
  cf.CloseFile(handle);
  cf.Close();
}

void WritePlain() {
  // O_TRUNC makes each run rewrite the plain file from empty, matching WriteContainer.
  int fd = open(PlainName().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (int64_t pos = 0; pos < kBigFile; pos += kChunk) {
    if (pwrite(fd, Chunk().data(), kChunk, pos) != kChunk) std::abort();
  }
  close(fd);
}

void BM_ContainerWrite(benchmark::State& state) {
  for (auto _ : state) WriteContainer();
  // Bytes per iteration let the console report throughput beside the time.
  state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_PlainWrite(benchmark::State& state) {
  for (auto _ : state) WritePlain();
  state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_ContainerRead(benchmark::State& state) {
  // The file is written before the timed loop, so only reading is measured. Each iteration still
  // includes opening the container and big.bin.
  WriteContainer();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    TqwCompoundFileIntf cf(ContainerName());
    cf.Open();
    TqwHandle handle = cf.OpenFile(u"big.bin", 0);
    for (int64_t pos = 0; pos < kBigFile; pos += kChunk) {
      if (cf.FileRead(handle, pos, buffer.data(), kChunk) != kChunk) std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    cf.CloseFile(handle);
    cf.Close();
  }
  state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_PlainRead(benchmark::State& state) {
  WritePlain();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    int fd = open(PlainName().c_str(), O_RDONLY);
    for (int64_t pos = 0; pos < kBigFile; pos += kChunk) {
      if (pread(fd, buffer.data(), kChunk, pos) != kChunk) std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_ContainerRandomRead8K(benchmark::State& state) {
  // The offsets are computed before timing. This benchmark writes nothing itself and reads the
  // big.bin that the earlier write and read benchmarks left, which they do by running first in
  // registration order.
  const std::vector<int64_t> offsets = RandomOffsets();
  std::vector<uint8_t> buffer(8192);
  for (auto _ : state) {
    TqwCompoundFileIntf cf(ContainerName());
    cf.Open();
    TqwHandle handle = cf.OpenFile(u"big.bin", 0);
    for (int64_t offset : offsets) {
      if (cf.FileRead(handle, offset, buffer.data(), 8192) != 8192) std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    cf.CloseFile(handle);
    cf.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRandomReads);
}

void BM_PlainRandomRead8K(benchmark::State& state) {
  const std::vector<int64_t> offsets = RandomOffsets();
  std::vector<uint8_t> buffer(8192);
  for (auto _ : state) {
    int fd = open(PlainName().c_str(), O_RDONLY);
    for (int64_t offset : offsets) {
      if (pread(fd, buffer.data(), 8192, offset) != 8192) std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kRandomReads);
}

void BM_ContainerSmallFiles(benchmark::State& state) {
  const std::vector<uint8_t>& data = Chunk();
  for (auto _ : state) {
    // A fresh container each iteration. Every small file holds the first 100 bytes of the chunk.
    TqwCompoundFileIntf cf(Utf8ToUtf16((WorkDir() / "small.bdxd").string()));
    cf.NewFile();
    cf.Open();
    for (int i = 0; i < kSmallFiles; ++i) {
      TqwHandle handle = cf.CreateFile(Utf8ToUtf16(SmallName(i)));
      if (cf.FileWrite(handle, 0, data.data(), 100) != 100) std::abort();
      cf.CloseFile(handle);
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      // DeleteFile returns false on failure, which aborts the benchmark.
      if (!cf.DeleteFile(Utf8ToUtf16(SmallName(i)))) std::abort();
    }
    cf.Close();
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void BM_PlainSmallFiles(benchmark::State& state) {
  const std::vector<uint8_t>& data = Chunk();
  std::filesystem::path dir = WorkDir() / "small";
  for (auto _ : state) {
    // The directory is created and removed in each iteration, so each pass starts from an empty
    // directory like the container case.
    std::filesystem::create_directory(dir);
    for (int i = 0; i < kSmallFiles; ++i) {
      std::string name = (dir / SmallName(i)).string();
      int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (pwrite(fd, data.data(), 100, 0) != 100) std::abort();
      close(fd);
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      if (unlink((dir / SmallName(i)).c_str()) != 0) std::abort();
    }
    std::filesystem::remove(dir);
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

// With Iterations(1), each repetition is a single full pass. The median is taken over these 5
// passes.
constexpr int kRepetitions = 5;

BENCHMARK(BM_ContainerWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK(BM_ContainerRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK(BM_ContainerRandomRead8K)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_PlainRandomRead8K)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_ContainerSmallFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);
BENCHMARK(BM_PlainSmallFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);

// Keeps the median of every benchmark for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Only the "median" aggregate rows, which the library computes from the repetitions, are
      // kept. They are stored in the benchmarks' own unit, here milliseconds, before being handed
      // on to the console.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        FMedians[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Real and CPU time medians; zeros when the benchmark did not run.
  std::pair<double, double> Median(const std::string& name) const {
    auto found = FMedians.find(name);
    // A missing name yields a pair of zeros, which main's check then skips.
    return found == FMedians.end() ? std::pair<double, double>{} : found->second;
  }

 private:
  std::map<std::string, std::pair<double, double>> FMedians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMedian ratios, container / plain file (aim: read <= 1.5, write <= 2):\n");
  // Each suffix is appended to both "BM_Container" and "BM_Plain", so it must match the registered
  // names.
  for (const char* name : {"Write", "Read", "RandomRead8K", "SmallFiles"}) {
    auto container = reporter.Median(std::string("BM_Container").append(name));
    auto plain = reporter.Median(std::string("BM_Plain").append(name));
    // Requires nonzero plain times, so neither division is by zero. A benchmark that did not run
    // is skipped.
    if (container.first > 0 && plain.first > 0 && plain.second > 0) {
      std::printf("  %-13s real %8.1f / %8.1f ms = %.2f   cpu %8.1f / %8.1f ms = %.2f\n", name,
                  container.first, plain.first, container.first / plain.first, container.second,
                  plain.second, container.second / plain.second);
    }
  }
  // The error_code overload keeps a failed cleanup from throwing at exit.
  std::error_code ignored;
  std::filesystem::remove_all(WorkDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
