// Fuzz target for the single-file container reader: opens the input as a container, lists
// it recursively, reads every file, then runs the consistency check. A damaged container
// must yield the engine's errors, never a crash, a hang or an unbounded allocation.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "qwCompoundFile.h"
#include "qwText.h"

namespace {

using namespace brindex;

// Budgets of one run, so that a container claiming millions of entries stays quick.
constexpr int kMaxEntries = 1000;
constexpr int64_t kMaxBytesPerFile = int64_t{1} << 20;
constexpr int64_t kMaxBytesTotal = int64_t{8} << 20;
constexpr int kMaxDepth = 64;

std::string InputPath() {
  static const std::string path = "/tmp/fuzz-container-" + std::to_string(getpid()) + ".bdxd";
  return path;
}

struct Walk {
  TqwCompoundFileIntf& cf;
  int entries = 0;
  int64_t bytes = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

  void ReadFile(const std::u16string& path) {
    TqwHandle handle = cf.OpenFile(path, 0);
    if (handle < 0) return;
    int64_t size = cf.GetFileSize(handle);
    for (int64_t pos = 0; pos < size && pos < kMaxBytesPerFile && bytes < kMaxBytesTotal;) {
      int32_t got = cf.FileRead(handle, pos, buffer.data(), static_cast<int32_t>(buffer.size()));
      if (got <= 0) break;
      pos += got;
      bytes += got;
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
      } else {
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

fuzz::Seed FileBytes(const std::string& path) {
  fuzz::Seed bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

// Containers written by the engine: empty, with files and a directory, with free tiles.
std::vector<fuzz::Seed> MakeSeeds() {
  std::vector<fuzz::Seed> seeds;
  std::u16string name = Utf8ToUtf16(InputPath());
  auto put = [](TqwCompoundFileIntf& cf, const std::u16string& file, size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13);
    TqwHandle handle = cf.CreateFile(file);
    cf.FileWrite(handle, 0, data.data(), static_cast<int32_t>(size));
    cf.CloseFile(handle);
  };
  TqwCompoundFileIntf cf(name);
  cf.NewFile();
  seeds.push_back(FileBytes(InputPath()));
  cf.Open();
  put(cf, u"tbl_Data.bdxt", 9000);
  cf.CreateDir(u"sub");
  put(cf, u"sub\\tbl_Data!CIMSZO.bdxi", 300);
  put(cf, u"tbl_Data.bdxm", 100);
  cf.Close();
  seeds.push_back(FileBytes(InputPath()));
  cf.Open();
  cf.DeleteFile(u"tbl_Data.bdxt");
  cf.CreateDir(u"sub\\deeper");
  put(cf, u"sub\\deeper\\x", 20000);
  cf.Close();
  seeds.push_back(FileBytes(InputPath()));
  std::remove(InputPath().c_str());
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t{1} << 20)) return 0;
  if (FILE* file = std::fopen(InputPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  std::u16string name = Utf8ToUtf16(InputPath());
  try {
    TqwCompoundFileIntf cf(name);
    cf.SetSharedAccess(false);
    cf.Open();
    Walk walk{cf};
    std::set<int32_t> entered;
    walk.List(u"", 0, entered);
    cf.GetFreePagesCount();
    cf.Close();
  } catch (const Exception&) {
    // A damaged container is reported with the engine's errors.
  }
  try {
    TqwCompoundFileIntf check(name);
    check.PerformCheck({});
  } catch (const Exception&) {
  }
  return 0;
}
