// The container over a file system that fails writes: a failed commit keeps its tiles
// and reaches the caller, a failed append leaves the chain as it was, and no lock stays
// held once the container is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ContainerFiles.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwFaultFileSystem.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;
using Kind = TqwFaultFileSystem::TqwFaultKind;

class CompoundFileFaultTest : public ::testing::Test {
 protected:
  CompoundFileFaultTest()
      : path(Utf8ToUtf16(dir / "Data.bdxd")),
        faults(std::make_shared<TqwFaultFileSystem>(std::make_shared<TqwOSFileSystem>())) {
    TqwCompoundFileIntf cf(path);
    cf.NewFile();
  }

  // A container over the failing file system; private, so that each test's containers
  // are its own.
  std::unique_ptr<TqwCompoundFileIntf> OpenFaulty() {
    auto cf = std::make_unique<TqwCompoundFileIntf>(path);
    cf->SetHostFileSystem(faults);
    cf->SetSharedAccess(false);
    cf->Open();
    return cf;
  }

  std::unique_ptr<TqwCompoundFileIntf> OpenPlain() {
    auto cf = std::make_unique<TqwCompoundFileIntf>(path);
    cf->SetSharedAccess(false);
    cf->Open();
    return cf;
  }

  static std::vector<uint8_t> Get(TqwCompoundFileIntf& cf, const std::u16string& name) {
    return testing::ReadWholeFile(cf, name);
  }

  int Defects() { return static_cast<int>(DefectList().size()); }

  std::vector<std::string> DefectList() {
    std::vector<std::string> defects;
    TqwCompoundFileIntf cf(path);
    cf.PerformCheck([&](const std::string& owner, const std::string& message) {
      defects.push_back(owner + ": " + message);
    });
    return defects;
  }

  // True when a container of its own can take the write lock: nobody holds a lock.
  bool Unlocked() {
    std::unique_ptr<TqwCompoundFileIntf> cf;
    try {
      cf = OpenPlain();
    } catch (const EInOutError&) {
      return false;  // not even the read lock for opening could be had
    }
    bool locked = cf->BeginWrite();
    if (locked) cf->EndWrite();
    cf->Close();
    return locked;
  }

  TempDir dir;
  std::u16string path;
  std::shared_ptr<TqwFaultFileSystem> faults;
};

// Waits until the unlock thread has met the armed fault.
void WaitForInjection(const TqwFaultFileSystem& faults) {
  for (int i = 0; i < 400 && faults.Injected() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(FaultFileSystem, FailsTheChosenWritePoints) {
  TempDir dir;
  auto faults = std::make_shared<TqwFaultFileSystem>(std::make_shared<TqwOSFileSystem>());
  TqwHandle file = faults->CreateFile(Utf8ToUtf16(dir / "f"));
  ASSERT_GE(file, 0);
  const char data[] = "0123456789";
  faults->FailAt(2, qwError::DiskFull, Kind::Short, false);
  EXPECT_EQ(faults->FileWrite(file, 0, data, 10), 10);
  EXPECT_EQ(faults->FileWrite(file, 10, data, 10), 5);
  EXPECT_EQ(faults->GetLastError(), qwError::DiskFull);
  EXPECT_EQ(faults->FileWrite(file, 15, data, 10), 10);  // only the second one failed
  faults->FailAt(1, TqwFaultFileSystem::kIoError);
  EXPECT_EQ(faults->FileWrite(file, 0, data, 10), -1);
  EXPECT_EQ(faults->GetLastError(), TqwFaultFileSystem::kIoError);
  EXPECT_THROW(faults->SetFileSize(file, 3), EInOutError);  // a full disk stays full
  EXPECT_EQ(faults->WritePoints(), 2);
  EXPECT_EQ(faults->Injected(), 2);
  faults->Heal();
  EXPECT_EQ(faults->GetFileSize(file), 25);
  faults->CloseFile(file);
}

// A tile whose write fails stays modified: the error reaches the next lock request, the
// commit is tried again until it succeeds, and nothing is lost.
TEST_F(CompoundFileFaultTest, FailedCommitKeepsTheTileAndReportsTheError) {
  auto cf = OpenFaulty();
  TqwHandle file = cf->CreateFile(u"a");
  std::vector<uint8_t> first(100, 'A'), second(100, 'B');
  ASSERT_EQ(cf->FileWrite(file, 0, first.data(), 100), 100);
  cf->CloseFile(file);
  file = cf->OpenFile(u"a", 0);
  faults->FailAt(1, qwError::DiskFull);
  ASSERT_EQ(cf->FileWrite(file, 0, second.data(), 100), 100);  // cached, committed later
  WaitForInjection(*faults);
  ASSERT_GT(faults->Injected(), 0) << "the unlock thread did not commit";
  EXPECT_THROW(cf->BeginRead(), EqwCompoundFileError);
  EXPECT_FALSE(Unlocked()) << "the failed commit must keep other processes out";
  faults->Heal();
  ASSERT_TRUE(cf->BeginRead());  // the commit goes through now
  cf->EndRead();
  cf->CloseFile(file);
  cf->Close();
  EXPECT_EQ(Defects(), 0);
  auto plain = OpenPlain();
  EXPECT_EQ(Get(*plain, u"a"), second);
}

// When the disk stays full, closing reports the loss and still gives up every lock.
TEST_F(CompoundFileFaultTest, CloseWithAFailingCommitReleasesTheLocks) {
  auto cf = OpenFaulty();
  TqwHandle file = cf->CreateFile(u"a");
  std::vector<uint8_t> data(3 * 8192 + 5, 'C');
  faults->FailAt(1, qwError::DiskFull, Kind::Short);
  ASSERT_TRUE(cf->BeginWrite());
  EXPECT_THROW(cf->FileWrite(file, 0, data.data(), static_cast<int32_t>(data.size())),
               EqwCompoundFileError);
  cf->EndWrite();
  EXPECT_THROW(cf->Close(), Exception);
  EXPECT_FALSE(cf->IsOpen());
  EXPECT_TRUE(Unlocked());
  faults->Heal();
  EXPECT_EQ(Defects(), 0);
}

// A multi-tile append whose write fails gives its tiles back: the next append lies where
// the file ends and reads back what was written.
TEST_F(CompoundFileFaultTest, FailedAppendLeavesTheChainAsItWas) {
  auto cf = OpenFaulty();
  TqwHandle file = cf->CreateFile(u"f");
  std::vector<uint8_t> x(3 * 8192, 'X'), b(3 * 8192, 'B');
  faults->FailAt(1, qwError::DiskFull, Kind::Fail, false);
  EXPECT_THROW(cf->FileWrite(file, 0, x.data(), static_cast<int32_t>(x.size())),
               EqwCompoundFileError);
  int64_t size = cf->GetFileSize(file);
  EXPECT_EQ(size % 8192, 0);  // no tile of the failed run became part of the file
  ASSERT_EQ(cf->FileWrite(file, size, b.data(), static_cast<int32_t>(b.size())),
            static_cast<int32_t>(b.size()));
  std::vector<uint8_t> back(b.size());
  ASSERT_EQ(cf->FileRead(file, size, back.data(), static_cast<int32_t>(back.size())),
            static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, b);
  cf->CloseFile(file);
  cf->Close();
  EXPECT_EQ(Defects(), 0);
}

// Every write point of each operation fails in turn, with the disk staying full: the
// error reaches the caller, the container closes, no lock stays held, and the files the
// operation did not touch are as they were. Without a journal the entry and the FAT of
// the touched file cannot change at once: a failure between the two writes leaks that
// file's new or freed tiles (the check then reports them), but no tile ever belongs to
// two files.
TEST_F(CompoundFileFaultTest, EveryWritePointOfEveryOperationFails) {
  const std::vector<uint8_t> a(3 * 8192 + 10, 'a'), b(100, 'b'), c(9000, 'c');
  {
    auto cf = OpenPlain();
    for (auto [name, data] : {std::pair{u"a", &a}, std::pair{u"b", &b}}) {
      TqwHandle file = cf->CreateFile(name);
      cf->FileWrite(file, 0, data->data(), static_cast<int32_t>(data->size()));
      cf->CloseFile(file);
    }
    ASSERT_TRUE(cf->CreateDir(u"d"));
    TqwHandle file = cf->CreateFile(u"d\\c");
    cf->FileWrite(file, 0, c.data(), static_cast<int32_t>(c.size()));
    cf->CloseFile(file);
    cf->Close();
  }
  std::filesystem::copy_file(dir / "Data.bdxd", dir / "template.bdxd");
  struct Operation {
    const char* what;
    std::u16string touched;  // the file it changes ("" for none)
    std::function<void(TqwCompoundFileIntf&)> run;
  };
  const std::vector<uint8_t> x(2 * 8192 + 500, 'x');
  auto write = [&](TqwCompoundFileIntf& cf, const std::u16string& name, int64_t pos,
                   const std::vector<uint8_t>& data, bool create) {
    TqwHandle file = create ? cf.CreateFile(name) : cf.OpenFile(name, 0);
    if (file < 0) throw EInOutError("no handle");
    int32_t put = cf.FileWrite(file, pos, data.data(), static_cast<int32_t>(data.size()));
    cf.CloseFile(file);
    if (put != static_cast<int32_t>(data.size())) throw EInOutError("short write");
  };
  const std::vector<Operation> operations = {
      {"overwrite", u"a", [&](auto& cf) { write(cf, u"a", 5000, x, false); }},
      {"append", u"b", [&](auto& cf) { write(cf, u"b", 100, x, false); }},
      {"create", u"n", [&](auto& cf) { write(cf, u"n", 0, x, true); }},
      {"truncate", u"a",
       [&](auto& cf) {
         TqwHandle file = cf.OpenFile(u"a", 0);
         cf.SetFileSize(file, 8000);
         cf.CloseFile(file);
       }},
      {"delete", u"b", [&](auto& cf) { cf.DeleteFile(u"b"); }},
      {"mkdir", u"", [&](auto& cf) { cf.CreateDir(u"e"); }},
  };
  for (const Operation& operation : operations) {
    // Runs the operation on a fresh copy, the WritePoint-th write point failing (0: none);
    // true when an error reached the caller.
    auto run = [&](int64_t writePoint) {
      std::filesystem::copy_file(dir / "template.bdxd", dir / "Data.bdxd",
                                 std::filesystem::copy_options::overwrite_existing);
      faults->FailAt(writePoint, qwError::DiskFull);
      bool failed = false;
      auto cf = OpenFaulty();
      try {
        operation.run(*cf);
      } catch (const Exception&) {
        failed = true;
      }
      try {
        cf->Close();
      } catch (const Exception&) {
        failed = true;
      }
      return failed;
    };
    ASSERT_FALSE(run(0)) << operation.what;
    int64_t points = faults->WritePoints();
    for (int64_t n = 1; n <= points; ++n) {
      SCOPED_TRACE(std::string(operation.what) + " failing at write point " + std::to_string(n));
      bool failed = run(n);
      EXPECT_TRUE(failed || faults->Injected() == 0) << "a failed write was reported as success";
      faults->Heal();
      EXPECT_TRUE(Unlocked());
      std::vector<std::string> defects = DefectList();
      auto plain = OpenPlain();
      if (operation.touched != u"a") {
        EXPECT_EQ(Get(*plain, u"a"), a);
      }
      if (operation.touched != u"b") {
        EXPECT_EQ(Get(*plain, u"b"), b);
      }
      EXPECT_EQ(Get(*plain, u"d\\c"), c);
      plain->Close();
      std::string touched(1, '\\');
      touched.append(Utf16ToUtf8(operation.touched)).append(": ");
      for (const std::string& defect : defects) {
        bool leak = defect.rfind("<UnassignedFile", 0) == 0 ||
                    (!operation.touched.empty() && defect.rfind(touched, 0) == 0 &&
                     defect.find("File size is different") != std::string::npos);
        EXPECT_TRUE(leak) << defect;
      }
    }
  }
}

}  // namespace
}  // namespace brindex
