// The container against a model in memory: mixed random operations (files of sizes
// around tile and FAT boundaries, appends, overwrites, truncation, deletes, renames,
// directories, compress, reopening), each followed by a comparison with the model and
// the container's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Runs seeded random operations on one container and keeps FFiles and FDirs as the model of what
// it must hold. Each operation checks its own result at once, and Step adds the container's
// structural check after every operation.
class RandomContainer {
 public:
  // FPath is built from FDir, which is declared before it and so already exists here. The root
  // directory goes into FDirs as "" so that SomeDir always has something to return.
  explicit RandomContainer(uint32_t Seed) : FRandom(Seed), FPath(Utf8ToUtf16(FDir / "R.bdxd")) {
    // A temporary interface writes the new, empty container and is destroyed before Open makes the
    // long-lived one.
    TqwCompoundFileIntf(FPath).NewFile();
    FDirs.insert(u"");
    Open();
  }

  void Step(int StepNo) {
    // Shares out of 100: Put 25, Append 15, Overwrite and Truncate 10 each, Remove 12, Rename 6,
    // MakeDir 5, RemoveDir 3, Compress 2, the FAT file 1, and Reopen the remaining 11.
    int op = Pick(100);
    if (op < 25) {
      Put();
    } else if (op < 40) {
      Append();
    } else if (op < 50) {
      Overwrite();
    } else if (op < 60) {
      Truncate();
    } else if (op < 72) {
      Remove();
    } else if (op < 78) {
      Rename();
    } else if (op < 83) {
      MakeDir();
    } else if (op < 86) {
      RemoveDir();
    } else if (op < 88) {
      Compress();
    } else if (op < 89) {
      PutAcrossTheFatBoundary();
    } else {
      Reopen();
    }
    // After a failure the check would only add follow-up noise; the test loop stops at this step
    // as well.
    if (::testing::Test::HasFailure()) return;
    // The check needs the container closed: close, check, open again.
    FCf->Close();
    // This interface is never opened, so PerformCheck reads the closed container file on its own.
    TqwCompoundFileIntf checker(FPath);
    std::vector<std::string> defects;
    checker.PerformCheck([&](const std::string& owner, const std::string& message) {
      defects.push_back(owner + ": " + message);
    });
    // The streamed defects.front() is only evaluated when the expectation fails, that is when
    // defects holds at least one entry.
    EXPECT_TRUE(defects.empty()) << "step " << StepNo << ": " << defects.front();
    Open();
    // Reading every file back is costly, so the full comparison runs only every 50th step.
    if (StepNo % 50 == 0) CompareAll();
  }

  // Reads back every modelled file. Then, for each modelled directory, it compares the directory's
  // listing with the files and subdirectories that the model places directly in it.
  void CompareAll() {
    for (const auto& [name, content] : FFiles) {
      EXPECT_EQ(Read(name), content) << Utf16ToUtf8(name);
    }
    // Every listed name is in the model and the other way round.
    for (const std::u16string& dir : FDirs) {
      std::set<std::u16string> listed;
      TqwFindFileRec rec;
      for (bool found = FCf->FindFirstFile(dir + u"\\*", qwAttr::AnyFile, rec); found;
           found = FCf->FindNextFile(rec)) {
        // For the root, dir is "" and the name becomes "\f3", the same form NewName gives root
        // files, so both sets hold full paths.
        listed.insert(dir + u"\\" + rec.Name);
      }
      std::set<std::u16string> expected;
      for (const auto& [name, content] : FFiles) {
        // DirectoryPart gives "\" for a root entry, so the root's "" is compared as "\".
        if (qwCF::DirectoryPart(name) == (dir.empty() ? u"\\" : dir)) expected.insert(name);
      }
      for (const std::u16string& sub : FDirs) {
        // The root itself is skipped: it is in FDirs but is no entry of any directory.
        if (!sub.empty() && qwCF::DirectoryPart(sub) == (dir.empty() ? u"\\" : dir)) {
          expected.insert(sub);
        }
      }
      EXPECT_EQ(listed, expected) << Utf16ToUtf8(dir);
    }
  }

  void Close() { FCf->Close(); }

 private:
  // Uniform over 0...Below-1, so Below must be at least 1.
  int Pick(int Below) { return std::uniform_int_distribution<int>(0, Below - 1)(FRandom); }

  // Sizes around the tile boundaries, and a few larger ones.
  int32_t SomeSize() {
    // Each base moves by -1, 0 or +1, so 8192 gives 8191, 8192 or 8193. The max turns the -1 of
    // base 0 into 0.
    static const int32_t kBases[] = {0, 1, 109, 8191, 8192, 8193, 16384, 24576, 40000, 65536};
    int32_t base = kBases[Pick(10)];
    int32_t jitter = Pick(3) - 1;
    return std::max(0, base + jitter);
  }

  // Byte i is seed + 13*i + i/8192, cut to 8 bits, so a tile written in the wrong place or order
  // shows up as different bytes.
  Bytes Data(int32_t Size) {
    Bytes data(static_cast<size_t>(Size));
    uint8_t seed = static_cast<uint8_t>(Pick(256));
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(seed + i * 13 + i / 8192);
    return data;
  }

  // FDirs always holds the root, so Pick gets a size of at least 1.
  std::u16string SomeDir() {
    auto it = FDirs.begin();
    std::advance(it, Pick(static_cast<int>(FDirs.size())));
    return *it;
  }

  // FNames only grows and is shared by files, directories and rename targets, so a new name never
  // meets an existing one.
  std::u16string NewName() { return SomeDir() + u"\\f" + AsciiToUtf16(std::to_string(++FNames)); }

  // An existing file, or empty when there is none.
  std::u16string SomeFile() {
    if (FFiles.empty()) return {};
    auto it = FFiles.begin();
    std::advance(it, Pick(static_cast<int>(FFiles.size())));
    return it->first;
  }

  // Reads the whole file through a fresh handle. Handles are numbered from 32, hence the bound.
  Bytes Read(const std::u16string& Name) {
    TqwHandle handle = FCf->OpenFile(Name, 0);
    EXPECT_GE(handle, 32) << Utf16ToUtf8(Name);
    if (handle < 0) return {};
    Bytes data(static_cast<size_t>(FCf->GetFileSize(handle)));
    int32_t read = FCf->FileRead(handle, 0, data.data(), static_cast<int32_t>(data.size()));
    FCf->CloseFile(handle);
    // A negative read count leaves an empty result, which the caller's comparison then reports.
    data.resize(read < 0 ? 0 : static_cast<size_t>(read));
    return data;
  }

  // With Create the file is made or replaced; otherwise the existing file is opened. Pos may equal
  // the current size, which appends.
  void Write(const std::u16string& Name, int64_t Pos, const Bytes& Data, bool Create) {
    TqwHandle handle = Create ? FCf->CreateFile(Name) : FCf->OpenFile(Name, 0);
    // A failed ASSERT returns from Write only. The caller still updates the model, and the
    // HasFailure check in Step ends the run.
    ASSERT_GE(handle, 32) << Utf16ToUtf8(Name);
    // A zero-sized write is left out, so a Put of size 0 only creates or empties the file.
    if (!Data.empty()) {
      ASSERT_EQ(FCf->FileWrite(handle, Pos, Data.data(), static_cast<int32_t>(Data.size())),
                static_cast<int32_t>(Data.size()));
    }
    FCf->CloseFile(handle);
  }

  void Put() {
    // One time in three an existing name is reused, which makes CreateFile replace a file.
    std::u16string name = Pick(3) == 0 && !FFiles.empty() ? SomeFile() : NewName();
    Bytes data = Data(SomeSize());
    Write(name, 0, data, true);
    FFiles[name] = data;
    EXPECT_EQ(Read(name), data);
  }

  // Calls alternate: one creates the big file; the next deletes it, unless Remove already did, and
  // clears FBigFile.
  void PutAcrossTheFatBoundary() {
    // Enough tiles to carry the FAT past tile 0 (1792 entries); the next time it goes.
    if (!FBigFile.empty()) {
      if (FFiles.count(FBigFile)) {
        EXPECT_TRUE(FCf->DeleteFile(FBigFile));
        FFiles.erase(FBigFile);
      }
      FBigFile.clear();
      return;
    }
    std::u16string name = NewName();
    FBigFile = name;
    // 1800 tiles of 8192 bytes, give or take a byte, exceed the 1792 FAT entries that tile 0
    // holds.
    Bytes data = Data(1800 * 8192 + Pick(3) - 1);
    Write(name, 0, data, true);
    FFiles[name] = data;
    EXPECT_EQ(Read(name), data);
  }

  void Append() {
    std::u16string name = SomeFile();
    // With no file to extend, a Put is done instead.
    if (name.empty()) return Put();
    Bytes& model = FFiles[name];
    Bytes data = Data(SomeSize());
    // Writing at exactly the old size appends, and the model grows by the same bytes.
    Write(name, static_cast<int64_t>(model.size()), data, false);
    model.insert(model.end(), data.begin(), data.end());
    EXPECT_EQ(Read(name), model);
  }

  void Overwrite() {
    std::u16string name = SomeFile();
    // An empty file offers no position to pick, so Put is done instead.
    if (name.empty() || FFiles[name].empty()) return Put();
    Bytes& model = FFiles[name];
    // pos lies inside the file, but the data may run past its end: size 10, pos 9 and 8193 bytes
    // give a model of 8202 bytes.
    int64_t pos = Pick(static_cast<int>(model.size()));
    Bytes data = Data(SomeSize());
    Write(name, pos, data, false);
    if (model.size() < pos + data.size()) model.resize(pos + data.size());
    std::copy(data.begin(), data.end(), model.begin() + pos);
    EXPECT_EQ(Read(name), model);
  }

  void Truncate() {
    std::u16string name = SomeFile();
    if (name.empty()) return Put();
    Bytes& model = FFiles[name];
    // Either a random size, which may grow the file, or half the current size.
    int32_t size = Pick(2) == 0 ? SomeSize() : static_cast<int32_t>(model.size() / 2);
    TqwHandle handle = FCf->OpenFile(name, 0);
    ASSERT_GE(handle, 32);
    FCf->SetFileSize(handle, size);
    // A last error of 0 is taken as SetFileSize having worked.
    ASSERT_EQ(FCf->GetLastError(), 0u);
    EXPECT_EQ(FCf->GetFileSize(handle), size);
    FCf->CloseFile(handle);
    // Bytes that growing adds carry no defined value: compare the part the model knows.
    size_t known = std::min(model.size(), static_cast<size_t>(size));
    Bytes back = Read(name);
    ASSERT_EQ(back.size(), static_cast<size_t>(size));
    EXPECT_TRUE(std::equal(model.begin(), model.begin() + known, back.begin()));
    // The model adopts the read-back bytes past the old end, so later comparisons of this file
    // expect whatever the container put there.
    model.resize(known);
    std::copy(back.begin() + known, back.end(), std::back_inserter(model));
  }

  void Remove() {
    std::u16string name = SomeFile();
    if (name.empty()) return;
    EXPECT_TRUE(FCf->DeleteFile(name)) << Utf16ToUtf8(name);
    FFiles.erase(name);
    EXPECT_FALSE(FCf->FileExists(name));
  }

  void Rename() {
    std::u16string name = SomeFile();
    if (name.empty()) return;
    // The target stays in the source's directory, because the container refuses renames across
    // directories. For a root file DirectoryPart is "\", so no second backslash is added: the
    // result is "\m12", while "\d3\f4" becomes "\d3\m12".
    std::u16string target = qwCF::DirectoryPart(name) +
                            (qwCF::DirectoryPart(name) == u"\\" ? u"" : u"\\") + u"m" +
                            AsciiToUtf16(std::to_string(++FNames));
    ASSERT_TRUE(FCf->RenameFile(name, target)) << FCf->GetLastError();
    // The content is copied to the new key before the old key is erased.
    FFiles[target] = FFiles[name];
    FFiles.erase(name);
    // Keeps PutAcrossTheFatBoundary's next call aimed at the file it made.
    if (FBigFile == name) FBigFile = target;
    EXPECT_EQ(Read(target), FFiles[target]);
  }

  void MakeDir() {
    // No more directories are made once there are 6, the root included.
    if (FDirs.size() >= 6) return;
    std::u16string dir = SomeDir() + u"\\d" + AsciiToUtf16(std::to_string(++FNames));
    ASSERT_TRUE(FCf->CreateDir(dir));
    FDirs.insert(dir);
  }

  void RemoveDir() {
    std::u16string dir = SomeDir();
    // The root "" is never removed.
    if (dir.empty()) return;
    bool empty = true;
    // The model counts the directory empty when no file or subdirectory has it as its
    // DirectoryPart. RemoveDir must succeed exactly then and fail otherwise.
    for (const auto& [name, content] : FFiles) empty &= qwCF::DirectoryPart(name) != dir;
    for (const std::u16string& sub : FDirs) empty &= qwCF::DirectoryPart(sub) != dir;
    EXPECT_EQ(FCf->RemoveDir(dir), empty) << Utf16ToUtf8(dir);
    if (empty) FDirs.erase(dir);
  }

  // Step leaves no handle open between operations, which Compress requires. Afterwards no free
  // tile may remain.
  void Compress() {
    FCf->Compress();
    EXPECT_EQ(FCf->GetFreePagesCount(), 0);
  }

  void Reopen() {
    FCf->Close();
    Open();
  }

  void Open() {
    // The previous interface, already closed by the caller, is destroyed when the pointer is
    // replaced.
    FCf = std::make_unique<TqwCompoundFileIntf>(FPath);
    FCf->Open();
  }

  // Seeded once in the constructor, so the same seed repeats every operation of a run.
  std::mt19937 FRandom;
  TempDir FDir;
  std::u16string FPath;
  std::unique_ptr<TqwCompoundFileIntf> FCf;
  std::map<std::u16string, Bytes> FFiles;  // full path -> content
  std::set<std::u16string> FDirs;          // "" is the root, others "\d1\d5"
  // Counter behind every new name, never reset.
  int FNames = 0;
  std::u16string FBigFile;  // the file that made the FAT grow, if any
};

TEST(CompoundFileRandom, MixedOperationsAgainstAModel) {
  // BRINDEX_SEED repeats a run that failed.
  uint32_t seed = 20261213;
  // atoi gives 0 for text that is no number.
  if (const char* text = std::getenv("BRINDEX_SEED")) seed = static_cast<uint32_t>(std::atoi(text));
  RandomContainer container(seed);
  // The loop stops at the first failed step, so the seed and step reported belong to the first
  // failure.
  for (int step = 1; step <= 1500 && !::testing::Test::HasFailure(); ++step) {
    container.Step(step);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "seed " << seed << ", step " << step;
  }
  container.CompareAll();
  container.Close();
}

}  // namespace
}  // namespace brindex
