// Blob values through the table component: data kept in the table whatever its first bytes,
// and values that link a file of the database's directory: linking, reading the file,
// writing into it when the row is posted (not before), and the names refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BdxTable.h"
#include "ComponentTestSupport.h"
#include "DBError.h"
#include "DBFieldTypes.h"
#include "TempDir.h"

namespace brindex::bdxdataset {
namespace {

using brindex::testing::ErrorOf;
using brindex::testing::TempDir;
using dbframework::TVariant;

std::vector<uint8_t> Bytes(const std::string& Text) {
  return {Text.begin(), Text.end()};
}

std::string FileText(const std::filesystem::path& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::filesystem::path& File, const std::string& Text) {
  std::ofstream(File, std::ios::binary) << Text;
}

struct BlobFixture {
  BlobFixture() {
    Database.SetName("Blobs");
    Database.SetLocation(Dir.Path().string());
    Database.Open();
    Table.SetDatabaseName("Blobs");
    Table.SetTableName("pictures");
    Table.FieldDefsBdx().Add("ID", dtInteger);
    Table.FieldDefsBdx().Add("DATA", dtBlob);
    Table.CreateTable();
    Table.Open();
  }
  dbframework::TBlobField& Data() {
    return static_cast<dbframework::TBlobField&>(Table.FieldByName("DATA"));
  }
  bool Find(int32_t Id) { return Table.Locate("ID", {TVariant(Id)}, 0); }
  TempDir Dir;
  TBdxDatabase Database;
  TBdxTable Table;
};

// Data is kept as written, also when its first word is odd (as a PNG's is), which marks a
// linked value in the stored header; empty data is NULL.
TEST(BdxBlobStreamTest, EmbeddedDataComesBackAsWritten) {
  BlobFixture f;
  const std::vector<std::vector<uint8_t>> values = {
      {0x89, 'P', 'N', 'G', 0x0D, 0x0A}, {0x01}, {0xFF, 0xFF, 0x10, 0x00, 'x'}, {}};
  for (size_t i = 0; i < values.size(); ++i) {
    f.Table.Append();
    f.Table.FieldByName("ID").SetAsInteger(static_cast<int32_t>(i));
    f.Data().SetAsBytes(values[i]);
    f.Table.Post();
  }
  f.Table.Close();
  f.Table.Open();
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(f.Find(static_cast<int32_t>(i)));
    EXPECT_EQ(f.Data().AsBytes(), values[i]) << i;
    EXPECT_EQ(f.Data().IsNull(), values[i].empty()) << i;
    EXPECT_EQ(f.Table.LinkedBlobFile(f.Data()), "") << i;
  }
  // Clearing a value empties it.
  ASSERT_TRUE(f.Find(0));
  f.Table.Edit();
  f.Data().Clear();
  EXPECT_TRUE(f.Data().IsNull());
  f.Table.Post();
  EXPECT_TRUE(f.Data().IsNull());
}

TEST(BdxBlobStreamTest, LinkedFilesAreReadAndWrittenAtThePost) {
  BlobFixture f;
  const std::filesystem::path dir = f.Dir.Path();
  std::filesystem::create_directory(dir / "img");
  WriteFile(dir / "img" / "a.bin", "alpha");

  // An existing file by a relative name, another by its absolute name inside the directory.
  f.Table.Append();
  f.Table.FieldByName("ID").SetAsInteger(1);
  f.Table.LinkBlobFile(f.Data(), "img/a.bin");
  EXPECT_EQ(f.Data().AsBytes(), Bytes("alpha"));
  f.Table.Post();
  WriteFile(dir / "b.bin", "bravo");
  f.Table.AppendRecord({TVariant(int32_t{2})});
  f.Table.Edit();
  f.Table.LinkBlobFile(f.Data(), (dir / "b.bin").string());
  f.Table.Post();
  // A file not there yet is made with the data written.
  f.Table.Append();
  f.Table.FieldByName("ID").SetAsInteger(3);
  f.Table.LinkBlobFile(f.Data(), "new.bin");
  f.Data().SetAsBytes(Bytes("gamma"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
  f.Table.Post();
  EXPECT_EQ(FileText(dir / "new.bin"), "gamma");

  f.Table.Close();
  f.Table.Open();
  ASSERT_TRUE(f.Find(1));
  EXPECT_EQ(f.Table.LinkedBlobFile(f.Data()), "img\\a.bin");
  EXPECT_EQ(f.Data().AsBytes(), Bytes("alpha"));
  ASSERT_TRUE(f.Find(2));
  EXPECT_EQ(f.Table.LinkedBlobFile(f.Data()), "b.bin");
  EXPECT_EQ(f.Data().AsBytes(), Bytes("bravo"));

  // Data written to a linked value goes into its file at the post; a cancel leaves it.
  ASSERT_TRUE(f.Find(1));
  f.Table.Edit();
  f.Data().SetAsBytes(Bytes("delta"));
  EXPECT_EQ(FileText(dir / "img" / "a.bin"), "alpha");
  f.Table.Cancel();
  EXPECT_EQ(FileText(dir / "img" / "a.bin"), "alpha");
  f.Table.Edit();
  f.Data().SetAsBytes(Bytes("delta"));
  f.Table.Post();
  EXPECT_EQ(FileText(dir / "img" / "a.bin"), "delta");
  f.Table.Refresh();
  ASSERT_TRUE(f.Find(1));
  EXPECT_EQ(f.Data().AsBytes(), Bytes("delta"));
  EXPECT_EQ(f.Table.LinkedBlobFile(f.Data()), "img\\a.bin");

  // A missing file is reported when the value is read.
  std::filesystem::remove(dir / "b.bin");
  f.Table.Close();
  f.Table.Open();
  ASSERT_TRUE(f.Find(2));
  EXPECT_EQ(ErrorOf([&] { f.Data().AsBytes(); }),
            "Linked blob file \"" + (dir / "b.bin").string() + "\" does not exist.");

  // Names that cannot be linked, and linking outside editing.
  EXPECT_EQ(ErrorOf([&] { f.Table.LinkBlobFile(f.Data(), "x.bin"); }),
            "Dataset not in edit or insert mode");
  f.Table.Edit();
  EXPECT_EQ(ErrorOf([&] { f.Table.LinkBlobFile(f.Data(), ""); }),
            "Blob file name to link must not be empty");
  EXPECT_EQ(ErrorOf([&] { f.Table.LinkBlobFile(f.Data(), "../x.bin"); }),
            "Blob file \"../x.bin\" to link is outside the database directory");
  EXPECT_EQ(ErrorOf([&] { f.Table.LinkBlobFile(f.Data(), "/tmp/x.bin"); }),
            "Blob file \"/tmp/x.bin\" to link is outside the database directory");
  EXPECT_EQ(ErrorOf([&] { f.Table.LinkBlobFile(f.Table.FieldByName("ID"), "x.bin"); }),
            "Field 'ID' cannot link a file");
  f.Table.Cancel();
}

}  // namespace
}  // namespace brindex::bdxdataset
