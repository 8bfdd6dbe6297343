// The bdxsql shell as a user runs it: a database made with --create, a table of every
// column type, row changes with their counts, the output forms, .schema read back into a
// fresh database, .import of awkward CSV in one transaction, errors with their caret and
// exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RelationTestSupport.h"
#include "TempDir.h"

namespace brindex {
namespace {

using testing::TempDir;

// Holds one run of the tool. status is the exit code, or -1 when the child did not end through
// exit (for example, it was killed by a signal). out and err hold the whole captured standard
// output and standard error.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary mode so that the CRLF line ends of CSV output arrive unchanged. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own TempDir. The tool runs with that directory as its working directory, and
// the three capture files live there too, so relative names such as good.csv resolve there.
class BdxsqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef BDXSQL_PATH
    // Without BDXSQL_PATH, every test of this fixture is skipped at SetUp, before its body runs.
    GTEST_SKIP() << "bdxsql is not built";
#endif
  }

  // Runs bdxsql with Args and Input on its standard input (not a terminal).
  ToolRun Bdxsql(const std::vector<std::string>& Args, const std::string& Input = {}) {
#ifdef BDXSQL_PATH
    const char* tool = BDXSQL_PATH;
#else
    const char* tool = "bdxsql";
#endif
    // The input is written to a file, not a pipe, so fd 0 of the child is never a terminal. The
    // ofstream temporary is closed at the end of its statement, before the fork, so the child
    // reads all of Input.
    std::string in = FDir / "stdin", out = FDir / "stdout", err = FDir / "stderr";
    std::ofstream(in, std::ios::binary) << Input;
    // The child uses only open, dup2, chdir and execv, and leaves through _exit, so the parent's
    // test state is not torn down a second time. The codes 120, 121 and 122 mark a failed open,
    // chdir and execv, and they come back as ToolRun::status.
    pid_t pid = fork();
    if (pid == 0) {
      int inFd = open(in.c_str(), O_RDONLY);
      int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (inFd < 0 || outFd < 0 || errFd < 0) _exit(120);
      dup2(inFd, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      if (chdir(FDir.Path().c_str()) != 0) _exit(121);
      // argv[0] is the tool path. The const_cast only satisfies the signature of execv, which does
      // not modify the strings.
      std::vector<char*> argv{const_cast<char*>(tool)};
      for (const std::string& arg : Args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(tool, argv.data());
      _exit(122);
    }
    // Blocks with no timeout until the child ends. The capture files are read only afterwards, so
    // everything the tool wrote has been flushed by its exit.
    int status = 0;
    waitpid(pid, &status, 0);
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }

  // Defaults to db.bdxd inside the test's directory. Tests pass another name, such as copy.bdxd or
  // missing.bdxd, for a second database or an absent one.
  std::string Db(const std::string& Name = "db.bdxd") {
    return FDir / Name;
  }

  TempDir FDir;
};

const char* kEveryType =
    "CREATE TABLE t (id AUTOINC('[id]', 1) UNIQUE, n INTEGER NOT NULL, "
    "s VARCHAR(20) COLLATE Hungarian_ci_as, w VARWCHAR(10), m LONGVARCHAR, wm LONGVARWCHAR, "
    "b LONGVARBINARY, f DOUBLE(3), d DATE, tm TIME, ts TIMESTAMP, bo BOOLEAN, "
    "si SMALLINT DEFAULT 5, bt BYTE, bi BIGINT, e ENUM(red, green), g GUID, c INTEGER SET n * 2);\n"
    "CREATE UNIQUE INDEX bys ON t (s, n DESC);\n";
// Adds a named CHECK constraint, so the .schema round trip covers constraints as well.
const char* kChecked = "CREATE TABLE k (n INTEGER, CONSTRAINT positive CHECK (n > 0));\n";

TEST_F(BdxsqlTest, SchemaReadBackGivesTheSameSchema) {
  // The trailing argument is SQL that runs on the newly created database.
  ToolRun created = Bdxsql({"--create", Db(), std::string(kEveryType) + kChecked});
  ASSERT_EQ(created.status, 0) << created.err;
  ToolRun schema = Bdxsql({Db()}, ".schema\n");
  ASSERT_EQ(schema.status, 0) << schema.err;
  EXPECT_NE(schema.out.find("CREATE TABLE [t] ("), std::string::npos) << schema.out;
  EXPECT_NE(schema.out.find("CREATE UNIQUE INDEX [bys] ON [t] ([s], [n] DESC);"), std::string::npos)
      << schema.out;
  // The printed schema is fed back as standard input. Reading .schema of the copy must give the
  // same text byte for byte.
  ToolRun copy = Bdxsql({"--create", Db("copy.bdxd")}, schema.out);
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(Bdxsql({Db("copy.bdxd")}, ".schema\n").out, schema.out);
  ToolRun tables = Bdxsql({Db("copy.bdxd")}, ".tables\n.indexes t\n.check t\n");
  EXPECT_EQ(tables.status, 0) << tables.err;
  // .indexes shows the descending key column of bys with a leading "-".
  EXPECT_NE(tables.out.find("t\nbys\ts, -n\n"), std::string::npos) << tables.out;
  EXPECT_NE(tables.out.find("t: ok"), std::string::npos) << tables.out;
}

TEST_F(BdxsqlTest, ChangesPrintTheirRowCountsInTableModeOnly) {
  // Created with a trailing "/" and later opened as FDir / "dir" without it; both spellings must
  // reach the same database.
  ASSERT_EQ(Bdxsql({"--create", FDir / "dir/", kEveryType}).status, 0);
  ToolRun run =
      Bdxsql({FDir / "dir"},
             "INSERT INTO t (n, s) VALUES (1, 'a');\n"
             "INSERT INTO t (n, s) VALUES (2, 'b'); INSERT INTO t (n, s) VALUES (3, 'c');\n"
             "UPDATE t SET s = s + 'x'\n  WHERE n >= 2;\n"
             "DELETE FROM t WHERE n = 1;\n"
             "-- a comment; not a statement\n"
             "/* nor ; this */ DELETE FROM t WHERE s = ';'\n");
  EXPECT_EQ(run.status, 0) << run.err;
  // The first three inserts give 1 row each. The UPDATE spans two lines and matches n = 2 and n =
  // 3, so 2 rows. The DELETE of n = 1 gives 1, and the last DELETE finds no s = ';', so 0. Neither
  // the ";" in the line comment nor the one in the block comment splits a statement.
  EXPECT_EQ(run.out,
            "1 row affected\n1 row affected\n1 row affected\n2 rows affected\n"
            "1 row affected\n0 rows affected\n");
  // In CSV mode, a change prints no count at all.
  ToolRun csv = Bdxsql({"--csv", FDir / "dir", "UPDATE t SET n = n + 10"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "");
}

TEST_F(BdxsqlTest, ImportTakesQuotedFieldsInOneTransaction) {
  ASSERT_EQ(Bdxsql({"--create", Db(), kEveryType}).status, 0);
  // Exercises CRLF ends, doubled quotes inside a quoted field, a newline inside quotes, an empty
  // quoted string next to an empty unquoted field, and trailing empty fields.
  std::ofstream(FDir / "good.csv", std::ios::binary)
      << "n,s,m,d,bo\r\n"
         "1,\"a, \"\"quoted\"\" b\",\"two\nlines\",2020-01-02,true\r\n"
         "2,\"\",,2021-12-31,false\r\n"
         "3,,\"x\",,\r\n";
  ToolRun good = Bdxsql({Db()}, ".import good.csv t\n");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "3 rows imported\n");
  // The fourth row breaks the unique index: none of the file's rows stays.
  std::ofstream(FDir / "bad.csv", std::ios::binary) << "n,s\n10,x\n11,y\n12,z\n11,y\n";
  ToolRun bad = Bdxsql({Db()}, ".import bad.csv t\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.csv:5:"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("nothing imported"), std::string::npos) << bad.err;
  // 0 for n >= 10 shows that the failed import left none of its rows behind. The 3 rows left are
  // those of good.csv.
  ToolRun count = Bdxsql({Db()}, "DELETE FROM t WHERE n >= 10;\nDELETE FROM t;\n");
  EXPECT_EQ(count.out, "0 rows affected\n3 rows affected\n") << count.err;
}

// An encrypted table of the database opens with --password; without it, or with another,
// the tool says why; its .schema recreates it encrypted; its rows are not in the file as
// plain text.
TEST_F(BdxsqlTest, EncryptedTableWithThePasswordOption) {
  ASSERT_EQ(Bdxsql({"--create", "--password", "secret", Db(),
                    "CREATE TABLE s ENCRYPTION 'Blowfish' PASSWORD 'secret' "
                    "(n INTEGER, t VARCHAR(20), m LONGVARCHAR)"})
                .status,
            0);
  ToolRun insert = Bdxsql({"--password", "secret", Db()},
                          "INSERT INTO s VALUES (1, 'plainword', 'memo of plainword');\n"
                          "INSERT INTO s VALUES (2, 'two', NULL);\n"
                          "UPDATE s SET t = 'one' WHERE n = 1;\n");
  ASSERT_EQ(insert.status, 0) << insert.err;
  ToolRun query = Bdxsql({"--password", "secret", "--csv", Db(), "SELECT n, t, m FROM s"});
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(query.out, "n,t,m\r\n1,one,memo of plainword\r\n2,two,\r\n");
  // Both the missing password and the wrong password end with status 1 and report error 38.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{Db(), "SELECT n FROM s"},
        std::vector<std::string>{"--password", "wrong", Db(), "SELECT n FROM s"}}) {
    ToolRun refused = Bdxsql(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Error 38:"), std::string::npos) << refused.err;
  }
  ToolRun schema = Bdxsql({"--password", "secret", Db(), ".schema s"});
  EXPECT_NE(schema.out.find("PASSWORD"), std::string::npos) << schema.out;
  ASSERT_EQ(Bdxsql({"--create", "--password", "secret", Db("copy.bdxd"), schema.out}).status, 0);
  ToolRun copy = Bdxsql({"--password", "secret", Db("copy.bdxd"), ".schema s"});
  EXPECT_EQ(copy.out, schema.out);
  // The raw bytes at the database path must not contain the memo text in plain form.
  EXPECT_EQ(ReadFile(Db()).find("memo of plainword"), std::string::npos);
}

TEST_F(BdxsqlTest, QueriesInEveryOutputForm) {
  ASSERT_EQ(Bdxsql({"--create", Db(), kEveryType}).status, 0);
  // -9007199254740993 is -(2^53 + 1), which a double cannot hold exactly. Printing it digit for
  // digit shows the value kept its integer form.
  ASSERT_EQ(Bdxsql({Db(),
                    "INSERT INTO t (n, s, w, f, d, tm, ts, bo, bi) VALUES (1, 'x', 'ő,ű', 0.1, "
                    "DATE'2024-02-29', TIME'23:59:58', TIMESTAMP'2024-02-29 01:02:03', TRUE, "
                    "-9007199254740993);"
                    "INSERT INTO t (n, s) VALUES (20, '')"})
                .status,
            0);
  const std::string query = "SELECT n, s, w, f, d, tm, ts, bo, bi, si, c FROM t ORDER BY n";
  ToolRun table = Bdxsql({Db(), query});
  EXPECT_EQ(table.status, 0) << table.err;
  // Numbers are right-aligned and text is left-aligned. NULL fills unset columns, while the empty
  // s of row 20 prints blank. Each dash rule is as wide as the widest cell of its column.
  EXPECT_EQ(table.out,
            "n  | s | w    | f    | d          | tm       | ts                  | bo   | bi        "
            "        | si | c\n"
            "---+---+------+------+------------+----------+---------------------+------+----------"
            "---------+----+---\n"
            " 1 | x | ő,ű  |  0.1 | 2024-02-29 | 23:59:58 | 2024-02-29 01:02:03 | true | "
            "-9007199254740993 |  5 |  2\n"
            "20 |   | NULL | NULL | NULL       | NULL     | NULL                | NULL |       "
            "       NULL |  5 | 40\n"
            "(2 rows)\n")
      << table.out;
  ToolRun csv = Bdxsql({"--csv", Db(), query});
  // "ő,ű" is quoted because it contains a comma. The empty string prints as "" and NULL prints as
  // nothing.
  EXPECT_EQ(csv.out,
            "n,s,w,f,d,tm,ts,bo,bi,si,c\r\n"
            "1,x,\"ő,ű\",0.1,2024-02-29,23:59:58,2024-02-29 01:02:03,true,-9007199254740993,5,2\r\n"
            "20,\"\",,,,,,,,5,40\r\n");
  // With DESC, row 20 comes first. In TSV, NULL and the empty string both print as empty fields.
  ToolRun tsv = Bdxsql({"--tsv", "--no-header", Db(), query + " DESC"});
  EXPECT_EQ(
      tsv.out,
      "20\t\t\t\t\t\t\t\t\t5\t40\n"
      "1\tx\tő,ű\t0.1\t2024-02-29\t23:59:58\t2024-02-29 01:02:03\ttrue\t-9007199254740993\t5\t2\n");
  // No rows: the CSV still has its header; the modes switch inside a session too.
  ToolRun empty = Bdxsql({Db()},
                         ".mode csv\nSELECT n FROM t WHERE n > 100;\n.mode table\n"
                         ".headers off\nSELECT n FROM t WHERE n = 1;\n");
  // The CSV query with no rows still prints its header, "n\r\n". Then table mode with headers off
  // prints the row and "(1 row)".
  EXPECT_EQ(empty.out, "n\r\n1\n(1 row)\n") << empty.err;
}

TEST_F(BdxsqlTest, LexiconQueriedWithItsOwnStatements) {
  const std::string lexicon = testing::LexiconDatabase();
  ToolRun search = Bdxsql({"--readonly", "--csv", lexicon,
                           "Select * FROM tbl_Data WHERE CIMSZO like '%abc%' or LEIRAS like '%abc%'"
                           "ORDER By CIMSZO"});
  EXPECT_EQ(search.status, 0) << search.err;
  // rfind with a start position of 0 succeeds only when the output begins with the given header
  // and first row.
  EXPECT_EQ(search.out.rfind("CIMSZO,LEIRAS\r\nábécé (rég.: abc),\"Egy írásrendszer", 0), 0u)
      << search.out.substr(0, 200);
  EXPECT_NE(search.out.find("\r\nszamizdat,\"Az állami cenzúrát"), std::string::npos);
  ToolRun headwords =
      Bdxsql({"--readonly", "--csv", lexicon,
              "SELECT CIMSZO FROM tbl_Data WHERE CIMSZO like '%abc%' or LEIRAS like '%abc%' "
              "ORDER BY CIMSZO"});
  EXPECT_EQ(headwords.out, "CIMSZO\r\nábécé (rég.: abc)\r\nszamizdat\r\n") << headwords.err;
  ToolRun count = Bdxsql({"--readonly", lexicon, "SELECT COUNT(*) AS n FROM tbl_Data"});
  // The rule "----" is four dashes wide because 1525 is the widest cell in the column.
  EXPECT_EQ(count.out, "n\n----\n1525\n(1 row)\n") << count.err;
  ToolRun schema = Bdxsql({"--readonly", lexicon, ".schema tbl_Data"});
  EXPECT_NE(schema.out.find("CREATE INDEX [CIMSZO] ON [tbl_Data] ([CIMSZO]);"), std::string::npos)
      << schema.out;
  // Read-only mode refuses the DELETE with status 1.
  EXPECT_EQ(Bdxsql({"--readonly", lexicon, "DELETE FROM tbl_Data"}).status, 1);
}

TEST_F(BdxsqlTest, ErrorsShowTheCaretAndEndTheRun) {
  ASSERT_EQ(Bdxsql({"--create", Db(), "CREATE TABLE x (a INTEGER)"}).status, 0);
  ToolRun parse = Bdxsql({Db(), "INSERT INTO x\n  VALUS (1)"});
  EXPECT_EQ(parse.status, 1);
  EXPECT_EQ(parse.err.rfind("Error 56: ", 0), 0u) << parse.err;
  // The expected echo is the failing line with its own two leading spaces, indented two more, and
  // the caret under the V of VALUS.
  EXPECT_NE(parse.err.find("\n    VALUS (1)\n    ^\n"), std::string::npos) << parse.err;
  // Standard input that is not a terminal stops at the first error.
  ToolRun stops = Bdxsql({Db()},
                         "INSERT INTO x VALUES (1);\nINSERT INTO nosuch VALUES (1);\n"
                         "INSERT INTO x VALUES (2);\n");
  EXPECT_EQ(stops.status, 1);
  // Only the first statement's count appears, so the third INSERT never ran.
  EXPECT_EQ(stops.out, "1 row affected\n");
  EXPECT_NE(stops.err.find("Error 37: "), std::string::npos) << stops.err;
  // A database that does not exist gives status 1, and an unknown option gives status 2.
  EXPECT_EQ(Bdxsql({Db("missing.bdxd"), "DELETE FROM x"}).status, 1);
  EXPECT_EQ(Bdxsql({"--bogus", Db()}).status, 2);
  ToolRun help = Bdxsql({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: bdxsql"), std::string::npos);
  ToolRun readOnly = Bdxsql({"--readonly", Db(), "INSERT INTO x VALUES (3)"});
  EXPECT_EQ(readOnly.status, 1);
}

}  // namespace
}  // namespace brindex
