// The commands of bdxcf over TqwCompoundFileIntf. Opening the container and taking its
// lock are retried for a while, so that concurrent bdxcf processes wait for each other
// instead of failing; a changing command holds the write lock from start to end.
#include "BdxcfCommands.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "Format.h"
#include "qwCompoundFile.h"
#include "qwText.h"

namespace bdxcf {

using namespace brindex;

namespace {

// How long a command waits for other processes before it gives up.
constexpr auto kPatience = std::chrono::seconds(120);
// Size of one write into the container or one read from it. A 2.5 MiB input, for example, goes out
// as 1 MiB, 1 MiB and 0.5 MiB, and each count stays within the int32_t that FileWrite and FileRead
// take.
constexpr int32_t kChunk = 1 << 20;

// Every usage error throws a Failure that carries 2, unlike the one-argument Failures that the
// commands throw.
void Usage(const std::string& message) {
  throw Failure(message + " (see bdxcf --help)", 2);
}

// Args[0] is the command name, so min and max count only the arguments after it. For example, "put
// a.cf x" has two.
void Expect(const std::vector<std::string>& args, size_t min, size_t max) {
  if (args.size() - 1 < min) Usage("missing argument for " + args[0]);
  if (args.size() - 1 > max) Usage("too many arguments for " + args[0]);
}

// A name inside the container: '/' is taken as the separator too.
std::u16string ContainerPath(const std::string& text) {
  std::u16string path = Utf8ToUtf16(text);
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

// Code 1 gets its own text. Every other code is turned into words by the file system.
std::string ErrorText(uint32_t code) {
  if (code == 1) return "both names must lie in the same directory";
  return TqwFileSystem::GetErrorMessage(code);
}

bool FileExistsOnDisk(const std::string& name) {
  struct stat status {};
  return stat(name.c_str(), &status) == 0;
}

// Waits a random 5 to 40 ms between retries, so that processes waiting on the same container do
// not all retry at the same moment.
void Pause(std::mt19937& random) {
  std::uniform_int_distribution<int> delay(5, 40);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
}

// The container, open for the whole command, with the lock the command needs.
class Session {
 public:
  // Checks the path on disk first, so that a missing container is reported by name before
  // TqwCompoundFileIntf touches it.
  Session(const std::string& file, bool write) : FFile(file), FWrite(write) {
    if (!FileExistsOnDisk(file)) throw Failure("cannot open \"" + file + "\": no such file");
    FContainer = std::make_unique<TqwCompoundFileIntf>(Utf8ToUtf16(file));
    FContainer->SetReadOnly(!write);
    // One deadline covers both the open loop and the lock loop, so the whole wait stays within
    // kPatience (120 s).
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::mt19937 random(std::random_device{}());
    // Opening needs a moment of the read lock; a writer elsewhere may hold it long.
    for (;;) {
      try {
        FContainer->Open();
        break;
      } catch (const EInOutError& error) {
        // Only this exact lock message is retried. Any other error, or a lock failure after the
        // deadline, is thrown on unchanged.
        std::string lockFailure = Format("Cannot lock file %s.", FormatArgs(Utf8ToUtf16(file)));
        if (error.Message() != lockFailure || std::chrono::steady_clock::now() > deadline) throw;
      }
      Pause(random);
    }
    // BeginWrite and BeginRead return false while another process holds a conflicting lock, and
    // the loop retries until the deadline.
    while (!(write ? FContainer->BeginWrite() : FContainer->BeginRead())) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw Failure("\"" + file + "\" is locked by another process");
      }
      Pause(random);
    }
    // Set only once the lock is really held, so that Finish ends only a lock this session took.
    FLocked = true;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The destructor also runs while a Failure unwinds the stack. Letting a second exception escape
  // here would terminate the program.
  ~Session() {
    try {
      Finish();
    } catch (...) {
      // Finish reports its failure when the command ends normally.
    }
  }

  // Ends the lock and closes the container: everything written reaches the disk here.
  void Finish() {
    if (!FContainer) return;
    if (FLocked) {
      // Cleared before EndWrite or EndRead, so that if ending the lock throws, the destructor's
      // Finish does not end it a second time.
      FLocked = false;
      if (FWrite) {
        FContainer->EndWrite();
      } else {
        FContainer->EndRead();
      }
    }
    // Moving the container out first leaves FContainer null even if Close throws, so any later
    // Finish returns at once. Container() must not be called after Finish.
    std::unique_ptr<TqwCompoundFileIntf> container = std::move(FContainer);
    container->Close();
  }

  // The lock ended by the container itself (compress closes and reopens it).
  void ForgetLock() { FLocked = false; }

  TqwCompoundFileIntf& Container() { return *FContainer; }
  const std::string& File() const { return FFile; }

 private:
  std::string FFile;
  bool FWrite;
  bool FLocked = false;
  std::unique_ptr<TqwCompoundFileIntf> FContainer;
};

// Decodes the packed date and time by bit fields: year from 1980 in the top 7 bits, then month,
// day, hour and minute, and seconds in 2-second units in the low 5 bits. For example, low bits 29
// print as 58 seconds. Zero prints as all zeros.
std::string IsoTime(int32_t dosTime) {
  if (dosTime == 0) return "0000-00-00T00:00:00";
  uint32_t t = static_cast<uint32_t>(dosTime);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", (t >> 25) + 1980,
                (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
  return text;
}

void PrintEntry(const TqwFindFileRec& rec, const std::string& name) {
  bool directory = (rec.Attr & qwAttr::Directory) != 0;
  std::printf("%lld %s\t%s%s\n", static_cast<long long>(rec.Size), IsoTime(rec.Time).c_str(),
              name.c_str(), directory ? "\\" : "");
}

// Lists Dir (with a trailing separator, or empty for the root) and, with Recurse, every
// directory below it. A directory is entered once by its start tile, so that a damaged
// container whose directories contain each other cannot loop.
void ListTree(TqwCompoundFileIntf& cf, const std::u16string& dir, std::set<int32_t>& entered) {
  // Subdirectories are collected during the listing and entered only after FindFileClose, so only
  // one search is ever open at a time.
  TqwFindFileRec rec;
  std::vector<std::u16string> subdirectories;
  for (bool found = cf.FindFirstFile(dir + u"*", qwAttr::AnyFile, rec); found;
       found = cf.FindNextFile(rec)) {
    PrintEntry(rec, Utf16ToUtf8(dir + rec.Name));
    if (rec.Attr & qwAttr::Directory) subdirectories.push_back(dir + rec.Name);
  }
  cf.FindFileClose(rec);
  for (const std::u16string& sub : subdirectories) {
    int32_t start = cf.GetFirstPageNo(sub);
    // A directory whose start tile is negative is always entered, because it has no tile to
    // record. A start tile seen before is skipped.
    if (start >= 0 && !entered.insert(start).second) continue;
    ListTree(cf, sub + u"\\", entered);
  }
}

std::vector<uint8_t> ReadSource(const std::string& source) {
  // "-" reads standard input. Standard input is never closed, only a file opened here.
  FILE* in = source == "-" ? stdin : std::fopen(source.c_str(), "rb");
  if (!in) throw Failure("cannot open \"" + source + "\"");
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  // fread returns 0 both at end of file and on error, so ferror decides which one ended the loop.
  bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) throw Failure("cannot read \"" + source + "\"");
  return data;
}

// ---- The commands ---------------------------------------------------------------------

int New(const std::vector<std::string>& args) {
  Expect(args, 1, 1);
  // Creates the container without a Session, so no existence check, retry or lock applies.
  TqwCompoundFileIntf cf(Utf8ToUtf16(args[1]));
  cf.NewFile();
  return 0;
}

int Info(const std::vector<std::string>& args) {
  Expect(args, 1, 1);
  Session session(args[1], false);
  TqwCompoundFileHeader header = session.Container().GetHeader();
  int32_t freeTiles = session.Container().GetFreePagesCount();
  // The header and the free count are read first and the session is finished before printing, so
  // the lock is not held while writing to stdout.
  session.Finish();
  std::printf("Magic: 0x%08X\n", header.Magic);
  std::printf("Version: %d\n", header.Version);
  std::printf("TileSize: %d\n", header.TileSize);
  std::printf("TileCount: %d\n", header.TileCount);
  std::printf("RootDirSize: %d\n", header.RootDirSize);
  std::printf("FreeListHead: %d\n", header.FreeListHead);
  std::printf("ChangeCounter: %u\n", header.ChangeCounter);
  std::printf("FreeTiles: %d\n", freeTiles);
  return 0;
}

int List(const std::vector<std::string>& args) {
  // "-R" must come right after the command and is followed by exactly the container. Without it,
  // an optional pattern follows, which defaults to "*".
  if (args.size() >= 2 && args[1] == "-R") {
    Expect(args, 2, 2);
    Session session(args[2], false);
    std::set<int32_t> entered;
    ListTree(session.Container(), u"", entered);
    session.Finish();
    return 0;
  }
  Expect(args, 1, 2);
  Session session(args[1], false);
  TqwCompoundFileIntf& cf = session.Container();
  std::u16string pattern = args.size() > 2 ? ContainerPath(args[2]) : u"*";
  TqwFindFileRec rec;
  bool found = cf.FindFirstFile(pattern, qwAttr::AnyFile, rec);
  // Only a missing path is an error. A pattern that matches nothing prints nothing and succeeds.
  if (!found && cf.GetLastError() == qwError::PathNotFound) {
    throw Failure("\"" + Utf16ToUtf8(pattern) + "\": " + ErrorText(qwError::PathNotFound));
  }
  for (; found; found = cf.FindNextFile(rec)) PrintEntry(rec, Utf16ToUtf8(rec.Name));
  cf.FindFileClose(rec);
  session.Finish();
  return 0;
}

int Put(const std::vector<std::string>& args) {
  Expect(args, 2, 3);
  // The source is read in full before the write lock is taken, so a slow standard input does not
  // keep other processes waiting.
  std::vector<uint8_t> data = ReadSource(args.size() > 3 ? args[3] : "-");
  Session session(args[1], true);
  TqwCompoundFileIntf& cf = session.Container();
  TqwHandle handle = cf.CreateFile(ContainerPath(args[2]));
  if (handle < 0) {
    throw Failure("cannot create \"" + args[2] + "\": " + ErrorText(cf.GetLastError()));
  }
  // Empty input makes no write and leaves an empty file. If a write comes up short, the throw
  // skips CloseFile, but the Session destructor still ends the lock and closes the container.
  for (size_t pos = 0; pos < data.size(); pos += kChunk) {
    int32_t count = static_cast<int32_t>(std::min<size_t>(kChunk, data.size() - pos));
    if (cf.FileWrite(handle, static_cast<int64_t>(pos), data.data() + pos, count) != count) {
      throw Failure("cannot write \"" + args[2] + "\": " + ErrorText(cf.GetLastError()));
    }
  }
  cf.CloseFile(handle);
  session.Finish();
  return 0;
}

int Cat(const std::vector<std::string>& args) {
  Expect(args, 2, 2);
  Session session(args[1], false);
  TqwCompoundFileIntf& cf = session.Container();
  TqwHandle handle = cf.OpenFile(ContainerPath(args[2]), qwMode::Read);
  if (handle < 0) {
    throw Failure("cannot open \"" + args[2] + "\": " + ErrorText(cf.GetLastError()));
  }
  std::vector<uint8_t> chunk(kChunk);
  for (int64_t pos = 0;;) {
    // Reading goes on from pos until FileRead returns 0. A negative result is a read error.
    int32_t got = cf.FileRead(handle, pos, chunk.data(), kChunk);
    if (got < 0) throw Failure("cannot read \"" + args[2] + "\": " + ErrorText(cf.GetLastError()));
    if (got == 0) break;
    if (std::fwrite(chunk.data(), 1, static_cast<size_t>(got), stdout) !=
        static_cast<size_t>(got)) {
      throw Failure("cannot write to standard output");
    }
    pos += got;
  }
  cf.CloseFile(handle);
  session.Finish();
  return 0;
}

// A changing operation on a path: a false result is reported with the last error.
int Change(const std::vector<std::string>& args, size_t count, const char* verb,
           const std::function<bool(TqwCompoundFileIntf&)>& operation) {
  // Count is the number of arguments after the command name. Args[2] is the path named in the
  // error message.
  Expect(args, count, count);
  Session session(args[1], true);
  TqwCompoundFileIntf& cf = session.Container();
  if (!operation(cf)) {
    throw Failure(std::string("cannot ") + verb + " \"" + args[2] +
                  "\": " + ErrorText(cf.GetLastError()));
  }
  session.Finish();
  return 0;
}

int Truncate(const std::vector<std::string>& args) {
  Expect(args, 3, 3);
  char* end = nullptr;
  // The size is checked before any Session exists, so bad input never takes the write lock. For
  // example, "12k" leaves end at 'k' and is rejected, as are "" and "-1".
  long long size = std::strtoll(args[3].c_str(), &end, 10);
  if (args[3].empty() || *end != '\0' || size < 0) Usage("invalid size \"" + args[3] + "\"");
  return Change(args, 3, "truncate", [&](TqwCompoundFileIntf& cf) {
    TqwHandle handle = cf.OpenFile(ContainerPath(args[2]), qwMode::ReadWrite);
    if (handle < 0) return false;
    cf.SetFileSize(handle, size);
    // CloseFile could overwrite the last error. Saving it and setting it back lets Change report
    // the error from SetFileSize.
    uint32_t error = cf.GetLastError();
    cf.CloseFile(handle);
    cf.SetLastError(error);
    return error == 0;
  });
}

int Chain(const std::vector<std::string>& args) {
  Expect(args, 2, 2);
  Session session(args[1], false);
  TqwCompoundFileIntf& cf = session.Container();
  std::u16string path = ContainerPath(args[2]);
  if (!cf.FileExists(path) && !cf.DirectoryExists(path)) {
    throw Failure("\"" + args[2] + "\": " + ErrorText(qwError::FileNotFound));
  }
  int32_t tileCount = cf.GetPageCount();
  std::string line;
  int32_t steps = 0;
  // A damaged container may have a cyclic chain. The step limit stops after at most tileCount + 1
  // tiles.
  for (int32_t tile = cf.GetFirstPageNo(path); tile >= 0 && steps <= tileCount;
       tile = cf.GetSuccessorPage(tile), ++steps) {
    if (!line.empty()) line += ' ';
    line += std::to_string(tile);
  }
  session.Finish();
  std::printf("%s\n", line.c_str());
  return 0;
}

int Check(const std::vector<std::string>& args) {
  Expect(args, 1, 1);
  if (!FileExistsOnDisk(args[1])) throw Failure("cannot open \"" + args[1] + "\": no such file");
  TqwCompoundFileIntf cf(Utf8ToUtf16(args[1]));
  auto report = [](const std::string& owner, const std::string& message) {
    std::printf("%s: %s\n", owner.c_str(), message.c_str());
  };
  // The check opens the file exclusively: wait while other processes have it open.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::mt19937 random(std::random_device{}());
  // PerformCheck opens the file exclusively itself, so the check retries only on this exact open
  // failure while other processes have the file.
  std::string busy = Format("Cannot open file %s.", FormatArgs(Utf8ToUtf16(args[1])));
  for (;;) {
    try {
      int defects = cf.PerformCheck(report);
      std::printf("%d defects\n", defects);
      // Returns status 1 when any defect is found and 0 when none is.
      return defects > 0 ? 1 : 0;
    } catch (const EInOutError& error) {
      if (error.Message() != busy || std::chrono::steady_clock::now() > deadline) throw;
    }
    Pause(random);
  }
}

int Compress(const std::vector<std::string>& args) {
  Expect(args, 1, 1);
  Session session(args[1], true);
  // Compress closes the container, which ends the lock. Forgetting it first keeps Finish from
  // calling EndWrite on a lock that is already gone.
  session.ForgetLock();  // compress closes the container, which ends the lock
  session.Container().Compress();
  session.Finish();
  return 0;
}

int Export(const std::vector<std::string>& args) {
  Expect(args, 3, 3);
  Session session(args[1], false);
  session.Container().ExportFiles(ContainerPath(args[2]), Utf8ToUtf16(args[3]), false);
  session.Finish();
  return 0;
}

}  // namespace

int RunCommand(const std::vector<std::string>& Args) {
  using Command = std::function<int(const std::vector<std::string>&)>;
  // Each entry maps a command name to its handler. The rm, mkdir, rmdir and mv entries wrap one
  // TqwCompoundFileIntf call in Change.
  const std::map<std::string, Command> commands = {
      {"new", New},
      {"info", Info},
      {"ls", List},
      {"put", Put},
      {"cat", Cat},
      {"rm",
       [](const std::vector<std::string>& args) {
         return Change(args, 2, "delete", [&](TqwCompoundFileIntf& cf) {
           return cf.DeleteFile(ContainerPath(args[2]));
         });
       }},
      {"mkdir",
       [](const std::vector<std::string>& args) {
         return Change(args, 2, "create directory", [&](TqwCompoundFileIntf& cf) {
           return cf.CreateDir(ContainerPath(args[2]));
         });
       }},
      {"rmdir",
       [](const std::vector<std::string>& args) {
         return Change(args, 2, "remove directory", [&](TqwCompoundFileIntf& cf) {
           return cf.RemoveDir(ContainerPath(args[2]));
         });
       }},
      {"mv",
       [](const std::vector<std::string>& args) {
         return Change(args, 3, "rename", [&](TqwCompoundFileIntf& cf) {
           return cf.RenameFile(ContainerPath(args[2]), ContainerPath(args[3]));
         });
       }},
      {"truncate", Truncate},
      {"chain", Chain},
      {"check", Check},
      {"compress", Compress},
      {"export", Export},
  };
  auto command = commands.find(Args[0]);
  // Args[0] must exist. An unknown name is reported as a usage error.
  if (command == commands.end()) Usage("unknown command \"" + Args[0] + "\"");
  int status = command->second(Args);
  // Output is flushed here, so that a write error still held in the stdout buffer becomes a
  // Failure instead of being lost at exit.
  if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
  return status;
}

}  // namespace bdxcf
