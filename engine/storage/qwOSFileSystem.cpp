// OS files over POSIX calls. Share modes are emulated with open-file-description locks
// on reserved bytes far above the 32-bit range that byte-range locks may use:
//
//   kShareBase + 0  held (shared) by every handle with read access
//   kShareBase + 1  held by every handle with write access
//   kShareBase + 2  held by every handle that denies reading to others
//   kShareBase + 3  held by every handle that denies writing to others
//
// Use marks (HoldUseMark) are shared locks on kUseMarkBase + Key, between the 32-bit
// range and the share bytes.
//
// An open first takes its own bytes, then tests the opposite bytes for locks of other
// handles (F_OFD_GETLK ignores the handle's own locks); a conflict undoes the open with
// error 32. Two conflicting opens racing each other may both fail, never both succeed.
// Adjacent bytes are taken, or tested, in one call.
#include "qwOSFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "Exception.h"
#include "Format.h"
#include "qwText.h"

namespace brindex {

namespace {

thread_local uint32_t tLastError = 0;

constexpr off_t kShareBase = off_t{0x7FFF'FFFF} << 32;
constexpr off_t kHasRead = kShareBase + 0;
constexpr off_t kHasWrite = kShareBase + 1;
constexpr off_t kDeniesRead = kShareBase + 2;
constexpr off_t kDeniesWrite = kShareBase + 3;
constexpr off_t kUseMarkBase = off_t{1} << 61;
constexpr int64_t kUseMarkKeys = int64_t{1} << 61;

bool SetLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another open file description holds a lock on a byte of [first, first + count).
bool OthersHold(int fd, off_t first, off_t count = 1) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = first;
  lock.l_len = count;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

// Calls Action(start, length) for each run of adjacent bits set in Bits (bit 0 = byte
// First), so that adjacent share bytes cost one system call; stops and answers false
// when Action does.
template <typename RunAction>
bool ForEachRun(unsigned Bits, off_t First, RunAction Action) {
  for (off_t byte = First; Bits != 0; ++byte, Bits >>= 1) {
    if ((Bits & 1) == 0) continue;
    off_t count = 1;
    while (Bits & 2) {
      Bits >>= 1;
      ++count;
    }
    if (!Action(byte, count)) return false;
    byte += count - 1;
  }
  return true;
}

uint32_t FailWith(uint32_t code) {
  tLastError = code;
  return code;
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

class OSFindData : public TqwFindData {
 public:
  ~OSFindData() override {
    if (Dir) closedir(Dir);
  }
  DIR* Dir = nullptr;
  std::string DirPath;  // with a trailing '/'
  std::u16string Pattern;
  int32_t ExcludeAttr = 0;
};

// Fills the search record from the file's status; false when it is excluded.
bool Describe(const std::string& path, const std::u16string& name, int32_t excludeAttr,
              TqwFindFileRec& rec) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return false;
  int32_t attr = S_ISDIR(status.st_mode) ? qwAttr::Directory : 0;
  if (access(path.c_str(), W_OK) != 0) attr |= qwAttr::ReadOnly;
  if (attr & excludeAttr) return false;
  rec.Attr = attr;
  rec.Size = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  rec.Time = DosDateTime(status.st_mtime);
  rec.Name = name;
  return true;
}

bool NextMatch(TqwFindFileRec& rec) {
  auto* data = static_cast<OSFindData*>(rec.FindData.get());
  if (!data || !data->Dir) return false;
  while (dirent* entry = readdir(data->Dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::u16string wide = Utf8ToUtf16(name);
    if (!MatchesFilePattern(wide, data->Pattern)) continue;
    if (Describe(data->DirPath + name, wide, data->ExcludeAttr, rec)) return true;
  }
  tLastError = 18;  // ERROR_NO_MORE_FILES
  return false;
}

}  // namespace

int32_t DosDateTime(int64_t UnixSeconds) {
  time_t seconds = static_cast<time_t>(UnixSeconds);
  struct tm local {};
  localtime_r(&seconds, &local);
  int year = std::max(local.tm_year + 1900 - 1980, 0);
  uint32_t packed =
      (static_cast<uint32_t>(year) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
      (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
      (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
  return static_cast<int32_t>(packed);
}

bool MatchesFilePattern(std::u16string_view Name, std::u16string_view Pattern) {
  if (Pattern == u"*.*" || Pattern == u"*") return true;
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < Name.size()) {
    if (p < Pattern.size() && (Pattern[p] == u'?' || Pattern[p] == Name[n])) {
      ++n;
      ++p;
    } else if (p < Pattern.size() && Pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == u'*') ++p;
  return p == Pattern.size();
}

TqwOSFileSystem::TqwOSFileSystem(std::u16string BaseDirectory)
    : FBaseDirectory(std::move(BaseDirectory)) {}

TqwOSFileSystem::~TqwOSFileSystem() {
  for (auto& [handle, state] : FFiles) close(state.Fd);
}

std::u16string TqwOSFileSystem::GetBaseDirectory() {
  return FBaseDirectory;
}
void TqwOSFileSystem::SetBaseDirectory(std::u16string Value) {
  FBaseDirectory = std::move(Value);
}
void TqwOSFileSystem::SetLastError(uint32_t Value) {
  tLastError = Value;
}
uint32_t TqwOSFileSystem::GetLastError() {
  return tLastError;
}

std::u16string TqwOSFileSystem::ExpandFileName(const std::u16string& FileName) {
  std::u16string result;
  bool hasDrive = FileName.size() >= 2 && FileName[1] == u':';
  if (FBaseDirectory.empty() || hasDrive || (!FileName.empty() && IsSeparator(FileName[0]))) {
    result = FileName;
  } else {
    std::u16string base = ExcludeTrailingDelimiter(FBaseDirectory);
    std::u16string_view rest = FileName;
    for (;;) {
      if (rest.size() >= 2 && rest[0] == u'.' && IsSeparator(rest[1])) {
        rest.remove_prefix(2);
      } else if (rest.size() >= 3 && rest[0] == u'.' && rest[1] == u'.' && IsSeparator(rest[2])) {
        rest.remove_prefix(3);
        size_t cut = base.find_last_of(u"\\/");
        if (cut != std::u16string::npos) base.erase(cut == 0 ? 1 : cut);
      } else {
        break;
      }
    }
    if (!base.empty() && IsSeparator(base.back())) base.pop_back();
    result = base + u'/' + std::u16string(rest);
  }
  for (char16_t& c : result) {
    if (c == u'\\') c = u'/';
  }
  return result;
}

std::string TqwOSFileSystem::OSName(const std::u16string& FileName) {
  return Utf16ToUtf8(ExpandFileName(FileName));
}

int TqwOSFileSystem::FdOf(TqwHandle Handle) {
  std::lock_guard guard(FFilesLock);
  auto found = FFiles.find(Handle);
  if (found == FFiles.end()) {
    tLastError = qwError::InvalidHandle;
    return -1;
  }
  return found->second.Fd;
}

TqwHandle TqwOSFileSystem::OpenShared(const std::u16string& FilePath, uint32_t access,
                                      uint32_t share, bool create) {
  bool wantRead = access != qwMode::Write;
  bool wantWrite = access != qwMode::Read;
  bool shareRead = share == qwMode::ShareDenyWrite || share == qwMode::ShareDenyNone;
  bool shareWrite = share == qwMode::ShareDenyRead || share == qwMode::ShareDenyNone;

  std::string name = OSName(FilePath);
  // Read/write where the OS allows it, so that exclusive byte-range locks work on every
  // handle; a read-only file is opened read-only.
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = open(name.c_str(), flags, 0666);
  bool readOnly = false;
  if (fd < 0 && !wantWrite && (errno == EACCES || errno == EROFS)) {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    readOnly = true;
  }
  if (fd < 0) {
    FailWith(WinErrorFromErrno(errno));
    return kInvalidHandle;
  }
  // Only a read-only open can name a directory (read/write gives EISDIR), and only a
  // creation needs the size.
  struct stat status {};
  if ((create || readOnly) && (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))) {
    close(fd);
    FailWith(qwError::AccessDenied);
    return kInvalidHandle;
  }
  // The four share bytes as bits (bit 0 = kHasRead): the ones this handle holds, and the
  // ones whose holders it must not meet.
  const unsigned own =
      (wantRead ? 1u : 0u) | (wantWrite ? 2u : 0u) | (shareRead ? 0u : 4u) | (shareWrite ? 0u : 8u);
  const unsigned opposite =
      (wantRead ? 4u : 0u) | (wantWrite ? 8u : 0u) | (shareRead ? 0u : 1u) | (shareWrite ? 0u : 2u);
  bool conflict = !ForEachRun(own, kShareBase, [fd](off_t start, off_t length) {
    return SetLock(fd, F_RDLCK, start, length);
  }) || !ForEachRun(opposite, kShareBase, [fd](off_t start, off_t length) {
    return !OthersHold(fd, start, length);
  });
  if (conflict) {
    close(fd);
    FailWith(qwError::SharingViolation);
    return kInvalidHandle;
  }
  // Emptying a file that is empty already is skipped: on ext4 a truncation to zero makes
  // the close write the file back at once, which costs a new lock file a disk write.
  if (create && status.st_size > 0 && ftruncate(fd, 0) != 0) {
    FailWith(WinErrorFromErrno(errno));
    close(fd);
    return kInvalidHandle;
  }
  std::lock_guard guard(FFilesLock);
  FFiles[fd] = HandleState{fd, {}};
  tLastError = qwError::Success;
  return fd;
}

TqwHandle TqwOSFileSystem::CreateFile(const std::u16string& FilePath) {
  return OpenShared(FilePath, qwMode::ReadWrite, qwMode::ShareExclusive, true);
}

TqwHandle TqwOSFileSystem::OpenFile(const std::u16string& FilePath, uint32_t Mode) {
  if (FPhysicallyExclusive) Mode = (Mode & 0xAF) | qwMode::ShareExclusive;
  uint32_t access = Mode & 0x0F;
  uint32_t share = Mode & 0xF0;
  if (access > qwMode::ReadWrite || share > qwMode::ShareDenyNone) {
    FailWith(qwError::InvalidParameter);
    return kInvalidHandle;
  }
  return OpenShared(FilePath, access, share, false);
}

int32_t TqwOSFileSystem::FileRead(TqwHandle Handle, int64_t Pos, void* Data, int32_t Count) {
  int fd = FdOf(Handle);
  if (fd < 0) return -1;
  if (Pos < 0) return 0;
  int32_t done = 0;
  while (done < Count) {
    ssize_t got = pread(fd, static_cast<uint8_t*>(Data) + done, Count - done, Pos + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      FailWith(WinErrorFromErrno(errno));
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t TqwOSFileSystem::FileWrite(TqwHandle Handle, int64_t Pos, const void* Data, int32_t Count) {
  int fd = FdOf(Handle);
  if (fd < 0) return -1;
  if (Pos < 0) return 0;
  int32_t done = 0;
  while (done < Count) {
    ssize_t put = pwrite(fd, static_cast<const uint8_t*>(Data) + done, Count - done, Pos + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      FailWith(WinErrorFromErrno(errno));
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
}

int32_t TqwOSFileSystem::FileWriteGather(TqwHandle Handle, int64_t Pos,
                                         const std::vector<TqwWritePiece>& Pieces) {
  int fd = FdOf(Handle);
  if (fd < 0) return -1;
  if (Pos < 0) return 0;
  std::vector<iovec> pieces;
  pieces.reserve(Pieces.size());
  for (const TqwWritePiece& piece : Pieces) {
    if (piece.Count > 0) pieces.push_back({const_cast<void*>(piece.Data), size_t(piece.Count)});
  }
  int32_t done = 0;
  for (size_t first = 0; first < pieces.size();) {
    const int count = int(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t put = pwritev(fd, pieces.data() + first, count, Pos + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      FailWith(WinErrorFromErrno(errno));
      return done > 0 ? done : -1;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
    // Past the pieces written whole; a piece written in part goes on from where it ended.
    for (size_t rest = size_t(put); rest > 0;) {
      const size_t step = std::min(rest, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + step;
      pieces[first].iov_len -= step;
      rest -= step;
      if (pieces[first].iov_len == 0) ++first;
    }
  }
  return done;
}

int64_t TqwOSFileSystem::GetFileSize(TqwHandle Handle) {
  int fd = FdOf(Handle);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (fd >= 0) FailWith(WinErrorFromErrno(errno));
    throw EInOutError(Format("Windows cannot determine file size (%d).",
                             FormatArgs(static_cast<int64_t>(tLastError))));
  }
  return status.st_size;
}

void TqwOSFileSystem::SetFileSize(TqwHandle Handle, int64_t Size) {
  if (Size >= GetFileSize(Handle)) return;
  if (ftruncate(FdOf(Handle), Size) != 0) {
    FailWith(WinErrorFromErrno(errno));
    throw EInOutError("Cannot set end of of file");
  }
}

bool TqwOSFileSystem::EndOfFile(TqwHandle Handle, int64_t Pos) {
  return Pos >= GetFileSize(Handle);
}

void TqwOSFileSystem::CloseFile(TqwHandle Handle) {
  std::lock_guard guard(FFilesLock);
  auto found = FFiles.find(Handle);
  if (found == FFiles.end()) {
    tLastError = qwError::InvalidHandle;
    return;
  }
  close(found->second.Fd);  // releases every lock of this open file description
  FFiles.erase(found);
}

int TqwOSFileSystem::LockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool) {
  uint32_t start = static_cast<uint32_t>(StartPos);
  uint32_t length = static_cast<uint32_t>(EndPos - StartPos);
  std::lock_guard guard(FFilesLock);
  auto found = FFiles.find(Handle);
  if (found == FFiles.end()) {
    tLastError = qwError::InvalidHandle;
    return 0;
  }
  HandleState& state = found->second;
  uint64_t end = uint64_t{start} + length;
  for (const Range& held : state.Locks) {
    if (start < uint64_t{held.Start} + held.Length && held.Start < end) {
      tLastError = qwError::LockViolation;
      return 0;
    }
  }
  if (length > 0 && !SetLock(state.Fd, F_WRLCK, start, length)) {
    FailWith(errno == EAGAIN || errno == EACCES ? qwError::LockViolation
                                                : WinErrorFromErrno(errno));
    return 0;
  }
  state.Locks.push_back({start, length});
  tLastError = qwError::Success;
  return 1;
}

void TqwOSFileSystem::UnlockFile(TqwHandle Handle, int64_t StartPos, int64_t EndPos, bool) {
  uint32_t start = static_cast<uint32_t>(StartPos);
  uint32_t length = static_cast<uint32_t>(EndPos - StartPos);
  std::lock_guard guard(FFilesLock);
  auto found = FFiles.find(Handle);
  if (found == FFiles.end()) {
    tLastError = qwError::InvalidHandle;
    return;
  }
  std::vector<Range>& locks = found->second.Locks;
  for (auto held = locks.begin(); held != locks.end(); ++held) {
    if (held->Start == start && held->Length == length) {
      if (length > 0) SetLock(found->second.Fd, F_UNLCK, start, length);
      locks.erase(held);
      tLastError = qwError::Success;
      return;
    }
  }
  tLastError = qwError::NotLocked;
}

bool TqwOSFileSystem::HoldUseMark(TqwHandle Handle, int64_t Key) {
  int fd = FdOf(Handle);
  if (fd < 0 || Key < 0 || Key >= kUseMarkKeys) return false;
  return SetLock(fd, F_RDLCK, kUseMarkBase + Key, 1);
}

void TqwOSFileSystem::ReleaseUseMark(TqwHandle Handle, int64_t Key) {
  int fd = FdOf(Handle);
  if (fd >= 0 && Key >= 0 && Key < kUseMarkKeys) SetLock(fd, F_UNLCK, kUseMarkBase + Key, 1);
}

bool TqwOSFileSystem::UseMarkedElsewhere(TqwHandle Handle, int64_t Key) {
  int fd = FdOf(Handle);
  if (fd < 0 || Key < 0 || Key >= kUseMarkKeys) return false;
  return OthersHold(fd, kUseMarkBase + Key);
}

bool TqwOSFileSystem::CreateDir(const std::u16string& DirPath) {
  if (mkdir(OSName(DirPath).c_str(), 0777) == 0) return true;
  FailWith(WinErrorFromErrno(errno));
  return false;
}

bool TqwOSFileSystem::RemoveDir(const std::u16string& DirPath) {
  if (rmdir(OSName(DirPath).c_str()) == 0) return true;
  FailWith(WinErrorFromErrno(errno));
  return false;
}

bool TqwOSFileSystem::ForcePath(const std::u16string& DirPath) {
  std::string path = OSName(ExcludeTrailingDelimiter(DirPath));
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      FailWith(WinErrorFromErrno(errno));
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool TqwOSFileSystem::FileExists(const std::u16string& FileName) {
  // Names with wildcards keep the directory search's reading of them.
  if (FileName.find_first_of(u"*?") != std::u16string::npos) {
    return TqwFileSystem::FileExists(FileName);
  }
  struct stat status {};
  if (stat(OSName(FileName).c_str(), &status) != 0) {
    FailWith(qwError::FileNotFound);
    return false;
  }
  return !S_ISDIR(status.st_mode);
}

int64_t TqwOSFileSystem::FileSizeOf(const std::u16string& FileName) {
  if (FileName.find_first_of(u"*?") != std::u16string::npos) {
    return TqwFileSystem::FileSizeOf(FileName);
  }
  struct stat status {};
  if (stat(OSName(FileName).c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
    FailWith(qwError::FileNotFound);
    return -1;
  }
  return status.st_size;
}

bool TqwOSFileSystem::DirectoryExists(const std::u16string& DirName) {
  const std::u16string name = ExcludeTrailingDelimiter(DirName);
  if (name.find_first_of(u"*?") != std::u16string::npos) {
    return TqwFileSystem::DirectoryExists(DirName);
  }
  struct stat status {};
  if (stat(OSName(name).c_str(), &status) != 0) {
    FailWith(qwError::FileNotFound);
    return false;
  }
  return S_ISDIR(status.st_mode);
}

bool TqwOSFileSystem::FindFirstFile(const std::u16string& Path, int32_t Attr,
                                    TqwFindFileRec& FindFileRec) {
  FindFileRec.FindData.reset();
  FindFileRec.ExcludeAttr =
      ~Attr & (qwAttr::Hidden | qwAttr::SysFile | qwAttr::VolumeId | qwAttr::Directory);
  std::string full = OSName(Path);
  size_t slash = full.rfind('/');
  std::string dir = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
  std::u16string pattern = Utf8ToUtf16(slash == std::string::npos ? full : full.substr(slash + 1));
  if (pattern.find_first_of(u"*?") == std::u16string::npos) {
    if (Describe(full, pattern, FindFileRec.ExcludeAttr, FindFileRec)) return true;
    FailWith(qwError::FileNotFound);
    return false;
  }
  auto data = std::make_unique<OSFindData>();
  data->Dir = opendir(dir.c_str());
  if (!data->Dir) {
    FailWith(WinErrorFromErrno(errno) == qwError::FileNotFound ? qwError::PathNotFound
                                                               : WinErrorFromErrno(errno));
    return false;
  }
  data->DirPath = dir;
  data->Pattern = pattern;
  data->ExcludeAttr = FindFileRec.ExcludeAttr;
  FindFileRec.FindData = std::move(data);
  if (NextMatch(FindFileRec)) return true;
  FindFileRec.FindData.reset();
  tLastError = qwError::FileNotFound;
  return false;
}

bool TqwOSFileSystem::FindNextFile(TqwFindFileRec& FindFileRec) {
  return NextMatch(FindFileRec);
}

void TqwOSFileSystem::FindFileClose(TqwFindFileRec& FindFileRec) {
  FindFileRec.FindData.reset();
}

// Opens Name and holds its access bytes exclusively, so that no handle has the file open
// and none can open it until the descriptor is closed: a delete or rename then cannot
// pull the file away from under another handle, in this process or another. -1 with
// error 32 when the file is in use; -2 when it cannot be opened (it is then only tested
// for users where it can be read).
int TqwOSFileSystem::HoldAgainstOpens(const std::string& Name) {
  int fd = open(Name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    if (!SetLock(fd, F_WRLCK, kHasRead, 2)) {
      close(fd);
      FailWith(qwError::SharingViolation);
      return -1;
    }
    return fd;
  }
  if ((fd = open(Name.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) {
    bool inUse = OthersHold(fd, kHasRead) || OthersHold(fd, kHasWrite);
    close(fd);
    if (inUse) {
      FailWith(qwError::SharingViolation);
      return -1;
    }
  }
  return -2;
}

bool TqwOSFileSystem::DeleteFile(const std::u16string& FileName) {
  std::string name = OSName(FileName);
  int fd = HoldAgainstOpens(name);
  if (fd == -1) return false;
  bool deleted = unlink(name.c_str()) == 0;
  if (!deleted) FailWith(WinErrorFromErrno(errno));
  if (fd >= 0) close(fd);
  return deleted;
}

bool TqwOSFileSystem::RenameFile(const std::u16string& OldName, const std::u16string& NewName) {
  std::string from = OSName(OldName);
  std::string to = OSName(NewName);
  int fd = HoldAgainstOpens(from);
  if (fd == -1) return false;
  bool renamed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && errno == EINVAL) {  // a file system without RENAME_NOREPLACE
    struct stat status {};
    if (stat(to.c_str(), &status) == 0) {
      errno = EEXIST;
    } else {
      renamed = rename(from.c_str(), to.c_str()) == 0;
    }
  }
  if (!renamed) FailWith(WinErrorFromErrno(errno));
  if (fd >= 0) close(fd);
  return renamed;
}

}  // namespace brindex
