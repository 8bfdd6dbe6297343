// One container used at once by several threads and by several processes: each opens
// it, writes and reads its own file, and now and then compresses or closes; nothing
// written is lost, and the container passes its check at the end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// One worker's round of sessions; returns a description of the first fault, or empty.
std::string Work(const std::u16string& Path, int Worker, int Sessions) {
  std::mt19937 random(static_cast<uint32_t>(Worker * 7919 + 1));
  std::u16string name = u"w" + AsciiToUtf16(std::to_string(Worker));
  Bytes model;  // what the worker's file holds
  for (int session = 0; session < Sessions; ++session) {
    TqwCompoundFileIntf cf(Path);
    // Between the two renames of another worker's compress the file is briefly missing.
    bool opened = false;
    for (int attempt = 0; attempt < 200 && !opened; ++attempt) {
      try {
        cf.Open();
        opened = true;
      } catch (const EInOutError&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (!opened) return "cannot open the container";
    // Another process may hold the lock for up to about 1.5 s of retries: a refused lock
    // is tried again. Each step runs under one lock of its own.
    auto lock = [&](bool write) {
      for (int attempt = 0; attempt < 20; ++attempt) {
        if (write ? cf.BeginWrite() : cf.BeginRead()) return true;
      }
      return false;
    };
    auto unlock = [&](bool write) { write ? cf.EndWrite() : cf.EndRead(); };
    auto read = [&]() -> Bytes {
      if (!lock(false)) return {4, 5, 6};
      TqwHandle handle = cf.OpenFile(name, 0);
      if (handle < 0) {
        unlock(false);
        return {};
      }
      Bytes data(static_cast<size_t>(cf.GetFileSize(handle)));
      int32_t got = cf.FileRead(handle, 0, data.data(), static_cast<int32_t>(data.size()));
      cf.CloseFile(handle);
      unlock(false);
      if (got != static_cast<int32_t>(data.size())) return {1, 2, 3};
      return data;
    };
    if (read() != model) return "session " + std::to_string(session) + " lost what was written";
    for (int step = 0; step < 4; ++step) {
      Bytes data(static_cast<size_t>(std::uniform_int_distribution<int>(0, 20000)(random)));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(Worker + session + i);
      if (!lock(true)) return "no write lock";
      TqwHandle handle = cf.CreateFile(name);
      if (handle < 0) return "cannot create the file";
      int32_t put = cf.FileWrite(handle, 0, data.data(), static_cast<int32_t>(data.size()));
      cf.CloseFile(handle);
      unlock(true);
      if (put != static_cast<int32_t>(data.size())) return "short write";
      model = data;
      if (read() != model) return "read back differs";
    }
    if (session % 5 == 4) {
      try {
        cf.Compress();
      } catch (const EqwCompoundFileError&) {
        // Others have the container open: refused, and nothing changed.
      }
      if (!cf.IsOpen()) return "compress left the container closed";
      if (read() != model) return "compress lost what was written";
    }
    cf.Close();
  }
  return {};
}

int Defects(const std::u16string& Path) {
  TqwCompoundFileIntf checker(Path);
  return checker.PerformCheck(nullptr);
}

TEST(CompoundFileConcurrency, ThreadsOpenWriteReadAndCompressAtOnce) {
  TempDir dir;
  std::u16string path = Utf8ToUtf16(dir / "T.bdxd");
  TqwCompoundFileIntf(path).NewFile();
  std::vector<std::string> faults(4);
  std::vector<std::thread> threads;
  for (int worker = 0; worker < 4; ++worker) {
    threads.emplace_back([&, worker] { faults[worker] = Work(path, worker, 20); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int worker = 0; worker < 4; ++worker) EXPECT_EQ(faults[worker], "") << worker;
  EXPECT_EQ(Defects(path), 0);
}

TEST(CompoundFileConcurrency, ProcessesOpenWriteReadAndCompressAtOnce) {
  TempDir dir;
  std::u16string path = Utf8ToUtf16(dir / "P.bdxd");
  TqwCompoundFileIntf(path).NewFile();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int worker = 0; worker < 3; ++worker) {
    children.push_back(std::make_unique<ChildProcess>([&, worker](const ChildProcess::Channel&) {
      std::string fault = Work(path, worker, 15);
      if (!fault.empty()) std::fprintf(stderr, "worker %d: %s\n", worker, fault.c_str());
      return fault.empty() ? 0 : 1;
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->Join(), 0);
  EXPECT_EQ(Defects(path), 0);
}

}  // namespace
}  // namespace brindex
