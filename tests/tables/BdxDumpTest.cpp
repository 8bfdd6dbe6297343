// lexikon-build and bdxdump as a user runs them: the lexicon database from a small source
// folder, its header, records, memo texts and store blocks; password-protected tables in a
// directory database; usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include "BdxBPlusDataFile.h"
#include "BdxBlobFile.h"
#include "BdxHeapDataFile.h"
#include "BdxIndexFile.h"
#include "RelationTestSupport.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwMemory.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

#if defined(BDXDUMP_PATH) && defined(LEXIKON_BUILD_PATH)

namespace brindex {
namespace {

using testing::TempDir;

// The outcome of one tool run. Status stays -1 when popen fails or the process ends without a
// normal exit, so a crash never passes as exit status 0.
struct ToolResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

class ToolTest : public ::testing::Test {
 protected:
  // Runs arguments as one shell command line. Stdout comes back through the pipe, stderr goes to
  // stderr.txt in the temporary directory, and stdin reads /dev/null, so a prompting tool gets end
  // of file instead of blocking. The stderr file is read only after pclose has waited for the
  // process, so it is complete; callers single-quote paths because the whole string passes through
  // the shell.
  ToolResult Run(const std::string& arguments) {
    const std::string errFile = dir / "stderr.txt";
    std::string command = arguments;
    command.append(" 2>'").append(errFile).append("' </dev/null");
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t read;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Out.append(buffer, read);
    const int status = pclose(pipe);
    // WEXITSTATUS is meaningful only after a normal exit; a process ended by a signal reports -1.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    // The shell redirection rewrites stderr.txt on every run, so Err holds only this run's
    // messages.
    result.Err.assign(std::istreambuf_iterator<char>(err), {});
    return result;
  }

  // Prefixes the bdxdump path. Arguments are raw shell text, so values with spaces or ';' must be
  // quoted by the caller, as the passwords are in the classic-encryption test.
  ToolResult Dump(const std::string& arguments) {
    std::string command = BDXDUMP_PATH;
    return Run(command.append(" ").append(arguments));
  }

  // create_directories does nothing when source already exists, so each call adds one more file to
  // the same folder.
  void WriteSource(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir.Path() / "source");
    std::ofstream(dir.Path() / "source" / name) << text;
  }

  // Builds the lexicon database lex.bdxd from two source files.
  std::string BuildLexicon() {
    // In the source format used here, lines starting with # are skipped, "** " opens a headword,
    // and the lines below it become its description. The two lines under abbreviatúra are stored
    // joined by \r\n: 25 + 2 + 12 = 39 bytes, the #1/39 of the records dump.
    WriteSource("01.txt",
                "# comment\n\n** abbreviatúra\nRövidítés a kéziratokban.\nMásodik sor.\n\n"
                "** ábécé\nA betűk rendje.\n");
    // zárószó has no description, so its record shows #0/0. őrlap's 7 + 600 = 607 bytes fill memo
    // blocks 3 to 5 in the blocks dump.
    WriteSource("02.txt", "** zárószó\n\n** őrlap\nHosszú " + std::string(600, 'x') + "\n");
    const std::string database = dir / "lex.bdxd";
    std::string command = LEXIKON_BUILD_PATH;
    command.append(" '")
        .append((dir.Path() / "source").string())
        .append("' '")
        .append(database)
        .append("'");
    ToolResult built = Run(command);
    EXPECT_EQ(built.Status, 0) << built.Err;
    EXPECT_EQ(built.Out, "4 entries written to " + database + "\n");
    return database;
  }

  // Creates a table file of Level in the directory database, enciphered by Method with
  // Key, and lets Fill insert its records.
  template <class Fill>
  void WriteTable(const char16_t* FileName, int Level, TqwEncryptionMethod Method,
                  const char16_t* Key, std::initializer_list<TBdxColumnSpec> Specs, Fill&& fill) {
    // The filesystem is rooted at the temporary directory, which the tool later opens as a
    // directory database. Page manager client 1 is the id passed to the table below.
    TqwOSFileSystem fs(Utf8ToUtf16(dir.Path().string()));
    TBdxPageManager manager;
    manager.RegisterClient(1, 40960);
    TqwCryptor cryptor;
    // Method and key are set on the cryptor before NewFile writes the enciphered header. Level
    // also decides which column features BuildColumnDef accepts.
    cryptor.SetEncryptionMethod(Method);
    cryptor.SetKey(Key);
    TBdxTableDefs defs;
    for (const TBdxColumnSpec& spec : Specs) {
      defs.ColumnDefs.Add(
          BuildColumnDef(defs.ColumnDefs, spec, Level, u"", DefaultExpressionFactory()));
    }
    TBdxHeapDataFile table(manager, fs, 1, FileName);
    table.NewFile(Level, &cryptor, defs);
    // fill inserts into the newly created open file; Flush writes its pages before table goes out
    // of scope.
    fill(table);
    table.Flush();
  }

  TempDir dir;
};

// The header fields, traced: RecordOffset 16384 is 4529 plus the 11855-byte definition block, and
// RecordSize 256 is CIMSZO's 252 bytes (null byte, length byte, 250 characters) plus the 4-byte
// memo reference at position 252.
TEST_F(ToolTest, LexiconHeaderShowsTheLexiconTable) {
  const std::string database = BuildLexicon();
  ToolResult header = Dump("header '" + database + "' tbl_Data");
  ASSERT_EQ(header.Status, 0) << header.Err;
  EXPECT_EQ(header.Out,
            "Level: 6\n"
            "Encryption: 1\n"
            "RecordCount: 4\n"
            "NextRecordId: 0\n"
            "Capacity: 10000000\n"
            "Collation: Hungarian_ci_as\n"
            "RecordSize: 256\n"
            "BlockSize: 11855\n"
            "RecordOffset: 16384\n"
            "Indexes: CIMSZO\n"
            "Column: CIMSZO type=1 options=0x28 size=252 position=0 maxlen=250 "
            "collation=Hungarian_ci_as\n"
            "Column: LEIRAS type=7 options=0x20 size=4 position=252 maxlen=0 "
            "collation=Hungarian_ci_as\n");
}

TEST_F(ToolTest, LexiconIndexInKeyOrderAndItsCheck) {
  const std::string database = BuildLexicon();
  ToolResult index = Dump("index '" + database + "' tbl_Data CIMSZO");
  ASSERT_EQ(index.Status, 0) << index.Err;
  // The listing pairs record number and key in Hungarian collation order, where ő sorts before z,
  // so record 4 comes before record 3 unlike insertion order.
  EXPECT_EQ(index.Out,
            "Version: 6\nTree: B+\nPageSize: 16384\nHeight: 1\nPageCount: 2\nRoot: 1\n"
            "FreeList: 0\nCounter: 4\nItemCount: 4\nCalculated: 0\nUnique: 0\nVarSize: 1\n"
            "Key: column=1 size=252 type=1 ascending\nKeySize: 256\n"
            "1\tabbreviatúra\n2\tábécé\n4\tőrlap\n3\tzárószó\n");
  ToolResult check = Dump("index '" + database + "' tbl_Data CIMSZO --check");
  ASSERT_EQ(check.Status, 0) << check.Err;
  EXPECT_EQ(check.Out, "ItemCount: 4\nWrongSortCount: 0\n");
  ToolResult missing = Dump("index '" + database + "' tbl_Data NOPE");
  EXPECT_EQ(missing.Status, 1);
  // A missing index is looked for as the file tbl_Data!NOPE.bdxi and fails with exit status 1.
  EXPECT_EQ(missing.Err, "bdxdump: File not found or access denied: \"tbl_Data!NOPE.bdxi\"\n");
}

TEST_F(ToolTest, RecordsMemosAndBlocksOfTheLexicon) {
  const std::string database = BuildLexicon();
  ToolResult records = Dump("records '" + database + "' tbl_Data");
  ASSERT_EQ(records.Status, 0) << records.Err;
  // Each line is record number, headword and memo reference as #block/length; 15 is the byte
  // length of "A betűk rendje." in a one-byte code page.
  EXPECT_EQ(records.Out,
            "1\tabbreviatúra\t#1/39\n"
            "2\tábécé\t#2/15\n"
            "3\tzárószó\t#0/0\n"
            "4\tőrlap\t#3/607\n");
  ToolResult some = Dump("records '" + database + "' tbl_Data --first 2 --count 2");
  // --first 2 --count 2 yields records 2 and 3.
  EXPECT_EQ(some.Out, "2\tábécé\t#2/15\n3\tzárószó\t#0/0\n");

  ToolResult memo = Dump("memo '" + database + "' tbl_Data 1");
  ASSERT_EQ(memo.Status, 0) << memo.Err;
  // The memo prints with its line breaks as \n, while the rows command below shows the stored \r\n
  // escaped.
  EXPECT_EQ(memo.Out, "Rövidítés a kéziratokban.\nMásodik sor.\n");

  ToolResult blocks = Dump("blocks '" + database + "' tbl_Data memo");
  ASSERT_EQ(blocks.Status, 0) << blocks.Err;
  // Blocks are 256 bytes and link -1 ends a chain, so the 607-byte memo runs 3 to 4 to 5 while the
  // other two memos take one block each; NextBlock 6 follows LastBlock 5.
  EXPECT_EQ(blocks.Out,
            "BlockSize: 256\nNextBlock: 6\nLastBlock: 5\nFileBlocks: 32\n"
            "Block: 1 link=-1\nBlock: 2 link=-1\nBlock: 3 link=4\nBlock: 4 link=5\n"
            "Block: 5 link=-1\n");
  ToolResult blob = Dump("blocks '" + database + "' tbl_Data blob");
  EXPECT_EQ(blob.Status, 1);
  // Asking for the blob store of a table with only a memo column fails with status 1.
  EXPECT_EQ(blob.Err, "bdxdump: the table has no blob store\n");
}

TEST_F(ToolTest, RowsAndTableCheckThroughTheRelationLayer) {
  const std::string database = BuildLexicon();
  // rows walks the CIMSZO index (the lowercase name is accepted) and prints memo text inline: from
  // ábécé the next entry in key order is record 4.
  ToolResult rows = Dump("rows '" + database + "' tbl_Data --index cimszo --first 2 --count 2");
  ASSERT_EQ(rows.Status, 0) << rows.Err;
  EXPECT_EQ(rows.Out,
            "2\tábécé\tA betűk rendje.\n4\tőrlap\tHosszú " + std::string(600, 'x') + "\n");
  ToolResult all = Dump("rows '" + database + "' tbl_Data");
  ASSERT_EQ(all.Status, 0) << all.Err;
  EXPECT_EQ(all.Out.substr(0, all.Out.find('\n')),
            "1\tabbreviatúra\tRövidítés a kéziratokban.\\r\\nMásodik sor.");
  ToolResult clean = Dump("check '" + database + "' tbl_Data");
  EXPECT_EQ(clean.Status, 0) << clean.Err;
  // A consistent table checks with status 0 and no output.
  EXPECT_EQ(clean.Out, "");
  ToolResult unknown = Dump("rows '" + database + "' tbl_Data --index NOPE");
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_EQ(unknown.Err, "bdxdump: Index \"NOPE\" was not found or is invalid\n");

  {  // One entry taken out of the index behind the table's back.
    // Opens the lexicon container directly and removes the first index entry without touching the
    // table, so record 1 stays in the data but drops out of CIMSZO.
    TqwCompoundFileIntf container(Utf8ToUtf16(database));
    container.Open();
    TBdxPageManager manager;
    manager.RegisterClient(1, 40960);
    TBdxHeapDataFile data(manager, container, 1, u"tbl_Data.bdxt");
    TBdxTableDefs defs;
    data.Open(true, false, nullptr, defs);  // the columns give the entry order
    auto storage = std::make_unique<TBdxClientStorage>(manager, container, 1);
    storage->FName = u"tbl_Data!CIMSZO.bdxi";
    TBdxIndexFile index(std::move(storage), 6);
    // The index needs the table's column definitions to compare keys, which is why the data file
    // was opened first to fill defs.
    index.SetColumnDefs(&defs.ColumnDefs);
    ASSERT_EQ(index.Open(), 0);
    // The buffer holds one full index entry. Erster_Index fills it with the first entry,
    // abbreviatúra, which Loesche_Index then deletes.
    std::vector<uint8_t> entry(static_cast<size_t>(index.IndSize()));
    ASSERT_EQ(index.Erster_Index(entry.data()), 0);
    ASSERT_EQ(index.Loesche_Index(entry.data()), 0);
    // Index, data file and container are closed in reverse order of opening before bdxdump reads
    // the file.
    ASSERT_EQ(index.Close(true), 0);
    data.Close();
    container.Close();
  }
  ToolResult damaged = Dump("check '" + database + "' tbl_Data");
  // A check that finds problems exits with 2, apart from the status 1 of usage and open errors;
  // each problem is one tab-separated line naming the index.
  EXPECT_EQ(damaged.Status, 2);
  EXPECT_EQ(damaged.Out,
            "2\t3\tCIMSZO\tIndex has wrong number of items\n"
            "1\t3\tCIMSZO\tIndex does not include all table records\n");
  EXPECT_EQ(damaged.Err, "bdxdump: the table check found errors\n");
}

TEST_F(ToolTest, ProtectedTablesInADirectoryNeedThePassword) {
  // Name is nullable with 10 characters, so it takes 12 bytes (null byte, length, text). Count's
  // null byte falls at 12 and its int32 at 13.
  WriteTable(u"secret.bdxt", 6, emBlowfish, u"titok",
             {ColumnSpec(u"Name", ctString, true, 10), ColumnSpec(u"Count", ctInteger)},
             [](TBdxHeapDataFile& table) {
               std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()), 0);
               // Null byte 1, length 3, then the three bytes a, tab, b.
               record[0] = 1;
               record[1] = 3;
               record[2] = 'a';
               record[3] = '\t';
               record[4] = 'b';
               record[12] = 1;  // Count: null byte, then the value
               TqwMemory::WriteInt32(record.data(), 13, -42);
               table.InsertRecord(record.data());
               // The old name and count bytes stay in the buffer; the cleared null bytes alone
               // make both values NULL, which the records dump shows as empty fields.
               record[0] = 0;   // NULL name
               record[12] = 0;  // NULL count
               table.InsertRecord(record.data());
             });
  const std::string database = dir.Path().string();
  // Without --password the protected table fails to open with status 1.
  ToolResult refused = Dump("header '" + database + "' secret");
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err, "bdxdump: The supplied user credentials are invalid\n");
  ToolResult header = Dump("header '" + database + "' secret --password titok");
  ASSERT_EQ(header.Status, 0) << header.Err;
  EXPECT_NE(header.Out.find("Encryption: 5\n"), std::string::npos);
  ToolResult records = Dump("records '" + database + "' secret.bdxt --password titok");
  ASSERT_EQ(records.Status, 0) << records.Err;
  // The table is named here with .bdxt and above without it; the tab inside the name is printed
  // escaped as \t.
  EXPECT_EQ(records.Out, "1\ta\\tb\t-42\n2\t\t\n");
}

// A table kept as a B+ data file (record numbers are record ids) and enciphered with AES:
// every command reads it with the password, the index through the table's cipher.
TEST_F(ToolTest, EncryptedBPlusTablesWithMemoAndIndex) {
  const std::string database = dir / "db";
  // bdxdump is pointed at db, while the session keeps its lock files apart in locks.
  const std::string locks = dir / "locks";
  std::filesystem::create_directories(database);
  std::filesystem::create_directories(locks);
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  for (const TBdxColumnSpec& spec :
       {ColumnSpec(u"_XXX", ctRecordId, false), ColumnSpec(u"NAME", ctString, true, 20),
        ColumnSpec(u"NOTE", ctMemo)}) {
    defs.ColumnDefs.Add(
        BuildColumnDef(defs.ColumnDefs, spec, 6, defs.CollationName, DefaultExpressionFactory()));
  }
  {
    // The empty data file and memo store, then records, memos and an index through a
    // session's base table.
    TqwOSFileSystem fs(Utf8ToUtf16(database));
    TBdxPageManager manager;
    manager.RegisterClient(1, 40960);
    TqwCryptor cryptor;
    cryptor.SetEncryptionMethod(emRijndael);
    cryptor.SetKey(u"titok");
    TBdxBPlusDataFile data(manager, fs, 1, u"vault.bdxt");
    // NewFile writes the enciphered B+ file, which is then closed so the session below can open
    // it. The memo store is created empty with the table's encryption before any record refers to
    // it.
    data.NewFile(6, &cryptor, defs);
    data.Close();
    auto storage = std::make_unique<TBdxClientStorage>(manager, fs, 1);
    storage->FName = u"vault.bdxm";
    TBdxMemoFile memo(std::move(storage));
    memo.SetEncryption(cryptor.Encryption());
    ASSERT_EQ(memo.NewFile(), 0);
    ASSERT_EQ(memo.Flush(), 0);
  }
  {
    testing::TestSession session(database, locks);
    auto table = session.Open(u"vault.bdxt", rgtNewTable, true, u"titok");
    ASSERT_NE(dynamic_cast<TBdxBPlusDataFile*>(table->DataFile()), nullptr);
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
    const std::vector<std::pair<int32_t, std::u16string>> rows = {
        {9, u"zárószó"}, {2, u"ábécé"}, {5, u"akta"}};
    // Ids go in out of order, 9, 2, 5: memos take blocks 1, 2 and 3 in that order, while the B+
    // file keeps records by id.
    for (const auto& [id, name] : rows) {
      std::fill(record.begin(), record.end(), 0);
      table->SetInt32(record.data(), 1, id);
      table->SetWideString(record.data(), 2, name);
      ASSERT_EQ(table->WriteMemoString(record.data(), 3, "titkos " + std::to_string(id)), 0);
      // InsertRecord returns the record number, which equals the id written into column 1.
      ASSERT_EQ(table->DataFile()->InsertRecord(record.data()), id);
    }
    // A negative result is an error; its text comes from the session's services.
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"NAME", nullptr, 10000, false), 0)
        << session.Services().LastErrorMsg();
    ASSERT_EQ(table->Flush(), 0);
  }
  const std::string table = "'" + database + "' vault";
  // Without the password even the header is refused.
  EXPECT_EQ(Dump("header " + table).Err, "bdxdump: The supplied user credentials are invalid\n");

  ToolResult header = Dump("header " + table + " --password titok");
  ASSERT_EQ(header.Status, 0) << header.Err;
  EXPECT_NE(header.Out.find("Encryption: 6\nRecordCount: 3\n"), std::string::npos) << header.Out;
  EXPECT_NE(header.Out.find("RecordTree: B+\nPageSize: 4096\nHeight: 1\n"), std::string::npos)
      << header.Out;
  // sys_Inr is listed beside the user index ByName.
  EXPECT_NE(header.Out.find("Indexes: sys_Inr,ByName\n"), std::string::npos) << header.Out;

  ToolResult records = Dump("records " + table + " --password titok");
  ASSERT_EQ(records.Status, 0) << records.Err;
  // Record number, id, name and memo reference; each note "titkos N" is 8 bytes in one block.
  EXPECT_EQ(records.Out, "2\t2\tábécé\t#2/8\n5\t5\takta\t#3/8\n9\t9\tzárószó\t#1/8\n");
  // --first 3 yields record 5, the first record number not below 3, because no record 3 exists;
  // the third record by position would be 9.
  ToolResult some = Dump("records " + table + " --first 3 --count 1 --password titok");
  EXPECT_EQ(some.Out, "5\t5\takta\t#3/8\n");

  ToolResult memo = Dump("memo " + table + " 3 --password titok");
  ASSERT_EQ(memo.Status, 0) << memo.Err;
  // The output is record 5's note, whose reference is #3/8.
  EXPECT_EQ(memo.Out, "titkos 5\n");

  ToolResult index = Dump("index " + table + " ByName --password titok");
  ASSERT_EQ(index.Status, 0) << index.Err;
  EXPECT_NE(index.Out.find("ItemCount: 3\n"), std::string::npos) << index.Out;
  // Index entries list record numbers, here equal to ids, in name order: ábécé, akta, zárószó.
  EXPECT_NE(index.Out.find("2\tábécé\n5\takta\n9\tzárószó\n"), std::string::npos) << index.Out;
  ToolResult check = Dump("index " + table + " ByName --check --password titok");
  EXPECT_EQ(check.Out, "ItemCount: 3\nWrongSortCount: 0\n");

  ToolResult blocks = Dump("blocks " + table + " memo --password titok");
  ASSERT_EQ(blocks.Status, 0) << blocks.Err;
  // Three one-block notes end at block 3.
  EXPECT_NE(blocks.Out.find("LastBlock: 3\n"), std::string::npos) << blocks.Out;
}

// A level-3 table with classic encryption opens with any code part: bdxdump says so.
TEST_F(ToolTest, OldClassicTablesCarryANoteAboutTheirPassword) {
  // The key splits at ';' into a password part and a code part. On the shell line it is
  // single-quoted so that ';' does not end the command.
  WriteTable(u"old.bdxt", 3, emClassic1, u"kulcs;4711", {ColumnSpec(u"Name", ctString, false, 10)},
             [](TBdxHeapDataFile& table) {
               std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()), 0);
               // Without a null byte the value starts with its length, 5, followed by the text.
               record[0] = 5;
               std::copy_n("alpha", 5, record.begin() + 1);
               table.InsertRecord(record.data());
             });
  const std::string database = dir.Path().string();
  const std::string note =
      "bdxdump: note: a level-3 table with classic encryption cannot check the code part of "
      "its password; with a wrong one the values shown are garbled\n";
  ToolResult right = Dump("records '" + database + "' old --password 'kulcs;4711'");
  ASSERT_EQ(right.Status, 0) << right.Err;
  EXPECT_EQ(right.Out, "1\talpha\n");
  EXPECT_EQ(right.Err, note);
  ToolResult wrong = Dump("records '" + database + "' old --password 'kulcs;4712'");
  EXPECT_EQ(wrong.Status, 0) << wrong.Err;
  // A changed code part still opens with status 0, but the values come out different; the note
  // appears on stderr either way.
  EXPECT_NE(wrong.Out, "1\talpha\n");
  EXPECT_EQ(wrong.Err, note);
  EXPECT_EQ(Dump("records '" + database + "' old --password 'other;4711'").Status, 1)
      << "the password part is still checked";
}

TEST_F(ToolTest, UsageAndMissingThings) {
  // --version and --help succeed. Every case below must fail with status 1, one line on stderr and
  // nothing on stdout.
  EXPECT_EQ(Dump("--version").Status, 0);
  ToolResult help = Dump("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Usage: bdxdump"), std::string::npos);
  struct Case {
    std::string arguments;
    std::string error;
  };
  // missing.bdxd is never created. The plain temporary directory opens as a directory database but
  // holds no t.bdxt.
  const std::string missing = dir / "missing.bdxd";
  const Case cases[] = {
      {"", "bdxdump: expected a command (see --help)\n"},
      {"show x y", "bdxdump: unknown command \"show\" (see --help)\n"},
      {"header x", "bdxdump: header: wrong number of arguments (see --help)\n"},
      {"records x y --first", "bdxdump: --first needs a value\n"},
      {"records x y --count -1", "bdxdump: invalid count \"-1\"\n"},
      {"header '" + missing + "' t", "bdxdump: database \"" + missing + "\" not found\n"},
      {"header '" + dir.Path().string() + "' t",
       "bdxdump: File not found or access denied: \"t.bdxt\"\n"},
  };
  for (const Case& c : cases) {
    ToolResult result = Dump(c.arguments);
    EXPECT_EQ(result.Status, 1) << c.arguments;
    EXPECT_EQ(result.Err, c.error) << c.arguments;
    EXPECT_EQ(result.Out, "") << c.arguments;
  }
  std::string command = LEXIKON_BUILD_PATH;
  // lexikon-build needs both SOURCE and OUT.
  ToolResult build = Run(command.append(" only-one"));
  EXPECT_EQ(build.Status, 1);
  EXPECT_EQ(build.Err, "lexikon-build: expected SOURCE and OUT.bdxd (see --help)\n");
}

}  // namespace
}  // namespace brindex

#endif
