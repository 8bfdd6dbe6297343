// The heap data file: the lexicon table's header bytes, header round trips at every level,
// encryption and credentials, corrupt headers, records by position, the page-count rule,
// record ids and index names.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "BdxCollation.h"
#include "BdxDataTypes.h"
#include "BdxError.h"
#include "BdxHeapDataFile.h"
#include "EngineCode.h"
#include "TempDir.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;

// Prefix, number and suffix as one text (appended, not concatenated with +).
std::string Text(const char* Prefix, int Number, const char* Suffix = "") {
  std::string text(Prefix);
  text.append(std::to_string(Number));
  text.append(Suffix);
  return text;
}

using testing::EngineCode;

// BuildColumnDef gets the columns added so far and the table's collation, so columns must be added
// in record order after CollationName is set. In RecordIdsComeFromTheHeader the 12-byte Name puts
// Id at position 12.
void AddColumn(TBdxTableDefs& defs, const TBdxColumnSpec& spec, int level) {
  defs.ColumnDefs.Add(
      BuildColumnDef(defs.ColumnDefs, spec, level, defs.CollationName, DefaultExpressionFactory()));
}

// The layout the lexicon tool writes: CIMSZO takes 252 bytes (null byte, length byte, 250
// characters), and the memo reference takes 4 more, 256 in all.
TBdxTableDefs LexiconDefs() {
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  defs.Capacity = 10000000;
  AddColumn(defs, ColumnSpec(u"CIMSZO", ctString, true, 250), 6);
  AddColumn(defs, ColumnSpec(u"LEIRAS", ctMemo), 6);
  return defs;
}

// A table that uses what each level allows.
TBdxTableDefs RichDefs(int level) {
  TBdxTableDefs defs;
  defs.CollationName = level >= 3 ? u"Hungarian" : u"";
  defs.Capacity = 5000;
  // Below level 4, strings get no null byte, time precision drops to 2, and the optional parts
  // further down are left out.
  const bool old = level < 4;
  AddColumn(defs, ColumnSpec(u"Name", ctString, !old, 30), level);
  TBdxColumnSpec count = ColumnSpec(u"Count", ctSmallInt);
  // A default value is given from level 4 only.
  if (level >= 4) count.Source = u"1";
  AddColumn(defs, count, level);
  TBdxColumnSpec price = ColumnSpec(u"Price", ctFloat);
  price.Scale = 3;
  AddColumn(defs, price, level);
  AddColumn(defs, ColumnSpec(u"Flag", ctBoolean), level);
  AddColumn(defs, ColumnSpec(u"Day", ctDate), level);
  TBdxColumnSpec time = ColumnSpec(u"At", ctTime);
  time.Precision = old ? 2 : 4;
  AddColumn(defs, time, level);
  TBdxColumnSpec color = ColumnSpec(u"Color", ctEnum);
  color.EnumValues = {u"red", u"green", u"blue"};
  AddColumn(defs, color, level);
  AddColumn(defs, ColumnSpec(u"Notes", ctMemo), level);
  AddColumn(defs, ColumnSpec(u"Pic", ctBlob), level);
  TBdxColumnSpec link = ColumnSpec(u"Parent", ctLink);
  // "@" names the table itself; read back, it becomes the table name taken from the file name,
  // such as level3.
  link.LinkedTable = u"@";
  AddColumn(defs, link, level);
  TBdxColumnSpec doubled = ColumnSpec(u"Twice", ctSmallInt);
  // From level 5 the calculation refers to columns with @.
  doubled.Source = level >= 5 ? u"@Count * 2" : u"Count * 2";
  doubled.Options = cdoCalculated;
  AddColumn(defs, doubled, level);
  // The record-id column starts at 7, which ReadNextRecordId returns after create and after
  // reopen.
  TBdxColumnSpec id = ColumnSpec(u"Id", ctRecordId, false);
  id.StartValue = 7;
  id.IndexSpec = u"Name";
  id.Options = cdoUniqueIdInfo;
  AddColumn(defs, id, level);
  if (level >= 3) {
    AddColumn(defs, ColumnSpec(u"Big", ctBigInt), level);
    AddColumn(defs, ColumnSpec(u"Wide", ctWideString, !old, 12), level);
    AddColumn(defs, ColumnSpec(u"Stamp", ctTimeStamp), level);
  }
  if (level >= 4) {
    AddColumn(defs, ColumnSpec(u"Long text", ctString, true, 400), level);
    // true makes pk the primary key, over Name and Id.
    auto key = std::make_unique<TBdxCandidateKeyDef>(u"pk", true);
    key->AddColumnName(u"Name");
    key->AddColumnName(u"Id");
    defs.KeyDefs.Add(std::move(key));
    defs.CheckDefs.Add(std::make_unique<TBdxCheckDef>(
        u"positive", DefaultExpressionFactory().CreateCondition(
                         level >= 5 ? tesBrindexSQL : tesBrindexPL, u"Count > 0", level)));
    auto foreign = std::make_unique<TBdxForeignKeyDef>(u"fk");
    foreign->ColumnNames = u"Parent";
    foreign->ParentTable = u"other";
    foreign->ParentColumnNames = u"Id";
    foreign->UpdateAction = 1;
    foreign->DeleteAction = 2;
    defs.ForeignKeyDefs.Add(std::move(foreign));
  }
  if (level >= 6) {
    // Level 6 adds a column with its own collation and a user type.
    TBdxColumnSpec german = ColumnSpec(u"Word", ctString, true, 20);
    german.CollationName = u"German_ci_ai";
    AddColumn(defs, german, level);
    defs.Types.Add(std::make_unique<TBdxTypeDef>(u"Money", 100, 3));
  }
  return defs;
}

class HeapDataFileTest : public ::testing::Test {
 protected:
  // fs is built from dir in the initializer list, which works because dir is declared before fs.
  // The manager's client 1 is the id every File passes.
  HeapDataFileTest() : fs(Utf8ToUtf16(dir.Path().string())) { manager.RegisterClient(1, 40960); }

  // Constructs the file object only; NewFile or Open must follow before use.
  std::unique_ptr<TBdxHeapDataFile> File(const char* name = "t.bdxt") {
    return std::make_unique<TBdxHeapDataFile>(manager, fs, 1, AsciiToUtf16(name));
  }

  // NewFile reports errors by throwing EBdxEngine; tests wrap calls in EngineCode to get the code.
  std::unique_ptr<TBdxHeapDataFile> Create(int level, const TBdxTableDefs& defs,
                                           TqwCryptor* cryptor = nullptr,
                                           const char* name = "t.bdxt") {
    auto file = File(name);
    file->NewFile(level, cryptor, defs);
    return file;
  }

  std::unique_ptr<TBdxHeapDataFile> Open(TBdxTableDefs& defs, TqwCryptor* cryptor = nullptr,
                                         const char* name = "t.bdxt") {
    auto file = File(name);
    file->Open(false, false, cryptor, defs);
    return file;
  }

  // Returns 0 when Open succeeds, else the engine's error code; the file object is destroyed right
  // after.
  int OpenCode(TqwCryptor* cryptor = nullptr) {
    TBdxTableDefs defs;
    return EngineCode([&] { Open(defs, cryptor); });
  }

  std::vector<uint8_t> FileBytes(const char* name = "t.bdxt") {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Opening in|out keeps the rest of the file, so only bytes.size() bytes at offset change.
  void Patch(int64_t offset, std::vector<uint8_t> bytes, const char* name = "t.bdxt") {
    std::fstream file(dir / name, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Byte 0 is the null byte, byte 1 the length, the text starts at byte 2, and the int32 memo
  // block sits at 252; the headword must fit in 250 bytes.
  static std::vector<uint8_t> LexiconRecord(const std::string& headword, int32_t memoBlock) {
    std::vector<uint8_t> record(256, 0);
    record[0] = 1;
    record[1] = static_cast<uint8_t>(headword.size());
    std::copy(headword.begin(), headword.end(), record.begin() + 2);
    TqwMemory::WriteInt32(record.data(), 252, memoBlock);
    return record;
  }

  TempDir dir;
  TqwOSFileSystem fs;
  TBdxPageManager manager;
};

// Level-6 layout traced: magic at 0, level at 4, record count at 7, next record id at 15, index
// name count at 23 and names from 25. The definition block size sits at 4525 and its content
// starts at 4529, so records begin at 4529 + 11855 = 16384.
TEST_F(HeapDataFileTest, LexiconTableHeaderBytes) {
  auto file = Create(6, LexiconDefs());
  file->IndexNames() = {u"CIMSZO"};
  file->WriteIndexNames();
  std::vector<uint8_t> record = LexiconRecord(Utf16ToCodePage(u"abbreviatúra", 1250), 1);
  EXPECT_EQ(file->InsertRecord(record.data()), 1);
  file->Flush();
  EXPECT_EQ(file->HeaderInfo().DefinitionBlockSize, 11855);
  EXPECT_EQ(file->FileOffset(), 16384);
  file->Close();

  std::vector<uint8_t> bytes = FileBytes();
  // 16384 header bytes plus one 8192-byte tile holding the single 256-byte record.
  ASSERT_EQ(bytes.size(), 24576u);
  EXPECT_EQ(TqwMemory::ReadUInt32(bytes.data(), 0), 0xFF57AA64u);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4), 6);
  EXPECT_EQ(bytes[6], 1);
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 7), 1);
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 15), 0);
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 23), 1);
  EXPECT_EQ(TqwMemory::ReadWPWideString(bytes.data(), 25), u"CIMSZO");
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 4525), 11855);
  // The check string: 40 lowercase letters with b, d, x at 7, 24, 37.
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4529), 40);
  // Each string slot is an int16 length plus 40 UTF-16 units, 82 bytes, so the password follows at
  // 4529 + 82 and the collation at 4529 + 164.
  std::u16string check = TqwMemory::ReadWPWideString(bytes.data(), 4529);
  EXPECT_EQ(check[7], u'b');
  EXPECT_EQ(check[24], u'd');
  EXPECT_EQ(check[37], u'x');
  EXPECT_EQ(TqwMemory::ReadInt16(bytes.data(), 4529 + 82), 0);  // no password
  EXPECT_EQ(TqwMemory::ReadWPWideString(bytes.data(), 4529 + 164), u"Hungarian_ci_as");
  EXPECT_EQ(bytes[16384], 1);
  // 12 is the length of abbreviatúra in code page 1250, where ú is one byte.
  EXPECT_EQ(bytes[16385], 12);
  EXPECT_EQ(bytes[16386 + 9], 0xFA);  // ú
  EXPECT_EQ(TqwMemory::ReadInt32(bytes.data(), 16384 + 252), 1);

  TBdxTableDefs defs;
  auto reopened = Open(defs);
  EXPECT_EQ(reopened->Version(), 6);
  EXPECT_EQ(reopened->RecordCount(), 1);
  EXPECT_EQ(reopened->IndexNames(), std::vector<std::u16string>{u"CIMSZO"});
  EXPECT_EQ(defs.CollationName, u"Hungarian_ci_as");
  EXPECT_EQ(defs.Capacity, 10000000);
  ASSERT_EQ(defs.ColumnDefs.Count(), 2);
  EXPECT_EQ(defs.ColumnDefs[0].Name(), u"CIMSZO");
  EXPECT_EQ(defs.ColumnDefs[0].ColumnType(), ctString);
  EXPECT_EQ(defs.ColumnDefs[0].Options(), 0x28u);
  EXPECT_EQ(defs.ColumnDefs[0].Size(), 252);
  EXPECT_EQ(static_cast<TBdxTextColumnDef&>(defs.ColumnDefs[0]).MaxLength(), 250);
  EXPECT_EQ(defs.ColumnDefs[1].ColumnType(), ctMemo);
  EXPECT_EQ(defs.ColumnDefs[1].Options(), 0x20u);
  std::vector<uint8_t> read(256);
  // ReadRecord returns the bytes exactly as inserted.
  reopened->ReadRecord(1, read.data());
  EXPECT_EQ(read, record);
}

TEST_F(HeapDataFileTest, DefinitionBlockRounding) {
  // Records start at a multiple of 8192, at least 16384. Definitions ending at 8191 stay within
  // 16384, ones reaching 8192 move records to 24576, and an empty block still gives 16384.
  EXPECT_EQ(4529 + DefinitionBlockSizeFor(8192 - 4529), 24576);
  EXPECT_EQ(4529 + DefinitionBlockSizeFor(8191 - 4529), 16384);
  EXPECT_EQ(4529 + DefinitionBlockSizeFor(0), 16384);
}

// Every level writes and reads back the definitions it can hold.
TEST_F(HeapDataFileTest, HeadersRoundTripAtEveryLevel) {
  for (int level = 1; level <= 6; ++level) {
    SCOPED_TRACE(level);
    // Each level writes its own file, so the link column's "@" reads back as a different table
    // name each time.
    const std::string name = Text("level", level, ".bdxt");
    TBdxTableDefs defs = RichDefs(level);
    auto created = Create(level, defs, nullptr, name.c_str());
    created->IndexNames() = {u"ByName", u"Second"};
    created->WriteIndexNames();
    // The next record id equals the record-id column's StartValue.
    EXPECT_EQ(created->ReadNextRecordId(), 7);
    created->Flush();
    created->Close();

    TBdxTableDefs back;
    auto file = Open(back, nullptr, name.c_str());
    EXPECT_EQ(file->Version(), level);
    EXPECT_EQ(file->IndexNames(), (std::vector<std::u16string>{u"ByName", u"Second"}));
    EXPECT_EQ(file->RecordSize(), defs.ColumnDefs.GetRecordSize());
    EXPECT_EQ(file->ReadNextRecordId(), 7);
    // Capacity is stored from level 4; older headers read back kDefaultCapacity.
    EXPECT_EQ(back.Capacity, level >= 4 ? 5000 : kDefaultCapacity);
    // Level 5 and up return the full name, levels 3 and 4 return Hungarian, and lower levels
    // return no collation.
    EXPECT_EQ(back.CollationName, level >= 5   ? defs.CollationName
                                  : level >= 3 ? std::u16string(u"Hungarian")
                                               : std::u16string());
    ASSERT_EQ(back.ColumnDefs.Count(), defs.ColumnDefs.Count());
    for (int i = 0; i < defs.ColumnDefs.Count(); ++i) {
      const TBdxColumnDef& want = defs.ColumnDefs[i];
      const TBdxColumnDef& got = back.ColumnDefs[i];
      SCOPED_TRACE(Utf16ToUtf8(want.Name()));
      EXPECT_EQ(got.Name(), want.Name());
      EXPECT_EQ(got.ColumnType(), want.ColumnType());
      // Level 4 reads every column back with cdoOldHeader added.
      EXPECT_EQ(got.Options(), want.Options() | (level == 4 ? cdoOldHeader : 0));
      EXPECT_EQ(got.Size(), want.Size());
      EXPECT_EQ(got.Position(), want.Position());
      EXPECT_EQ(got.DataType()->Key().Precision, want.DataType()->Key().Precision);
      EXPECT_EQ(got.DataType()->Key().Scale, want.DataType()->Key().Scale);
      EXPECT_EQ(got.DataType()->Key().Items, want.DataType()->Key().Items);
      // Per-column collations are compared only from level 5.
      if (level >= 5) {
        EXPECT_EQ(got.CollationName(), want.CollationName());
      }
      ASSERT_EQ(got.Calculation() != nullptr, want.Calculation() != nullptr);
      if (want.Calculation()) {
        EXPECT_EQ(got.Calculation()->Source(), want.Calculation()->Source());
        EXPECT_EQ(got.Calculation()->Syntax(), want.Calculation()->Syntax());
      }
    }
    auto& link = dynamic_cast<TBdxAdlColumnDef&>(back.ColumnDefs[back.ColumnDefs.Find(u"Parent")]);
    EXPECT_EQ(link.LinkedTable, AsciiToUtf16(Text("level", level)));
    auto* id = dynamic_cast<TBdxRecordIdColumnDef*>(back.ColumnDefs.FindFirst(ctRecordId));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->IndexSpec, u"Name");
    EXPECT_TRUE(id->UniqueIdInfo());
    EXPECT_EQ(file->RecordIdPosition(), id->Position());
    if (level >= 4) {
      ASSERT_EQ(back.KeyDefs.Count(), 1);
      EXPECT_TRUE(back.KeyDefs[0].IsPrimary());
      EXPECT_EQ(back.KeyDefs[0].ColumnNamesStr(), u"Name,Id");
      ASSERT_EQ(back.CheckDefs.Count(), 1);
      EXPECT_EQ(back.CheckDefs[0].Condition()->Source(), u"Count > 0");
      ASSERT_EQ(back.ForeignKeyDefs.Count(), 1);
      EXPECT_EQ(back.ForeignKeyDefs[0].ParentTable, u"other");
      EXPECT_EQ(back.ForeignKeyDefs[0].DeleteAction, 2);
    } else {
      EXPECT_EQ(back.KeyDefs.Count(), 0);
    }
    EXPECT_EQ(back.Types.Count(), level >= 6 ? 1 : 0);
    if (level >= 6) {
      EXPECT_EQ(back.Types[0].SuperTypeCode, 3);
    }
  }
}

TEST_F(HeapDataFileTest, RangeDefinitionsOfOldLevelsSurvive) {
  auto file = File();
  // The ranges are set before NewFile, so it writes them into the level-3 header.
  file->SetBerList({{1, -2.5, 100.0}, {2, 0, 1e6}});
  file->NewFile(3, nullptr, RichDefs(3));
  file->Close();
  TBdxTableDefs defs;
  auto back = Open(defs);
  EXPECT_EQ(back->BerList(), (std::vector<TBdxBerRange>{{1, -2.5, 100.0}, {2, 0, 1e6}}));
}

TEST_F(HeapDataFileTest, EncryptedTablesNeedTheirKey) {
  struct Case {
    int level;
    TqwEncryptionMethod method;
    const char16_t* key;
    const char16_t* wrongKey;
    bool ciphered;
  };
  // emProtection rows expect ciphered false: records stay plain on disk and only opening checks
  // the key. Wrong keys differ by one character, some only in case, so keys are compared
  // case-sensitively.
  const Case cases[] = {
      {6, emBlowfish, u"secret", u"Secret", true}, {6, emRijndael, u"secret", u"other", true},
      {6, emFast, u"secret", u"secreT", true},     {6, emProtection, u"pw", u"px", false},
      {5, emFast, u"secret", u"nope", true},       {5, emProtection, u"Jelszó", u"jelszó", false},
      {4, emRijndael, u"secret", u"other", true},  {4, emFast, u"secret", u"other", true},
      {4, emProtection, u"pw", u"px", false},      {3, emClassic1, u"abc;12", u"abd;12", true},
      {3, emProtection, u"pw", u"px", false},      {1, emProtection, u"pw", u"pv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text("level ", c.level, " method") + std::to_string(int(c.method)));
    // Each case needs a fresh file, since creating over an existing one fails with 72.
    std::filesystem::remove(dir / "t.bdxt");
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    TBdxTableDefs defs;
    AddColumn(defs, ColumnSpec(u"Text", ctString, false, 27), c.level);
    auto file = Create(c.level, defs, &cryptor);
    // Text without a null byte is a length byte plus 27, 28 bytes; 26 letters leave the last byte
    // 0.
    std::vector<uint8_t> record(28, 0);
    record[0] = 26;
    for (int i = 0; i < 26; ++i) record[1 + i] = static_cast<uint8_t>('a' + i);
    ASSERT_EQ(file->InsertRecord(record.data()), 1);
    file->Flush();
    const int64_t offset = file->FileOffset();
    file->Close();

    std::vector<uint8_t> bytes = FileBytes();
    std::vector<uint8_t> stored(bytes.begin() + offset, bytes.begin() + offset + 28);
    EXPECT_EQ(stored != record, c.ciphered);

    TqwCryptor right;
    // Only the key is given; after Open, the cryptor holds the method found in the file.
    right.SetKey(c.key);
    TBdxTableDefs back;
    auto reopened = Open(back, &right);
    EXPECT_EQ(right.EncryptionMethod(), c.method);
    std::vector<uint8_t> read(28);
    reopened->ReadRecord(1, read.data());
    EXPECT_EQ(read, record);
    reopened->Close();

    TqwCryptor wrong;
    wrong.SetKey(c.wrongKey);
    EXPECT_EQ(OpenCode(&wrong), 38);
    // A wrong key and a missing cryptor both give 38.
    EXPECT_EQ(OpenCode(nullptr), 38);
  }
}

// Levels 3 and 4 keep three characters of the collation name, levels 1 and 2 none. A
// collation comes back as the same collation or the table is not created (before,
// Slovenian came back as Slovak, Turkish as Turkmen and the _CS/_AI suffixes were lost).
TEST_F(HeapDataFileTest, OldLevelsKeepTheirCollationOrRefuseIt) {
  struct Case {
    int level;
    const char16_t* collation;
    bool kept;
  };
  const Case cases[] = {
      {3, u"Hungarian", true},
      {4, u"Hungarian_ci_as", true},
      {3, u"German", true},
      {4, u"Turkish", true},
      {3, u"", true},
      {4, u"Brindex", true},
      {4, u"Slovenian", false},
      {3, u"Chinese", false},
      {4, u"Hungarian_CS", false},
      {3, u"German_AI", false},
      {4, u"Brindex_CS", false},
      {2, u"Hungarian", false},
      {1, u"", true},
      {2, u"Brindex", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text("level ", c.level, " ") + Utf16ToUtf8(c.collation));
    std::filesystem::remove(dir / "t.bdxt");
    TBdxTableDefs defs;
    defs.CollationName = c.collation;
    AddColumn(defs, ColumnSpec(u"Name", ctString, c.level >= 4, 20), c.level);
    if (!c.kept) {
      // A refused collation throws 117 and leaves no file behind.
      EXPECT_EQ(EngineCode([&] { Create(c.level, defs); }), 117);
      EXPECT_FALSE(std::filesystem::exists(dir / "t.bdxt"));
      continue;
    }
    Create(c.level, defs)->Close();
    TBdxTableDefs back;
    Open(back)->Close();
    // The collation read back must match the original in locale, options and Brindex flag.
    const TBdxCollation& original = TBdxCollation::Get(c.collation);
    const auto& type = static_cast<const TBdxStringType&>(*back.ColumnDefs[0].DataType());
    EXPECT_EQ(type.Collation().LocaleName(), original.LocaleName());
    EXPECT_EQ(type.Collation().Options(), original.Options());
    EXPECT_EQ(type.Collation().IsBrindex(), original.IsBrindex());
  }
  try {
    TBdxTableDefs defs;
    defs.CollationName = u"Slovenian";
    AddColumn(defs, ColumnSpec(u"Name", ctString, true, 20), 4);
    Create(4, defs);
    FAIL() << "created";
  } catch (const EBdxEngine& error) {
    // The message names the table, taken from t.bdxt, and the refused collation.
    EXPECT_STREQ(error.what(),
                 "\"t\" uses a feature that is not supported by tables of this level: Collation "
                 "Slovenian");
  }
}

// Below level 4 a key with ';' reads as a classic one unless the stored password shows
// the ';': a protection key with ';' in its first ten characters opens with itself, one
// with ';' further on is refused at creation.
TEST_F(HeapDataFileTest, ProtectionKeysWithASemicolonAtOldLevels) {
  for (int level : {1, 3}) {
    SCOPED_TRACE(level);
    std::filesystem::remove(dir / "t.bdxt");
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(emProtection);
    cryptor.SetKey(u"pw;x");
    TBdxTableDefs defs;
    AddColumn(defs, ColumnSpec(u"Name", ctString, false, 20), level);
    Create(level, defs, &cryptor)->Close();
    TqwCryptor same;
    same.SetKey(u"pw;x");
    EXPECT_EQ(OpenCode(&same), 0);
    // pw;x opens with itself and stays a protection key.
    EXPECT_EQ(same.EncryptionMethod(), emProtection);
    TqwCryptor other;
    other.SetKey(u"pw;y");
    EXPECT_EQ(OpenCode(&other), 38);

    std::filesystem::remove(dir / "t.bdxt");
    TqwCryptor late;
    late.SetEncryptionMethod(emProtection);
    late.SetKey(u"longpassword;1");
    // In longpassword;1 the ';' is the 13th character, past the first ten, so creation fails with
    // 186 and leaves no file.
    EXPECT_EQ(EngineCode([&] { Create(level, defs, &late); }), 186);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.bdxt"));
  }
  // A classic key still opens its classic table.
  std::filesystem::remove(dir / "t.bdxt");
  TqwCryptor classic;
  classic.SetEncryptionMethod(emClassic1);
  classic.SetKey(u"pw;12");
  TBdxTableDefs defs;
  AddColumn(defs, ColumnSpec(u"Name", ctString, false, 20), 3);
  Create(3, defs, &classic)->Close();
  TqwCryptor again;
  again.SetKey(u"pw;12");
  EXPECT_EQ(OpenCode(&again), 0);
  // Opening with only the classic key finds emClassic1.
  EXPECT_EQ(again.EncryptionMethod(), emClassic1);
}

// Headers of levels 1 to 4 keep a calculated record-id index in the 50-byte descriptor:
// an expression longer than its 44 bytes is refused instead of being cut.
TEST_F(HeapDataFileTest, OldCalculatedRecordIdIndexesMustFitTheDescriptor) {
  for (const char16_t* expression :
       {u"(Name + Name + Name + Name + Name + Name + Name)", u"(Name + Name)"}) {
    SCOPED_TRACE(Utf16ToUtf8(expression));
    std::filesystem::remove(dir / "t.bdxt");
    TBdxTableDefs defs;
    AddColumn(defs, ColumnSpec(u"Name", ctString, true, 20), 4);
    TBdxColumnSpec id = ColumnSpec(u"Id", ctRecordId, false);
    id.IndexSpec = expression;
    AddColumn(defs, id, 4);
    // The parentheses are not counted. The first expression has 48 characters, 46 inside, and is
    // refused with 60; the second has 11 inside and fits.
    const bool fits = std::u16string(expression).size() - 2 <= 44;
    EXPECT_EQ(EngineCode([&] { Create(4, defs)->Close(); }), fits ? 0 : 60);
    EXPECT_EQ(std::filesystem::exists(dir / "t.bdxt"), fits);
  }
}

// Record ids stop one below the 32-bit limit with the engine's error, and the largest
// record count shrinks where that many records would end beyond what 32-bit page
// numbers address.
TEST_F(HeapDataFileTest, RecordIdAndRecordCountLimits) {
  TBdxTableDefs defs;
  TBdxColumnSpec id = ColumnSpec(u"Id", ctRecordId, false);
  id.StartValue = 2147483646;
  AddColumn(defs, id, 6);
  auto file = Create(6, defs);
  // The last id handed out is 2147483646. The next request throws 171 and leaves the stored next
  // id at 2147483647.
  EXPECT_EQ(file->ObtainNewRecordId(), 2147483646);
  EXPECT_EQ(EngineCode([&] { file->ObtainNewRecordId(); }), 171);
  EXPECT_EQ(file->ReadNextRecordId(), 2147483647);
  EXPECT_EQ(file->MaxRecordCount(), 2147483647) << "4-byte records fit 8 TiB";
  file->Close();

  std::filesystem::remove(dir / "t.bdxt");
  TBdxTableDefs wide;
  AddColumn(wide, ColumnSpec(u"Text", ctString, false, 30000), 6);
  auto big = Create(6, wide);
  // 2147483647 pages of 4096 bytes is as far as 32-bit page numbers reach; MaxRecordCount is the
  // largest count whose last record still ends by then.
  const int64_t limit = int64_t{2147483647} * 4096;
  const int64_t count = big->MaxRecordCount();
  EXPECT_LT(count, 2147483647);
  EXPECT_LE(big->FileOffset() + count * big->RecordSize(), limit);
  EXPECT_GT(big->FileOffset() + (count + 1) * big->RecordSize(), limit);
  EXPECT_TRUE(big->CanAppend());
}

TEST_F(HeapDataFileTest, MethodsALevelCannotUseAreRefused) {
  struct Case {
    int level;
    TqwEncryptionMethod method;
    const char16_t* key;
    int code;
  };
  // 117 is for methods the level cannot use. 186 is for keys the method cannot take: an empty
  // protection key, or a classic key with no ';' and code part.
  for (Case c : {Case{4, emClassic1, u"a;1", 117}, Case{6, emClassic5, u"a;1", 117},
                 Case{3, emBlowfish, u"k", 117}, Case{2, emFast, u"k", 117},
                 Case{6, emProtection, u"", 186}, Case{3, emClassic1, u"nocode", 186}}) {
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    EXPECT_EQ(EngineCode([&] { Create(c.level, LexiconDefs(), &cryptor); }), c.code)
        << c.level << "/" << int(c.method);
    // No file is left after a refusal.
    EXPECT_FALSE(std::filesystem::exists(dir / "t.bdxt"));
  }
}

TEST_F(HeapDataFileTest, CreatingOverAnExistingFileFails) {
  Create(6, LexiconDefs())->Close();
  EXPECT_EQ(EngineCode([&] { Create(6, LexiconDefs()); }), 72);
  EXPECT_EQ(OpenCode(), 0);  // the first file is untouched
}

TEST_F(HeapDataFileTest, CorruptHeadersAreRefused) {
  // These offsets assume the 15-character collation name Hungarian_ci_as set below. Capacity sits
  // after the check-string, password and collation slots, at 4529 + 82 + 82 + 2 + 2 × 15 = 4725.
  // Record size lies 8 bytes further, the column count 16, and the first column's type byte 2
  // after that.
  const int64_t columnCountOffset = 4529 + 82 + 82 + 2 + 2 * 15 + 12 + 2 + 2;
  const int64_t recordSizeOffset = 4529 + 82 + 82 + 2 + 2 * 15 + 8;
  const int64_t capacityOffset = 4529 + 82 + 82 + 2 + 2 * 15;
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int code;
  };
  const Case cases[] = {
      {"magic", 0, {0x65}, 124},
      {"level 7", 4, {7, 0}, 134},
      {"level 0", 4, {0, 0}, 134},
      {"check string character 24", 4529 + 2 + 48, {'e', 0}, 38},
      {"check string length", 4529, {39, 0}, 38},
      {"password length", 4529 + 82, {41, 0}, 38},
      {"column count 1001", columnCountOffset, {0xE9, 0x03}, 134},
      {"column count 0", columnCountOffset, {0, 0}, 134},
      {"record size 32768", recordSizeOffset, {0x00, 0x80}, 134},
      {"record size differs", recordSizeOffset, {0x00, 0x01}, 134},
      {"capacity 0", capacityOffset, {0, 0, 0, 0}, 134},
      {"block beyond the file", 4525, {0xFF, 0xFF, 0x00, 0x00}, 134},
      {"negative block size", 4525, {0xFF, 0xFF, 0xFF, 0xFF}, 134},
      {"more records than the file holds", 7, {0x00, 0x10, 0, 0}, 134},
      {"negative record count", 7, {0xFF, 0xFF, 0xFF, 0xFF}, 134},
      {"index name count", 23, {51, 0}, 134},
      {"index name length", 25, {45, 0}, 134},
      {"column type 14", columnCountOffset + 2, {14}, 134},
  };
  // Every case starts from a freshly created file, so only one field is damaged.
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "t.bdxt");
    TBdxTableDefs defs;
    defs.CollationName = u"Hungarian_ci_as";
    AddColumn(defs, ColumnSpec(u"CIMSZO", ctString, true, 250), 6);
    Create(6, defs)->Close();
    Patch(c.offset, c.bytes);
    EXPECT_EQ(OpenCode(), c.code) << c.what;
  }
}

TEST_F(HeapDataFileTest, DamagedHeadersNeverEscapeAsOtherFailures) {
  // A fixed seed makes the damaged files the same on every run.
  std::mt19937 random(7);
  for (int level : {3, 4, 6}) {
    std::filesystem::remove(dir / "seed.bdxt");
    Create(level, RichDefs(level), nullptr, "seed.bdxt")->Close();
    const std::vector<uint8_t> seed = FileBytes("seed.bdxt");
    // Damage stays in the header, from byte 4 so the magic survives, up to an end that depends on
    // the level.
    const size_t headerEnd = std::min<size_t>(seed.size(), level >= 5 ? 4529 + 1400 : 3400);
    for (int round = 0; round < 80; ++round) {
      std::vector<uint8_t> bytes = seed;
      // Rounds flip 1 to 4 bits; every tenth round also cuts the file to a random length, possibly
      // 0.
      const int flips = 1 + round % 4;
      for (int f = 0; f < flips; ++f) {
        bytes[std::uniform_int_distribution<size_t>(4, headerEnd - 1)(random)] ^=
            static_cast<uint8_t>(1 << (random() % 8));
      }
      if (round % 10 == 0)
        bytes.resize(std::uniform_int_distribution<size_t>(0, seed.size())(random));
      {
        std::ofstream out(dir / "t.bdxt", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      }
      TBdxTableDefs defs;
      auto file = File();
      // Any EBdxEngine is accepted. Any other exception or a crash fails the test, including while
      // reading every record the damaged header claims.
      try {
        file->Open(true, false, nullptr, defs);
        std::vector<uint8_t> record(static_cast<size_t>(file->RecordSize()));
        for (int32_t n = 1; n <= file->RecordCount(); ++n) file->ReadRecord(n, record.data());
      } catch (const EBdxEngine&) {
      }
      // The file object is destroyed before the next round rewrites t.bdxt.
      file.reset();
    }
  }
}

TEST_F(HeapDataFileTest, RecordsByPositionAndThePageCountRule) {
  auto file = Create(6, LexiconDefs());
  EXPECT_EQ(file->GetFirstRecordNo(), kNoRecord);
  EXPECT_EQ(file->GetLastRecordNo(), kNoRecord);
  // An empty table is the 16384-byte header alone.
  EXPECT_EQ(file->StorageSize(), 16384);
  EXPECT_FALSE(file->CanDelete());
  EXPECT_TRUE(file->CanAppend());
  for (int i = 1; i <= 1525; ++i) {
    std::vector<uint8_t> record = LexiconRecord(Text("w", i), i);
    ASSERT_EQ(file->InsertRecord(record.data()), i);
  }
  // 16384 + 1525 × 256 = 406784. On disk the record area is rounded up to 48 tiles of 8192, so the
  // file is 409600 bytes.
  EXPECT_EQ(file->StorageSize(), 406784);
  EXPECT_EQ(file->GetFirstRecordNo(), 1);
  EXPECT_EQ(file->GetNextRecordNo(1524), 1525);
  EXPECT_EQ(file->GetNextRecordNo(1525), kNoRecord);
  EXPECT_EQ(file->GetPrevRecordNo(2), 1);
  EXPECT_EQ(file->GetPrevRecordNo(1), kNoRecord);
  EXPECT_EQ(file->GetLastRecordNo(), 1525);
  file->Flush();
  EXPECT_EQ(FileBytes().size(), 409600u);

  std::vector<uint8_t> record(256);
  file->ReadRecord(700, record.data());
  EXPECT_EQ(record, LexiconRecord("w700", 700));
  // Record numbers run from 1 to RecordCount; 0 and 1526 throw 19.
  EXPECT_EQ(EngineCode([&] { file->ReadRecord(1526, record.data()); }), 19);
  EXPECT_EQ(EngineCode([&] { file->ReadRecord(0, record.data()); }), 19);

  std::vector<uint8_t> replaced = LexiconRecord("changed", 9);
  // WriteRecord reports record 0 with -3 instead of throwing.
  EXPECT_EQ(file->WriteRecord(0, replaced.data()), -3);
  EXPECT_EQ(file->WriteRecord(2, replaced.data()), 0);
  file->ReadRecord(2, record.data());
  EXPECT_EQ(record, replaced);

  // 1509 deletions of record 1 leave 16 records.
  for (int i = 0; i < 1525 - 16; ++i) ASSERT_EQ(file->DeleteRecord(1), 0);
  EXPECT_EQ(file->RecordCount(), 16);
  file->Flush();
  EXPECT_EQ(FileBytes().size(), 24576u);  // 16384 + 16 x 256 bytes in whole tiles
  file->Clear();
  // After Clear, deleting returns kNoRecord, and the next flush cuts the file back to the header.
  EXPECT_EQ(file->DeleteRecord(1), kNoRecord);
  file->Flush();
  EXPECT_EQ(FileBytes().size(), 16384u);
  file->Close();
  TBdxTableDefs defs;
  EXPECT_EQ(Open(defs)->RecordCount(), 0);
}

TEST_F(HeapDataFileTest, UndoAndInvalidateRereadTheCount) {
  auto writer = Create(6, LexiconDefs());
  std::vector<uint8_t> record = LexiconRecord("one", 0);
  writer->InsertRecord(record.data());
  writer->Flush();
  writer->InsertRecord(record.data());
  // Undo drops the second insert, the one made after the last Flush.
  writer->Undo();
  EXPECT_EQ(writer->RecordCount(), 1);

  TBdxTableDefs defs;
  // reader keeps its own count and sees the writer's two flushed inserts only after Invalidate.
  auto reader = Open(defs);
  writer->InsertRecord(record.data());
  writer->InsertRecord(record.data());
  writer->Flush();
  reader->Invalidate();
  EXPECT_EQ(reader->RecordCount(), 3);
}

TEST_F(HeapDataFileTest, RecordIdsComeFromTheHeader) {
  TBdxTableDefs defs;
  TBdxColumnSpec id = ColumnSpec(u"Id", ctRecordId, false);
  id.StartValue = 100;
  AddColumn(defs, ColumnSpec(u"Name", ctString, true, 10), 6);
  AddColumn(defs, id, 6);
  auto file = Create(6, defs);
  // Name takes 12 bytes (null byte, length, 10 characters), so Id sits at 12.
  EXPECT_EQ(file->RecordIdPosition(), 12);
  EXPECT_EQ(file->ObtainNewRecordId(), 100);
  EXPECT_EQ(file->ObtainNewRecordId(), 101);
  file->RevokeRecordId(100);  // not the last one: nothing changes
  EXPECT_EQ(file->ReadNextRecordId(), 102);
  // Revoking the last id handed out, 101, makes it the next id again.
  file->RevokeRecordId(101);
  EXPECT_EQ(file->ReadNextRecordId(), 101);
  file->Flush();
  file->Close();
  // The next id is stored at byte 15 of the header.
  EXPECT_EQ(TqwMemory::ReadInt32(FileBytes().data(), 15), 101);
  TBdxTableDefs back;
  EXPECT_EQ(Open(back)->ObtainNewRecordId(), 101);

  std::filesystem::remove(dir / "t.bdxt");
  auto plain = File();
  // SetNextRecordId before NewFile seeds the counter even for LexiconDefs, which has no record-id
  // column.
  plain->SetNextRecordId(5);
  plain->NewFile(6, nullptr, LexiconDefs());
  EXPECT_EQ(plain->ReadNextRecordId(), 5);
}

TEST_F(HeapDataFileTest, IndexNamesAreKeptInTheHeaderArea) {
  for (int level : {2, 4, 6}) {
    SCOPED_TRACE(level);
    std::filesystem::remove(dir / "t.bdxt");
    auto file = Create(level, RichDefs(level));
    file->IndexNames() = {u"First", u"Második", u"Third"};
    file->WriteIndexNames();
    // Deleting name 0 shifts the others down.
    file->DeleteIndexName(0);
    file->Flush();
    file->Close();
    TBdxTableDefs defs;
    auto back = Open(defs);
    EXPECT_EQ(back->IndexNames(), (std::vector<std::u16string>{u"Második", u"Third"}));
    // One name more than IndexNameSlots allows for the level makes WriteIndexNames throw 67.
    back->IndexNames().assign(static_cast<size_t>(IndexNameSlots(level)) + 1, u"x");
    EXPECT_EQ(EngineCode([&] { back->WriteIndexNames(); }), 67);
  }
}

TEST_F(HeapDataFileTest, TableNameComesFromTheFileName) {
  // The directory up to the last backslash and the extension are dropped; a name without an
  // extension stays as it is.
  EXPECT_EQ(File("dir\\tbl_Data.bdxt")->TableName(), u"tbl_Data");
  EXPECT_EQ(File("old.DAT")->TableName(), u"old");
  EXPECT_EQ(File("plain")->TableName(), u"plain");
}

}  // namespace
}  // namespace brindex
