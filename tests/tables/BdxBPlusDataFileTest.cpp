// The B+ data file: its header, records kept by record id, navigation across gaps,
// deletion from the middle, rewriting, reopening, and the first-column rule.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "BdxBPlusDataFile.h"
#include "BdxError.h"
#include "TempDir.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;

// Prefix and number as one text (appended: GCC 12 misreports operator+ here).
std::string Named(const char* prefix, int32_t number) {
  std::string text(prefix);
  text.append(std::to_string(number));
  return text;
}

// With recordIdFirst false the record id and Count columns swap places, so Count comes first;
// level 6 here matches the level given to NewFile.
TBdxTableDefs Defs(bool recordIdFirst = true) {
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  std::vector<TBdxColumnSpec> specs = {ColumnSpec(u"_XXX", ctRecordId, false),
                                       ColumnSpec(u"Name", ctString, true, 40),
                                       ColumnSpec(u"Count", ctInteger, false)};
  if (!recordIdFirst) std::swap(specs[0], specs[2]);
  for (const TBdxColumnSpec& spec : specs) {
    defs.ColumnDefs.Add(
        BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
  }
  return defs;
}

class BPlusDataFileTest : public ::testing::Test {
 protected:
  // Client 1 is registered with the page manager because every file in these tests is constructed
  // with client id 1.
  BPlusDataFileTest() : fs(Utf8ToUtf16(dir.Path().string())) { manager.RegisterClient(1, 40960); }

  // Creates t.bdxt at level 6; the null argument means no cryptor, which the header shows as no
  // encryption.
  std::unique_ptr<TBdxBPlusDataFile> Make(const TBdxTableDefs& defs) {
    auto file = std::make_unique<TBdxBPlusDataFile>(manager, fs, 1, u"t.bdxt");
    file->NewFile(6, nullptr, defs);
    return file;
  }
  // Lays out a record for Defs(): the id in the first 4 bytes, then the 42-byte Name field (byte 4
  // set to 1, byte 5 the length, the characters from byte 6, at most 40 of them), and Count in the
  // last 4 bytes; with a record size of 50, Count sits at byte 46.
  std::vector<uint8_t> Record(const TBdxBPlusDataFile& file, int32_t id, const std::string& name,
                              int32_t count) {
    std::vector<uint8_t> record(size_t(file.RecordSize()), 0);
    TqwMemory::WriteInt32(record.data(), 0, id);
    record[4] = 1;
    record[5] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), record.begin() + 6);
    TqwMemory::WriteInt32(record.data(), size_t(file.RecordSize() - 4), count);
    return record;
  }
  std::vector<int32_t> Ids(TBdxBPlusDataFile& file) {
    std::vector<int32_t> ids;
    // The walk ends at the first result that is not positive, which is what GetNextRecordNo gives
    // after the last record.
    for (int32_t id = file.GetFirstRecordNo(); id > 0; id = file.GetNextRecordNo(id)) {
      ids.push_back(id);
    }
    return ids;
  }

  TempDir dir;
  TqwOSFileSystem fs;
  TBdxPageManager manager;
};

TEST_F(BPlusDataFileTest, HeaderLayout) {
  auto file = Make(Defs());
  // Record id 4 bytes, Name 40 characters plus 2, Count 4 bytes.
  EXPECT_EQ(file->RecordSize(), 4 + 42 + 4);
  file->IndexNames() = {u"sys_Inr"};
  file->WriteIndexNames();
  file->Flush();
  file->Close();
  std::ifstream in(dir / "t.bdxt", std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GE(bytes.size(), 16384u);
  EXPECT_EQ(TqwMemory::ReadUInt32(bytes.data(), 0), 20012002u);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4), 6);
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 6), 1) << "next record id: the start value";
  EXPECT_EQ(bytes[10], 1) << "no encryption";
  // The tree header starts at offset 11: its height is at 11 + 4 and its page size at 11 + 14.
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 11 + 14), 4096) << "tree page size";
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 11 + 4), 0) << "empty tree";
  // The number of index names at 33, followed by the names themselves from 35.
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 33), 1);
  EXPECT_EQ(TqwMemory::ReadWPWideString(bytes.data(), 35), u"sys_Inr");
  // The definition block's size is stored at 4535 and the block starts at 4539. For example, a
  // 3663-byte block would end at 8202, that is 10 bytes past the 8192 boundary.
  int32_t block = TqwMemory::ReadInt32(bytes.data(), 4535);
  EXPECT_EQ((4539 + block) % 8192, 10) << "the block rule of table headers, 10 bytes later";
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4539), 40) << "the check string";
}

TEST_F(BPlusDataFileTest, RecordsByIdWithGapsAndDeletionFromTheMiddle) {
  auto file = Make(Defs());
  EXPECT_TRUE(file->CanDelete());
  EXPECT_EQ(file->GetFirstRecordNo(), kNoRecord);
  // Ids are inserted out of order; InsertRecord returns the id it stored, and the walk below
  // yields them sorted.
  for (int32_t id : {10, 3, 7, 25}) {
    auto record = Record(*file, id, Named("n", id), id * 2);
    EXPECT_EQ(file->InsertRecord(record.data()), id);
  }
  auto duplicate = Record(*file, 7, "again", 0);
  // A second record with id 7 is refused with -30, and nothing changes: the count stays 4.
  EXPECT_EQ(file->InsertRecord(duplicate.data()), -30);
  EXPECT_EQ(file->RecordCount(), 4);
  EXPECT_EQ(Ids(*file), (std::vector<int32_t>{3, 7, 10, 25}));
  // Navigating from an absent id finds its neighbours: the next from 8 is 10 and the previous is
  // 7; the previous from 100 is the last id, 25.
  EXPECT_EQ(file->GetNextRecordNo(8), 10) << "from an id that is not there";
  EXPECT_EQ(file->GetPrevRecordNo(8), 7);
  EXPECT_EQ(file->GetPrevRecordNo(3), kNoRecord);
  EXPECT_EQ(file->GetPrevRecordNo(100), 25);
  EXPECT_EQ(file->GetLastRecordNo(), 25);

  // DeleteRecord returns 0 when it removes the record and kNoRecord when the id is absent.
  EXPECT_EQ(file->DeleteRecord(7), 0);
  EXPECT_EQ(file->DeleteRecord(7), kNoRecord);
  EXPECT_EQ(Ids(*file), (std::vector<int32_t>{3, 10, 25}));
  std::vector<uint8_t> read(size_t(file->RecordSize()));
  file->ReadRecord(10, read.data());
  EXPECT_EQ(read, Record(*file, 10, "n10", 20));
  try {
    // Reading an absent id throws EBdxEngine with code 19 instead of returning a code.
    file->ReadRecord(7, read.data());
    FAIL();
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 19);
  }
  auto changed = Record(*file, 99, "changed", 1);
  // WriteRecord ignores the id inside the new bytes (99) and stores them under record 10; for
  // record number 0 it returns -3.
  EXPECT_EQ(file->WriteRecord(10, changed.data()), 0);
  file->ReadRecord(10, read.data());
  EXPECT_EQ(read, Record(*file, 10, "changed", 1)) << "the id stays the record number";
  EXPECT_EQ(file->WriteRecord(0, changed.data()), -3);
  EXPECT_EQ(file->RecordCount(), 3);

  // A record without an id gets the next one.
  auto fresh = Record(*file, 0, "fresh", 5);
  // An id of 0 takes the next-id counter, which is still at the start value 1: the explicit ids 3
  // to 25 did not advance it, and assigning 1 moves it to 2.
  EXPECT_EQ(file->InsertRecord(fresh.data()), 1);
  EXPECT_EQ(file->ReadNextRecordId(), 2);
}

// The last id below the 32-bit limit is given out; after it an insertion without an id
// fails with the engine's error instead of storing a record under a negative id.
TEST_F(BPlusDataFileTest, AnExhaustedIdRangeIsAnError) {
  TBdxTableDefs defs;
  TBdxColumnSpec id = ColumnSpec(u"_XXX", ctRecordId, false);
  // The start value is one below the largest int32_t.
  id.StartValue = 2147483646;
  for (const TBdxColumnSpec& spec :
       {id, ColumnSpec(u"Name", ctString, true, 40), ColumnSpec(u"Count", ctInteger, false)}) {
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, 6, u"", DefaultExpressionFactory()));
  }
  auto file = Make(defs);
  auto record = Record(*file, 0, "last", 1);
  EXPECT_EQ(file->InsertRecord(record.data()), 2147483646);
  // The counter now stands at 2147483647, which is not given out automatically: the insertion
  // returns -171 and stores nothing.
  EXPECT_EQ(file->InsertRecord(record.data()), -171);
  EXPECT_EQ(file->RecordCount(), 1);
  EXPECT_EQ(Ids(*file), (std::vector<int32_t>{2147483646}));
  EXPECT_EQ(file->ReadNextRecordId(), 2147483647) << "unchanged by the refusal";
  // A record that brings its own id may still use the largest one.
  auto largest = Record(*file, 2147483647, "max", 2);
  EXPECT_EQ(file->InsertRecord(largest.data()), 2147483647);
  // There is nothing after the largest id; the navigation does not wrap to negative ids.
  EXPECT_EQ(file->GetNextRecordNo(2147483647), kNoRecord);
}

// A B+ data file whose next tree insertion fails, as a full disk or a damaged page would.
class FailingInsertFile : public TBdxBPlusDataFile {
 public:
  using TBdxBPlusDataFile::TBdxBPlusDataFile;
  bool FailNext = false;

 protected:
  bool InsertItem(const uint8_t* Item) override {
    if (FailNext) {
      // The flag is reset before the throw, so only one insertion fails and the retry at the end
      // of the test succeeds.
      FailNext = false;
      throw EBdxPageManager("insertion failed");
    }
    return TBdxBPlusDataFile::InsertItem(Item);
  }
};

TEST_F(BPlusDataFileTest, AFailedRewriteKeepsTheOldRecord) {
  // Make builds the base class, so the file is created, closed and then reopened through the
  // failing subclass; Open fills defs from the header.
  Make(Defs())->Close();
  FailingInsertFile file(manager, fs, 1, u"t.bdxt");
  TBdxTableDefs defs;
  file.Open(false, false, nullptr, defs);
  auto original = Record(file, 5, "original", 1);
  ASSERT_EQ(file.InsertRecord(original.data()), 5);
  file.FailNext = true;
  auto changed = Record(file, 5, "changed", 2);
  // The rewrite's tree insertion throws, and WriteRecord answers -3 while the old record is still
  // stored and readable.
  EXPECT_EQ(file.WriteRecord(5, changed.data()), -3);
  EXPECT_EQ(file.RecordCount(), 1);
  std::vector<uint8_t> read(size_t(file.RecordSize()));
  file.ReadRecord(5, read.data());
  EXPECT_EQ(read, original) << "the record survives the failed rewrite";
  // FailNext was cleared by the failure, so this rewrite goes through.
  EXPECT_EQ(file.WriteRecord(5, changed.data()), 0);
  file.ReadRecord(5, read.data());
  EXPECT_EQ(read, changed);
  EXPECT_EQ(file.RecordCount(), 1);
}

// Every record is one tree item: a header whose record size no page can take is refused
// at opening, not at the first insertion.
TEST_F(BPlusDataFileTest, ARecordSizeBeyondThePageLimitIsRefusedAtOpening) {
  TBdxTableDefs defs;
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"_XXX", ctRecordId, false), ColumnSpec(u"Text", ctString, true, 2000)}) {
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, 6, u"", DefaultExpressionFactory()));
  }
  ASSERT_GT(defs.ColumnDefs.GetRecordSize(), TBdxBPlusDataFile::MaxRecordSize());
  // A valid B+ data file whose definition block is replaced by one of these columns
  // (both blocks have the same size).
  Make(Defs())->Close();
  TBdxHeaderInfo info;
  info.Level = 6;
  TqwCryptor none;
  ASSERT_TRUE(none.Initialize());
  // WriteTableHeader puts the definition block at 4529, while the B+ data file holds it 10 bytes
  // further, at 4539; the copy below shifts it by that amount.
  std::vector<uint8_t> header = WriteTableHeader(info, none, defs);
  std::fstream stream(dir / "t.bdxt", std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(stream), {});
  ASSERT_EQ(TqwMemory::ReadInt32(bytes.data(), 4535), info.DefinitionBlockSize);
  std::copy(header.begin() + 4529, header.end(), bytes.begin() + 4539);
  stream.seekp(0);
  stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  stream.close();
  TBdxBPlusDataFile file(manager, fs, 1, u"t.bdxt");
  TBdxTableDefs read;
  try {
    file.Open(false, false, nullptr, read);
    FAIL() << "opened";
  } catch (const EBdxEngine& error) {
    // Code 134 comes from Open itself, before any record is inserted.
    EXPECT_EQ(error.Code(), 134);
  }
}

TEST_F(BPlusDataFileTest, ManyRecordsSurviveReopening) {
  auto file = Make(Defs());
  std::mt19937 random(5);
  std::set<int32_t> ids;
  for (int i = 0; i < 3000; ++i) {
    // 3000 draws from 1 to 100000 give repeats; the set decides whether each insertion should
    // return the id or -30.
    int32_t id = int32_t(random() % 100000) + 1;
    auto record = Record(*file, id, Named("r", id), id);
    int32_t result = file->InsertRecord(record.data());
    EXPECT_EQ(result, ids.insert(id).second ? id : -30);
  }
  int removed = 0;
  for (auto it = ids.begin(); it != ids.end();) {
    // This deletes the first, fourth, seventh and so on of the sorted ids, so deletions fall all
    // across the tree.
    if (removed++ % 3 == 0) {
      ASSERT_EQ(file->DeleteRecord(*it), 0);
      it = ids.erase(it);
    } else {
      ++it;
    }
  }
  file->Flush();
  file->Close();
  TBdxTableDefs defs;
  TBdxBPlusDataFile reopened(manager, fs, 1, u"t.bdxt");
  // Reopening reads the column definitions back from the header into defs.
  reopened.Open(false, false, nullptr, defs);
  EXPECT_EQ(defs.ColumnDefs.Count(), 3);
  EXPECT_EQ(reopened.RecordCount(), int32_t(ids.size()));
  EXPECT_EQ(Ids(reopened), std::vector<int32_t>(ids.begin(), ids.end()));
  std::vector<uint8_t> read(size_t(reopened.RecordSize()));
  int32_t some = *std::next(ids.begin(), int(ids.size() / 2));
  reopened.ReadRecord(some, read.data());
  // Record() put each id into the Count field too, so the last 4 bytes identify the record that
  // was read.
  EXPECT_EQ(TqwMemory::ReadInt32(read.data(), size_t(reopened.RecordSize() - 4)), some);
  reopened.Clear();
  EXPECT_EQ(reopened.RecordCount(), 0);
  EXPECT_EQ(reopened.GetFirstRecordNo(), kNoRecord);
}

TEST_F(BPlusDataFileTest, TheFirstColumnMustBeTheRecordId) {
  TBdxBPlusDataFile file(manager, fs, 1, u"bad.bdxt");
  try {
    // NewFile rejects Count as the first column with code 117; the message names the file without
    // its extension and creates no file.
    file.NewFile(6, nullptr, Defs(false));
    FAIL();
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 117);
    EXPECT_STREQ(error.what(),
                 "\"bad\" uses a feature that is not supported by tables of this level: First "
                 "column must be a record id");
  }
  EXPECT_FALSE(fs.FileExists(u"bad.bdxt"));
}

TEST_F(BPlusDataFileTest, AHeapTableIsNotOpenedAsOne) {
  auto file = Make(Defs());
  file->Close();
  std::vector<uint8_t> bytes(8192, 0);
  // A file whose first word differs from the B+ value 20012002 is refused by Open with code 124.
  TqwMemory::WriteUInt32(bytes.data(), 0, 0xFF57AA64u);
  std::ofstream(dir / "heap.bdxt", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), 8192);
  TBdxBPlusDataFile other(manager, fs, 1, u"heap.bdxt");
  TBdxTableDefs defs;
  try {
    other.Open(true, false, nullptr, defs);
    FAIL();
  } catch (const EBdxEngine& error) {
    EXPECT_EQ(error.Code(), 124);
  }
  EXPECT_TRUE(TBdxBPlusDataFile::IsBPlusDataFile(20012002));
}

}  // namespace
}  // namespace brindex
