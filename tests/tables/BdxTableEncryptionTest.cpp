// Encrypted tables on disk: for every method and level that enciphers, no byte of a
// record, a memo or blob block or a definition block stays plain. Each table holds a
// marker text in records of several sizes (shorter than a cipher block, with a tail after
// whole blocks), in blob blocks beyond 64 KB and in the column names of a definition
// block beyond 65,535 bytes; the files are then searched for the marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "BdxBPlusDataFile.h"
#include "BdxBlobFile.h"
#include "BdxHeapDataFile.h"
#include "TempDir.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex {
namespace {

using testing::TempDir;

constexpr const char* kMarker = "Qz7Marker";

struct Method {
  int Level;
  TqwEncryptionMethod Cipher;
  const char16_t* Key;
};

// Every level with every method it can encipher with.
std::vector<Method> EncipheringMethods() {
  std::vector<Method> methods;
  for (int level : {4, 5, 6}) {
    for (TqwEncryptionMethod cipher : {emFast, emBlowfish, emRijndael}) {
      methods.push_back({level, cipher, u"Secret key"});
    }
  }
  for (int level : {1, 2, 3}) methods.push_back({level, emClassic1, u"Secret;4711"});
  return methods;
}

// Texts joined by appending (GCC 12 misreports chains of operator+ on strings).
std::string Join(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text.append(part);
  return text;
}

std::string Describe(const Method& method) {
  std::string text = "level ";
  text.append(std::to_string(method.Level));
  text.append(" method ");
  text.append(std::to_string(int(method.Cipher)));
  return text;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The marker as 8-bit text and as UTF-16LE.
void ExpectNoMarker(const std::vector<uint8_t>& bytes, const std::string& what) {
  std::string wide;
  for (char c : std::string(kMarker)) {
    wide += c;
    wide += '\0';
  }
  EXPECT_FALSE(Contains(bytes, kMarker)) << what << ": the marker is readable";
  EXPECT_FALSE(Contains(bytes, wide)) << what << ": the marker is readable as UTF-16";
}

class TableEncryptionTest : public ::testing::Test {
 protected:
  TableEncryptionTest() : fs(Utf8ToUtf16(dir.Path().string())) { manager.RegisterClient(1, 40960); }

  std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  static TqwCryptor Cryptor(const Method& method) {
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(method.Cipher);
    cryptor.SetKey(method.Key);
    return cryptor;
  }

  // A one-column table whose records are the string column's image: Length characters
  // ending in the marker (record size Length + 1, or + 2 with a null byte).
  void RecordsStayCiphered(const Method& method, int length) {
    const std::string name = Join({"r", std::to_string(length), ".bdxt"});
    std::filesystem::remove(dir / name);
    TBdxTableDefs defs;
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs,
                                       ColumnSpec(u"Text", ctString, method.Level >= 4, length),
                                       method.Level, u"", DefaultExpressionFactory()));
    TqwCryptor cryptor = Cryptor(method);
    TBdxHeapDataFile file(manager, fs, 1, AsciiToUtf16(name));
    file.NewFile(method.Level, &cryptor, defs);
    const TBdxDataType* type = defs.ColumnDefs[0].DataType();
    std::vector<uint8_t> record(size_t(file.RecordSize()), 0);
    TBdxDataValue value;
    type->SetReference(value, record.data());
    std::string text(size_t(length) - std::string(kMarker).size(), '-');
    text.append(kMarker);
    type->SetAnsiString(value, text);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(file.InsertRecord(record.data()), i + 1);
    file.Flush();
    file.Close();
    ExpectNoMarker(FileBytes(name), Join({Describe(method), ", record of ",
                                          std::to_string(record.size()), " bytes"}));

    TqwCryptor key;
    key.SetKey(method.Key);
    TBdxTableDefs back;
    file.Open(true, false, &key, back);
    std::vector<uint8_t> read(record.size());
    file.ReadRecord(2, read.data());
    EXPECT_EQ(read, record) << Describe(method);
    file.Close();
  }

  TempDir dir;
  TqwOSFileSystem fs;
  TBdxPageManager manager;
};

TEST_F(TableEncryptionTest, RecordsOfEverySizeLeaveNoPlaintext) {
  // With the null byte and the length byte: 11 bytes (shorter than an AES block), 21,
  // 36 and 201 bytes (tails of 5, 4 and 9 bytes after whole blocks).
  for (const Method& method : EncipheringMethods()) {
    for (int length : {9, 19, 34, 199}) {
      SCOPED_TRACE(Join({Describe(method), ", length ", std::to_string(length)}));
      RecordsStayCiphered(method, length);
    }
  }
}

TEST_F(TableEncryptionTest, BPlusRecordsLeaveNoPlaintext) {
  for (TqwEncryptionMethod cipher : {emFast, emBlowfish, emRijndael}) {
    std::filesystem::remove(dir / "b.bdxt");
    TBdxTableDefs defs;
    for (const TBdxColumnSpec& spec :
         {ColumnSpec(u"_XXX", ctRecordId, false), ColumnSpec(u"Text", ctString, false, 10)}) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, 6, u"", DefaultExpressionFactory()));
    }
    TqwCryptor cryptor = Cryptor({6, cipher, u"Secret key"});
    TBdxBPlusDataFile file(manager, fs, 1, u"b.bdxt");
    file.NewFile(6, &cryptor, defs);
    // 4 id bytes stay clear, 11 bytes behind them are enciphered: shorter than a block.
    std::vector<uint8_t> record(size_t(file.RecordSize()), 0);
    ASSERT_EQ(record.size(), 15u);
    record[4] = 9;
    std::copy_n(kMarker, 9, record.begin() + 5);
    ASSERT_EQ(file.InsertRecord(record.data()), 1);
    file.Flush();
    file.Close();
    ExpectNoMarker(FileBytes("b.bdxt"),
                   Join({"B+ data file, method ", std::to_string(int(cipher))}));
  }
}

TEST_F(TableEncryptionTest, WideDefinitionBlocksLeaveNoPlaintext) {
  // 800 columns with 40-character names: a definition block of about 75 KB.
  TBdxTableDefs defs;
  for (int i = 0; i < 800; ++i) {
    std::string name = kMarker;
    name.append(40 - name.size(), 'c');
    std::string number = std::to_string(i);
    name.replace(name.size() - number.size(), number.size(), number);
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, ColumnSpec(AsciiToUtf16(name), ctSmallInt),
                                       6, u"", DefaultExpressionFactory()));
  }
  for (const Method& method : EncipheringMethods()) {
    if (method.Level < 5) continue;  // older headers have no definition block
    SCOPED_TRACE(Describe(method));
    std::filesystem::remove(dir / "wide.bdxt");
    TqwCryptor cryptor = Cryptor(method);
    TBdxHeapDataFile file(manager, fs, 1, u"wide.bdxt");
    file.NewFile(method.Level, &cryptor, defs);
    ASSERT_GT(file.HeaderInfo().DefinitionBlockSize, 65535);
    file.Close();
    ExpectNoMarker(FileBytes("wide.bdxt"), Describe(method));
    TqwCryptor key;
    key.SetKey(method.Key);
    TBdxTableDefs back;
    file.Open(true, false, &key, back);
    EXPECT_EQ(back.ColumnDefs.Count(), 800);
    file.Close();
  }
}

TEST_F(TableEncryptionTest, MemoAndBlobBlocksLeaveNoPlaintext) {
  // Text with the marker every 61 bytes, so that it lies in every block tail.
  std::string text;
  while (text.size() < 200000)
    text.append(
            "--------------------------------------------------"
            "--")
        .append(kMarker);
  for (const Method& method : EncipheringMethods()) {
    SCOPED_TRACE(Describe(method));
    TqwCryptor cryptor = Cryptor(method);
    ASSERT_TRUE(cryptor.Initialize());
    for (int32_t blockSize : {512, 1000, 65768}) {
      std::filesystem::remove(dir / "t.bdxb");
      auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
      storage->FName = u"t.bdxb";
      TBdxBlobFile blob(std::move(storage), blockSize);
      blob.SetVersion(int16_t(method.Level));
      blob.SetEncryption(cryptor.Encryption());
      ASSERT_EQ(blob.NewFile(), 0);
      const int32_t first = blob.WriteData(0, text.data(), text.size());
      ASSERT_GT(first, 0);
      std::string read;
      ASSERT_EQ(blob.ReadString(first, read), 0);
      EXPECT_EQ(read, text);
      ASSERT_EQ(blob.Flush(), 0);
      blob.Close();
      ExpectNoMarker(FileBytes("t.bdxb"), Join({"blocks of ", std::to_string(blockSize)}));
    }
    std::filesystem::remove(dir / "t.bdxm");
    auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
    storage->FName = u"t.bdxm";
    TBdxMemoFile memo(std::move(storage));
    memo.SetVersion(int16_t(method.Level));
    memo.SetEncryption(cryptor.Encryption());
    ASSERT_EQ(memo.NewFile(), 0);
    ASSERT_GT(memo.WriteString(0, text.substr(0, 5000)), 0);
    ASSERT_EQ(memo.Flush(), 0);
    memo.Close();
    ExpectNoMarker(FileBytes("t.bdxm"), "memo");
  }
}

}  // namespace
}  // namespace brindex
