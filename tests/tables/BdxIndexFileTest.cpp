// Index files: names and kinds, the lexicon's index (B+ tree, 16384-byte pages, one
// string key column), key building with prefix, descending and calculated keys, the
// stored definition at every version, open failures and the item count.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "BdxBPlusTree.h"
#include "BdxBTree.h"
#include "BdxCollation.h"
#include "BdxDefinitions.h"
#include "BdxError.h"
#include "BdxIndexFile.h"
#include "BdxIndexKey.h"
#include "TreeTestSupport.h"

namespace brindex {
namespace {

using testing::StorageFixture;

// The lexicon table: CIMSZO (ansi string 250, nullable, size 252) and LEIRAS (memo), with
// an integer NR (at 256) for fixed-size keys.
TBdxColumnDefs LexiconColumns() {
  // Each column is built against the columns added before it, so CIMSZO, LEIRAS and NR become
  // columns 1, 2 and 3 at level 6 under the Hungarian_ci_as collation; the descriptors read back
  // below refer to columns by these numbers.
  TBdxColumnDefs columns;
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"CIMSZO", ctString, true, 250), ColumnSpec(u"LEIRAS", ctMemo),
        ColumnSpec(u"NR", ctInteger, false)}) {
    columns.Add(BuildColumnDef(columns, spec, 6, u"Hungarian_ci_as", DefaultExpressionFactory()));
  }
  return columns;
}

// Builds a 260-byte record: byte 0 is the null flag (1 marks a value), byte 1 the string length,
// bytes 2 on the code page 1250 text, the memo block at 252 and NR at 256. Callers pass headwords
// whose bytes fit the 250 bytes before the memo block.
std::vector<uint8_t> LexiconRecord(const std::u16string& headword, int32_t memoBlock = 0,
                                   int32_t number = 0) {
  std::vector<uint8_t> record(260, 0);
  TqwMemory::WriteInt32(record.data(), 256, number);
  std::string bytes = Utf16ToCodePage(headword, 1250);
  record[0] = 1;
  record[1] = uint8_t(bytes.size());
  std::copy(bytes.begin(), bytes.end(), record.begin() + 2);
  TqwMemory::WriteInt32(record.data(), 252, memoBlock);
  return record;
}

// After parsing, the key is marked variable-size only at level 6 or above and only when some item
// is an ansi or wide string; the prefix and calculated keys below set the flag by hand the same
// way.
TBdxSortDef KeyDef(const std::u16string& spec, const TBdxColumnDefs& columns, int level) {
  TBdxSortDef def(spec);
  def.ParseSpecification(spec, columns, level, DefaultExpressionFactory());
  for (const TBdxSortItem& item : def.Items) {
    if (level >= 6 && (item.ColumnType == ctString || item.ColumnType == ctWideString)) {
      def.IsVarSize = true;
    }
  }
  return def;
}

// NewIndex must set the definition before NewStorage, and a page size of 0 means one sized for ten
// million items.
class IndexFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TBdxIndexFile> NewIndex(const std::u16string& name, const TBdxSortDef& def,
                                          int16_t version, int32_t pageSize = 0) {
    auto storage = std::make_unique<TBdxClientStorage>(FFixture.FManager, FFixture.FFileSystem, 1);
    storage->FName = name;
    auto index = std::make_unique<TBdxIndexFile>(std::move(storage), version);
    index->SetName(u"CIMSZO");
    EXPECT_EQ(index->SetIndexDefinition(def), 0);
    index->SetColumnDefs(&FColumns);
    // For the lexicon key this capacity gives 16384-byte pages, as LexiconIndexLayout asserts.
    if (pageSize == 0) pageSize = index->CalcPageSizeForCapacity(10000000);
    EXPECT_EQ(index->NewStorage(pageSize), 0) << index->LastErrorMessage();
    return index;
  }
  // Only prepares the object: the caller must call Open, which reads the definition from the file
  // instead of taking one.
  std::unique_ptr<TBdxIndexFile> OpenIndex(const std::u16string& name, int16_t version = 6) {
    auto storage = std::make_unique<TBdxClientStorage>(FFixture.FManager, FFixture.FFileSystem, 1);
    storage->FName = name;
    auto index = std::make_unique<TBdxIndexFile>(std::move(storage), version);
    index->SetName(u"CIMSZO");
    index->SetColumnDefs(&FColumns);
    return index;
  }
  // Builds the entry from a record with memo block 0 and NR 0; CalcIndexInfo puts the record
  // number in the entry's first four bytes, ahead of the key.
  void Add(TBdxIndexFile& index, const std::u16string& headword, int32_t recordNo) {
    auto record = LexiconRecord(headword);
    std::vector<uint8_t> entry(size_t(index.IndSize()));
    CalcIndexInfo(record.data(), index.IndexDef(), FColumns, index.Version(), entry.data(),
                  recordNo);
    ASSERT_EQ(index.Add_Index(entry.data(), index.IndSize()), 0);
  }
  // Walks the index while each step answers 0, so an empty index, whose Erster_Index answers 1,
  // gives an empty list.
  std::vector<int32_t> RecordOrder(TBdxIndexFile& index) {
    std::vector<int32_t> order;
    std::vector<uint8_t> entry(size_t(index.IndSize()));
    for (int16_t r = index.Erster_Index(entry.data()); r == 0;
         r = index.Naechster_Index(entry.data())) {
      order.push_back(TqwMemory::ReadInt32(entry.data(), 0));
    }
    return order;
  }
  // An absent file yields an empty vector, because the stream fails at once.
  std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(FFixture.FDir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  StorageFixture FFixture;
  TBdxColumnDefs FColumns = LexiconColumns();
};

// Level 5 and 6 names join the table and index names with '!', using .bdxi at level 6 and .ind at
// level 5. Level 3 uses only the index name, with .$$i when the table name starts with '~'. A name
// that already has an extension keeps it.
TEST(IndexFileNames, FileNamesAndKindsByLevel) {
  EXPECT_EQ(TBdxIndexFile::IndexFileName(u"tbl_Data", u"CIMSZO", 6), u"tbl_Data!CIMSZO.bdxi");
  EXPECT_EQ(TBdxIndexFile::IndexFileName(u"tbl_Data", u"CIMSZO", 5), u"tbl_Data!CIMSZO.ind");
  EXPECT_EQ(TBdxIndexFile::IndexFileName(u"tbl", u"names", 3), u"names.ind");
  EXPECT_EQ(TBdxIndexFile::IndexFileName(u"~tmp", u"names", 3), u"names.$$i");
  EXPECT_EQ(TBdxIndexFile::IndexFileName(u"tbl", u"names.idx", 2), u"names.idx");
  struct Case {
    const char16_t* name;
    int level;
    TBdxIndexKind kind;
  };
  // At level 4 and above, kinds follow the sys_ and tmp prefixes: sys_In0, sys_Primary and sys_FK
  // give constraints, while sys_x.ind stays a user index. At levels 1 to 3 they follow the
  // extension: .$ gives temporary, and .inr, .in4 and .id give adl.
  for (Case c :
       {Case{u"CIMSZO", 6, tikUser}, Case{u"sys_Inr", 6, tikAdl}, Case{u"sys_Id", 5, tikAdl},
        Case{u"sys_In3", 6, tikAdl}, Case{u"sys_In0", 6, tikConstraint},
        Case{u"sys_Primary", 6, tikConstraint}, Case{u"sys_FKorders", 4, tikConstraint},
        Case{u"tmpIdx1", 6, tikTemporary}, Case{u"sys_x.ind", 6, tikUser},
        Case{u"names", 3, tikUser}, Case{u"names.ind", 2, tikUser},
        Case{u"names.$abc", 3, tikTemporary}, Case{u"names.inr", 3, tikAdl},
        Case{u"names.in4", 3, tikAdl}, Case{u"names.id", 1, tikAdl}}) {
    EXPECT_EQ(TBdxIndexFile::IndexKindFromName(c.name, c.level), c.kind)
        << Utf16ToUtf8(c.name) << " " << c.level;
  }
}

// The lexicon's index: version 6, a B+ tree with 16384-byte pages, key size 256.
TEST_F(IndexFileTest, LexiconIndexLayout) {
  TBdxSortDef def = KeyDef(u"CIMSZO", FColumns, 6);
  // 256 = 4 bytes of record number + 1 null byte + 1 length byte + 250 characters of CIMSZO.
  ASSERT_EQ(def.Size(), 256);
  auto index = NewIndex(u"tbl_Data!CIMSZO.bdxi", def, 6);
  EXPECT_TRUE(index->IsBPlusTree());
  EXPECT_EQ(index->BTree()->GetPageSize(), 16384);
  // 1525 headwords in key order, as a bulk load would insert them.
  std::vector<std::u16string> words;
  // Each word is "a" followed by the base-26 digits of i, least significant first; for example 27
  // gives "abb". The last digit pushed is never 0, so all 1525 words differ.
  for (int i = 0; i < 1525; ++i) {
    std::u16string word = u"a";
    for (int n = i; n > 0; n /= 26) word.push_back(char16_t(u'a' + n % 26));
    words.push_back(word);
  }
  int32_t recordNo = 0;
  std::vector<std::pair<std::u16string, int32_t>> rows;
  for (auto& word : words) rows.emplace_back(word, ++recordNo);
  std::sort(rows.begin(), rows.end(), [&](auto& a, auto& b) {
    return TBdxCollation::Get(u"Hungarian_ci_as").Compare(a.first, b.first) < 0;
  });
  auto next = rows.begin();
  std::vector<int32_t> progress;
  // BulkInsert pulls entries from the producer until it returns false. Progress is reported at the
  // start, after every 1000 entries and at the end, which gives 0, 1000 and 1525.
  ASSERT_EQ(index->BulkInsert(
                int32_t(rows.size()),
                [&](uint8_t* info) {
                  if (next == rows.end()) return false;
                  auto record = LexiconRecord(next->first);
                  CalcIndexInfo(record.data(), index->IndexDef(), FColumns, 6, info, next->second);
                  ++next;
                  return true;
                },
                [&](int32_t done) { progress.push_back(done); }),
            0);
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 1000, 1525}));
  EXPECT_EQ(index->ItemCount(), 1525);
  // The header fields read below are on disk only after Close.
  ASSERT_EQ(index->Close(), 0);

  auto bytes = FileBytes("tbl_Data!CIMSZO.bdxi");
  // The file holds whole pages, and the page count in the header (51) matches its length.
  ASSERT_EQ(bytes.size(), 51u * 16384);
  EXPECT_EQ(TqwMemory::ReadUInt32(bytes.data(), 0), 0xA66678C9u);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4), 6);
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 6), 51);      // pages
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 10), 2);      // height
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 12), 2);      // root
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 16), 0);      // free list
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 20), 16384);  // page size
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 24), 1525);   // change counter
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 28), 1525);   // item count
  EXPECT_EQ(bytes[33], 0);                                   // not calculated
  EXPECT_EQ(bytes[34], 0);                                   // not unique
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 35), 1);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 37), 1);  // column 1 ascending
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 39), 252);
  EXPECT_EQ(bytes[41], 1);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 42), 256);
  // The first leaf (page 1) starts with the smallest headword's entry.
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 16384 + 4), 3) << "next leaf";
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 16384 + 8), rows[0].second);

  auto reopened = OpenIndex(u"tbl_Data!CIMSZO.bdxi");
  // Open(true) opens the index read-only; WritesToAReadOnlyIndexFail shows that writes are then
  // refused.
  ASSERT_EQ(reopened->Open(true), 0);
  EXPECT_TRUE(reopened->IndexDef().IsVarSize);
  EXPECT_EQ(reopened->IndexDef().Items, def.Items);
  EXPECT_EQ(reopened->IndSize(), 256);
  int32_t count = 0, wrong = 0;
  // Check walks the whole tree; count receives the entries seen and wrong the entries out of
  // place.
  ASSERT_EQ(reopened->Check(count, wrong), 0);
  EXPECT_EQ(count, 1525);
  EXPECT_EQ(wrong, 0);
  std::vector<int32_t> expected;
  for (auto& row : rows) expected.push_back(row.second);
  EXPECT_EQ(RecordOrder(*reopened), expected);
}

// Equal keys are ordered by record number, so KÖNYV (2) comes before könyv (7); ábécé sorts before
// akta because it differs from it first at the b.
TEST_F(IndexFileTest, EqualHeadwordsAreOrderedByRecordNumberAndNavigationAnswers) {
  auto index = NewIndex(u"t!CIMSZO.bdxi", KeyDef(u"CIMSZO", FColumns, 6), 6);
  Add(*index, u"könyv", 7);
  Add(*index, u"KÖNYV", 2);  // equal under a case-insensitive collation
  Add(*index, u"ábécé", 9);
  Add(*index, u"akta", 1);
  EXPECT_EQ(RecordOrder(*index), (std::vector<int32_t>{9, 1, 2, 7}));
  EXPECT_EQ(index->ItemCount(), 4);

  std::vector<uint8_t> entry(256);
  auto record = LexiconRecord(u"akt");
  // The probe is "akt" with record 5, which the index does not hold. Naechster_Index answers -1
  // for such a position, while Suche_Index moves to the first entry not less than it.
  CalcIndexInfo(record.data(), index->IndexDef(), FColumns, 6, entry.data(), 5);
  std::vector<uint8_t> probe = entry;
  EXPECT_EQ(index->Naechster_Index(probe.data()), -1) << "not in the index";
  probe = entry;
  ASSERT_EQ(index->Suche_Index(probe.data()), 0);
  EXPECT_EQ(TqwMemory::ReadInt32(probe.data(), 0), 1) << "akta is the first not less";
  // Letzter_Index gives the last entry, record 7 (könyv); stepping past it answers 1, the same
  // code as an empty walk.
  ASSERT_EQ(index->Letzter_Index(probe.data()), 0);
  EXPECT_EQ(TqwMemory::ReadInt32(probe.data(), 0), 7);
  EXPECT_EQ(index->Naechster_Index(probe.data()), 1);

  auto akta = LexiconRecord(u"akta");
  CalcIndexInfo(akta.data(), index->IndexDef(), FColumns, 6, entry.data(), 1);
  // Removal needs both the key and the record number (akta, 1). A second removal of the same entry
  // still answers 0 and leaves the count unchanged.
  ASSERT_EQ(index->Loesche_Index(entry.data()), 0);
  EXPECT_EQ(index->ItemCount(), 3);
  ASSERT_EQ(index->Loesche_Index(entry.data()), 0) << "absent: nothing changes";
  EXPECT_EQ(index->ItemCount(), 3);
  ASSERT_EQ(index->Clear_Index(), 0);
  EXPECT_EQ(index->ItemCount(), 0);
  EXPECT_EQ(index->Erster_Index(entry.data()), 1);
}

TEST_F(IndexFileTest, PrefixAndDescendingKeys) {
  // A 10-character prefix of CIMSZO, descending: 1 null byte, 1 length byte, 10 chars.
  TBdxSortDef def(u"-CIMSZO:10");
  // The item is column 1 with 12 key bytes (null byte, length byte and 10 characters), descending;
  // with the 4-byte record number the entry is 16 bytes.
  def.Items.push_back({1, 12, uint8_t(ctString), true});
  def.IsVarSize = true;
  def.CalcSize(6);
  ASSERT_EQ(def.Size(), 16);
  auto record = LexiconRecord(u"abbreviatúra");
  std::vector<uint8_t> entry(16);
  // CalcIndexInfo returns the bytes it filled. The key part starts at 4, after the record number,
  // and the 12-character headword is cut to its first 10 characters.
  EXPECT_EQ(CalcIndexInfo(record.data(), def, FColumns, 6, entry.data(), 3), 16);
  EXPECT_EQ(entry[4], 1);   // null byte: a value
  EXPECT_EQ(entry[5], 10);  // the length clipped to what fits
  EXPECT_EQ(std::string(entry.begin() + 6, entry.end()), "abbreviat\xFA");

  auto index = NewIndex(u"t!prefix.bdxi", def, 6);
  Add(*index, u"abbreviatúra", 1);
  Add(*index, u"akvarell", 2);
  Add(*index, u"abbreviatúrák", 3);  // the same first ten characters: record 1 first
  // The key descends, so akvarell (2) leads. The two headwords with equal first ten characters
  // still follow ascending record number, 1 before 3.
  EXPECT_EQ(RecordOrder(*index), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(IndexFileTest, NullHeadwordsComeFirstAndUseOneByteInVariableKeys) {
  // A NULL string takes only its null byte (0), so LEIRAS's block starts at offset 5 and just 4 +
  // 1 + 4 = 9 of the entry's bytes are filled.
  TBdxSortDef def = KeyDef(u"CIMSZO, LEIRAS", FColumns, 6);
  std::vector<uint8_t> record(260, 0);  // CIMSZO NULL
  TqwMemory::WriteInt32(record.data(), 252, 77);
  std::vector<uint8_t> entry(size_t(def.Size()));
  EXPECT_EQ(CalcIndexInfo(record.data(), def, FColumns, 6, entry.data(), 4), 4 + 1 + 4);
  EXPECT_EQ(entry[4], 0);
  EXPECT_EQ(TqwMemory::ReadInt32(entry.data(), 5), 77) << "the memo component follows at once";
  auto index = NewIndex(u"t!two.bdxi", def, 6);
  Add(*index, u"a", 1);
  // The entry of the NULL headword, record 4, sorts before "a" (record 1).
  ASSERT_EQ(index->Add_Index(entry.data(), index->IndSize()), 0);
  EXPECT_EQ(RecordOrder(*index), (std::vector<int32_t>{4, 1}));
}

TEST_F(IndexFileTest, CalculatedDefinitionStoredLayout) {
  // The key has no column (column 0) and 52 bytes of string, so Size() is 52 + 4 = 56. The page
  // size is given as 4096 rather than computed.
  TBdxSortDef def(u"calc", u"UPPER(CIMSZO)", false, true);
  def.Items[0] = {0, 52, uint8_t(ctString), false};
  def.IsVarSize = true;
  def.CalcSize(6);
  ASSERT_EQ(def.Size(), 56);
  auto index = NewIndex(u"t!calc.bdxi", def, 6, 4096);
  ASSERT_EQ(index->Close(), 0);
  auto bytes = FileBytes("t!calc.bdxi");
  // The definition fields sit 28 bytes further on: the calculated flag at h + 5 is byte 33, where
  // the lexicon file keeps its own flag.
  const size_t h = 28;
  EXPECT_EQ(bytes[h + 5], 1);  // calculated
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), h + 7), 1);
  EXPECT_EQ(bytes[h + 9], ctString);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), h + 10), 52);
  // The stored source length is 13 characters, the length of "UPPER(CIMSZO)". Its UTF-16
  // characters start at h + 14, so the twelfth one, ')', lies 24 bytes on, and the key size 56
  // follows at 26.
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), h + 12), 13);
  EXPECT_EQ(TqwMemory::ReadUInt16(bytes.data(), h + 14), u'U');
  EXPECT_EQ(TqwMemory::ReadUInt16(bytes.data(), h + 14 + 24), u')');
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), h + 14 + 26), 56);
  auto reopened = OpenIndex(u"t!calc.bdxi");
  ASSERT_EQ(reopened->Open(), 0);
  EXPECT_TRUE(reopened->Calculated());
  EXPECT_EQ(reopened->IndexDef().GetSource(), u"UPPER(CIMSZO)");
  EXPECT_EQ(reopened->IndexDef().Items[0].Size, 52);
}

TEST_F(IndexFileTest, ClassicTreesAtEveryVersion) {
  // A fixed-size key (an integer column) takes the classic tree, also at level 6.
  struct Case {
    int16_t version;
    uint32_t magic;
    int16_t versionAfterOpen;
  };
  // Version 6 and 4 files start with the B-tree magic and their version. A version 3 file has no
  // magic, with the tree header at 0, and after Open it reports version 1.
  for (Case c : {Case{6, kBTreeIndexMagic, 6}, Case{4, kBTreeIndexMagic, 4}, Case{3, 0, 1}}) {
    TBdxSortDef def(u"NR");
    // The item is NR (column 3), 4 bytes, ascending, so each entry is 8 bytes: the record number,
    // then the value.
    def.Items.push_back({3, 4, uint8_t(ctInteger), false});
    def.CalcSize(c.version);
    std::u16string name = u"v" + AsciiToUtf16(std::to_string(c.version)) + u".ind";
    auto index = NewIndex(name, def, c.version);
    EXPECT_FALSE(index->IsBPlusTree());
    for (int32_t i = 1; i <= 500; ++i) {
      // Since 37 and 500 share no factor, (i * 37) % 500 for i = 1..500 takes each value 0..499
      // exactly once, in scrambled order; i = 500 gives 0.
      auto record = LexiconRecord(u"x", 0, (i * 37) % 500);
      std::vector<uint8_t> entry(8);
      CalcIndexInfo(record.data(), def, FColumns, c.version, entry.data(), i);
      ASSERT_EQ(index->Add_Index(entry.data(), 8), 0);
    }
    EXPECT_EQ(index->ItemCount(), 500);
    ASSERT_EQ(index->Close(), 0);
    auto bytes = FileBytes(Utf16ToUtf8(name));
    if (c.magic) {
      EXPECT_EQ(TqwMemory::ReadUInt32(bytes.data(), 0), c.magic);
      EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4), c.version);
      // Files with a magic keep the item count at 30, two bytes later than the B+ tree file's 28.
      EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 30), 500);
    } else {
      EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 0), 4096) << "tree header at 0";
      EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 14), 3) << "descriptor: column 3";
      // In the version 3 layout the descriptor starts at 14, with the item count 51 bytes into it
      // and the 8-byte key size at 55.
      EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 14 + 51), 500);
      EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 14 + 55), 8);
    }
    auto reopened = OpenIndex(name, c.version);
    ASSERT_EQ(reopened->Open(), 0) << reopened->LastErrorMessage();
    EXPECT_EQ(reopened->Version(), c.versionAfterOpen);
    EXPECT_EQ(reopened->ItemCount(), 500);
    auto order = RecordOrder(*reopened);
    ASSERT_EQ(order.size(), 500u);
    for (size_t i = 1; i < order.size(); ++i) {
      // The walk must come out in ascending NR; each NR value maps back to its record number
      // through (recordNo * 37) % 500.
      EXPECT_LE((order[i - 1] * 37) % 500, (order[i] * 37) % 500);
    }
  }
}

TEST_F(IndexFileTest, OpenFailuresMarkTheIndexLost) {
  std::vector<std::pair<int16_t, FormatArgs>> errors;
  auto missing = OpenIndex(u"nothing.bdxi");
  missing->SetOnError(
      [&](int16_t code, const FormatArgs& args) { errors.emplace_back(code, args); });
  // A missing file answers -37, marks the index lost and reports exactly one error through the
  // callback.
  EXPECT_EQ(missing->Open(), -37);
  EXPECT_TRUE(missing->IsLost);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(missing->LastErrorMessage(), "File not found or access denied: \"nothing.bdxi\"");

  auto index = NewIndex(u"t!bad.bdxi", KeyDef(u"CIMSZO", FColumns, 6), 6);
  Add(*index, u"a", 1);
  ASSERT_EQ(index->Close(), 0);
  {
    std::fstream file(FFixture.FDir / "t!bad.bdxi",
                      std::ios::in | std::ios::out | std::ios::binary);
    // Byte 42 holds the key size (256 in the lexicon layout). Writing 16 there, low byte first,
    // makes the stored definition disagree with the columns, so Open answers -28 and marks the
    // index lost.
    file.seekp(42);
    const char wrongSize[2] = {0x10, 0};  // key size 16 instead of 256
    file.write(wrongSize, 2);
  }
  auto bad = OpenIndex(u"t!bad.bdxi");
  EXPECT_EQ(bad->Open(), -28);
  EXPECT_TRUE(bad->IsLost);
  EXPECT_EQ(bad->LastErrorMessage(), "Inconsistent definition for index \"CIMSZO\"");
}

TEST_F(IndexFileTest, WritesToAReadOnlyIndexFail) {
  auto index = NewIndex(u"t!ro.bdxi", KeyDef(u"CIMSZO", FColumns, 6), 6);
  ASSERT_EQ(index->Close(), 0);
  auto readOnly = OpenIndex(u"t!ro.bdxi");
  ASSERT_EQ(readOnly->Open(true), 0);
  std::vector<uint8_t> entry(256);
  // A read-only index refuses Add_Index with -90, but reading still works: the empty index answers
  // 1 on Erster_Index.
  EXPECT_EQ(readOnly->Add_Index(entry.data(), 256), -90);
  EXPECT_EQ(readOnly->LastErrorMessage(), "Error while writing to index");
  EXPECT_EQ(readOnly->Erster_Index(entry.data()), 1);
}

TEST_F(IndexFileTest, TooManyKeyColumnsForTheVersion) {
  TBdxSortDef def(u"many");
  // Eleven items of 4 bytes on column 2 are refused by a version 3 index with -61, while version 6
  // accepts them.
  for (int i = 0; i < 11; ++i) def.Items.push_back({2, 4, uint8_t(ctMemo), false});
  auto storage = std::make_unique<TBdxClientStorage>(FFixture.FManager, FFixture.FFileSystem, 1);
  storage->FName = u"many.ind";
  TBdxIndexFile old(std::move(storage), 3);
  EXPECT_EQ(old.SetIndexDefinition(def), -61);
  storage = std::make_unique<TBdxClientStorage>(FFixture.FManager, FFixture.FFileSystem, 1);
  storage->FName = u"many.bdxi";
  TBdxIndexFile current(std::move(storage), 6);
  EXPECT_EQ(current.SetIndexDefinition(def), 0);
}

// Index files below version 4 keep a calculated key's source in 44 bytes: a longer one
// is refused when the definition is set instead of coming back cut after reopening.
TEST_F(IndexFileTest, CalculatedKeysOfOldVersionsMustFitTheDescriptor) {
  // The two sources differ only in TRIM against LOWER, so tooLong has 45 characters, one more than
  // the 44 that fit.
  const std::u16string fits = u"UPPER(CIMSZO) + UPPER(CIMSZO) + TRIM(CIMSZO)";  // 44
  const std::u16string tooLong = u"UPPER(CIMSZO) + UPPER(CIMSZO) + LOWER(CIMSZO)";
  ASSERT_EQ(fits.size(), 44u);
  for (int16_t version : {1, 3}) {
    for (const std::u16string& source : {fits, tooLong}) {
      TBdxSortDef def(u"calc", source, false, true);
      def.Items[0] = {0, 52, uint8_t(ctString), false};
      def.CalcSize(version);
      // The file name joins the version and the source length, for example calc344.ind, so each
      // case gets a file of its own.
      const std::u16string name = u"calc" + AsciiToUtf16(std::to_string(version)) +
                                  AsciiToUtf16(std::to_string(source.size())) + u".ind";
      auto storage =
          std::make_unique<TBdxClientStorage>(FFixture.FManager, FFixture.FFileSystem, 1);
      storage->FName = name;
      TBdxIndexFile index(std::move(storage), version);
      index.SetName(u"calc");
      if (source.size() > 44) {
        // Both versions 1 and 3 refuse the 45-character source with -60 while the definition is
        // set, before any file exists.
        EXPECT_EQ(index.SetIndexDefinition(def), -60) << version;
        EXPECT_EQ(index.LastErrorMessage(),
                  "The expression is too long or contains too many nested levels");
        continue;
      }
      ASSERT_EQ(index.SetIndexDefinition(def), 0);
      ASSERT_EQ(index.NewStorage(index.CalcPageSizeForCapacity(1000)), 0)
          << index.LastErrorMessage();
      ASSERT_EQ(index.Close(), 0);
      auto reopened = OpenIndex(name, version);
      ASSERT_EQ(reopened->Open(), 0);
      // The full 44 characters must come back after reopening, with none cut off.
      EXPECT_EQ(reopened->IndexDef().GetSource(), source);
    }
  }
}

}  // namespace
}  // namespace brindex
