// The bdxcf tool as a user runs it: every command, its output and exit status, and
// several bdxcf processes changing one container at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qwMemory.h"

namespace brindex {
namespace {

using testing::TempDir;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Result {
  // Stays -1 unless the tool exited normally.
  int status = -1;
  std::string out;
  std::string err;
};

class BdxcfTest : public ::testing::Test {
 protected:
  // Every test is skipped when the build gives no tool path. The fallback name in Start only keeps
  // the code compiling.
  void SetUp() override {
#ifndef BDXCF_PATH
    GTEST_SKIP() << "bdxcf is not built";
#endif
  }

  // Starts bdxcf with Args, Input as its standard input; the process id.
  pid_t Start(const std::vector<std::string>& args, const std::string& input, int id) {
#ifdef BDXCF_PATH
    const char* tool = BDXCF_PATH;
#else
    const char* tool = "bdxcf";
#endif
    // Each id gets its own in, out and err files, so processes running at once do not overwrite
    // each other's output.
    std::string in = dir / ("in" + std::to_string(id));
    std::ofstream(in, std::ios::binary) << input;
    std::string out = dir / ("out" + std::to_string(id));
    std::string err = dir / ("err" + std::to_string(id));
    pid_t pid = fork();
    if (pid == 0) {
      int inFd = open(in.c_str(), O_RDONLY);
      int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // In the child, exit code 120 marks a redirect file that could not be opened and 127 marks a
      // failed execv. _exit skips the parent's copied stdio buffers and destructors.
      if (inFd < 0 || outFd < 0 || errFd < 0) _exit(120);
      dup2(inFd, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      // The tool's path goes in as argv[0], and the list ends with a null pointer as execv
      // requires.
      std::vector<char*> argv{const_cast<char*>(tool)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      // execv does not search PATH, so the tool must be given by path.
      execv(tool, argv.data());
      _exit(127);
    }
    return pid;
  }

  Result Finish(pid_t pid, int id) {
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    // A process killed by a signal reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(dir / ("out" + std::to_string(id)));
    result.err = ReadText(dir / ("err" + std::to_string(id)));
    return result;
  }

  Result Run(const std::vector<std::string>& args, const std::string& input = {}) {
    // Id 0 is reserved for single runs. ConcurrentProcessesLoseNothing numbers its processes from
    // 1.
    return Finish(Start(args, input, 0), 0);
  }

  // Runs a command that must succeed; its standard output.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = {}) {
    Result result = Run(args, input);
    // The failing command's name and its error output are printed with the message.
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(result.err, "") << args[0];
    return result.out;
  }

  TempDir dir;
  // Built from dir, which is declared first and so exists before this member is initialised.
  std::string file = dir / "c.bdxd";
};

TEST_F(BdxcfTest, NewAndInfo) {
  Ok({"new", file});
  EXPECT_EQ(std::filesystem::file_size(file), 8301u);
  EXPECT_EQ(Ok({"info", file}),
            "Magic: 0x39E47581\n"
            "Version: 1\n"
            "TileSize: 8192\n"
            "TileCount: 2\n"
            "RootDirSize: 109\n"
            "FreeListHead: -2147483648\n"
            "ChangeCounter: 0\n"
            "FreeTiles: 0\n");
  EXPECT_EQ(Ok({"ls", file}), "");
  EXPECT_EQ(Ok({"check", file}), "0 defects\n");
}

TEST_F(BdxcfTest, FilesDirectoriesAndChains) {
  Ok({"new", file});
  std::string big(20000, 'b');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Ok({"put", file, "big.bin"}, big);
  std::ofstream(dir / "source.txt") << "from a file";
  // Put takes its content from the named file here, from "-" below, and from standard input when
  // no source is given.
  Ok({"put", file, "Small.txt", dir / "source.txt"});
  Ok({"mkdir", file, "sub"});
  Ok({"put", file, "sub\\inner", "-"}, "inside");

  // Names are matched without regard to case, and both "/" and "\" separate directories.
  EXPECT_EQ(Ok({"cat", file, "BIG.BIN"}), big);
  EXPECT_EQ(Ok({"cat", file, "sub/inner"}), "inside");
  // The 20000 bytes need three 8192-byte tiles. A new container has a TileCount of 2, so its first
  // file gets tiles 2, 3 and 4, and the small file gets tile 5.
  EXPECT_EQ(Ok({"chain", file, "big.bin"}), "2 3 4\n");
  EXPECT_EQ(Ok({"chain", file, "small.txt"}), "5\n");

  std::string listing = Ok({"ls", file});
  // "<size> <yyyy-mm-ddThh:mm:ss>\t<name>" per line.
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    size_t tab = line.find('\t');
    ASSERT_NE(space, std::string::npos) << line;
    // The tab lies 20 characters after the space: one separator plus a 19-character timestamp.
    ASSERT_EQ(tab, space + 20) << line;
    std::string time = line.substr(space + 1, 19);
    for (size_t i = 0; i < time.size(); ++i) {
      // Positions 4 and 7 hold '-', 10 holds 'T', and 13 and 16 hold ':'. Every other position
      // must be a digit.
      char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
      if (expected == '0') {
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(time[i]))) << time;
      } else {
        EXPECT_EQ(time[i], expected) << time;
      }
    }
    // The varying timestamp is dropped, and only the size and the name are compared.
    names.push_back(line.substr(0, space) + " " + line.substr(tab + 1));
  }
  // Small.txt keeps the case it was put with, although it was looked up as small.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"20000 big.bin", "11 Small.txt", "109 sub\\"}))
      << listing;
  std::string tree = Ok({"ls", "-R", file});
  EXPECT_NE(tree.find("\tsub\\inner\n"), std::string::npos) << tree;
  EXPECT_EQ(Ok({"ls", file, "sub\\*"}).find("\tinner\n") != std::string::npos, true);
  EXPECT_EQ(Ok({"ls", file, "*.anything"}), listing) << "a leading * matches every entry";

  Ok({"truncate", file, "big.bin", "8192"});
  // Cutting the file to 8192 bytes keeps exactly one tile, the first tile of the chain.
  EXPECT_EQ(Ok({"chain", file, "big.bin"}), "2\n");
  EXPECT_EQ(Ok({"cat", file, "big.bin"}), big.substr(0, 8192));
  Ok({"mv", file, "small.txt", "renamed.txt"});
  EXPECT_EQ(Ok({"cat", file, "renamed.txt"}), "from a file");
  Ok({"rm", file, "renamed.txt"});
  Ok({"rm", file, "sub\\inner"});
  Ok({"rmdir", file, "sub"});
  EXPECT_EQ(Ok({"ls", "-R", file}).find("sub"), std::string::npos);
  EXPECT_EQ(Ok({"check", file}), "0 defects\n");
}

TEST_F(BdxcfTest, FailuresReportOneLine) {
  Ok({"new", file});
  Ok({"put", file, "a"}, "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, "bdxcf: missing command (see bdxcf --help)\n"},
      {{"frobnicate", file}, 2, "bdxcf: unknown command \"frobnicate\" (see bdxcf --help)\n"},
      {{"cat", file}, 2, "bdxcf: missing argument for cat (see bdxcf --help)\n"},
      {{"cat", file, "nothing"},
       1,
       "bdxcf: cannot open \"nothing\": The system cannot find the file specified.\n"},
      {{"mkdir", file, "a\\b"},
       1,
       "bdxcf: cannot create directory \"a\\b\": The system cannot find the path specified.\n"},
      {{"mv", file, "a", "\\d\\a"},
       1,
       "bdxcf: cannot rename \"a\": both names must lie in the same directory\n"},
      {{"info", dir / "missing.bdxd"},
       1,
       "bdxcf: cannot open \"" + dir / "missing.bdxd" + "\": no such file\n"},
      {{"truncate", file, "a", "-5"}, 2, "bdxcf: invalid size \"-5\" (see bdxcf --help)\n"},
  };
  for (const Case& c : cases) {
    Result result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  // 100 bytes of 'x' are not a container, so ls must refuse the file.
  std::ofstream(dir / "foreign.bdxd") << std::string(100, 'x');
  Result foreign = Run({"ls", dir / "foreign.bdxd"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err,
            "bdxcf: File " + dir / "foreign.bdxd" + " is not a valid quenwire Compound file.\n");
  EXPECT_EQ(Run({"--help"}).status, 0);
  // rfind with position 0 checks that the version output begins with "bdxcf ".
  EXPECT_EQ(Run({"--version"}).out.rfind("bdxcf ", 0), 0u);
}

TEST_F(BdxcfTest, CheckReportsDefects) {
  Ok({"new", file});
  Ok({"put", file, "one"}, std::string(100, '1'));
  {
    std::fstream raw(file, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t size[8];
    TqwMemory::WriteInt64(size, 0, 9000);
    // The 8-byte value is written with TqwMemory::WriteInt64.
    raw.seekp(8192 + 81);  // the first root entry's size
    raw.write(reinterpret_cast<const char*>(size), 8);
  }
  Result result = Run({"check", file});
  // check exits with 1 when it finds defects and prints each one before the count.
  EXPECT_EQ(result.status, 1);
  // A 100-byte file has one tile, which is where the 8192 on the FAT side of the message comes
  // from.
  EXPECT_EQ(result.out,
            "\\one: File size is different for directory (9000) and FAT (8192).\n1 defects\n");
}

TEST_F(BdxcfTest, CompressAndExport) {
  Ok({"new", file});
  Ok({"put", file, "a"}, std::string(30000, 'a'));
  Ok({"put", file, "b.bdxt"}, "bee");
  Ok({"put", file, "c.bdxm"}, "sea");
  Ok({"rm", file, "a"});
  // The 30000 bytes of a took four tiles, and removing a frees all four.
  EXPECT_NE(Ok({"info", file}).find("FreeTiles: 4\n"), std::string::npos);
  Ok({"compress", file});
  std::string info = Ok({"info", file});
  EXPECT_NE(info.find("FreeTiles: 0\n"), std::string::npos) << info;
  // After compress no tile is free, and only the two starting tiles and one tile each for b.bdxt
  // and c.bdxm remain: 2 + 2 = 4.
  EXPECT_NE(info.find("TileCount: 4\n"), std::string::npos) << info;
  EXPECT_EQ(Ok({"cat", file, "c.bdxm"}), "sea");
  // compress leaves a copy of the container beside it under the .bak name.
  EXPECT_TRUE(std::filesystem::exists(dir / "c.bak.bdxd"));
  std::filesystem::create_directory(dir / "out");
  // export with "*" writes every entry to the given directory under its own name.
  Ok({"export", file, "*", dir / "out"});
  EXPECT_EQ(ReadText(dir / "out/b.bdxt"), "bee");
  EXPECT_EQ(ReadText(dir / "out/c.bdxm"), "sea");
}

TEST_F(BdxcfTest, ConcurrentProcessesLoseNothing) {
  Ok({"new", file});
  Ok({"mkdir", file, "d"});
  const int writers = 8;
  std::vector<std::string> contents;
  std::vector<pid_t> pids;
  for (int i = 0; i < writers; ++i) {
    // Each writer's file has its own size (5000 + 3000 × i bytes) and its own letter, so any
    // mix-up between writers shows.
    std::string content(5000 + i * 3000, static_cast<char>('A' + i));
    contents.push_back(content);
    // Odd-numbered writers write into d and even-numbered ones into the root.
    std::string name = (i % 2 ? "d\\f" : "f") + std::to_string(i);
    pids.push_back(Start({"put", file, name}, content, i + 1));
  }
  // Four ls -R runs read the container while it is being written. Their ids continue after the
  // writers' ids, 9 to 12.
  for (int i = 0; i < 4; ++i) pids.push_back(Start({"ls", "-R", file}, "", writers + i + 1));
  for (size_t i = 0; i < pids.size(); ++i) {
    // The pids were stored in start order, so index + 1 is the id each process was started with.
    Result result = Finish(pids[i], static_cast<int>(i) + 1);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  for (int i = 0; i < writers; ++i) {
    std::string name = (i % 2 ? "d\\f" : "f") + std::to_string(i);
    EXPECT_EQ(Ok({"cat", file, name}), contents[i]) << name;
  }
  // After all the concurrent runs the container must still pass its check with no defects.
  EXPECT_EQ(Ok({"check", file}), "0 defects\n");
}

}  // namespace
}  // namespace brindex
