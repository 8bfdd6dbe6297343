// Fuzz target for the single-file container reader: the input (after its control byte) is
// opened as a container held in memory, and one reader, chosen by the control byte, runs
// on it: a recursive listing, reading the files the listing gives, or the consistency
// check. A damaged container must yield the engine's errors, never a crash, a hang or an
// unbounded allocation, and a file that reads without an error gives exactly its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "qwCompoundFile.h"
#include "qwMemoryFileSystem.h"

namespace {

using namespace brindex;

// Budgets of one run, so that a container claiming millions of entries stays quick.
constexpr int kMaxEntries = 1000;
constexpr int kMaxFilesRead = 16;
constexpr int64_t kMaxBytesPerFile = int64_t{1} << 20;
constexpr int kMaxDepth = 64;
const std::u16string kName = u"\\c.bdxd";

enum Reader : uint8_t { kList, kRead, kCheck, kReaders };

struct Walk {
  TqwCompoundFileIntf& cf;
  bool read;
  int entries = 0;
  int filesRead = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

  // Reads a file to its end: the bytes must add up to its size.
  void ReadFile(const std::u16string& path) {
    TqwHandle handle = cf.OpenFile(path, 0);
    if (handle < 0) return;
    ++filesRead;
    int64_t size = cf.GetFileSize(handle);
    int64_t pos = 0;
    while (pos < kMaxBytesPerFile) {
      int32_t got = cf.FileRead(handle, pos, buffer.data(), static_cast<int32_t>(buffer.size()));
      if (got < 0) {  // an error reported as such
        cf.CloseFile(handle);
        return;
      }
      if (got == 0) break;
      pos += got;
    }
    if (pos != std::min(size, kMaxBytesPerFile)) {
      fprintf(stderr, "read %lld bytes of a file of %lld\n", static_cast<long long>(pos),
              static_cast<long long>(size));
      abort();
    }
    cf.CloseFile(handle);
  }

  void List(const std::u16string& dir, int depth, std::set<int32_t>& entered) {
    if (depth > kMaxDepth) return;
    TqwFindFileRec rec;
    std::vector<std::u16string> subdirectories;
    for (bool found = cf.FindFirstFile(dir + u"*", qwAttr::AnyFile, rec);
         found && entries < kMaxEntries; found = cf.FindNextFile(rec)) {
      ++entries;
      if (rec.Attr & qwAttr::Directory) {
        subdirectories.push_back(dir + rec.Name);
      } else if (read && filesRead < kMaxFilesRead) {
        ReadFile(dir + rec.Name);
      }
    }
    cf.FindFileClose(rec);
    for (const std::u16string& sub : subdirectories) {
      int32_t start = cf.GetFirstPageNo(sub);
      if (start >= 0 && !entered.insert(start).second) continue;
      List(sub + u"\\", depth + 1, entered);
    }
  }
};

std::unique_ptr<TqwCompoundFileIntf> OpenContainer(std::shared_ptr<TqwMemoryFileSystem> host) {
  auto cf = std::make_unique<TqwCompoundFileIntf>(kName);
  cf->SetHostFileSystem(std::move(host));
  cf->SetSharedAccess(false);
  return cf;
}

// Containers written by the engine: empty, with files and a directory, with free tiles.
std::vector<fuzz::Seed> MakeSeeds() {
  auto host = std::make_shared<TqwMemoryFileSystem>();
  std::vector<std::vector<uint8_t>> images;
  auto put = [](TqwCompoundFileIntf& cf, const std::u16string& file, size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13);
    TqwHandle handle = cf.CreateFile(file);
    cf.FileWrite(handle, 0, data.data(), static_cast<int32_t>(size));
    cf.CloseFile(handle);
  };
  auto cf = OpenContainer(host);
  cf->NewFile();
  images.push_back(host->FileBytes(kName));
  cf->Open();
  put(*cf, u"tbl_Data.bdxt", 9000);
  cf->CreateDir(u"sub");
  put(*cf, u"sub\\tbl_Data!CIMSZO.bdxi", 300);
  put(*cf, u"tbl_Data.bdxm", 100);
  cf->Close();
  images.push_back(host->FileBytes(kName));
  cf->Open();
  cf->DeleteFile(u"tbl_Data.bdxt");
  cf->CreateDir(u"sub\\deeper");
  put(*cf, u"sub\\deeper\\x", 20000);
  cf->Close();
  images.push_back(host->FileBytes(kName));
  std::vector<fuzz::Seed> seeds;
  for (const std::vector<uint8_t>& image : images) {
    for (uint8_t reader = 0; reader < kReaders; ++reader) {
      fuzz::Seed seed = {reader};
      seed.insert(seed.end(), image.begin(), image.end());
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

// Input: the control byte, then the container file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (size_t{1} << 20)) return 0;
  auto host = std::make_shared<TqwMemoryFileSystem>();
  host->SetMaxFileSize(int64_t{64} << 20);
  host->PutFile(kName, data + 1, size - 1);
  const Reader reader = Reader(data[0] % kReaders);
  auto cf = OpenContainer(host);
  try {
    if (reader == kCheck) {
      cf->PerformCheck({});
    } else {
      cf->Open();
      Walk walk{*cf, reader == kRead};
      std::set<int32_t> entered;
      walk.List(u"", 0, entered);
      if (reader == kList) cf->GetFreePagesCount();
      cf->Close();
    }
  } catch (const Exception&) {
    // A damaged container is reported with the engine's errors.
  }
  return 0;
}
